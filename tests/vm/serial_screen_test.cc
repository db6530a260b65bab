// The installer's screens on a booted guest's serial console, driven as an
// administrator at the other end of the line drives them.
//
// serial_screen_test [gtest options] -- QEMU_COMMAND...
//
// QEMU_COMMAND starts the guest with its first serial port on standard
// input and output (absolute paths: it is started directly). It runs in
// this program's pseudo-terminal, so every byte the guest sends on ttyS0 is
// what the terminal emulator reads, and every key typed here reaches ttyS0.
// The environment says the rest:
//   SERIAL_TERM      the terminal type the installer is started with
//   SERIAL_STEP      a shell command line; SERIAL_STEP NAME does step NAME
//                    over SSH (ready: the archive unpacked and the guest
//                    prepared; rebooted: the guest came back and the
//                    installation is checked), exit status 0 when it held
//   SERIAL_REL       the unpacked archive's directory in the guest
//   SERIAL_PID_FILE  where the id of the qemu process goes
//   SERIAL_FIGURES   where the byte counts go, one "NAME VALUE" a line
//   SERIAL_LOG       the file where qemu keeps all the guest sent on ttyS0
// It prints what the line carried: per spinner frame and for the whole run,
// and that run's time at 9600 baud (ten bits a byte: start, eight, stop).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "harness/terminal.h"

