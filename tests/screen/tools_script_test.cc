// The tools' install and removal scripts under their status window, their
// failures, the reboot test and the reboot itself.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const char* kLogName = "/var/log/brivane-tools-install.log";
const char* kInstallCommand = "./install --install";
const char* kRemoveCommand = "/usr/lib/brivane-tools/install --remove";
const char* kDetectCommand = "./installer/detect-xserver.sh -v >/dev/null 2>&1";

// A stand-in body that kills the shell running it, where the shell waits
// for it (else, where the shell became the script, itself), so the command
// line ends by signal 9 whichever shell runs it.
const char* kKillShell =
    "if [ \"$(cat /proc/$PPID/comm)\" = sh ]; then kill -9 $PPID; else kill -9 $$; fi\n"
    "exit 0\n";

// The runner's record of the end of `command`: its exit code, or for a
// script killed by `signal` the signal, or the shell's code for it when the
// shell waited for the script instead of becoming it.
bool is_end_record(const std::string& record, const std::string& command, int code,
                   int signal, bool kills_shell = false) {
    if (kills_shell) return record == "command " + command + " got signal 9\n";
    if (!signal) return record == "execCmd: " + command + " [" + std::to_string(code) + "]\n";
    return record == "command " + command + " got signal " + std::to_string(signal) + "\n" ||
           record == "execCmd: " + command + " [" + std::to_string(128 + signal) + "]\n";
}

std::string failure_message(const std::string& verb) {
    return "An error occurred when " + verb + " Brivane Tools. Please go to " + kLogName +
           " for more information.";
}

class ToolsScript : public SandboxTest {};

// ---- the status window for each action ----

struct ActionCase {
    const char* name;
    int action;
    const char* word;
    const char* script;     // the stand-in that runs
    const char* idle;       // the stand-in that must not run
    const char* arguments;  // recorded for the script
    const char* command;    // as logged
};
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class StatusWindowPerAction : public ToolsScript,
                              public ::testing::WithParamInterface<ActionCase> {};

