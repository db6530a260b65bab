// Benchmark of the command runner: wall time and peak memory of execCmd2 (with
// capture) and execCmd (without) on large generated output, against
// `GEN | tee -a LOG` and the generator alone; the peak of the package check
// (a package list captured, then the consent question built around it);
// system calls per log record; and the CPU the activity spinner costs under
// the real newt screen.
//
//   runner_bench [--sizes 16M,256M,1G] [--runs 5] [--dir DIR] [--screen-up]
//                [--driver PATH] [--sandbox-run PATH] [--no-spinner] [--no-syscalls]
//                [--no-consent] [--consent-only] [--latency-only]
//
// --screen-up runs the runner as it runs while the screen is up (innewt set):
// the command's standard error on a pipe of its own, both pipes polled.
//
// Every measured run is a child process started by fork and exec, so its
// peak resident size (ru_maxrss from wait4) is its own.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/product.h"
#include "base/session.h"
#include "exec/command.h"
#include "exec/command_internal.h"
#include "packages/front.h"
#include "packages/required.h"
#include "ui/screen.h"
#include "ui/text.h"

#ifndef TOOLKIT_DRIVER_PATH
#define TOOLKIT_DRIVER_PATH "toolkit-driver"
#endif
#ifndef SANDBOX_RUN_PATH
#define SANDBOX_RUN_PATH "sandbox-run"
#endif

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The generator's lines are all this long.
constexpr std::size_t kLineLength = 52;

// Records end at the last line end within kChunkSize bytes: with lines of
// one length, every full record holds as many whole lines as fit.
std::size_t records_for(std::size_t bytes) {
    const std::size_t full = kChunkSize / kLineLength * kLineLength;
    std::size_t records = 0;
    for (; bytes >= kChunkSize; bytes -= full) ++records;
    return records + (bytes > 0 ? 1 : 0);
}

// ---- the generator: short numbered text lines, exactly `bytes` of them ----

