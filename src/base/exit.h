// The exit path and the kernel's console message level.
#pragma once

/// The four printk values as read at start-up (all zero until then).
extern int console_levels[4];

/// Reads the kernel's console levels into console_levels, keeps them in the
/// level record for a later run, and lowers the console level to 3 (or the
/// kernel's minimum when that is higher). When they cannot be read it logs
/// "Failed to setup console printk level." and changes nothing.
void setup_console_level();
/// Writes the levels read at start-up back, once, and drops the level
/// record when the kernel took them; nothing when none were lowered.
void restore_console_level();
/// Writes four levels to the kernel; true when it took them.
bool put_console_levels(const int levels[4]);
/// Ends the run with exit status `code`: takes the screen down (when it is
/// up and its terminal alive), restores the console level, tells where the
/// log is, logs "Exiting with code <code>" and exits. Never returns.
[[noreturn]] void insExit(int code);

/// Shows a fatal error's message while the screen is up; the dialog toolkit
/// puts its error dialog here, so that the layers below it end a run the
/// same way.
using ErrorPresenter = void (*)(const char* message);
/// Makes `presenter` the one that shows fatal errors while the screen is
/// up; null shows them on standard error.
void set_error_presenter(ErrorPresenter presenter);

/// The end of a run that cannot go on: logs "Error: <message>\n", shows the
/// message (through the presenter while the screen is up, else on standard
/// error) and ends the run through insExit(code). Above the dialog toolkit,
/// Error does the same from a format.
[[noreturn]] void end_with_error(int code, const char* message);

/// Every signal whose default ends the process (SIGHUP, SIGTERM, SIGINT,
/// SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, the real-time ones...) is turned into a
/// byte on a pipe that every form watches, so the exit path runs on the main
/// thread; a crash restores the console level and the terminal's modes, then
/// ends the process as the signal would.
void install_signal_handlers();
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

/// Keeps the terminal's modes as they are before the screen changes them, so
/// that a crash can put them back; once, and nothing without a terminal.
void save_terminal_modes();
/// The terminal the screen reads its keys from (-1 when none was found).
int terminal_fd();

/// Makes an exit inside newtInit (newt exits when TERM is unusable) restore
/// the console level and log the end of the run; end_screen_init ends that.
void begin_screen_init();
void end_screen_init();
