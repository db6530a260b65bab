#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <newt.h>

#include "packages/list.h"
#include "ui/screen.h"

namespace {

struct ListCase {
    const char* text;  // null stands for no text at all
    int empty;
    int mandatory;
};

class PackageListClass : public ::testing::TestWithParam<ListCase> {};

TEST_P(PackageListClass, EmptyAndMandatory) {
    const ListCase& c = GetParam();
    EXPECT_EQ(check_list_empty(c.text), c.empty);
    EXPECT_EQ(check_list_for_mandatory_packages(c.text), c.mandatory);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PackageListClass,
    ::testing::Values(ListCase{nullptr, 1, 0}, ListCase{"", 1, 0}, ListCase{"\n", 1, 0},
                      ListCase{" \n  \n\t\n", 1, 0}, ListCase{"m gcc\n", 0, 1},
                      ListCase{"o 7\n", 0, 0}, ListCase{"- -\n", 1, 0},
                      ListCase{"m gcc\no make\n", 0, 1}, ListCase{"o make\nm gcc\n", 0, 0},
                      ListCase{"\nm gcc\n", 0, 0}, ListCase{" m gcc\n", 0, 0},
                      ListCase{"m", 0, 1}));

struct DisplayCase {
    const char* text;
    const char* display;
};

class PackageListDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(PackageListDisplay, ClassLettersBecomeDashes) {
    std::string text = GetParam().text;
    ASSERT_EQ(prepare_output_message(text.data()), 0);
    EXPECT_EQ(text, GetParam().display);
    EXPECT_EQ(text.size(), std::strlen(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PackageListDisplay,
    ::testing::Values(DisplayCase{"m gcc\no make\n", "- gcc\n- make\n"},
                      DisplayCase{"  m gcc\n", "  - gcc\n"},
                      DisplayCase{"m\tgcc\n", "-\tgcc\n"},
                      DisplayCase{"o\n", "-\n"},
                      DisplayCase{"o", "o"},
                      DisplayCase{"gcc\n", "gcc\n"},
                      DisplayCase{"m", "m"},
                      DisplayCase{"m mom\n", "- mom\n"},
                      // No class letter: the first word-final m or o stands in.
                      DisplayCase{"gcc autom make\n", "gcc auto- make\n"},
                      DisplayCase{"\nm gcc\n\no x\n", "\n- gcc\n\n- x\n"},
                      DisplayCase{"m a\rm b\n", "- a\rm b\n"},
                      DisplayCase{"", ""}));

TEST(PackageListDisplay, NullTextIsLeftAlone) {
    EXPECT_EQ(prepare_output_message(nullptr), 1);
}

}  // namespace

namespace {

constexpr const char* kQuestion = "Components:\n%sDo you want to install them now?";
constexpr const char* kMore = "... and %d more\n";

std::string numbered_list(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += "- package-" + std::to_string(100000 + i) + "\n";
    return list;
}

int rows_of(const std::string& text, int width) {
    int w = 0, h = 0;
    char* reflowed = newtReflowText(const_cast<char*>(text.c_str()), width, 0, 0, &w, &h);
    std::free(reflowed);
    return h;
}

TEST(PackageListMessage, AListThatFitsIsShownWhole) {
    EXPECT_EQ(fill_with_list(kQuestion, "- gcc\n- make\n", kMore, 58, 10, reflowed_rows),
              "Components:\n- gcc\n- make\nDo you want to install them now?");
    EXPECT_EQ(fill_with_list(kQuestion, "", kMore, 58, 10, reflowed_rows),
              "Components:\nDo you want to install them now?");
}

struct CutCase {
    const char* name;
    int packages;
    int max_rows;  // 0: only the 4095 bytes count
};

class PackageListCut : public ::testing::TestWithParam<CutCase> {};

// Cut the list, not the question: whole lines, then how many were left out.
TEST_P(PackageListCut, KeepsWholeLinesCountsTheRestAndEndsWithTheQuestion) {
    const CutCase& c = GetParam();
    const std::string list = numbered_list(c.packages);
    std::string text = fill_with_list(kQuestion, list.c_str(), kMore, 58, c.max_rows, reflowed_rows);
    EXPECT_LE(text.size(), 4095u);
    if (c.max_rows > 0) {
        EXPECT_LE(rows_of(text, 58), c.max_rows) << text;
    }
    ASSERT_TRUE(text.starts_with("Components:\n")) << text;
    ASSERT_TRUE(text.ends_with("Do you want to install them now?")) << text;
    std::string shown = text.substr(12, text.size() - 12 - 32);
    std::size_t more = shown.rfind("... and ");
    ASSERT_NE(more, std::string::npos) << text;
    std::string lines = shown.substr(0, more);
    EXPECT_TRUE(list.starts_with(lines)) << "not a start of the list made of whole lines";
    int count = 0;
    for (char ch : lines) count += ch == '\n';
    EXPECT_GT(count, 0);
    EXPECT_EQ(shown.substr(more), "... and " + std::to_string(c.packages - count) + " more\n");
    // One line more would not have fitted.
    std::string longer = list.substr(0, lines.size() + 23);
    std::string next = "Components:\n" + longer + "... and " +
                       std::to_string(c.packages - count - 1) + " more\n" +
                       "Do you want to install them now?";
    EXPECT_TRUE(next.size() > 4095 || (c.max_rows > 0 && rows_of(next, 58) > c.max_rows));
}

INSTANTIATE_TEST_SUITE_P(Lists, PackageListCut,
                         ::testing::Values(CutCase{"HundredThousandInBytes", 100000, 0},
                                           CutCase{"HundredThousandOnAScreen", 100000, 13},
                                           CutCase{"FortyOnAScreen", 40, 13},
                                           CutCase{"TwoOverOnAScreen", 12, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a list's head can show in a message; the rest is counted, however
// long it is, in lines (a last one without its line end too).
struct HeadCase {
    const char* name;
    std::string list;
    std::size_t head;   // bytes of the head
    std::size_t after;  // lines after it
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class PackageListHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(PackageListHead, IsTheWholeLinesWithinTheMessageAndCountsTheRest) {
    const HeadCase& c = GetParam();
    ListHead head = list_head(c.list);
    EXPECT_EQ(head.lines, std::string_view(c.list).substr(0, c.head));
    EXPECT_EQ(head.lines_after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PackageListHead,
    ::testing::Values(HeadCase{"Short", "- gcc\n- make", 13, 0},
                      HeadCase{"ExactlyTheLimit", std::string(4094, 'x') + "\n", 4095, 0},
                      HeadCase{"OneByteOver", std::string(4095, 'x') + "\n", 0, 1},
                      HeadCase{"LinesOver", std::string(4000, 'x') + "\n" + std::string(200, 'y') +
                                                "\n- a\n- b",
                               4001, 3},
                      HeadCase{"ManyLines", numbered_list(100000), 4095 / 17 * 17,
                               100000 - 4095 / 17}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageListMessage, LinesAfterTheListAreCounted) {
    EXPECT_EQ(fill_with_list(kQuestion, "- gcc\n- make\n", kMore, 58, 10, reflowed_rows, 5),
              "Components:\n- gcc\n- make\n... and 5 more\nDo you want to install them now?");
}

}  // namespace
