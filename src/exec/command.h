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

/// Where the engine hands a command's standard output as it reads it: a
/// reference to any sink object that has these four members.
///
///   std::span<char> room(LogSession& log);
///       where the next read of standard output puts its bytes; never empty
///   void took(std::size_t count, LogSession& log);
///       the last read put `count` bytes, at least one, at the room's start
///   void flush(LogSession& log);
///       error output is about to be logged: output read but not logged yet
///       goes to the log first, so that the log tells both streams in the
///       order they came
///   void ended(LogSession& log);
///       standard output is over: its end came, reading it was given up, or
///       a process left behind holds it; called once, and nothing follows
///
/// What a sink logs goes to the command's `log`. A plain reference, without
/// virtual calls: the engine's sinks are made before a command that may not
/// start, and a sanitizer's check of a polymorphic object's type needs a
/// free descriptor, which such a command may have left none of.
class OutputSink {
public:
    template <typename Sink>
    OutputSink(Sink& sink)  // implicit: a sink passes as its reference
        : sink_(&sink),
          room_([](void* s, LogSession& log) { return static_cast<Sink*>(s)->room(log); }),
          took_([](void* s, std::size_t count, LogSession& log) {
              static_cast<Sink*>(s)->took(count, log);
          }),
          flush_([](void* s, LogSession& log) { static_cast<Sink*>(s)->flush(log); }),
          ended_([](void* s, LogSession& log) { static_cast<Sink*>(s)->ended(log); }) {}

    /// The sink's room for the next read.
    std::span<char> room(LogSession& log) const { return room_(sink_, log); }
    /// Tells the sink of `count` bytes read into its room. Returns nothing.
    void took(std::size_t count, LogSession& log) const { took_(sink_, count, log); }
    /// Has the sink log what it holds back. Returns nothing.
    void flush(LogSession& log) const { flush_(sink_, log); }
    /// Tells the sink the output is over. Returns nothing.
    void ended(LogSession& log) const { ended_(sink_, log); }

private:
    void* sink_;
    std::span<char> (*room_)(void*, LogSession&);
    void (*took_)(void*, std::size_t, LogSession&);
    void (*flush_)(void*, LogSession&);
    void (*ended_)(void*, LogSession&);
};

/// A sink that cuts standard output into lines and hands each to
/// `take_line`: a line ends after its line feed or at kMaxLine bytes,
/// whichever comes first, and what is left at the output's end is a line of
/// its own. It logs nothing.
class LineSink {
public:
    /// The longest line handed over, in bytes; a longer one comes in pieces.
    static constexpr std::size_t kMaxLine = 4095;
    /// Gets `context` and one line: `length` bytes, at least one, its line
    /// feed included when it has one, and a NUL after them; it may rewrite
    /// them in place.
    using LineFn = void (*)(void* context, char* line, std::size_t length);

    /// A sink that hands its lines to `take_line`, with `context`.
    LineSink(LineFn take_line, void* context) : take_line_(take_line), context_(context) {}
    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

    /// The sink's members, as OutputSink tells them.
    std::span<char> room(LogSession& log);
    void took(std::size_t count, LogSession& log);
    void flush(LogSession&) {}
    void ended(LogSession& log);

private:
    void end_line();

    LineFn take_line_;
    void* context_;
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
/// the command runner and not logged for the other. With `caller_tells` an
/// exit is not logged at all: the caller logs what it means in words of its
/// own (the other ends are logged as for the command runner).
enum class EndRecord { exec_cmd, exec_with_progress, caller_tells };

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
CommandResult run_command(const char* command, OutputSink sink, EndRecord records,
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
/// Runs command as run_command does with its standard output logged as
/// execCmd logs it, its end logged in the words of `records`, and returns
/// how it ended, for a caller that tells a signal from an exit.
CommandResult run_logged_command(const char* command, EndRecord records);
