// Probes of the host: the user, the kernel's build headers, make and gcc,
// the processor architecture, 32-bit library support, the 64-bit Debian
// check, and the installation directory's SELinux and disk-space scripts.
// Each probe has its own result convention, stated with it.
#pragma once

#include <cstddef>

/// 0 when the real user is root. Otherwise prints the translated
/// "%s can be run only as root" with `name` on standard error (with the
/// screen torn down first, so that the words stay on the terminal; never in
/// a dialog) and ends the run with exit code 2.
int check_root(const char* name);

/// 1 when the shell finds make ("type make 2>&1" exits with 0), else 0.
int check_make();
/// 1 when the shell finds gcc ("type gcc 2>&1" exits with 0), else 0.
int check_gcc();

/// 1 when one of the running kernel's version headers is a regular file:
/// /lib/modules/R/build/include/linux/version.h, then
/// /lib/modules/R/build/include/generated/uapi/linux/version.h, then
/// /usr/src/linux-R/include/linux/version.h (R the kernel's release). Each
/// candidate is logged as "check kernel PATH", and a missing one as "check
/// kernel PATH not found", in the order tried. 0 when none is there, and
/// when the kernel's identification cannot be had.
int check_kernel_sources();

/// 1 when the kernel's machine name is exactly "x86_64"; 0 otherwise and
/// when the identification cannot be had.
int arch_x86_64();

/// Reads the machine name and decides nothing: always 0.
int check_sup_arch();

/// The exit code of the command that asks file(1) about every libc the
/// dynamic linker's cache knows: 0 when one of them is a 32-bit ELF
/// library, another code when none is, -1 when it could not be run.
int check_ia32_support();

/// 0 when /etc/lsb-release is a regular file and the machine name is
/// exactly "x86_64"; 1 otherwise.
int check_debian_x64();

/// 1 when ./installer/check_selinux.sh exits with 0, else 0.
int check_selinux();

/// Runs ./installer/check_disk_space.sh. 0 when it says there is enough
/// space (exit 0); 1 when there is not (exit 2), with what it printed, or
/// "There is not enough space on the disk." when it printed nothing, in
/// `message` (at most size - 1 bytes and a terminator); -1 when the probe
/// itself failed (any other exit code, or the script could not be run).
/// The buffer is written only when the answer is 1.
int check_disk_space(char* message, std::size_t size);
