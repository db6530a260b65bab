// What a run takes from the way it was started and hands on: the PATH its
// commands get, and the status of what it printed when asked.
#pragma once

#include <string>

/// The system's own program directories, which a run as root puts in front
/// of the PATH it inherited.
inline constexpr const char* kRootProgramDirs[] = {"/usr/local/sbin", "/usr/sbin", "/sbin"};

/// The PATH for the commands of a run as root: each of kRootProgramDirs
/// that `inherited` lacks, in that order, in front of `inherited` as it is
/// (an entry already there is not repeated). An unset or empty PATH gives
/// the system's whole default list.
std::string root_command_path(const char* inherited);

/// For a run as root: sets PATH to root_command_path of the current one, so
/// that every command finds the system's programs (cron starts jobs with
/// PATH=/usr/bin:/bin, where dpkg refuses to work). True when it changed.
bool give_commands_the_system_paths();

/// The exit status of an option that prints what was asked for (--version,
/// --help, --status): standard output flushed; `status` when all of it was
/// written, else 1 with "<program>: ..." and the reason on standard error.
int status_after_output(int status, const char* program);