namespace screen {
namespace {

std::vector<std::string> g_qemu;

const char* const kHelpLine = "  <Tab> to switch between elements  |  <Space> to select";

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Until every one of `labels` is drawn and the cursor stands on `label`:
// newt moves the cursor to the focused button last, so the dialog is then
// complete and reads keys. The cursor is the sign on a terminal without
// colours too, where a focused button may look like the others.
::testing::AssertionResult wait_cursor_button(Terminal& t, const std::string& label,
                                              const std::vector<std::string>& labels,
                                              Timeout timeout) {
    return t.wait_until(
        [&] {
            // Whole buttons, borders on both sides: while a screen is being
            // drawn the cursor passes over a label too.
            for (const auto& l : labels)
                if (t.find("│ " + l + " │").row < 0) return false;
            Pos b = t.find_button(label), c = t.cursor();
            return c.row == b.row && c.col >= b.col - 2 &&
                   c.col <= b.col + static_cast<int>(label.size()) + 1;
        },
        "the cursor on \"" + label + "\"", timeout);
}

// Until the header stands on the first row and the help line on the last
// (24): the screen is drawn on all of the line's rows.
::testing::AssertionResult header_and_help_line(Terminal& t) {
    return t.wait_until(
        [&] {
            return t.row(0).rfind("Brivane Tools Installer", 0) == 0 && t.row(23) == kHelpLine;
        },
        "the header on row 0 and the help line on row 23", 10s);
}

// SERIAL_STEP NAME, its output on standard error; bounded by `timeout`.
// The line is read all the while: a guest whose console output nobody
// reads stops at its next kernel message, as on a serial line with flow
// control, and would not boot again.
::testing::AssertionResult step(Terminal& t, const std::string& name, Timeout timeout) {
    std::string out = env_or("SERIAL_FIGURES", "/tmp/serial-figures") + ".step";
    std::string command = env_or("SERIAL_STEP", "false") + " " + name;
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << out;
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, killed whole on a time-out; the step's
        // shell gets this program's environment (where the guest's files
        // are).
        setpgid(0, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd);
    if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    int status = 0;
    bool ended = false;
    auto done = t.wait_until(
        [&] {
            if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
            return ended;
        },
        "step " + name, timeout);
    if (!ended) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::cerr << read_file(out);
    std::remove(out.c_str());
    if (!done) return ::testing::AssertionFailure() << "step " << name << " did not end in time";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "step " << name << ": " << ExitStatus::from_wait(status);
}

// The first kernel message in a stretch of the console's output ("[
// 12.345678] text" up to its line's end), "" when there is none.
std::string kernel_message(const std::string& output) {
    static const std::regex stamp(R"(\[ *[0-9]+\.[0-9]{6}\][^\r\n]*)");
    std::smatch m;
    return std::regex_search(output, m, stamp) ? m.str() : "";
}

// The spinner's character: the cell after "in progress " in its window.
std::string spinner_char(const Terminal& t) {
    Pos p = t.find("in progress ");
    if (p.row < 0) return {};
    return t.cell(p.row, p.col + 12).text;
}

struct Figures {
    std::vector<std::uint64_t> frames;  // bytes between two spinner turns
    std::uint64_t run = 0;              // bytes of the whole run
    std::uint64_t typed = 0;            // bytes the other way: keys and answers
    std::uint64_t spinner = 0;          // bytes while the spinner turned
    double seconds = 0;                 // the run's wall time on this line
};

void report(const Figures& f, const std::string& term) {
    std::vector<std::uint64_t> sorted = f.frames;
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::uint64_t low = sorted.empty() ? 0 : sorted.front();
    std::uint64_t high = sorted.empty() ? 0 : sorted.back();
    double mean = sorted.empty() ? 0
                                 : static_cast<double>(std::accumulate(sorted.begin(),
                                                                       sorted.end(), 0ull)) /
                                       static_cast<double>(sorted.size());
    auto at9600 = [](std::uint64_t bytes) { return static_cast<double>(bytes) * 10 / 9600; };
    char line[768];
    std::snprintf(line, sizeof line,
                  "measure: TERM=%s: spinner frames %zu, bytes per frame median %llu (%llu to "
                  "%llu, mean %.1f, %.3f s at 9600 baud); whole run %llu bytes to the terminal "
                  "(%.1f s at 9600 baud, %.0f s here), of which %llu while the spinner turned "
                  "and %llu for the rest (%.1f s at 9600 baud); %llu bytes typed",
                  term.c_str(), sorted.size(), static_cast<unsigned long long>(median),
                  static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                  mean, at9600(median), static_cast<unsigned long long>(f.run), at9600(f.run),
                  f.seconds, static_cast<unsigned long long>(f.spinner),
                  static_cast<unsigned long long>(f.run - f.spinner), at9600(f.run - f.spinner),
                  static_cast<unsigned long long>(f.typed));
    std::cout << line << std::endl;
    std::ofstream out(env_or("SERIAL_FIGURES", "/dev/null"));
    out << "term " << term << "\nframes " << sorted.size() << "\nframe_median " << median
        << "\nframe_min " << low << "\nframe_max " << high << "\nspinner " << f.spinner
        << "\nrun " << f.run << "\ntyped " << f.typed << "\n";
}

TEST(SerialConsole, InstallsThroughTheScreensAndReboots) {
    ASSERT_FALSE(g_qemu.empty()) << "no qemu command after --";
    const std::string term = env_or("SERIAL_TERM", "vt220");
    const std::string rel = env_or("SERIAL_REL", "/root/rel/current");
    Command qemu{g_qemu, default_env(), ""};
    Terminal t(qemu, 80, 24);
    ASSERT_TRUE(t.started());
    std::ofstream(env_or("SERIAL_PID_FILE", "/dev/null")) << t.pid() << "\n";

    // The guest boots to root's shell, logged in on ttyS0.
    ASSERT_TRUE(t.wait_for("root@guest:", 300s));
    ASSERT_TRUE(step(t, "ready", 300s));
    // A serial line has no size of its own (0 by 0): the administrator
    // gives it the size of the terminal at the other end.
    t.type("stty rows 24 cols 80; cd " + rel + " && clear\r");
    ASSERT_TRUE(t.wait_until([&] { return t.row(0).rfind("root@guest:", 0) == 0; },
                             "the cleared screen's prompt", 30s));
    t.type("TERM=" + term + " ./installer/setup; echo \"setup ended: $?\"");
    ASSERT_TRUE(t.wait_for("setup ended: $?\"", 30s));
    Figures f;
    const std::uint64_t start = t.bytes_read();
    const std::size_t serial_start = read_file(env_or("SERIAL_LOG", "/dev/null")).size();
    const std::uint64_t typed_start = t.bytes_written();
    const auto started = std::chrono::steady_clock::now();
    t.type(key::Enter);

    // Welcome, on the whole of the line's 24 rows: the header on the first,
    // the help line on the last.
    ASSERT_TRUE(wait_cursor_button(t, "Next >", {"Next >", "Cancel"}, 120s));
    EXPECT_EQ(t.focused({"Next >", "Cancel"}), "Next >") << "the focus cannot be seen\n"
                                                         << t.dump();
    EXPECT_TRUE(header_and_help_line(t));
    t.type(key::Enter);
    // The missing packages, named, and the consent.
    ASSERT_TRUE(t.wait_for("Do you want to install them now?", 180s));
    std::string consent = flowed(t.screen_text());
    for (const char* package : {"gcc", "make"})
        EXPECT_NE(consent.find(package), std::string::npos) << package << "\n" << t.dump();
    ASSERT_TRUE(wait_cursor_button(t, "Next >", {"Next >", "Cancel"}, 60s));
    t.type(key::Enter);

    // The spinner while apt installs them: each turn of its character is
    // one frame; the bytes between two turns are what one frame costs.
    ASSERT_TRUE(t.wait_for("Please wait while downloading is in progress", 120s));
    const std::uint64_t spinner_start = t.bytes_read();
    std::string last = spinner_char(t);
    std::uint64_t last_bytes = t.bytes_read();
    std::vector<std::string> seen;
    bool first = true;
    ASSERT_TRUE(t.wait_until(
        [&] {
            std::string now = spinner_char(t);
            if (now.empty()) return !t.contains("Please wait while downloading");
            if (now != last) {
                // The first turn seen may come from a frame only partly read.
                if (!first) f.frames.push_back(t.bytes_read() - last_bytes);
                first = false;
                last = now;
                last_bytes = t.bytes_read();
                if (seen.size() < 8) seen.push_back(now);
            }
            return false;
        },
        "the package installation's end", 900s));
    f.spinner = t.bytes_read() - spinner_start;
    // The spinner turns through its four characters, in order.
    std::string turns;
    for (const auto& s : seen) turns += s;
    EXPECT_GE(f.frames.size(), 4u) << "spinner characters seen: " << turns;
    const std::string cycle = "/-\\|/-\\|/-\\|";
    EXPECT_NE(cycle.find(turns.substr(0, std::min<size_t>(turns.size(), 4))), std::string::npos)
        << "spinner characters seen: " << turns;

    // The tools' script (the module's build) under its status window, a
    // notice of optional packages if one was left out, and the finish.
    ASSERT_TRUE(t.wait_until(
        [&] {
            if (t.contains("│ Ok │") && !t.contains("Completed")) t.type(key::Enter);
            return t.contains("Installation Completed") && t.find_button("Reboot").row >= 0;
        },
        "the finish screen", 900s));
    ASSERT_TRUE(wait_cursor_button(t, "Reboot", {" Exit ", "Reboot"}, 60s));
    EXPECT_EQ(t.focused({" Exit ", "Reboot"}), "Reboot") << "the focus cannot be seen\n"
                                                         << t.dump();
    // Nothing the kernel printed on the console (its own time stamps)
    // reached the line while the screens were up, though the console took
    // every message but debug ones (the ready step) and the tools' module
    // printed its line as it was loaded (the rebooted step finds it).
    std::string line = read_file(env_or("SERIAL_LOG", "/dev/null"));
    std::string during = line.size() > serial_start ? line.substr(serial_start) : "";
    EXPECT_FALSE(during.empty());
    EXPECT_EQ(kernel_message(during), "") << "the kernel wrote on the screens";
    EXPECT_NE(flowed(t.screen_text()).find("Congratulations!"), std::string::npos) << t.dump();
    EXPECT_TRUE(header_and_help_line(t));
    EXPECT_TRUE(t.contains("┤ Brivane Tools Installation Completed ├")) << t.dump();
    EXPECT_FALSE(t.contains("\xef\xbf\xbd")) << "a character the terminal could not show\n"
                                             << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("setup ended: 0", 120s));
    f.run = t.bytes_read() - start;
    f.typed = t.bytes_written() - typed_start;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report(f, term);

