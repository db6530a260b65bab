// The installer's options without a terminal: --version, --help, --status,
// wrong calls, and --unattended walking the screens' flow with its answers
// from the command line, each exit status it gives.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace screen {
namespace {

const std::string kVersion = PRODUCT_VERSION;
const char* kCheck = "--check voduza";
const char* kInstallCall = "--install voduza --logfile /var/log/brivane-tools-install.log";
const char* kUnattended = "installer/setup --unattended";
const char* kNotInstalled = "Brivane Tools is not installed.\n";

// The lines of a whole unattended installation, one per step.
std::string installation_lines(const std::string& first) {
    return first +
           "Checking the packages the tools need.\n"
           "Installing the packages the tools need.\n"
           "The packages the tools need are installed.\n"
           "Please wait while installing is in progress\n"
           "Done\n"
           "Brivane Tools " + kVersion + " is installed.\n";
}

class Unattended : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        // Something missing, as on a fresh guest.
        sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\n", 0}});
    }
    // Installed tools whose VERSION file holds `version` (none when null).
    void installed(const char* version) {
        sb.set_installed(true);
        if (version) {
            std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/VERSION") << version;
        }
    }
    void install_answers(const std::vector<Answer>& answers) {
        sb.fixture_for(Sandbox::kPm, "--install", answers);
    }
    // The program run with a shell's words after it, as a script would,
    // with no terminal and no TERM.
    ShellResult run(const std::string& words) {
        return sb.shell("installer/setup " + words, {"TERM"});
    }
    std::vector<std::string> pm_calls() const { return sb.calls(Sandbox::kPm); }
};

TEST_F(Unattended, VersionPrintsTheProductAndItsVersion) {
    ShellResult r = run("--version");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out, "Brivane Tools " + kVersion + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.log(), "");
}

TEST_F(Unattended, HelpTellsTheOptionsTheLogAndTheStatuses) {
    ShellResult r = run("--help");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    for (const char* part : {"--unattended", "--remove", "--reboot", "--lock-wait=SECONDS",
                             "--status", "--version", "--help",
                             "/var/log/brivane-tools-install.log", "  0  done", "  1  failed",
                             "  2  a wrong call", "  3  nothing to do", "  4  busy",
                             "  5  done, and the guest needs a reboot", "128+N"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " is not in:\n" << r.out;
    EXPECT_EQ(sb.log(), "");
}

// What --status says of the installed state, changing nothing.
struct StatusCase {
    bool installed;
    const char* version_file;  // null: none
    std::string out;
    int code;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.out; }

class StatusOption : public Unattended, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusOption, SaysWhetherAndWhichVersionIsInstalled) {
    const StatusCase& c = GetParam();
    if (c.installed) installed(c.version_file);
    // Not root either: it only reads.
    ShellResult r = sb.shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups installer/setup --status", {"TERM"});
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.log(), "");
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, StatusOption,
    ::testing::Values(
        StatusCase{false, nullptr, kNotInstalled, 3},
        StatusCase{true, "2.4.1-7\n", "Brivane Tools 2.4.1-7 is installed.\n", 0},
        StatusCase{true, "2.4.1-7", "Brivane Tools 2.4.1-7 is installed.\n", 0},
        StatusCase{true, nullptr, "Brivane Tools is installed; its version is unknown.\n", 0},
        StatusCase{true, "", "Brivane Tools is installed; its version is unknown.\n", 0},
        StatusCase{true, "2.4\033[2J\n", "Brivane Tools is installed; its version is unknown.\n",
                   0}));

// Calls that are wrong end with 2 and a message, before anything runs or
// is logged.
class WrongCall : public Unattended, public ::testing::WithParamInterface<std::string> {};

TEST_P(WrongCall, EndsWithTwoBeforeAnythingRuns) {
    ShellResult r = run(GetParam());
    EXPECT_EQ(r.status, ExitStatus::code(2));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Run \"installer/setup --help\" for the options.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(sb.log(), "");
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WrongCall,
    ::testing::Values("--remove", "--reboot", "--lock-wait=5", "extra --remove",
                      "--unattended --status", "--version --help", "--status --unattended",
                      "--unattended --lock-wait", "--unattended --lock-wait=",
                      "--unattended --lock-wait=-1", "--unattended --lock-wait=86401",
                      "--unattended --lock-wait=1e3", "--unattended --lock-wait=' 5'"));

