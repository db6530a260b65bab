// Start-up benchmark: the time from starting a program to its first whole
// screen on a pseudo-terminal, read back through a terminal emulator: the
// release program's welcome question against `whiptail --yesno` with the
// same text, both started the same way (fork and exec in a fresh
// pseudo-terminal of the same size, the same environment), in turns within
// one run. Prints each one's median and the ratio of the medians. Each
// --against (as many as given) adds another build of the installer
// (another commit's release program), named against1, against2, ..., with
// its turn in the same rounds, so that a change to start-up is measured
// side by side with what it changes.
//
//   startup_bench --setup PATH [--against PATH]... [--whiptail PATH] [--runs N]
//                 [--cols 80] [--rows 24]
//
// The installer writes its log and the console levels, so this runs only
// in a mount namespace of its own, as sandbox-run gives it
// (bench/run-startup-bench.sh).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one contestant runs and the texts that make its screen whole; per
// start, the time to the whole screen and what the process had spent by
// then: CPU time (user and system, the exec included) and minor page faults.
struct Contestant {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> marks;
    std::vector<double> times;
    std::vector<double> cpu;
    std::vector<double> faults;
};

// What a start cost its process until its screen was whole.
struct Spent {
    double cpu = -1;     // seconds on a CPU (the scheduler's own count, in ns)
    double faults = -1;  // minor page faults
};

// Read while the process still lives, before it is killed. The
// scheduler's count is exact to the nanosecond, where the clock ticks of
// /proc/PID/stat are 10 ms: a start takes about 2.
Spent spent_by(pid_t pid) {
    Spent spent;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    if (FILE* f = std::fopen(path, "re")) {
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) spent.cpu = static_cast<double>(ns) * 1e-9;
        std::fclose(f);
    }
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    if (FILE* f = std::fopen(path, "re")) {
        char text[1024];
        std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        std::fclose(f);
        // Field 10, counted after the command's closing parenthesis (field 2).
        if (const char* at = std::strrchr(text, ')')) {
            unsigned long minflt = 0;
            if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %lu", &minflt) == 1)
                spent.faults = static_cast<double>(minflt);
        }
    }
    return spent;
}

// The text the emulated screen shows, rows joined by newlines.
std::string screen_text(VTermScreen* screen, int rows, int cols) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(cols) * 8 + 1);
    for (int r = 0; r < rows; ++r) {
        VTermRect rect{r, r + 1, 0, cols};
        size_t n = vterm_screen_get_text(screen, buf.data(), buf.size() - 1, rect);
        out.append(buf.data(), n);
        out += '\n';
    }
    return out;
}

bool whole(const std::string& text, const std::vector<std::string>& marks) {
    for (const auto& m : marks)
        if (text.find(m) == std::string::npos) return false;
    return true;
}

