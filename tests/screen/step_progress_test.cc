// The progress-reporting command with real shell commands, run by the
// toolkit driver: progress lines moving the preparation window's bar, a
// series sharing one window, the window gone however the last command ends,
// error output kept off the screen, and resizes while the window is up.
#include <algorithm>
#include <cstdio>
#include <fstream>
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

// The preparation window is titled with the action's word (install).
const std::string kWindow = "installing";
constexpr int kBarWidth = 48;

// A command that prints `line`, then waits until the test creates `go` in
// the package root, the driver's working directory.
std::string holding(const std::string& line, const std::string& go) {
    return "printf '%s\\n' " + shell_quote(line) + "; until [ -e " + go +
           " ]; do sleep 0.02; done";
}

class StepProgressScreen : public SandboxTest {
protected:
    void release(const std::string& go) { std::ofstream(sb.package_root() + "/" + go).put('\n'); }

    // Until the preparation window's bar shows `percent`, with as many
    // cells filled as newt fills for it.
    ::testing::AssertionResult bar_shows(Terminal& t, int percent) {
        return t.wait_until(
            [&] {
                Frame f = frame_of(t, kWindow);
                if (!f.found()) return false;
                Bar bar = bar_at(t, f, 1, 1, kBarWidth);
                return bar.percent == percent_text(percent) &&
                       bar.filled == filled_cells(percent, kBarWidth);
            },
            "the bar at " + percent_text(percent));
    }

    static int windows_on(const Terminal& t) {
        std::string screen = t.screen_text(), title = "┤ " + kWindow + " ├";
        int n = 0;
        for (std::size_t at = 0; (at = screen.find(title, at)) != std::string::npos; ++at) ++n;
        return n;
    }
};

// ---- progress lines ----

struct LineCase {
    const char* name;
    int count, index;  // the series, and which of its commands prints the line
    std::string line;
    int percent;  // of the series
    std::string text;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public StepProgressScreen, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ProgressLine, MovesTheBarAndSetsPercentAndText) {
    const LineCase& c = GetParam();
    std::vector<std::string> args{"exec_with_progress", "-", std::to_string(c.count), "0", "1"};
    int commands = std::max(c.count, 1);
    for (int i = 0; i < commands; ++i)
        args.push_back(i == c.index ? holding(c.line, "go") : "true");
    Terminal t(sb.driver(args));
    ASSERT_TRUE(bar_shows(t, c.percent)) << t.dump();
    EXPECT_EQ(windows_on(t), 1) << t.dump();
    release("go");
    ASSERT_TRUE(ends_with_result(t, 0));
    std::string n = std::to_string(c.index);
    EXPECT_TRUE(t.contains("percent." + n + "=" + std::to_string(c.percent))) << t.dump();
    EXPECT_TRUE(t.contains("text." + n + "=[" + c.text + "]")) << t.dump();
    EXPECT_TRUE(t.contains("window." + std::to_string(commands - 1) + "=0")) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLine,
    ::testing::Values(LineCase{"copying", 1, 0, "[ 42%] Copying files", 42, "Copying files "},
                      // Decimal, whatever the leading zero.
                      LineCase{"leading_zero", 1, 0, "[042%] Copying", 42, "Copying "},
                      LineCase{"blanks", 1, 0, "[  7%] Seven", 7, "Seven "},
                      LineCase{"letters", 1, 0, "[abc%] Letters", 0, "Letters "},
                      LineCase{"hexadecimal", 1, 0, "[0x1%] Hex", 0, "Hex "},
                      LineCase{"over_100", 1, 0, "[250%] Over", 100, "Over "},
                      LineCase{"third_of_four", 4, 2, "[ 50%] Third", 62, "Third "},
                      // A count below 1 is a single command: it opens the window.
                      LineCase{"count_of_0", 0, 0, "[ 30%] Only", 30, "Only "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a series ----

TEST_F(StepProgressScreen, SeriesOfThreeSharesOneWindowClosedAfterTheLast) {
    Terminal t(
        sb.driver({"exec_with_progress", "-", "3", "0", "1", holding("[ 50%] step 0", "go0"),
                   holding("[ 50%] step 1", "go1"), holding("[ 50%] step 2", "go2"), "key"}));
    const int percents[] = {16, 50, 83};
    Frame first;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        ASSERT_TRUE(bar_shows(t, percents[i])) << t.dump();
        EXPECT_EQ(windows_on(t), 1) << t.dump();
        Frame f = frame_of(t, kWindow);
        if (i == 0) first = f;
        EXPECT_EQ(f.top, first.top);
        EXPECT_EQ(f.left, first.left);
        release("go" + std::to_string(i));
    }
    ASSERT_TRUE(t.wait_gone("┤ " + kWindow + " ├")) << t.dump();
    t.type(key::Space);
    ASSERT_TRUE(ends_with_result(t, 0));
    for (const char* state : {"window.0=1", "window.1=1", "window.2=0", "text.2=[step 2 ]"})
        EXPECT_TRUE(t.contains(state)) << state << "\n" << t.dump();
    auto records = sb.log_records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) {
                                return r.starts_with("exec_with_progress: ") && r.ends_with(" 0\n");
                            }),
              3)
        << sb.log();
}

