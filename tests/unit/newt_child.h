// The newt screen up on a pseudo-terminal of its own, for unit tests of the
// windows. Meant for the body of a death test (EXPECT_EXIT): the child that
// runs it has its own terminal, so a crash is a failed test and the
// terminal of the test run is never touched. Checks report on standard
// error and end the child with status 1; a child that gets through ends
// with status 0 through newt_child::done().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pty.h>
#include <unistd.h>

#include "base/session.h"
#include "ui/screen.h"

namespace newt_child {

// Brings the screen up on a fresh 80x24 pseudo-terminal as the child's
// standard input and output; what newt writes is read away on a thread, so
// that drawing never waits for a reader.
inline void screen_up() {
    int master = -1, slave = -1;
    struct winsize size = {24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        ::_exit(2);
    }
    std::thread([master] {
        char bytes[4096];
        while (::read(master, bytes, sizeof bytes) > 0) {
        }
    }).detach();
    if (::dup2(slave, STDIN_FILENO) < 0 || ::dup2(slave, STDOUT_FILENO) < 0) ::_exit(2);
    ::setenv("TERM", "xterm", 1);
    if (!start_screen()) {
        std::fprintf(stderr, "no screen\n");
        ::_exit(2);
    }
}

// A check inside the child.
inline void expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    ::_exit(1);
}

// The child got through. No exit handlers: the screen is left as it is.
[[noreturn]] inline void done() { ::_exit(0); }

}  // namespace newt_child

#define NEWT_CHILD_EXPECT(condition) ::newt_child::expect((condition), #condition)
