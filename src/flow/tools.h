// The tools' own script run under a status window, and the reboot.
#pragma once

int install_full();
int run_installation();
int is_reboot_required();
// True when the reboot command was issued.
bool sys_reboot();
