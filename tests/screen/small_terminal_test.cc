// A terminal too small for the dialogs: the installer says so and waits,
// runs nothing meanwhile, and goes on once the terminal is large enough.
#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

class SmallTerminal : public SandboxTest {
protected:
    // The notice, read whole across the terminal's short rows.
    static std::string said(const Terminal& t) {
        std::string s = t.screen_text();
        for (char& c : s)
            if (c == '\n') c = ' ';
        return s;
    }
};

TEST_F(SmallTerminal, WaitsForALargerOneThenShowsTheWelcome) {
    Terminal t(sb.installer(), 40, 10);
    ASSERT_TRUE(t.wait_for("too small"));
    ASSERT_TRUE(t.wait_for("Escape to stop."));
    EXPECT_NE(said(t).find("it has 40 columns and 10 rows"), std::string::npos) << t.dump();
    EXPECT_FALSE(t.contains(kWelcomeText));
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    t.resize(80, 24);
    ASSERT_TRUE(t.wait_for(kWelcomeText));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_FALSE(t.contains("too small")) << t.dump();
    EXPECT_TRUE(t.row(0).starts_with("Brivane Tools Installer - ")) << t.dump();
    EXPECT_EQ(t.row(23), "  <Tab> to switch between elements  |  <Space> to select") << t.dump();
    // Both buttons whole on the screen.
    EXPECT_GE(t.find_button("Cancel").row, 0) << t.dump();
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

TEST_F(SmallTerminal, EscapeWhileWaitingStopsWithStatusOneAndRunsNothing) {
    Terminal t(sb.installer(), 40, 10);
    ASSERT_TRUE(t.wait_for("Escape to stop."));
    t.type(key::Escape);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(1)));
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    auto records = sb.log_records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2],
              "Error: The terminal was too small, and the installer was stopped.\n");
    EXPECT_EQ(records.back(), "Exiting with code 1\n");
}

}  // namespace
}  // namespace screen
