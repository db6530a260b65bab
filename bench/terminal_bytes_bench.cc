// What the status and progress windows send to the terminal: the bytes read
// from the pseudo-terminal per spinner frame and per progress update, as a
// serial console would have to carry them (goal: 64 bytes at most). The
// toolkit driver shows each window on an 80x24 pseudo-terminal (TERM=xterm);
// the output is read back through the terminal emulator the screen tests
// use, and an update is counted where what it shows changes:
//
// - the spinner of execCmd3 over a command of SECONDS seconds: each new
//   spinner character beside the message is a frame;
// - the preparation window of exec_with_progress over a command of SECONDS
//   seconds that prints a progress line every 0.2 seconds: each new
//   percentage on the screen is an update;
// - the transaction progress window: a package's progress (code 5) in steps
//   of 2 percent, each after a key, and the start of each next package
//   (code 4, with its own name, size and summary); once with a transaction
//   total that moves the overall pane with the package's, once with the
//   toolkit's own total, which leaves the overall pane at 100 percent.
//
// The bytes of an update are those read from the previous update's change
// to its own; the window's opening and closing are not counted.
//
//   terminal_bytes_bench --driver PATH [--seconds 10]
//
// The driver writes its log and the console levels, so this runs only in a
// mount namespace of its own, as sandbox-run gives it
// (bench/run-terminal-bytes-bench.sh).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include "mount_point.h"

namespace {

constexpr int kCols = 80, kRows = 24;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A program on a pseudo-terminal, its output fed to an emulator.
class Screen {
public:
    explicit Screen(const std::vector<std::string>& args) {
        vt_ = vterm_new(kRows, kCols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        struct winsize ws = {};
        ws.ws_row = kRows;
        ws.ws_col = kCols;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) {
            std::perror("terminal_bytes_bench: forkpty");
            std::exit(1);
        }
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("LANGUAGE");
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Screen() {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        close(master_);
        vterm_free(vt_);
    }

    // Reads what comes within `ms`; false at the end of the output.
    bool read_some(int ms) {
        struct pollfd p = {master_, POLLIN, 0};
        int ready = poll(&p, 1, ms);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) return true;
        char buf[65536];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        bytes_ += static_cast<std::size_t>(n);
        vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        return true;
    }

    void type(const char* keys) {
        ssize_t n = write(master_, keys, std::strlen(keys));
        (void)n;
    }

    std::string text() const {
        std::string out;
        std::vector<char> buf(kCols * 8 + 1);
        for (int r = 0; r < kRows; ++r) {
            VTermRect rect{r, r + 1, 0, kCols};
            std::size_t n = vterm_screen_get_text(screen_, buf.data(), buf.size() - 1, rect);
            out.append(buf.data(), n);
            out += '\n';
        }
        return out;
    }

    std::size_t bytes() const { return bytes_; }

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    std::size_t bytes_ = 0;
};

// The bytes between successive changes of what `seen` reads off the
// screen ("" while it shows nothing to count).
struct Updates {
    std::vector<std::size_t> sizes;
    std::string last;
    std::size_t at = 0;
    bool started = false;

    void look(const Screen& s, const std::string& seen) {
        if (seen.empty() || seen == last) return;
        if (started) sizes.push_back(s.bytes() - at);
        started = true;
        last = seen;
        at = s.bytes();
    }
};

void report(const char* what, const char* unit, std::vector<std::size_t> sizes) {
    if (sizes.empty()) {
        std::printf("%-52s no %s seen\n", what, unit);
        return;
    }
    std::sort(sizes.begin(), sizes.end());
    std::size_t total = 0;
    for (std::size_t n : sizes) total += n;
    std::size_t median = sizes[sizes.size() / 2];
    std::printf("%-52s %4zu %ss: median %5zu, mean %7.1f, max %5zu bytes  %s\n", what,
                sizes.size(), unit, median, static_cast<double>(total) / sizes.size(),
                sizes.back(), sizes.back() <= 64 ? "(goal met)" : "(goal NOT met)");
}

// The spinner character after the message, "" when the window is not up.
std::string spinner(const std::string& text) {
    const std::string message = "Please wait while downloading is in progress ";
    std::size_t at = text.find(message);
    if (at == std::string::npos || at + message.size() >= text.size()) return "";
    char c = text[at + message.size()];
    return std::strchr("|/-\\", c) ? std::string(1, c) : "";
}

// Every percentage on the screen, in order.
std::string percentages(const std::string& text) {
    static const std::regex percent("[0-9]+%");
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), percent), end; it != end; ++it)
        out += it->str() + " ";
    return out;
}

