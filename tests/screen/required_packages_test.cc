// The required-package step: the check, the consent question, install
// attempts with retries, failures, and the notice of optional packages.
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

// Runs the installer in a terminal against prepared answers of the package manager script, then
// compares the screen, the recorded script calls, the log and the exit status. The answers have to
// be in place before a test creates its Terminal, because the check is asked early in the run.
// When packages are missing the calls go check, plan, consent, install; `go_on` stops short of the
// consent question, while `agree` also passes it. An install status of 123 means locked and may be
// tried again, and a check status of 124 means that no package manager was found.
const char* kConsent = "You need to install the following components before you can proceed:";
// Looked up in the joined text of the dialog, so it is written as one line with single spaces
// wherever the window wraps it.
const char* kLocked =
    "Failed to install required packages because another instance of package manager is "
    "already running. You may retry or cancel installation.";
// Also the message when a failed attempt names optional packages first, as "o dkms" with status 1
// does.
const char* kUnknown = "An unknown error occurred while installing the required packages.";
// Heading only: the list follows on the next line, then a blank line and the advice to install by
// hand.
const char* kListFailure = "An error occurred while installing the following packages:";

class RequiredPackages : public SandboxTest {
protected:
    // Sets a single answer, lines of "m name" for mandatory and "o name" for optional packages,
    // together with the exit code that decides how the list is taken.
    void check_answers(const std::string& out, int code) {
        sb.fixture_for(Sandbox::kPm, "--check", {Answer{out, code}});
    }
    // One answer for each attempt, in order: {"", 123} and then {"", 0} is a locked attempt
    // followed by a successful one.
    void install_answers(const std::vector<Answer>& answers) {
        sb.fixture_for(Sandbox::kPm, "--install", answers);
    }
    // The dialog text with its reflowed lines joined.
    static std::string text(const Terminal& t) { return flowed(t.screen_text()); }
    // The calls with their arguments, in the order made, so comparing the whole vector also proves
    // that no other call came between or after them.
    std::vector<std::string> pm_calls() const { return sb.calls(Sandbox::kPm); }
    // Joins the last `n` log records, oldest first, or all of them when the log holds fewer.
    std::string last_records(size_t n) const {
        auto records = sb.log_records();
        std::string tail;
        // The comparison comes before the subtraction because both sizes are unsigned: with one
        // record and `n` of 2 the start is 0, where 1 - 2 would wrap to a huge index.
        for (size_t i = records.size() > n ? records.size() - n : 0; i < records.size(); ++i)
            tail += records[i];
        return tail;
    }
    // Presses " Exit " on an error dialog and expects status 1 with the
    // message as the last error in the log.
    ::testing::AssertionResult fails_with(Terminal& t, const std::string& message) {
        // Failures are returned, not asserted, since the ASSERT macros work only in functions
        // returning void; the caller's EXPECT_TRUE then reports the reason.
        if (auto r = wait_dialog(t, "Error", {" Exit "}); !r) return r;
        t.type(key::Enter);
        // The log is read only after the process has ended, as the record of the exit code is its
        // last one.
        if (auto r = t.exits_with(ExitStatus::code(1)); !r) return r;
        // The record adds its own newline, so a message already ending in one, such as "- gcc\n-
        // dkms\n", is followed by an empty line before "Exiting with code 1".
        std::string expected = "Error: " + message + "\nExiting with code 1\n";
        if (last_records(2) != expected)
            return ::testing::AssertionFailure() << "log ends with:\n" << last_records(2);
        return ::testing::AssertionSuccess();
    }
};

// A check that finds nothing missing shows nothing and installs nothing.
class NothingMissing : public RequiredPackages, public ::testing::WithParamInterface<std::string> {};

TEST_P(NothingMissing, GoesStraightToTheTools) {
    check_answers(GetParam(), 0);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // A single call: with nothing missing, neither the plan nor an installation is asked for.
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_NE(sb.log().find("execCmd: ./installer/pm.sh --check voduza [0]\n"), std::string::npos)
        << sb.log();
}

