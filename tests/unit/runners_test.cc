// What every command the two runners start finds, whatever the installer
// was started with: /dev/null as its standard input, every signal at its
// default and none blocked; and a process the command leaves behind holding
// its output does not hold the runner. A command's records go through one
// open of the log.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/seams.h"
#include "base/session.h"
#include "exec/command.h"
#include "exec/command_internal.h"
#include "ui/step_progress.h"
#include "unit_support.h"

namespace {

using unit_support::read_file;

// One of the runners: the command's status and what it printed, and the
// record it logs a command's exit with.
struct Runner {
    const char* name;
    int (*run)(const char* command, std::string& output);
    std::string (*exit_record)(const std::string& command, int code);
    bool logs_output;
};
void PrintTo(const Runner& r, std::ostream* os) { *os << r.name; }

int run_captured(const char* command, std::string& output) {
    CapturedText text;
    int status = execCmd2(command, &text);
    output = text.c_str();
    return status;
}

int run_with_progress(const char* command, std::string& output) {
    StepProgress record;
    std::memset(&record, 0, sizeof record);
    record.stepCount = 1;
    char text[4096];
    int status = exec_with_progress(command, &record, text, sizeof text);
    output = text;
    return status;
}

const Runner kRunners[] = {
    {"execCmd2", run_captured,
     [](const std::string& command, int code) {
         return "execCmd: " + command + " [" + std::to_string(code) + "]\n";
     },
     true},
    {"exec_with_progress", run_with_progress,
     [](const std::string& command, int code) {
         return "exec_with_progress: " + command + " " + std::to_string(code) + "\n";
     },
     false},
};

class CommandsStart : public ::testing::TestWithParam<Runner> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        innewt = 0;
    }
    std::string log_text() const { return read_file(log_.path()); }

    ScopedSeams seams_;
    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
};

// Puts a pipe holding a typed line in place of standard input while it lives.
class TypedInput {
public:
    TypedInput() {
        saved_ = ::dup(STDIN_FILENO);
        int ends[2];
        if (saved_ < 0 || ::pipe(ends) != 0) return;
        ssize_t n = ::write(ends[1], "typed\n", 6);
        ::close(ends[1]);
        ok_ = n == 6 && ::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
        ::close(ends[0]);
    }
    ~TypedInput() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    TypedInput(const TypedInput&) = delete;
    TypedInput& operator=(const TypedInput&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

TEST_P(CommandsStart, ReadingNothingFromTheInstallersInput) {
    TypedInput typed;
    ASSERT_TRUE(typed.ok());
    std::string output;
    EXPECT_EQ(GetParam().run("if read -r line; then echo \"read [$line]\"; else echo nothing; fi; "
                             "readlink /proc/self/fd/0",
                             output),
              0);
    EXPECT_EQ(output, "nothing\n/dev/null\n");
}

// Dispositions and mask are inherited across exec: what the process set
// after its start (here the test's own ignores, and signals blocked as a
// service may start it) must not reach the commands. Only the hang-up,
// interrupt and quit that the run was started with ignored stay so for its
// commands (the unattended tests show that).
TEST_P(CommandsStart, WithDefaultSignalsAndNoneBlocked) {
    struct sigaction ignore = {}, saved_int = {}, saved_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &ignore, &saved_int), 0);
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &saved_quit), 0);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);
    std::string output;
    // The shell's own, read by the shell itself: a command it started would
    // see it in the middle of starting that command, with signals blocked.
    int status = GetParam().run(
        "while read -r key value; do case $key in SigBlk:|SigIgn:) echo $value;; esac; "
        "done </proc/self/status",
        output);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    EXPECT_EQ(status, 0);
    unsigned long long blocked_set = 0, ignored_set = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%llx %llx", &blocked_set, &ignored_set), 2) << output;
    EXPECT_EQ(blocked_set, 0u) << output;
    // The C library keeps two signals below SIGRTMIN for itself and hands
    // them to a command as it sees fit; every other one is at its default.
    unsigned long long ours = 0;
    for (int signo = 1; signo < 32; ++signo) ours |= 1ULL << (signo - 1);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) ours |= 1ULL << (signo - 1);
    EXPECT_EQ(ignored_set & ours, 0u) << output;
}