    // The guest goes down and comes back to root's shell on ttyS0.
    ASSERT_TRUE(step(t, "rebooted", 600s));
    t.type("clear\r");
    ASSERT_TRUE(t.wait_until([&] { return t.row(0).rfind("root@guest:~#", 0) == 0; },
                             "root's shell on the serial console after the reboot", 120s));

    // A line nobody gave a size (0 by 0, as the serial port starts): the
    // screens take the terminal type's size, 80 by 24, and the run can be
    // cancelled as anywhere else.
    t.type("stty rows 0 cols 0; cd " + rel + " && clear\r");
    ASSERT_TRUE(t.wait_until([&] { return t.row(0).rfind("root@guest:", 0) == 0; },
                             "the cleared screen's prompt", 30s));
    t.type("TERM=" + term + " ./installer/setup; echo \"setup ended: $?\"");
    ASSERT_TRUE(t.wait_for("setup ended: $?\"", 30s));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!", 120s));
    ASSERT_TRUE(wait_cursor_button(t, "Next >", {"Next >", "Cancel"}, 60s));
    EXPECT_TRUE(header_and_help_line(t));
    t.type(key::Escape);
    ASSERT_TRUE(t.wait_for("Are you sure you want to cancel?", 60s));
    ASSERT_TRUE(t.wait_until([&] { return t.find_button(" No ").row >= 0; }, " No ", 30s));
    for (int i = 0; i < 4 && !wait_cursor_button(t, " Yes ", {" Yes ", " No "}, 3s); ++i)
        t.type(key::Tab);
    ASSERT_TRUE(wait_cursor_button(t, " Yes ", {" Yes ", " No "}, 10s));
    t.type(key::Enter);
    EXPECT_TRUE(t.wait_for("setup ended: 0", 60s));
}

}  // namespace
}  // namespace screen

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            screen::g_qemu.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    return RUN_ALL_TESTS();
}
