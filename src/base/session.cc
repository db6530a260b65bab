#include "base/session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <libintl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/log.h"
#include "base/signals.h"
#include "base/terminal_modes.h"

int innewt = 0;

namespace {

void on_resize(int) {
    Session& s = session();
    s.size_changes = s.size_changes + 1;
    Session::wake(s.resize_pipe);
}

// newt ends the process itself when the terminal type is unusable: the
// changes made so far still go back, and the log says why the run ended.
// Every other exit has unwound already and finds nothing left to undo.
void at_exit() {
    Session& s = session();
    bool in_init = s.in_screen_init != 0;
    s.in_screen_init = 0;
    s.unwind();
    if (in_init) {
        const char* term = std::getenv("TERM");
        write_log("Error: the screen cannot be started on this terminal (TERM=%s)\n",
                  term ? term : "");
    }
    report_log_refusal();
}

}  // namespace

void Session::wake(const int pipe[2]) noexcept {
    if (pipe[1] < 0) return;
    int saved = errno;
    char byte = 1;
    ssize_t written = ::write(pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

Session& session() {
    // Never destroyed: the exit handlers and the signal handlers read it to
    // the very end of the process.
    static Session* const the_session = new Session;
    return *the_session;
}

void Session::push_undo(std::function<void()> undo) {
    if (!exit_hooked_) exit_hooked_ = std::atexit(at_exit) == 0;
    undo_.push_back(std::move(undo));
}

void Session::unwind() { unwind_to(0); }

void Session::unwind_to(std::size_t mark) {
    while (undo_.size() > mark) {
        // Off the list before it runs: a step that ends the run, or an exit
        // handler that unwinds again, never runs it twice.
        std::function<void()> step = std::move(undo_.back());
        undo_.pop_back();
        if (step) step();
    }
}

const char* tr(const char* msgid) { return gettext(msgid); }

void leave_screen() {
    Session& s = session();
    s.unwind();
    // Whoever saw the screen is told where its log is; without a screen the
    // run's words stood on the terminal already.
    if (s.screen_torn_down)
        report_log_place();
    else
        report_log_refusal();
}

bool terminal_alive() {
    Session& s = session();
    if (s.terminal_lost) return false;
    if (stop_signal() == SIGHUP) {
        s.terminal_lost = 1;
        return false;
    }
    int fd = terminal_fd();
    if (fd < 0) return true;
    struct pollfd watch = {fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) return true;
    bool gone = (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // Readable with nothing to read: the end of the terminal's input.
    int pending = 0;
    if (!gone && (watch.revents & POLLIN) && ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0)
        gone = true;
    if (gone) s.terminal_lost = 1;
    return !gone;
}

void watch_resizes() {
    Session& s = session();
    if (s.resize_pipe[0] < 0 && ::pipe2(s.resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s.resize_pipe[0] = s.resize_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    // The commands' pipes are read while the screen is up: a resize must
    // not fail those reads.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

int resize_pipe_fd() { return session().resize_pipe[0]; }

unsigned long resizes_seen() {
    Session& s = session();
    if (s.resize_pipe[0] >= 0) {
        char bytes[64];
        while (::read(s.resize_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    return static_cast<unsigned long>(s.size_changes);
}
