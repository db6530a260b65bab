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

// The saved levels as text, formatted while it is safe to, so that a signal
// handler can write them back with nothing but open, write and close.
char restore_text[64];
std::size_t restore_length = 0;
// Read at start-up and not yet put back. A mark of its own: every value the
// kernel allows, 0 included, is a level to restore.
volatile sig_atomic_t level_pending = 0;

// The terminal's modes before the screen changed them, for the crash path.
struct termios saved_modes;
int modes_fd = -1;
volatile sig_atomic_t modes_saved = 0;

volatile sig_atomic_t in_screen_init = 0;
volatile sig_atomic_t pending_signal = 0;
int signal_pipe[2] = {-1, -1};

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
    if (level_pending) {
        level_pending = 0;
        if (write_text(restore_text, restore_length)) drop_level_record();
    }
}

// newt ends the process itself when the terminal type is unusable; the
// level still has to go back, and the log says why the run ended.
void at_exit() {
    if (in_screen_init) {
        in_screen_init = 0;
        restore_console_level();
        const char* term = std::getenv("TERM");
        write_log("Error: the screen cannot be started on this terminal (TERM=%s)\n",
                  term ? term : "");
    }
    restore_console_level();
    report_log_refusal();
}

void on_termination(int signo) {
    // The first request is the one acted on; the exit path then runs on the
    // main thread at the next screen, so the log gets its last line.
    if (!pending_signal) pending_signal = signo;
    int saved = errno;
    if (signal_pipe[1] >= 0) {
        char byte = 1;
        ssize_t written = ::write(signal_pipe[1], &byte, 1);
        (void)written;
    }
    errno = saved;
}

void on_file_size_limit(int) {}

// Installed with SA_RESETHAND: raising again meets the default action.
// tcsetattr is async-signal-safe; the administrator's shell gets its echo
// and line editing back.
void on_crash(int signo) {
    restore_from_handler();
    if (modes_saved) ::tcsetattr(modes_fd, TCSANOW, &saved_modes);
    ::raise(signo);
}

}  // namespace

void setup_console_level() {
    static bool registered = false;
    if (!registered) registered = std::atexit(at_exit) == 0;
    int levels[4];
    if (!read_levels(levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    std::copy(levels, levels + 4, console_levels);
    int n = std::snprintf(restore_text, sizeof restore_text, "%d %d %d %d\n", levels[0],
                          levels[1], levels[2], levels[3]);
    restore_length = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Kept outside the process too, for the next run to restore should
    // this one be killed before it can.
    keep_level_record(levels);
    // Only emergency, alert and critical messages, or the lowest level the
    // kernel allows when that is higher.
    levels[0] = std::max(levels[2], 3);
    level_pending = 1;
    write_levels(levels);
}

void restore_console_level() {
    if (!level_pending) return;
    level_pending = 0;
    if (write_levels(console_levels)) drop_level_record();
}

bool put_console_levels(const int levels[4]) { return write_levels(levels); }

void save_terminal_modes() {
    if (modes_saved) return;
    // newt reads keys from standard input when it is a terminal, else from
    // the controlling terminal.
    int fd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::tcgetattr(fd, &saved_modes) != 0) {
        if (fd != STDIN_FILENO) ::close(fd);
        return;
    }
    modes_fd = fd;
    modes_saved = 1;
}

namespace {

ErrorPresenter error_presenter = nullptr;

}  // namespace

void set_error_presenter(ErrorPresenter presenter) { error_presenter = presenter; }

void end_with_error(int code, const char* message) {
    write_log(tr_format("Error: %s\n"), message);
    if (innewt && error_presenter) {
        error_presenter(message);
    } else {
        std::fprintf(stderr, "%s\n", message);
    }
    insExit(code);
}

void insExit(int code) {
    leave_screen();
    write_log("Exiting with code %d\n", code);
    std::exit(code);
}

void install_signal_handlers() {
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

int signal_pipe_fd() { return signal_pipe[0]; }

int stop_signal() { return pending_signal; }

int terminal_fd() { return modes_saved ? modes_fd : -1; }

void exit_if_signalled() {
    int signo = pending_signal;
    if (!signo) return;
    write_log("Stopped by signal %d.\n", signo);
    insExit(128 + signo);
}

void begin_screen_init() { in_screen_init = 1; }
void end_screen_init() { in_screen_init = 0; }
