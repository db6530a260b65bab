#include "base/session.h"

#include <cerrno>
#include <csignal>

#include <libintl.h>
#include <newt.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/log.h"

int innewt = 0;

namespace {

volatile sig_atomic_t screen_down = 0;
volatile sig_atomic_t terminal_lost = 0;

volatile sig_atomic_t size_changes = 0;
int resize_pipe[2] = {-1, -1};

void on_resize(int) {
    size_changes = size_changes + 1;
    int saved = errno;
    if (resize_pipe[1] >= 0) {
        char byte = 1;
        ssize_t written = ::write(resize_pipe[1], &byte, 1);
        (void)written;
    }
    errno = saved;
}

}  // namespace

const char* tr(const char* msgid) { return gettext(msgid); }

bool start_screen() {
    install_signal_handlers();
    setup_console_level();
    save_terminal_modes();
    begin_screen_init();
    int started = newtInit();
    end_screen_init();
    if (started < 0) {
        restore_console_level();
        return false;
    }
    // In place of newt's own handler, which makes newt take the new size
    // as its screen's while its buffers keep the old one.
    watch_resizes();
    newtCls();
    innewt = 1;
    return true;
}

void leave_screen() {
    bool torn_down = false;
    if (innewt && !screen_down) {
        screen_down = 1;
        // On a dead terminal there is nothing to give back, and newt's
        // teardown must not write to it.
        if (terminal_alive()) {
            newtFinished();
            torn_down = true;
        }
    }
    restore_console_level();
    // Whoever saw the screen is told where its log is; without a screen the
    // run's words stood on the terminal already.
    if (torn_down)
        report_log_place();
    else
        report_log_refusal();
}

bool terminal_alive() {
    if (terminal_lost) return false;
    if (stop_signal() == SIGHUP) {
        terminal_lost = 1;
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
    if (gone) terminal_lost = 1;
    return !gone;
}

void watch_resizes() {
    if (resize_pipe[0] < 0 && ::pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        resize_pipe[0] = resize_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    // The commands' pipes are read while the screen is up: a resize must
    // not fail those reads.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

int resize_pipe_fd() { return resize_pipe[0]; }

unsigned long resizes_seen() {
    if (resize_pipe[0] >= 0) {
        char bytes[64];
        while (::read(resize_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    return static_cast<unsigned long>(size_changes);
}
