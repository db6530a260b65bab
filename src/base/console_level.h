// The kernel's console message level: read at start-up, lowered while the
// screen is up, and put back by every way out of the run.
#pragma once

#include "base/start_changes.h"

/// The four printk values as read at start-up (all zero until then).
extern int console_levels[4];

/// The lowered console level, as a change of the start. Putting it back
/// writes the levels as read (the text formatted at start-up, so a crash
/// can write it) and drops the level record when the kernel took them;
/// when it did not, the record stays for the next run to try again.
extern const StartChange kConsoleLevel;

/// Reads the kernel's console levels into console_levels, keeps them in the
/// level record for a later run, and lowers the console level to 3 (or the
/// kernel's minimum when that is higher), recorded as kConsoleLevel. When
/// they cannot be read it logs "Failed to setup console printk level." and
/// changes nothing. Returns in every case.
void setup_console_level();
/// Puts kConsoleLevel back now: the levels read at start-up written back,
/// once, and the level record dropped when the kernel took them (kept for
/// the next run when not); nothing when none were lowered. Returns in every
/// case.
void restore_console_level();
/// Writes four levels to the kernel; true when it took them.
bool put_console_levels(const int levels[4]);
