#include "base/signals.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/session.h"

const StartChange kSignalHandlers{"signal handlers", nullptr};

namespace {

void on_termination(int signo) {
    // The first request is the one acted on; the exit path then runs on the
    // main thread at the next screen, so the log gets its last line.
    Session& s = session();
    if (!s.pending_signal) s.pending_signal = signo;
    Session::wake(s.signal_pipe);
}

void on_file_size_limit(int) {}

// A reader of standard output that went away is no request to stop: the
// write fails with EPIPE, and the progress lines stop there.
void on_broken_pipe(int) {}

// The signals that were ignored when the run started: nohup, `trap ''` or a
// shell's background job asked for that, and it holds for the whole run.
sigset_t ignored_at_start;
bool start_dispositions_read = false;

// Installed with SA_RESETHAND: raising again meets the default action. The
// administrator's shell gets its echo and line editing back, and the
// console its level.
void on_crash(int signo) {
    put_back_after_crash();
    ::raise(signo);
}

}  // namespace

void install_signal_handlers() {
    int* signal_pipe = session().signal_pipe;
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    // The dispositions the run was started with, read once: a later call
    // finds the run's own handlers.
    const bool first = !start_dispositions_read;
    if (first) {
        sigemptyset(&ignored_at_start);
        start_dispositions_read = true;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A signal ignored at the start stays ignored (the one who started the
    // run asked for that), except SIGTERM: the way to stop a run.
    auto take = [&](int signo, void (*handler)(int)) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN &&
            signo != SIGTERM) {
            if (first) sigaddset(&ignored_at_start, signo);
            return;
        }
        sa.sa_handler = handler;
        sigaction(signo, &sa, nullptr);
    };
    // Every other signal that would end the process is a request to stop:
    // the exit path then puts the screen, the console level and the log in
    // order. Real-time signals end a process by default too.
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                      SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU})
        take(signo, on_termination);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) take(signo, on_termination);
    take(SIGPIPE, on_broken_pipe);
    // A log that reaches the file-size limit: the write fails with EFBIG
    // and the record is lost, as any failed write is. Caught rather than
    // ignored, so that the commands the installer runs get the default back.
    sa.sa_handler = on_file_size_limit;
    sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND;
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigaction(signo, &sa, nullptr);
    change_made(kSignalHandlers);
}

bool ignored_since_start(int signo) {
    return start_dispositions_read && sigismember(&ignored_at_start, signo) == 1;
}

void reset_signal_state() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &sa, nullptr);
}

int signal_pipe_fd() { return session().signal_pipe[0]; }

int stop_signal() { return session().pending_signal; }
