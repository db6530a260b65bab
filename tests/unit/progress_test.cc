// The transaction progress windows' arithmetic and the preparation window's
// life, the windows on a pseudo-terminal of their own in a child process.
#include "ui/progress.h"

#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "newt_child.h"
#include "unit_support.h"

namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

// ---- package percentage ----

struct PackageCase {
    std::uint64_t amount, total;
    unsigned percent;
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.amount << " of " << c.total; }

class PackagePercent : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackagePercent, IsTheAmountOfTheLargerOfAmountAndTotal) {
    const PackageCase& c = GetParam();
    EXPECT_EQ(package_percent(c.amount, c.total), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PackagePercent,
    ::testing::Values(PackageCase{50, 200, 25}, PackageCase{300, 200, 100}, PackageCase{0, 200, 0},
                      PackageCase{200, 200, 100},
                      // Nothing to do is done (was a division by zero).
                      PackageCase{0, 0, 100}, PackageCase{7, 0, 100},
                      // amount × 100 past 64 bits.
                      PackageCase{1'000'000'000'000'000'000, 4'000'000'000'000'000'000, 25},
                      PackageCase{kMax, kMax, 100}, PackageCase{kMax / 2, kMax, 49},
                      PackageCase{kMax - 1, kMax, 99}));

// ---- overall percentage ----

struct OverallCase {
    const char* name;
    std::uint64_t done;
    std::int64_t current;
    unsigned currentPercent;
    std::uint64_t total;
    unsigned percent;
};
void PrintTo(const OverallCase& c, std::ostream* os) { *os << c.name; }

class OverallPercent : public ::testing::TestWithParam<OverallCase> {};

TEST_P(OverallPercent, StaysWithinZeroToHundred) {
    const OverallCase& c = GetParam();
    EXPECT_EQ(overall_percent(c.done, c.current, c.currentPercent, c.total), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OverallPercent,
    ::testing::Values(OverallCase{"first_package", 0, 0, 0, 400, 0},
                      OverallCase{"quarter_of_the_first_half", 0, 200, 25, 400, 12},
                      OverallCase{"half_of_the_second_half", 200, 200, 50, 400, 75},
                      OverallCase{"all_done", 400, 0, 0, 400, 100},
                      // A total of 0 is unknown, the divisor 1 (was a division by zero).
                      OverallCase{"unknown_total_nothing_done", 0, 0, 0, 0, 0},
                      OverallCase{"unknown_total_one_done", 1, 0, 0, 0, 100},
                      // doneSize × 100 past 64 bits.
                      OverallCase{"large_done", 3'000'000'000'000'000'000, 0, 0,
                                  6'000'000'000'000'000'000, 50},
                      OverallCase{"large_current", 0, INT64_MAX, 100, kMax, 49},
                      OverallCase{"largest_everything", kMax, INT64_MAX, 100, kMax, 100},
                      // A negative size counts as 0 (was widened to a huge one).
                      OverallCase{"negative_current", 0, -5, 100, 10, 0},
                      OverallCase{"percent_beyond_100", 0, 10, 1000, 100, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the transaction's total ----

TEST(TransTotalSize, IsOneUntilADriverSetsItAndAgainAfterTheWindowCloses) {
    unit_support::ScreenFlag plain(0);
    EXPECT_EQ(transTotalSize(), 1u);
    set_trans_total_size(400);
    EXPECT_EQ(transTotalSize(), 400u);
    set_trans_total_size(0);
    EXPECT_EQ(transTotalSize(), 1u) << "0 is unknown";
    set_trans_total_size(kMax);
    winProgressStop(nullptr);
    EXPECT_EQ(transTotalSize(), 1u) << "the next transaction starts unknown";
}

// ---- the windows, with the screen up ----

using ProgressScreenDeathTest = ::testing::Test;

TEST_F(ProgressScreenDeathTest, PackageWithNothingToDoDoesNotDivideByZero) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            ProgressWindow* record = winProgress("Packages");
            NEWT_CHILD_EXPECT(record != nullptr);
            record->callback(PROGRESS_PKG_START, record, 0, 0, 0, "empty", "0 B", "");
            record->callback(PROGRESS_PKG_UPDATE, record, 0, 0, 0, nullptr, nullptr, nullptr);
            set_trans_total_size(0);
            winProgressUpdatePkg(record, 0, 0);
            winProgressStop(record);
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, NegativePackageSizeCountsAsNothing) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            ProgressWindow* record = winProgress("Packages");
            record->callback(PROGRESS_PKG_START, record, 0, 0, -5, "odd", "?", "");
            NEWT_CHILD_EXPECT(record->pkgSize == 0);
            record->callback(PROGRESS_PKG_START, record, 0, 0, 100, "next", "100 B", "");
            NEWT_CHILD_EXPECT(record->doneSize == 0);
            NEWT_CHILD_EXPECT(record->pkgSize == 100);
            record->callback(PROGRESS_PKG_START, record, 0, 0, -1, "odd again", "?", "");
            NEWT_CHILD_EXPECT(record->doneSize == 100);
            record->callback(PROGRESS_PKG_START, record, 0, 0, 10, "last", "10 B", "");
            NEWT_CHILD_EXPECT(record->doneSize == 100);
            NEWT_CHILD_EXPECT(record->pkgSize == 10);
            winProgressStop(record);
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, PrepStopWithoutAWindowDoesNothing) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            prepStop();
            NEWT_CHILD_EXPECT(!prep_open());
            prepStart(100, "Preparing");
            NEWT_CHILD_EXPECT(prep_open());
            prepStop();
            NEWT_CHILD_EXPECT(!prep_open());
            prepStop();  // a second time
            prepUpdate(50);
            NEWT_CHILD_EXPECT(!prep_open());
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, PrepStartWhileOpenReplacesTheWindow) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            prepStart(100, "First");
            prepUpdate(40);
            prepStart(200, "Second");
            NEWT_CHILD_EXPECT(prep_open());
            prepUpdate(100);
            prepStop();
            NEWT_CHILD_EXPECT(!prep_open());
            prepStop();
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, TransactionWindowClosesAPreparationWindowLeftAboveIt) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            ProgressWindow* record = winProgress("Packages");
            record->callback(PROGRESS_PREP_START, record, 0, 100, 0, nullptr, nullptr, nullptr);
            NEWT_CHILD_EXPECT(prep_open());
            winProgressStop(record);
            NEWT_CHILD_EXPECT(!prep_open());
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, TransactionWindowLeavesAPreparationWindowBelowIt) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            prepStart(100, "Series");
            ProgressWindow* record = winProgress("Packages");
            winProgressStop(record);
            NEWT_CHILD_EXPECT(prep_open());
            prepStop();
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProgressScreenDeathTest, SimpleRecordHasNoCallbackAndNoComponents) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            ProgressWindow* record = winSimpleProgress("Working");
            NEWT_CHILD_EXPECT(record != nullptr);
            NEWT_CHILD_EXPECT(record->callback == nullptr);
            NEWT_CHILD_EXPECT(record->pkgScale == nullptr && record->nameValue == nullptr);
            // Updates on it touch nothing that is not there.
            winProgressUpdate(record, 10, "name", "10 B", "summary");
            winProgressUpdatePkg(record, 5, 10);
            winProgressStop(record);
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