// ---- however the last command ends ----

struct EndCase {
    const char* name;
    std::vector<std::string> items;  // the last command, with what it needs
    std::string record;              // the log's last record
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class LastCommandEnd : public StepProgressScreen, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LastCommandEnd, LeavesNoWindow) {
    const EndCase& c = GetParam();
    std::vector<std::string> args{"exec_with_progress",         "-", "2", "0", "1",
                                  holding("[ 50%] first", "go")};
    args.insert(args.end(), c.items.begin(), c.items.end());
    args.push_back("key");
    Terminal t(sb.driver(args));
    ASSERT_TRUE(bar_shows(t, 25)) << t.dump();
    release("go");
    ASSERT_TRUE(t.wait_gone("┤ " + kWindow + " ├")) << t.dump();
    t.type(key::Space);
    ASSERT_TRUE(ends_with_result(t, -1));
    EXPECT_TRUE(t.contains("window.1=0")) << t.dump();
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), c.record) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LastCommandEnd,
    ::testing::Values(
        EndCase{"killed", {"kill -9 $$"}, "command kill -9 $$ got signal 9\n"},
        EndCase{"not_started", {"--no-descriptors", "true"}, "Error on popen(true)\n"},
        EndCase{"status_lost", {"--reap-children", "true"}, "error in pclose(true)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- exit code and error output ----

TEST_F(StepProgressScreen, ExitCodeIsReturnedAndErrorOutputGoesToTheLog) {
    std::string command = "echo 'a complaint' >&2; " + holding("[ 10%] x", "go") + "; exit 3";
    Terminal t(sb.driver({"exec_with_progress", "-", "1", "0", "1", command}));
    ASSERT_TRUE(bar_shows(t, 10)) << t.dump();
    EXPECT_FALSE(t.contains("complaint")) << t.dump();
    release("go");
    ASSERT_TRUE(ends_with_result(t, 3));
    EXPECT_FALSE(t.contains("complaint")) << t.dump();
    EXPECT_EQ(sb.log_records(), (std::vector<std::string>{
                                    "a complaint\n", "exec_with_progress: " + command + " 3\n"}))
        << sb.log();
}

TEST_F(StepProgressScreen, WithoutShowWindowTheScreenIsLeftAlone) {
    std::string started = sb.package_root() + "/started";
    Terminal t(sb.driver({"exec_with_progress", "-", "1", "0", "0",
                          "echo '[ 50%] x'; : > started; until [ -e go ]; do sleep 0.02; done"}));
    ASSERT_TRUE(t.wait_until([&] { return std::ifstream(started).good(); }, "the command started"));
    // What the driver drew before the command started has been written.
    t.pump();
    EXPECT_EQ(windows_on(t), 0) << t.dump();
    EXPECT_FALSE(t.contains("┌")) << t.dump();
    release("go");
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("percent.0=50")) << t.dump();
}

// ---- plain mode ----

struct PlainCase {
    const char* name;
    std::vector<std::string> args;
    std::string printed;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class StepProgressPlain : public StepProgressScreen,
                          public ::testing::WithParamInterface<PlainCase> {};

TEST_P(StepProgressPlain, OpensNoWindowAndKeepsTheOutput) {
    EXPECT_EQ(plain_driver_output(sb, GetParam().args), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StepProgressPlain,
    ::testing::Values(
        // 40 bytes into 16: 15 and the terminator, nothing beyond.
        PlainCase{"buffer_of_16",
                  {"exec_with_progress", "16", "1", "0", "1", "printf '012345678\\n%.0s' 1 2 3 4"},
                  "exit.0=0\npercent.0=0\ntext.0=[]\nwindow.0=0\noutput.0=[012345678\\n01234]\n"
                  "bytes.0=15\nuntouched.0=1\nresult=0\n"},
        // Error output is the installer's own while no screen is up.
        PlainCase{"error_output",
                  {"exec_with_progress", "-", "1", "0", "1",
                   "echo oops >&2; echo '[ 42%] Copying files'; exit 3"},
                  "oops\nexit.0=3\npercent.0=42\ntext.0=[Copying files ]\nwindow.0=0\nresult=3\n"},
        // A count below 1 is a single command.
        PlainCase{"count_of_0",
                  {"exec_with_progress", "-", "0", "5", "1", "echo '[ 30%] only'"},
                  "exit.5=0\npercent.5=30\ntext.5=[only ]\nwindow.5=0\nresult=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- resizes while the window is up ----

TEST_F(StepProgressScreen, ResizesLoseNothingOfTheOutput) {
    constexpr int kLines = 200;
    constexpr int kResizes = 8;
    // Each line also goes to a progress file, so that the test can spread
    // its resizes over the run.
    std::string progress = sb.dir() + "/progress";
    std::string command = "i=1; while [ $i -le " + std::to_string(kLines) +
                          " ]; do printf '[%3d%%] line %04d\\n' $((i / 2)) $i; echo $i >> " +
                          shell_quote(progress) + "; sleep 0.01; i=$((i+1)); done";
    std::size_t expected_bytes = 17 * kLines;
    auto printed = [&] {
        std::ifstream in(progress);
        int n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    };
    Terminal t(sb.driver({"exec_with_progress", "65536", "1", "0", "1", command}));
    ASSERT_TRUE(t.wait_until([&] { return windows_on(t) == 1; }, "the window")) << t.dump();
    const int sizes[][2] = {{100, 30}, {72, 20}, {80, 24}};
    for (int k = 1; k <= kResizes; ++k) {
        int mark = k * kLines / (kResizes + 2);
        ASSERT_TRUE(t.wait_until([&] { return printed() >= mark; },
                                 std::to_string(mark) + " lines printed"));
        ASSERT_LT(printed(), kLines) << "the command ended before resize " << k;
        t.resize(sizes[k % 3][0], sizes[k % 3][1]);
    }
    ASSERT_TRUE(ends_with_result(t, 0));
    EXPECT_TRUE(t.contains("bytes.0=" + std::to_string(expected_bytes))) << t.dump();
    EXPECT_TRUE(t.contains("percent.0=100")) << t.dump();
    EXPECT_TRUE(t.contains("text.0=[line 0200 ]")) << t.dump();
    EXPECT_EQ(sb.log_records(),
              (std::vector<std::string>{"exec_with_progress: " + command + " 0\n"}))
        << sb.log();
}

}  // namespace
}  // namespace screen
