// The tools' script under its status window, and its failure.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

// Runs the installer in a sandboxed terminal with its install script played by a fixture, and
// compares screen, recorded calls, log and printk value with what is expected. A test prepares or
// removes the fixture first, then starts the installer, goes on from the first screen and either
// finishes the run or presses " Exit " in the error dialog. A good script is followed by the
// kDetectX script, whose output must stay out of the log; one that fails, is killed or is absent
// leads to exit status 1.
const char* kFailure =
    "An error occurred when installing Brivane Tools. Please go to "
    "/var/log/brivane-tools-install.log for more information.";

class InstallRun : public SandboxTest {};

TEST_F(InstallRun, StatusWindowStaysUpWhileTheScriptRuns) {
    // The script holds until the test has seen the window.
    std::string go = sb.dir() + "/go";
    // The script looks for the file every 0.05 s and gives up after 400 rounds, about 20 s, so it
    // ends with 0 even when the test stops before creating the file.
    sb.fixture_script(Sandbox::kInstall,
                      "echo 'tools installed'\n"
                      "i=0; while [ ! -e '" +
                          go +
                          "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "exit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Please wait while installing is in progress"));
    EXPECT_FALSE(t.contains(kWelcomeText));
    // The first printk figure must be 3 while the script runs and 7 after the exit, so the value
    // is read on both sides.
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    EXPECT_TRUE(t.running());
    std::ofstream(go) << "";
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    EXPECT_TRUE(sb.calls("shutdown").empty());
    EXPECT_NE(sb.log().find("tools installed\n"), std::string::npos) << sb.log();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

TEST_F(InstallRun, DetectionOutputStaysOutOfTheLog) {
    sb.fixture(Sandbox::kDetectX, "xserver-detection-chatter\n", 0);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
    EXPECT_EQ(sb.log().find("xserver-detection-chatter"), std::string::npos) << sb.log();
}

class FailingInstall : public InstallRun, public ::testing::WithParamInterface<Answer> {};

TEST_P(FailingInstall, ShowsTheErrorAndEndsWithStatusOne) {
    sb.fixture(Sandbox::kInstall, GetParam().out, GetParam().code, 0, GetParam().signal);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(wait_dialog(t, "Error", {" Exit "}));
    EXPECT_NE(flowed(t.screen_text()).find(kFailure), std::string::npos) << t.dump();
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    EXPECT_TRUE(t.running());
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    auto records = sb.log_records();
    // The message must be the record just before the exit line. With fewer than two records the
    // unsigned size() - 2 below would wrap.
    ASSERT_GE(records.size(), 2u) << sb.log();
    EXPECT_EQ(records[records.size() - 2], std::string("Error: ") + kFailure + "\n") << sb.log();
    EXPECT_EQ(records.back(), "Exiting with code 1\n") << sb.log();
    // An empty string is found in any log, so the check is made only where the script printed
    // something.
    if (!GetParam().out.empty()) {
        EXPECT_NE(sb.log().find(GetParam().out), std::string::npos) << sb.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, FailingInstall,
                         ::testing::Values(Answer{"install failed here\n", 1}, Answer{"", 2},
                                           Answer{"", 0, 0, SIGKILL}),
                         [](const auto& info) {
                             // The signal is looked at first: the killed case has code 0 and would
                             // otherwise be named exit0.
                             if (info.param.signal) return std::string("killed");
                             return "exit" + std::to_string(info.param.code);
                         });

TEST_F(InstallRun, MissingInstallScriptIsAFatalError) {
    fs::remove(sb.fixture_path(Sandbox::kInstall));
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(wait_dialog(t, "Error", {" Exit "}));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_EQ(sb.log_records().back(), "Exiting with code 1\n") << sb.log();
}

}  // namespace
}  // namespace screen
