// The installer's command line: without any of its options a start is the
// screens' run, and every argument it does not know is ignored; with
// --unattended every argument must be one of its options.
#pragma once

#include <span>
#include <string>

/// What a start asks for.
enum class RunMode { Screens, Version, Help, Status, Unattended };

/// The lock wait without --lock-wait, and the longest one taken.
inline constexpr int kDefaultLockWait = 300;
inline constexpr int kMaxLockWait = 86400;

struct Options {
    RunMode mode = RunMode::Screens;
    bool remove = false;
    bool reboot = false;
    /// --dry-run: tell what the run would do, and change nothing.
    bool dry_run = false;
    int lock_wait = kDefaultLockWait;
    /// With --unattended: an older package replaces newer installed tools.
    bool allow_downgrade = false;
    /// With --unattended: this version installed is installed again.
    bool reinstall = false;
    /// With --status: the answer as one JSON object.
    bool json = false;
    /// Empty for a sound call; else why the call is wrong (translated).
    std::string wrong;
};

/// The options among `args` (the words after the program's name). Without
/// --unattended a word that is not one of them is ignored. A wrong call
/// (options that go together only with --unattended given without it,
/// --json without --status, two modes at once, --reinstall with --remove, a
/// --lock-wait that is not a whole number of seconds from 0 to 86400, any
/// other word with --unattended, "--" and what follows it included, and
/// --unattended with a value) has `wrong` set and the mode of Screens.
Options parse_options(std::span<char* const> args);

/// The whole text of --help for the program started as `program`.
std::string help_text(const char* program);

/// Prints the answer of --status, a sentence or (`json`) one JSON object
/// on one line, never translated; returns its exit status: 0 installed,
/// 3 not, 6 a change was cut off (the caller checks that it was written).
int print_status(bool json = false);
