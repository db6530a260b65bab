// The activity spinner beside its message while a command runs, and a long
// command's output through terminal resizes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const std::string kCycle = "/-\\|";  // the frames in the order they are shown

class Activity : public SandboxTest {};

// Watches the spinner of a status window showing `message`: the frames seen,
// consecutive repeats of one frame counted once.
class SpinnerWatch {
public:
    SpinnerWatch(Terminal& t, std::string message) : t_(t), message_(std::move(message)) {}

    // Looks at the screen as it is now.
    void sample() {
        Pos at = t_.find(message_);
        if (at.row < 0) {
            if (!frames_.empty()) gone_after_ = true;
            return;
        }
        int col = at.col + static_cast<int>(message_.size());
        std::string gap = t_.cell(at.row, col).text, spin = t_.cell(at.row, col + 1).text;
        if (gap != " " || spin.size() != 1 || kCycle.find(spin[0]) == std::string::npos) {
            odd_ += "row " + std::to_string(at.row) + ": \"" + t_.row(at.row) + "\"\n";
            return;
        }
        if (frames_.empty() || frames_.back() != spin[0]) frames_ += spin[0];
    }

    // Samples all the way until the driver prints its result, after the
    // screen is gone.
    ::testing::AssertionResult until_result(Timeout timeout = kDefaultTimeout) {
        return t_.wait_until(
            [&] {
                sample();
                return t_.contains("result=");
            },
            "the driver's result", timeout);
    }

    const std::string& frames() const { return frames_; }
    // Rows on which the message stood without a spinner after it.
    const std::string& odd() const { return odd_; }
    bool gone_after_a_frame() const { return gone_after_; }

    // Every frame seen is the one after the frame seen before it.
    ::testing::AssertionResult in_order() const {
        if (frames_.empty()) return ::testing::AssertionFailure() << "no frame seen";
        if (frames_[0] != kCycle[0])
            return ::testing::AssertionFailure() << "first frame '" << frames_[0] << "'";
        for (size_t i = 1; i < frames_.size(); ++i) {
            size_t before = kCycle.find(frames_[i - 1]);
            if (frames_[i] != kCycle[(before + 1) % kCycle.size()])
                return ::testing::AssertionFailure()
                       << "'" << frames_[i] << "' after '" << frames_[i - 1] << "' in \""
                       << frames_ << "\"";
        }
        return ::testing::AssertionSuccess();
    }

private:
    Terminal& t_;
    std::string message_;
    std::string frames_;
    std::string odd_;
    bool gone_after_ = false;
};

struct SpinnerCase {
    const char* name;
    std::vector<std::string> args;  // after "execCmd3 COMMAND"
    std::string message;            // as shown
};
void PrintTo(const SpinnerCase& c, std::ostream* os) { *os << c.name; }

class SpinnerTurns : public Activity, public ::testing::WithParamInterface<SpinnerCase> {};

