// Whole runs whose commands would read the terminal or leave a process
// behind, and runs started with a signal state of someone else's.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

std::string left_behind_record(const std::string& command) {
    return "a process left behind by command " + command +
           " still holds its output; not read further\n";
}

class HostileCommands : public SandboxTest {
protected:
    void TearDown() override {
        // The process a fixture left behind, if it is still there.
        std::ifstream in(sb.dir() + "/left-behind.pid");
        long pid = 0;
        if (in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    bool has_record(const std::string& record) const {
        for (const std::string& r : sb.log_records())
            if (r == record) return true;
        return false;
    }
    // A shell line that starts a process which keeps the command's output
    // and error output open for longer than any wait of these tests, and
    // then prints `late` on both.
    std::string leave_behind(const std::string& late) const {
        return "(sleep 30; echo " + late + "; echo " + late + " >&2) &\necho $! > " +
               shell_quote(sb.dir() + "/left-behind.pid") + "\n";
    }
};

// The script's standard input is not the terminal: it reads its end at once
// instead of waiting for keys nobody knows it wants.
TEST_F(HostileCommands, AToolsScriptThatReadsAnAnswerReachesTheFinish) {
    sb.fixture_script(Sandbox::kInstall,
                      "if read -r answer; then echo \"read [$answer]\"; else echo 'read nothing'; "
                      "fi\nexit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(has_record("read nothing\n")) << sb.log();
    EXPECT_TRUE(has_record("execCmd: ./install --install [0]\n")) << sb.log();
}

TEST_F(HostileCommands, AProcessTheToolsScriptLeavesBehindDoesNotHoldTheRun) {
    sb.fixture_script(Sandbox::kInstall, leave_behind("la''te") + "echo installed\nexit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(has_record("installed\n")) << sb.log();
    EXPECT_TRUE(has_record(left_behind_record("./install --install"))) << sb.log();
    EXPECT_TRUE(has_record("execCmd: ./install --install [0]\n")) << sb.log();
    EXPECT_EQ(sb.log().find("late"), std::string::npos) << sb.log();
}

TEST_F(HostileCommands, AProcessThePackageInstallationLeavesBehindIsNotInTheNotice) {
    sb.fixture_script(Sandbox::kPm, "[ \"$1\" = --check ] && { printf 'm gcc\\no dkms\\n'; exit 0; }\n" +
                                        leave_behind("'o la''te'") + "printf 'o dkms\\n'\nexit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(wait_dialog(t, "Components installation", {"Ok"}));
    std::string notice = flowed(t.screen_text());
    EXPECT_NE(notice.find(std::string(kNotice) + " - dkms"), std::string::npos) << t.dump();
    EXPECT_EQ(notice.find("late"), std::string::npos) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    std::string install = "./installer/pm.sh --install voduza --logfile "
                          "/var/log/brivane-tools-install.log";
    EXPECT_TRUE(has_record(left_behind_record(install))) << sb.log();
    EXPECT_TRUE(has_record("execCmd: " + install + " [0]\n")) << sb.log();
    EXPECT_EQ(sb.log().find("late"), std::string::npos) << sb.log();
}

// With SIGCHLD ignored the kernel reaps every command before its status is
// collected: the run puts the default back first.
TEST_F(HostileCommands, StartedWithChildSignalsIgnoredANormalRunCompletes) {
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\n", 0}});
    sb.fixture_for(Sandbox::kPm, "--install", {Answer{"", 0}});
    Terminal t(sb.command({"/usr/bin/env", "--ignore-signal=CHLD", sb.setup_path()}, sb.dir()));
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // The check, the plan, the installation.
    EXPECT_EQ(sb.calls(Sandbox::kPm).size(), 3u);
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(has_record("execCmd: ./installer/pm.sh --check voduza [0]\n")) << sb.log();
    EXPECT_TRUE(has_record("execCmd: ./install --install [0]\n")) << sb.log();
}

// With the termination signals blocked no request would reach the exit
// path: the run unblocks them first.
TEST_F(HostileCommands, StartedWithSignalsBlockedATerminationRequestTakesTheExitPath) {
    Terminal t(sb.command({"/usr/bin/env", "--block-signal=TERM,CHLD", sb.setup_path()},
                          sb.dir()));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.send_signal(SIGTERM);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(128 + SIGTERM)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(has_record("Stopped by signal " + std::to_string(SIGTERM) + ".\n")) << sb.log();
}

}  // namespace
}  // namespace screen
