// The by-hand try-out: the real installer in a throw-away sandbox, with
// stand-ins whose answers the states given choose.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const std::string kTryOut = (fs::path(SANDBOX_RUN).parent_path() / "try-out").string();

// One try-out, run from a directory that is cleaned up afterwards.
class TryOut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(holder.ok()) << holder.error(); }

    // The try with --keep, whose directory the test then reads, unless
    // `keep` is false.
    Command command(const std::vector<std::string>& states, bool keep = true) const {
        Command c{{kTryOut, PACKAGE_BUILD_DIR},
                  env_with(default_env(), {"TMPDIR=" + holder.dir()}),
                  holder.dir()};
        if (keep) c.argv.push_back("--keep");
        c.argv.insert(c.argv.end(), states.begin(), states.end());
        return c;
    }
    bool any_run_dir() const {
        for (const auto& e : fs::directory_iterator(holder.dir()))
            if (e.path().filename().string().rfind("brivane-try.", 0) == 0) return true;
        return false;
    }

    // The directory of the try, once it has started.
    fs::path run_dir() const {
        std::vector<fs::path> runs;
        for (const auto& e : fs::directory_iterator(holder.dir()))
            if (e.path().filename().string().rfind("brivane-try.", 0) == 0) runs.push_back(e.path());
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? fs::path() : runs[0];
    }
    std::vector<std::string> calls(const std::string& name) const {
        return split_lines(read_file((run_dir() / "calls" / name).string()));
    }
    std::string log() const {
        return read_file((run_dir() / "log" / "brivane-tools-install.log").string());
    }

    Sandbox holder;  // only lends a directory
};

TEST_F(TryOut, RunsTheInstallerAgainstHarmlessScripts) {
    Terminal t(command({}), 200, 40);  // wide enough for the paths it prints
    ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!"));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(t.contains("Installer exit status: 0")) << t.dump();
    EXPECT_TRUE(t.contains("States: none")) << t.dump();
    EXPECT_TRUE(t.contains("Console levels after the run: 7 4 1 7")) << t.dump();
    EXPECT_EQ(calls("install"), (std::vector<std::string>{"--install"}));
    std::string log_path = (run_dir() / "log" / "brivane-tools-install.log").string();
    EXPECT_TRUE(t.contains(log_path)) << t.dump();
    EXPECT_TRUE(t.contains("The try's directory stays (--keep); remove it with: rm -r " +
                           run_dir().string()))
        << t.dump();
    EXPECT_NE(log().find("Try-out: nothing was installed."), std::string::npos) << log();
}

