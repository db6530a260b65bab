// The kernel's console level while the screen is up and after every way
// the run can end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

struct Levels {
    const char* before;
    const char* during;
};
void PrintTo(const Levels& l, std::ostream* os) { *os << l.before << " -> " << l.during; }

class ConsoleLevel : public SandboxTestWithParam<Levels> {};

TEST_P(ConsoleLevel, LoweredWhileUpAndRestoredAfterCancel) {
    sb.set_printk(GetParam().before);
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    EXPECT_EQ(sb.printk(), GetParam().during);
    ASSERT_TRUE(walk_to_end(t, RunEnd::Cancelled));
    EXPECT_EQ(sb.printk(), GetParam().before);
}

TEST_P(ConsoleLevel, RestoredAfterACompletedRun) {
    sb.set_printk(GetParam().before);
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), GetParam().before);
}

INSTANTIATE_TEST_SUITE_P(Levels, ConsoleLevel,
                         ::testing::Values(Levels{"7 4 1 7", "3 4 1 7"},
                                           Levels{"7 4 5 7", "5 4 5 7"},
                                           Levels{"1 4 1 7", "3 4 1 7"}),
                         [](const auto& info) {
                             std::string name = info.param.before;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

class Ending : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        sb.set_printk("7 4 1 7");
    }
};

TEST_F(Ending, HangUpDuringTheWelcomeRestoresTheLevelAndLogsTheExit) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.hang_up();
    ExitStatus status = t.wait_exit();
    EXPECT_TRUE(status.failed()) << status << "\n" << t.dump();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().rfind("Exiting with code ", 0), 0u) << sb.log();
    EXPECT_NE(records.back(), "Exiting with code 0\n") << sb.log();
}

TEST_F(Ending, TerminationSignalDuringTheWelcomeRestoresTheLevel) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.send_signal(SIGTERM);
    ExitStatus status = t.wait_exit();
    EXPECT_TRUE(status.failed()) << status << "\n" << t.dump();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// Every way the run can end gives the kernel back exactly the levels it
// had, the lowest console level included.
enum class Way { Completed, Cancelled, Failed, Terminated, Crashed };

struct EndingCase {
    Levels levels;
    Way way;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    PrintTo(c.levels, os);
    *os << " ending " << static_cast<int>(c.way);
}

std::string way_name(Way way) {
    switch (way) {
    case Way::Completed: return "Completed";
    case Way::Cancelled: return "Cancelled";
    case Way::Failed: return "Failed";
    case Way::Terminated: return "Terminated";
    case Way::Crashed: return "Crashed";
    }
    return "";
}

class EveryEnding : public SandboxTestWithParam<EndingCase> {};

TEST_P(EveryEnding, PutsTheLevelsBackExactly) {
    const EndingCase& c = GetParam();
    sb.set_printk(c.levels.before);
    if (c.way == Way::Failed) sb.fixture(Sandbox::kInstall, "", 1);
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_EQ(sb.printk(), c.levels.during);
    switch (c.way) {
    case Way::Completed:
        ASSERT_TRUE(walk_to_end(t, RunEnd::Completed));
        break;
    case Way::Cancelled:
        ASSERT_TRUE(walk_to_end(t, RunEnd::Cancelled));
        break;
    case Way::Failed:
        ASSERT_TRUE(walk_to_end(t, RunEnd::Failed));
        break;
    case Way::Terminated:
        t.send_signal(SIGTERM);
        EXPECT_TRUE(t.wait_exit().failed());
        break;
    case Way::Crashed:
        t.send_signal(SIGSEGV);
        EXPECT_EQ(t.wait_exit(), ExitStatus::signal(SIGSEGV));
        break;
    }
    EXPECT_EQ(sb.printk(), c.levels.before);
}

std::vector<EndingCase> every_ending() {
    std::vector<EndingCase> cases;
    for (Levels levels : {Levels{"0 4 0 7", "3 4 0 7"}, Levels{"1 4 1 7", "3 4 1 7"}})
        for (Way way : {Way::Completed, Way::Cancelled, Way::Failed, Way::Terminated, Way::Crashed})
            cases.push_back({levels, way});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryEnding, ::testing::ValuesIn(every_ending()),
                         [](const auto& info) {
                             std::string name = info.param.levels.before;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name + "_" + way_name(info.param.way);
                         });

// The first process the shell `shell` started; -1 when it has none.
pid_t first_child(pid_t shell) {
    std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) +
                     "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

// The terminal's modes as `stty -g` prints them, asked of the terminal that
// the process reads from.
std::string modes_of(pid_t pid) {
    std::string command = "stty -g < /proc/" + std::to_string(pid) + "/fd/0";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[512] = {};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    return out;
}

// The administrator's shell starts the installer, which crashes: the shell
// finds its terminal as it left it (echo, line editing).
TEST_F(Ending, CrashGivesTheShellItsTerminalModesBack) {
    std::string before = sb.dir() + "/modes.before", after = sb.dir() + "/modes.after";
    std::string script = "stty -g > " + shell_quote(before) + "; " +
                         shell_quote(sb.setup_path()) + "; stty -g > " + shell_quote(after) +
                         "; echo shell-is-back";
    Terminal t(sb.command({"/bin/sh", "-c", script}, sb.dir()));
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    pid_t installer = first_child(t.pid());
    ASSERT_GT(installer, 0);
    std::string started = read_file(before);
    ASSERT_FALSE(started.empty());
    // The screen has the terminal in modes of its own while it is up.
    ASSERT_NE(modes_of(installer), started);
    ASSERT_EQ(kill(installer, SIGSEGV), 0);
    EXPECT_TRUE(t.wait_for("shell-is-back"));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(read_file(after), started);
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

class UnusableTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableTerminal, EndsWithStatusOneAndTheLevelRestored) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    sb.set_printk("7 4 1 7");
    std::string term = GetParam();
    Terminal t(sb.installer({term.empty() ? "TERM" : "TERM=" + term}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_FALSE(t.contains(kWelcomeText));
}

INSTANTIATE_TEST_SUITE_P(Terms, UnusableTerminal, ::testing::Values("dumb", "", "no-such-terminal"),
                         [](const auto& info) {
                             std::string p = info.param;
                             if (p.empty()) return std::string("unset");
                             for (char& c : p)
                                 if (c == '-') c = '_';
                             return p;
                         });

}  // namespace
}  // namespace screen
