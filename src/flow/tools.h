// The tools' own script run under a status window, and the reboot.
#pragma once

#include "exec/command.h"
#include "packages/front.h"

/// With ACTION_REMOVE: the package's own script removes, not the installed
/// one, which a cut-off first installation or removal may not have left; the
/// script finishes or undoes that change first. False unless set.
extern bool remove_by_package_script;

/// The tools' script run for the run's action under `front`'s work
/// window or lines; a failure ends the run with its message.
int install_full(const Front& front);
int run_installation();
int is_reboot_required();
/// The reboot command, as sys_reboot runs it.
inline constexpr const char* kRebootCommand = "/sbin/shutdown -r 0";
/// Runs the reboot command through the command runner; true when it was
/// issued (it ended with 0). `how`, when given, gets how the command ended.
bool sys_reboot(CommandResult* how = nullptr);
