// The toolkit's installer steps: the licence agreement from the working
// directory, the archives' check and the Xen migration choice, each run
// through the test driver from the sandbox's package root.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

// Runs single installer steps through the test driver and checks how each one ends. A step that
// returns is known by the "result=" the driver prints, with "choice=" before it for the Xen
// question; one that ends the run is known by its exit status, its last log records and the lack
// of a result. Tests put the files a step looks for into the package root first, then start the
// driver in a terminal, or with --plain where no question is asked. The parameter tables pair keys
// or file lists with the expected outcome.
const char* kNoLicense = "License agreement file 'LICENSE' cannot be found";
// The report is appended to this, and it begins with a newline, so this text stands alone on the
// dialog's first line.
const char* kArchivesFailed = "An error occurred when checking archives: ";
const char* kXenText = "The installer has detected the Xen virtualization layer on the server.";
// The list's first entry, current at the start and reported as choice 0; the entry below it is
// choice 1.
const char* kWhole = "Migrate the entire server";
const char* kVms = "Migrate Xen virtual machines only";

class Steps : public SandboxTest {
protected:
    // Creates or overwrites a file, byte for byte. An ofstream makes no directories, so a name
    // such as "installer/LICENSE" relies on the directory being there already.
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(sb.package_root() + "/" + name, std::ios::binary) << bytes;
    }
    // The run ended through the error dialog: the message's lines shown one
    // under the other, " Exit " pressed, status 1, and the message logged
    // before the exit.
    void expect_fatal(Terminal& t, const std::string& message) {
        ASSERT_TRUE(wait_dialog(t, "Error", {" Exit "}));
        // Two missing archives, for example, make three lines: the heading at row r, then one file
        // each at r + 1 and r + 2, in the same column.
        std::vector<std::string> lines = split_lines(message);
        Pos first = t.find(lines[0]);
        // A text that is not on the screen has a negative row, and the positions expected below
        // would then be worked out from nonsense.
        ASSERT_GE(first.row, 0) << t.dump();
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(t.find(lines[i]), (Pos{first.row + static_cast<int>(i), first.col}))
                << t.dump();
        t.type(key::Enter);
        EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
        // No result on the screen means that the step ended the run itself and did not return to
        // the driver.
        EXPECT_FALSE(t.contains("result=")) << t.dump();
        auto records = sb.log_records();
        // Guards the index below: with fewer than two records size() - 2 would wrap round.
        ASSERT_GE(records.size(), 2u) << sb.log();
        // A message of several lines is a single record, so it is compared whole, newlines
        // included.
        EXPECT_EQ(records[records.size() - 2], "Error: " + message + "\n");
        EXPECT_EQ(records.back(), "Exiting with code 1\n");
    }
    // Only the driver's path is quoted. The arguments go to the shell as they are, which splits
    // them at spaces, so names with special characters would need quoting by the caller.
    ShellResult plain(const std::string& args) {
        return sb.shell(shell_quote(sb.driver_path()) + " --plain " + args);
    }
};

// ---- license_agreement_show ----

struct LicenseCase {
    const char* name;
    std::string pressed;  // "" to press where the focus starts
    std::string_view key;
    // 1 for accepted, 0 for declined.
    int result;
};
void PrintTo(const LicenseCase& c, std::ostream* os) { *os << c.name; }

class LicenseShown : public Steps, public ::testing::WithParamInterface<LicenseCase> {};

