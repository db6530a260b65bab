// Screens of text that comes from a file or a list rather than from the
// message catalogue: the agreement, the dependency conflicts and the
// packages missing from the installation media.
#pragma once

#include <cstdio>

#include <newt.h>

/// Shows the file at `path` (its first 65535 bytes, up to a NUL byte, with
/// undecodable bytes replaced) above " Accept " / " Decline ", or " Agree " /
/// " Disagree " when `agreeRow` is non-zero. The focus starts on the first
/// button when `focusFirst` is 1, else on the second. 0 when the second
/// button or Escape ended the screen, 1 for the first button and F12; 1 in
/// plain mode without reading the file. A file that cannot be opened ends
/// the run with status 1, its message shown and logged; a termination
/// signal, a lost terminal, or Escape while the screen waits for a larger
/// terminal ends it too (run_form, wait_for_room).
int scrAgreement(const char* title, int focusFirst, const char* path, int agreeRow);

/// A new text box holding the stream's text (read from its beginning, the
/// lines' leading blanks dropped, each line one line of the box), reflowed
/// to about 60 columns and at most 6 rows with a scroll bar beyond that; the
/// caller's form takes it. Null in plain mode, after the text was written to
/// standard output, and when no memory could be had for the text.
newtComponent layoutTextFromFile(FILE* stream);

/// Shows the conflicts the stream lists under an explanation, with "Skip  ",
/// "Try again" and "Abort" (focused). 1 for "Abort" and Escape, 0 otherwise;
/// "Try again" also sets *retry to 1, which is left alone otherwise; F12
/// counts as "Skip  ". In plain mode the stream's text goes to standard
/// output and the result is 0. The run ends as in scrAgreement.
int depDialog(FILE* stream, int* retry);

/// Shows the names (a list ended by a null entry) under an explanation and
/// waits for "Exit" (or Escape, F12); 0. In plain mode one line a name goes
/// to standard error instead. The run ends as in scrAgreement.
int missedPackages(const char* const* names);
