// A terminal that goes away while the installer runs: no screen is drawn
// on it again, and the run ends through the exit path at once.
#include <signal.h>

#include "harness/sandbox.h"

namespace screen {
namespace {

// Far more than the run needs to end; a run that spins on a dead terminal
// never ends at all.
constexpr Timeout kEndsPromptly = 15s;

// A stand-in body that waits (20 s at most) as a long script would.
const char* kLongScript =
    "i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
    "exit 0\n";

enum class When { ToolsScript, PackageInstallation, BeforeTheFinishScreen, FinishScreen };

const char* when_name(When w) {
    switch (w) {
    case When::ToolsScript: return "DuringTheToolsScript";
    case When::PackageInstallation: return "DuringThePackageInstallation";
    case When::BeforeTheFinishScreen: return "BeforeTheFinishScreen";
    case When::FinishScreen: return "AtTheFinishScreen";
    }
    return "";
}

void PrintTo(When w, std::ostream* os) { *os << when_name(w); }

class HangUp : public SandboxTestWithParam<When> {};

TEST_P(HangUp, EndsThroughTheExitPathWithTheLevelRestored) {
    When when = GetParam();
    if (when == When::ToolsScript) sb.fixture_script(Sandbox::kInstall, kLongScript);
    // The reboot test runs with no window of its own; the finish screen is next.
    if (when == When::BeforeTheFinishScreen) sb.fixture_script(Sandbox::kDetectX, kLongScript);
    if (when == When::PackageInstallation) {
        sb.fixture_script(Sandbox::kPm,
                          "[ \"$1\" = --check ] && { printf 'm gcc\\n'; exit 0; }\n" +
                              std::string(kLongScript));
    }
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    switch (when) {
    case When::ToolsScript:
        ASSERT_TRUE(t.wait_for("Please wait while installing is in progress"));
        // The window is up before the script starts; a hang-up in between
        // reaches no script, which then runs its whole time.
        ASSERT_TRUE(t.wait_until([&] { return !sb.calls(Sandbox::kInstall).empty(); },
                                 "the tools' script to start"));
        break;
    case When::PackageInstallation:
        ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
        ASSERT_TRUE(go_on(t));
        ASSERT_TRUE(t.wait_for("Please wait while downloading is in progress"));
        ASSERT_TRUE(t.wait_until([&] { return sb.calls(Sandbox::kPm).size() >= 2; },
                                 "the package installation to start"));
        break;
    case When::BeforeTheFinishScreen:
        ASSERT_TRUE(t.wait_until([&] { return !sb.calls(Sandbox::kDetectX).empty(); },
                                 "the reboot test to start"));
        break;
    case When::FinishScreen:
        ASSERT_TRUE(t.wait_for("Completed ├"));
        ASSERT_TRUE(wait_cursor_on(t, " Exit "));
        break;
    }
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.hang_up();
    // The kernel tells the terminal's session leader; the administrator's
    // shell would pass the hang-up on to its whole job, the script the
    // installer runs included.
    ::kill(-t.pid(), SIGHUP);
    ExitStatus status = t.wait_exit(kEndsPromptly);
    EXPECT_TRUE(status.exited() && status.value != 0) << status;
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().rfind("Exiting with code ", 0), 0u) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Moments, HangUp,
                         ::testing::Values(When::ToolsScript, When::PackageInstallation,
                                           When::BeforeTheFinishScreen, When::FinishScreen),
                         [](const auto& info) { return std::string(when_name(info.param)); });

// Started with the hang-up ignored (`trap '' HUP`, as nohup would have it
// but for nohup's own output file): a SIGHUP while the tools' script runs is
// no request to stop, and the run goes on to its finish screen; a terminal
// that goes away is still noticed through the terminal itself.
class HangUpIgnored : public SandboxTest {
protected:
    Command ignoring_hang_ups(const char* signals = "HUP") const {
        Command c = sb.installer();
        std::string line = std::string("trap '' ") + signals + "; exec";
        for (const auto& word : c.argv) line += " " + shell_quote(word);
        c.argv = {"/bin/sh", "-c", line};
        return c;
    }
    // Until the tools' script runs under its status window.
    ::testing::AssertionResult at_the_tools_script(Terminal& t) {
        if (auto r = go_on(t); !r) return r;
        if (auto r = t.wait_for("Please wait while installing is in progress"); !r) return r;
        return t.wait_until([&] { return !sb.calls(Sandbox::kInstall).empty(); },
                            "the tools' script to start");
    }
};

TEST_F(HangUpIgnored, ASignalDuringTheToolsScriptLetsTheRunFinish) {
    sb.fixture_script(Sandbox::kInstall, "sleep 1\nexit 0\n");
    Terminal t(ignoring_hang_ups());
    ASSERT_TRUE(at_the_tools_script(t));
    // To the whole job, as the administrator's shell passes it on.
    ::kill(-t.pid(), SIGHUP);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.log().find("Stopped by signal"), std::string::npos) << sb.log();
    EXPECT_NE(sb.log().find("execCmd: ./install --install [0]\n"), std::string::npos) << sb.log();
}

// The screens keep them ignored too, newt's start included.
TEST_F(HangUpIgnored, TheScreensKeepIgnoredSignalsIgnored) {
    Terminal t(ignoring_hang_ups("HUP INT QUIT"));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    std::string status = read_file("/proc/" + std::to_string(t.pid()) + "/status");
    unsigned long long ignored = 0;
    size_t at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT})
        EXPECT_TRUE(ignored & (1ULL << (signo - 1))) << "signal " << signo << "\n" << status;
    EXPECT_FALSE(ignored & (1ULL << (SIGTERM - 1))) << status;
    ::kill(t.pid(), SIGINT);
    ::kill(t.pid(), SIGQUIT);
    ::kill(t.pid(), SIGHUP);
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Please wait while installing is in progress"));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.log().find("Stopped by signal"), std::string::npos) << sb.log();
}

// The script, safe from the hang-up too, runs to its end; the run then finds
// the terminal gone and ends through the exit path.
TEST_F(HangUpIgnored, ATerminalThatGoesAwayIsStillNoticed) {
    sb.fixture_script(Sandbox::kInstall, "sleep 2\nexit 0\n");
    Terminal t(ignoring_hang_ups());
    ASSERT_TRUE(at_the_tools_script(t));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.hang_up();
    ::kill(-t.pid(), SIGHUP);
    ExitStatus status = t.wait_exit(kEndsPromptly);
    EXPECT_TRUE(status.exited() && status.value != 0) << status;
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().rfind("Exiting with code ", 0), 0u) << sb.log();
    EXPECT_NE(index_of(records, "execCmd: ./install --install [0]\n"), -1) << sb.log();
}

}  // namespace
}  // namespace screen
