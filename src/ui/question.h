// Question screens: on or cancel, retry or cancel, next, skip or cancel.
#pragma once

#include <newt.h>

/// Opens a window titled `title` with the text (reflowed to fit the screen)
/// above the button row `buttons`, and returns its new form with the
/// window's components in it; the caller runs it, then destroys the form
/// and pops the window.
newtComponent choiseWindow(const char* title, const char* text, newtGrid buttons);
/// "Next >" and "Cancel": 1 to go on (also F12), 0 for "Cancel" or Escape.
/// With `confirm_cancel` 1 the focus starts on "Next >" and a cancel is
/// asked again (Cancel()); its " No " shows the question anew. In plain mode
/// 1, after printing the text when `plain_echo` is non-zero.
int scrChoise(const char* title, const char* text, int confirm_cancel, int plain_echo);
/// "Retry" and "Cancel", the focus on "Retry": 1 for a retry, 0 for a
/// cancel, confirmed as scrChoise's when `confirm_cancel` is 1; 1 in plain
/// mode.
int scrChoiseRetry(const char* title, const char* text, int confirm_cancel);
/// "Next", "Skip" and "Cancel", the focus on "Next": 2 for "Next" (also
/// F12), 1 for "Skip", 0 for "Cancel" or Escape, without confirmation; 1 in
/// plain mode. The third argument is not used.
int scrChoiseNextSkipCancel(const char* title, const char* text, int unused);
