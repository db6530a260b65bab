// The installer's own screens: the header line, the welcome question, the
// action on an installed product, and the finish screen.
#pragma once

#include <string>

#include "packages/front.h"

/// The header line through `front`.
void show_header(const Front& front);
/// The welcome question through `front`: true to go on, false after a
/// confirmed cancel.
bool show_welcome_screen(const Front& front);
/// The screens' choice of the action on installed tools (`installed`
/// non-zero), with both versions above it: sets `action` to ACTION_UPGRADE
/// or ACTION_REMOVE and returns Go; Cancelled when the choice was left.
/// Without installed tools it is the installation, and nothing is asked.
Outcome ask_action(int installed);
/// The finish screen through `front` (a line where no screen is); `note`,
/// when not empty, is a line added under the screen's text. 1 when the user
/// chose "Reboot".
int show_finish_screen(const Front& front, int action, int reboot_offered, int reboot_focus,
                       const std::string& note = "");
