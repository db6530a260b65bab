// The signals of a run: termination requests turned into a byte on a pipe
// that every screen watches, so that the exit path runs on the main thread;
// the crash handler that puts back what the start changed; and the signal
// state a run may be started with.
#pragma once

#include "base/start_changes.h"

/// The run's own signal handlers, as a change of the start: they stay to
/// the process's end, so there is nothing to put back.
extern const StartChange kSignalHandlers;

/// Every signal whose default ends the process (SIGHUP, SIGTERM, SIGINT,
/// SIGQUIT, SIGUSR1, SIGALRM, the real-time ones...) is turned into a byte on
/// a pipe that every form watches, so the exit path runs on the main thread;
/// SIGPIPE is caught and does nothing (a write to a reader that went away
/// fails with EPIPE); a crash puts back every change of the start that
/// async-signal-safe calls can put back (console level, terminal modes),
/// then ends the process as the signal would. A signal that was ignored
/// when the run started stays ignored, SIGTERM excepted: the first call
/// reads those dispositions. Returns.
void install_signal_handlers();
/// True when `signo` was ignored when the run started and is kept ignored
/// (never SIGTERM); false before install_signal_handlers ran.
bool ignored_since_start(int signo);
/// Undoes the signal state a run may have been started with: no signal
/// blocked (a blocked termination request or resize would never reach its
/// handler) and SIGCHLD at its default (ignored, the kernel reaps the
/// commands before their status is collected). The other dispositions the
/// run relies on are set by install_signal_handlers and newtInit. Logs
/// nothing: it runs before the log is known.
void reset_signal_state();
/// The end of the signal pipe that becomes readable when a termination
/// signal arrives; -1 when the pipe could not be made.
int signal_pipe_fd();
/// The termination signal that arrived first, 0 while none has.
int stop_signal();
