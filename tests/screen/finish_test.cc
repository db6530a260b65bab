// The toolkit's finish screens, each opened alone through the test driver and
// used from the keyboard.
#include <cctype>
#include <cstring>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kText = "Congratulations! All is done.";

// Until the screen is complete with `focus` focused: among both buttons when
// "Reboot" is offered, else on " Exit " alone.
::testing::AssertionResult wait_finish_focus(Terminal& t, bool reboot, const std::string& focus) {
    // With two buttons on screen the wait needs the whole set to tell which one has the focus; a
    // lone " Exit " has no rival, so the cursor's place is enough.
    if (reboot) return t.wait_focus(focus, kFinishButtons);
    return wait_cursor_on(t, focus);
}

// A plain fixture, so the TEST_F cases use it directly and the parameterised classes below add
// only WithParamInterface to it.
class Finish : public SandboxTest {};

// ---- scrFinished ----

struct FinishCase {
    const char* name;
    // Both flags go to the driver as text. "0" here leaves "Reboot" out, and focus_reboot then has
    // no effect: "0" with "1" still opens on " Exit ".
    const char* with_reboot;
    const char* focus_reboot;
    std::string focused;  // as the screen opens
    std::string_view key;
    // 1 only when Enter is pressed on "Reboot"; each other way out gives 0.
    int result;
};
// GoogleTest finds this by argument type and prints the case's name in failure messages instead of
// the struct's raw bytes.
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class FinishWays : public Finish, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishWays, FocusAndResult) {
    const FinishCase& c = GetParam();
    bool reboot = std::strcmp(c.with_reboot, "0") != 0;
    Terminal t(sb.driver({"scrFinished", "All done", kText, c.with_reboot, c.focus_reboot}));
    ASSERT_TRUE(t.wait_for(kText));
    ASSERT_TRUE(wait_finish_focus(t, reboot, c.focused));
    EXPECT_TRUE(t.contains("┤ All done ├")) << t.dump();
    if (reboot) {
        // Side by side with no blank column between them: " Exit " first,
        // then "Reboot" right after its frame.
        Pos exit = t.find_button(" Exit "), boot = t.find_button("Reboot");
        EXPECT_EQ(exit.row, boot.row) << t.dump();
        // " Exit " is 6 long, so "Reboot" must start 6 + 5 = 11 columns after it: with " Exit " at
        // column 30, "Reboot" is at 41.
        EXPECT_EQ(boot.col, exit.col + static_cast<int>(std::strlen(" Exit ")) + 5) << t.dump();
    } else {
        EXPECT_FALSE(t.contains("Reboot")) << t.dump();
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// F12 and Escape are tried with "Reboot" focused as well, to show that neither key takes the
// focused button's result.
INSTANTIATE_TEST_SUITE_P(
    FinishCases, FinishWays,
    ::testing::Values(FinishCase{"Reboot_Focused_Enter", "1", "1", "Reboot", key::Enter, 1},
                      FinishCase{"Reboot_ExitFocused_Enter", "1", "0", " Exit ", key::Enter, 0},
                      FinishCase{"NoReboot_FocusFlag_Enter", "0", "1", " Exit ", key::Enter, 0},
                      FinishCase{"Reboot_Focused_F12", "1", "1", "Reboot", key::F12, 0},
                      FinishCase{"Reboot_Focused_Escape", "1", "1", "Reboot", key::Escape, 0},
                      FinishCase{"NoReboot_F12", "0", "0", " Exit ", key::F12, 0},
                      FinishCase{"NoReboot_Escape", "0", "1", " Exit ", key::Escape, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// " Exit " alone keeps the right end of the row where the pair ends.
TEST_F(Finish, ExitAloneEndsWhereThePairEnds) {
    // Returns the column just past the last button's label. The checks inside are EXPECT because
    // ASSERT's bare return would not compile in a lambda that returns an int.
    auto right_end = [&](const char* with_reboot, const std::string& last) {
        Terminal t(sb.driver({"scrFinished", "All done", kText, with_reboot, "0"}));
        EXPECT_TRUE(t.wait_for(kText));
        EXPECT_TRUE(wait_finish_focus(t, with_reboot[0] != '0', " Exit "));
        // Measured before Enter, while the screen is still up.
        int end = t.find_button(last).col + static_cast<int>(last.size());
        t.type(key::Enter);
        EXPECT_TRUE(ends_with_result(t, 0));
        return end;
    };
    EXPECT_EQ(right_end("0", " Exit "), right_end("1", "Reboot"));
}

// ---- scrFinishedWithCheckBox ----

struct CheckCase {
    const char* name;
    // Any text but "0" opens the box marked, so "5" does too.
    const char* state;  // on entry
    bool toggle;        // Space on the check box first
    std::string_view key;
    const char* checked;  // as the driver reports it
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FinishCheckBox : public Finish, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FinishCheckBox, StateComesBack) {
    const CheckCase& c = GetParam();
    const std::string label = "Show the release notes";
    bool marked = std::strcmp(c.state, "0") != 0;
    // The last two arguments offer "Reboot" but leave the focus on " Exit ", so Enter without a
    // toggle ends with 0.
    Terminal t(sb.driver(
        {"scrFinishedWithCheckBox", "All done", kText, label, c.state, "1", "0"}));
    ASSERT_TRUE(t.wait_for(label));
    ASSERT_TRUE(t.wait_focus(" Exit ", kFinishButtons));
    EXPECT_TRUE(t.contains(std::string(marked ? "[*] " : "[ ] ") + label)) << t.dump();
    // Between the text and the buttons.
    EXPECT_GT(t.find(label).row, t.find(kText).row) << t.dump();
    EXPECT_LT(t.find(label).row, t.find_button(" Exit ").row) << t.dump();
    if (c.toggle) {
        // Tab past "Reboot" wraps round to the check box.
        ASSERT_TRUE(t.tab_to("Reboot", kFinishButtons));
        t.type(key::Tab);
        // The check box is not among kFinishButtons, so its focus is recognised by the cursor's
        // row. Space goes to whatever has the focus, so it must wait for this.
        ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == t.find(label).row; },
                                 "the cursor on the check box"));
        t.type(key::Space);
        // The flipped mark has to be drawn before the closing key is sent, which proves that Space
        // reached the box.
        ASSERT_TRUE(t.wait_for(std::string(marked ? "[ ] " : "[*] ") + label));
    }
    // In the toggled cases the focus is still on the check box here, so F12 and Escape close the
    // screen from there.
    t.type(c.key);
    ASSERT_TRUE(ends_with_result(t, 0));
    Pos reported = t.find("checked=");
    ASSERT_GE(reported.row, 0) << t.dump();
    // The whole row is compared, not just its start, so extra digits after the expected value
    // would fail.
    EXPECT_EQ(t.row(reported.row), std::string("checked=") + c.checked) << t.dump();
}

// "5" left alone comes back as "1": the screen reports marked or clear, not the text it was given.
// The toggled cases leave by F12 and Escape, which must keep the change.
INSTANTIATE_TEST_SUITE_P(
    FinishCases, FinishCheckBox,
    ::testing::Values(CheckCase{"Marked_LeftAlone", "5", false, key::Enter, "1"},
                      CheckCase{"Clear_LeftAlone", "0", false, key::Enter, "0"},
                      CheckCase{"Clear_Toggled_F12", "0", true, key::F12, "1"},
                      CheckCase{"Marked_Toggled_Escape", "1", true, key::Escape, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter on "Reboot" gives 1 here too, and the untouched box is still reported next to that result.
TEST_F(Finish, CheckBoxScreenRebootsLikeThePlainOne) {
    Terminal t(sb.driver(
        {"scrFinishedWithCheckBox", "All done", kText, "Show the notes", "0", "1", "1"}));
    ASSERT_TRUE(t.wait_for("Show the notes"));
    ASSERT_TRUE(t.wait_focus("Reboot", kFinishButtons));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
    EXPECT_TRUE(t.contains("checked=0")) << t.dump();
}

// ---- plain mode ----

struct PlainCase {
    const char* name;
    // The function's name comes first, then its arguments in the order the screen tests use.
    std::vector<std::string> args;
    std::string output;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class FinishPlain : public Finish, public ::testing::WithParamInterface<PlainCase> {};

// Both cases ask for "Reboot" with the focus on it, yet must end with result=0. The output is
// compared whole, so the title "T" must not appear in it.
TEST_P(FinishPlain, PrintsTheTextAndNoReboot) {
    EXPECT_EQ(plain_driver_output(sb, GetParam().args), GetParam().output);
}

// Unlike on the screen, where "5" comes back as "1", plain mode hands "5" back unchanged.
INSTANTIATE_TEST_SUITE_P(
    FinishScreens, FinishPlain,
    ::testing::Values(
        PlainCase{"scrFinished", {"scrFinished", "T", "All done.", "1", "1"},
                  "All done.\nresult=0\n"},
        // The state stays as it came in.
        PlainCase{"scrFinishedWithCheckBox",
                  {"scrFinishedWithCheckBox", "T", "All done.", "Notes", "5", "1", "1"},
                  "All done.\nchecked=5\nresult=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
