// The shell that runs a command line, with our ends of its pipes: shared by
// the command runner and the toolkit's other runners.
#pragma once

#include <sys/types.h>

/// An open file descriptor, closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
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
/// the standard error is the installer's own). The command starts with no
/// signal blocked and SIGPIPE and SIGCHLD at their defaults, whatever the
/// installer set for itself. Our write ends are closed before this returns,
/// so the pipes end when the command and what it started are done. False
/// when the pipes or the shell cannot be had.
bool start_shell(const char* command, bool errors_apart, Shell& shell);

/// The shell's wait status, waited for (again after a signal); false when it
/// cannot be had.
bool collect_status(pid_t pid, int& status);
