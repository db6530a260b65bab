// The tools' own script run under a status window, and the reboot.
#pragma once

/// With ACTION_REMOVE: the package's own script removes, not the installed
/// one, which a cut-off first installation or removal may not have left; the
/// script finishes or undoes that change first. False unless set.
extern bool remove_by_package_script;

int install_full();
int run_installation();
int is_reboot_required();
// True when the reboot command was issued.
bool sys_reboot();
