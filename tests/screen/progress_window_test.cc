// The transaction progress window and the preparation window, fed through
// the record's callback by the toolkit driver one event at a time: the
// layout, both bars moving, codes that change nothing, the preparation
// window over the transaction window, and plain mode.
#include <cstdio>
#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "progress_frames.h"

namespace screen {
namespace {

using progress::Bar;
using progress::bar_at;
using progress::filled_cells;
using progress::percent_text;
using progress::Frame;
using progress::frame_of;
using progress::text_at;

// Passed to the driver as the window's title and then looked up on the screen by `frame_of`, which
// expects it between "┤ " and " ├" in the top border.
const std::string kTitle = "Installing packages";
const std::string kPrepTitle = "Preparing to install";

// Inside the transaction window (counted from the first cell within its
// borders): the grid starts at column 1 and row 1; the captions take the
// first column, the values start after the longest caption and a blank.
constexpr int kNameRow = 1, kSizeRow = 2, kSummaryRow = 3;
// The summary has two rows, 3 and 4, and row 5 parts it from the panes. Each pane is a caption row
// with its bar on the row below.
constexpr int kPkgCaptionRow = 6, kPkgBarRow = 7, kAllCaptionRow = 9, kAllBarRow = 10;
// Both bars start at inner column 1 and end at column 60. The four cells of the percentage label,
// " 42%", thus take columns 57 to 60.
constexpr int kPaneWidth = 60;
// The percentage label ends where the pane does.
constexpr int kPercentCol = 1 + kPaneWidth - 4;

// Fills `s` with blanks so that comparing it with a whole cell range also proves the rest of the
// range is empty. Longer text comes back uncut. The width is counted in bytes, so this suits ASCII
// text only.
std::string padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Every row but the bottom one, where the driver's marks go.
std::string rows_above_mark(const Terminal& t) {
    std::string s;
    // The bound `r + 1 < t.rows()` drops the last row. A mark written between two snapshots
    // therefore does not make them differ.
    for (int r = 0; r + 1 < t.rows(); ++r) s += t.row(r) + "\n";
    return s;
}

// A pane as the screen shows it: its label and its bar.
struct Pane {
    // Read from the right end of the caption row. It is separate from `bar.percent`, which is
    // drawn in the middle of the bar, so the two can be checked against each other.
    std::string label;
    Bar bar;
};

// The label and the bar are read from one frame, so `f` must have been found before this is
// called.
Pane pane(const Terminal& t, const Frame& f, int caption_row, int bar_row) {
    return {text_at(t, f, caption_row, kPercentCol, 4), bar_at(t, f, bar_row, 1, kPaneWidth)};
}

// Whether the pane shows `percent` in its label and on its bar, and fills
// as many cells as newt does for it.
::testing::AssertionResult shows(const Pane& p, int percent) {
    std::string want = percent_text(percent);
    // At 25 percent this is 25 * 60 / 100 = 15 cells, and at 12 percent 7, the fraction being
    // dropped. At 0 and 100 both this and `bar_at` give -1, and then the text alone tells an empty
    // bar from a full one.
    int cells = filled_cells(percent, kPaneWidth);
    if (p.label == want && p.bar.percent == want && p.bar.filled == cells)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "label \"" << p.label << "\", bar \"" << p.bar.percent << "\" with " << p.bar.filled
           << " cells filled; want \"" << want << "\" and " << cells;
}

// Base of the parameterized fixtures below, which add only their case type; the sandbox `sb` comes
// from SandboxTest.
class ProgressWindow : public SandboxTest {};

// ---- layout ----

struct LayoutCase {
    // Used as the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string summary;
    std::string first_row, second_row;  // of the summary as shown
};
// googletest finds this overload by the argument's type and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ProgressLayout : public ProgressWindow, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ProgressLayout, SummaryBoxIsFiftyColumnsFromColumnTen) {
    const LayoutCase& c = GetParam();
    // The "4" event starts a package: its fourth field is the package's size for the overall bar,
    // followed by the name, the size as text and the summary. "key" holds the driver there until
    // the test types a Space, so the window stays up while it is read.
    Terminal t(sb.driver({"winProgress", kTitle, "4|0|0|100|bash|1.2 MB|" + c.summary, "key"}));
    Frame f;
    ASSERT_TRUE(t.wait_until(
        [&] {
            // The frame is looked up anew on each poll because the window may not be drawn yet.
            // `f` lives outside the lambda so that the checks after the wait use the frame that
            // satisfied it.
            f = frame_of(t, kTitle);
            return f.found() && text_at(t, f, kSummaryRow, 10, 50) == padded(c.first_row, 50) &&
                   text_at(t, f, kSummaryRow + 1, 10, 50) == padded(c.second_row, 50);
        },
        "the summary"))
        << t.dump();
    // Caption width 8 ("Summary:"): a grid of 8 + 1 + 51 columns, as wide as
    // the panes, inside a margin of one column each side.
    EXPECT_EQ(f.width(), 2 + 1 + kPaneWidth + 1) << t.dump();
    // Values start at column 10: the margin, eight cells for the longest caption, and a blank.
    // "Name:" is thus followed by four blanks, which makes 13 cells with "bash".
    EXPECT_EQ(text_at(t, f, kNameRow, 1, 13), "Name:    bash") << t.dump();
    EXPECT_EQ(text_at(t, f, kSizeRow, 1, 15), "Size:    1.2 MB") << t.dump();
    EXPECT_EQ(text_at(t, f, kSummaryRow, 1, 9), "Summary: ") << t.dump();
    // Nothing of the summary beyond its fifty columns.
    EXPECT_EQ(text_at(t, f, kSummaryRow, 60, 2), "  ") << t.dump();
    EXPECT_EQ(text_at(t, f, kPkgCaptionRow, 1, 16), "Package progress") << t.dump();
    EXPECT_EQ(text_at(t, f, kAllCaptionRow, 1, 16), "Overall progress") << t.dump();
    // Starting a package draws both bars at 0; no progress event has been sent here.
    EXPECT_TRUE(shows(pane(t, f, kPkgCaptionRow, kPkgBarRow), 0)) << t.dump();
    EXPECT_TRUE(shows(pane(t, f, kAllCaptionRow, kAllBarRow), 0)) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// The two sides of the wrapping limit. 48 letters, a blank and "b" make exactly 50 characters and
// stay on one row. 49 letters and " bc" make 52, so the text breaks at the blank and "bc" goes to
// the second row.
INSTANTIATE_TEST_SUITE_P(Summaries, ProgressLayout,
                         ::testing::Values(LayoutCase{"fits", std::string(48, 'a') + " b",
                                                      std::string(48, 'a') + " b", ""},
                                           LayoutCase{"wraps", std::string(49, 'a') + " bc",
                                                      std::string(49, 'a'), "bc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressWindow, GermanCaptionsWidenTheCaptionColumn) {
    std::string captions[] = {german(sb, "Name:"), german(sb, "Size:"), german(sb, "Summary:")};
    // Without a translation the captions would stay English and the test would only repeat the
    // English layout.
    ASSERT_NE(captions[2], "Summary:") << "no German catalogue";
    int width = 0;
    for (const std::string& c : captions) width = std::max(width, static_cast<int>(c.size()));
    // The grid stays 60 columns wide: the caption, a blank, the summary box and one spare column.
    // That leaves 58 - width for the box, which is the 50 of the English layout when the width is
    // 8.
    int box = 58 - width;
    // Two characters longer than the box, with the blank in the box's last cell, so "bc" has to
    // wrap whatever the caption width is.
    std::string summary = std::string(box - 1, 'a') + " bc";
    Terminal t(sb.driver({"winProgress", kTitle, "4|0|0|100|bash|1 MB|" + summary, "key"},
                         {"LANGUAGE=de"}));
    Frame f;
    ASSERT_TRUE(t.wait_until(
        [&] {
            f = frame_of(t, kTitle);
            // Column width + 2 is where values start: one for the margin and one for the blank
            // after the caption. In English this is 8 + 2 = 10.
            return f.found() && text_at(t, f, kSummaryRow + 1, width + 2, 2) == "bc";
        },
        "the summary"))
        << t.dump();
    EXPECT_EQ(text_at(t, f, kSummaryRow, width + 2, box), std::string(box - 1, 'a') + " ")
        << t.dump();
    EXPECT_EQ(text_at(t, f, kNameRow, width + 2, 4), "bash") << t.dump();
    std::string pkg = german(sb, "Package progress"), all = german(sb, "Overall progress");
    // Searched as text with the border and margin before it, which needs no count of the cells a
    // translated caption takes.
    EXPECT_TRUE(t.contains("│ " + pkg + " ")) << t.dump();
    EXPECT_TRUE(t.contains("│ " + all + " ")) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

TEST_F(ProgressWindow, NamesAreCutAtTheirCellAndClearWhatWasBefore) {
    // Longer than the 51 cells, columns 10 to 60, that the name has. Uncut it would run over the
    // margin and the right border at once.
    std::string long_name(70, 'n');
    Terminal t(sb.driver({"winProgress", kTitle, "4|0|0|1|" + long_name + "|1 B|Long", "key",
                          "4|0|0|1|sh|2 B|Short", "key"}));
    Frame f;
    ASSERT_TRUE(t.wait_until(
        [&] {
            f = frame_of(t, kTitle);
            return f.found() && text_at(t, f, kSummaryRow, 10, 4) == "Long";
        },
        "the long name"))
        << t.dump();
    EXPECT_EQ(text_at(t, f, kNameRow, 10, 51), std::string(51, 'n')) << t.dump();
    EXPECT_EQ(t.cell(f.row(kNameRow), f.right).text, "│") << "the border stands\n" << t.dump();
    EXPECT_EQ(text_at(t, f, kNameRow, 61, 1), " ") << t.dump();
    t.type(key::Space);
    // The frame found for the first package is used again: the second one is written into the same
    // window.
    ASSERT_TRUE(t.wait_until([&] { return text_at(t, f, kSummaryRow, 10, 5) == "Short"; },
                             "the short name"))
        << t.dump();
    // All 51 cells are compared, since an "n" left over from the first name would stand after
    // "sh".
    EXPECT_EQ(text_at(t, f, kNameRow, 10, 51), padded("sh", 51)) << t.dump();
    EXPECT_EQ(text_at(t, f, kSizeRow, 10, 51), padded("2 B", 51)) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// 0xC3 opens a two-byte sequence and 0xE2 0x82 are the first two bytes of a three-byte one;
// neither is completed. The blank expected after the name's replacement shows that a single one is
// drawn for the cut sequence.
TEST_F(ProgressWindow, UndecodableBytesShowAsReplacements) {
    // Truncated UTF-8 sequences at the ends of the name and the summary.
    Terminal t(sb.driver({"winProgress", kTitle, "4|0|0|1|bad\xC3|1 B|tail\xE2\x82", "key"}));
    Frame f;
    ASSERT_TRUE(t.wait_until(
        [&] {
            f = frame_of(t, kTitle);
            return f.found() && text_at(t, f, kSummaryRow, 10, 5) == "tail\uFFFD";
        },
        "the summary"))
        << t.dump();
    EXPECT_EQ(text_at(t, f, kNameRow, 10, 5), "bad\uFFFD ") << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// ---- both bars ----

struct Step {
    // Sent in order before the step's "key". Must not be empty, because the trace message reads
    // the last one.
    std::vector<std::string> events;
    // Expected percentages, rounded down. After "5|50|200" in a package of size 200 out of a total
    // of 400, the package is at 50 / 200 = 25 and the whole at 50 / 400 = 12.
    int package, overall;
    std::string name;
};

struct BarsCase {
    const char* name;
    // Sent without a "key" after them, so nothing is checked until the first step is done.
    std::vector<std::string> before;  // events before the first step
    std::vector<Step> steps;
};
void PrintTo(const BarsCase& c, std::ostream* os) { *os << c.name; }

class ProgressBars : public ProgressWindow, public ::testing::WithParamInterface<BarsCase> {};

TEST_P(ProgressBars, MoveWithEachEvent) {
    const BarsCase& c = GetParam();
    std::vector<std::string> args{"winProgress", kTitle};
    args.insert(args.end(), c.before.begin(), c.before.end());
    // The whole run is one command line, fixed before the driver starts. A "key" after each step
    // stops the driver there, and the loop below types one Space per step to let it go on.
    for (const Step& s : c.steps) {
        args.insert(args.end(), s.events.begin(), s.events.end());
        args.push_back("key");
    }
    Terminal t(sb.driver(args));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.events.back());
        Frame f;
        ASSERT_TRUE(t.wait_until(
            [&] {
                // One cell more than the name is read and must be blank. When "full" follows
                // "empty", a leftover "y" would otherwise go unnoticed.
                f = frame_of(t, kTitle);
                return f.found() && shows(pane(t, f, kPkgCaptionRow, kPkgBarRow), s.package) &&
                       shows(pane(t, f, kAllCaptionRow, kAllBarRow), s.overall) &&
                       text_at(t, f, kNameRow, 10, static_cast<int>(s.name.size()) + 1) ==
                           s.name + " ";
            },
            "package " + percent_text(s.package) + ", overall " + percent_text(s.overall)))
            << t.dump();
        t.type(key::Space);
    }
    EXPECT_TRUE(ends_with_result(t, 0));
}

// A finished package adds its size to the base of the next: with 200 of 400 done, "5|100|200"
// gives 300 / 400 = 75. Amounts only set the share of the package's size: 25 percent of the 400 in
// "huge_amounts" is 100 of 1000, so 10. Amounts over the total stop at 100, as "5|300|200" shows.
// After the size of -5 the next package starts from 0, and its 50 of 100 gives 50.
INSTANTIATE_TEST_SUITE_P(
    Transactions, ProgressBars,
    ::testing::Values(
        // A driver that knows the total: 400 in two packages of 200.
        BarsCase{"known_total",
                 {"total=400"},
                 {{{"4|0|0|200|first|200 B|One"}, 0, 0, "first"},
                  {{"5|50|200"}, 25, 12, "first"},
                  {{"5|200|200"}, 100, 50, "first"},
                  {{"4|0|0|200|second|200 B|Two"}, 0, 50, "second"},
                  {{"5|100|200"}, 50, 75, "second"},
                  {{"5|300|200"}, 100, 100, "second"}}},
        // Without one the divisor is 1: a first package leaves the overall
        // bar at 0, any progress of a package fills it.
        BarsCase{"unknown_total",
                 {},
                 {{{"4|0|0|1000|first|1 kB|One"}, 0, 0, "first"},
                  {{"5|50|200"}, 25, 100, "first"},
                  {{"5|0|200"}, 0, 0, "first"},
                  {{"4|0|0|10|second|10 B|Two"}, 0, 100, "second"}}},
        // Nothing to do is done, not a division by zero.
        BarsCase{"empty_package",
                 {"total=400"},
                 {{{"4|0|0|0|empty|0 B|Nothing"}, 0, 0, "empty"},
                  {{"5|0|0"}, 100, 0, "empty"},
                  {{"4|0|0|400|full|400 B|All"}, 0, 0, "full"},
                  {{"5|0|0"}, 100, 100, "full"}}},
        // amount × 100 past 64 bits.
        BarsCase{"huge_amounts",
                 {"total=1000"},
                 {{{"4|0|0|400|big|4 EB|Huge"}, 0, 0, "big"},
                  {{"5|1000000000000000000|4000000000000000000"}, 25, 10, "big"},
                  {{"5|18446744073709551615|18446744073709551615"}, 100, 40, "big"}}},
        // A negative size counts as nothing done.
        BarsCase{"negative_size",
                 {"total=100"},
                 {{{"4|0|0|-5|odd|?|Odd"}, 0, 0, "odd"},
                  {{"5|50|100"}, 50, 0, "odd"},
                  {{"4|0|0|50|next|50 B|Next"}, 0, 0, "next"},
                  {{"5|100|100"}, 100, 50, "next"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- codes that are none of the five ----

class ProgressOtherCode : public ProgressWindow,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgressOtherCode, ChangesNothing) {
    std::string code = GetParam();
    // The odd code carries a name, a size text and a summary as a package start does, and amounts
    // unlike those on screen. Were it taken for a known code, the text or the bars would change.
    Terminal t(sb.driver({"winProgress", kTitle, "total=400", "4|0|0|200|first|200 B|One",
                          "5|50|200", "key", code + "|200|300|300|other|9 MB|Another summary",
                          "mark=after the code", "key"}));
    ASSERT_TRUE(t.wait_until(
        [&] {
            Frame f = frame_of(t, kTitle);
            return f.found() && shows(pane(t, f, kAllCaptionRow, kAllBarRow), 12);
        },
        "the first package at 25 percent"))
        << t.dump();
    // Taken while the driver waits at the first "key", before the code is sent.
    std::string before = rows_above_mark(t);
    t.type(key::Space);
    // The mark is sent after the code, so once it shows, the code has been handled. Comparing
    // earlier could pass just because the screen had not changed yet.
    ASSERT_TRUE(t.wait_for("after the code")) << t.dump();
    EXPECT_EQ(rows_above_mark(t), before) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// 0 and 6 lie right beside the known codes 1 to 5. A test name cannot hold a minus sign, so "-1"
// is named "minus1".
INSTANTIATE_TEST_SUITE_P(Codes, ProgressOtherCode, ::testing::Values("0", "6", "-1", "255"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n[0] == '-' ? "minus" + n.substr(1) : n;
                         });

// ---- the preparation window over the transaction window ----

// Waits until the preparation window's bar shows `percent`.
::testing::AssertionResult prep_at(Terminal& t, int percent) {
    return t.wait_until(
        [&] {
            Frame p = frame_of(t, kPrepTitle);
            // The bar is 48 cells wide, so 40 percent fills 1920 / 100 = 19. An empty Bar stands
            // in while there is no window, as no cell position can be worked out without a frame.
            Bar bar = p.found() ? bar_at(t, p, 1, 1, 48) : Bar{};
            return p.found() && bar.percent == percent_text(percent) &&
                   bar.filled == filled_cells(percent, 48);
        },
        "the preparation bar at " + percent_text(percent));
}

struct PrepCase {
    const char* name;
    std::vector<std::string> events;  // with the preparation window open
    int percent;                      // its bar then
    // Sent after the window's bar has been checked; the mark that follows them tells when they are
    // done.
    std::vector<std::string> closing;
};
void PrintTo(const PrepCase& c, std::ostream* os) { *os << c.name; }

class ProgressPreparation : public ProgressWindow,
                            public ::testing::WithParamInterface<PrepCase> {};

TEST_P(ProgressPreparation, ClosesLeavingTheTransactionWindowAsItWas) {
    const PrepCase& c = GetParam();
    // Three stops: the transaction window alone, the preparation window over it, and the screen
    // after closing. The first and the last are compared.
    std::vector<std::string> args{"winProgress", kTitle, "4|0|0|200|first|200 B|One", "key"};
    args.insert(args.end(), c.events.begin(), c.events.end());
    args.push_back("key");
    args.insert(args.end(), c.closing.begin(), c.closing.end());
    args.insert(args.end(), {"mark=closed", "key"});
    Terminal t(sb.driver(args));
    ASSERT_TRUE(t.wait_until(
        [&] {
            Frame f = frame_of(t, kTitle);
            return f.found() && text_at(t, f, kSummaryRow, 10, 3) == "One";
        },
        "the first package"))
        << t.dump();
    std::string before = rows_above_mark(t);
    t.type(key::Space);
    ASSERT_TRUE(prep_at(t, c.percent)) << t.dump();
    std::string screen = t.screen_text();
    // The first and the last match are the same only when the title is there once; `prep_at` has
    // already made sure it is there at all. A window left under its replacement could show a
    // second title.
    EXPECT_EQ(screen.find("┤ " + kPrepTitle), screen.rfind("┤ " + kPrepTitle))
        << "one preparation window\n"
        << t.dump();
    t.type(key::Space);
    ASSERT_TRUE(t.wait_for("closed")) << t.dump();
    // Shows that the cells the preparation window covered have their former text back, bars and
    // labels included.
    EXPECT_EQ(rows_above_mark(t), before) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 0));
}

// "1" opens the window with its total in the third field and "3" sets the amount, so 50 of 200
// reads 25. In "started_twice" the bar must read 10: the 40 of the first window is not carried
// over.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProgressPreparation,
    ::testing::Values(PrepCase{"stopped", {"1|0|100", "3|40"}, 40, {"2"}},
                      // A second stop finds no window: the transaction window stays.
                      PrepCase{"stopped_twice", {"1|0|100", "3|40"}, 40, {"2", "2"}},
                      // A second start replaces the first window.
                      PrepCase{"started_twice", {"1|0|100", "3|40", "1|0|100", "3|10"}, 10, {"2"}},
                      PrepCase{"total_of_200", {"1|0|200", "3|50"}, 25, {"2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- plain mode ----

struct PlainCase {
    const char* name;
    std::vector<std::string> args;
    // The entire output, compared for equality, so an extra line fails the test too.
    std::string printed;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class ProgressPlain : public ProgressWindow, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(ProgressPlain, PrintsTitleAndPackageNamesOnly) {
    EXPECT_EQ(plain_driver_output(sb, GetParam().args), GetParam().printed);
}

// Only the titles and the names from "4" events reach the output. The names "zero", "six" and
// "minus" sit where a package's name would, so printing one would show that an unknown code was
// taken for a start. Progress and stop events print nothing.
INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressPlain,
    ::testing::Values(
        PlainCase{"transaction",
                  {"winProgress", kTitle, "total=400", "4|0|0|200|first|200 B|One", "5|50|200",
                   "0|1|1|1|zero|x|y", "6|1|1|1|six|x|y", "-1|1|1|1|minus|x|y", "2", "3|50",
                   "4|0|0|200|second|200 B|Two", "5|200|200"},
                  kTitle + "\nfirst\nsecond\nresult=0\n"},
        PlainCase{"preparation",
                  {"winProgress", kTitle, "1|0|100", "3|40", "2", "4|0|0|1|only|1 B|x"},
                  kTitle + "\n" + kPrepTitle + "\nonly\nresult=0\n"},
        PlainCase{"simple", {"winSimpleProgress", "Working"}, "Working\nresult=0\n"},
        PlainCase{"simple_without_text", {"winSimpleProgress", "-"}, "result=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressWindow, SimpleRecordOpensNoWindow) {
    Terminal t(sb.driver({"winSimpleProgress", "Working"}));
    // The record comes back; the screen stays bare until the key.
    ASSERT_TRUE(
        t.wait_until([&] { return t.cell(0, 0).style.bg.is_default == false; }, "the screen up"))
        << t.dump();
    EXPECT_FALSE(t.contains("Working")) << t.dump();
    // The corner is part of the border `frame_of` looks for, so this rules out a framed window
    // whatever its title.
    EXPECT_FALSE(t.contains("┌")) << t.dump();
    t.type(key::Space);
    EXPECT_TRUE(ends_with_result(t, 1));
}

}  // namespace
}  // namespace screen
