// The command runner: one engine that runs a shell command line, reads its
// pipes and decodes how the command ended, handing the output to a sink; and
// the entry points built on it, which log the output, optionally capture it
// and return the decoded exit status. Nothing here ends the installer's run:
// every failure is logged and told by the result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <pthread.h>

class LogSession;

/// Shared by the runner and its activity thread: the runner writes the flag,
/// the thread only reads it; the message is fixed before the thread starts.
struct ActivityBlock {
    /// 1 from just before the thread starts until the output has ended.
    std::atomic<int32_t> running{0};
    /// What the thread shows: at most 4095 characters, terminated.
    char message[4096] = {};

    /// A block with the flag at 0 and an empty message.
    ActivityBlock() noexcept;
    ~ActivityBlock();
    ActivityBlock(const ActivityBlock&) = delete;
    ActivityBlock& operator=(const ActivityBlock&) = delete;

    /// Runner side: the flag goes to 0 and a thread waiting in
    /// wait_stopped wakes at once, so that the command's end is not kept
    /// waiting for the rest of a frame. Returns nothing.
    void stop() noexcept;
    /// Thread side: waits until the flag is 0 or `microseconds` have
    /// passed; true when the flag is 0.
    bool wait_stopped(long microseconds) noexcept;

private:
    pthread_mutex_t wake_lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t woken_;
    bool monotonic_ = false;  // woken_ times its waits by CLOCK_MONOTONIC
};

/// A POSIX thread start routine handed the address of an ActivityBlock; the
/// runner ignores what it returns.
using ActivityRoutine = void* (*)(void*);

/// A command's captured output: a heap text the caller owns, or no text at
/// all (the null pointer of a C caller). Grows in place, without a copy of
/// the whole text per chunk.
class CapturedText {
public:
    /// No text, as a null pointer is.
    CapturedText() = default;
    ~CapturedText();
    CapturedText(const CapturedText&) = delete;
    CapturedText& operator=(const CapturedText&) = delete;
    /// Takes the other's text over; the other is left with none.
    CapturedText(CapturedText&& other) noexcept;
    CapturedText& operator=(CapturedText&& other) noexcept;

    /// True when there is a text (also one of no bytes).
    bool has_text() const { return data_ != nullptr; }
    /// The text, NUL-terminated; "" when there is none.
    const char* c_str() const { return data_ ? data_ : ""; }
    /// Bytes captured (a NUL in the output counts; c_str() ends at it).
    std::size_t size() const { return size_; }
    /// Bytes the text can hold, its NUL included, before it must grow.
    std::size_t capacity() const { return capacity_; }
    /// Every byte captured, NULs included.
    std::string_view view() const { return {c_str(), size_}; }
    /// Writable text, for callers that rewrite it in place (null when none).
    char* data() { return data_; }
    /// Releases the text: afterwards there is none.
    void reset();

    /// Runner side: make room for `length` bytes and the NUL after them,
    /// keeping the first `keep` bytes; false when the memory cannot be had
    /// (the text is unchanged).
    bool reserve_for(std::size_t keep, std::size_t length);
    /// Runner side: the text is now `length` bytes long (room reserved).
    void set_size(std::size_t length);
    /// Runner side: gives back the room beyond the text (kept if that fails).
    void shrink_to_fit();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// ---- the engine ----

/// Where the engine hands a command's standard output as it reads it. The
/// engine does the reading; a sink says where each read goes and what
/// becomes of the bytes. What a sink logs goes to the command's `log`.
class OutputSink {
public:
    virtual ~OutputSink() = default;

    /// Where the next read of standard output puts its bytes; never empty.
    virtual std::span<char> room(LogSession& log) = 0;
    /// The last read put `count` bytes, at least one, at the room's start.
    virtual void took(std::size_t count, LogSession& log) = 0;
    /// Error output is about to be logged: output read but not logged yet
    /// goes to the log first, so that the log tells both streams in the
    /// order they came. Nothing by default.
    virtual void flush(LogSession& log);
    /// Standard output is over: its end came, reading it was given up, or a
    /// process left behind holds it. Called once, and nothing comes after.
    virtual void ended(LogSession& log) = 0;
};

/// A sink that cuts standard output into lines and hands each over: a line
/// ends after its line feed or at kMaxLine bytes, whichever comes first, and
/// what is left at the output's end is a line of its own. It logs nothing.
class LineSink : public OutputSink {
public:
    /// The longest line handed over, in bytes; a longer one comes in pieces.
    static constexpr std::size_t kMaxLine = 4095;

