#include "base/exit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "base/instance.h"
#include "base/log.h"
#include "base/seams.h"
#include "base/session.h"

int console_levels[4] = {0, 0, 0, 0};

namespace {

bool read_levels(int levels[4]) {
    FILE* file = std::fopen(seams().printk_path, "re");
    if (!file) return false;
    int n = std::fscanf(file, "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]);
    std::fclose(file);
    return n == 4;
}

// Async-signal-safe. True when the kernel took the whole text.
bool write_text(const char* text, std::size_t length) {
    int fd = ::open(seams().printk_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t written = ::write(fd, text, length);
    ::close(fd);
    return written == static_cast<ssize_t>(length);
}

bool write_levels(const int levels[4]) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%d %d %d %d\n", levels[0], levels[1], levels[2],
                          levels[3]);
    return n > 0 && write_text(text, static_cast<std::size_t>(n));
}

// The record of the levels goes with their restoring; when the kernel did
// not take them back, it stays for the next run to try again.
void restore_from_handler() {
    CrashRecord& crash = session().crash;
    if (crash.level_pending) {
        crash.level_pending = 0;
        if (write_text(crash.level_text, crash.level_length)) drop_level_record();
    }
}

void on_termination(int signo) {
    // The first request is the one acted on; the exit path then runs on the
    // main thread at the next screen, so the log gets its last line.
    Session& s = session();
    if (!s.pending_signal) s.pending_signal = signo;
    Session::wake(s.signal_pipe);
}

void on_file_size_limit(int) {}

// Installed with SA_RESETHAND: raising again meets the default action.
// tcsetattr is async-signal-safe; the administrator's shell gets its echo
// and line editing back.
void on_crash(int signo) {
    restore_from_handler();
    const CrashRecord& crash = session().crash;
    if (crash.modes_saved) ::tcsetattr(crash.modes_fd, TCSANOW, &crash.modes);
    ::raise(signo);
}

}  // namespace

void setup_console_level() {
    int levels[4];
    if (!read_levels(levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    std::copy(levels, levels + 4, console_levels);
    // Formatted now, so that a signal handler can write them back with
    // nothing but open, write and close.
    CrashRecord& crash = session().crash;
    int n = std::snprintf(crash.level_text, sizeof crash.level_text, "%d %d %d %d\n",
                          levels[0], levels[1], levels[2], levels[3]);
    crash.level_length = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Kept outside the process too, for the next run to restore should
    // this one be killed before it can.
    keep_level_record(levels);
    // Only emergency, alert and critical messages, or the lowest level the
    // kernel allows when that is higher. A mark of its own, not a level of
    // zero: every value the kernel allows, 0 included, is one to restore.
    levels[0] = std::max(levels[2], 3);
    crash.level_pending = 1;
    session().push_undo(restore_console_level);
    write_levels(levels);
}

void restore_console_level() {
    CrashRecord& crash = session().crash;
    if (!crash.level_pending) return;
    crash.level_pending = 0;
    // The record goes with the levels' restoring; when the kernel did not
    // take them back, it stays for the next run to try again.
    if (write_levels(console_levels))
        drop_level_record();
    else
        crash.record_owned = 0;
}

bool put_console_levels(const int levels[4]) { return write_levels(levels); }

void save_terminal_modes() {
    CrashRecord& crash = session().crash;
    if (crash.modes_saved) return;
    // newt reads keys from standard input when it is a terminal, else from
    // the controlling terminal.
    int fd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::tcgetattr(fd, &crash.modes) != 0) {
        if (fd != STDIN_FILENO) ::close(fd);
        return;
    }
    crash.modes_fd = fd;
    crash.modes_saved = 1;
    const bool opened = fd != STDIN_FILENO;
    session().push_undo([opened] {
        CrashRecord& modes = session().crash;
        if (!modes.modes_saved) return;
        // newt's teardown puts back what it found at its start, the modes of
        // a restart included; these are the ones the run found. A dead
        // terminal takes nothing.
        if (terminal_alive()) ::tcsetattr(modes.modes_fd, TCSANOW, &modes.modes);
        modes.modes_saved = 0;
        if (opened) ::close(modes.modes_fd);
        modes.modes_fd = -1;
    });
}

void set_error_presenter(ErrorPresenter presenter) { session().error_presenter = presenter; }

void end_run(int status, const char* message, MessageOn where) {
    const ErrorPresenter presenter = session().error_presenter;
    bool shown = false;
    if (message) {
        write_log(tr_format("Error: %s\n"), message);
        if (where == MessageOn::Dialog && innewt && presenter) {
            presenter(message);
            shown = true;
        } else if (!innewt) {
            // No screen to cover the words: they stand at once.
            std::fprintf(stderr, "%s\n", message);
            shown = true;
        }
    }
    leave_screen();
    // Written while the screen was up, the words would have gone with it.
    if (message && !shown) std::fprintf(stderr, "%s\n", message);
    write_log("Exiting with code %d\n", status);
    sync_log();
    std::exit(status);
}

void end_with_error(int code, const char* message) { end_run(code, message, MessageOn::Dialog); }

void insExit(int code) { end_run(code, nullptr, MessageOn::Terminal); }

void install_signal_handlers() {
    int* signal_pipe = session().signal_pipe;
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // Every signal that would end the process is a request to stop: the
    // exit path then puts the screen, the console level and the log in
    // order. Real-time signals end a process by default too.
    sa.sa_handler = on_termination;
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                      SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU})
        sigaction(signo, &sa, nullptr);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) sigaction(signo, &sa, nullptr);
    // A log that reaches the file-size limit: the write fails with EFBIG
    // and the record is lost, as any failed write is. Caught rather than
    // ignored, so that the commands the installer runs get the default back.
    sa.sa_handler = on_file_size_limit;
    sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND;
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigaction(signo, &sa, nullptr);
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

int terminal_fd() {
    const CrashRecord& crash = session().crash;
    return crash.modes_saved ? crash.modes_fd : -1;
}

void exit_if_signalled() {
    int signo = stop_signal();
    if (!signo) return;
    write_log("Stopped by signal %d.\n", signo);
    insExit(128 + signo);
}