// The whole installation with every standard descriptor closed: no
// terminal, no questions, the console level left alone.
TEST_F(Unattended, InstallsWithTheStandardDescriptorsClosed) {
    ShellResult r = run("--unattended <&- >&- 2>&-");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << sb.log();
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kInstallCall}));
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.printk(), "7 4 1 7");
    EXPECT_NE(sb.log().find("Unattended run: installation or upgrade, without reboot"),
              std::string::npos)
        << sb.log();
}

TEST_F(Unattended, InstallsWithOneLinePerStep) {
    ShellResult r = run("--unattended </dev/null");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err << sb.log();
    EXPECT_EQ(r.out, installation_lines("Installing Brivane Tools " + kVersion + ".\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(sb.calls("shutdown").empty());
    EXPECT_EQ(sb.printk(), "7 4 1 7");
}

TEST_F(Unattended, ProgressLinesAreTranslated) {
    if (!has_german_catalogue(sb)) GTEST_SKIP() << "no German catalogue was built";
    ShellResult r = sb.shell(std::string(kUnattended), {"TERM", "LANGUAGE=de"});
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    for (const char* msgid : {"Checking the packages the tools need.",
                              "Installing the packages the tools need.",
                              "The packages the tools need are installed."}) {
        std::string german_text = german(sb, msgid);
        EXPECT_NE(german_text, msgid);
        EXPECT_NE(r.out.find(german_text + "\n"), std::string::npos) << r.out;
    }
}

// Tools of another version are upgraded; of this version, left alone.
TEST_F(Unattended, UpgradesAnotherVersion) {
    installed("0.9.0-1\n");
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    std::string out = r.out;
    EXPECT_EQ(out.rfind("Upgrading Brivane Tools to " + kVersion + ".\n", 0), 0u) << out;
    EXPECT_NE(out.find("Brivane Tools is upgraded to " + kVersion + ".\n"), std::string::npos)
        << out;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
}

TEST_F(Unattended, ThisVersionInstalledIsNothingToDo) {
    installed((kVersion + "\n").c_str());
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_EQ(r.out, "Brivane Tools " + kVersion + " is installed already: there is nothing to do.\n");
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
}

TEST_F(Unattended, RemovesInstalledTools) {
    installed((kVersion + "\n").c_str());
    ShellResult r = run("--unattended --remove");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out,
              "Removing Brivane Tools.\nPlease wait while removing is in progress\nDone\n"
              "Brivane Tools is removed.\n");
    EXPECT_EQ(sb.calls(Sandbox::kInstalled), (std::vector<std::string>{"--remove"}));
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// What a power cut can leave: the installed script or manifest empty.
// The package's own script removes such a tree (it rebuilds the manifest
// from the package); the empty installed script would do nothing and
// succeed.
struct DamagedFile {
    const char* name;
    const char* path;
};

void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.name; }

class UnattendedDamaged : public Unattended, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(UnattendedDamaged, RemovalIsThePackagesScripts) {
    installed((kVersion + "\n").c_str());
    std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/" + GetParam().path, std::ios::trunc);
    ShellResult r = run("--unattended --remove");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out,
              "Removing Brivane Tools.\nPlease wait while removing is in progress\nDone\n"
              "Brivane Tools is removed.\n");
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--remove"}));
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    EXPECT_NE(sb.log().find("The installed tools' script or manifest is empty or unreadable: the "
                            "removal is the package's own script's.\n"),
              std::string::npos)
        << sb.log();
}

