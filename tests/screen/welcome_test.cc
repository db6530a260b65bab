// The header, the help line and the welcome question, as a user meets them.
#include <cstdio>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

class Welcome : public SandboxTest {};

TEST_F(Welcome, QuestionWithNextFocused) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("┤ Brivane Tools Installer ├"));
    EXPECT_TRUE(t.contains("Information on installing Brivane Tools is available"));
    EXPECT_TRUE(t.contains("Click \"Cancel\" at any moment to stop installing."));
    // Both buttons on one row, "Next >" to the left.
    Pos next = t.find_button("Next >"), cancel = t.find_button("Cancel");
    EXPECT_EQ(next.row, cancel.row);
    EXPECT_LT(next.col, cancel.col);
    // Nothing has run while the question is up.
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// Carries {columns, rows}. A value-parameterised test needs TestWithParam as a base, so this one
// does not derive from SandboxTest, and the test makes and checks its own Sandbox.
class HeaderAndHelpLine : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(HeaderAndHelpLine, OnTheTopAndBottomRows) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    auto [cols, rows] = GetParam();
    Terminal t(sb.installer(), cols, rows);
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_for("<Space> to select"));
    // rfind with start position 0 can match at index 0 alone, so this is a prefix test: the text
    // after the dash is left open.
    EXPECT_EQ(t.row(0).rfind("Brivane Tools Installer - ", 0), 0u) << t.dump();
    // Rows count from 0, so in the 80x24 case the help line is looked for in row 23, and the whole
    // row must equal the text.
    EXPECT_EQ(t.row(rows - 1), "  <Tab> to switch between elements  |  <Space> to select")
        << t.dump();
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeaderAndHelpLine,
                         ::testing::Values(std::pair{80, 24}, std::pair{100, 30}),
                         [](const auto& info) {
                             // Gives names such as 80x24. gtest accepts just letters, digits and
                             // underscores here, which is why an x joins the numbers.
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

TEST_F(Welcome, CancelThenNoBringsTheQuestionBack) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    EXPECT_TRUE(t.contains("┤ Warning ├"));
    // The warning opens with " No " focused, so the Enter below declines without a Tab.
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    EXPECT_TRUE(t.wait_for("Cancel │"));
    EXPECT_TRUE(t.contains(kWelcomeText));
    EXPECT_TRUE(t.running());
    // An empty list here means that the one call compared at the end of the test comes from the
    // second pass through the question.
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    // The question still works: going on runs the installation.
    ASSERT_TRUE(t.tab_to("Next >", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

TEST_F(Welcome, CancelThenYesEndsWithStatusZero) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    auto records = sb.log_records();
    // front() and back() below need at least one record, hence the ASSERT.
    ASSERT_FALSE(records.empty()) << sb.log();
    // "\n\nBrivane Tools MAJOR.MINOR.PATCH-BUILD Installer started.\n"
    const std::string& start = records.front();
    const std::string head = "\n\nBrivane Tools ", tail = " Installer started.\n";
    // The size is checked too because head and tail could share the space between them: a record
    // of 35 characters would match both ends, and 35 - 16 - 20 would wrap in the substr below. A
    // record of 45 leaves 9, enough for "1.2.3-456".
    ASSERT_TRUE(start.size() > head.size() + tail.size() && start.starts_with(head) &&
                start.ends_with(tail))
        << start;
    std::string version = start.substr(head.size(), start.size() - head.size() - tail.size());
    unsigned major, minor, patch, build;
    char end;
    // The trailing %c catches anything after the build number: "1.2.3-4" converts 4 items,
    // "1.2.3-4x" 5 and "1.2.3" 3.
    EXPECT_EQ(std::sscanf(version.c_str(), "%u.%u.%u-%u%c", &major, &minor, &patch, &build, &end),
              4)
        << version;
    EXPECT_EQ(records.back(), "Exiting with code 0\n") << sb.log();
}

// F12 ends the question as "Next >" does (Escape is its "Cancel": see
// escape_test.cc).
TEST_F(Welcome, F12GoesOn) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(key::F12);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_FALSE(t.contains(kConfirmText));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
}

}  // namespace
}  // namespace screen