// No output, an empty line and lines of blanks all count as an empty list. The cases are named by
// index because such values cannot form a valid test name.
INSTANTIATE_TEST_SUITE_P(Outputs, NothingMissing, ::testing::Values("", "\n", "  \n \n\n"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RequiredPackages, ConsentShowsTheListThenInstallsUnderTheSpinner) {
    check_answers("m gcc\nm make\no dkms\n", 0);
    std::string go = sb.dir() + "/go";
    // The check prints the list, the plan fails, which must not prevent the question, and the
    // installation waits for the file `go` so that its window can be seen. The wait ends after 400
    // rounds of 0.05 s, about 20 seconds, so a failed test leaves no script running for good.
    sb.fixture_script(Sandbox::kPm,
                      "[ \"$1\" = --check ] && { printf 'm gcc\\nm make\\no dkms\\n'; exit 0; }\n"
                      "[ \"$1\" = --plan ] && exit 1\n"
                      "i=0; while [ ! -e '" + go +
                          "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "exit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for(kConsentEnd));
    // Keys are sent only once the button has the focus: newt draws it last, so the dialog is then
    // complete and reading.
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("┤ Component Installation ├"));
    // The "m" and "o" marks are turned into list entries: "m gcc" is shown as "- gcc" and "o dkms"
    // as "- dkms (optional)".
    EXPECT_NE(text(t).find(std::string(kConsent) + " - gcc - make - dkms (optional) Do you want to install "
                                                   "them now?"),
              std::string::npos)
        << t.dump();
    // The plan has been asked for before the user answers, the installation has not.
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall}));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Please wait while downloading is in progress"));
    EXPECT_FALSE(t.contains(kConsentEnd));
    // Creating the file lets the installation end. It must come after the waiting text was seen,
    // or the window could be gone before the test looks.
    std::ofstream(go) << "";
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall, kInstallCall}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

TEST_F(RequiredPackages, CancelNoAsksAgainAndCancelYesEndsWithZero) {
    check_answers("o dkms\n", 0);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    // " No " has to come first: it leads back to the consent question, where the second round
    // starts, while " Yes " ends the program.
    for (const char* answer : {" No ", " Yes "}) {
        ASSERT_TRUE(t.wait_for(kConsentEnd));
        ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
        t.type(key::Enter);
        ASSERT_TRUE(t.wait_for("Are you sure you want to cancel?"));
        ASSERT_TRUE(t.tab_to(answer, kYesNo));
        t.type(key::Enter);
    }
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // Going back to the question repeats neither the check nor the plan.
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_EQ(last_records(1), "Exiting with code 0\n");
}

// With status 124 the first line decides: a mandatory one ends the installation, and the message
// then names the optional packages too, without marking them.
TEST_F(RequiredPackages, NoPackageManagerWithMandatoryListIsFatal) {
    check_answers("m gcc\no dkms\n", 124);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("┤ Error ├"));
    std::string message =
        "Installer cannot detect package manager on your system. Install the following packages "
        "and rerun Brivane Tools installation:\n- gcc\n- dkms\n";
    EXPECT_TRUE(fails_with(t, message));
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// The same two packages in the other order: "o dkms" comes first, so the mandatory gcc after it
// does not stop the installer.
TEST_F(RequiredPackages, NoPackageManagerWithOptionalFirstGoesOn) {
    check_answers("o dkms\nm gcc\n", 124);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains(kNotice));
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// Any other answer of the check, a killed script included.
class CheckFails : public RequiredPackages, public ::testing::WithParamInterface<Answer> {};

