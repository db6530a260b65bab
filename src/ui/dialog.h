// The dialog frame, the fatal-error and cancel dialogs, message boxes and the
// screen header.
#pragma once

#include <newt.h>

extern int dialog_width;

int baseDialog(const char* title, const char* text, const char* text2,
               newtComponent component, const char* button1,
               const char* button2, int focus_second);
[[noreturn, gnu::format(printf, 2, 3)]] void Error(int code, const char* format, ...);
int Cancel(int unused);
int show_message(const char* text, const char* button_label);
int show_message2(const char* text, const char* button_label, const char* title);
int show_strmessage(const char* text, const char* button_label);
void addNewtHeader(const char* text);

// A text box built by the message boxes' rule: reflowed to about 60 columns,
// at most 6 lines high with a scroll bar beyond that.
newtComponent cappedTextbox(const char* text);
