// The password filter for newt entries and the line read from standard
// input while no screen is up. read_stdin runs in forked children, each with
// its own standard input and output.
#include "ui/credentials.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

// ---- passwdfilter ----

struct FilterCase {
    const char* name;
    int key;
    int cursor;
    int shown;   // what newt is to insert (0: nothing)
    int stored;  // the byte now at the cursor's place, -1: the buffer unchanged
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class PasswdFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PasswdFilter, StoresMasksOrPasses) {
    const FilterCase& c = GetParam();
    // Room for positions 0 to 30, and guards on both sides that must stay.
    char buffer[33];
    std::memset(buffer, '.', sizeof buffer);
    char* positions = buffer + 1;
    EXPECT_EQ(passwdfilter(nullptr, positions, c.key, c.cursor), c.shown);
    for (int i = -1; i <= 31; ++i) {
        char expected = (c.stored >= 0 && i == c.cursor) ? static_cast<char>(c.stored) : '.';
        EXPECT_EQ(positions[i], expected) << "at position " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PasswdFilter,
    ::testing::Values(FilterCase{"LetterAtZero", 'a', 0, '*', 'a'},
                      FilterCase{"DigitAtOne", '7', 1, '*', '7'},
                      FilterCase{"BlankIsPrintable", ' ', 5, '*', ' '},
                      FilterCase{"TildeAtTheLastPlace", '~', 30, '*', '~'},
                      FilterCase{"ThirtySecondCharacterRefused", 'x', 31, 0, -1},
                      FilterCase{"FarBeyondRefused", 'x', 200, 0, -1},
                      FilterCase{"NegativeCursorRefused", 'x', -1, 0, -1},
                      FilterCase{"BackspacePasses", NEWT_KEY_BKSPC, 1, NEWT_KEY_BKSPC, -1},
                      FilterCase{"DelPasses", 127, 3, 127, -1},
                      FilterCase{"EnterPasses", '\r', 0, '\r', -1},
                      FilterCase{"TabPasses", '\t', 4, '\t', -1},
                      FilterCase{"ControlUPasses", '\025', 2, '\025', -1},
                      FilterCase{"LeftPasses", NEWT_KEY_LEFT, 2, NEWT_KEY_LEFT, -1},
                      FilterCase{"EndPassesBeyondTheBuffer", NEWT_KEY_END, 40, NEWT_KEY_END, -1},
                      // Bytes of a character beyond ASCII would be shown as typed.
                      FilterCase{"LeadByteRefused", 0xc3, 0, 0, -1},
                      FilterCase{"ContinuationByteRefused", 0xa9, 1, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswdFilterTyping, TwoCharactersThenBackspaceKeepWhatWasStored) {
    char buffer[31] = {};
    std::string shown;
    int cursor = 0;
    for (char typed : {'p', 'w'}) {
        int key = passwdfilter(nullptr, buffer, typed, cursor++);
        shown += static_cast<char>(key);
    }
    EXPECT_EQ(shown, "**");
    EXPECT_EQ(passwdfilter(nullptr, buffer, NEWT_KEY_BKSPC, cursor), NEWT_KEY_BKSPC);
    EXPECT_EQ(std::string(buffer, 2), "pw");
    EXPECT_EQ(buffer[2], '\0');
}

// ---- read_stdin ----

struct ReadCase {
    const char* name;
    std::string input;                // all of standard input
    std::vector<std::string> lines;   // what successive calls return
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadStdinDeathTest : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    unit_support::ScratchDir dir_;
};

// In the child: standard input from a file holding `input`, standard output
// to a file; each call's result is checked, then what the prompts wrote.
[[noreturn]] void read_lines(const std::string& input_path, const std::string& output_path,
                             const std::vector<std::string>& lines) {
    if (!std::freopen(input_path.c_str(), "r", stdin)) _exit(2);
    if (!std::freopen(output_path.c_str(), "w", stdout)) _exit(2);
    int call = 0;
    std::string prompts;
    for (const std::string& expected : lines) {
        std::string prompt = "line " + std::to_string(++call) + "? ";
        prompts += prompt;
        std::string got = read_stdin(prompt.c_str());
        if (got != expected) {
            std::fprintf(stderr, "call %d: %zu bytes \"%.40s\", expected %zu bytes \"%.40s\"\n",
                         call, got.size(), got.c_str(), expected.size(), expected.c_str());
            _exit(1);
        }
    }
    std::fflush(stdout);
    if (unit_support::read_file(output_path) != prompts) {
        std::fprintf(stderr, "the prompts were not written as they stand\n");
        _exit(1);
    }
    _exit(0);
}

TEST_P(ReadStdinDeathTest, ReturnsEachLineWithoutItsNewline) {
    const ReadCase& c = GetParam();
    std::string input = dir_.file("input"), output = dir_.file("output");
    unit_support::write_file(input, c.input);
    EXPECT_EXIT(read_lines(input, output, c.lines), ::testing::ExitedWithCode(0), "");
}

const std::string k5000(5000, 'x');
const std::string k4094(4094, 'y');

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadStdinDeathTest,
    ::testing::Values(
        ReadCase{"OneLine", "proxy-user\n", {"proxy-user", ""}},
        ReadCase{"LastLineWithoutNewline", "proxy-user", {"proxy-user", ""}},
        ReadCase{"TwoLines", "first\nsecond\n", {"first", "second", ""}},
        ReadCase{"EmptyLine", "\nafter\n", {"", "after"}},
        ReadCase{"EndOfInput", "", {"", ""}},
        ReadCase{"BlanksKept", "  two  blanks  \n", {"  two  blanks  "}},
        // The first 4094 bytes; the rest stays for the next read.
        ReadCase{"LongLine", k5000 + "\nnext\n", {k5000.substr(0, 4094), k5000.substr(4094), "next"}},
        ReadCase{"LineOf4094", k4094 + "\nnext\n", {k4094, "next", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