void spinner_frames(const std::string& driver, int seconds) {
    Screen s({driver, "execCmd3", "sleep " + std::to_string(seconds)});
    Updates frames;
    double end = now() + seconds + 15;
    while (now() < end && s.read_some(100)) frames.look(s, spinner(s.text()));
    report(("spinner, " + std::to_string(seconds) + " s command").c_str(), "frame",
           frames.sizes);
}

void preparation_updates(const std::string& driver, int seconds) {
    int steps = seconds * 5;
    std::string command = "i=1; while [ $i -le " + std::to_string(steps) +
                          " ]; do printf '[%3d%%] step %d\\n' $((i * 100 / " +
                          std::to_string(steps) + ")) $i; sleep 0.2; i=$((i+1)); done";
    Screen s({driver, "exec_with_progress", "-", "1", "0", "1", command});
    Updates updates;
    double end = now() + seconds + 15;
    while (now() < end && s.read_some(100)) updates.look(s, percentages(s.text()));
    report(("preparation window, " + std::to_string(seconds) + " s command").c_str(),
           "update", updates.sizes);
}

// Reads until nothing has come for a while.
void settle(Screen& s) {
    std::size_t before;
    do {
        before = s.bytes();
        s.read_some(150);
    } while (s.bytes() != before);
}

// With `moving_total` the overall bar moves with each package's steps (a
// transaction of three packages of 100); without it the toolkit's total of
// 1 keeps the overall bar at 100 percent and only the package's pane moves.
void transaction_updates(const std::string& driver, bool moving_total) {
    std::vector<std::string> args{driver, "winProgress", "Installing"};
    if (moving_total) args.push_back("total=300");
    const char* names[] = {"alpha-tools", "beta-libraries", "gamma"};
    const char* summaries[] = {"Tools that the guest needs to talk to its host",
                               "Shared libraries of the tools, with their data files",
                               "A small helper"};
    for (int p = 0; p < 3; ++p) {
        args.push_back(std::string("4|0|0|100|") + names[p] + "|100 kB|" + summaries[p]);
        args.push_back("key");
        for (int k = 2; k <= 100; k += 2) {
            args.push_back("5|" + std::to_string(k) + "|100");
            args.push_back("key");
        }
    }
    Screen s(args);
    settle(s);
    // The window is up with the first package; each key shows the next
    // event: fifty steps of a package, then the next package's start.
    std::vector<std::size_t> package, starts;
    auto press = [&](std::vector<std::size_t>& into) {
        std::size_t before = s.bytes();
        s.type("x");
        settle(s);
        into.push_back(s.bytes() - before);
    };
    for (int p = 0; p < 3; ++p) {
        for (int k = 1; k <= 50; ++k) press(package);
        if (p < 2) press(starts);
    }
    const char* pane = moving_total ? "both panes" : "package pane";
    report(("transaction window, step (5), " + std::string(pane)).c_str(), "update", package);
    report(("transaction window, next package (4), " + std::string(pane)).c_str(), "update",
           starts);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: terminal_bytes_bench --driver PATH [--seconds N]\n");
    std::exit(2);
}

using bench::mount_point;

}  // namespace

int main(int argc, char** argv) {
    std::string driver;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        if (a == "--driver")
            driver = argv[++i];
        else if (a == "--seconds")
            seconds = std::atoi(argv[++i]);
        else
            usage();
    }
    if (driver.empty() || seconds < 1) usage();
    if (!mount_point("/proc/sys/kernel/printk") || !mount_point("/var/log")) {
        std::fprintf(stderr,
                     "terminal_bytes_bench: not in the sandbox; the driver would write this "
                     "machine's log and console levels (run it through sandbox-run)\n");
        return 1;
    }
    std::printf("Bytes sent to an 80x24 xterm per update (goal: 64 at most)\n");
    spinner_frames(driver, seconds);
    preparation_updates(driver, seconds);
    transaction_updates(driver, true);
    transaction_updates(driver, false);
    return 0;
}
