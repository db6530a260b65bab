// Escape on the installer's own questions, as a user meets them: it is the
// screen's "Cancel", so it leads to the cancel confirmation and never starts
// a step; F12 on the same screens still goes on.
#include <functional>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kLocked = "Failed to install required packages";

using Step = std::function<::testing::AssertionResult(Terminal&)>;

// Each screen is ready once its text is shown and it reads keys.
Step question_ready(const char* text, const Labels& buttons) {
    return [text, buttons](Terminal& t) {
        if (auto r = t.wait_for(text); !r) return r;
        return t.wait_focus(buttons[0], buttons);
    };
}

Step list_ready(const std::string& entry) {
    return [entry](Terminal& t) {
        if (auto r = t.wait_for(kActionText); !r) return r;
        if (auto r = t.wait_for("Cancel │"); !r) return r;
        return t.wait_until([&] { return current_action(t) == entry; }, entry + " current");
    };
}

// Runs the steps in order, stopping at the first that fails.
Step steps(std::vector<Step> all) {
    return [all](Terminal& t) {
        for (const Step& s : all)
            if (auto r = s(t); !r) return r;
        return ::testing::AssertionSuccess();
    };
}

Step press(std::string_view k) {
    return [k](Terminal& t) {
        t.type(k);
        return ::testing::AssertionSuccess();
    };
}

Step step_go_on = [](Terminal& t) { return go_on(t); };

struct EscapeCase {
    const char* name;
    bool installed;
    std::string check_out;        // what "pm.sh --check" prints
    std::vector<Answer> install;  // the answers of "pm.sh --install" (none: exit 0)
    Step reach;                   // from the start to the screen, ready
    Step ready;                   // the screen is up and reads keys
    const char* text;             // shown while the screen is up
    std::vector<std::string> pm_before;  // the package script's calls so far
    int to_finish;  // questions that F12 leads to before the finish screen
    std::vector<std::string> install_calls;    // of the tools' install script after F12
    std::vector<std::string> installed_calls;  // of the installed tools' script after F12
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeOn : public SandboxTestWithParam<EscapeCase> {
protected:
    void SetUp() override {
        SandboxTestWithParam<EscapeCase>::SetUp();
        if (HasFatalFailure()) return;
        const EscapeCase& c = GetParam();
        sb.set_installed(c.installed);
        sb.fixture_for(Sandbox::kPm, "--check", {Answer{c.check_out, 0}});
        if (!c.install.empty()) sb.fixture_for(Sandbox::kPm, "--install", c.install);
    }

    // Escape on the screen shows the confirmation, focus on " No ".
    void escape_to_confirmation(Terminal& t) {
        t.type(key::Escape);
        ASSERT_TRUE(t.wait_for(kConfirmText));
        ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
        EXPECT_TRUE(t.running());
        expect_nothing_more_ran();
    }

    // Only what ran before the screen came up has run.
    void expect_nothing_more_ran() {
        EXPECT_EQ(sb.calls(Sandbox::kPm), GetParam().pm_before);
        EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
        EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
        EXPECT_TRUE(sb.calls("shutdown").empty());
    }

    // " Yes " in the confirmation: status 0 after the exit line, nothing run.
    void confirm_and_expect_exit(Terminal& t) {
        ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
        t.type(key::Enter);
        EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
        expect_nothing_more_ran();
        auto records = sb.log_records();
        ASSERT_FALSE(records.empty()) << sb.log();
        EXPECT_EQ(records.back(), "Exiting with code 0\n") << sb.log();
        EXPECT_EQ(sb.printk(), "7 4 1 7");
    }
};

TEST_P(EscapeOn, AsksToCancelAndYesEndsWithZero) {
    Terminal t(sb.installer());
    ASSERT_TRUE(GetParam().reach(t));
    ASSERT_NO_FATAL_FAILURE(escape_to_confirmation(t));
    ASSERT_NO_FATAL_FAILURE(confirm_and_expect_exit(t));
}

TEST_P(EscapeOn, EscapeInTheConfirmationBringsTheScreenBack) {
    Terminal t(sb.installer());
    ASSERT_TRUE(GetParam().reach(t));
    ASSERT_NO_FATAL_FAILURE(escape_to_confirmation(t));
    t.type(key::Escape);
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    ASSERT_TRUE(GetParam().ready(t));
    EXPECT_TRUE(t.contains(GetParam().text)) << t.dump();
    EXPECT_TRUE(t.running());
    expect_nothing_more_ran();
    // The screen asks again on the next Escape, and " Yes " then ends.
    ASSERT_NO_FATAL_FAILURE(escape_to_confirmation(t));
    ASSERT_NO_FATAL_FAILURE(confirm_and_expect_exit(t));
}

TEST_P(EscapeOn, F12StillGoesOn) {
    const EscapeCase& c = GetParam();
    Terminal t(sb.installer());
    ASSERT_TRUE(c.reach(t));
    t.type(key::F12);
    ASSERT_TRUE(t.wait_gone(c.text));
    EXPECT_FALSE(t.contains(kConfirmText)) << t.dump();
    for (int i = 0; i < c.to_finish; ++i) ASSERT_TRUE(go_on(t)) << "question " << i + 1;
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), c.install_calls);
    EXPECT_EQ(sb.calls(Sandbox::kInstalled), c.installed_calls);
    EXPECT_TRUE(sb.calls("shutdown").empty());
}

const Step kWelcome = question_ready(kWelcomeText, kNextCancel);
const Step kActionChoice = steps({step_go_on, list_ready("Upgrade")});
const Step kUpgradeWarning = question_ready(kProceedUpgrade, kNextCancel);
const Step kRemoveWarning = question_ready(kProceedRemove, kNextCancel);
const Step kConsent = question_ready(kConsentEnd, kNextCancel);
const Step kRetry = question_ready(kLocked, kRetryCancel);

INSTANTIATE_TEST_SUITE_P(
    Screens, EscapeOn,
    ::testing::Values(
        EscapeCase{"Welcome", false, "", {}, kWelcome, kWelcome, kWelcomeText, {}, 0,
                   {"--install"}, {}},
        EscapeCase{"ActionChoice", true, "", {}, kActionChoice, list_ready("Upgrade"),
                   kActionText, {}, 1, {"--install"}, {}},
        EscapeCase{"UpgradeWarning", true, "", {},
                   steps({kActionChoice, press(key::Enter), kUpgradeWarning}), kUpgradeWarning,
                   kProceedUpgrade, {}, 0, {"--install"}, {}},
        EscapeCase{"RemoveWarning", true, "", {},
                   steps({kActionChoice, press(key::Down), list_ready("Remove"),
                          press(key::Enter), kRemoveWarning}),
                   kRemoveWarning, kProceedRemove, {}, 0, {}, {"--remove"}},
        EscapeCase{"PackageConsent", false, "m gcc\n", {}, steps({step_go_on, kConsent}),
                   kConsent, kConsentEnd, {kCheck, kPlanCall}, 0, {"--install"}, {}},
        EscapeCase{"LockedRetry", false, "m gcc\n", {{"", 123}, {"", 0}},
                   steps({step_go_on, kConsent, press(key::Enter), kRetry}), kRetry, kLocked,
                   {kCheck, kPlanCall, kInstallCall}, 0, {"--install"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
