// The progress-reporting command: its progress lines read, the series'
// percentage, real shell commands with the log read back, and the
// preparation window of a series on a pseudo-terminal of its own.
#include "ui/step_progress.h"

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/session.h"
#include "newt_child.h"
#include "ui/progress.h"
#include "unit_support.h"

namespace {

using unit_support::IsRecords;
using unit_support::read_file;

// ---- the percentage of a progress line ----

struct LineCase {
    const char* line;
    int percent;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ReadStepPercent : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadStepPercent, ReadsThreeCharactersAsADecimalNumber) {
    EXPECT_EQ(read_step_percent(GetParam().line), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadStepPercent,
                         ::testing::Values(LineCase{"[ 42%] Copying files ", 42},
                                           // A leading zero is not octal, nor 0x hexadecimal.
                                           LineCase{"[042%] Copying", 42}, LineCase{"[010%] x", 10},
                                           LineCase{"[0x1%] x", 0}, LineCase{"[0x64] x", 0},
                                           LineCase{"[  7%] x", 7}, LineCase{"[\t 9%] x", 9},
                                           LineCase{"[abc%] x", 0}, LineCase{"[   %] x", 0},
                                           LineCase{"[100%] done", 100}, LineCase{"[999%] x", 100},
                                           LineCase{"[ -5%] x", 0}, LineCase{"[4 2%] x", 4},
                                           LineCase{"[12345%] x", 100}, LineCase{"[4", 4},
                                           LineCase{"[", 0}));

// ---- the series' percentage ----

struct SeriesCase {
    std::int32_t index, count;
    int percent, series;
};
void PrintTo(const SeriesCase& c, std::ostream* os) {
    *os << c.percent << "% of " << c.index << "/" << c.count;
}

class SeriesPercent : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(SeriesPercent, IsTheCommandsShareOfTheSeries) {
    const SeriesCase& c = GetParam();
    EXPECT_EQ(series_percent(c.index, c.count, c.percent), c.series);
}

INSTANTIATE_TEST_SUITE_P(Steps, SeriesPercent,
                         ::testing::Values(SeriesCase{0, 1, 42, 42}, SeriesCase{2, 4, 50, 62},
                                           SeriesCase{0, 3, 50, 16}, SeriesCase{3, 4, 100, 100},
                                           // A count below 1 is a single command.
                                           SeriesCase{0, 0, 42, 42}, SeriesCase{5, -3, 42, 42},
                                           // Indices outside the series stay within it.
                                           SeriesCase{9, 4, 100, 100}, SeriesCase{-1, 4, 50, 12},
                                           SeriesCase{INT32_MAX, INT32_MAX, 100, 100},
                                           SeriesCase{1, 2, 150, 100}));

// ---- real commands, in plain mode ----

class ExecWithProgress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        innewt = 0;
        std::memset(&record_, 0, sizeof record_);
        record_.stepCount = 1;
        record_.showWindow = 1;
        record_.actionCode = 1;
    }
    std::string log_text() const { return read_file(log_.path()); }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
    StepProgress record_;
};

TEST_F(ExecWithProgress, ProgressLineSetsPercentAndText) {
    EXPECT_EQ(exec_with_progress("echo before; echo '[ 42%] Copying files'; echo after", &record_,
                                 nullptr, 0),
              0);
    EXPECT_EQ(record_.percent, 42);
    EXPECT_STREQ(record_.text, "Copying files ") << "the newline turned into a blank";
    EXPECT_TRUE(IsRecords(log_text(), {"exec_with_progress: echo before; echo '[ 42%] Copying "
                                       "files'; echo after 0\n"}))
        << "the output is not logged";
}

TEST_F(ExecWithProgress, LineNotBeginningWithABracketChangesNothing) {
    std::strcpy(record_.text, "earlier");
    record_.percent = 17;
    EXPECT_EQ(exec_with_progress("echo ' [ 42%] indented'; echo 'x[ 50%] y'", &record_, nullptr, 0),
              0);
    EXPECT_EQ(record_.percent, 17);
    EXPECT_STREQ(record_.text, "earlier");
}

TEST_F(ExecWithProgress, ExitCodeIsReturnedAndLogged) {
    EXPECT_EQ(exec_with_progress("exit 3", &record_, nullptr, 0), 3);
    EXPECT_TRUE(IsRecords(log_text(), {"exec_with_progress: exit 3 3\n"}));
}

TEST_F(ExecWithProgress, SignalEndsWithMinusOne) {
    EXPECT_EQ(exec_with_progress("kill -9 $$", &record_, nullptr, 0), -1);
    EXPECT_TRUE(IsRecords(log_text(), {"command kill -9 $$ got signal 9\n"}));
}