    std::span<char> room(LogSession& log) override;
    void took(std::size_t count, LogSession& log) override;
    void ended(LogSession& log) override;

protected:
    /// One line: `length` bytes, at least one, its line feed included when
    /// it has one, and a NUL after them; the sink may rewrite them in place.
    virtual void take_line(char* line, std::size_t length) = 0;

private:
    void end_line();

    char chunk_[16384];
    char line_[kMaxLine + 1];
    std::size_t length_ = 0;
};

/// How a command's run ended.
struct CommandResult {
    enum class End {
        exited,         // ended normally: `value` is its exit code, 0 to 255
        killed,         // a signal ended it: `value` is the signal's number
        not_started,    // the pipes or the shell could not be had
        not_collected,  // its wait status could not be had
        neither,        // the status tells neither: `value` is the raw status
    };
    End end = End::not_started;
    int value = 0;

    /// The runners' result: the exit code when the command exited, else -1.
    int status() const { return end == End::exited ? value : -1; }
};

/// The words a command's end is logged in. Both log "Error on popen(%s)\n"
/// (not started), "error in pclose(%s)\n" (not collected) and "command %s
/// got signal %d\n" (killed). An exit is "execCmd: %s [%d]\n" for the
/// command runner and "exec_with_progress: %s %d\n" for the progress-
/// reporting command; a status that tells neither is "execCmd: %s\n" for
/// the command runner and not logged for the other.
enum class EndRecord { exec_cmd, exec_with_progress };

/// An activity thread for a run: none without a routine; a null message is
/// "Please wait while downloading is in progress", translated.
struct Activity {
    ActivityRoutine routine = nullptr;
    const char* message = nullptr;
};

/// Runs `command` through the shell (/bin/sh -c), its standard input
/// /dev/null, and hands its standard output to `sink`. While the screen is
/// up (innewt) the command's standard error goes to the log, never to the
/// terminal, in order with the output as far as the pipes tell; in plain
/// mode it is the installer's own. With a routine, an activity thread runs
/// with the message until the output is over and is joined before the error
/// output's rest is read and the status collected.
///
/// Reading ends at the end of both pipes; after kMaxReadErrors failed reads
/// or waits in a row, each logged "error in reading output of command
/// %s\n" and the last followed by "gave up reading output of command %s
/// after %d read errors\n"; or once the shell has ended and a process it
/// left behind holds the pipes (OutputWait). An interrupted read or wait is
/// tried again. Then our ends are closed and the status collected.
///
/// Every record of the run goes through one open of the log (a LogSession),
/// the end's record last, logged once in the words of `records`. Returns
/// how the command ended.
CommandResult run_command(const char* command, OutputSink& sink, EndRecord records,
                          const Activity& activity = {});

// ---- the entry points ----

/// Runs command as run_command does and logs its standard output in records
/// of at most kChunkSize bytes, each ending where the output's last line
/// within it ends. With capture, the caller's text holds this command's
/// whole standard output afterwards if it printed at least one byte, and is
/// left exactly as it was if it printed nothing; a capture that cannot grow
/// is cut, logged "capture of output of command %s cut at %zu bytes: out of
/// memory\n", and the output still logged. With a routine, an activity
/// thread runs with `message` (null: the default) until the output has
/// ended; one that cannot start is logged "can't start thread: %s\n" and
/// the command runs without it. Returns the exit code, or -1 (not started,
/// status not collected, ended by a signal, or neither).
int execCmd3(const char* command, CapturedText* capture, ActivityRoutine routine,
             const char* message);
/// execCmd3 without an activity thread; returns what it returns.
int execCmd2(const char* command, CapturedText* capture);
/// execCmd2 without a capture; returns what it returns.
int execCmd(const char* command);
