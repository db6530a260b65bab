// What one run of the installer owns on the machine beside its screen: the
// standard descriptors it starts with, the lock that keeps a second
// installer from running beside it, and the record of the console levels
// it found, which outlives a run that is killed before it restores them.
#pragma once

#include "base/start_changes.h"

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no descriptor the program opens later takes a standard stream's number.
/// Called first thing in main. Returns; a descriptor that cannot be opened
/// stays closed.
void open_missing_standard_descriptors();

/// What take_instance_lock found.
enum class InstanceLock {
    Taken,   // this run holds it until the process ends
    Held,    // another installer holds it
    Failed,  // it cannot be had (not a regular file, no /run...)
};

/// The installer's lock, as a change of the start: released when the
/// session unwinds, after the level record is gone.
extern const StartChange kInstanceLock;

/// Takes the installer's own lock file, /run/brivane-tools-setup.lock, until
/// the session unwinds (the descriptor is the session's, recorded as
/// kInstanceLock, and not passed to commands). Never waits. A link
/// or anything but a regular file at the path is never used: Failed. `why`
/// gets the reason of a failure. Taken again while held: Taken.
InstanceLock take_instance_lock(const char** why);

/// Takes the installer's lock out of the session's undo steps: the unwind
/// then leaves it held, and the descriptor returned (-1 when none is held)
/// keeps it until it is closed or the process ends, so that the run's last
/// log record comes before another installer can start.
int keep_instance_lock_past_unwind();

/// The lock's path, for messages (seams().instance_lock_path).
const char* instance_lock_path();

/// Run under the lock, before the console level is read: a record of the
/// levels left by a run whose process no longer exists is written back to
/// the kernel, logged, and removed. A record of a running process is left
/// as it is; a record that is not one this program writes (not a regular
/// file of root's, too big, not five numbers) is logged and left as it is.
/// Returns in every case.
void recover_console_level();

/// Keeps the levels as read, with this process's id, in the record
/// /run/brivane-tools-setup.levels (written whole or not at all). An
/// existing record is never replaced. Only under the lock: without it,
/// false and nothing written. False, with a log line, when no record could
/// be written; true when this run's record is in place. Its removal is the
/// console level's (kConsoleLevel), which puts the levels back first.
bool keep_level_record(const int levels[4]);

/// Removes this run's record, when it wrote one and still owns it; nothing
/// otherwise. Async-signal-safe.
void drop_level_record();

/// Leaves this run's record where it is, for the next run to restore the
/// levels from: this run no longer removes it. Async-signal-safe.
void leave_level_record();