// A background process that keeps the pipes open: the shell's status comes
// back after a short grace, and what the process prints later is not taken.
TEST_P(CommandsStart, ALeftBehindProcessDoesNotHoldTheRun) {
    std::string command = "(sleep 3; echo la\"\"te; echo la\"\"te >&2) & echo early; exit 5";
    std::string output;
    EXPECT_EQ(GetParam().run(command.c_str(), output), 5);
    EXPECT_EQ(output, "early\n");
    std::string log = log_text();
    EXPECT_NE(log.find(": a process left behind by command " + command +
                       " still holds its output; not read further\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("late"), std::string::npos) << log;
}

std::atomic<int> reads{0};
std::atomic<int> reads_failing{0};  // the first reads, which fail

// Both runners meet a failing pipe alike: every failed read is logged and
// reading goes on; after kMaxReadErrors of them in a row it is given up,
// and the status is still collected.
TEST_P(CommandsStart, ReadErrorsAreLoggedAndAFailingPipeIsGivenUp) {
    struct Case {
        std::string command;
        int failures;
        int code;
        std::string output;
    } cases[] = {
        {"printf 'hello\\n'", 3, 0, "hello\n"},
        {"sleep 0.2; exit 7", 1 << 30, 7, ""},
    };
    seams().read_pipe = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        if (reads++ < reads_failing) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, count);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(log_.path().c_str());
        reads = 0;
        reads_failing = c.failures;
        std::string output;
        EXPECT_EQ(GetParam().run(c.command.c_str(), output), c.code);
        EXPECT_EQ(output, c.output);
        int logged = std::min(c.failures, kMaxReadErrors);
        std::vector<std::string> records(logged,
                                         "error in reading output of command " + c.command + "\n");
        if (logged == kMaxReadErrors)
            records.push_back("gave up reading output of command " + c.command + " after " +
                              std::to_string(kMaxReadErrors) + " read errors\n");
        if (GetParam().logs_output && !c.output.empty()) records.push_back(c.output);
        records.push_back(GetParam().exit_record(c.command, c.code));
        EXPECT_TRUE(unit_support::IsRecords(log_text(), records));
    }
}

INSTANTIATE_TEST_SUITE_P(Runners, CommandsStart, ::testing::ValuesIn(kRunners),
                         [](const auto& info) { return std::string(info.param.name); });

// The log of one command's run, while the screen is up: its error output
// goes to the log in both runners.
class CommandLog : public ::testing::TestWithParam<Runner> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        innewt = 1;
    }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
};

// A command's records, its end's among them, go through one open of the
// log, made at its first record: when the file is moved away or a link
// takes its path while the command runs, the command's later records still
// go to the file that was checked, and nothing is written through the link.
// The record after the command opens the path afresh.
TEST_P(CommandLog, ACommandsRecordsStayInTheFileOpenedAtItsFirst) {
    const std::string moved = dir_.file("moved.log");
    const std::string target = dir_.file("precious");
    struct Case {
        const char* name;
        std::string replace;  // what takes the log's path
        bool link;
    } cases[] = {
        {"moved away", "", false},
        {"replaced by a link", "ln -s '" + target + "' '" + log_.path() + "'; ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log_.path().c_str());
        std::remove(moved.c_str());
        unit_support::write_file(target, "precious\n");
        std::string command = "echo first >&2; i=0; until grep -qs ': first$' '" + log_.path() +
                              "' || [ $i -ge 500 ]; do sleep 0.01; i=$((i+1)); done; mv '" +
                              log_.path() + "' '" + moved + "'; " + c.replace +
                              "echo second >&2";
        // In a process of its own: a refused log stays refused for the
        // process's whole run.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string output;
            int result = GetParam().run(command.c_str(), output);
            write_log("after the command\n");
            _exit(result);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(unit_support::IsRecords(
            read_file(moved), {"first\n", "second\n", GetParam().exit_record(command, 0)}));
        EXPECT_EQ(read_file(target), "precious\n");
        if (c.link) continue;
        // The record after the command alone, in a new file at the path.
        EXPECT_TRUE(unit_support::IsRecords(read_file(log_.path()), {"after the command\n"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Runners, CommandLog, ::testing::ValuesIn(kRunners),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
