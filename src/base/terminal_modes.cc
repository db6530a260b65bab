#include "base/terminal_modes.h"

#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "base/session.h"

namespace {

// Plain data, for the crash handler.
struct termios found_modes = {};
volatile int modes_fd = -1;
volatile sig_atomic_t modes_saved = 0;
bool fd_opened = false;

// newt's teardown puts back what it found at its start, the modes of a
// restart included; these are the ones the run found. tcsetattr is
// async-signal-safe: after a crash the administrator's shell gets its echo
// and line editing back.
void put_back_modes(bool in_crash) {
    if (!modes_saved) return;
    if (in_crash) {
        ::tcsetattr(modes_fd, TCSANOW, &found_modes);
        return;
    }
    // A dead terminal takes nothing.
    if (terminal_alive()) ::tcsetattr(modes_fd, TCSANOW, &found_modes);
    modes_saved = 0;
    if (fd_opened) ::close(modes_fd);
    modes_fd = -1;
}

}  // namespace

const StartChange kTerminalModes{"terminal modes", put_back_modes};

void save_terminal_modes() {
    if (modes_saved) return;
    // newt reads keys from standard input when it is a terminal, else from
    // the controlling terminal.
    int fd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::tcgetattr(fd, &found_modes) != 0) {
        if (fd != STDIN_FILENO) ::close(fd);
        return;
    }
    modes_fd = fd;
    fd_opened = fd != STDIN_FILENO;
    modes_saved = 1;
    change_made(kTerminalModes);
}

int terminal_fd() { return modes_saved ? modes_fd : -1; }
