// The sandbox every run of the program happens in.
#include "harness/sandbox.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace screen {
namespace {

// Runs a shell script inside the sandbox without a terminal; returns status and output.
std::pair<ExitStatus, std::string> run_in(const Sandbox& sb, const std::string& script,
                                          const std::string& cwd = "") {
    // Every run in a sandbox uses this one file, so the output is read back before the function
    // returns and a later run cannot mix with it.
    std::string out = sb.dir() + "/run.out";
    auto status = run_without_terminal(
        sb.command({"/bin/sh", "-c", script}, cwd.empty() ? sb.dir() : cwd), out);
    return {status, read_file(out)};
}

TEST(Sandbox, MasksConsoleLevelLogAndShutdown) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The test sets what the program will see, the script then uses the real system paths, and the
    // test reads back what was written to them.
    sb.set_printk("6 4 2 7");
    sb.set_shutdown_exit(3);
    auto [status, out] = run_in(sb,
                                "cat /proc/sys/kernel/printk;"
                                "echo '3 4 2 7' > /proc/sys/kernel/printk;"
                                "echo written > /var/log/brivane-tools-install.log;"
                                "/sbin/shutdown -r 0; echo shutdown=$?");
    EXPECT_EQ(status, ExitStatus::code(0)) << out;
    // The first line is the console level set above, and 3 is the status chosen for the fake
    // shutdown, which returns to the script instead of restarting the machine.
    EXPECT_EQ(out, "6 4 2 7\nshutdown=3\n");
    EXPECT_EQ(sb.printk(), "3 4 2 7");
    EXPECT_EQ(sb.log(), "written\n");
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
}

TEST(Sandbox, WritesToUsrLibLandInTheSandbox) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The name of the sandbox's own directory is part of the file name, so the check on the host
    // below cannot hit a file of another sandbox.
    std::string name = "brivane-sandbox-probe-" + fs::path(sb.dir()).filename().string();
    auto [status, out] = run_in(sb, "echo x > /usr/lib/" + name + " && cat /usr/lib/" + name);
    EXPECT_EQ(status, ExitStatus::code(0)) << out;
    EXPECT_EQ(out, "x\n");
    // /usr/lib is an overlay inside the sandbox: the new file lands in its upper layer, and the
    // host's directory does not get it.
    EXPECT_TRUE(fs::exists(sb.dir() + "/usrlib/upper/" + name));
    EXPECT_FALSE(fs::exists("/usr/lib/" + name));
}

TEST(Sandbox, InstalledStateFollowsTheTest) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The same probe runs three times in one sandbox, so the state can be switched on and off
    // again between runs.
    const std::string probe =
        "if [ -f /usr/lib/brivane-tools/install ]; then echo present; else echo absent; fi";
    EXPECT_EQ(run_in(sb, probe).second, "absent\n");
    sb.set_installed(true);
    EXPECT_EQ(run_in(sb, probe + "; /usr/lib/brivane-tools/install --remove").second, "present\n");
    // The installed script has a call list of its own, apart from that of the package's ./install.
    EXPECT_EQ(sb.calls(Sandbox::kInstalled), (std::vector<std::string>{"--remove"}));
    sb.set_installed(false);
    EXPECT_EQ(run_in(sb, probe).second, "absent\n");
}

TEST(Sandbox, FixturesRecordCallsAndAnswer) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    sb.fixture(Sandbox::kInstall, "installing...\n", 3);
    // The script is called by a relative path, so the run has to start in the package root; the
    // directory recorded with the call confirms it.
    auto [status, out] = run_in(sb, "./install --install; echo code=$?", sb.package_root());
    EXPECT_EQ(out, "installing...\ncode=3\n");
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.call_dirs(Sandbox::kInstall), (std::vector<std::string>{sb.package_root()}));
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
}

TEST(Sandbox, DefaultFixturesAreHarmless) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    auto [status, out] =
        run_in(sb,
               "./install --install; echo i=$?; ./installer/pm.sh --check voduza; echo p=$?;"
               "./installer/detect-xserver.sh -v; echo d=$?",
               sb.package_root());
    // With no fixture set the scripts print nothing. The first two succeed, while the X server
    // script answers 1.
    EXPECT_EQ(out, "i=0\np=0\nd=1\n");
    EXPECT_EQ(sb.calls(Sandbox::kPm), (std::vector<std::string>{"--check voduza"}));
    EXPECT_EQ(sb.calls(Sandbox::kDetectX), (std::vector<std::string>{"-v"}));
}

TEST(Sandbox, FixtureSequencesAndAnswersByFirstArgument) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The plain fixture answers the calls whose first argument has no answers of its own, here
    // --other.
    sb.fixture(Sandbox::kPm, "other\n", 9);
    sb.fixture_for(Sandbox::kPm, "--check", {{"m voduza\n", 0}});
    sb.fixture_for(Sandbox::kPm, "--install", {{"locked\n", 123}, {"done\n", 0}});
    auto [status, out] = run_in(sb,
                                "for a in --check --install --install --install --other; do"
                                "  ./installer/pm.sh $a x; echo \"=$?\"; done",
                                sb.package_root());
    // There are two answers for three --install calls: the third repeats the last one, "done" with
    // 0.
    EXPECT_EQ(out, "m voduza\n=0\nlocked\n=123\ndone\n=0\ndone\n=0\nother\n=9\n");
    EXPECT_EQ(sb.calls(Sandbox::kPm).size(), 5u);
}

