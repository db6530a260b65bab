// The toolkit's question screens, dialog frame, message boxes and fatal-error
// dialog, each opened alone through the test driver and used from the keyboard.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

// In the order of the screen, left to right, as the three-way test checks.
const Labels kThreeButtons{"Next", "Skip", "Cancel"};

// Turns a key into a test name, since GoogleTest accepts only letters, digits and underscores
// there and the control bytes of a key would be refused. Two unlisted keys in one suite would both
// become "key", and duplicate names are refused as well.
std::string key_name(std::string_view k) {
    if (k == key::Enter) return "Enter";
    if (k == key::Escape) return "Escape";
    if (k == key::F12) return "F12";
    if (k == key::Space) return "Space";
    return "key";
}

// Where the window titled `title` lies: its top border row and the columns of
// its left and right borders; row -1 when absent.
struct Frame {
    // -1 marks a side that was not found. An absent frame still has a width() of 1, so callers
    // check a side before they rely on the others.
    int top = -1, bottom = -1, left = -1, right = -1;
    // Counts both borders: from column 5 to column 14 the width is 10.
    int width() const { return right - left + 1; }
};

// Starts from the title in the top border, walks left and right along that row to the nearest
// corners, then down the left border to the lower corner. A side that is not met stays -1 while
// the others keep their values.
Frame frame_of(const Terminal& t, const std::string& title) {
    Frame f;
    Pos p = t.find("┤ " + title + " ├");
    // Without the title there is no row to search, so the frame goes back with its four sides at
    // -1.
    if (p.row < 0) return f;
    f.top = p.row;
    // Going outwards from the title takes the nearest corner, so another window's corner farther
    // out on the same row is not mistaken for this one.
    for (int c = p.col; c >= 0; --c)
        if (t.cell(f.top, c).text == "┌") {
            f.left = c;
            break;
        }
    for (int c = p.col; c < t.cols(); ++c)
        if (t.cell(f.top, c).text == "┐") {
            f.right = c;
            break;
        }
    // The test of f.left keeps the loop from reading column -1 when no left corner was found.
    for (int r = f.top + 1; r < t.rows() && f.left >= 0; ++r)
        if (t.cell(r, f.left).text == "└") {
            f.bottom = r;
            break;
        }
    return f;
}

// The characters inside the window's borders on one row.
std::string inside(const Terminal& t, const Frame& f, int row) {
    std::string s;
    // Leaves both borders out, so the result covers width() - 2 columns.
    for (int c = f.left + 1; c < f.right; ++c) s += t.cell(row, c).text;
    return s;
}

class Toolkit : public SandboxTest {
protected:
    // Presses Enter on "Cancel" and expects the cancel confirmation, complete
    // and with the focus on " No ".
    void cancel_to_confirmation(Terminal& t, const Labels& question) {
        // An ASSERT in a void helper leaves only the helper; callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that the test stops too. `question` must hold the labels of
        // the screen that is open, for tab_to() to follow the focus.
        ASSERT_TRUE(t.tab_to("Cancel", question));
        t.type(key::Enter);
        ASSERT_TRUE(t.wait_for(kConfirmText));
        // The confirmation is left open with the focus on " No ", so the caller's next Enter
        // dismisses it.
        ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
        EXPECT_TRUE(t.contains("┤ Warning ├")) << t.dump();
        // The text keeps its six leading blanks after the window's margin.
        EXPECT_TRUE(t.contains("│       Are you sure you want to cancel?")) << t.dump();
    }
};

// ---- scrChoise ----

