#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "packages/list.h"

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