TEST(Sandbox, FixtureCanDelayAndKillItself) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The output comes first, then a pause of 0.2 s, then the signal. The status 0 does not show,
    // since the script dies before it could exit with it.
    sb.fixture(Sandbox::kInstall, "before\n", 0, 0.2, SIGTERM);
    auto start = std::chrono::steady_clock::now();
    auto [status, out] = run_in(sb, "./install --install; echo code=$?", sb.package_root());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The shell running it may add its own "Terminated" line.
    EXPECT_EQ(out.rfind("before\n", 0), 0u) << out;
    // A shell reports a child killed by a signal as 128 plus its number, so SIGTERM, 15, gives
    // 143.
    EXPECT_NE(out.find("code=" + std::to_string(128 + SIGTERM) + "\n"), std::string::npos) << out;
}

TEST(Sandbox, CommandKeepsItsProcessIdAndExitCode) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The shell prints its own process id, which has to be the one the terminal started: the
    // sandbox must end up replaced by the command and not stay as its parent. The read holds the
    // shell until Enter, so the id can be compared while it lives.
    Terminal t(sb.command({"/bin/sh", "-c", "echo pid=$$; read x; exit 5"}, sb.dir()));
    ASSERT_TRUE(t.wait_for("pid=" + std::to_string(t.pid())));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(5)));
}

TEST(Sandbox, RelativeProgramPathResolvesFromTheGivenDirectory) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    std::string out = sb.dir() + "/run.out";
    // No shell is involved here: the sandbox itself has to change to the directory before it looks
    // up "./install".
    auto status =
        run_without_terminal(sb.command({"./install", "--install"}, sb.package_root()), out);
    EXPECT_EQ(status, ExitStatus::code(0));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

TEST(Sandbox, DriverOpensAToolkitScreenInTheSandbox) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    Terminal t(sb.driver({"scrChoise", "Driver title", "Driver question text", "1", "0"}));
    ASSERT_TRUE(t.wait_for("Driver question text"));
    ASSERT_TRUE(t.wait_focus("Next >", {"Next >", "Cancel"}));
    EXPECT_TRUE(t.contains("┤ Driver title ├"));
    t.type(key::Enter);
    EXPECT_TRUE(t.exits_with(ExitStatus::code(0)));
    // The result is looked for after the driver has ended, since the terminal keeps what was
    // printed last.
    EXPECT_TRUE(t.wait_for("result=1"));
}

TEST(Sandbox, LinkToSetupPointsAtTheSandboxCopy) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    std::string link = sb.link_to_setup();
    EXPECT_TRUE(fs::is_symlink(link));
    // Both sides are resolved, so a link elsewhere in either path makes no difference.
    EXPECT_EQ(fs::canonical(link), fs::canonical(sb.setup_path()));
}

TEST(Sandbox, LogRecordsSplitAtTimestamps) {
    Sandbox sb;
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The records are awkward on purpose: one begins with empty lines, one has two lines, and one
    // has no newline, so the next timestamp follows in the same line. Splitting at line ends would
    // get all three wrong.
    std::ofstream(sb.log_path()) << "2024-01-02T03:04:05+0100: \n\nstart\n"
                                 << "2024-01-02T03:04:06-0500: two\nlines\n"
                                 << "2024-01-02T03:04:07+0000: no newline"
                                 << "2024-01-02T03:04:08+0000: last\n";
    EXPECT_EQ(sb.log_records(),
              (std::vector<std::string>{"\n\nstart\n", "two\nlines\n", "no newline", "last\n"}));
}

TEST(Sandbox, MountFailureStopsTheCommand) {
    char tmpl[] = "/tmp/brivane-broken.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // A plain file stands where the runner needs a directory, so its preparation fails before the
    // command's turn comes.
    std::ofstream(dir + "/usrlib") << "not a directory";  // the overlay cannot be prepared
    std::string out = dir + "/out";
    auto status = run_without_terminal(
        {{SANDBOX_RUN, dir, "/bin/sh", "-c", "touch " + dir + "/ran"}, {}, ""}, out);
    // 125 is the runner's own status for a failed setup. The missing file shows that the command
    // was not run without its sandbox.
    EXPECT_EQ(status, ExitStatus::code(125));
    EXPECT_FALSE(fs::exists(dir + "/ran"));
    // There is no Sandbox object behind this directory, so the test removes it itself.
    fs::remove_all(dir);
}

TEST(Sandbox, KeepsTheHostStateUntouched) {
    std::string host_printk = read_file("/proc/sys/kernel/printk");
    bool host_log = fs::exists("/var/log/brivane-tools-install.log");
    {
        // The sandbox lives in an inner block, so the host is compared after it has been taken
        // down as well as used.
        Sandbox sb;
        ASSERT_TRUE(sb.ok()) << sb.error();
        sb.set_printk("7 4 1 7");
        auto [status, out] = run_in(sb,
                                    "echo '1 4 1 7' > /proc/sys/kernel/printk;"
                                    "echo x >> /var/log/brivane-tools-install.log");
        EXPECT_EQ(status, ExitStatus::code(0)) << out;
        EXPECT_EQ(sb.printk(), "1 4 1 7");
    }
    EXPECT_EQ(read_file("/proc/sys/kernel/printk"), host_printk);
    // Compared with the state before, so the test holds on a host that already has such a log.
    EXPECT_EQ(fs::exists("/var/log/brivane-tools-install.log"), host_log);
}

}  // namespace
}  // namespace screen
