// The machine's /run as other runs leave it, which neither the suite's
// sandbox nor a try may see: the console levels' record of a run that ended
// without restoring them (in another namespace, say), and the installer's
// lock, held. The machine here is a mount namespace of the test's own whose
// /run is a fresh tmpfs, so the real /run is never touched.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace screen {
namespace {

const std::string kTryOut = (fs::path(SANDBOX_RUN).parent_path() / "try-out").string();

// The status the wrapper ends with when the planted files changed.
constexpr int kMachineRunChanged = 124;

// `inner` run in a mount namespace whose /run holds a level record of a
// process that has ended, with the levels "1 4 1 7", and the installer's
// lock, which the wrapping shell holds while `inner` runs. It ends with
// inner's status, 125 when the planting failed, and kMachineRunChanged
// when the record, the lock or anything else in that /run changed.
Command with_planted_run(const Command& inner) {
    const std::string changed = std::to_string(kMachineRunChanged);
    const std::string script =
        "mount -n -t tmpfs -o mode=0755 tmpfs /run || exit 125\n"
        "sh -c 'exit 0' & gone=$!; wait \"$gone\"\n"
        "printf '%s 1 4 1 7\\n' \"$gone\" > /run/brivane-tools-setup.levels || exit 125\n"
        "chmod 644 /run/brivane-tools-setup.levels || exit 125\n"
        "planted=$(cat /run/brivane-tools-setup.levels)\n"
        "exec 9> /run/brivane-tools-setup.lock || exit 125\n"
        "flock -n 9 || exit 125\n"
        "status=0\n"
        "\"$@\" 9>&- || status=$?\n"
        "[ \"$(cat /run/brivane-tools-setup.levels)\" = \"$planted\" ] || exit " + changed + "\n"
        "[ \"$(ls -A /run | tr '\\n' ' ')\" = 'brivane-tools-setup.levels brivane-tools-setup.lock ' ]"
        " || exit " + changed + "\n"
        "exit \"$status\"\n";
    Command c = inner;
    c.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh"};
    c.argv.insert(c.argv.end(), inner.argv.begin(), inner.argv.end());
    return c;
}

class MachineRun : public SandboxTest {};

TEST_F(MachineRun, TheRunOfASandboxStartsEmpty) {
    // Without the kernel's stand-in, which the sandbox otherwise puts there.
    std::ofstream(sb.dir() + "/no-kernel-standin").close();
    const std::string out = sb.dir() + "/ls.out";
    Command ls = sb.command({"/bin/sh", "-c", "ls -A /run; echo end"}, sb.dir());
    EXPECT_EQ(run_without_terminal(with_planted_run(ls), out), ExitStatus::code(0));
    EXPECT_EQ(read_file(out), "end\n");
}

// The planted record would give the run "1 4 1 7" as the administrator's
// levels, and the held lock would refuse it.
TEST_F(MachineRun, AnInstallerInTheSandboxNeitherRestoresTheRecordNorSeesTheLock) {
    Terminal t(with_planted_run(sb.installer()));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_EQ(sb.printk(), "3 4 1 7");
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_EQ(sb.calls(Sandbox::kInstall).size(), 1u);
    const std::string log = sb.log();
    EXPECT_EQ(log.find("as kept by an earlier run"), std::string::npos) << log;
    EXPECT_EQ(log.find("The record of console levels"), std::string::npos) << log;
    EXPECT_EQ(log.find("Another installer holds the lock"), std::string::npos) << log;
}

TEST_F(MachineRun, ATryNeitherRestoresTheRecordNorSeesTheLock) {
    Command try_out{{kTryOut, PACKAGE_BUILD_DIR},
                    env_with(default_env(), {"TMPDIR=" + sb.dir()}),
                    sb.dir()};
    Terminal t(with_planted_run(try_out), 200, 40);
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    t.type(key::Enter);
    ASSERT_TRUE(finish(t));
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    EXPECT_TRUE(t.contains("Installer exit status: 0")) << t.dump();
    EXPECT_TRUE(t.contains("Console levels after the run: 7 4 1 7 (were 7 4 1 7)")) << t.dump();
}

}  // namespace
}  // namespace screen
