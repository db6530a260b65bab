#include "exec/shell.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exec/command_internal.h"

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
    return above_standard_streams(read_end) && above_standard_streams(write_end);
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
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    bool ok =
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
        ok = runner_hooks::spawn(&shell.pid, "/bin/sh", &actions, &attributes, argv, environ) == 0;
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
