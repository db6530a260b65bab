// The installer's own screens: the header line, the welcome question, the
// action on an installed product, and the finish screen.
#pragma once

#include <string>

void show_header();
int show_welcome_screen();
// 2 (upgrade) or 3 (remove); a preset chooses without a screen. Any other
// way out ends the run.
int ask_action(int upgrade_preset, int remove_preset);
// 1 when the user pressed "Reboot".
/// The finish screen (a line where no screen is); `note`, when not empty, is
/// a line added under the screen's text.
int show_finish_screen(int action, int reboot_offered, int reboot_focus,
                       const std::string& note = "");
