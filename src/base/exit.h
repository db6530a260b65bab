// The exit path: the one way a run ends early.
#pragma once

#include "base/session.h"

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

/// When a termination signal has arrived: logs "Stopped by signal <n>." and
/// ends the run through insExit(128 + n). Returns only while none has.
void exit_if_signalled();