// A state, the screens it shows walked through, and what the stand-ins
// were called with.
struct StateCase {
    const char* name;
    std::vector<std::string> states;
    std::function<::testing::AssertionResult(Terminal&)> walk;
    int status;
    std::vector<std::string> install, installed, pm, shutdown;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

using Result = ::testing::AssertionResult;

#define STEP(x)                 \
    if (Result r = (x); !r) return r

const std::string kLeft = "--left voduza --logfile /var/log/brivane-tools-install.log";

// The consent to the packages named, then the spinner (unless the attempt
// ends at once, as one that finds the lock held does).
Result agree(Terminal& t, const std::vector<std::string>& listed, bool spinner = true) {
    STEP(t.wait_for("Do you want to install them now?"));
    for (const auto& line : listed)
        if (!t.contains(line)) return ::testing::AssertionFailure() << "no " << line << "\n" << t.dump();
    STEP(t.wait_focus("Next >", kNextCancel));
    t.type(key::Enter);
    if (!spinner) return ::testing::AssertionSuccess();
    return t.wait_for("Please wait while downloading is in progress");
}

// The retry question of a held lock, answered with "Retry"; then the
// spinner of the next attempt.
Result retry(Terminal& t) {
    STEP(t.wait_for("Failed to install required packages because another"));
    STEP(t.wait_focus("Retry", kRetryCancel));
    t.type(key::Enter);
    return t.wait_for("Please wait while downloading is in progress");
}

// The upgrade or removal chosen on the action list, and its warning passed.
Result choose(Terminal& t, bool remove) {
    STEP(t.wait_for("Please select action to perform:"));
    STEP(t.wait_for("Cancel │"));
    if (remove) t.type(key::Down);
    t.type(key::Enter);
    STEP(t.wait_for(remove ? "Do you want to proceed to removing?"
                           : "Do you want to proceed to upgrading?"));
    STEP(t.wait_focus("Next >", kNextCancel));
    t.type(key::Enter);
    return ::testing::AssertionSuccess();
}

// The fatal error with the text, left with " Exit ".
Result fatal(Terminal& t, const std::string& text) {
    STEP(wait_dialog(t, "Error", {" Exit "}));
    if (flowed(t.screen_text()).find(text) == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << text << "\"\n" << t.dump();
    t.type(key::Enter);
    return ::testing::AssertionSuccess();
}

class TryOutState : public TryOut, public ::testing::WithParamInterface<StateCase> {};

TEST_P(TryOutState, ShowsItsScreens) {
    const StateCase& c = GetParam();
    Terminal t(command(c.states), 200, 40);
    ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!"));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(c.walk(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(c.status)));
    EXPECT_TRUE(t.contains("Installer exit status: " + std::to_string(c.status))) << t.dump();
    std::string shown;
    for (const auto& s : c.states) shown += (shown.empty() ? "" : " ") + s;
    EXPECT_TRUE(t.contains("States: " + shown)) << t.dump();
    EXPECT_EQ(calls("install"), c.install);
    EXPECT_EQ(calls("installed"), c.installed);
    EXPECT_EQ(calls("pm.sh"), c.pm);
    EXPECT_EQ(calls("shutdown"), c.shutdown);
}

INSTANTIATE_TEST_SUITE_P(
    States, TryOutState,
    ::testing::Values(
        StateCase{"Installed",
                  {"installed"},
                  [](Terminal& t) {
                      STEP(choose(t, false));
                      STEP(t.wait_for("Please wait while upgrading is in progress"));
                      STEP(t.wait_for("┤ Brivane Tools Updating Completed ├"));
                      return finish(t);
                  },
                  0, {"--install"}, {}, {kCheck}, {}},
        StateCase{"InstalledRemoval",
                  {"installed"},
                  [](Terminal& t) {
                      STEP(choose(t, true));
                      return finish(t);
                  },
                  0, {}, {"--remove"}, {kLeft}, {}},
        StateCase{"Missing",
                  {"missing"},
                  [](Terminal& t) {
                      STEP(agree(t, {"- gcc", "- make"}));
                      return finish(t);
                  },
                  0, {"--install"}, {}, {kCheck, kPlanCall, kInstallCall}, {}},
        StateCase{"Optional",
                  {"optional"},
                  [](Terminal& t) {
                      STEP(agree(t, {"- dkms"}));
                      STEP(wait_dialog(t, "Components installation", {"Ok"}));
                      if (!t.contains("- dkms")) return ::testing::AssertionFailure() << t.dump();
                      t.type(key::Enter);
                      return finish(t);
                  },
                  0, {"--install"}, {}, {kCheck, kPlanCall, kInstallCall}, {}},
        StateCase{"Locked",
                  {"locked"},
                  [](Terminal& t) {
                      STEP(agree(t, {"- gcc", "- make"}, false));
                      STEP(retry(t));
                      return finish(t);
                  },
                  0, {"--install"}, {}, {kCheck, kPlanCall, kInstallCall, kInstallCall}, {}},
        StateCase{"Reboot",
                  {"reboot"},
                  [](Terminal& t) {
                      STEP(t.wait_for("│ Reboot │"));
                      return finish(t, "Reboot");
                  },
                  0, {"--install"}, {}, {kCheck}, {"-r 0"}},
        StateCase{"Failing",
                  {"failing"},
                  [](Terminal& t) {
                      return fatal(t, "An error occurred when installing Brivane Tools.");
                  },
                  1, {"--install"}, {}, {kCheck}, {}},
        StateCase{"FailingRemoval",
                  {"installed", "failing"},
                  [](Terminal& t) {
                      STEP(choose(t, true));
                      return fatal(t, "An error occurred when removing Brivane Tools.");
                  },
                  1, {}, {"--remove"}, {}, {}},
        StateCase{"Together",
                  {"installed", "locked", "optional", "reboot"},
                  [](Terminal& t) {
                      STEP(choose(t, false));
                      STEP(agree(t, {"- gcc", "- make", "- dkms"}, false));
                      STEP(retry(t));
                      STEP(wait_dialog(t, "Components installation", {"Ok"}));
                      t.type(key::Enter);
                      STEP(t.wait_for("│ Reboot │"));
                      return finish(t, "Reboot");
                  },
                  0, {"--install"}, {}, {kCheck, kPlanCall, kInstallCall, kInstallCall}, {"-r 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --keep: the end says whose the installer's log line is, names
// every call of the stand-ins (the shutdown command's too), and leaves no
// directory behind.
TEST_F(TryOut, EndsByNamingTheCallsAndRemovesItsDirectory) {
    Terminal t(command({"missing", "reboot"}, false), 200, 40);
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(agree(t, {"- gcc", "- make"}));
    ASSERT_TRUE(t.wait_for("│ Reboot │"));
    ASSERT_TRUE(finish(t, "Reboot"));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(t.contains("The log the installer named, /var/log/brivane-tools-install.log, is "
                           "the sandbox's,"))
        << t.dump();
    const std::vector<std::string> named{"Calls of the stand-ins (harmless scripts; the shutdown "
                                         "command only records its call):",
                                         std::string("  pm.sh ") + kCheck,
                                         std::string("  pm.sh ") + kPlanCall,
                                         std::string("  pm.sh ") + kInstallCall,
                                         "  install --install",
                                         "  detect-xserver.sh -v",
                                         "  shutdown -r 0",
                                         "The try's directory was removed; with --keep it stays, "
                                         "with the log and the calls."};
    std::vector<std::string> lines = split_lines(t.screen_text());
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    auto at = std::search(lines.begin(), lines.end(), named.begin(), named.end());
    EXPECT_NE(at, lines.end()) << t.dump();
    EXPECT_FALSE(any_run_dir());
}

// A state the try-out does not know is named, and nothing runs.
TEST_F(TryOut, AnUnknownStateIsNamed) {
    const std::string out = holder.dir() + "/try.out";
    EXPECT_EQ(run_without_terminal(command({"missing", "broken"}), out), ExitStatus::code(2));
    const std::string said = read_file(out);
    EXPECT_NE(said.find("try-out: unknown state: broken"), std::string::npos) << said;
    EXPECT_NE(said.find("  locked "), std::string::npos) << said;  // the usage names the states
    EXPECT_FALSE(any_run_dir());
}

}  // namespace
}  // namespace screen
