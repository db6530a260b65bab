// The by-hand try-out: the real installer in a throw-away sandbox.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

TEST(TryOut, RunsTheInstallerAgainstHarmlessScripts) {
    Sandbox holder;  // only lends a directory that is cleaned up afterwards
    ASSERT_TRUE(holder.ok()) << holder.error();
    std::string try_out = fs::path(SANDBOX_RUN).parent_path() / "try-out";
    Command c{{try_out, PACKAGE_BUILD_DIR},
              env_with(default_env(), {"TMPDIR=" + holder.dir()}),
              holder.dir()};
    Terminal t(c, 200, 40);  // wide enough for the paths it prints
    ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!"));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(t.contains("Installer exit status: 0")) << t.dump();
    EXPECT_TRUE(t.contains("Console levels after the run: 7 4 1 7")) << t.dump();

    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(holder.dir()))
        if (e.path().filename().string().rfind("brivane-try.", 0) == 0) runs.push_back(e.path());
    ASSERT_EQ(runs.size(), 1u);
    std::ifstream calls(runs[0] / "calls" / "install");
    std::stringstream recorded;
    recorded << calls.rdbuf();
    EXPECT_EQ(recorded.str(), "--install\n");
    std::string log_path = (runs[0] / "log" / "brivane-tools-install.log").string();
    EXPECT_TRUE(t.contains(log_path)) << t.dump();
    std::ifstream log(log_path);
    std::stringstream logged;
    logged << log.rdbuf();
    EXPECT_NE(logged.str().find("Try-out: nothing was installed."), std::string::npos)
        << logged.str();
}

}  // namespace
}  // namespace screen
