// A terminal made smaller and then large again loses what did not fit: the
// installer sends its whole screen anew, whether the resize came while a
// dialog waited for keys or while a command ran under the status window.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

class Resize : public SandboxTest {
protected:
    // Until the screen reads `before` again, row by row.
    static ::testing::AssertionResult shows_again(Terminal& t, const std::string& before) {
        return t.wait_until([&] { return t.screen_text() == before; },
                            "the screen as it was before the resizes");
    }
};

TEST_F(Resize, TheConsentDialogComesBackWholeAfterTheTerminalShrankAndGrew) {
    std::string list;
    for (int i = 1; i <= 50; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "m package-%02d\n", i);
        list += line;
    }
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{list, 0}});
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("┤ Component Installation ├"));
    ASSERT_TRUE(t.wait_focus("Next >", kNextCancel));
    std::string before = t.screen_text();
    t.resize(40, 10);
    t.resize(80, 24);
    EXPECT_TRUE(shows_again(t, before)) << t.dump();
    EXPECT_TRUE(t.contains("┤ Component Installation ├")) << t.dump();
    // The dialog still answers.
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // The check, the plan, the installation.
    EXPECT_EQ(sb.calls(Sandbox::kPm).size(), 3u);
}

TEST_F(Resize, AResizeWhileTheToolsScriptRunsIsMadeGoodByTheNextScreen) {
    // The script waits until the test has resized the terminal.
    std::string hold = sb.dir() + "/hold";
    std::ofstream(hold).close();
    sb.fixture_script(Sandbox::kInstall,
                      "i=0\n"
                      "while [ -e '" + hold + "' ] && [ $i -lt 400 ]; do sleep 0.05; "
                      "i=$((i+1)); done\n"
                      "exit 0\n");
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(t.wait_for("Please wait while installing is in progress"));
    std::string header = t.row(0), help = t.row(23);
    ASSERT_TRUE(header.starts_with("Brivane Tools Installer - ")) << t.dump();
    t.resize(40, 10);
    t.resize(80, 24);
    fs::remove(hold);
    ASSERT_TRUE(wait_cursor_on(t, " Exit "));
    EXPECT_TRUE(t.wait_until([&] { return t.row(0) == header && t.row(23) == help; },
                             "the header and the help line again"))
        << t.dump();
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
}

}  // namespace
}  // namespace screen