TEST_P(CheckFails, CannotIdentifyTheComponents) {
    sb.fixture_for(Sandbox::kPm, "--check", {GetParam()});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    EXPECT_TRUE(fails_with(t, "Unable to identify the missing components."));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// A list in the output does not rescue a bad status, and 123 brings no retry question here as it
// does for an installation. The last answer has exit code 0 but ends by signal 9, so looking at
// the code alone would accept it.
INSTANTIATE_TEST_SUITE_P(Answers, CheckFails,
                         ::testing::Values(Answer{"m gcc\n", 123}, Answer{"", 1},
                                           Answer{"m gcc\n", 0, 0, 9}));

TEST_F(RequiredPackages, RetriesWhileLockedUntilTheFifthAttemptSucceeds) {
    check_answers("m gcc\n", 0);
    install_answers({{"", 123}, {"", 123}, {"", 123}, {"", 123}, {"", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(t.wait_for("Retry")) << "question " << i;
        ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel)) << "question " << i;
        EXPECT_NE(text(t).find(kLocked), std::string::npos) << t.dump();
        EXPECT_TRUE(t.contains("┤ Error ├"));
        // The check and the plan make two calls, and question `i` follows attempt `i`: 3 calls at
        // the first question, 6 at the fourth.
        EXPECT_EQ(pm_calls().size(), 2u + i);
        t.type(key::Enter);
        // Without this wait the next round could find the dialog just answered and take it for the
        // new question.
        ASSERT_TRUE(t.wait_gone("Retry")) << "question " << i;
    }
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    std::vector<std::string> expected{kCheck, kPlanCall};
    expected.insert(expected.end(), 5, kInstallCall);
    EXPECT_EQ(pm_calls(), expected);
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// Giving up after a locked attempt is a cancellation, not a failure, hence status 0 after the
// check, the plan and one attempt.
TEST_F(RequiredPackages, CancelAtTheRetryQuestionEndsWithZero) {
    check_answers("m gcc\n", 0);
    install_answers({{"", 123}});
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel));
    ASSERT_TRUE(t.tab_to("Cancel", kRetryCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Are you sure you want to cancel?"));
    ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(pm_calls().size(), 3u);
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// The fifth locked attempt, and failed attempts: the list message when the
// output starts with a mandatory line, else the unknown error.
struct InstallFailure {
    // One for each attempt; all but the last must be locked, as the test answers a retry question
    // after each of those.
    std::vector<Answer> answers;
    // As logged, without the leading "Error: " and the newline that ends the record.
    std::string message;
};
// Found by GoogleTest through the argument's type, so a failing case is reported by its message
// and not as raw bytes.
void PrintTo(const InstallFailure& f, std::ostream* os) { *os << f.message; }

class InstallFails : public RequiredPackages,
                     public ::testing::WithParamInterface<InstallFailure> {};

TEST_P(InstallFails, EndsWithTheMessage) {
    check_answers("m gcc\no dkms\n", 0);
    install_answers(GetParam().answers);
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    // Runs once less than there are answers: four times for five attempts and not at all for a
    // single one. The fifth locked attempt goes to the error dialog without another question.
    for (size_t i = 1; i < GetParam().answers.size(); ++i) {
        ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel));
        t.type(key::Enter);
        ASSERT_TRUE(t.wait_gone("Retry"));
    }
    EXPECT_TRUE(fails_with(t, GetParam().message));
    EXPECT_EQ(pm_calls().size(), 2 + GetParam().answers.size());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// Both packages are listed, the optional one unmarked, although only the first line has to be
// mandatory for this message.
const std::string kGccFailed = std::string(kListFailure) +
                               "\n- gcc\n- dkms\n\nInstall these packages manually and start the "
                               "Brivane Tools installation again.";
const std::vector<Answer> kFourLocks{{"", 123}, {"", 123}, {"", 123}, {"", 123}};

// Makes five attempts in all, so `last` answers the final one allowed.
std::vector<Answer> four_locks_then(const Answer& last) {
    std::vector<Answer> answers = kFourLocks;
    answers.push_back(last);
    return answers;
}

// Only 123 is tried again: statuses 100 and 1 fail at the first attempt. The last case is killed
// by signal 9 and fails in spite of its exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, InstallFails,
    ::testing::Values(InstallFailure{four_locks_then({"", 123}), kUnknown},
                      InstallFailure{four_locks_then({"m gcc\no dkms\n", 123}), kGccFailed},
                      InstallFailure{{{"m gcc\no dkms\n", 100}}, kGccFailed},
                      InstallFailure{{{"o dkms\n", 1}}, kUnknown},
                      InstallFailure{{{"", 1}}, kUnknown},
                      InstallFailure{{{"m gcc\n", 0, 0, 9}}, kGccFailed.substr(0, 0) +
                                                                 std::string(kListFailure) +
                                                                 "\n- gcc\n\nInstall these "
                                                                 "packages manually and start "
                                                                 "the Brivane Tools "
                                                                 "installation again."}));

// A locked attempt's list is not the next attempt's answer.
TEST_F(RequiredPackages, AnAttemptThatPrintsNothingHasNoList) {
    check_answers("m gcc\n", 0);
    // The first attempt leaves a list behind and the second succeeds in silence; a list carried
    // over would bring up the notice.
    install_answers({{"m gcc\n", 123}, {"", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains(kNotice)) << t.dump();
    EXPECT_EQ(pm_calls().size(), 4u);
}

TEST_F(RequiredPackages, NoticeOfOptionalPackagesAfterTheToolsScript) {
    check_answers("m gcc\no dkms\n", 0);
    // The installation succeeds, but its output still names a package, which is what the notice
    // reports.
    install_answers({{"o dkms\n", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(wait_dialog(t, "Components installation", {"Ok"}));
    EXPECT_NE(text(t).find(std::string(kNotice) + " - dkms"), std::string::npos) << t.dump();
    // The tools' script has run; the reboot test has not.
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(sb.calls(Sandbox::kDetectX).empty());
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // The reboot test runs only once the notice has been closed.
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
}

// The notice depends on whether there is any output, not on a package being named: "\n" brings it
// up, while an empty output does not. For the check, the same newline means that nothing is
// missing.
TEST_F(RequiredPackages, ALoneNewlineStillGivesTheNotice) {
    check_answers("m gcc\n", 0);
    install_answers({{"\n", 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(agree(t));
    ASSERT_TRUE(t.wait_for("┤ Components installation ├"));
    EXPECT_NE(text(t).find(kNotice), std::string::npos) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

// Package names are data: directives in them are shown as they stand. A
// list too long for its dialog is cut at a whole line and counted, and what
// the message says after it stays.
TEST_F(RequiredPackages, AHugeListWithDirectivesIsShownLiterallyAndCut) {
    std::string list;
    // Used as a printf format, such a name would lose its %s and %d, and %n would write through an
    // argument that was never passed. The numbers 1000 to 1299 keep the lines equally long.
    for (int i = 0; i < 300; ++i) list += "m pkg%s%n%d-" + std::to_string(1000 + i) + "\n";
    check_answers(list, 0);
    install_answers({{list, 1}});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("- pkg%s%n%d-1000"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    // The window fits between the header and the help line, the question
    // in sight.
    EXPECT_TRUE(t.contains("┤ Component Installation ├")) << t.dump();
    EXPECT_TRUE(t.contains("Do you want to install them now?")) << t.dump();
    EXPECT_TRUE(t.row(0).starts_with("Brivane Tools Installer - ")) << t.dump();
    EXPECT_TRUE(t.row(23).starts_with("  <Tab> to switch")) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("┤ Error ├"));
    EXPECT_TRUE(t.contains("- pkg%s%n%d-1000"));
    EXPECT_NE(text(t).find("Install these packages manually"), std::string::npos) << t.dump();
    EXPECT_TRUE(t.row(0).starts_with("Brivane Tools Installer - ")) << t.dump();
    ASSERT_TRUE(t.wait_for("│  Exit  │"));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u);
    // The last record is the exit code, so the error is the one before it.
    const std::string& error = records[records.size() - 2];
    std::string display = list;
    // Puts '-' over the first character of each line, "m pkg" becoming "- pkg". Lines are 17
    // bytes, so `at` goes 0, 17, 34 and stops at 5100, the size. The list must end in a newline:
    // otherwise `find` gives npos, adding 1 makes it 0, and the loop starts over without end.
    for (size_t at = 0; at < display.size(); at = display.find('\n', at) + 1) display[at] = '-';
    // "Error: ", the heading, whole lines of the list, the count of the rest,
    // the advice after the list.
    const std::string head = "Error: " + std::string(kListFailure) + "\n";
    const std::string tail =
        "\nInstall these packages manually and start the Brivane Tools installation again.\n";
    // Both ends are checked before the lengths are subtracted, since the cut below means something
    // only when they are there.
    ASSERT_TRUE(error.starts_with(head) && error.ends_with(tail)) << error;
    std::string shown = error.substr(head.size(), error.size() - head.size() - tail.size());
    std::size_t more = shown.rfind("... and ");
    ASSERT_NE(more, std::string::npos) << error;
    // What is shown must be the beginning of the list, with no line skipped or changed.
    EXPECT_TRUE(display.starts_with(shown.substr(0, more)));
    int lines = 0;
    for (char c : shown.substr(0, more)) lines += c == '\n';
    EXPECT_GT(lines, 0);
    // Shown and counted lines add up to the whole list: after 12 lines it must read "... and 288
    // more".
    EXPECT_EQ(shown.substr(more), "... and " + std::to_string(300 - lines) + " more\n");
}

// A name cut inside a UTF-8 sequence: newt's layout is never given bytes it
// cannot decode, the screen shows a replacement, the log keeps every byte.
TEST_F(RequiredPackages, ATruncatedUtf8SequenceIsShownAsAReplacement) {
    // \xE2\x82 opens a three-byte sequence, but a newline stands where the third byte belongs; a
    // decoder relying on the first byte alone would swallow the line's end.
    const std::string list = "m " + std::string(50, 'x') + std::string(20, ' ') + "\xE2\x82\n" +
                             std::string(70, 'z') + "\n";
    check_answers(list, 0);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Do you want to install them now?"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("- " + std::string(50, 'x'))) << t.dump();
    // The UTF-8 form of U+FFFD, the replacement character.
    EXPECT_TRUE(t.contains("\xEF\xBF\xBD")) << t.dump();
    EXPECT_NE(sb.log().find(list), std::string::npos) << "the log lost bytes of the output";
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

TEST_F(RequiredPackages, AHundredThousandMissingPackagesStillAskTheQuestion) {
    std::string list;
    list.reserve(100000 * 20);
    // Counting from 100000 keeps six digits throughout, so a line takes 17 bytes and the 20
    // reserved for each are enough without growing the string.
    for (int i = 0; i < 100000; ++i) list += "m package-" + std::to_string(100000 + i) + "\n";
    check_answers(list, 0);
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("- package-100000"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("Do you want to install them now?")) << t.dump();
    std::string shown = text(t);
    std::size_t more = shown.find("... and ");
    ASSERT_NE(more, std::string::npos) << t.dump();
    int count = 0;
    // Counts the names visible on the screen; `++at` steps past the start of a match so that the
    // next search does not find it again.
    for (std::size_t at = 0; (at = shown.find("- package-", at)) != std::string::npos; ++at) ++count;
    // With 10 names in sight the dialog must count 99990 more.
    EXPECT_NE(shown.find("... and " + std::to_string(100000 - count) + " more"),
              std::string::npos)
        << t.dump();
    t.type(key::Enter);
    // The third call is the installation, after the check and the plan; waiting for it makes sure
    // that the last call examined next is that one.
    ASSERT_TRUE(t.wait_until([&] { return sb.calls(Sandbox::kPm).size() >= 3; },
                             "the installation to start"));
    EXPECT_EQ(sb.calls(Sandbox::kPm).back(),
              "--install voduza --logfile /var/log/brivane-tools-install.log");
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

// A list far too long for any dialog costs no copy of it: under a data
// limit a few times its size, which the capture itself fits, the question
// still names the packages that fit and counts the rest. (The list stands
// in for a gigabyte of output: what the limit leaves is what a machine
// with memory for little more than the capture has.)
TEST_F(RequiredPackages, AListOfTensOfMegabytesStillNamesThePackagesThatFit) {
    // 16-byte lines, 64 MiB of them after the first.
    constexpr long kLines = 64L * 1024 * 1024 / 16;
    // "m package-names" and its newline are 16 bytes, so `head` cuts the endless output of `yes`
    // exactly at the end of a line, after 4194304 of them. Calls other than the check succeed at
    // once.
    sb.fixture_script(Sandbox::kPm,
                      "[ \"$1\" = --check ] || exit 0\n"
                      "printf 'm first-package\\n'\n"
                      "yes 'm package-names' | head -c " +
                          std::to_string(kLines * 16) + "\nexit 0\n");
    // In KiB: the capture and the program with room to spare, not three
    // copies of the list. The address sanitizer's own reservations pass any
    // such limit: its build checks what is shown, the plain build the memory.
#ifdef __SANITIZE_ADDRESS__
    const std::string limit = "unlimited";
#else
    // 200 MiB for a list of 64 MiB: three copies would take 192 and leave too little for the rest
    // of the program.
    const std::string limit = "204800";
#endif
    // The shell sets the limit on itself and `exec` then puts the installer in its place, so the
    // installer inherits the limit and is the very process whose exit status is checked at the
    // end.
    Terminal t(sb.command(
        {"/bin/sh", "-c", "ulimit -d " + limit + " && exec " + shell_quote(sb.setup_path())},
        sb.dir()));
    ASSERT_TRUE(go_on(t));
    // Longer than the usual wait, as 64 MiB have to be produced and read before the question
    // appears.
    ASSERT_TRUE(t.wait_for(kConsentEnd, 30s));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    std::string shown = text(t);
    EXPECT_NE(shown.find(std::string(kConsent) + " - first-package - package-names"),
              std::string::npos)
        << t.dump();
    long count = 0;
    for (std::size_t at = 0; (at = shown.find("- package-names", at)) != std::string::npos; ++at)
        ++count;
    // "first-package" is in neither `count` nor `kLines`, so the difference is still the number of
    // lines left out: with 8 "package-names" in sight, 4194296 more.
    EXPECT_NE(shown.find("... and " + std::to_string(kLines - count) + " more " + kConsentEnd),
              std::string::npos)
        << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

}  // namespace
}  // namespace screen
