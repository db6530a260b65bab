// The exit path, the signals that lead to it, and the kernel's console
// message level.
#pragma once

#include "base/session.h"

/// The four printk values as read at start-up (all zero until then).
extern int console_levels[4];

/// Reads the kernel's console levels into console_levels, keeps them in the
/// level record for a later run and in the session's crash record, and
/// lowers the console level to 3 (or the kernel's minimum when that is
/// higher), recording the restore as the session's undo step. When they
/// cannot be read it logs "Failed to setup console printk level." and
/// changes nothing. Returns in every case.
void setup_console_level();
/// Writes the levels read at start-up back, once, and drops the level
/// record when the kernel took them (keeps it for the next run when not);
/// nothing when none were lowered. Returns in every case.
void restore_console_level();
/// Writes four levels to the kernel; true when it took them.
bool put_console_levels(const int levels[4]);

/// Where the message of a run's end is shown.
enum class MessageOn {
    Dialog,    // the error dialog while the screen is up, else standard error
    Terminal,  // standard error, once the screen is gone
};

/// The one way a run ends early. With a message: logs "Error: <message>\n"
/// and shows it `where` it is asked to. Then it leaves the screen (the
/// session unwound, the user told where the log is), logs "Exiting with
/// code <status>", lets the installer's lock go and exits with `status`.
/// Never returns.
[[noreturn]] void end_run(int status, const char* message, MessageOn where);

/// Ends the run with exit status `code` and no message: end_run. Never
/// returns.
[[noreturn]] void insExit(int code);

/// Makes `presenter` the one that shows fatal errors while the screen is
/// up; null shows them on standard error. The flow sets the toolkit's error
/// dialog before its screen starts.
void set_error_presenter(ErrorPresenter presenter);

/// The end of a run that cannot go on: end_run with the message for the
/// error dialog (standard error before the screen is up). Above the dialog
/// toolkit, Error does the same from a format. Never returns.
[[noreturn]] void end_with_error(int code, const char* message);

/// Every signal whose default ends the process (SIGHUP, SIGTERM, SIGINT,
/// SIGQUIT, SIGUSR1, SIGALRM, the real-time ones...) is turned into a byte on
/// a pipe that every form watches, so the exit path runs on the main thread;
/// SIGPIPE is caught and does nothing (a write to a reader that went away
/// fails with EPIPE); a crash writes the session's crash record back
/// (console level, terminal modes), then ends the process as the signal
/// would. A signal that was ignored when the run started stays ignored,
/// SIGTERM excepted: the first call reads those dispositions. Returns.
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
/// When a termination signal has arrived: logs "Stopped by signal <n>." and
/// ends the run through insExit(128 + n). Returns only while none has.
void exit_if_signalled();
/// The termination signal that arrived first, 0 while none has.
int stop_signal();

/// Keeps the terminal's modes as they are before the screen changes them in
/// the crash record, and records their restore (on a live terminal) as the
/// session's undo step; once, and nothing without a terminal. Returns.
void save_terminal_modes();
/// The terminal the screen reads its keys from (-1 when none was found, or
/// once the session has given it back).
int terminal_fd();
