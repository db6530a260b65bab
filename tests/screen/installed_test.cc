// An installed product: the action choice after the welcome question, the
// warning before the action, and the upgrade or removal run to its end.
#include <fstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

// Walks the installer through its screens for a product that is already installed: welcome, action
// list, warning, then the upgrade or the removal up to the finish screen, or a confirmed cancel on
// the way. The fixture marks the product installed before the installer starts, and its helpers
// each take over at the screen where the one before stopped, so their order follows the dialogs.
// Scripts are replaced by fixtures whose recorded calls show which action ran. A script can be
// held on a file so that the status window is seen before the script ends.
const char* kWarningUpgrade =
    "You are about to start upgrading Brivane Tools. Please save your data and close all "
    "running applications as X Server restart is possible, which may cause data loss.";
const char* kWarningRemove =
    "You are about to start removing Brivane Tools. Please save your data and close all "
    "running applications as X Server restart is possible, which may cause data loss.";

// The helpers that use ASSERT_* return void, and a fatal failure leaves only the helper itself.
// Callers therefore wrap them in ASSERT_NO_FATAL_FAILURE; without it a test would go on typing
// keys into the wrong screen.
class Installed : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so it is asked for
        // here before the sandbox is used.
        if (HasFatalFailure()) return;
        sb.set_installed(true);
    }

    // Passes the welcome and expects the action list, "Upgrade" current.
    void reach_action(Terminal& t) {
        ASSERT_TRUE(t.wait_for(kWelcomeText));
        ASSERT_TRUE(go_on(t));
        ASSERT_TRUE(t.wait_for(kActionText));
        // The contains() checks that follow read the screen as it is at that moment, so the button
        // row is waited for first.
        ASSERT_TRUE(t.wait_for("Cancel │"));
        EXPECT_TRUE(t.contains("┤ Upgrade components ├")) << t.dump();
        EXPECT_FALSE(t.contains(kWelcomeText)) << t.dump();
        // The lambda reads the current entry anew at each try, so a cursor that is placed a little
        // after the text is no failure.
        ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Upgrade"; }, "Upgrade current"));
        EXPECT_TRUE(t.contains("Remove")) << t.dump();
        EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    }

    // From the list to the buttons: Tab gives "Next >" the focus.
    static ::testing::AssertionResult to_buttons(Terminal& t) {
        // Counts on the list having the focus. It returns the result rather than asserting, so
        // that a caller's ASSERT_TRUE stops the test itself.
        t.type(key::Tab);
        return t.wait_focus("Next >", kNextCancel);
    }

    // Expects the warning for the action, complete, the focus on "Next >".
    void expect_warning(Terminal& t, const char* first, const char* second) {
        // The second paragraph and then the focus are waited for, because the checks after them
        // look at the screen only once.
        ASSERT_TRUE(t.wait_for(second));
        ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
        EXPECT_TRUE(t.contains("┤ Warning ├")) << t.dump();
        EXPECT_FALSE(t.contains(kActionText)) << t.dump();
        std::string text = flowed(t.screen_text());
        // In the flowed text the empty line between the paragraphs counts as a single space; the
        // row check below is what proves the gap.
        EXPECT_NE(text.find(std::string(first) + " " + second), std::string::npos) << t.dump();
        // The two paragraphs are apart by an empty line.
        EXPECT_EQ(t.find(second).row, t.find("loss.").row + 2) << t.dump();
        // While the warning is still open neither the install nor the removal script may have been
        // called.
        EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    }

    // Confirms a cancel at the current question; status 0, nothing has run.
    void cancel_and_confirm(Terminal& t) {
        // Needs the focus on one of the two buttons, not on the list: from the action choice
        // to_buttons() comes first, while the warning already starts on "Next >".
        ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
        t.type(key::Enter);
        ASSERT_TRUE(t.wait_for(kConfirmText));
        // The confirmation starts on " No ", so Enter alone would lead back to the question; the
        // focus has to be moved to " Yes " first.
        ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
        ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
        t.type(key::Enter);
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
        EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
        auto records = sb.log_records();
        // back() on an empty vector is undefined, so an empty log must stop the helper here.
        ASSERT_FALSE(records.empty()) << sb.log();
        EXPECT_EQ(records.back(), "Exiting with code 0\n") << sb.log();
        EXPECT_EQ(sb.log().find("inside error"), std::string::npos) << sb.log();
        EXPECT_EQ(sb.printk(), "7 4 1 7");
    }

    // Holds the named script until release() and returns its status text.
    std::string hold(const std::string& script) {
        go_ = sb.dir() + "/go";
        // The script polls for the file every 0.05 s, at most 400 times or about 20 s, so a test
        // that fails before release() does not leave it waiting for ever.
        sb.fixture_script(script, "i=0; while [ ! -e '" + go_ +
                                      "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
        // The path the script waits for, the same one that release() creates.
        return go_;
    }
    // Call it after hold(), which sets the path. An empty file is enough, since the script tests
    // only that it exists.
    void release() { std::ofstream(go_) << ""; }

    // Path of the file that lets the held script end; empty until hold() is called.
    std::string go_;
};