TEST_P(StatusWindowPerAction, ShownWhileTheScriptRunsThenGone) {
    const ActionCase& c = GetParam();
    sb.set_installed(true);
    std::string go = sb.dir() + "/go";
    sb.fixture_script(c.script, "echo 'script output line'\n" + hold_until(go) + "exit 0\n");
    std::string message = std::string("Please wait while ") + c.word + " is in progress";

    Terminal t(sb.driver({"--action", std::to_string(c.action), "install_full"}));
    ASSERT_TRUE(t.wait_for(message));
    // A window of 50 x 5 centred on the 80 x 24 screen, the text in its
    // first column and row.
    EXPECT_EQ(t.find(message), (Pos{10, 16})) << t.dump();
    EXPECT_EQ(t.cell(8, 14).text, "┌") << t.dump();
    EXPECT_EQ(t.cell(14, 65).text, "┘") << t.dump();
    EXPECT_TRUE(t.wait_until([&] { return sb.calls(c.script).size() == 1; }, "the script's call"));
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(t.contains(message));
    std::ofstream(go) << "";

    EXPECT_TRUE(t.wait_for("result=1"));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains(message)) << t.dump();
    EXPECT_EQ(sb.calls(c.script), (std::vector<std::string>{c.arguments}));
    EXPECT_EQ(sb.call_dirs(c.script), (std::vector<std::string>{
                                          fs::canonical(sb.package_root()).string()}));
    EXPECT_TRUE(sb.calls(c.idle).empty());
    EXPECT_EQ(sb.log_records(),
              (std::vector<std::string>{"script output line\n",
                                        std::string("execCmd: ") + c.command + " [0]\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, StatusWindowPerAction,
    ::testing::Values(ActionCase{"install", 1, "installing", Sandbox::kInstall,
                                 Sandbox::kInstalled, "--install", kInstallCommand},
                      ActionCase{"upgrade", 2, "upgrading", Sandbox::kInstall,
                                 Sandbox::kInstalled, "--install", kInstallCommand},
                      ActionCase{"remove", 3, "removing", Sandbox::kInstalled, Sandbox::kInstall,
                                 "--remove", kRemoveCommand}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolsScript, StatusWindowIsGoneBeforeTheRebootTestRuns) {
    // The detection script holds until the test has looked at the screen.
    std::string go = sb.dir() + "/go";
    sb.fixture_script(Sandbox::kDetectX, hold_until(go) + "exit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_until([&] { return sb.calls(Sandbox::kDetectX).size() == 1; },
                             "the detection script's call"));
    EXPECT_TRUE(t.wait_gone("Please wait while installing is in progress"));
    EXPECT_TRUE(t.running());
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    std::ofstream(go) << "";
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

// ---- a failing script ----

struct FailureCase {
    const char* name;
    int action;            // 1 through the installer, 3 through the driver
    const char* script;    // the stand-in that fails
    bool missing;          // the script is absent; else it answers `answer`
    Answer answer;
    const char* verb;
    const char* command;   // as the runner logs it
    bool kills_shell = false;  // the script kills the shell (kKillShell)
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailingScript : public ToolsScript, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingScript, ShowsTheErrorAndEndsWithStatusOneRunningNothingAfter) {
    const FailureCase& c = GetParam();
    if (c.action == 3) sb.set_installed(!c.missing);
    if (c.missing) {
        fs::remove(sb.fixture_path(c.script));
    } else if (c.kills_shell) {
        sb.fixture_script(c.script, kKillShell);
    } else {
        sb.fixture(c.script, c.answer.out, c.answer.code, 0, c.answer.signal);
    }

    Terminal t(c.action == 3 ? sb.driver({"--action", "3", "install_full"}) : sb.installer());
    if (c.action != 3) {
        ASSERT_TRUE(go_on(t));
    }
    ASSERT_TRUE(wait_dialog(t, "Error", {" Exit "}));
    std::string text = window_text(t, "Error");
    EXPECT_EQ(text.find(failure_message(c.verb)), 0u) << text << "\n" << t.dump();
    EXPECT_TRUE(t.running());
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_FALSE(t.contains("result=")) << t.dump();

    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    EXPECT_TRUE(sb.calls("shutdown").empty());
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 3u) << sb.log();
    int code = c.missing ? 127 : c.answer.code;
    EXPECT_TRUE(is_end_record(records[records.size() - 3], c.command, code, c.answer.signal,
                              c.kills_shell))
        << sb.log();
    std::vector<std::string> tail(records.end() - 2, records.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Error: " + failure_message(c.verb) + "\n",
                                              "Exiting with code 1\n"}))
        << sb.log();
    if (!c.answer.out.empty()) {
        EXPECT_EQ(records[records.size() - 4], c.answer.out) << sb.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailingScript,
    ::testing::Values(
        FailureCase{"install_missing", 1, Sandbox::kInstall, true, {}, "installing",
                    kInstallCommand},
        FailureCase{"install_terminated", 1, Sandbox::kInstall, false,
                    Answer{"", 0, 0, SIGTERM}, "installing", kInstallCommand},
        FailureCase{"install_shell_killed", 1, Sandbox::kInstall, false, {}, "installing",
                    kInstallCommand, true},
        FailureCase{"remove_exit1", 3, Sandbox::kInstalled, false,
                    Answer{"removal failed here\n", 1}, "removing", kRemoveCommand},
        FailureCase{"remove_killed", 3, Sandbox::kInstalled, false, Answer{"", 0, 0, SIGKILL},
                    "removing", kRemoveCommand},
        FailureCase{"remove_missing", 3, Sandbox::kInstalled, true, {}, "removing",
                    kRemoveCommand}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the reboot test ----

struct DetectCase {
    const char* name;
    int code;    // the script's exit status
    int signal;  // or the signal that kills it
    int result;
    bool kills_shell = false;  // the script kills the shell (kKillShell)
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class RebootTest : public ToolsScript, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(RebootTest, ResultFromTheDetectionStatusWithItsOutputDiscarded) {
    const DetectCase& c = GetParam();
    std::string end = c.kills_shell ? std::string(kKillShell)
                      : c.signal    ? "kill -" + std::to_string(c.signal) + " $$\n"
                                    : "exit " + std::to_string(c.code) + "\n";
    sb.fixture_script(Sandbox::kDetectX,
                      "echo detection-stdout-chatter\n"
                      "echo detection-stderr-chatter >&2\n" +
                          end);
    Terminal t(sb.driver({"--plain", "is_reboot_required"}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(t.contains("result=" + std::to_string(c.result))) << t.dump();
    EXPECT_FALSE(t.contains("chatter")) << t.dump();
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
    auto records = sb.log_records();
    ASSERT_EQ(records.size(), 1u) << sb.log();
    EXPECT_TRUE(is_end_record(records[0], kDetectCommand, c.code, c.signal, c.kills_shell))
        << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Exits, RebootTest,
                         ::testing::Values(DetectCase{"required", 0, 0, 1},
                                           DetectCase{"not_required", 1, 0, 0},
                                           DetectCase{"killed", 0, SIGKILL, 0},
                                           DetectCase{"shell_killed", 0, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the reboot ----

struct ShutdownCase {
    const char* name;
    int code;  // the shutdown command's exit status
    std::vector<std::string> records;
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class Reboot : public ToolsScript, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(Reboot, LoggedBeforeTheShutdownCommandRunsAndReturns) {
    const ShutdownCase& c = GetParam();
    sb.set_shutdown_exit(c.code);
    Terminal t(sb.driver({"--plain", "sys_reboot"}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // Nothing is shown but the driver's result line.
    std::string shown = t.screen_text();
    shown.erase(shown.find_last_not_of('\n') + 1);
    EXPECT_EQ(shown, "result=0") << t.dump();
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
    // The log as the shutdown command found it.
    std::ifstream at_call(sb.dir() + "/calls/shutdown.log");
    std::string seen((std::istreambuf_iterator<char>(at_call)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(seen.ends_with(": Guest OS is going to reboot.\n")) << "log at the call:\n" << seen;
    EXPECT_EQ(sb.log_records(), c.records) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Results, Reboot,
    ::testing::Values(ShutdownCase{"invoked", 0, {"Guest OS is going to reboot.\n"}},
                      ShutdownCase{"failed",
                                   1,
                                   {"Guest OS is going to reboot.\n",
                                    "Error: reboot can not be invoked.\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
