// The toolkit's selection screens, each opened alone through the test driver
// and used from the keyboard: the list screen, the radio-button screens and
// the additional-templates choice.
#include <cctype>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

// The list screen with the installer's action list, "Upgrade" first.
const std::vector<std::string> kActionList{"scrSelectAction", "Choose an action", "Pick one:",
                                           "0", "Upgrade=1", "Remove=2"};

// Until the cursor stands on the row where `text` is shown. A focused list
// box and a focused radio button keep the cursor on their current entry, and
// newt draws the focus last: the screen is then complete and reads keys.
::testing::AssertionResult wait_cursor_row(Terminal& t, const std::string& text) {
    return t.wait_until(
        [&] {
            Pos p = t.find(text);
            return p.row >= 0 && t.cursor().row == p.row;
        },
        "the cursor on the row of \"" + text + "\"");
}

// The characters between the window's side borders on one row, the window
// being the one whose title is shown on `title_row`.
std::string inside(const Terminal& t, int title_row, int row) {
    int left = -1, right = -1;
    for (int c = 0; c < t.cols(); ++c) {
        if (t.cell(title_row, c).text == "┌") left = c;
        if (t.cell(title_row, c).text == "┐") right = c;
    }
    std::string s;
    for (int c = left + 1; c > 0 && c < right; ++c) s += t.cell(row, c).text;
    return s;
}

