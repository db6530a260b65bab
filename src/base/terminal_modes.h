// The modes of the terminal the screen reads its keys from: kept as they
// are before the screen changes them, and put back by every way out.
#pragma once

#include "base/start_changes.h"

/// The terminal's modes as the run found them, as a change of the start:
/// put back on a live terminal (a dead one takes nothing), and by the
/// crash handler too.
extern const StartChange kTerminalModes;

/// Keeps the terminal's modes as they are before the screen changes them,
/// recorded as kTerminalModes; once, and nothing without a terminal.
/// Returns.
void save_terminal_modes();
/// The terminal the screen reads its keys from (-1 when none was found, or
/// once the session has given it back).
int terminal_fd();