INSTANTIATE_TEST_SUITE_P(Files, UnattendedDamaged,
                         ::testing::Values(DamagedFile{"Script", "install"},
                                           DamagedFile{"Manifest", "manifest"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty VERSION is no version: the tools are installed again, not
// taken for this version.
TEST_F(Unattended, AnEmptyVersionIsInstalledAgain) {
    installed("");
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out.rfind("Upgrading Brivane Tools to " + kVersion + ".\n", 0), 0u) << r.out;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_NE(sb.log().find("Installed version: unknown; this package's: " + kVersion + ".\n"),
              std::string::npos)
        << sb.log();
}

TEST_F(Unattended, NothingToRemoveWhenNotInstalled) {
    ShellResult r = run("--unattended --remove");
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_EQ(r.out, "Brivane Tools is not installed: there is nothing to remove.\n");
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// Another package manager holds its lock: waited for within --lock-wait,
// then the run ends with 4 without the tools.
TEST_F(Unattended, HeldLockIsWaitedForThenBusy) {
    install_answers({Answer{"", 123}});
    ShellResult r = run("--unattended --lock-wait=1");
    EXPECT_EQ(r.status, ExitStatus::code(4)) << r.err;
    EXPECT_EQ(r.err,
              "Another instance of the package manager kept its lock for the whole wait of 1 "
              "seconds, so the required packages were not installed and nothing else was "
              "changed. Start the installation again once it has finished, or give a longer "
              "--lock-wait.\n");
    EXPECT_NE(r.out.find("Another package manager holds its lock; waiting for it to finish.\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> expected{kCheck, kInstallCall, kInstallCall};
    EXPECT_EQ(pm_calls(), expected);
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    std::string log = sb.log();
    EXPECT_NE(log.find("The package manager's lock is held (attempt 1); trying again in 1 s, "
                       "after 0 s of waiting (at most 1 s).\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The package manager's lock was still held after "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Exiting with code 4\n"), std::string::npos) << log;
}

TEST_F(Unattended, NoLockWaitIsBusyAtOnce) {
    install_answers({Answer{"", 123}});
    ShellResult r = run("--unattended --lock-wait=0");
    EXPECT_EQ(r.status, ExitStatus::code(4)) << r.err;
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kInstallCall}));
}

TEST_F(Unattended, LockFreedWithinTheWaitGoesOn) {
    install_answers({Answer{"", 123}, Answer{"", 123}, Answer{"", 0}});
    ShellResult r = run("--unattended --lock-wait=60");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    std::vector<std::string> expected{kCheck, kInstallCall, kInstallCall, kInstallCall};
    EXPECT_EQ(pm_calls(), expected);
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    // The second wait tells the time waited so far (seconds, however slow
    // the machine).
    std::string log = sb.log();
    size_t second = log.find("(attempt 2); trying again in 3 s, after ");
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find(" s of waiting (at most 60 s).\n", second), std::string::npos) << log;
    EXPECT_EQ(log.find("after 0 s of waiting", second), std::string::npos) << log;
}

// A second installer is running: 4 as well.
TEST_F(Unattended, AnotherInstallerRunningIsBusy) {
    ShellResult r = sb.shell("flock -n /run/brivane-tools-setup.lock " + std::string(kUnattended), {"TERM"});
    EXPECT_EQ(r.status, ExitStatus::code(4)) << r.err;
    EXPECT_NE(r.err.find("Another Brivane Tools installer is running on this machine"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// Failures end with 1 and the dialog's words on standard error.
TEST_F(Unattended, MissingMandatoryPackageFails) {
    install_answers({Answer{"m gcc\no dkms\n", 1}});
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(1));
    EXPECT_EQ(r.err,
              "An error occurred while installing the following packages:\n- gcc\n- dkms\n\n"
              "Install these packages manually and start the Brivane Tools installation "
              "again.\n");
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_NE(sb.log().find("Exiting with code 1\n"), std::string::npos);
}

TEST_F(Unattended, FailingToolsScriptFails) {
    sb.fixture(Sandbox::kInstall, "", 1);
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(1));
    EXPECT_EQ(r.err,
              "An error occurred when installing Brivane Tools. Please go to "
              "/var/log/brivane-tools-install.log for more information.\n");
    EXPECT_EQ(r.out.find("Brivane Tools " + kVersion + " is installed."), std::string::npos)
        << r.out;
    EXPECT_TRUE(sb.calls("shutdown").empty());
}

TEST_F(Unattended, OptionalPackagesLeftOutAreLines) {
    install_answers({Answer{"o dkms\n", 0}});
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_NE(r.out.find("Done\nBrivane Tools was successfully installed, but we recommend you "
                         "to install the following packages as well:\n- dkms\n"),
              std::string::npos)
        << r.out;
}

// A reboot only with --reboot, and only when the detection asks for one.
struct RebootCase {
    bool needed;
    const char* options;
    int shutdown_exit;
    int code;
    bool shutdown_called;
};
void PrintTo(const RebootCase& c, std::ostream* os) {
    *os << (c.needed ? "needed " : "not needed ") << c.options << " shutdown " << c.shutdown_exit;
}

class UnattendedReboot : public Unattended, public ::testing::WithParamInterface<RebootCase> {};

TEST_P(UnattendedReboot, OnlyWithTheOptionAndWhenNeeded) {
    const RebootCase& c = GetParam();
    sb.fixture(Sandbox::kDetectX, "", c.needed ? 0 : 1);
    sb.set_shutdown_exit(c.shutdown_exit);
    ShellResult r = run(std::string("--unattended ") + c.options);
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.err;
    EXPECT_EQ(sb.calls("shutdown"),
              c.shutdown_called ? std::vector<std::string>{"-r 0"} : std::vector<std::string>{});
    EXPECT_EQ(sb.calls(Sandbox::kDetectX).size(), 1u);
    bool told_not_done = r.out.find("it was not rebooted (no --reboot)") != std::string::npos;
    EXPECT_EQ(told_not_done, c.needed && !*c.options) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnattendedReboot,
                         ::testing::Values(RebootCase{true, "", 0, 5, false},
                                           RebootCase{true, "--reboot", 0, 0, true},
                                           RebootCase{true, "--reboot", 1, 5, true},
                                           RebootCase{false, "--reboot", 0, 0, false},
                                           RebootCase{false, "", 0, 0, false}));

// The run's log is on the disk before the reboot it starts and at its
// end: after the last record, and after "going to reboot", an fsync of the
// log comes before the shutdown command (seen through strace, which the
// test dependencies bring).
TEST_F(Unattended, TheLogIsSyncedBeforeTheRebootAndAtTheEnd) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    sb.fixture(Sandbox::kDetectX, "", 0);
    const std::string trace = sb.dir() + "/trace";
    // The leak checker of a sanitizer build cannot work under ptrace.
    ShellResult r = sb.shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                             "strace -f -y -qq -o " + shell_quoted(trace) +
                                 " -e trace=write,writev,fsync,fdatasync,execve " + kUnattended +
                                 " --reboot",
                             {"TERM"});
    ASSERT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
    ASSERT_EQ(sb.calls("shutdown"), std::vector<std::string>{"-r 0"});
    const std::string log = "/var/log/brivane-tools-install.log>";
    std::vector<std::string> lines;
    {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    auto is_log_sync = [&](const std::string& line) {
        return (line.find(" fsync(") != std::string::npos ||
                line.find(" fdatasync(") != std::string::npos) &&
               line.find(log) != std::string::npos && line.find("= 0") != std::string::npos;
    };
    auto is_log_write = [&](const std::string& line) {
        return (line.find(" write(") != std::string::npos ||
                line.find(" writev(") != std::string::npos) &&
               line.find(log) != std::string::npos;
    };
    std::size_t going = lines.size(), shutdown = lines.size(), last_write = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_log_write(lines[i]) && lines[i].find("Guest OS is going to reboot") != std::string::npos)
            going = i;
        if (lines[i].find("execve(\"/sbin/shutdown\"") != std::string::npos && shutdown == lines.size())
            shutdown = i;
        if (is_log_write(lines[i])) last_write = i;
    }
    ASSERT_LT(going, shutdown) << "no record of the reboot before the shutdown command";
    ASSERT_LT(last_write, lines.size());
    bool synced_before_reboot = false, synced_at_end = false;
    for (std::size_t i = going; i < shutdown; ++i) synced_before_reboot |= is_log_sync(lines[i]);
    for (std::size_t i = last_write; i < lines.size(); ++i) synced_at_end |= is_log_sync(lines[i]);
    EXPECT_TRUE(synced_before_reboot) << "between lines " << going << " and " << shutdown;
    EXPECT_TRUE(synced_at_end) << "after line " << last_write << ": " << lines[last_write];
}

// Unknown arguments stay ignored, beside the options too.
TEST_F(Unattended, UnknownArgumentsAreIgnored) {
    ShellResult r = run("--frobnicate --unattended extra");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

}  // namespace
}  // namespace screen
