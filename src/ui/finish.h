// Finish screens: the last screen of a run, with " Exit " and, when the
// machine must restart, "Reboot".
#pragma once

/// The text titled `title` above " Exit " and, when `withReboot` is
/// non-zero, "Reboot" (focused first when `focusReboot` is non-zero too).
/// 1 when "Reboot" ended the screen, 0 otherwise (" Exit ", Escape, F12);
/// in plain mode the text is printed and the result is 0. A termination
/// signal, a lost terminal, or Escape while the screen waits for a larger
/// terminal ends the run instead (run_form, wait_for_room).
int scrFinished(const char* title, const char* text, int withReboot, int focusReboot);

/// scrFinished with a check box under the text; *checkedPlace, non-zero for a
/// marked box, comes back 1 or 0 as the box was left (unchanged in plain
/// mode). The result, and what ends the run, are scrFinished's.
int scrFinishedWithCheckBox(const char* title, const char* text, const char* checkLabel,
                            int* checkedPlace, int withReboot, int focusReboot);