std::string trimmed(const std::string& s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

class Select : public SandboxTest {};

// ---- scrSelectAction ----

// The list opens on the default entry, found again by its label; Enter on
// the list takes the current entry.
struct OpensOnCase {
    const char* name;
    std::vector<std::string> args;
    std::string current;  // the entry the list opens on
    std::string other;    // another entry shown beside it
    int result;           // of Enter on the list
};
void PrintTo(const OpensOnCase& c, std::ostream* os) { *os << c.name; }

class SelectOpensOn : public Select, public ::testing::WithParamInterface<OpensOnCase> {};

TEST_P(SelectOpensOn, EnterTakesTheCurrentEntry) {
    const OpensOnCase& c = GetParam();
    Terminal t(sb.driver(c.args));
    ASSERT_TRUE(t.wait_for("Pick one:"));
    ASSERT_TRUE(wait_cursor_row(t, c.current));
    EXPECT_TRUE(t.contains("┤ Choose an action ├")) << t.dump();
    // Only the current entry is drawn apart; the buttons do not have the focus.
    EXPECT_NE(t.style_of(c.current), t.style_of(c.other)) << t.dump();
    EXPECT_EQ(t.focused(kNextCancel), "") << t.dump();
    Pos next = t.find_button("Next >"), cancel = t.find_button("Cancel");
    EXPECT_EQ(next.row, cancel.row) << t.dump();
    EXPECT_LT(next.col, cancel.col) << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(
    SelectLists, SelectOpensOn,
    ::testing::Values(OpensOnCase{"FirstEntry", kActionList, "Upgrade", "Remove", 1},
                      OpensOnCase{"SecondEntry",
                                  {"scrSelectAction", "Choose an action", "Pick one:", "1",
                                   "Upgrade=1", "Remove=2"},
                                  "Remove", "Upgrade", 2},
                      // Both "Same" entries match the default label: the later wins.
                      OpensOnCase{"LabelTwice",
                                  {"scrSelectAction", "Choose an action", "Pick one:", "0",
                                   "Same=1", "Other=2", "Same=3"},
                                  "Same", "Other", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// "Next >", Enter on the list and F12 give the current entry's value.
struct WayOutCase {
    const char* name;
    std::string button;  // tabbed to first; "" to stay on the list
    std::string_view key;
};
void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class SelectWayOut : public Select, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(SelectWayOut, GivesTheCurrentEntry) {
    const WayOutCase& c = GetParam();
    Terminal t(sb.driver(kActionList));
    ASSERT_TRUE(t.wait_for("Pick one:"));
    ASSERT_TRUE(wait_cursor_row(t, "Upgrade"));
    t.type(key::Down);
    ASSERT_TRUE(wait_cursor_row(t, "Remove"));
    if (!c.button.empty()) {
        t.type(key::Tab);
        ASSERT_TRUE(t.tab_to(c.button, kNextCancel));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, 2));
}

INSTANTIATE_TEST_SUITE_P(SelectKeys, SelectWayOut,
                         ::testing::Values(WayOutCase{"Next", "Next >", key::Enter},
                                           WayOutCase{"EnterOnList", "", key::Enter},
                                           WayOutCase{"F12", "", key::F12}),
                         [](const auto& info) { return std::string(info.param.name); });

// "Cancel" asks first: " No " runs the same list again, " Yes " gives -1.
struct CancelCase {
    const char* name;
    std::string answer;
    int result;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class SelectCancel : public Select, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(SelectCancel, AsksFirst) {
    const CancelCase& c = GetParam();
    Terminal t(sb.driver(kActionList));
    ASSERT_TRUE(t.wait_for("Pick one:"));
    ASSERT_TRUE(wait_cursor_row(t, "Upgrade"));
    t.type(key::Down);
    ASSERT_TRUE(wait_cursor_row(t, "Remove"));
    // An entry that is not current looks the same with or without the focus.
    auto plain = t.style_of("Upgrade");
    t.type(key::Tab);
    ASSERT_TRUE(t.tab_to("Cancel", kNextCancel));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    // The list stays open underneath.
    EXPECT_TRUE(t.contains("┤ Choose an action ├")) << t.dump();
    ASSERT_TRUE(t.tab_to(c.answer, kYesNo));
    t.type(key::Enter);
    if (c.answer == " No ") {
        ASSERT_TRUE(t.wait_gone(kConfirmText));
        ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
        EXPECT_EQ(t.style_of("Upgrade"), plain) << t.dump();
        EXPECT_NE(t.style_of("Remove"), plain) << t.dump();
        // Tab wraps round to the list, still on "Remove", then to "Next >".
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_row(t, "Remove"));
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
        t.type(key::Enter);
    }
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(SelectAnswers, SelectCancel,
                         ::testing::Values(CancelCase{"No_ThenNext", " No ", 2},
                                           CancelCase{"Yes", " Yes ", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Escape is "Cancel", with its confirmation, wherever the focus is: " Yes "
// gives -1; " No " or Escape in the confirmation runs the same list again,
// still on the entry it was left on.
struct ListEscapeCase {
    const char* name;
    std::string focus;   // tabbed to before Escape; "" to stay on the list
    std::string answer;  // in the confirmation: tabbed to, then Enter
    std::string_view answer_key;
    int result;
};
void PrintTo(const ListEscapeCase& c, std::ostream* os) { *os << c.name; }

class SelectEscape : public Select, public ::testing::WithParamInterface<ListEscapeCase> {};

TEST_P(SelectEscape, IsCancel) {
    const ListEscapeCase& c = GetParam();
    Terminal t(sb.driver(kActionList));
    ASSERT_TRUE(t.wait_for("Pick one:"));
    ASSERT_TRUE(wait_cursor_row(t, "Upgrade"));
    t.type(key::Down);
    ASSERT_TRUE(wait_cursor_row(t, "Remove"));
    if (!c.focus.empty()) {
        t.type(key::Tab);
        ASSERT_TRUE(t.tab_to(c.focus, kNextCancel));
    }
    t.type(key::Escape);
    ASSERT_TRUE(t.wait_for(kConfirmText));
    ASSERT_TRUE(t.wait_focus(" No ", kYesNo));
    EXPECT_TRUE(t.contains("┤ Choose an action ├")) << t.dump();
    ASSERT_TRUE(t.tab_to(c.answer, kYesNo));
    t.type(c.answer_key);
    if (c.result != -1) {
        ASSERT_TRUE(t.wait_gone(kConfirmText));
        EXPECT_TRUE(t.running());
        // The list goes on from where it was, "Remove" current: F12 takes it.
        ASSERT_TRUE(wait_cursor_row(t, "Remove"));
        t.type(key::F12);
    }
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(
    SelectKeys, SelectEscape,
    ::testing::Values(ListEscapeCase{"OnList_Yes", "", " Yes ", key::Enter, -1},
                      ListEscapeCase{"OnNext_Yes", "Next >", " Yes ", key::Enter, -1},
                      ListEscapeCase{"OnList_No", "", " No ", key::Enter, 2},
                      ListEscapeCase{"OnList_EscapeAgain", "", " No ", key::Escape, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Select, ThreeEntriesScrollInsideTwoRows) {
    Terminal t(sb.driver({"scrSelectAction", "Three", "Pick one:", "0", "Alpha=10", "Beta=20",
                          "Gamma=30"}));
    ASSERT_TRUE(t.wait_for("Pick one:"));
    ASSERT_TRUE(wait_cursor_row(t, "Alpha"));
    Pos alpha = t.find("Alpha");
    int title_row = t.find("┤ Three ├").row;
    ASSERT_GE(title_row, 0) << t.dump();
    EXPECT_EQ(t.find("Beta"), (Pos{alpha.row + 1, alpha.col})) << t.dump();
    EXPECT_FALSE(t.contains("Gamma")) << t.dump();
    // Nothing beside the entries: no scroll bar.
    EXPECT_EQ(trimmed(inside(t, title_row, alpha.row)), "Alpha") << t.dump();
    EXPECT_EQ(trimmed(inside(t, title_row, alpha.row + 1)), "Beta") << t.dump();
    // The list part is four rows (entries plus one), then the row's top pad
    // and the button's top border.
    EXPECT_EQ(t.find_button("Next >").row, alpha.row + 4 + 1 + 1) << t.dump();

    t.type(key::Down);
    ASSERT_TRUE(wait_cursor_row(t, "Beta"));
    EXPECT_TRUE(t.contains("Alpha")) << t.dump();
    t.type(key::Down);
    ASSERT_TRUE(wait_cursor_row(t, "Gamma"));
    EXPECT_EQ(t.find("Beta"), alpha) << t.dump();
    EXPECT_EQ(t.find("Gamma"), (Pos{alpha.row + 1, alpha.col})) << t.dump();
    EXPECT_FALSE(t.contains("Alpha")) << t.dump();
    EXPECT_EQ(trimmed(inside(t, title_row, alpha.row + 1)), "Gamma") << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 30));
}

// ---- radio-button screens ----

struct RadioCase {
    const char* name;
    std::vector<std::string> args;
    Labels entries;      // in display order
    std::string marked;  // selected as the screen opens
    std::string pick;    // selected with Space; "" for none
    std::string button;
    int result;
};
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.name; }

class SelectRadio : public Select, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(SelectRadio, ResultFollowsTheSelection) {
    const RadioCase& c = GetParam();
    Terminal t(sb.driver(c.args));
    ASSERT_TRUE(t.wait_for(c.entries.back()));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    for (size_t i = 0; i < c.entries.size(); ++i) {
        EXPECT_EQ(t.find((c.entries[i] == c.marked ? "(*) " : "( ) ") + c.entries[i]).row,
                  t.find(c.entries[0]).row + static_cast<int>(i))
            << t.dump();
    }
    if (!c.pick.empty()) {
        // Tab past "Cancel" wraps round to the list, on its first button.
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("Cancel", kNextCancel));
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_row(t, c.entries[0]));
        for (size_t i = 1; i < c.entries.size() && c.entries[i - 1] != c.pick; ++i) {
            t.type(key::Down);
            ASSERT_TRUE(wait_cursor_row(t, c.entries[i]));
        }
        t.type(key::Space);
        ASSERT_TRUE(t.wait_for("(*) " + c.pick));
        if (c.pick != c.marked) {
            EXPECT_TRUE(t.contains("( ) " + c.marked)) << t.dump();
        }
        t.type(key::Tab);
        ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    }
    ASSERT_TRUE(t.tab_to(c.button, kNextCancel));
    t.type(key::Enter);
    // No further key: a confirmation would keep the driver from ending.
    EXPECT_TRUE(ends_with_result(t, c.result));
}

const std::vector<std::string> kSizes{"scrSelectComponents", "Sizes", "Pick a size:", "1",
                                      "Small=5", "Medium=6", "Large=7"};
const Labels kSizeEntries{"Small", "Medium", "Large"};
const std::vector<std::string> kInstType{"srcSelectInstType", "Install type"};
const Labels kInstTypeEntries{"Express installation (use default settings)",
                              "Advanced installation"};

INSTANTIATE_TEST_SUITE_P(
    SelectScreens, SelectRadio,
    ::testing::Values(
        RadioCase{"Components_Default", kSizes, kSizeEntries, "Medium", "", "Next >", 6},
        RadioCase{"Components_Picked", kSizes, kSizeEntries, "Medium", "Large", "Next >", 7},
        RadioCase{"Components_Cancel", kSizes, kSizeEntries, "Medium", "Large", "Cancel", -1},
        RadioCase{"InstType_Express", kInstType, kInstTypeEntries, kInstTypeEntries[0], "",
                  "Next >", 1},
        RadioCase{"InstType_Advanced", kInstType, kInstTypeEntries, kInstTypeEntries[0],
                  kInstTypeEntries[1], "Next >", 0},
        RadioCase{"InstType_Cancel", kInstType, kInstTypeEntries, kInstTypeEntries[0], "",
                  "Cancel", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape is "Cancel", -1 at once; F12 takes the selected entry.
struct RadioKeyCase {
    const char* name;
    std::vector<std::string> args;
    std::string_view key;
    int result;
};
void PrintTo(const RadioKeyCase& c, std::ostream* os) { *os << c.name; }

class SelectRadioKey : public Select, public ::testing::WithParamInterface<RadioKeyCase> {};

TEST_P(SelectRadioKey, Result) {
    const RadioKeyCase& c = GetParam();
    Terminal t(sb.driver(c.args));
    ASSERT_TRUE(t.wait_for("(*) "));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    t.type(c.key);
    // No further key: a confirmation would keep the driver from ending.
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(
    SelectScreens, SelectRadioKey,
    ::testing::Values(RadioKeyCase{"Components_Escape", kSizes, key::Escape, -1},
                      RadioKeyCase{"Components_F12", kSizes, key::F12, 6},
                      RadioKeyCase{"InstType_Escape", kInstType, key::Escape, -1},
                      RadioKeyCase{"InstType_F12", kInstType, key::F12, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Select, InstTypeShowsItsTitleAndQuestion) {
    Terminal t(sb.driver(kInstType));
    ASSERT_TRUE(t.wait_for("Please select the installation type:"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    EXPECT_TRUE(t.contains("┤ Install type ├")) << t.dump();
    EXPECT_LT(t.find("Please select the installation type:").row, t.find(kInstTypeEntries[0]).row)
        << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(ends_with_result(t, 1));
}

// ---- scrChoiceCd ----

// " Next " is the screen's only button: Escape and F12 end it as it does.
struct ChoiceCdCase {
    const char* name;
    bool second;  // select the second radio button first
    int result;
    std::string_view key = key::Enter;
};
void PrintTo(const ChoiceCdCase& c, std::ostream* os) { *os << c.name; }

class SelectChoiceCd : public Select, public ::testing::WithParamInterface<ChoiceCdCase> {};

TEST_P(SelectChoiceCd, ResultFollowsTheSelection) {
    const ChoiceCdCase& c = GetParam();
    const std::string finish = "Finish installation of additional templates";
    const std::string from_cd = "Install additional templates from optional CD";
    Terminal t(sb.driver({"scrChoiceCd"}));
    ASSERT_TRUE(t.wait_for(from_cd));
    ASSERT_TRUE(wait_cursor_on(t, " Next "));
    EXPECT_TRUE(t.contains("┤ Install additional templates ├")) << t.dump();
    EXPECT_TRUE(t.contains("(*) " + finish)) << t.dump();
    EXPECT_TRUE(t.contains("( ) " + from_cd)) << t.dump();
    if (c.second) {
        // Tab wraps round to the first radio button, then the second.
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_row(t, finish));
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_row(t, from_cd));
        t.type(key::Space);
        ASSERT_TRUE(t.wait_for("(*) " + from_cd));
        EXPECT_TRUE(t.contains("( ) " + finish)) << t.dump();
        t.type(key::Tab);
        ASSERT_TRUE(wait_cursor_on(t, " Next "));
    }
    t.type(c.key);
    EXPECT_TRUE(ends_with_result(t, c.result));
}

INSTANTIATE_TEST_SUITE_P(SelectChoices, SelectChoiceCd,
                         ::testing::Values(ChoiceCdCase{"AsItOpens", false, 2},
                                           ChoiceCdCase{"SecondRadio", true, 0},
                                           ChoiceCdCase{"Escape_AsItOpens", false, 2, key::Escape},
                                           ChoiceCdCase{"Escape_SecondRadio", true, 0,
                                                        key::Escape},
                                           ChoiceCdCase{"F12_SecondRadio", true, 0, key::F12}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- plain mode ----

struct PlainCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class SelectPlain : public Select, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(SelectPlain, ReturnsOneAndPrintsNothing) {
    EXPECT_EQ(plain_driver_output(sb, GetParam().args), "result=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    SelectScreens, SelectPlain,
    ::testing::Values(PlainCase{"scrSelectAction",
                                {"scrSelectAction", "T", "Pick one:", "1", "A=7", "B=8"}},
                      PlainCase{"scrSelectComponents",
                                {"scrSelectComponents", "T", "Pick:", "1", "A=7", "B=8"}},
                      PlainCase{"srcSelectInstType", {"srcSelectInstType", "T"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
