// The installation log: one timestamped record per call, appended.
#pragma once

#include <cstddef>

// Appends "<local time>: <message>" to the file at log_path, and a line
// feed when the message does not end with one; never reports a failure. A record costs an open, an fstat, one vectored write and a close.
// The file is created 0644; a symbolic link or anything but a regular file at
// log_path is never written through, and the run goes on without a log.
[[gnu::format(printf, 1, 2)]] void write_log(const char* format, ...);

// One record holding the bytes of a command's output, every one of them: a
// NUL byte is written as "^@", and a record that does not end a line is
// given its line feed.
void write_log_text(const char* text, std::size_t length);

/// Tells the user once, on standard error, that the log was refused (a link
/// or not a regular file at its path); nothing when it was not. Called when
/// the screen is gone, so that the words stay readable.
void report_log_refusal();

/// Once the screen is gone, tells the user once where the log of this run
/// is: "The log of this run is in <path>." on standard output, the stream
/// the run checked to be its terminal. Nothing when no record reached the
/// log; the refusal of report_log_refusal instead when the log was refused.
void report_log_place();
