// Question screens: on or cancel, retry or cancel, next, skip or cancel.
#pragma once

#include <newt.h>

/// Opens a window titled `title` with the text (reflowed to fit the screen)
/// above the button row `buttons`, and returns its new form with the
/// window's components in it; the caller runs it, then destroys the form
/// and pops the window. Only while the screen is up. A lost terminal, or
/// Escape while it waits for a larger terminal, ends the run instead of
/// opening the window (open_grid_window).
newtComponent choiseWindow(const char* title, const char* text, newtGrid buttons);
/// "Next >" and "Cancel": 1 to go on (also F12), 0 for "Cancel" or Escape.
/// With `confirm_cancel` 1 the focus starts on "Next >" and a cancel is
/// asked again (Cancel()); its " No " shows the question anew. In plain mode
/// 1, after printing the text when `plain_echo` is non-zero. A confirmed
/// cancel is only the result 0: what it ends is the caller's to decide.
/// A termination signal, a lost terminal, or Escape while the screen waits
/// for a larger terminal ends the run instead (run_form, wait_for_room).
int scrChoise(const char* title, const char* text, int confirm_cancel, int plain_echo);
/// "Retry" and "Cancel", the focus on "Retry": 1 for a retry, 0 for a
/// cancel, confirmed as scrChoise's when `confirm_cancel` is 1 (Escape is
/// "Cancel", F12 a retry); 1 in plain mode. The run ends as scrChoise's.
int scrChoiseRetry(const char* title, const char* text, int confirm_cancel);
/// "Next", "Skip" and "Cancel", the focus on "Next": 2 for "Next" (also
/// F12), 1 for "Skip", 0 for "Cancel" or Escape, without confirmation; 1 in
/// plain mode. The third argument is not used. The run ends as scrChoise's.
int scrChoiseNextSkipCancel(const char* title, const char* text, int unused);
