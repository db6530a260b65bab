// What a run's start changes on the machine and on its terminal, described
// once. Each kind of change is one StartChange, which says how it is put
// back; making a change records it here, and from that one record come all
// the ways it is given back: the session's undo step (the exit path, an
// early end, newt's own exit), the crash handler's work, and for the
// console levels the record a later run restores them from (kept and
// dropped by that change alone). A new change at start-up is one more
// StartChange and one call of change_made where it is made.
#pragma once

#include <string>
#include <vector>

/// One kind of change the start makes, and how it is put back.
struct StartChange {
    /// What it changes, as the tests name it ("console level", ...).
    const char* name;
    /// Puts the change back. With `in_crash` it is called from the crash
    /// handler, so it uses async-signal-safe calls only and leaves what
    /// those cannot do. Null: nothing to put back, the change ends with the
    /// process (a signal's handler).
    void (*put_back)(bool in_crash);
};

/// Records that `change` has just been made. With a way back, the
/// session's next undo step puts it back (last made, first put back, each
/// once), and until then so does a crash. A change recorded while it is in
/// force is not recorded again. Main thread.
void change_made(const StartChange& change);

/// Puts `change` back now, when it is in force; its undo step then finds
/// nothing left to do. Main thread.
void put_back_now(const StartChange& change);

/// Whether `change` is in force: made and not yet put back.
bool in_force(const StartChange& change) noexcept;

/// The crash handler's part: every change in force is put back, last made
/// first, with in_crash set. Async-signal-safe.
void put_back_after_crash() noexcept;

/// The names of the changes in force, first made first.
std::vector<std::string> changes_in_force();
