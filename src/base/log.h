// The installation log: one timestamped record per call, appended. Nothing
// here reports a failure or ends the run: a record that cannot be written is
// lost, and the run goes on.
#pragma once

#include <cstddef>

/// Appends "<local time>: <message>" to the file at log_path, and a line
/// feed when the message does not end with one. Returns nothing and never
/// reports a failure. A record costs an open, an fstat, one vectored write
/// and a close. The file is created 0644; a symbolic link or anything but a
/// regular file at log_path is never written through, and the run goes on
/// without a log. Nothing is written while log_path is null.
[[gnu::format(printf, 1, 2)]] void write_log(const char* format, ...);

/// One record holding the bytes of a command's output, every one of them: a
/// NUL byte is written as "^@", and a record that does not end a line is
/// given its line feed. Returns nothing; the checks and costs of write_log.
void write_log_text(const char* text, std::size_t length);

/// The records of one command, appended through one descriptor instead of
/// an open and a close per record. The log is opened at the first record,
/// with write_log's checks (never through a symbolic link, nothing but a
/// regular file, created 0644), and closed when the session goes; an open
/// that finds nothing to write to is tried again at the next record, as
/// write_log does. Each record is one vectored write in append mode, so that
/// it lands whole beside the appends of other writers. The file that passed
/// the checks keeps the session's records even when another file or a link
/// takes its path meanwhile: no record goes through what was not checked.
/// Once the log is refused, by this session or by any record, the session
/// writes nothing more.
class LogSession {
public:
    LogSession() = default;
    ~LogSession();
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;

    /// The record write_log would append, through the session's
    /// descriptor. Returns nothing and never reports a failure.
    [[gnu::format(printf, 2, 3)]] void write(const char* format, ...);
    /// The record write_log_text would append, through the session's
    /// descriptor. Returns nothing and never reports a failure.
    void write_text(const char* text, std::size_t length);

private:
    // One record's message, through the descriptor (opened if need be).
    void append(const char* message, std::size_t length);

    int fd_ = -1;
};

/// Gets what this run wrote to the log to the disk (one fsync), so that a
/// power cut after the run, or the reboot it starts, keeps the run's
/// records rather than the zeros a file system can leave of data that had
/// not reached the disk. Nothing when no record reached the log; the
/// checks of write_log, and never creates the file. Returns nothing.
void sync_log();

/// Tells the user once, on standard error, that the log was refused (a link
/// or not a regular file at its path); nothing when it was not. Called when
/// the screen is gone, so that the words stay readable. Returns nothing.
void report_log_refusal();

/// Once the screen is gone, tells the user once where the log of this run
/// is: "The log of this run is in <path>." on standard output, the stream
/// the run checked to be its terminal. Nothing when no record reached the
/// log; the refusal of report_log_refusal instead when the log was refused.
/// Returns nothing.
void report_log_place();
