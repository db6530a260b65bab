// The run's session: the undo steps of what the start changed (each change
// described once, in base/start_changes.h: the console level and its
// record, the terminal's modes, the screen, the installer's lock), so that
// every way out of the run puts the machine and the terminal back the same
// way; and the watch on that terminal.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <vector>

// tr_format: the translated texts that are formats.
#include "base/catalogue.h"

/// 0 until the newt screen is up, then 1 for the rest of the run (plain mode
/// while 0: screens print to the standard streams instead).
extern int innewt;

/// Translated text of the catalogue's current domain.
const char* tr(const char* msgid);

/// Shows a fatal error's message while the screen is up (the dialog
/// toolkit's error dialog); returns once it is closed.
using ErrorPresenter = void (*)(const char* message);

/// The run's one session. The fields are the state the signal handlers and
/// the exit path share; the undo steps are its own.
class Session {
public:
    /// Records `undo` as the step that takes back a change just made.
    /// The first step also hooks the session to the process's exit, so that
    /// an exit that bypasses the exit path (newt's own, inside newtInit)
    /// still unwinds.
    void push_undo(std::function<void()> undo);
    /// Runs the recorded steps, last first, each once; returns when all
    /// have run. Steps recorded afterwards wait for the next call.
    void unwind();
    /// How many steps are recorded now: a mark for unwind_to.
    std::size_t depth() const { return undo_.size(); }
    /// Runs the steps recorded since `mark`, last first, each once.
    void unwind_to(std::size_t mark);

    /// Writes one byte to the write end of `pipe`, so that whatever watches
    /// its read end wakes; nothing when it was never made. For signal
    /// handlers: async-signal-safe, errno kept.
    static void wake(const int pipe[2]) noexcept;

    /// The first termination signal that arrived, 0 while none has.
    volatile sig_atomic_t pending_signal = 0;
    /// The pipe a termination signal writes a byte to.
    int signal_pipe[2] = {-1, -1};
    /// Changes of the terminal's size so far, and the pipe each one wakes.
    volatile sig_atomic_t size_changes = 0;
    int resize_pipe[2] = {-1, -1};
    /// Set once the terminal is found hung up, at its end, or failing.
    volatile sig_atomic_t terminal_lost = 0;
    /// Set while newtInit runs: newt may end the process from inside it.
    volatile sig_atomic_t in_screen_init = 0;
    /// Set once the newt screen was torn down on a live terminal: the
    /// user saw it, and is told where the log is.
    bool screen_torn_down = false;
    /// The installer's lock, held from its taking to the unwind.
    int lock_fd = -1;
    /// Shows fatal errors while the screen is up; null: standard error.
    ErrorPresenter error_presenter = nullptr;

private:
    std::vector<std::function<void()>> undo_;
    bool exit_hooked_ = false;
};

/// The run's session (one per process, never destroyed).
Session& session();

/// Unwinds the session (the screen torn down on a live terminal, the modes
/// and the console level put back, the lock released), then tells the user
/// where the log is when a screen was seen (else says only a refused log);
/// every later call finds nothing to undo. Returns; ends nothing.
void leave_screen();

/// False once the screen's terminal is gone: hung up, at its end, or
/// failing. From then on nothing may be drawn, since newt's own input loops
/// never end on such a terminal. Safe on any thread.
bool terminal_alive();

/// Takes SIGWINCH for the screen: each change of the terminal's size is
/// counted and wakes every form (through resize_pipe_fd). newt's form loop
/// puts the signal's default back when a form ends, so this is called
/// around every form run. Main thread.
void watch_resizes();
/// Readable after a change of the terminal's size; -1 when there is none.
int resize_pipe_fd();
/// How many changes of size have arrived so far; empties the pipe.
unsigned long resizes_seen();