TEST_P(SpinnerTurns, FramesFollowTheCycleBesideTheMessage) {
    std::vector<std::string> args{"execCmd3", "sleep 2"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Terminal t(sb.driver(args));
    SpinnerWatch watch(t, GetParam().message);
    ASSERT_TRUE(watch.until_result());
    EXPECT_TRUE(watch.in_order());
    // Two seconds are some ten frames: a whole turn and the next '/' at least.
    EXPECT_GE(watch.frames().size(), 5u) << watch.frames();
    EXPECT_EQ(watch.odd(), "");
    EXPECT_EQ(t.wait_exit(), ExitStatus::code(0));
    EXPECT_TRUE(t.contains("result=0")) << t.dump();
    EXPECT_FALSE(t.contains(GetParam().message)) << t.dump();
    EXPECT_EQ(sb.log_records(), (std::vector<std::string>{"execCmd: sleep 2 [0]\n"})) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SpinnerTurns,
    ::testing::Values(SpinnerCase{"default", {}, kDownloading},
                      SpinnerCase{"given", {"Fetching the parts"}, "Fetching the parts"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuickCase {
    const char* name;
    const char* command;
    int result;
    // The command lives on after closing its output: the screen can be seen
    // between the frame and the end.
    bool lingers;
};
void PrintTo(const QuickCase& c, std::ostream* os) { *os << c.name; }

class QuickCommand : public Activity, public ::testing::WithParamInterface<QuickCase> {};

// All cells blank and drawn like the top left one, in a colour of the
// program's own: the bare root screen under newt.
bool bare_root(const Terminal& t) {
    Style root = t.cell(0, 0).style;
    if (root.bg.is_default) return false;
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.cols(); ++c) {
            Cell cell = t.cell(r, c);
            if (cell.text != " " || !(cell.style == root)) return false;
        }
    return true;
}

TEST_P(QuickCommand, ShowsOneFrameThenTheScreenAsBefore) {
    const QuickCase& c = GetParam();
    Terminal t(sb.driver({"execCmd3", c.command}));
    SpinnerWatch watch(t, kDownloading);
    bool bare_after_frame = false;
    ASSERT_TRUE(t.wait_until(
        [&] {
            watch.sample();
            if (watch.gone_after_a_frame() && !t.contains("result=") && bare_root(t))
                bare_after_frame = true;
            return t.contains("result=");
        },
        "the driver's result"));
    EXPECT_EQ(watch.frames(), "/");
    EXPECT_EQ(watch.odd(), "");
    if (c.lingers) {
        EXPECT_TRUE(bare_after_frame) << "the screen under the window was not seen again";
    }
    EXPECT_EQ(t.wait_exit(), ExitStatus::code(0));
    EXPECT_TRUE(t.contains("result=" + std::to_string(c.result))) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QuickCommand,
    ::testing::Values(QuickCase{"exit7", "exit 7", 7, false},
                      QuickCase{"exit0", "true", 0, false},
                      QuickCase{"killed", "kill -9 $$", -1, false},
                      QuickCase{"output_closed", "exec >&-; sleep 1; exit 3", 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- resizes while a long command prints ----

// Two ways to the long command. In the installer a form has run before the
// script, and newt's form loop leaves SIGWINCH at its default action; in the
// driver no form runs, so the handler newtInit installs, which does not
// restart system calls, interrupts the reads of the pipe.
struct ResizeRoute {
    const char* name;
    bool installer;  // else the driver runs the script with the spinner
};
void PrintTo(const ResizeRoute& r, std::ostream* os) { *os << r.name; }

class ResizeDuringCommand : public Activity, public ::testing::WithParamInterface<ResizeRoute> {};

TEST_P(ResizeDuringCommand, LosesNoOutputAndLogsNoReadError) {
    constexpr int kLines = 250;
    constexpr int kResizes = 10;
    // Each line also goes to a progress file, so that the test can spread
    // its resizes over the run.
    std::string progress = sb.dir() + "/progress";
    sb.fixture_script(Sandbox::kInstall,
                      "echo 'begin of output'\n"
                      "i=1; while [ $i -le " +
                          std::to_string(kLines) +
                          " ]; do\n"
                          "  printf 'numbered line %04d of the install script\\n' $i\n"
                          "  echo $i >> '" +
                          progress +
                          "'\n"
                          "  sleep 0.01; i=$((i+1))\n"
                          "done\n"
                          "exit 0\n");
    std::string expected = "begin of output\n";
    for (int i = 1; i <= kLines; ++i) {
        char line[64];
        snprintf(line, sizeof line, "numbered line %04d of the install script\n", i);
        expected += line;
    }
    auto printed = [&] {
        std::ifstream in(progress);
        int n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    };

    bool installer = GetParam().installer;
    Terminal t(installer ? sb.installer() : sb.driver({"execCmd3", "./install --install"}));
    if (installer) {
        ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
        t.type(key::Enter);
    }
    const int sizes[][2] = {{100, 30}, {72, 20}, {80, 24}};
    for (int k = 1; k <= kResizes; ++k) {
        int mark = k * kLines / (kResizes + 2);
        ASSERT_TRUE(t.wait_until([&] { return printed() >= mark; },
                                 std::to_string(mark) + " lines printed"));
        ASSERT_LT(printed(), kLines) << "the script ended before resize " << k;
        t.resize(sizes[k % 3][0], sizes[k % 3][1]);
    }
    if (installer) {
        ASSERT_TRUE(finish(t));
    }
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0), 20s));
    if (!installer) {
        EXPECT_TRUE(t.contains("result=0")) << t.dump();
    }

    auto records = sb.log_records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& r) {
                                return r.starts_with("error in reading output");
                            }),
              0)
        << sb.log();
    // The output is the records from its first line to the command's end.
    auto first = std::find_if(records.begin(), records.end(),
                              [](const std::string& r) { return r.starts_with("begin of output"); });
    auto end = std::find(first, records.end(), "execCmd: ./install --install [0]\n");
    ASSERT_NE(end, records.end()) << sb.log();
    std::string output;
    for (auto it = first; it != end; ++it) output += *it;
    EXPECT_EQ(output, expected) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Routes, ResizeDuringCommand,
                         ::testing::Values(ResizeRoute{"installer", true},
                                           ResizeRoute{"spinner", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