// One start: the seconds to the whole screen, or a negative number when it
// did not come within ten seconds; `spent` gets what it cost the process.
double start_once(const Contestant& c, int cols, int rows, const std::vector<std::string>& env,
                  Spent& spent) {
    std::vector<char*> argv, envp;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);

    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    double started = now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        std::fprintf(stderr, "startup_bench: forkpty: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    double took = -1;
    char buf[65536];
    while (now() - started < 10) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        vterm_input_write(vt, buf, static_cast<size_t>(n));
        if (whole(screen_text(screen, rows, cols), c.marks)) {
            took = now() - started;
            spent = spent_by(pid);
            break;
        }
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    close(master);
    if (took < 0)
        std::fprintf(stderr, "startup_bench: %s showed no whole screen:\n%s\n", c.name,
                     screen_text(screen, rows, cols).c_str());
    vterm_free(vt);
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using bench::mount_point;

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: startup_bench --setup PATH [--against PATH]... [--whiptail PATH] [--runs N] "
                 "[--cols N] [--rows N]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string setup, whiptail = "/usr/bin/whiptail";
    std::vector<std::string> against;
    int runs = 31, cols = 80, rows = 24;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        if (a == "--setup") setup = argv[++i];
        else if (a == "--against") against.push_back(argv[++i]);
        else if (a == "--whiptail") whiptail = argv[++i];
        else if (a == "--runs") runs = std::atoi(argv[++i]);
        else if (a == "--cols") cols = std::atoi(argv[++i]);
        else if (a == "--rows") rows = std::atoi(argv[++i]);
        else usage();
    }
    if (setup.empty() || runs < 1 || cols < 40 || rows < 12) usage();
    if (!mount_point("/proc/sys/kernel/printk") || !mount_point("/var/log")) {
        std::fprintf(stderr,
                     "startup_bench: not in the sandbox; the installer would write this "
                     "machine's log and console levels (run it through sandbox-run)\n");
        return 1;
    }

    const std::string welcome = "Welcome to Brivane Tools Installer!";
    const std::string text =
        welcome +
        "\n\nInformation on installing Brivane Tools is available in the installation guide "
        "supplied with this package. You can consult this document for assistance before "
        "continuing.\n\nClick \"Next\" to start the installation process.\nClick \"Cancel\" at "
        "any moment to stop installing.";
    Contestant installer{"installer", {setup}, {welcome, "Next >", "Cancel"}, {}, {}, {}};
    std::vector<std::string> names;
    std::vector<Contestant> others;
    for (std::size_t i = 0; i < against.size(); ++i) names.push_back("against" + std::to_string(i + 1));
    for (std::size_t i = 0; i < against.size(); ++i)
        others.push_back(Contestant{names[i].c_str(), {against[i]}, {welcome, "Next >", "Cancel"}, {}, {}, {}});
    Contestant dialog{"whiptail",
                      {whiptail, "--title", "Brivane Tools Installer", "--yesno", text, "16", "64"},
                      {welcome, "<Yes>", "<No>"},
                      {}, {}, {}};
    const std::vector<std::string> env{
        "TERM=xterm", "LANG=C.UTF-8",
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root"};

    std::vector<Contestant*> all{&installer};
    for (Contestant& other : others) all.push_back(&other);
    all.push_back(&dialog);

    // One unmeasured start of each, for the page cache; then in turns.
    Spent spent;
    for (Contestant* c : all)
        if (start_once(*c, cols, rows, env, spent) < 0) return 1;
    for (int i = 0; i < runs; ++i) {
        for (Contestant* c : all) {
            double t = start_once(*c, cols, rows, env, spent);
            if (t < 0) return 1;
            c->times.push_back(t);
            c->cpu.push_back(spent.cpu);
            c->faults.push_back(spent.faults);
        }
    }
    for (std::size_t i = 0; i < against.size(); ++i)
        std::printf("%s: %s\n", names[i].c_str(), against[i].c_str());
    for (const Contestant* c : all) {
        auto [lo, hi] = std::minmax_element(c->times.begin(), c->times.end());
        std::printf("%-9s median %7.2f ms  (min %.2f, max %.2f, %d runs)\n", c->name,
                    median(c->times) * 1e3, *lo * 1e3, *hi * 1e3, runs);
    }
    // CPU time is what a loaded machine disturbs least: a start that waits
    // for a CPU waits the same for every contestant only on average.
    for (const Contestant* c : all)
        std::printf("%-9s cpu    %7.3f ms  page faults %5.0f  (medians to the whole screen)\n",
                    c->name, median(c->cpu) * 1e3, median(c->faults));
    for (const Contestant* c : all) {
        if (c == &dialog) continue;
        double ratio = median(c->times) / median(dialog.times);
        std::printf("ratio %s/whiptail %.3f %s; cpu %.3f\n", c->name, ratio,
                    ratio <= 1.0 ? "(at or below whiptail)" : "(slower than whiptail)",
                    median(c->cpu) / median(dialog.cpu));
    }
    return 0;
}
