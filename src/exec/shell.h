// The shell that runs a command line, with our ends of its pipes, and the
// wait on those pipes: the parts of the command runner's engine that start a
// command and watch it. Nothing here ends the installer's run.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <ctime>

class LogSession;

/// An open file descriptor, closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    /// The descriptor, -1 when there is none.
    int get() const { return fd_; }
    /// True while a descriptor is held.
    bool valid() const { return fd_ >= 0; }
    /// Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// The shell running one command line, with our ends of its pipes.
struct Shell {
    pid_t pid = -1;
    Descriptor out;
    Descriptor err;  // only when the error output is kept apart
};

/// Starts "/bin/sh -c command", as popen would, with its standard output on
/// a pipe and, with errors_apart, its standard error on a second one (else
/// the standard error is the installer's own). Its standard input is
/// /dev/null: no command reads the terminal the screen is on. The command
/// starts with no signal blocked and every signal at its default action,
/// whatever the installer set for itself or was started with. Our write
/// ends are closed before this returns, so the pipes end when the command
/// and what it started are done; our read ends do not block (wait for them
/// with OutputWait). Returns false when the pipes or the shell cannot be
/// had; then no shell runs, and what was opened closes with `shell`.
bool start_shell(const char* command, bool errors_apart, Shell& shell);

/// How long the pipes may stay quiet after the shell has ended before the
/// rest is taken for a process the command left behind, and how long they
/// are read after its end at the most.
inline constexpr int kLeftBehindQuietMs = 1000;
inline constexpr int kLeftBehindMostMs = 5000;

/// Waits on a shell's pipes. A process the command started in the
/// background keeps the pipes open after the shell has ended, for ever with
/// a daemon: once the shell has ended, the pipes are read for as long as
/// something comes, until they have been quiet for kLeftBehindQuietMs (or
/// kLeftBehindMostMs have passed); then the rest is left unread, and once
/// the caller has closed its ends, the process meets a broken pipe when it
/// writes there again.
class OutputWait {
public:
    /// Watches the shell of `pid`; `command` names it in the record of a
    /// left-behind process, which goes to `log`.
    OutputWait(pid_t pid, const char* command, LogSession& log);
    OutputWait(const OutputWait&) = delete;
    OutputWait& operator=(const OutputWait&) = delete;

    enum class Result {
        Ready,        // a pipe has something, or its end (see revents)
        Interrupted,  // a signal came first
        Failed,       // the wait itself failed (errno)
        LeftBehind,   // the shell has ended and the pipes stayed quiet: stop reading
    };
    /// Waits until one of `pipes` (descriptors below 0 are left out) can be
    /// read, looking for the shell's end every tenth of a second (without
    /// collecting its status), and returns how the wait ended. LeftBehind is
    /// logged, naming the command: "a process left behind by command %s
    /// still holds its output; not read further".
    Result wait(struct pollfd* pipes, int count);
    /// Something came from a pipe: the quiet starts again. Returns nothing.
    void took_data();

private:
    bool shell_ended();
    int timeout_ms();

    pid_t pid_;
    const char* command_;
    LogSession& log_;
    bool ended_ = false;  // the shell has ended
    struct timespec checked_at_ = {};  // when the shell's end was last looked for
    struct timespec ended_at_ = {};
    struct timespec quiet_since_ = {};
};

/// Waits for the shell of `pid` to end (again after a signal) and puts its
/// wait status in `status`. Returns false when the status cannot be had
/// (no such child, or it was reaped already).
bool collect_status(pid_t pid, int& status);
