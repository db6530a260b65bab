// The warning an installed product gets after the welcome question, before
// its tools are upgraded.
#include "harness/sandbox.h"

namespace screen {
namespace {

const std::vector<std::string> kQuestionButtons{"Next >", "Cancel"};
const std::vector<std::string> kConfirmButtons{" Yes ", " No "};
const char* kWelcomeText = "Welcome to Brivane Tools Installer!";
const char* kConfirmText = "Are you sure you want to cancel?";
const char* kWarningFirst =
    "You are about to start upgrading Brivane Tools. Please save your data and close all "
    "running applications as X Server restart is possible, which may cause data loss.";
const char* kWarningSecond = "Do you want to proceed to upgrading?";


class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        sb.set_installed(true);
    }

    // Presses "Next >" on the welcome question.
    static void pass_welcome(Terminal& t) {
        ASSERT_TRUE(t.wait_for(kWelcomeText));
        ASSERT_TRUE(t.wait_focus("Next >", kQuestionButtons));
        t.type(key::Enter);
    }

    // Passes the welcome and expects the upgrade warning, complete and with
    // the focus on "Next >", before anything has run.
    void reach_warning(Terminal& t) {
        ASSERT_NO_FATAL_FAILURE(pass_welcome(t));
        ASSERT_TRUE(t.wait_for(kWarningSecond));
        ASSERT_TRUE(t.wait_focus("Next >", kQuestionButtons));
        EXPECT_TRUE(t.contains("┤ Warning ├")) << t.dump();
        EXPECT_FALSE(t.contains(kWelcomeText)) << t.dump();
        std::string text = flowed(t.screen_text());
        EXPECT_NE(text.find(std::string(kWarningFirst) + " " + kWarningSecond), std::string::npos)
            << t.dump();
        // The two paragraphs are apart by an empty line.
        EXPECT_EQ(t.find(kWarningSecond).row, t.find("loss.").row + 2) << t.dump();
        EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    }

    Sandbox sb;
};

TEST_F(Installed, NextOnTheWarningUpgrades) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_warning(t));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
    // An upgrade runs the package's script, not the installed tools' removal.
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
}

TEST_F(Installed, CancelThenYesOnTheWarningEndsWithoutInstalling) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_warning(t));
    ASSERT_TRUE(t.tab_to("Cancel", kQuestionButtons));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kConfirmButtons));
    ASSERT_TRUE(t.tab_to(" Yes ", kConfirmButtons));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty()) << sb.log();
    EXPECT_EQ(records.back(), "Exiting with code 0\n") << sb.log();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

TEST_F(Installed, NotInstalledGoesStraightToTheInstallation) {
    sb.set_installed(false);
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(pass_welcome(t));
    // No further key: a warning would keep the run from ending.
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

}  // namespace
}  // namespace screen