TEST_F(ExecWithProgress, OutputKeepsWhatFitsAndItsTerminator) {
    char output[17];
    std::memset(output, 'X', sizeof output);
    // 40 bytes in four lines.
    EXPECT_EQ(exec_with_progress("printf '012345678\\n%.0s' 1 2 3 4", &record_, output, 16), 0);
    EXPECT_EQ(std::string(output), "012345678\n01234");
    EXPECT_EQ(output[16], 'X') << "nothing written past the buffer";
}

TEST_F(ExecWithProgress, OutputOfACommandThatPrintsNothingIsEmpty) {
    char output[8] = "earlier";
    EXPECT_EQ(exec_with_progress("true", &record_, output, sizeof output), 0);
    EXPECT_STREQ(output, "");
}

TEST_F(ExecWithProgress, LongLineArrivesInPiecesOfTheLineBuffer) {
    // 4095 bytes are one piece; the progress line after them is one of its own.
    EXPECT_EQ(exec_with_progress("head -c 4095 /dev/zero | tr '\\0' x; echo '[ 77%] split'",
                                 &record_, nullptr, 0),
              0);
    EXPECT_EQ(record_.percent, 77);
    EXPECT_STREQ(record_.text, "split ");
}

TEST_F(ExecWithProgress, ShortProgressLineHasAnEmptyMessage) {
    std::strcpy(record_.text, "earlier");
    EXPECT_EQ(exec_with_progress("echo '[ 5%]'", &record_, nullptr, 0), 0);
    EXPECT_EQ(record_.percent, 5);
    EXPECT_STREQ(record_.text, "");
}

TEST_F(ExecWithProgress, CountBelowOneIsASingleCommand) {
    record_.stepCount = 0;
    record_.stepIndex = 7;
    EXPECT_EQ(exec_with_progress("echo '[ 30%] one'", &record_, nullptr, 0), 0);
    EXPECT_EQ(record_.percent, 30);
}

TEST_F(ExecWithProgress, TagIsLeftAlone) {
    record_.tag = 0x5eed;
    EXPECT_EQ(exec_with_progress("echo '[ 30%] one'", &record_, nullptr, 0), 0);
    EXPECT_EQ(record_.tag, 0x5eed);
}

// ---- the series' window, with the screen up ----

// Every descriptor there is but one (which a log record needs), so that a
// command's pipes cannot be made.
void take_descriptors() {
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    if (!taken.empty()) ::close(taken.back());
}

struct LastCommandCase {
    const char* name;
    void (*prepare)();  // makes the last command fail
    const char* command;
    const char* record;  // the log's last record
};
void PrintTo(const LastCommandCase& c, std::ostream* os) { *os << c.name; }

class LastCommandDeathTest : public ::testing::TestWithParam<LastCommandCase> {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};
};

TEST_P(LastCommandDeathTest, ClosesTheWindowHoweverItEnds) {
    const LastCommandCase& c = GetParam();
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            StepProgress record{};
            record.stepCount = 2;
            record.actionCode = 1;
            record.showWindow = 1;
            NEWT_CHILD_EXPECT(exec_with_progress("echo '[ 50%] first'", &record, nullptr, 0) == 0);
            NEWT_CHILD_EXPECT(prep_open());
            NEWT_CHILD_EXPECT(record.percent == 25);
            record.stepIndex = 1;
            c.prepare();
            NEWT_CHILD_EXPECT(exec_with_progress(c.command, &record, nullptr, 0) == -1);
            NEWT_CHILD_EXPECT(!prep_open());
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
    std::string log = read_file(log_.path());
    EXPECT_TRUE(log.ends_with(c.record)) << log;
}

INSTANTIATE_TEST_SUITE_P(Ends, LastCommandDeathTest,
                         ::testing::Values(LastCommandCase{"not_started", take_descriptors, "true",
                                                           "Error on popen(true)\n"},
                                           LastCommandCase{"status_lost",
                                                           [] { std::signal(SIGCHLD, SIG_IGN); },
                                                           "true", "error in pclose(true)\n"},
                                           LastCommandCase{"signal", [] {}, "kill -9 $$",
                                                           "command kill -9 $$ got signal 9\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepProgressScreenDeathTest, WithoutShowWindowNoWindowOpens) {
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            StepProgress record{};
            record.stepCount = 2;
            record.showWindow = 0;
            exec_with_progress("echo '[ 50%] first'", &record, nullptr, 0);
            NEWT_CHILD_EXPECT(!prep_open());
            NEWT_CHILD_EXPECT(record.percent == 25);
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StepProgressScreenDeathTest, ErrorOutputGoesToTheLogWhileTheScreenIsUp) {
    unit_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    unit_support::LogPathOverride log(dir.file("install.log"));
    EXPECT_EXIT(
        {
            newt_child::screen_up();
            StepProgress record{};
            record.stepCount = 1;
            exec_with_progress("echo 'to the log' >&2; exit 3", &record, nullptr, 0);
            newt_child::done();
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_TRUE(
        IsRecords(read_file(log.path()),
                  {"to the log\n", "exec_with_progress: echo 'to the log' >&2; exit 3 3\n"}));
}

}  // namespace
