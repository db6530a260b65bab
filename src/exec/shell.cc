#include "exec/shell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/signals.h"
#include "base/log.h"
#include "base/seams.h"

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// A descriptor of ours above the standard streams, so that the child's dup2
// onto its standard output cannot close the end it is to get as standard
// error (an installer started with a standard stream closed hands out 0 to 2
// first).
bool above_standard_streams(Descriptor& end) {
    if (end.get() > STDERR_FILENO) return true;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    end.reset(moved);
    return true;
}

// Both ends close-on-exec: no command keeps an end it was not handed, so a
// pipe ends when the command it was made for is done with it.
bool open_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    if (!above_standard_streams(read_end) || !above_standard_streams(write_end)) return false;
    // Only the read end, which is ours alone: the command writes as usual.
    int flags = ::fcntl(read_end.get(), F_GETFL);
    return flags >= 0 && ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool start_shell(const char* command, bool errors_apart, Shell& shell) {
    Descriptor out_end, err_end;
    if (!open_pipe(shell.out, out_end)) return false;
    if (errors_apart && !open_pipe(shell.err, err_end)) return false;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // A disposition of ignore stays across exec: every signal goes back to
    // its default, as a command started from a plain shell has it, but for
    // the hang-up and the keyboard's interrupt and quit that the run was
    // started with ignored (nohup, a shell's background job): the run's
    // commands are as safe from them as the run itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT})
        if (ignored_since_start(signo)) sigdelset(&defaults, signo);
    bool ok =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, out_end.get(), STDOUT_FILENO) == 0 &&
        (!err_end.valid() ||
         posix_spawn_file_actions_adddup2(&actions, err_end.get(), STDERR_FILENO) == 0) &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (ok) {
        char name[] = "sh";
        char option[] = "-c";
        char* argv[] = {name, option, const_cast<char*>(command), nullptr};
        ok = seams().spawn(&shell.pid, "/bin/sh", &actions, &attributes, argv, environ) == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

bool collect_status(pid_t pid, int& status) {
    for (;;) {
        pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

namespace {

struct timespec monotonic_now() {
    struct timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long long ms_between(const struct timespec& from, const struct timespec& to) {
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000 +
           (static_cast<long long>(to.tv_nsec) - from.tv_nsec) / 1000000;
}

// While the shell runs, its end is looked for this often: a wait for the
// pipes wakes at least so often, and the look costs one system call.
constexpr int kEndCheckMs = 100;

}  // namespace

OutputWait::OutputWait(pid_t pid, const char* command, LogSession& log)
    : pid_(pid), command_(command), log_(log), checked_at_(monotonic_now()) {}

void OutputWait::took_data() {
    if (ended_) quiet_since_ = monotonic_now();
}

// Looked at without collecting the status, which is the caller's to have.
bool OutputWait::shell_ended() {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;  // no such child any more: it has ended too
    return info.si_pid == pid_;
}

int OutputWait::timeout_ms() {
    if (!ended_) return kEndCheckMs;
    struct timespec now = monotonic_now();
    long long left = std::min<long long>(kLeftBehindQuietMs - ms_between(quiet_since_, now),
                                         kLeftBehindMostMs - ms_between(ended_at_, now));
    return static_cast<int>(std::max<long long>(left, 0));
}

OutputWait::Result OutputWait::wait(struct pollfd* pipes, int count) {
    for (;;) {
        int timeout = timeout_ms();
        if (ended_ && timeout == 0) {
            log_.write("a process left behind by command %s still holds its output; not read "
                       "further\n",
                       command_);
            return Result::LeftBehind;
        }
        int ready = ::poll(pipes, static_cast<nfds_t>(count), timeout);
        if (ready < 0) return errno == EINTR ? Result::Interrupted : Result::Failed;
        if (!ended_) {
            // Also while output flows: a process left behind may write
            // without a pause.
            struct timespec now = monotonic_now();
            if (ms_between(checked_at_, now) >= kEndCheckMs || ready == 0) {
                checked_at_ = now;
                if (shell_ended()) {
                    ended_ = true;
                    ended_at_ = quiet_since_ = now;
                }
            }
        }
        if (ready > 0) return Result::Ready;
    }
}