TEST_F(Installed, UpgradeRunsThePackageScriptAndEndsWithTheUpdatingScreen) {
    // The answer to "--check" names gcc, and the question whether to install the packages is then
    // expected after the warning.
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\n", 0}});
    hold(Sandbox::kInstall);
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    t.type(key::Enter);  // on the list
    ASSERT_NO_FATAL_FAILURE(expect_warning(t, kWarningUpgrade, kProceedUpgrade));
    t.type(key::Enter);
    // The same steps as an installation: the package check and consent.
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Please wait while upgrading is in progress"));
    // Only now may the script end: released earlier, it could be over before the status text was
    // ever seen.
    release();
    ASSERT_TRUE(wait_dialog(t, "Brivane Tools Updating Completed", {" Exit "}));
    EXPECT_NE(flowed(t.screen_text())
                  .find("Congratulations! You have successfully completed updating Brivane Tools "
                        "for Linux."),
              std::string::npos)
        << t.dump();
    EXPECT_FALSE(t.contains("Reboot"));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // The check, the plan, the installation.
    EXPECT_EQ(sb.calls(Sandbox::kPm).size(), 3u);
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    // The kDetectX script belongs to the upgrade as it does to a first installation, called once
    // with "-v".
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
}

TEST_F(Installed, RemoveRunsTheInstalledScriptWithoutPackageCheck) {
    // The same answer as in the upgrade test, so a package check made during a removal would have
    // a package to ask about.
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\n", 0}});
    hold(Sandbox::kInstalled);
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    t.type(key::Down);
    // The move is waited for before Tab, so that the entry taken is surely "Remove".
    ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Remove"; }, "Remove current"));
    ASSERT_TRUE(to_buttons(t));
    t.type(key::Enter);
    ASSERT_NO_FATAL_FAILURE(expect_warning(t, kWarningRemove, kProceedRemove));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Please wait while removing is in progress"));
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    release();
    // Title and button are matched together with their borders, and both are waited for before the
    // text is read once.
    ASSERT_TRUE(t.wait_for("┤ Brivane Tools Installation Completed ├"));
    ASSERT_TRUE(t.wait_for("│  Exit  │"));
    EXPECT_NE(flowed(t.screen_text())
                  .find("Congratulations! You have successfully removed Brivane Tools for Linux. "
                        "Please restart your virtual machine."),
              std::string::npos)
        << t.dump();
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains("Components installation"));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    // No package check; only the question which distribution packages stay.
    EXPECT_EQ(sb.calls(Sandbox::kPm),
              (std::vector<std::string>{"--left voduza --logfile /var/log/brivane-tools-install.log"}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_EQ(sb.calls(Sandbox::kInstalled), (std::vector<std::string>{"--remove"}));
    // The logged command is the installed script's own path, with its exit status in brackets.
    EXPECT_NE(sb.log().find("execCmd: /usr/lib/brivane-tools/install --remove [0]\n"),
              std::string::npos)
        << sb.log();
}

// The distribution packages that stay after the removal, and how to remove
// them: one line under the finish screen's text.
TEST_F(Installed, RemovalNamesThePackagesThatStayOnTheFinishScreen) {
    // Each "stays" line gives one package and the "how" line gives the command. "stays gcc" and
    // "stays make" become "gcc make" on the finish screen, followed by the command as it was
    // answered.
    sb.fixture_for(Sandbox::kPm, "--left",
                   {Answer{"stays gcc\nstays make\nhow apt-get remove gcc make && apt-get "
                           "autoremove\n",
                           0}});
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    t.type(key::Down);
    ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Remove"; }, "Remove current"));
    ASSERT_TRUE(to_buttons(t));
    t.type(key::Enter);
    ASSERT_NO_FATAL_FAILURE(expect_warning(t, kWarningRemove, kProceedRemove));
    t.type(key::Enter);
    ASSERT_TRUE(wait_dialog(t, "Brivane Tools Installation Completed", {" Exit "}));
    EXPECT_NE(flowed(t.screen_text())
                  .find("Please restart your virtual machine. The distribution packages installed "
                        "for the tools stay: gcc make. To remove them: apt-get remove gcc make && "
                        "apt-get autoremove"),
              std::string::npos)
        << t.dump();
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

// F12 and Enter on the list take the current entry, as "Next >" does
// (Escape is the list's "Cancel": see escape_test.cc).
struct ListKey {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    std::string_view key;
    // True moves the cursor down to "Remove" before the key is typed.
    bool down;
    // The warning's closing question, which differs by action and so tells which entry was taken.
    const char* proceed;
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const ListKey& k, std::ostream* os) { *os << k.name; }

class ActionKey : public Installed, public ::testing::WithParamInterface<ListKey> {};

TEST_P(ActionKey, TakesTheCurrentEntry) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    if (GetParam().down) {
        t.type(key::Down);
        ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Remove"; }, "Remove current"));
    }
    // The key goes to the list itself; to_buttons() is left out on purpose, as the list has to
    // react without "Next >" having the focus.
    t.type(GetParam().key);
    ASSERT_TRUE(t.wait_for(GetParam().proceed));
    EXPECT_FALSE(t.contains(kConfirmText));
}

INSTANTIATE_TEST_SUITE_P(Keys, ActionKey,
                         ::testing::Values(ListKey{"F12OnUpgrade", key::F12, false,
                                                   kProceedUpgrade},
                                           ListKey{"F12OnRemove", key::F12, true, kProceedRemove},
                                           ListKey{"NextOnUpgrade", key::Enter, false,
                                                   kProceedUpgrade}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the focus in a full round: list, "Next >", "Cancel", the confirmation, back to "Cancel",
// then to the list. "Remove" is used because it is not the entry the list starts on, so a list
// that was reset would show.
TEST_F(Installed, CancelThenNoKeepsTheChoiceThenCancelYesEnds) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    t.type(key::Down);
    ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Remove"; }, "Remove current"));
    ASSERT_TRUE(to_buttons(t));
    ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    EXPECT_TRUE(t.contains(kActionText));
    // The list still holds "Remove": going on asks about the removal.
    ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
    t.type(key::Tab);  // back round to the list
    ASSERT_TRUE(t.wait_until([&] { return current_action(t) == "Remove"; }, "Remove current"));
    ASSERT_TRUE(to_buttons(t));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kProceedRemove));
    ASSERT_NO_FATAL_FAILURE(cancel_and_confirm(t));
}

