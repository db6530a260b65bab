// The dialog frame, the fatal-error and cancel dialogs, message boxes and the
// screen header.
#pragma once

#include <newt.h>

/// The width, in columns, of the question screens' windows (60).
extern int dialog_width;

/// Shows a window titled `title` with the main text, the caller's
/// component and the second text (each left out when null) above a row of
/// `button1` and, when not null, `button2`, the focus on the second when
/// `focus_second` is non-zero, and waits for it to end. Returns 1 when the
/// second button ended it, 0 for every other way out (the first button,
/// F12; Escape, which counts as the second button where there is one).
/// A termination signal or a lost terminal ends the run there.
int baseDialog(const char* title, const char* text, const char* text2,
               newtComponent component, const char* button1,
               const char* button2, int focus_second);
/// Ends the run with exit status `code`: the formatted message is logged
/// as "Error: <message>", shown in the "Error" dialog with " Exit " while
/// the screen is up and the presenter is set (else on standard error), and
/// the run ends through end_with_error(code). Never returns.
[[noreturn, gnu::format(printf, 2, 3)]] void Error(int code, const char* format, ...);
/// The error dialog of every fatal error while the screen is up, the lower
/// layers' included: "Error", the message, " Exit ". Returns once it is
/// closed (a lost terminal or a signal ends the run there). The flow makes
/// it the exit path's presenter (set_error_presenter) before the screen
/// starts.
void show_error_dialog(const char* message);
/// Asks "Are you sure you want to cancel?" with " Yes " and " No " (focus on
/// " No "): 1 when the user confirms with " Yes " or F12, 0 for " No " and
/// for Escape. The argument is not used. Screen up only.
int Cancel(int unused);
/// A message box titled "Message" with the text and one button; 0 once it
/// is closed. In plain mode the text and a line feed go to standard output
/// and the result is that write's (negative when it failed).
int show_message(const char* text, const char* button_label);
/// show_message with the caller's title ("Message" when null).
int show_message2(const char* text, const char* button_label, const char* title);
/// show_message with a box whose width follows a text shorter than 60 columns.
int show_strmessage(const char* text, const char* button_label);
/// Puts the help line and `text` as the header on the top row, and keeps
/// both in the session for the screen's restart after a resize. Returns.
void addNewtHeader(const char* text);

/// A text box built by the message boxes' rule: reflowed to about 60 columns,
/// at most 6 lines high with a scroll bar beyond that. Returns the box, not
/// yet in any form.
newtComponent capped_textbox(const char* text);
