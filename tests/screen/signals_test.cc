// Signals that would end the process take the exit path: the screen comes
// down, the console level goes back and the log says how the run ended.
// SIGPIPE and SIGXFSZ only make a write fail.
#include <signal.h>

#include <fstream>
#include <string>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

class StopSignal : public SandboxTestWithParam<int> {};

TEST_P(StopSignal, AtTheWelcomeEndsThroughTheExitPath) {
    int signo = GetParam();
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.send_signal(signo);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(128 + signo)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u) << sb.log();
    EXPECT_EQ(records[records.size() - 2], "Stopped by signal " + std::to_string(signo) + ".\n")
        << sb.log();
    EXPECT_EQ(records.back(), "Exiting with code " + std::to_string(128 + signo) + "\n")
        << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                           SIGRTMIN + 1),
                         [](const auto& info) {
                             int s = info.param;
                             if (s >= SIGRTMIN) return "RealTime" + std::to_string(s - SIGRTMIN);
                             std::string name = sigabbrev_np(s);
                             return name;
                         });

// SIGPIPE says that a reader went away: the write fails with EPIPE, and the
// run goes on to its end.
class BrokenPipe : public SandboxTest {};

TEST_F(BrokenPipe, TheSignalDoesNotEndTheRun) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.send_signal(SIGPIPE);
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.log().find("Stopped by signal"), std::string::npos) << sb.log();
}

class FileSizeLimit : public SandboxTest {};

// SIGXFSZ is what the kernel sends when a write would pass the limit; the
// run goes on, the write just fails.
TEST_F(FileSizeLimit, TheSignalDoesNotEndTheRun) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.send_signal(SIGXFSZ);
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// A log already past the administrator's file-size limit: every record is
// lost, the installation itself goes on to its end.
TEST_F(FileSizeLimit, ALogPastTheLimitDoesNotStopTheInstallation) {
    {
        std::ofstream log(sb.log_path());
        log << std::string(64 * 1024, 'x') << "\n";
    }
    std::string log_before = sb.log();
    Terminal t(sb.command(
        {"/bin/sh", "-c", "ulimit -f 16 && exec " + shell_quote(sb.setup_path())}, sb.dir()));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_EQ(sb.log(), log_before);
}

}  // namespace
}  // namespace screen
