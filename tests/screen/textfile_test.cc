// The toolkit's agreement, text-file, dependency-conflict and missing-package
// screens, each opened through the test driver and used from the keyboard.
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"
#include "progress_frames.h"

namespace screen {
namespace {

using progress::Frame;

// The blanks belong to the labels, since buttons are looked up by these exact strings. The order
// counts too: back_to_first() waits for the focus on entry 0.
const Labels kCep{" Agree ", " Disagree "};
const Labels kConflict{"Skip  ", "Try again", "Abort"};
// ESC [ 6 ~, the sequence a terminal sends for the Page Down key.
const std::string_view kPageDown = "\x1b[6~";

// "Line 01" to "Line NN", one a line.
std::string numbered(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += (i < 10 ? "Line 0" : "Line ") + std::to_string(i) + "\n";
    return text;
}

// Must format a number exactly as numbered() does, because the tests look for these labels in text
// that numbered() wrote.
std::string line_label(int i) { return (i < 10 ? "Line 0" : "Line ") + std::to_string(i); }

// The window is on the screen whole: its four corners are drawn.
::testing::AssertionResult whole(const Terminal& t, const Frame& f) {
    // The last corner is looked for in the cell where the frame's bottom row and right column
    // meet, and only after found(), so that no position of an absent frame is used.
    if (f.found() && t.cell(f.bottom, f.right).text == "┘")
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window is not whole on the screen\n" << t.dump();
}

// From the second button to the first: the scrolling text box takes its turn
// of the focus in between.
::testing::AssertionResult back_to_first(Terminal& t, const Labels& buttons) {
    // The stop in the text box goes unchecked; only the focus after the second Tab is awaited. The
    // two Tabs fit a start on the second button alone: from the first they would end in the text
    // box and the wait would fail.
    t.type(key::Tab);
    t.type(key::Tab);
    return t.wait_focus(buttons[0], buttons);
}

// The parameterized fixtures below derive from this class and from WithParamInterface, which gives
// them put() and the sandbox along with their case.
class TextFile : public SandboxTest {
protected:
    // A file in the package root, where the driver runs.
    std::string put(const std::string& name, const std::string& bytes) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a driver is started on it. The string is written by its size, so a NUL
        // inside it does not end the file.
        std::ofstream(sb.package_root() + "/" + name, std::ios::binary) << bytes;
        return name;
    }
};

// ---- scrAgreement ----

// The box is the terminal's width but at most 64 columns (and no wider than
// leaves the window on the screen) by its height less 14 rows.
struct SizeCase {
    const char* name;
    int cols, rows;
    int width, height;  // of the box
};
// GoogleTest finds this overload when it prints a parameter; without it a failing case would be
// reported as the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class AgreementSize : public TextFile, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AgreementSize, BoxFitsTheTerminal) {
    const SizeCase& c = GetParam();
    // 40 lines overfill even the tallest box of the cases, 16 rows, so there is a line just past
    // the box to be missing from the screen.
    put("agreement.txt", numbered(40));
    Terminal t(sb.driver({"scrAgreement", "Terms", "0", "agreement.txt", "0"}), c.cols, c.rows);
    ASSERT_TRUE(t.wait_for(line_label(1)));
    ASSERT_TRUE(t.wait_focus(" Decline ", kLicense));
    Frame f = progress::frame_of(t, "Terms");
    ASSERT_TRUE(whole(t, f));
    // The right border may lie in column cols - 2 at the latest. At 64 columns the window is 57 +
    // 6 = 63 wide, so it has to start in column 0 and end in column 62.
    EXPECT_LT(f.right, c.cols - 1) << "room for the shadow\n" << t.dump();
    // The box with its scroll bar and the window's inner margins.
    EXPECT_EQ(f.width() - 6, c.width) << t.dump();
    Pos top = t.find(line_label(1));
    // One row lies between the top border and the first line, and one column between the left
    // border and the text.
    EXPECT_EQ(top, (Pos{f.top + 2, f.left + 2})) << t.dump();
    for (int i = 2; i <= c.height; ++i)
        EXPECT_EQ(t.find(line_label(i)), (Pos{top.row + i - 1, top.col})) << t.dump();
    // With the loop above this fixes the height of the box: line c.height is the last one visible
    // and the next is out of view.
    EXPECT_FALSE(t.contains(line_label(c.height + 1))) << t.dump();
    // A blank row under the box, then the buttons (their labels' row), whole.
    Pos accept = t.find_button(" Accept "), decline = t.find_button(" Decline ");
    // At 80x24 the lines fill ten rows, which puts the labels at top.row + 12.
    EXPECT_EQ(accept.row, top.row + c.height + 2) << t.dump();
    EXPECT_EQ(decline.row, accept.row) << t.dump();
    EXPECT_LT(decline.col + 10, f.right) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// The heights are 24 - 14 = 10, 30 - 14 = 16 and 16 - 14 = 2 rows. Only the 64-column terminal
// pushes the width below its cap of 64.
INSTANTIATE_TEST_SUITE_P(
    Terminals, AgreementSize,
    ::testing::Values(SizeCase{"At80x24", 80, 24, 64, 10},
                      // The narrowest terminal the dialogs open on.
                      SizeCase{"At64x30", 64, 30, 57, 16},
                      SizeCase{"At80x16", 80, 16, 64, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Which button has the focus first, which pair is shown, and what each way
// out answers: 0 for the second button and Escape, 1 for the first and F12.
struct AnswerCase {
    const char* name;
    // Handed to the driver as it stands: "1" starts on the first button, "0" and "2" both start on
    // the second.
    const char* focus_first;
    // "0" shows the pair in kLicense; the other values used, "1" and "7", show the pair in kCep.
    const char* agree_row;
    std::string first_focus;
    std::string pressed;  // tabbed to before the key; "" to press where the focus is
    std::string_view key;
    int result;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AgreementAnswer : public TextFile, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AgreementAnswer, Result) {
    const AnswerCase& c = GetParam();
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared by address.
    bool cep = std::string(c.agree_row) != "0";
    const Labels& buttons = cep ? kCep : kLicense;
    const Labels& other = cep ? kLicense : kCep;
    put("agreement.txt", "You agree to the terms.\n");
    Terminal t(sb.driver({"scrAgreement", "Terms", c.focus_first, "agreement.txt", c.agree_row}));
    ASSERT_TRUE(t.wait_for("You agree to the terms."));
    // The starting focus is settled before a key is typed, because Enter answers with whichever
    // button has it.
    ASSERT_TRUE(t.wait_focus(c.first_focus, buttons));
    EXPECT_TRUE(t.contains("┤ Terms ├")) << t.dump();
    // An absent button is reported with a negative row, so neither label of the other pair may be
    // on the screen.
    for (const std::string& label : other)
        EXPECT_LT(t.find_button(label).row, 0) << label << "\n" << t.dump();
    if (!c.pressed.empty()) {
        // back_to_first() can reach the first button only, so a case that names another one stops
        // here instead of pressing the wrong button.
        ASSERT_EQ(c.pressed, buttons[0]);
        ASSERT_TRUE(back_to_first(t, buttons));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

// Escape is tried on the first button and F12 from the second, where Enter would give the opposite
// result, so the answer must come from the key and not from the focus. "Accept" starts on "
// Decline ", takes two Tabs to " Accept " and ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Ways, AgreementAnswer,
    ::testing::Values(
        AnswerCase{"DeclineFocused_Enter", "0", "0", " Decline ", "", key::Enter, 0},
        AnswerCase{"Accept", "0", "0", " Decline ", " Accept ", key::Enter, 1},
        AnswerCase{"AcceptFocused_Enter", "1", "0", " Accept ", "", key::Enter, 1},
        AnswerCase{"FocusFlagTwo_OnDecline", "2", "0", " Decline ", "", key::Enter, 0},
        AnswerCase{"EscapeOnAccept_Declines", "1", "0", " Accept ", "", key::Escape, 0},
        AnswerCase{"EscapeOnDecline_Declines", "0", "0", " Decline ", "", key::Escape, 0},
        AnswerCase{"F12_Accepts", "0", "0", " Decline ", "", key::F12, 1},
        AnswerCase{"DisagreeFocused_Enter", "0", "1", " Disagree ", "", key::Enter, 0},
        AnswerCase{"Agree", "0", "1", " Disagree ", " Agree ", key::Enter, 1},
        AnswerCase{"EscapeOnAgree_Disagrees", "1", "1", " Agree ", "", key::Escape, 0},
        AnswerCase{"F12_Agrees", "0", "7", " Disagree ", "", key::F12, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages through a 70000-byte file to the end of the box and checks that the text stops at the byte
// limit, in the middle of a line, rather than at the last whole line.
TEST_F(TextFile, AgreementShowsTheFirst65535BytesOfALongerFile) {
    // Lines of 50 bytes: 1310 whole ones make 65500 bytes, and the first 35
    // bytes of line 1311 end the text.
    const std::string tail = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
    std::string text;
    for (int i = 1; text.size() < 70000; ++i) {
        // The letter, four digits and a blank make 6 characters; with the 43 of the tail and the
        // newline a line has 50 bytes. A fifth digit would move the cut worked out above.
        char number[16];
        std::snprintf(number, sizeof number, "L%04d ", i);
        text += number + tail + "\n";
    }
    // With 50-byte lines the loop ends after 1400 of them, at exactly 70000 bytes; the resize
    // keeps that size should the line length change.
    text.resize(70000);
    put("long.txt", text);
    // LSAN_OPTIONS is read by LeakSanitizer and has no effect on a driver built without it.
    // FIXTURES_DIR has to be a string literal, as it is joined to its neighbours at compile time.
    Terminal t(sb.driver({"scrAgreement", "Terms", "0", "long.txt", "0"},
                         {"LSAN_OPTIONS=suppressions=" FIXTURES_DIR "/lsan-newt-scrolling.supp"}));
    ASSERT_TRUE(t.wait_for("L0001 " + tail));
    ASSERT_TRUE(t.wait_focus(" Decline ", kLicense));
    // Into the box, then page by page to its end.
    t.type(key::Tab);
    // At ten rows a page, 131 presses lead from the first page to the last: (1311 - 10) / 10,
    // rounded up. The rest are spare and must leave the view at the end.
    for (int i = 0; i < 140; ++i) t.type(kPageDown);
    const std::string last = "L1311 " + tail.substr(0, 29);
    ASSERT_TRUE(t.wait_for(last, 20s));
    // L1302 to L1311 are ten lines, so the final page is a full one.
    ASSERT_TRUE(t.wait_for("L1302 " + tail));
    Pos at = t.find(last);
    // The cut line is the box's last row, nothing after it.
    EXPECT_EQ(t.find("L1310 " + tail).row, at.row - 1) << t.dump();
    EXPECT_EQ(t.cell(at.row, at.col + static_cast<int>(last.size())).text, " ") << t.dump();
    EXPECT_FALSE(t.contains("L1312")) << t.dump();
    // A blank row, the buttons' top border, their labels.
    EXPECT_EQ(t.find_button(" Accept ").row, at.row + 3) << t.dump();
    // The focus is still in the text box, so a single Tab reaches the first button.
    t.type(key::Tab);
    ASSERT_TRUE(t.wait_focus(" Accept ", kLicense));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// A file newt cannot take as it stands: what precedes a NUL is shown, and
// undecodable bytes become replacement characters; the screen stays whole.
struct ContentCase {
    const char* name;
    // Held as a std::string so that a NUL can stand inside the content.
    std::string bytes;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class AgreementContent : public TextFile, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(AgreementContent, ShownSafely) {
    const ContentCase& c = GetParam();
    put("odd.txt", c.bytes);
    Terminal t(sb.driver({"scrAgreement", "Terms", "0", "odd.txt", "0"}));
    // Waits for the focus and not for a text, because the empty file has none to wait for.
    ASSERT_TRUE(t.wait_focus(" Decline ", kLicense));
    for (const std::string& text : c.shown) EXPECT_TRUE(t.contains(text)) << text << "\n" << t.dump();
    for (const std::string& text : c.absent)
        EXPECT_FALSE(t.contains(text)) << text << "\n" << t.dump();
    Frame f = progress::frame_of(t, "Terms");
    EXPECT_TRUE(whole(t, f));
    // The box keeps its 64 columns, in a window of 70, for short and even for empty content: its
    // width does not follow the text.
    EXPECT_EQ(f.width() - 6, 64) << t.dump();
    ASSERT_TRUE(back_to_first(t, kLicense));
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// The 47 is the full length of the literal, 17 + 13 + 1 + 16 bytes; without it the string would
// end at the NUL. In the second case a lone lead byte and a sequence cut short each become one
// replacement character, while \xff\xfe become two.
INSTANTIATE_TEST_SUITE_P(
    Files, AgreementContent,
    ::testing::Values(
        ContentCase{"NulByte",
                    std::string("Before the stop.\nStill before.\0After the stop.\n", 47),
                    {"Before the stop.", "Still before."},
                    {"After the stop."}},
        ContentCase{"InvalidUtf8",
                    "Caf\xe9 au lait.\nCut short \xe2\x82\nStray \xff\xfe bytes.\n",
                    {"Caf\xef\xbf\xbd au lait.", "Cut short \xef\xbf\xbd",
                     "Stray \xef\xbf\xbd\xef\xbf\xbd bytes."},
                    {}},
        ContentCase{"EmptyFile", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextFile, AgreementFileMissingEndsTheRunWithItsMessage) {
    Terminal t(sb.driver({"scrAgreement", "Terms", "0", "missing.txt", "0"}));
    const std::string message = "Could not read missing.txt: No such file or directory";
    ASSERT_TRUE(t.wait_for(message));
    ASSERT_TRUE(wait_cursor_on(t, " Exit "));
    EXPECT_TRUE(t.contains("┤ Error ├")) << t.dump();
    // The agreement window must not be on the screen: the error dialog takes its place.
    EXPECT_FALSE(t.contains("┤ Terms ├")) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    // The run ends inside the call, so the driver does not get to print a result line.
    EXPECT_FALSE(t.contains("result=")) << t.dump();
    auto records = sb.log_records();
    // Guards the index size() - 2 below, which would wrap around with fewer than two records.
    ASSERT_GE(records.size(), 2u);
    // Two newlines: the message brings one of its own and the log record adds another.
    EXPECT_EQ(records[records.size() - 2], "Error: " + message + "\n\n");
    EXPECT_EQ(records.back(), "Exiting with code 1\n");
}

// The file is missing on purpose: an attempt to read it would end in the error of the test above
// instead of the answer 1.
TEST_F(TextFile, AgreementInPlainModeAgreesWithoutReading) {
    EXPECT_EQ(plain_driver_output(sb, {"scrAgreement", "Terms", "0", "missing.txt", "0"}),
              "result=1\n");
}

// ---- layoutTextFromFile ----

TEST_F(TextFile, LayoutMakesEachLineOneRowAndAnEmptyLineNoRow) {
    put("ab.txt", "a\n\nb\n");
    Terminal t(sb.driver({"layoutTextFromFile", "ab.txt"}));
    ASSERT_TRUE(wait_dialog(t, "Text file", {"Fine"}));
    Frame f = progress::frame_of(t, "Text file");
    ASSERT_TRUE(f.found()) << t.dump();
    // The box is the dialog's component, centred: "a " then "b" right below.
    Pos a = t.find("a"), b = t.find("b");
    EXPECT_EQ(b.row, a.row + 1) << t.dump();
    EXPECT_EQ(b.col, a.col) << t.dump();
    // Below "b" come a blank row and the button's top border, then the label.
    EXPECT_EQ(t.find_button("Fine").row, b.row + 3) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// The empty line adds no row here either, but it leaves its mark in the blanks: "a" is followed by
// three, where a line with no empty one after it has a single one.
TEST_F(TextFile, LayoutInPlainModeWritesTheTextWithItsTrailingBlanks) {
    put("ab.txt", "a\n\nb\n");
    EXPECT_EQ(plain_driver_output(sb, {"layoutTextFromFile", "ab.txt"}), "a   \nb \nresult=0\n");
    // Leading blanks and tabs are dropped, both on the first line and on a later one.
    put("trim.txt", "  one\n\t two\n");
    EXPECT_EQ(plain_driver_output(sb, {"layoutTextFromFile", "trim.txt"}),
              "one \ntwo \nresult=0\n");
}

// ---- depDialog ----

const char* kConflictText = "Installing Hestova Containers on your system";

struct ConflictCase {
    const char* name;
    std::string pressed;  // tabbed to first; "" for where the focus is
    std::string_view key;
    int result;
    int retry;  // the flag afterwards; 7 before
};
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class Conflicts : public TextFile, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(Conflicts, ResultAndRetryFlag) {
    const ConflictCase& c = GetParam();
    put("conflicts.txt", "   libfoo conflicts with libbar\n\n\tlibbaz is too old\n");
    // The flag starts at 7, neither 0 nor 1, so a value left alone can be told from one that was
    // set.
    Terminal t(sb.driver({"depDialog", "conflicts.txt", "7"}));
    ASSERT_TRUE(t.wait_for(kConflictText));
    ASSERT_TRUE(t.wait_focus("Abort", kConflict));
    EXPECT_TRUE(t.contains("┤ Dependency conflict ├")) << t.dump();
    // Each line of the stream a row of its own, its leading blanks gone.
    Pos first = t.find("libfoo conflicts with libbar"), second = t.find("libbaz is too old");
    EXPECT_EQ(second, (Pos{first.row + 1, first.col})) << t.dump();
    Pos skip = t.find_button("Skip  "), again = t.find_button("Try again"),
        abort = t.find_button("Abort");
    // A blank row and the buttons' top border separate the last line from the labels.
    EXPECT_EQ(skip.row, second.row + 3) << t.dump();
    EXPECT_EQ(again.row, skip.row);
    EXPECT_EQ(abort.row, skip.row);
    EXPECT_LT(skip.col, again.col);
    EXPECT_LT(again.col, abort.col);
    if (!c.pressed.empty()) {
        ASSERT_TRUE(t.tab_to(c.pressed, kConflict));
    }
    t.type(c.key);
    ASSERT_TRUE(ends_with_result(t, c.result));
    // Read after the result has appeared, when the screen has closed and the flag has its final
    // value.
    EXPECT_TRUE(t.contains("retry=" + std::to_string(c.retry))) << t.dump();
}

// Only "Try again" sets the flag, and it shares the result 0 with "Skip", so a caller needs both
// values to tell them apart. F12 is pressed with the focus on "Abort", which shows that it does
// not press the focused button.
INSTANTIATE_TEST_SUITE_P(
    Buttons, Conflicts,
    ::testing::Values(ConflictCase{"Abort", "", key::Enter, 1, 7},
                      ConflictCase{"TryAgain", "Try again", key::Enter, 0, 1},
                      ConflictCase{"Skip", "Skip  ", key::Enter, 0, 7},
                      ConflictCase{"EscapeOnSkip_Aborts", "Skip  ", key::Escape, 1, 7},
                      ConflictCase{"EscapeOnTryAgain_Aborts", "Try again", key::Escape, 1, 7},
                      ConflictCase{"F12_GoesOnAsSkip", "", key::F12, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain mode writes the lines without their leading blanks and answers like "Skip": result 0 and
// the flag still 7.
TEST_F(TextFile, ConflictsInPlainModeAreWrittenAndSkipped) {
    put("conflicts.txt", "  libfoo\nlibbar\n");
    EXPECT_EQ(plain_driver_output(sb, {"depDialog", "conflicts.txt", "7"}),
              "libfoo \nlibbar \nretry=7\nresult=0\n");
}

TEST_F(TextFile, ConflictsInGerman) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue built";
    const Labels buttons{german(sb, "Skip  "), german(sb, "Try again"), german(sb, "Abort")};
    std::string title = german(sb, "Dependency conflict");
    std::string explanation = german(
        sb,
        "Installing Hestova Containers on your system will cause dependency conflicts listed "
        "below. This happens when installing Hestova Containers on unsupported Linux "
        "distribution.");
    // A title equal to its English key would mean that nothing was translated, and the checks
    // below would then compare English with English.
    ASSERT_NE(title, "Dependency conflict");
    put("conflicts.txt", "libfoo\n");
    Terminal t(sb.driver({"depDialog", "conflicts.txt", "0"}, {"LANGUAGE=de"}));
    ASSERT_TRUE(t.wait_for("┤ " + title + " ├"));
    ASSERT_TRUE(t.wait_focus(buttons[2], buttons));
    // The explanation's first words, before its first line break.
    std::string start = explanation.substr(0, explanation.find(' ', 20));
    // `start` runs to the first blank at or after byte 20, or to the end if there is none.
    // Stopping at a blank keeps a multi-byte letter whole.
    EXPECT_TRUE(t.contains(start)) << start << "\n" << t.dump();
    for (const std::string& label : buttons) EXPECT_GE(t.find_button(label).row, 0) << t.dump();
    ASSERT_TRUE(t.tab_to(buttons[1], buttons));
    t.type(key::Enter);
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("retry=1")) << t.dump();
}

// ---- missedPackages ----

const char* kMissedText = "The packages listed below are required";

std::vector<std::string> package_names(int count) {
    std::vector<std::string> names;
    // Works for one-digit numbers: a tenth name, "pkg-name-010", would contain "pkg-name-01" and
    // upset the searches.
    for (int i = 1; i <= count; ++i) names.push_back("pkg-name-0" + std::to_string(i));
    return names;
}

// Up to six rows with a scroll bar beyond that; one row at least; and on a
// low terminal no more rows than leave the button in sight.
struct ListCase {
    const char* name;
    int names;
    int rows;  // of the terminal, 80 columns wide
    int shown;
    bool scrolls;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class MissedList : public TextFile, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MissedList, RowsAndScrollBar) {
    const ListCase& c = GetParam();
    std::vector<std::string> args{"missedPackages"};
    std::vector<std::string> names = package_names(c.names);
    args.insert(args.end(), names.begin(), names.end());
    Terminal t(sb.driver(args), 80, c.rows);
    ASSERT_TRUE(wait_dialog(t, "Error", {"Exit"}));
    Frame f = progress::frame_of(t, "Error");
    ASSERT_TRUE(whole(t, f));
    Pos exit_button = t.find_button("Exit");
    ASSERT_GE(exit_button.row, 0) << t.dump();
    // The row under the label is the button's lower border, which must still lie above the
    // window's own.
    EXPECT_LT(exit_button.row + 1, f.bottom) << t.dump();
    if (c.names > 0) {
        Pos top = t.find(names[0]);
        ASSERT_GE(top.row, 0) << t.dump();
        for (int i = 1; i < c.shown; ++i)
            EXPECT_EQ(t.find(names[i]), (Pos{top.row + i, top.col})) << t.dump();
        // names[c.shown] exists only when some names are hidden; with the whole list in view the
        // index would be past the end.
        if (c.shown < c.names) {
            EXPECT_FALSE(t.contains(names[c.shown])) << t.dump();
        }
        // The list's rows, a blank row, the button's top border, its label.
        EXPECT_EQ(exit_button.row, top.row + c.shown + 2) << t.dump();
        // Looks for a piece of a scroll bar only beside the list's own rows, from the names' first
        // column to the window's border.
        bool bar = false;
        for (int r = top.row; r < top.row + c.shown; ++r)
            for (int col = top.col; col < f.right; ++col)
                for (const char* part : {"↑", "↓", "▒", "▮"})
                    if (t.cell(r, col).text == part) bar = true;
        EXPECT_EQ(bar, c.scrolls) << t.dump();
    }
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// Nine names stop at six rows on 24 lines; on 16 lines even three names shrink to one row and need
// the bar. Without names the list checks are skipped and only the window and its button count.
INSTANTIATE_TEST_SUITE_P(
    Lists, MissedList,
    ::testing::Values(ListCase{"ThreeNames", 3, 24, 3, false},
                      ListCase{"NineNames", 9, 24, 6, true},
                      ListCase{"NineNamesAt80x16", 9, 16, 1, true},
                      ListCase{"ThreeNamesAt80x16", 3, 16, 1, true},
                      ListCase{"NoNames", 0, 24, 0, false},
                      ListCase{"NoNamesAt80x16", 0, 16, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

class MissedKey : public TextFile, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(MissedKey, EveryWayOutIsExit) {
    Terminal t(sb.driver({"missedPackages", "alpha", "beta"}));
    ASSERT_TRUE(t.wait_for(kMissedText));
    ASSERT_TRUE(wait_cursor_on(t, "Exit"));
    EXPECT_TRUE(t.contains("alpha")) << t.dump();
    t.type(GetParam());
    EXPECT_TRUE(ends_with_result(t, 0));
}

// No name generator is given, so these cases are numbered 0 to 2 in the order of the keys.
INSTANTIATE_TEST_SUITE_P(Keys, MissedKey, ::testing::Values(key::Enter, key::Escape, key::F12));

// Run through the shell to get the two streams apart: the names, counted from 0, go to standard
// error and only the result line to standard output.
TEST_F(TextFile, MissedPackagesInPlainModeGoToStandardError) {
    ShellResult r = sb.shell(shell_quote(sb.driver_path()) + " --plain missedPackages alpha beta");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.err, "missedPackages[0]:alpha\nmissedPackages[1]:beta\n");
    EXPECT_EQ(r.out, "result=0\n");
}

}  // namespace
}  // namespace screen