TEST_P(LicenseShown, AnswersAcceptOrDecline) {
    const LicenseCase& c = GetParam();
    // The file must exist before the driver starts; without it the step ends the run instead of
    // showing the agreement.
    put("LICENSE", "The terms of the Brivane Tools licence.\n");
    Terminal t(sb.driver({"license_agreement_show"}));
    ASSERT_TRUE(t.wait_for("The terms of the Brivane Tools licence."));
    ASSERT_TRUE(t.wait_focus(" Decline ", kLicense));
    EXPECT_TRUE(t.contains("┤ License Agreement ├")) << t.dump();
    if (!c.pressed.empty()) {
        // The text box with its scroll bar takes its turn in between.
        t.type(key::Tab);
        // The round is " Decline ", text box, " Accept ", hence two Tabs.
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus(c.pressed, kLicense));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// In the Escape case the focus is on " Accept " and the result is still 0: Escape declines
// wherever the focus stands.
INSTANTIATE_TEST_SUITE_P(Answers, LicenseShown,
                         ::testing::Values(LicenseCase{"Decline", "", key::Enter, 0},
                                           LicenseCase{"Accept", " Accept ", key::Enter, 1},
                                           LicenseCase{"Escape", " Accept ", key::Escape, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a regular file named LICENSE in the working directory counts.
class LicenseMissing : public Steps, public ::testing::WithParamInterface<const char*> {};

// For "none" nothing is created. In the other two places something is called LICENSE, yet the
// message is the same as if there were nothing.
TEST_P(LicenseMissing, EndsTheRunNamingTheFile) {
    std::string what = GetParam();
    if (what == "directory") std::filesystem::create_directory(sb.package_root() + "/LICENSE");
    if (what == "elsewhere") put("installer/LICENSE", "Not where it is looked for.\n");
    Terminal t(sb.driver({"license_agreement_show"}));
    expect_fatal(t, kNoLicense);
}

INSTANTIATE_TEST_SUITE_P(Places, LicenseMissing,
                         ::testing::Values("none", "directory", "elsewhere"));

TEST_F(Steps, LicenseInPlainModeIsAcceptedAndItsLackIsFatal) {
    put("LICENSE", "Terms.\n");
    ShellResult with = plain("license_agreement_show");
    EXPECT_EQ(with.status, ExitStatus::code(0)) << with.err;
    EXPECT_EQ(with.out, "result=1\n");
    // Both halves share one sandbox, so the file is taken away before the second run.
    std::filesystem::remove(sb.package_root() + "/LICENSE");
    ShellResult without = plain("license_agreement_show");
    EXPECT_EQ(without.status, ExitStatus::code(1));
    // In plain mode the message goes to stderr without the "Error: " that the log puts before it,
    // and stdout stays empty because no result is reached.
    EXPECT_EQ(without.err, std::string(kNoLicense) + "\n");
    EXPECT_EQ(without.out, "");
}

// ---- check_archive_packages ----

// The report: for each archive that is not a regular file, in order, a
// newline, "file '", the path as it stands and "': " with the reason the
// examination gave.
struct ArchiveCase {
    const char* name;
    // Passed to the step in this order, which is also the order of the report.
    std::vector<std::string> archives;
    std::vector<std::string> lines;  // of the report, after its leading newline
};
void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class ArchivesSomeMissing : public Steps, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchivesSomeMissing, WarnsWithTheReport) {
    const ArchiveCase& c = GetParam();
    // Each case lists this file too: if none of the archives were there, the step would end the
    // run instead of warning. The link made next points to itself, so following it can never reach
    // a file.
    put("present.tgz", "archive");
    ::symlink("loop.tgz", (sb.package_root() + "/loop.tgz").c_str());
    std::vector<std::string> args{"check_archive_packages"};
    args.insert(args.end(), c.archives.begin(), c.archives.end());
    Terminal t(sb.driver(args));
    ASSERT_TRUE(t.wait_for("┤ Warning ├"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    // The report's leading newline is the box's first, empty row.
    Pos first = t.find(c.lines[0]);
    // The row above this one is read next, so the line must have been found.
    ASSERT_GE(first.row, 0) << t.dump();
    EXPECT_TRUE(t.row(first.row - 1).find("│ ") != std::string::npos) << t.dump();
    // The set works on bytes: it holds the space and the bytes that make up the border character,
    // so a row that passes is empty between its borders.
    EXPECT_EQ(t.row(first.row - 1).find_first_not_of(" │"), std::string::npos) << t.dump();
    // Each further line is expected one row lower in the same column, which also shows that no
    // line was wrapped.
    for (std::size_t i = 1; i < c.lines.size(); ++i)
        EXPECT_EQ(t.find(c.lines[i]), (Pos{first.row + static_cast<int>(i), first.col}))
            << t.dump();
    EXPECT_FALSE(t.contains("file 'present.tgz'")) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// A path below present.tgz fails because a regular file is used as a directory. "installer" can be
// examined without an error, so its reason is the step's own wording and not a system message. The
// names with percent signs would come out changed if a path were ever used as a printf format.
INSTANTIATE_TEST_SUITE_P(
    Reports, ArchivesSomeMissing,
    ::testing::Values(
        ArchiveCase{"PresentAndMissing",
                    {"present.tgz", "missing.tgz"},
                    {"file 'missing.tgz': No such file or directory"}},
        ArchiveCase{"MissingFirst",
                    {"missing.tgz", "present.tgz"},
                    {"file 'missing.tgz': No such file or directory"}},
        ArchiveCase{"DirectoryCountsAsMissing",
                    {"present.tgz", "installer"},
                    {"file 'installer': not a regular file"}},
        ArchiveCase{"EachReasonItsOwn",
                    {"present.tgz", "present.tgz/inner.tgz", "loop.tgz", "gone.tgz"},
                    {"file 'present.tgz/inner.tgz': Not a directory",
                     "file 'loop.tgz': Too many levels of symbolic links",
                     "file 'gone.tgz': No such file or directory"}},
        ArchiveCase{"PercentShownLiterally",
                    {"present.tgz", "100%s.tgz", "x%n%d.tgz"},
                    {"file '100%s.tgz': No such file or directory",
                     "file 'x%n%d.tgz': No such file or directory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The warning's answers: "Next >" and F12 go on, a confirmed cancel gives 0.
struct WarningCase {
    const char* name;
    std::string_view key;
    bool confirm;  // the key leads to the cancel confirmation, answered " Yes "
    // 1 to go on despite the missing archive, 0 for a confirmed cancel.
    int result;
};
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class ArchivesWarning : public Steps, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ArchivesWarning, Answer) {
    const WarningCase& c = GetParam();
    put("present.tgz", "archive");
    Terminal t(sb.driver({"check_archive_packages", "present.tgz", "missing.tgz"}));
    ASSERT_TRUE(t.wait_for("missing.tgz"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(c.key);
    if (c.confirm) {
        ASSERT_TRUE(t.wait_for(kConfirmText));
        // " No " has the focus at first, so Enter without the move to " Yes " would only close the
        // confirmation.
        ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
        ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
        t.type(key::Enter);
    }
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(Answers, ArchivesWarning,
                         ::testing::Values(WarningCase{"Next", key::Enter, false, 1},
                                           WarningCase{"F12", key::F12, false, 1},
                                           WarningCase{"Escape", key::Escape, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reaches the confirmation through the "Cancel" button, where the table above does so with Escape;
// both must give 0.
TEST_F(Steps, ArchivesWarningCancelConfirmedGivesZero) {
    put("present.tgz", "archive");
    Terminal t(sb.driver({"check_archive_packages", "present.tgz", "missing.tgz"}));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// With none of the archives there is nothing to go on with, so the report comes in the error
// dialog and the run ends with status 1.
TEST_F(Steps, ArchivesAllMissingEndTheRunWithTheReport) {
    Terminal t(sb.driver({"check_archive_packages", "first.tgz", "second.tgz"}));
    expect_fatal(t, std::string(kArchivesFailed) +
                        "\nfile 'first.tgz': No such file or directory"
                        "\nfile 'second.tgz': No such file or directory");
}

// Nothing missing: 1 at once, without a screen that would wait for a key.
class ArchivesNoneMissing : public Steps,
                            public ::testing::WithParamInterface<std::vector<std::string>> {};

// An empty list counts as nothing missing and gives 1, although no archive is present either; it
// must not be taken for the case where all are missing.
TEST_P(ArchivesNoneMissing, GoesOnWithoutAScreen) {
    put("present.tgz", "archive");
    put("second.tgz", "archive");
    std::vector<std::string> args{"check_archive_packages"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    Terminal t(sb.driver(args));
    EXPECT_TRUE(ends_with_result(t, 1));
}

// The names come from the list's length, Archives0 to Archives2. A second list of the same length
// would give a duplicate name, which GoogleTest refuses.
INSTANTIATE_TEST_SUITE_P(Lists, ArchivesNoneMissing,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"present.tgz"},
                                           std::vector<std::string>{"present.tgz", "second.tgz"}),
                         [](const auto& info) { return "Archives" + std::to_string(info.param.size()); });

TEST_F(Steps, ArchivesInPlainMode) {
    put("present.tgz", "archive");
    // With one archive present the warning needs no answer in plain mode and the step gives 1;
    // with none present the report goes to stderr and the status is 1.
    ShellResult some = plain("check_archive_packages present.tgz missing.tgz");
    EXPECT_EQ(some.status, ExitStatus::code(0)) << some.err;
    EXPECT_EQ(some.out, "result=1\n");
    ShellResult all = plain("check_archive_packages first.tgz");
    EXPECT_EQ(all.status, ExitStatus::code(1));
    EXPECT_EQ(all.err, std::string(kArchivesFailed) +
                           "\nfile 'first.tgz': No such file or directory\n");
}

// ---- ask_xen_installation ----

// The list's current entry holds the cursor.
::testing::AssertionResult current_is(Terminal& t, const char* label) {
    // The row is tested for being found first, so that an absent label can never match the cursor.
    // Both positions are read anew at each try, and only rows are compared, as the cursor may
    // stand anywhere along the entry.
    return t.wait_until([&] { return t.find(label).row >= 0 && t.cursor().row == t.find(label).row; },
                        std::string("\"") + label + "\" current");
}

struct XenCase {
    const char* name;
    bool second;  // Down to the second entry first
    std::string_view key;
    // The value the driver prints after "choice=": 0 for the first entry, 1 for the second.
    int choice;
};
void PrintTo(const XenCase& c, std::ostream* os) { *os << c.name; }

class XenChoice : public Steps, public ::testing::WithParamInterface<XenCase> {};

TEST_P(XenChoice, WritesTheChoice) {
    const XenCase& c = GetParam();
    Terminal t(sb.driver({"ask_xen_installation", "7"}));
    ASSERT_TRUE(t.wait_for("┤ Xen Virtualization Layer Detected ├"));
    ASSERT_TRUE(current_is(t, kWhole));
    EXPECT_NE(flowed(t.screen_text()).find(std::string(kXenText) +
                                           " Please choose what you want to migrate to the "
                                           "Brivane server."),
              std::string::npos)
        << t.dump();
    // The entries stand directly under each other, so a single Down leads from the first to the
    // second.
    EXPECT_EQ(t.find(kVms), (Pos{t.find(kWhole).row + 1, t.find(kWhole).col})) << t.dump();
    if (c.second) {
        t.type(key::Down);
        ASSERT_TRUE(current_is(t, kVms));
    }
    t.type(c.key);
    // The result is 0 for either entry; only "choice=" tells them apart.
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("choice=" + std::to_string(c.choice))) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(Entries, XenChoice,
                         ::testing::Values(XenCase{"Whole", false, key::Enter, 0},
                                           XenCase{"VirtualMachines", true, key::Enter, 1},
                                           XenCase{"F12_TakesTheCurrent", true, key::F12, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tab moves the focus away from the list, and the entry chosen before it must still be the one
// that "Next >" takes.
TEST_F(Steps, XenNextButtonTakesTheCurrentEntry) {
    Terminal t(sb.driver({"ask_xen_installation", "7"}));
    ASSERT_TRUE(current_is(t, kWhole));
    t.type(key::Down);
    ASSERT_TRUE(current_is(t, kVms));
    t.type(key::Tab);
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("choice=1")) << t.dump();
}

// A cancel the user confirms ends the run with status 0 and writes nothing.
class XenCancel : public Steps, public ::testing::WithParamInterface<bool> {};

TEST_P(XenCancel, ConfirmedEndsTheRun) {
    // False takes the way over the buttons, true presses Escape on the list; both must lead to the
    // same confirmation.
    bool escape = GetParam();
    Terminal t(sb.driver({"ask_xen_installation", "7"}));
    ASSERT_TRUE(current_is(t, kWhole));
    if (escape) {
        t.type(key::Escape);
    } else {
        t.type(key::Tab);
        // Each focus change is waited for before the next key, so that Enter cannot land on "Next
        // >" and take the entry.
        ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
        t.type(key::Enter);
    }
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // Neither value is printed, since the run ends inside the step and the driver never gets its
    // answer back.
    EXPECT_FALSE(t.contains("choice=")) << t.dump();
    EXPECT_FALSE(t.contains("result=")) << t.dump();
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "Exiting with code 0\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, XenCancel, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Escape" : "CancelButton"; });

// After " No " the list is open again with its first entry current, so F12 gives choice 0 rather
// than a cancel.
TEST_F(Steps, XenCancelAnsweredNoKeepsTheChoiceOpen) {
    Terminal t(sb.driver({"ask_xen_installation", "7"}));
    ASSERT_TRUE(current_is(t, kWhole));
    t.type(key::Escape);
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    t.type(key::F12);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("choice=0")) << t.dump();
}

// No question is asked in plain mode and the first entry is taken. The whole output is compared,
// so the order of the two lines counts as well.
TEST_F(Steps, XenInPlainModeChoosesTheWholeServer) {
    EXPECT_EQ(plain_driver_output(sb, {"ask_xen_installation", "7"}), "choice=0\nresult=0\n");
}

TEST_F(Steps, XenInGerman) {
    // GTEST_SKIP returns from the test, so the lookups below run only where a catalogue exists.
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    std::string title = german(sb, "Xen Virtualization Layer Detected");
    std::string text = german(sb,
                              "The installer has detected the Xen virtualization layer on the "
                              "server. Please choose what you want to migrate to the Brivane "
                              "server.");
    // A title that came back untranslated would let the wait below pass on the English screen, so
    // the two must differ.
    ASSERT_NE(title, "Xen Virtualization Layer Detected");
    const Labels buttons{german(sb, "Next >"), german(sb, "Cancel")};
    Terminal t(sb.driver({"ask_xen_installation", "7"}, {"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_for("┤ " + title + " ├"));
    // Works with the English label because the entries are not translated, unlike the title, the
    // text and the buttons.
    ASSERT_TRUE(current_is(t, kWhole));
    EXPECT_NE(flowed(t.screen_text()).find(text), std::string::npos) << text << "\n" << t.dump();
    // The entries' labels are shown as they stand.
    EXPECT_TRUE(t.contains(kVms)) << t.dump();
    // The buttons are looked up by their translated labels; a negative row means that one is not
    // on the screen.
    for (const std::string& label : buttons) EXPECT_GE(t.find_button(label).row, 0) << t.dump();
    t.type(key::Down);
    ASSERT_TRUE(current_is(t, kVms));
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("choice=1")) << t.dump();
}

}  // namespace
}  // namespace screen
