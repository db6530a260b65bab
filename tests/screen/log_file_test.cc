// The installation log is root's file: made 0644, never written through a
// link planted at its path.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

class LogFile : public SandboxTest {};

TEST_F(LogFile, ALinkAtItsPathIsNotFollowedAndTheRunSaysSoAtItsEnd) {
    const std::string target = sb.dir() + "/precious";
    { std::ofstream(target) << "precious\n"; }
    fs::create_symlink(target, sb.log_path());
    Terminal t(sb.installer());
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(read_file(target), "precious\n");
    EXPECT_TRUE(fs::is_symlink(sb.log_path()));
    // Once the screen is gone, the administrator reads why there is no log.
    EXPECT_TRUE(t.wait_for("The installation log /var/log/brivane-tools-install.log was not"));
}

TEST_F(LogFile, IsCreatedReadableByAllAndWritableByRootWhateverTheUmask) {
    Terminal t(sb.command({"/bin/sh", "-c", "umask 000 && exec " + shell_quote(sb.setup_path())},
                          sb.dir()));
    ASSERT_TRUE(go_on(t));
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    struct stat st;
    ASSERT_EQ(stat(sb.log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace screen
