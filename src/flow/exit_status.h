// The installer's exit statuses: what a script or a fleet's role reads of
// how a run ended. Each mode's front says which of them an outcome is.
#pragma once

/// The exit statuses of a run.
enum : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_WRONG_CALL = 2,
    EXIT_NOTHING_TO_DO = 3,
    EXIT_BUSY = 4,
    EXIT_REBOOT_NEEDED = 5,
    /// --status: a change of the tools' script was cut off.
    EXIT_UNFINISHED = 6,
};