// Writes `bytes` bytes to standard output: the lines `line_at(i, buffer)`
// makes for i = 0, 1, ..., as many as fill a mebibyte, over and over.
template <typename LineAt>
int generate_lines(std::size_t bytes, LineAt line_at) {
    static char block[kMiB];
    std::size_t length = 0;
    char line[128];
    for (unsigned i = 0;; ++i) {
        int n = line_at(i, line, sizeof line);
        if (length + static_cast<std::size_t>(n) > sizeof block) break;
        std::memcpy(block + length, line, static_cast<std::size_t>(n));
        length += static_cast<std::size_t>(n);
    }
    std::size_t at = 0;
    while (bytes > 0) {
        std::size_t n = std::min({bytes, std::size_t{64 * 1024}, length - at});
        ssize_t written = write(STDOUT_FILENO, block + at, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        bytes -= static_cast<std::size_t>(written);
        at += static_cast<std::size_t>(written);
        if (at == length) at = 0;
    }
    return 0;
}

int generate(std::size_t bytes) {
    return generate_lines(bytes, [](unsigned i, char* line, std::size_t size) {
        return std::snprintf(line, size, "%07u the quick brown fox jumps over the lazy dog\n", i);
    });
}

// ---- a package list: "m package-NNNNNNNNN" lines, exactly `bytes` of them ----

int generate_list(std::size_t bytes) {
    return generate_lines(bytes, [](unsigned i, char* line, std::size_t size) {
        return std::snprintf(line, size, "%c package-%09u\n", i % 3 ? 'm' : 'o', i);
    });
}

// The package check as the installer makes it: the list captured, then the
// consent question built around it for a dialog of 58 columns and 13 rows.
int consent_child(const char* log, std::size_t bytes, const char* command) {
    log_path = log;
    CapturedText list;
    int status = execCmd2(command, &list);
    if (status != 0 || list.size() != bytes) {
        std::fprintf(stderr, "runner_bench: check ended with %d, %zu of %zu bytes\n", status,
                     list.size(), bytes);
        return 1;
    }
    // Of the screens' front, the question needs only what the screen shows.
    Front front{};
    front.displayable = displayable;
    front.text_rows = reflowed_rows;
    std::string question = list_message(
        front,
        "You need to install the following components before you can proceed:\n%sDo you want "
        "to install them now?",
        list, 58, 13);
    if (question.find("- package-000000000\n") == std::string::npos ||
        question.find(" more\nDo you want to install them now?") == std::string::npos) {
        std::fprintf(stderr, "runner_bench: unexpected question:\n%s\n", question.c_str());
        return 1;
    }
    std::fflush(stdout);
    _exit(0);
}

// ---- a measured run of the runner, in its own process ----

// The runner's mode in a measured run: "capture" or "plain", with
// "+screen" for the screen-up runner.
std::string child_mode(bool capturing, bool screen_up) {
    return std::string(capturing ? "capture" : "plain") + (screen_up ? "+screen" : "");
}

// Runs the command once and checks what it left: the captured size and the
// log's size (every chunk record plus the status record).
int child(const std::string& mode, const char* log, std::size_t bytes, const char* command) {
    bool capturing = mode.starts_with("capture");
    innewt = mode.ends_with("+screen") ? 1 : 0;
    log_path = log;
    CapturedText text;
    int status = capturing ? execCmd2(command, &text) : execCmd(command);
    if (status != 0) {
        std::fprintf(stderr, "runner_bench: command ended with %d\n", status);
        return 1;
    }
    if (capturing && text.size() != bytes) {
        std::fprintf(stderr, "runner_bench: captured %zu of %zu bytes\n", text.size(), bytes);
        return 1;
    }
    const std::size_t prefix = 26;  // "YYYY-MM-DDTHH:MM:SS+ZZZZ: "
    // A last line cut short by the size gets its line end in the log.
    std::size_t expected = bytes + records_for(bytes) * prefix + prefix +
                           std::strlen("execCmd:  [0]\n") + std::strlen(command) +
                           (bytes % kLineLength != 0 ? 1 : 0);
    struct stat st;
    if (stat(log, &st) != 0 || static_cast<std::size_t>(st.st_size) != expected) {
        std::fprintf(stderr, "runner_bench: log holds %jd bytes, expected %zu\n",
                     static_cast<intmax_t>(st.st_size), expected);
        return 1;
    }
    std::fflush(stdout);
    _exit(0);  // the capture's pages go with the process
}

struct Sample {
    double wall = 0;
    double cpu = 0;
    long maxrss_kib = 0;
    bool ok = false;
};

Sample run(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Sample s;
    double start = now();
    pid_t pid = fork();
    if (pid < 0) return s;
    if (pid == 0) {
        if (stdout_path) {
            int fd = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, STDOUT_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    s.wall = now() - start;
    s.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    s.maxrss_kib = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string self_path() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "runner_bench";
    path[n] = '\0';
    return path;
}

bool parse_size(const std::string& text, std::size_t& out) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (errno || end == text.c_str() || value < 0) return false;
    std::string unit = end;
    double scale = 1;
    if (unit == "K" || unit == "k" || unit == "KiB") scale = 1024.0;
    else if (unit == "M" || unit == "m" || unit == "MiB") scale = 1024.0 * 1024;
    else if (unit == "G" || unit == "g" || unit == "GiB") scale = 1024.0 * 1024 * 1024;
    else if (!unit.empty()) return false;
    out = static_cast<std::size_t>(value * scale);
    return true;
}

std::string size_label(std::size_t bytes) {
    char text[32];
    if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
        std::snprintf(text, sizeof text, "%zu GiB", bytes / (1024 * kMiB));
    else if (bytes >= kMiB)
        std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / kMiB);
    else
        std::snprintf(text, sizeof text, "%zu B", bytes);
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- system calls per record, counted by strace on the runner alone ----

struct Counts {
    std::vector<std::pair<std::string, long>> calls;
    long total = 0;
    long of(const std::string& name) const {
        for (const auto& [n, c] : calls)
            if (n == name) return c;
        return 0;
    }
};

bool strace_counts(const std::string& self, const std::string& dir, bool capturing,
                   bool screen_up, std::size_t bytes, Counts& out) {
    std::string log = dir + "/strace-run.log";
    std::string report = dir + "/strace.txt";
    std::string gen = quoted(self) + " --generate " + std::to_string(bytes);
    unlink(log.c_str());
    // Without -f: only the runner's own process is counted, not the shell
    // and the generator it starts.
    Sample s = run({"/usr/bin/strace", "-c", "-o", report, self, "--child",
                    child_mode(capturing, screen_up), log, std::to_string(bytes), gen});
    unlink(log.c_str());
    if (!s.ok) return false;
    FILE* f = std::fopen(report.c_str(), "r");
    if (!f) return false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<std::string> words;
        for (char* w = std::strtok(line, " \t\n"); w; w = std::strtok(nullptr, " \t\n"))
            words.push_back(w);
        if (words.size() < 5 || words[0][0] == '%' || words[0][0] == '-') continue;
        const std::string& name = words.back();
        long calls = std::strtol(words[3].c_str(), nullptr, 10);
        if (name == "total")
            out.total = calls;
        else
            out.calls.emplace_back(name, calls);
    }
    std::fclose(f);
    unlink(report.c_str());
    return out.total > 0;
}

void report_syscalls(const std::string& self, const std::string& dir, bool screen_up,
                     std::size_t bytes) {
    if (access("/usr/bin/strace", X_OK) != 0) {
        std::printf("\nSystem calls per record: strace not installed, not counted\n");
        return;
    }
    std::printf("\nSystem calls per record (strace -c on the runner process; run of %s less "
                "a run printing nothing, over the %zu chunk records between them)\n",
                size_label(bytes).c_str(), records_for(bytes));
    for (bool capturing : {false, true}) {
        Counts empty, full;
        if (!strace_counts(self, dir, capturing, screen_up, 0, empty) ||
            !strace_counts(self, dir, capturing, screen_up, bytes, full)) {
            std::printf("  %s: strace run failed\n", capturing ? "execCmd2" : "execCmd");
            continue;
        }
        double records = static_cast<double>(records_for(bytes));
        std::printf("  %-22s %.3f per record:", capturing ? "execCmd2 (capture)" : "execCmd",
                    static_cast<double>(full.total - empty.total) / records);
        for (const auto& [name, calls] : full.calls) {
            long extra = calls - empty.of(name);
            if (extra != 0)
                std::printf(" %s %.4f", name.c_str(), static_cast<double>(extra) / records);
        }
        std::printf("\n");
    }
}

// ---- the spinner's cost: the driver under a pseudo-terminal ----

struct Usage {
    double wall = 0, user = 0, system = 0;
    int status = -1;
    std::size_t drawn = 0;
    double result_at = 0;  // wall-clock time the driver's "result=" came, 0: never
};

double wall_clock() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs argv on a new pseudo-terminal, reading everything it draws, and
// returns its resource use (the process and all it waited for).
bool run_on_terminal(const std::vector<std::string>& args, const std::string& dir, Usage& out) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    double start = now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buffer[65536];
    std::string tail;  // the last bytes read, for "result=" across reads
    for (;;) {
        if (now() - start > 60) {
            kill(pid, SIGKILL);
            std::printf("  still running after 60 s; killed\n");
            break;
        }
        struct pollfd p = {master, POLLIN, 0};
        int ready = poll(&p, 1, 500);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.drawn += static_cast<std::size_t>(n);
            if (out.result_at == 0) {
                tail.append(buffer, static_cast<std::size_t>(n));
                if (tail.find("result=") != std::string::npos)
                    out.result_at = wall_clock();
                else if (tail.size() > 16)
                    tail.erase(0, tail.size() - 16);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO: nothing holds the terminal any more
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    out.wall = now() - start;
    close(master);
    out.user = seconds(usage.ru_utime);
    out.system = seconds(usage.ru_stime);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// The driver runs in the test sandbox, so that its log and everything else
// it touches stay under the benchmark's directory.
void report_spinner(const std::string& driver, const std::string& sandbox_run,
                    const std::string& dir) {
    std::printf("\nSpinner: toolkit-driver execCmd3 'sleep 10' under newt in a pseudo-terminal "
                "(TERM=xterm, 80x24)\n");
    if (access(driver.c_str(), X_OK) != 0 || access(sandbox_run.c_str(), X_OK) != 0) {
        std::printf("  %s or %s not found; not measured\n", driver.c_str(), sandbox_run.c_str());
        return;
    }
    std::string sandbox = dir + "/sandbox";
    mkdir(sandbox.c_str(), 0700);
    // The sandbox's own set-up, measured alone and taken off.
    Usage setup, spin;
    if (!run_on_terminal({sandbox_run, sandbox, "/bin/true"}, dir, setup) || setup.status != 0 ||
        !run_on_terminal({sandbox_run, sandbox, driver, "execCmd3", "sleep 10"}, dir, spin)) {
        std::printf("  the sandbox or the driver could not be run (status %d)\n", setup.status);
        return;
    }
    double cpu = spin.user + spin.system - (setup.user + setup.system);
    double percent = 100.0 * cpu / spin.wall;
    std::printf("  driver exit %d, wall %.2f s, CPU %.3f s (user %.3f, system %.3f; sandbox "
                "set-up %.3f s taken off), %zu bytes drawn\n",
                spin.status, spin.wall, cpu, spin.user, spin.system, setup.user + setup.system,
                spin.drawn);
    std::printf("  CPU use %.2f%% of one core (goal below 2%%): %s\n", percent,
                spin.status == 0 && percent < 2.0 ? "met" : "NOT met");
}

// ---- the package check: capture and consent question together ----

// Peak of the whole check: the list captured, then the question built
// around it; the goal is the runner's own bound for its capture.
bool report_consent(const std::string& self, const std::string& dir,
                    const std::vector<std::size_t>& sizes, int runs) {
    std::printf("\nPackage check: execCmd2 of a package list (\"m package-NNNNNNNNN\" lines), "
                "then the consent question built around it (58 columns, 13 rows)\n");
    std::printf("%-8s %5s %10s %11s  %s\n", "size", "runs", "median s", "peak MiB", "goal");
    std::string log = dir + "/consent.log";
    bool all_ok = true;
    for (std::size_t bytes : sizes) {
        std::string gen = quoted(self) + " --generate-list " + std::to_string(bytes);
        std::vector<double> walls;
        long peak_kib = 0;
        bool ok = true;
        int size_runs = std::max(1, std::min(runs, 3));
        for (int r = 0; r < size_runs; ++r) {
            unlink(log.c_str());
            Sample s = run({self, "--consent-child", log, std::to_string(bytes), gen});
            unlink(log.c_str());
            ok = ok && s.ok;
            walls.push_back(s.wall);
            peak_kib = std::max(peak_kib, s.maxrss_kib);
        }
        double peak = static_cast<double>(peak_kib) / 1024.0;
        double limit = 1.05 * static_cast<double>(bytes) / kMiB + 8;
        bool met = ok && peak <= limit;
        all_ok = all_ok && met;
        std::printf("%-8s %5d %10.3f %11.1f  <= %.1f MiB %s%s\n", size_label(bytes).c_str(),
                    size_runs, median(walls), peak, limit, met ? "met" : "NOT met",
                    ok ? "" : " (a run failed)");
        std::fflush(stdout);
    }
    return all_ok;
}

// ---- how late a command under the spinner ends ----

// Commands of several lengths under the spinner, each stamping the time it
// ends as its last act; the driver prints its result once the runner has
// returned and the screen is down. The delay is from the stamp to the
// result on the terminal: the runner's wait for the spinner's thread, and
// the driver's teardown (the same in every run).
void report_spinner_latency(const std::string& driver, const std::string& sandbox_run,
                            const std::string& dir, int runs) {
    std::printf("\nCommand end under the spinner: toolkit-driver execCmd3 'sleep T; stamp' for "
                "T in 0.25 .. 0.95 s, the stamp to the driver's result on the terminal\n");
    if (access(driver.c_str(), X_OK) != 0 || access(sandbox_run.c_str(), X_OK) != 0) {
        std::printf("  %s or %s not found; not measured\n", driver.c_str(), sandbox_run.c_str());
        return;
    }
    std::string sandbox = dir + "/sandbox";
    mkdir(sandbox.c_str(), 0700);
    std::string stamp = dir + "/ended";
    std::vector<double> delays;
    int count = std::max(8, runs * 4);
    for (int i = 0; i < count; ++i) {
        char length[16];
        std::snprintf(length, sizeof length, "%.2f", 0.25 + 0.7 * i / (count - 1));
        unlink(stamp.c_str());
        std::string command =
            std::string("sleep ") + length + "; date +%s.%N > " + quoted(stamp);
        Usage use;
        if (!run_on_terminal({sandbox_run, sandbox, driver, "execCmd3", command}, dir, use) ||
            use.status != 0 || use.result_at == 0) {
            std::printf("  run %d failed (status %d)\n", i + 1, use.status);
            continue;
        }
        FILE* f = std::fopen(stamp.c_str(), "r");
        double ended = 0;
        if (!f || std::fscanf(f, "%lf", &ended) != 1) {
            if (f) std::fclose(f);
            std::printf("  run %d left no stamp\n", i + 1);
            continue;
        }
        std::fclose(f);
        delays.push_back((use.result_at - ended) * 1000);
    }
    if (delays.empty()) return;
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf("  %zu runs: delay median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n",
                delays.size(), median(delays), sum / static_cast<double>(delays.size()),
                delays.front(), delays.back());
}

// ---- the timing table ----

struct Variant {
    const char* name;
    std::vector<double> walls;
    long maxrss_kib = 0;
};

int usage() {
    std::fprintf(stderr,
                 "usage: runner_bench [--sizes 16M,256M,1G] [--runs N] [--dir DIR] [--screen-up]\n"
                 "                    [--driver PATH] [--sandbox-run PATH] [--no-spinner]\n"
                 "                    [--no-syscalls] [--no-consent] [--consent-only]\n"
                 "                    [--latency-only]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
        std::size_t bytes = 0;
        if (!parse_size(argv[2], bytes)) return 2;
        return generate(bytes);
    }
    if (argc == 3 && std::strcmp(argv[1], "--generate-list") == 0) {
        std::size_t bytes = 0;
        if (!parse_size(argv[2], bytes)) return 2;
        return generate_list(bytes);
    }
    if (argc == 5 && std::strcmp(argv[1], "--consent-child") == 0) {
        std::size_t bytes = 0;
        if (!parse_size(argv[3], bytes)) return 2;
        return consent_child(argv[2], bytes, argv[4]);
    }
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        std::size_t bytes = 0;
        if (!parse_size(argv[4], bytes)) return 2;
        return child(argv[2], argv[3], bytes, argv[5]);
    }

    std::vector<std::size_t> sizes = {16 * kMiB, 256 * kMiB, 1024 * kMiB};
    int runs = 5;
    std::string dir_option;
    std::string driver = TOOLKIT_DRIVER_PATH;
    std::string sandbox_run = SANDBOX_RUN_PATH;
    bool spinner = true;
    bool syscalls = true;
    bool screen_up = false;
    bool consent = true;
    bool consent_only = false;
    bool latency_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                std::size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                std::size_t bytes = 0;
                if (!parse_size(list.substr(at, comma - at), bytes) || bytes == 0) return usage();
                sizes.push_back(bytes);
                at = comma + 1;
            }
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) return usage();
        } else if (a == "--dir" && i + 1 < argc) {
            dir_option = argv[++i];
        } else if (a == "--driver" && i + 1 < argc) {
            driver = argv[++i];
        } else if (a == "--sandbox-run" && i + 1 < argc) {
            sandbox_run = argv[++i];
        } else if (a == "--no-spinner") {
            spinner = false;
        } else if (a == "--screen-up") {
            screen_up = true;
        } else if (a == "--no-syscalls") {
            syscalls = false;
        } else if (a == "--no-consent") {
            consent = false;
        } else if (a == "--consent-only") {
            consent_only = true;
        } else if (a == "--latency-only") {
            latency_only = true;
        } else {
            return usage();
        }
    }

    std::string base = dir_option.empty() ? (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp")
                                          : dir_option;
    std::string pattern = base + "/runner_bench.XXXXXX";
    std::vector<char> dir_buffer(pattern.begin(), pattern.end());
    dir_buffer.push_back('\0');
    if (!mkdtemp(dir_buffer.data())) {
        std::fprintf(stderr, "runner_bench: cannot make a directory under %s\n", base.c_str());
        return 1;
    }
    std::string dir = dir_buffer.data();
    std::string log = dir + "/install.log";
    std::string self = self_path();

    if (latency_only) {
        report_spinner_latency(driver, sandbox_run, dir, runs);
        run({"/bin/rm", "-rf", dir});
        return 0;
    }
    if (consent_only) {
        bool ok = report_consent(self, dir, sizes, runs);
        run({"/bin/rm", "-rf", dir});
        return ok ? 0 : 1;
    }

    std::printf("Command runner benchmark: the four runs of a size in alternation, %d times "
                "from 256 MiB up, up to five times as often below; log in %s\n", runs,
                dir.c_str());
    std::printf("Runner as while the screen is %s\n",
                screen_up ? "up (standard error on a second pipe, both polled)"
                          : "down (standard output alone)");
    std::printf("Output: short text lines (52 bytes each), made by '%s --generate N'\n\n",
                self.c_str());
    std::printf("%-8s %-20s %5s %10s %8s %11s  %-28s %s\n", "size", "run", "runs", "median s",
                "x tee", "peak MiB", "goal", "");

    bool all_ok = true;
    std::vector<std::vector<double>> ratios(2);  // per size: capture, plain
    for (std::size_t bytes : sizes) {
        std::string gen = quoted(self) + " --generate " + std::to_string(bytes);
        Variant variants[] = {{"execCmd2 (capture)", {}}, {"execCmd (log only)", {}},
                              {"sh -c 'GEN | tee -a'", {}}, {"GEN >/dev/null", {}}};
        std::vector<std::string> commands[] = {
            {self, "--child", child_mode(true, screen_up), log, std::to_string(bytes), gen},
            {self, "--child", child_mode(false, screen_up), log, std::to_string(bytes), gen},
            {"/bin/sh", "-c", gen + " | tee -a " + quoted(log) + " >/dev/null"},
            {"/bin/sh", "-c", gen + " >/dev/null"},
        };
        // Short runs are noisier: more of them, up to five times as many.
        int size_runs = runs * static_cast<int>(std::clamp<std::size_t>(
                                   256 * kMiB / bytes, 1, 5));
        for (int r = 0; r < size_runs; ++r) {
            for (std::size_t v = 0; v < 4; ++v) {
                unlink(log.c_str());
                Sample s = run(commands[v]);
                unlink(log.c_str());
                if (!s.ok) {
                    std::fprintf(stderr, "runner_bench: %s on %s failed\n", variants[v].name,
                                 size_label(bytes).c_str());
                    all_ok = false;
                }
                variants[v].walls.push_back(s.wall);
                variants[v].maxrss_kib = std::max(variants[v].maxrss_kib, s.maxrss_kib);
            }
            std::fprintf(stderr, "  %s: run %d of %d done\n", size_label(bytes).c_str(), r + 1,
                         size_runs);
        }
        double tee = median(variants[2].walls);
        bool judged = bytes >= 256 * kMiB;
        for (std::size_t v = 0; v < 4; ++v) {
            double wall = median(variants[v].walls);
            double ratio = wall / tee;
            double peak = static_cast<double>(variants[v].maxrss_kib) / 1024.0;
            char goal[64] = "";
            const char* verdict = "";
            if (v < 2) {
                double limit_ratio = v == 0 ? 2.5 : 2.0;
                double limit_peak = v == 0 ? 1.05 * static_cast<double>(bytes) / kMiB + 8 : 8;
                bool ratio_ok = ratio <= limit_ratio;
                bool peak_ok = peak <= limit_peak;
                std::snprintf(goal, sizeof goal, "%s<= %.1fx, <= %.1f MiB",
                              judged ? "" : "(", limit_ratio, limit_peak);
                if (!judged) std::strcat(goal, ")");
                verdict = (judged ? ratio_ok : true) && peak_ok ? "met" : "NOT met";
                ratios[v].push_back(ratio);
            }
            std::printf("%-8s %-20s %5zu %10.3f %8.2f %11.1f  %-28s %s\n",
                        v == 0 ? size_label(bytes).c_str() : "", variants[v].name,
                        variants[v].walls.size(), wall, ratio, peak, goal, verdict);
        }
        std::fflush(stdout);
    }
    if (sizes.size() > 1) {
        std::printf("\nRatio to tee from %s to %s (flat is the goal):\n",
                    size_label(sizes.front()).c_str(), size_label(sizes.back()).c_str());
        for (std::size_t v = 0; v < 2; ++v) {
            auto [lo, hi] = std::minmax_element(ratios[v].begin(), ratios[v].end());
            std::printf("  %-20s", v == 0 ? "execCmd2 (capture)" : "execCmd (log only)");
            for (double r : ratios[v]) std::printf(" %.2f", r);
            std::printf("   spread %.0f%%\n", 100.0 * (*hi - *lo) / *lo);
        }
    }
    std::printf("(goals in parentheses are not judged at that size; peak is ru_maxrss from "
                "wait4: the largest process of the run)\n");

    if (consent && !report_consent(self, dir, sizes, runs)) all_ok = false;
    if (syscalls) report_syscalls(self, dir, screen_up, std::min(sizes.front(), 16 * kMiB));
    if (spinner) {
        report_spinner(driver, sandbox_run, dir);
        report_spinner_latency(driver, sandbox_run, dir, runs);
    }

    run({"/bin/rm", "-rf", dir});
    return all_ok ? 0 : 1;
}
