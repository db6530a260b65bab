// The tools' own script run under a status window, and the reboot.
#pragma once

int install_full();
int run_installation();
int is_reboot_required();
/// The reboot command, as sys_reboot runs it.
inline constexpr const char* kRebootCommand = "/sbin/shutdown -r 0";
/// Runs the reboot command; true when it was issued (it ended with 0).
/// `status`, when given, gets what system() gave back.
bool sys_reboot(int* status = nullptr);