TEST_F(Installed, CancelAtTheActionChoiceEndsWithZero) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    ASSERT_TRUE(to_buttons(t));
    ASSERT_NO_FATAL_FAILURE(cancel_and_confirm(t));
}

TEST_F(Installed, CancelAtTheWarningEndsWithZero) {
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    t.type(key::Enter);
    ASSERT_NO_FATAL_FAILURE(expect_warning(t, kWarningUpgrade, kProceedUpgrade));
    ASSERT_NO_FATAL_FAILURE(cancel_and_confirm(t));
}

TEST_F(Installed, NotInstalledGoesStraightToTheInstallation) {
    // Takes back what SetUp() set; it has to happen before the installer is started.
    sb.set_installed(false);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    // No further key but the finish screen's: no action choice, no warning.
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_FALSE(t.contains(kActionText));
}

// The action choice names both versions, so that "Upgrade" is chosen
// knowing whether it puts an older version in place; the choice stays.
struct VersionsCase {
    const char* name;
    const char* version_file;  // null: none; "this": this package's
    // The expected sentence, in which "@" stands for this package's version.
    std::string line;
};
void PrintTo(const VersionsCase& c, std::ostream* os) { *os << c.name; }

class InstalledVersions : public Installed, public ::testing::WithParamInterface<VersionsCase> {};

TEST_P(InstalledVersions, NamedAboveTheActionChoice) {
    const VersionsCase& c = GetParam();
    const std::string version = PRODUCT_VERSION;
    // With a null version_file the test writes no VERSION file, which is the "unknown" case. The
    // file has to be there before the installer starts.
    if (c.version_file) {
        std::string text = std::string(c.version_file) == "this" ? version : c.version_file;
        std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/VERSION") << text << "\n";
    }
    Terminal t(sb.installer());
    ASSERT_NO_FATAL_FAILURE(reach_action(t));
    std::string text = window_text(t, "Upgrade components");
    std::string line = c.line;
    // Replaces one "@" per round until none is left, twice for the "same" case. It ends only
    // because the version itself holds no "@".
    for (std::string::size_type at; (at = line.find("@")) != std::string::npos;)
        line.replace(at, 1, version);
    // The sentence must come directly before the action question, with nothing between them but
    // the break that flows into one space.
    EXPECT_NE(text.find(line + " " + kActionText), std::string::npos) << t.dump();
    ASSERT_TRUE(to_buttons(t));
    ASSERT_NO_FATAL_FAILURE(cancel_and_confirm(t));
}

// The expected texts need 0.9.0-1 to sort below PRODUCT_VERSION and 99:1.0-1 above it. A product
// version of 0.9.0-1 or lower would make the first case fail.
INSTANTIATE_TEST_SUITE_P(
    Versions, InstalledVersions,
    ::testing::Values(
        VersionsCase{"older", "0.9.0-1",
                     "Brivane Tools 0.9.0-1 is installed; this package holds the newer version @."},
        VersionsCase{"newer", "99:1.0-1",
                     "Brivane Tools 99:1.0-1 is installed; this package holds the older version "
                     "@."},
        VersionsCase{"same", "this",
                     "Brivane Tools @ is installed; this package holds the same version, @."},
        VersionsCase{"unknown", nullptr,
                     "The installed version of Brivane Tools is unknown; this package holds @."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
