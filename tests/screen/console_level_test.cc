// The kernel's console level while the screen is up and after every way
// the run can end.
#include <signal.h>

#include "harness/sandbox.h"

namespace screen {
namespace {

const char* kWelcomeText = "Welcome to Brivane Tools Installer!";

struct Levels {
    const char* before;
    const char* during;
};
void PrintTo(const Levels& l, std::ostream* os) { *os << l.before << " -> " << l.during; }

class ConsoleLevel : public ::testing::TestWithParam<Levels> {
protected:
    void SetUp() override { ASSERT_TRUE(sb.ok()) << sb.error(); }
    Sandbox sb;
};

TEST_P(ConsoleLevel, LoweredWhileUpAndRestoredAfterCancel) {
    sb.set_printk(GetParam().before);
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    EXPECT_EQ(sb.printk(), GetParam().during);
    ASSERT_TRUE(t.tab_to("Cancel", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(t.wait_for("Are you sure you want to cancel?"));
    ASSERT_TRUE(t.tab_to(" Yes ", {" Yes ", " No "}));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), GetParam().before);
}

TEST_P(ConsoleLevel, RestoredAfterACompletedRun) {
    sb.set_printk(GetParam().before);
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), GetParam().before);
}

INSTANTIATE_TEST_SUITE_P(Levels, ConsoleLevel,
                         ::testing::Values(Levels{"7 4 1 7", "3 4 1 7"},
                                           Levels{"7 4 5 7", "5 4 5 7"},
                                           Levels{"1 4 1 7", "3 4 1 7"}),
                         [](const auto& info) {
                             std::string name = info.param.before;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

class Ending : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        sb.set_printk("7 4 1 7");
    }
    Sandbox sb;
};

TEST_F(Ending, HangUpDuringTheWelcomeRestoresTheLevelAndLogsTheExit) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.hang_up();
    ExitStatus status = t.wait_exit();
    EXPECT_TRUE(status.failed()) << status << "\n" << t.dump();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().rfind("Exiting with code ", 0), 0u) << sb.log();
    EXPECT_NE(records.back(), "Exiting with code 0\n") << sb.log();
}

TEST_F(Ending, TerminationSignalDuringTheWelcomeRestoresTheLevel) {
    Terminal t(sb.installer());
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    ASSERT_EQ(sb.printk(), "3 4 1 7");
    t.send_signal(SIGTERM);
    ExitStatus status = t.wait_exit();
    EXPECT_TRUE(status.failed()) << status << "\n" << t.dump();
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

class UnusableTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableTerminal, EndsWithStatusOneAndTheLevelRestored) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    sb.set_printk("7 4 1 7");
    std::string term = GetParam();
    Terminal t(sb.installer({term.empty() ? "TERM" : "TERM=" + term}));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_FALSE(t.contains(kWelcomeText));
}

INSTANTIATE_TEST_SUITE_P(Terms, UnusableTerminal, ::testing::Values("dumb", "", "no-such-terminal"),
                         [](const auto& info) {
                             std::string p = info.param;
                             if (p.empty()) return std::string("unset");
                             for (char& c : p)
                                 if (c == '-') c = '_';
                             return p;
                         });

}  // namespace
}  // namespace screen
