// The console message level, lowered and put back through a scratch file
// that stands for the kernel's printk setting (see unit_support.h).
#include "base/console_level.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit_support.h"

namespace {

using Levels = std::array<int, 4>;
using unit_support::IsRecords;
using unit_support::read_file;
using unit_support::write_file;

// The four numbers of a printk text; fails on anything else.
::testing::AssertionResult ReadsAs(const std::string& text, const Levels& expected) {
    std::istringstream in(text);
    std::vector<int> values;
    int v;
    while (in >> v) values.push_back(v);
    if (!in.eof() || values.size() != 4)
        return ::testing::AssertionFailure() << "not four numbers: \"" << text << "\"";
    if (!std::equal(values.begin(), values.end(), expected.begin()))
        return ::testing::AssertionFailure() << "reads \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

Levels saved_levels() {
    return {console_levels[0], console_levels[1], console_levels[2], console_levels[3]};
}

class ConsoleLevelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        for (int& level : console_levels) level = 0;
    }

    std::string printk() const { return unit_support::printk_scratch.file(); }
    std::string log_text() const { return read_file(log_.path()); }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
};

TEST_F(ConsoleLevelTest, TheLevelIsLoweredWhileRunningAndPutBackAfterwards) {
    struct Case {
        const char* kernel;  // as the kernel shows it
        Levels original;
        Levels lowered;
    };
    const Case cases[] = {
        {"7\t4\t1\t7\n", {7, 4, 1, 7}, {3, 4, 1, 7}},
        {"7\t4\t5\t7\n", {7, 4, 5, 7}, {5, 4, 5, 7}},
        {"1\t4\t1\t7\n", {1, 4, 1, 7}, {3, 4, 1, 7}},
        {"4 4 1 7\n", {4, 4, 1, 7}, {3, 4, 1, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        for (int& level : console_levels) level = 0;
        write_file(printk(), c.kernel);

        setup_console_level();
        EXPECT_TRUE(ReadsAs(read_file(printk()), c.lowered));
        EXPECT_EQ(saved_levels(), c.original);

        // The restore writes what was saved, whatever the file holds now.
        write_file(printk(), "9 9 9 9\n");
        restore_console_level();
        EXPECT_TRUE(ReadsAs(read_file(printk()), c.original));
        EXPECT_EQ(saved_levels(), c.original);
    }
    EXPECT_EQ(log_text(), "") << "a successful setup logs nothing";
}

TEST_F(ConsoleLevelTest, UnreadableLevelsAreLoggedOnceAndChangeNothing) {
    struct Case {
        const char* name;
        bool present;
        const char* content;
    };
    const Case cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"not numbers", true, "seven four one seven\n"},
        {"three numbers", true, "7 4 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log_.path().c_str());
        std::remove(printk().c_str());
        if (c.present) write_file(printk(), c.content);

        setup_console_level();
        EXPECT_TRUE(IsRecords(log_text(), {"Failed to setup console printk level.\n"}));
        EXPECT_EQ(saved_levels(), (Levels{0, 0, 0, 0}));
        EXPECT_EQ(unit_support::exists(printk()), c.present);
        if (c.present) {
            EXPECT_EQ(read_file(printk()), c.content);
        }

        restore_console_level();
        EXPECT_EQ(unit_support::exists(printk()), c.present) << "restore wrote the levels";
        if (c.present) {
            EXPECT_EQ(read_file(printk()), c.content) << "restore wrote the levels";
        }
        EXPECT_TRUE(IsRecords(log_text(), {"Failed to setup console printk level.\n"}));
    }
    write_file(printk(), "7\t4\t1\t7\n");
}

// A console level of 0 is a level like any other: it comes back exactly.
TEST_F(ConsoleLevelTest, SavedLevelOfZeroIsWrittenBack) {
    write_file(printk(), "0 4 0 7\n");
    setup_console_level();
    EXPECT_TRUE(ReadsAs(read_file(printk()), {3, 4, 0, 7}));
    EXPECT_EQ(saved_levels(), (Levels{0, 4, 0, 7}));

    restore_console_level();
    EXPECT_TRUE(ReadsAs(read_file(printk()), {0, 4, 0, 7}));
}

TEST_F(ConsoleLevelTest, RestoreWritesOnceAndOnlyWhatWasRead) {
    write_file(printk(), "9 9 9 9\n");
    restore_console_level();
    EXPECT_EQ(read_file(printk()), "9 9 9 9\n") << "nothing was read, nothing is written";

    write_file(printk(), "7\t4\t1\t7\n");
    setup_console_level();
    restore_console_level();
    EXPECT_TRUE(ReadsAs(read_file(printk()), {7, 4, 1, 7}));
    // Every way out restores; only the first one writes.
    write_file(printk(), "9 9 9 9\n");
    restore_console_level();
    EXPECT_EQ(read_file(printk()), "9 9 9 9\n");

    EXPECT_EQ(log_text(), "");
    write_file(printk(), "7\t4\t1\t7\n");
}

}  // namespace
