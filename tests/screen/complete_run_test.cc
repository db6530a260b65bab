// Whole runs from the welcome question to the finish screen and the reboot.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kInstalledText =
    "Congratulations! You have successfully completed installing Brivane Tools for Linux. "
    "Please restart your virtual machine.";

class CompleteRun : public SandboxTest {
protected:
    void reboot_required() { sb.fixture(Sandbox::kDetectX, "", 0); }

    // The finish screen with its buttons drawn and the focus set.
    ::testing::AssertionResult finish_screen(Terminal& t, const std::string& focus) {
        if (auto r = t.wait_for("┤ Brivane Tools Installation Completed ├"); !r) return r;
        if (auto r = t.wait_for("│  Exit  │"); !r) return r;
        if (t.contains("│ Reboot │")) return t.wait_focus(focus, kFinishButtons);
        return ::testing::AssertionSuccess();
    }
};

// A fresh install with nothing missing and no reboot, at several sizes.
class FreshInstall : public CompleteRun,
                     public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(FreshInstall, EndsOnTheCompletionScreenWithExitOnly) {
    auto [cols, rows] = GetParam();
    Terminal t(sb.installer(), cols, rows);
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Please wait while installing is in progress"));
    ASSERT_TRUE(finish_screen(t, " Exit "));
    EXPECT_NE(flowed(t.screen_text()).find(kInstalledText), std::string::npos) << t.dump();
    EXPECT_FALSE(t.contains("Reboot")) << t.dump();
    EXPECT_EQ(t.row(rows - 1), "  <Tab> to switch between elements  |  <Space> to select");
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_EQ(sb.calls(Sandbox::kPm), (std::vector<std::string>{"--check voduza"}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(sb.calls("shutdown").empty());
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "execCmd: ./installer/detect-xserver.sh -v >/dev/null 2>&1 [1]\n")
        << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FreshInstall,
                         ::testing::Values(std::pair{80, 24}, std::pair{120, 40}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

TEST_F(CompleteRun, MissingPackagesInstalledAndAnOptionalOneLeftOut) {
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\nm make\no dkms\n", 0}});
    sb.fixture_for(Sandbox::kPm, "--install", {Answer{"o dkms\n", 0, 0.5}});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Please wait while downloading is in progress"));
    ASSERT_TRUE(t.wait_for("┤ Components installation ├"));
    EXPECT_NE(flowed(t.screen_text()).find("as well: - dkms"), std::string::npos) << t.dump();
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    ASSERT_TRUE(t.wait_for("│ Ok │"));
    t.type(key::Enter);
    ASSERT_TRUE(finish_screen(t, " Exit "));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kPm),
              (std::vector<std::string>{
                  "--check voduza",
                  "--plan voduza --logfile /var/log/brivane-tools-install.log",
                  "--install voduza --logfile /var/log/brivane-tools-install.log"}));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    std::string log = sb.log();
    size_t check = log.find("execCmd: ./installer/pm.sh --check voduza [0]\n");
    size_t install = log.find(
        "execCmd: ./installer/pm.sh --install voduza --logfile "
        "/var/log/brivane-tools-install.log [0]\n");
    size_t tools = log.find("execCmd: ./install --install [0]\n");
    EXPECT_TRUE(check < install && install < tools && tools != std::string::npos) << log;
}

TEST_F(CompleteRun, RebootAfterTheScreenIsGoneAndTheLevelRestored) {
    reboot_required();
    std::string hold = sb.dir() + "/shutdown-hold";
    std::ofstream(hold) << "";
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish_screen(t, "Reboot"));
    // " Exit " stands left of "Reboot", on one row.
    Pos exit_at = t.find_button(" Exit "), reboot_at = t.find_button("Reboot");
    EXPECT_EQ(exit_at.row, reboot_at.row);
    EXPECT_LT(exit_at.col, reboot_at.col);
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_until([&] { return !sb.calls("shutdown").empty(); }, "the shutdown call"));
    // While the shutdown command runs the screen is gone.
    EXPECT_TRUE(t.wait_gone("Completed"));
    EXPECT_TRUE(t.running());
    std::filesystem::remove(hold);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
    std::string levels = read_file(sb.dir() + "/calls/shutdown.printk");
    EXPECT_EQ(levels.substr(0, levels.find_first_of(" \t")), "7") << levels;
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "Guest OS is going to reboot.\n") << sb.log();
    EXPECT_EQ(read_file(sb.dir() + "/calls/shutdown.log"), sb.log());
}

TEST_F(CompleteRun, AFailingRebootStillEndsWithZero) {
    reboot_required();
    sb.set_shutdown_exit(1);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t, "Reboot"));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2], "Guest OS is going to reboot.\n");
    EXPECT_EQ(records.back(), "Error: reboot can not be invoked.\n");
}

// Every way off the finish screen but "Reboot" means no reboot.
class NoReboot : public CompleteRun, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(NoReboot, LeavesTheMachineRunning) {
    reboot_required();
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish_screen(t, "Reboot"));
    if (GetParam() == key::Enter) {
        ASSERT_TRUE(t.tab_to(" Exit ", kFinishButtons));
    }
    t.type(GetParam());
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(sb.calls("shutdown").empty());
    EXPECT_EQ(sb.log().find("Guest OS is going to reboot."), std::string::npos);
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

INSTANTIATE_TEST_SUITE_P(Keys, NoReboot, ::testing::Values(key::Enter, key::Escape, key::F12),
                         [](const auto& info) {
                             return info.param == key::Enter    ? std::string("ExitButton")
                                    : info.param == key::Escape ? std::string("Escape")
                                                                : std::string("F12");
                         });

TEST_F(CompleteRun, InGerman) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    std::string next = german(sb, "Next >"), cancel = german(sb, "Cancel");
    std::string exit_label = german(sb, " Exit ");
    std::string title = format1(german(sb, "%s Installation Completed"), "Brivane Tools");
    std::string waiting = format1(german(sb, "Please wait while %s is in progress"), "installing");
    ASSERT_NE(exit_label, " Exit ");
    ASSERT_NE(title, "Brivane Tools Installation Completed");
    Terminal t(sb.installer({"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_focus(next, {next, cancel}));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(waiting));
    ASSERT_TRUE(wait_dialog(t, title, {exit_label}));
    EXPECT_FALSE(t.contains("Congratulations!")) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

}  // namespace
}  // namespace screen