// Enter on "Next >" and F12 go on.
class ToolkitChoiseEnd : public Toolkit, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(ToolkitChoiseEnd, GoesOnWithoutConfirmation) {
    // The arguments are the title, the text, the confirmation flag and the echo flag. With the
    // confirmation on, a wrongly raised question would show up as a driver that does not end.
    Terminal t(sb.driver({"scrChoise", "Choise title", "Shall we go on?", "1", "0"}));
    ASSERT_TRUE(t.wait_for("Shall we go on?"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("┤ Choise title ├")) << t.dump();
    Pos next = t.find_button("Next >"), cancel = t.find_button("Cancel");
    EXPECT_EQ(next.row, cancel.row);
    EXPECT_LT(next.col, cancel.col);
    t.type(GetParam());
    // No further key: a confirmation would keep the driver from ending.
    EXPECT_TRUE(ends_with_result(t, 1));
}

INSTANTIATE_TEST_SUITE_P(ToolkitKeys, ToolkitChoiseEnd, ::testing::Values(key::Enter, key::F12),
                         [](const auto& info) { return key_name(info.param); });

// Goes round once: cancel, answer " No ", find the same question in the same place, then cancel
// again and answer " Yes ".
TEST_F(Toolkit, ChoiseCancelThenNoKeepsTheQuestionThenYesCancels) {
    Terminal t(sb.driver({"scrChoise", "Choise title", "Shall we go on?", "1", "0"}));
    ASSERT_TRUE(t.wait_for("Shall we go on?"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    // Taken before the confirmation opens, to compare the window's corners and position with it
    // afterwards.
    Frame question = frame_of(t, "Choise title");
    ASSERT_GE(question.top, 0) << t.dump();

    ASSERT_NO_FATAL_FAILURE(cancel_to_confirmation(t, kNextCancel));
    // The question stays open underneath: its outer corners are still drawn.
    EXPECT_EQ(t.cell(question.top, question.left).text, "┌") << t.dump();
    EXPECT_EQ(t.cell(question.bottom, question.left).text, "└") << t.dump();

    t.type(key::Enter);  // " No "
    // The focus is looked at only after the confirmation has left the screen, as until then its
    // own buttons have it.
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    // The same form runs again, with the focus where it was left.
    ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
    Frame again = frame_of(t, "Choise title");
    // The same top and left show that the question was not opened anew somewhere else.
    EXPECT_EQ(again.top, question.top) << t.dump();
    EXPECT_EQ(again.left, question.left) << t.dump();
    EXPECT_TRUE(t.contains("Shall we go on?")) << t.dump();
    // " No " must not have ended the driver, even though the question is still drawn.
    EXPECT_TRUE(t.running());

    t.type(key::Enter);  // "Cancel" again
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    // " No " has the focus again in the second confirmation, so " Yes " has to be reached first.
    ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// In the confirmation F12 counts as " Yes " and Escape as " No ", which
// brings the question back.
struct ConfirmKeyCase {
    const char* name;
    std::string_view key;
    // True when the key ends the question with 0; false when it brings the question back.
    bool cancels;
};
void PrintTo(const ConfirmKeyCase& c, std::ostream* os) { *os << c.name; }

class ToolkitConfirmKey : public Toolkit, public ::testing::WithParamInterface<ConfirmKeyCase> {};

TEST_P(ToolkitConfirmKey, AnswersTheConfirmation) {
    Terminal t(sb.driver({"scrChoise", "Choise title", "Shall we go on?", "1", "0"}));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    ASSERT_NO_FATAL_FAILURE(cancel_to_confirmation(t, kNextCancel));
    t.type(GetParam().key);
    // The two answers part here: after " Yes " the driver is already ending, and the checks below
    // need a question that is still open.
    if (GetParam().cancels) {
        EXPECT_TRUE(ends_with_result(t, 0));
        return;
    }
    // Escape closes the confirmation alone; the question returns with the focus on "Cancel", from
    // where F12 must still give 1 and not press that button.
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
    EXPECT_TRUE(t.contains("Shall we go on?")) << t.dump();
    EXPECT_TRUE(t.running());
    // The question still answers: F12 goes on.
    t.type(key::F12);
    EXPECT_TRUE(ends_with_result(t, 1));
}

INSTANTIATE_TEST_SUITE_P(ToolkitKeys, ToolkitConfirmKey,
                         ::testing::Values(ConfirmKeyCase{"F12_Yes", key::F12, true},
                                           ConfirmKeyCase{"Escape_No", key::Escape, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape on a question is its "Cancel": with the confirmation flag 1 it asks
// first (and " Yes " gives 0), otherwise it gives 0 at once.
struct QuestionEscapeCase {
    const char* name;
    // The driver's whole command line. Entry 1 has to be the title, because the test looks for the
    // window by it.
    std::vector<std::string> args;
    Labels buttons;
    std::string focus;  // as the question opens
    // Whether Escape opens the confirmation; false means that the driver ends at once.
    bool asks;
};
void PrintTo(const QuestionEscapeCase& c, std::ostream* os) { *os << c.name; }

class ToolkitQuestionEscape : public Toolkit,
                              public ::testing::WithParamInterface<QuestionEscapeCase> {};

TEST_P(ToolkitQuestionEscape, IsCancel) {
    const QuestionEscapeCase& c = GetParam();
    Terminal t(sb.driver(c.args));
    ASSERT_TRUE(t.wait_for("Shall we go on?"));
    ASSERT_TRUE(t.wait_focus(c.focus, c.buttons));
    Frame question = frame_of(t, c.args[1]);
    // frame_of() sets the bottom last and only with a left border found, so this one check covers
    // the top and left sides used below as well.
    ASSERT_GE(question.bottom, 0) << t.dump();
    t.type(key::Escape);
    if (c.asks) {
        ASSERT_TRUE(t.wait_for(kConfirmText));
        ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
        // The question stays open underneath: its outer corners are still drawn.
        EXPECT_EQ(t.cell(question.top, question.left).text, "┌") << t.dump();
        EXPECT_EQ(t.cell(question.bottom, question.left).text, "└") << t.dump();
        EXPECT_TRUE(t.running());
        // Escape only raised the confirmation; the 0 expected below needs " Yes ", as " No " would
        // bring the question back.
        ASSERT_TRUE(t.tab_to(" Yes ", kYesNo));
        t.type(key::Enter);
    }
    // Without a confirmation no further key: the driver ends by itself.
    EXPECT_TRUE(ends_with_result(t, 0));
}

// The flag also moves the starting focus of scrChoise: "Next >" with the confirmation, "Cancel"
// without it. scrChoiseRetry starts on "Retry" either way.
INSTANTIATE_TEST_SUITE_P(
    ToolkitQuestions, ToolkitQuestionEscape,
    ::testing::Values(
        QuestionEscapeCase{"Choise_Confirm",
                           {"scrChoise", "Choise title", "Shall we go on?", "1", "0"},
                           kNextCancel, "Next >", true},
        QuestionEscapeCase{"Choise_NoConfirm",
                           {"scrChoise", "Choise title", "Shall we go on?", "0", "0"},
                           kNextCancel, "Cancel", false},
        QuestionEscapeCase{"Retry_Confirm",
                           {"scrChoiseRetry", "Retry title", "Shall we go on?", "1"},
                           kRetryCancel, "Retry", true},
        QuestionEscapeCase{"Retry_NoConfirm",
                           {"scrChoiseRetry", "Retry title", "Shall we go on?", "0"},
                           kRetryCancel, "Retry", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The cancel confirmation on its own: 1 to cancel, 0 for " No ".
struct CancelDialogCase {
    const char* name;
    std::string button;  // tabbed to first; "" to stay on " No "
    std::string_view key;
    int result;
};
void PrintTo(const CancelDialogCase& c, std::ostream* os) { *os << c.name; }

class ToolkitCancelDialog : public Toolkit,
                            public ::testing::WithParamInterface<CancelDialogCase> {};

TEST_P(ToolkitCancelDialog, ResultFollowsTheAnswer) {
    const CancelDialogCase& c = GetParam();
    Terminal t(sb.driver({"Cancel"}));
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    EXPECT_TRUE(t.contains("┤ Warning ├")) << t.dump();
    // An empty name leaves the focus on " No ", where the dialog opens.
    if (!c.button.empty()) {
        ASSERT_TRUE(t.tab_to(c.button, kYesNo));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// Escape on " Yes " still gives 0 and F12 on " No " still gives 1, so neither key presses the
// button in focus. The result here is 1 for cancelling, while a cancelled question answers 0.
INSTANTIATE_TEST_SUITE_P(
    ToolkitAnswers, ToolkitCancelDialog,
    ::testing::Values(CancelDialogCase{"No", "", key::Enter, 0},
                      CancelDialogCase{"Yes", " Yes ", key::Enter, 1},
                      CancelDialogCase{"Escape", "", key::Escape, 0},
                      CancelDialogCase{"Escape_OnYes", " Yes ", key::Escape, 0},
                      CancelDialogCase{"F12", "", key::F12, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter as the very first key cancels, because without the confirmation the focus starts on
// "Cancel".
TEST_F(Toolkit, ChoiseWithoutConfirmationStartsOnCancelAndEndsAtOnce) {
    Terminal t(sb.driver({"scrChoise", "Choise title", "Shall we go on?", "0", "0"}));
    ASSERT_TRUE(t.wait_for("Shall we go on?"));
    ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

TEST_F(Toolkit, ChoiseKeepsAnEmptyLineBetweenParagraphs) {
    Terminal t(sb.driver(
        {"scrChoise", "Paragraphs", "First paragraph here.\n\nSecond paragraph here.", "1", "0"}));
    ASSERT_TRUE(t.wait_for("Second paragraph here."));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    Pos first = t.find("First paragraph here."), second = t.find("Second paragraph here.");
    // Two rows apart leaves exactly one row for the empty line between the paragraphs.
    EXPECT_EQ(second.row, first.row + 2) << t.dump();
    EXPECT_EQ(second.col, first.col) << t.dump();
    Frame f = frame_of(t, "Paragraphs");
    // Needed before the width is used: the columns of a missing border would make the blank row
    // below meaningless.
    ASSERT_GE(f.right, 0) << t.dump();
    // The row between must be blank from border to border: a window 30 columns wide gives a string
    // of 28 blanks.
    EXPECT_EQ(inside(t, f, first.row + 1), std::string(static_cast<size_t>(f.width() - 2), ' '))
        << t.dump();
}

// ---- scrChoiseRetry ----

TEST_F(Toolkit, RetryWithoutConfirmationCancelsAtOnce) {
    // Unlike scrChoise, this screen is given no echo flag; the last argument is the confirmation
    // flag, off here.
    Terminal t(sb.driver({"scrChoiseRetry", "Retry title", "The lock is held.", "0"}));
    ASSERT_TRUE(t.wait_for("The lock is held."));
    ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel));
    EXPECT_TRUE(t.contains("┤ Retry title ├")) << t.dump();
    ASSERT_TRUE(t.tab_to("Cancel", kRetryCancel));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

TEST_F(Toolkit, RetryWithConfirmationAsksThenRetries) {
    Terminal t(sb.driver({"scrChoiseRetry", "Retry title", "The lock is held.", "1"}));
    ASSERT_TRUE(t.wait_for("The lock is held."));
    ASSERT_TRUE(t.wait_focus("Retry", kRetryCancel));
    // Leaves the confirmation open on " No ", which the Enter below then presses.
    ASSERT_NO_FATAL_FAILURE(cancel_to_confirmation(t, kRetryCancel));
    t.type(key::Enter);  // " No "
    ASSERT_TRUE(t.wait_gone(kConfirmText));
    // After " No " the focus is back on "Cancel", so "Retry" has to be reached before Enter; a
    // second Enter at once would ask again.
    ASSERT_TRUE(t.tab_to("Retry", kRetryCancel));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// ---- scrChoiseNextSkipCancel ----

struct ThreeWayCase {
    const char* name;
    std::string button;  // tabbed to first
    std::string_view key;
    // 2 for "Next", 1 for "Skip" and 0 for "Cancel": counted down from left to right.
    int result;
};
void PrintTo(const ThreeWayCase& c, std::ostream* os) { *os << c.name; }

class ToolkitThreeWay : public Toolkit, public ::testing::WithParamInterface<ThreeWayCase> {};

TEST_P(ToolkitThreeWay, ResultFollowsTheWayOut) {
    const ThreeWayCase& c = GetParam();
    Terminal t(sb.driver({"scrChoiseNextSkipCancel", "Three ways", "Pick one of three."}));
    ASSERT_TRUE(t.wait_for("Pick one of three."));
    // The screen opens on "Next", which the cases that press this button start from.
    ASSERT_TRUE(t.wait_focus("Next", kThreeButtons));
    Pos next = t.find_button("Next"), skip = t.find_button("Skip"),
        cancel = t.find_button("Cancel");
    EXPECT_EQ(next.row, skip.row);
    EXPECT_EQ(skip.row, cancel.row);
    EXPECT_LT(next.col, skip.col);
    EXPECT_LT(skip.col, cancel.col);
    // Also done for the F12 and Escape cases, to put the focus on a button other than the one
    // whose answer the key gives, where the case calls for it.
    ASSERT_TRUE(t.tab_to(c.button, kThreeButtons));
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// Escape on "Skip" gives 0 and not the 1 of that button. F12 is tried on "Next" and shares its
// result, 2.
INSTANTIATE_TEST_SUITE_P(ToolkitWays, ToolkitThreeWay,
                         ::testing::Values(ThreeWayCase{"Next", "Next", key::Enter, 2},
                                           ThreeWayCase{"Skip", "Skip", key::Enter, 1},
                                           ThreeWayCase{"Cancel", "Cancel", key::Enter, 0},
                                           ThreeWayCase{"F12", "Next", key::F12, 2},
                                           // Escape is "Cancel", wherever the focus is.
                                           ThreeWayCase{"Escape", "Next", key::Escape, 0},
                                           ThreeWayCase{"EscapeOnSkip", "Skip", key::Escape, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- baseDialog ----

class ToolkitOneButton : public Toolkit, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(ToolkitOneButton, AlwaysZero) {
    // The arguments are the title, two texts, two button labels and the focus flag; "-" leaves a
    // text or a button out.
    Terminal t(sb.driver({"baseDialog", "One button", "Only one way out.", "-", "Fine", "-", "0"}));
    ASSERT_TRUE(t.wait_for("Only one way out."));
    ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    t.type(GetParam());
    EXPECT_TRUE(ends_with_result(t, 0));
}

INSTANTIATE_TEST_SUITE_P(ToolkitKeys, ToolkitOneButton,
                         ::testing::Values(key::Enter, key::Escape, key::F12),
                         [](const auto& info) { return key_name(info.param); });

struct TwoButtonCase {
    const char* name;
    // "1" starts on the second button, "0" on the first. Kept as text because it goes straight
    // onto the command line.
    const char* focus_second;
    std::string first_focus;
    std::string pressed;
    // The position of the pressed button, 0 or 1, whichever had the focus at the start.
    int result;
};
void PrintTo(const TwoButtonCase& c, std::ostream* os) { *os << c.name; }

class ToolkitTwoButtons : public Toolkit, public ::testing::WithParamInterface<TwoButtonCase> {};

TEST_P(ToolkitTwoButtons, FocusAndResult) {
    const TwoButtonCase& c = GetParam();
    const Labels buttons{"Alpha", "Beta"};
    Terminal t(sb.driver(
        {"baseDialog", "Two buttons", "The main text.", "The second text.", "Alpha", "Beta",
         c.focus_second}));
    ASSERT_TRUE(t.wait_for("The second text."));
    ASSERT_TRUE(t.wait_focus(c.first_focus, buttons));
    // The second text begins two rows below the first, which leaves one blank row between them.
    EXPECT_EQ(t.find("The second text.").row, t.find("The main text.").row + 2) << t.dump();
    ASSERT_TRUE(t.tab_to(c.pressed, buttons));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// Both starting positions are paired with both buttons, so a result that followed the starting
// focus instead of the pressed button would fail two of the four cases.
INSTANTIATE_TEST_SUITE_P(
    ToolkitCases, ToolkitTwoButtons,
    ::testing::Values(TwoButtonCase{"SecondFocused_PressSecond", "1", "Beta", "Beta", 1},
                      TwoButtonCase{"SecondFocused_PressFirst", "1", "Beta", "Alpha", 0},
                      TwoButtonCase{"FirstFocused_PressFirst", "0", "Alpha", "Alpha", 0},
                      TwoButtonCase{"FirstFocused_PressSecond", "0", "Alpha", "Beta", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape is the second button, the negative answer, wherever the focus is;
// F12 gives 0 like the first.
struct TwoButtonKeyCase {
    const char* name;
    const char* focus_second;
    std::string first_focus;
    std::string_view key;
    int result;
};
void PrintTo(const TwoButtonKeyCase& c, std::ostream* os) { *os << c.name; }

class ToolkitTwoButtonKey : public Toolkit,
                            public ::testing::WithParamInterface<TwoButtonKeyCase> {};

TEST_P(ToolkitTwoButtonKey, Result) {
    const TwoButtonKeyCase& c = GetParam();
    // The second text is left out with "-"; the keys are tried on a dialog with one text and two
    // buttons.
    Terminal t(sb.driver(
        {"baseDialog", "Two buttons", "The main text.", "-", "Alpha", "Beta", c.focus_second}));
    ASSERT_TRUE(t.wait_for("The main text."));
    ASSERT_TRUE(t.wait_focus(c.first_focus, {"Alpha", "Beta"}));
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// Each key is tried from both buttons. The telling cases are Escape on "Alpha", which gives 1, and
// F12 on "Beta", which gives 0: Enter there would give the opposite.
INSTANTIATE_TEST_SUITE_P(
    ToolkitKeys, ToolkitTwoButtonKey,
    ::testing::Values(TwoButtonKeyCase{"FirstFocused_Escape", "0", "Alpha", key::Escape, 1},
                      TwoButtonKeyCase{"SecondFocused_Escape", "1", "Beta", key::Escape, 1},
                      TwoButtonKeyCase{"FirstFocused_F12", "0", "Alpha", key::F12, 0},
                      TwoButtonKeyCase{"SecondFocused_F12", "1", "Beta", key::F12, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Strips the borders and blanks from the window's rows and joins what is left, so a text in any
// place would show up beside the button's label.
TEST_F(Toolkit, BaseDialogWithoutTextsShowsTheButtonRowAlone) {
    Terminal t(sb.driver({"baseDialog", "Bare", "-", "-", "Fine", "-", "0"}));
    ASSERT_TRUE(wait_dialog(t, "Bare", {"Fine"}));
    Frame f = frame_of(t, "Bare");
    ASSERT_GE(f.bottom, 0) << t.dump();
    std::string content;
    for (int r = f.top + 1; r < f.bottom; ++r) {
        std::string row = inside(t, f, r);
        for (const char* drawing : {"┌", "┐", "└", "┘", "─", "│", " "}) {
            // Erases by the length of the literal, not by one: a line-drawing character takes
            // three bytes in UTF-8, and removing one would leave broken bytes in the row.
            for (size_t at; (at = row.find(drawing)) != std::string::npos;)
                row.erase(at, std::string(drawing).size());
        }
        content += row;
    }
    // A "-" printed literally would fail here as well, since the plain hyphen is not among the
    // characters stripped.
    EXPECT_EQ(content, "Fine") << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// ---- message boxes ----

struct TitleCase {
    const char* name;
    const char* title;  // "-" for none
    // The title expected in the border, which differs from the one given when that is "-".
    std::string shown;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ToolkitMessageTitle : public Toolkit, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(ToolkitMessageTitle, TitledSo) {
    Terminal t(sb.driver({"show_message2", "A short notice.", "Fine", GetParam().title}));
    ASSERT_TRUE(t.wait_for("A short notice."));
    ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    EXPECT_TRUE(t.contains("┤ " + GetParam().shown + " ├")) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// Without a title of its own the box is headed "Message".
INSTANTIATE_TEST_SUITE_P(ToolkitTitles, ToolkitMessageTitle,
                         ::testing::Values(TitleCase{"Null", "-", "Message"},
                                           TitleCase{"Given", "Notice", "Notice"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape leaves a message box as its only button does.
class ToolkitMessageEscape : public Toolkit,
                             public ::testing::WithParamInterface<std::vector<std::string>> {};

// The parameter is the driver's complete command line, so screens with different argument counts
// can share the test.
TEST_P(ToolkitMessageEscape, IsTheButton) {
    Terminal t(sb.driver(GetParam()));
    ASSERT_TRUE(t.wait_for("A short notice."));
    ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    t.type(key::Escape);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// Each screen appears once, because the first argument serves as the test's name and names must
// differ. Only show_message2 takes a title after the button.
INSTANTIATE_TEST_SUITE_P(
    ToolkitScreens, ToolkitMessageEscape,
    ::testing::Values(std::vector<std::string>{"show_message", "A short notice.", "Fine"},
                      std::vector<std::string>{"show_message2", "A short notice.", "Fine", "T"},
                      std::vector<std::string>{"show_strmessage", "A short notice.", "Fine"}),
    [](const auto& info) { return info.param[0]; });

// "Line 01\nLine 02\n..." with n lines.
std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        // The newline goes between lines and not after the last, so n lines of text stay n lines
        // and do not end in an empty one that could count in the box's height.
        if (i > 1) text += '\n';
        text += (i < 10 ? "Line 0" : "Line ") + std::to_string(i);
    }
    return text;
}

std::string line_label(int i) { return (i < 10 ? "Line 0" : "Line ") + std::to_string(i); }

struct HeightCase {
    int lines;  // of the text
    int shown;  // rows of the box
};
void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.lines << " lines"; }

class ToolkitMessageHeight : public Toolkit, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(ToolkitMessageHeight, BoxIsCappedAtSixRows) {
    const HeightCase& c = GetParam();
    Terminal t(sb.driver({"show_message2", numbered_lines(c.lines), "Fine", "Lines"}));
    ASSERT_TRUE(t.wait_for(line_label(1)));
    ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    Pos top = t.find(line_label(1));
    for (int i = 1; i <= c.shown; ++i)
        EXPECT_EQ(t.find(line_label(i)), (Pos{top.row + i - 1, top.col})) << t.dump();
    // Only a text taller than its box has a first hidden line to look for.
    if (c.shown < c.lines) {
        EXPECT_FALSE(t.contains(line_label(c.shown + 1))) << t.dump();
    }
    // One blank row, then the button's top border: the box is `shown` rows tall.
    EXPECT_EQ(t.find_button("Fine").row, top.row + c.shown + 2) << t.dump();
    if (c.shown < c.lines) {
        // Only a text box with a scroll bar takes the focus.
        t.type(key::Tab);
        // The cursor on the first character of the text shows that the Tab went into the box; the
        // next one brings it back to the only button.
        ASSERT_TRUE(t.wait_until([&] { return t.cursor() == top; }, "the cursor in the text box"));
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    }
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// The line count makes the test name, so two cases with the same number of lines would clash.
INSTANTIATE_TEST_SUITE_P(ToolkitHeights, ToolkitMessageHeight,
                         ::testing::Values(HeightCase{10, 6}, HeightCase{3, 3}),
                         [](const auto& info) { return std::to_string(info.param.lines) + "lines"; });

// Opens the same box twice, with a text that needs scrolling and one that does not, and compares
// the window widths.
TEST_F(Toolkit, ScrollBarTakesAColumnOnlyWhenTheTextIsTooTall) {
    // Uses EXPECT throughout, because the ASSERT macros return without a value and cannot stand in
    // a lambda that returns an int. Each call starts a driver of its own and sees it end.
    auto width = [&](int lines) {
        Terminal t(sb.driver({"show_message2", numbered_lines(lines), "Fine", "Lines"}));
        EXPECT_TRUE(t.wait_for(line_label(1)));
        EXPECT_TRUE(wait_cursor_on(t, "Fine"));
        // Measured before Enter closes the dialog; afterwards there may be no window left to find.
        int w = frame_of(t, "Lines").width();
        t.type(key::Enter);
        EXPECT_TRUE(ends_with_result(t, 0));
        return w;
    };
    // The same line lengths reflow to the same width; the bar adds its column
    // and the blank before it.
    EXPECT_EQ(width(10), width(3) + 2);
}

struct BoxCase {
    const char* screen;
    // Rows the box takes up, which can be more than the text needs.
    int rows;  // of the text box holding one line
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.screen; }

class ToolkitOneLineBox : public Toolkit, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ToolkitOneLineBox, Height) {
    Terminal t(sb.driver({GetParam().screen, "One short line.", "Fine"}));
    ASSERT_TRUE(t.wait_for("One short line."));
    ASSERT_TRUE(wait_cursor_on(t, "Fine"));
    EXPECT_TRUE(t.contains("┤ Message ├")) << t.dump();
    // The box's rows, one blank row, then the button's top border.
    EXPECT_EQ(t.find_button("Fine").row, t.find("One short line.").row + GetParam().rows + 2)
        << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// For the same single line show_strmessage makes a box of two rows, so its button stands one row
// lower: four rows below the text instead of three.
INSTANTIATE_TEST_SUITE_P(ToolkitScreens, ToolkitOneLineBox,
                         ::testing::Values(BoxCase{"show_message", 1},
                                           BoxCase{"show_strmessage", 2}),
                         [](const auto& info) { return std::string(info.param.screen); });

// Without a screen the message boxes print their text and a newline and give
// the byte count written; scrChoise echoes only when asked.
struct PlainCase {
    const char* name;
    std::vector<std::string> args;
    // Everything the driver is expected to print, including the result line.
    std::string output;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

// Builds the expected output from the text, so that the byte count cannot disagree with it. The
// newline counts too: "hello" gives "hello", a newline and result=6.
PlainCase message_case(const char* name, std::vector<std::string> args, const std::string& text) {
    return {name, std::move(args),
            text + "\nresult=" + std::to_string(text.size() + 1) + "\n"};
}

class ToolkitPlain : public Toolkit, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(ToolkitPlain, PrintsTheText) {
    EXPECT_EQ(plain_driver_output(sb, GetParam().args), GetParam().output);
}

// Both scrChoise cases answer 1 without a key; the last argument decides only whether the text
// comes out before the result.
INSTANTIATE_TEST_SUITE_P(
    ToolkitScreens, ToolkitPlain,
    ::testing::Values(
        message_case("show_message", {"show_message", "hello", "Fine"}, "hello"),
        message_case("show_message2", {"show_message2", "two words", "Fine", "-"}, "two words"),
        message_case("show_strmessage", {"show_strmessage", "x", "Fine"}, "x"),
        PlainCase{"scrChoise_echo", {"scrChoise", "T", "echoed text", "1", "1"},
                  "echoed text\nresult=1\n"},
        PlainCase{"scrChoise_silent", {"scrChoise", "T", "silent text", "1", "0"},
                  "result=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Error ----

struct ErrorCase {
    int code;
    std::string message;
    // The default lets a case name just its code and message; only the Escape case sets a key.
    std::string_view key = key::Enter;  // on " Exit ", the only button
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "code " << c.code; }

class ToolkitError : public Toolkit, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ToolkitError, ShowsLogsAndEndsWithTheCode) {
    const ErrorCase& c = GetParam();
    Terminal t(sb.driver({"Error", std::to_string(c.code), c.message}));
    ASSERT_TRUE(t.wait_for(c.message));
    ASSERT_TRUE(wait_cursor_on(t, " Exit "));
    EXPECT_TRUE(t.contains("┤ Error ├")) << t.dump();
    EXPECT_TRUE(t.contains("│  Exit  │")) << t.dump();
    // The dialog has to wait for a key before the program ends, so the driver must still be alive
    // here.
    EXPECT_TRUE(t.running());
    t.type(c.key);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(c.code)));
    // The call does not return to the driver, so no result line may follow; the exit status is the
    // only answer.
    EXPECT_FALSE(t.contains("result=")) << t.dump();
    auto records = sb.log_records();
    // Needed before end() - 2 is formed, which is undefined for a log with fewer than two records.
    ASSERT_GE(records.size(), 2u) << sb.log();
    // Only the last two records are compared, so whatever was logged earlier does not matter.
    // Their order does: the message first, then the exit code.
    std::vector<std::string> tail(records.end() - 2, records.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Error: " + c.message + "\n",
                                              "Exiting with code " + std::to_string(c.code) +
                                                  "\n"}))
        << sb.log();
}

INSTANTIATE_TEST_SUITE_P(ToolkitCodes, ToolkitError,
                         ::testing::Values(ErrorCase{1, "The disk is full."},
                                           ErrorCase{3, "Another step failed."},
                                           ErrorCase{1, "Escape leaves too.", key::Escape}),
                         [](const auto& info) {
                             // Code 1 occurs twice, and the suffix keeps the names apart: code1,
                             // code3 and code1_Escape.
                             return "code" + std::to_string(info.param.code) +
                                    (info.param.key == key::Escape ? "_Escape" : "");
                         });

// Follows one long message to both places it goes, the screen and the log, and checks that neither
// cuts it short.
TEST_F(Toolkit, ErrorWithALongMessageShowsAndLogsItWhole) {
    std::string message;
    for (int i = 1; i <= 800; ++i) {
        char word[16];
        // Each word has its own number, so a lost or repeated piece in the middle breaks the
        // comparison. With the blank it takes 6 characters, well within the buffer.
        std::snprintf(word, sizeof word, "w%04d ", i);
        message += word;
    }
    message += "end-of-message";
    // 800 words of 6 characters and the 14 of the closing word make 4814. The check keeps the
    // message long should the loop be changed.
    ASSERT_GT(message.size(), 4000u);
    // Tall enough for the whole dialog.
    Terminal t(sb.driver({"Error", "1", message}), 80, 120);
    // The closing word is the last of the text, so once it is visible the message has been drawn
    // to its end.
    ASSERT_TRUE(t.wait_for("end-of-message"));
    ASSERT_TRUE(wait_cursor_on(t, " Exit "));
    // The dialog breaks the message over many rows, so no single row holds it; it is searched for
    // in the text that flowed() makes of the screen.
    EXPECT_NE(flowed(t.screen_text()).find(message), std::string::npos) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u) << sb.log();
    // The log has the message as it was passed in, without the dialog's line breaks.
    EXPECT_EQ(records[records.size() - 2], "Error: " + message + "\n");
    EXPECT_EQ(records.back(), "Exiting with code 1\n") << sb.log();
}

}  // namespace
}  // namespace screen
