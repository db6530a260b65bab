// The installer's options without a terminal: --version, --help, --status,
// wrong calls, and --unattended walking the screens' flow with its answers
// from the command line, each exit status it gives.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness/json.h"
#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = PRODUCT_VERSION;
// An unattended attempt hands pm.sh what is left of the whole lock wait.
std::string install_call(int lock_wait_left) {
    return std::string(kInstallCall) + " --lock-wait " + std::to_string(lock_wait_left);
}
const char* kUnattended = "installer/setup --unattended";
const char* kNotInstalled = "Brivane Tools is not installed.\n";

// The lines of a whole unattended installation, one per step.
std::string installation_lines(const std::string& first) {
    return first +
           "Checking the packages the tools need.\n"
           "Installing the packages the tools need.\n"
           "The packages the tools need are installed.\n"
           "Installing the tools with their script; please wait.\n"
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
    // The installed VERSION file as it stands ("" when there is none).
    std::string installed_version_file() const {
        return read_text(sb.dir() + "/usrlib/upper/brivane-tools/VERSION");
    }
    // A change of the tools' script left cut off: its journal is there.
    void cut_off_change() {
        fs::create_directories(sb.dir() + "/usrlib/upper/brivane-tools");
        std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/journal") << "b /usr/lib/brivane-tools/VERSION.old-4242\n";
    }
    std::string reboot_mark() const { return sb.dir() + "/run/brivane-tools-reboot-needed"; }
    bool reboot_marked() const { return access(reboot_mark().c_str(), F_OK) == 0; }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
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
    for (const char* part : {"--unattended", "--remove", "--reboot", "--lock-wait=SECONDS", "--dry-run",
                             "--status", "--version", "--help",
                             "/var/log/brivane-tools-install.log", "  0  done", "  1  failed",
                             "  2  a wrong call", "  3  nothing to do", "  4  busy",
                             "  5  done, and the guest needs a reboot", "128+N",
                             "--allow-downgrade", "--reinstall", "--status [--json]",
                             "a newer version is", "Exit statuses of --status",
                             "  0  installed", "3  not installed", "6  a change was cut off",
                             "\"reboot_needed\""})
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
    ::testing::Values("--remove", "--reboot", "--lock-wait=5", "--dry-run", "extra --remove",
                      "--unattended --status", "--version --help", "--status --unattended",
                      "--unattended --lock-wait", "--unattended --lock-wait=",
                      "--unattended --lock-wait=-1", "--unattended --lock-wait=86401",
                      "--unattended --lock-wait=1e3", "--unattended --lock-wait=' 5'",
                      "--unattended --remvoe", "--unattended=yes", "--unattended -- x",
                      "--unattended --", "--json", "--unattended --json", "--reinstall",
                      "--allow-downgrade", "--unattended --remove --reinstall"));

// The whole installation with every standard descriptor closed: no
// terminal, no questions, the console level left alone.
TEST_F(Unattended, InstallsWithTheStandardDescriptorsClosed) {
    ShellResult r = run("--unattended <&- >&- 2>&-");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << sb.log();
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall, install_call(300)}));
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
                              "The packages the tools need are installed.",
                              "Installing the tools with their script; please wait."}) {
        std::string german_text = german(sb, msgid);
        EXPECT_NE(german_text, msgid);
        EXPECT_NE(r.out.find(german_text + "\n"), std::string::npos) << r.out;
    }
    // Each line is translated whole: no English word of the screens' status
    // window is worded into a German sentence.
    for (const char* word : {"installing", "upgrading", "removing", "downloading"})
        EXPECT_EQ(r.out.find(word), std::string::npos) << word << " in\n" << r.out;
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
              "Removing Brivane Tools.\nRemoving the tools with their script; please wait.\nDone\n"
              "Brivane Tools is removed.\n");
    EXPECT_EQ(sb.calls(Sandbox::kInstalled), (std::vector<std::string>{"--remove"}));
    // Only the question which distribution packages stay.
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{
                              "--left voduza --logfile /var/log/brivane-tools-install.log"}));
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
              "Removing Brivane Tools.\nRemoving the tools with their script; please wait.\nDone\n"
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

// The distribution packages installed for the tools that stay are named on
// a line of their own, with the command that removes them.
TEST_F(Unattended, ARemovalNamesThePackagesThatStay) {
    installed((kVersion + "\n").c_str());
    sb.fixture_for(Sandbox::kPm, "--left",
                   {Answer{"stays gcc\nstays dkms\nhow apt-get remove gcc dkms && apt-get "
                           "autoremove\n",
                           0}});
    ShellResult r = run("--unattended --remove");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out,
              "Removing Brivane Tools.\nRemoving the tools with their script; please wait.\nDone\n"
              "The distribution packages installed for the tools stay: gcc dkms. To remove them: "
              "apt-get remove gcc dkms && apt-get autoremove\n"
              "Brivane Tools is removed.\n");
    EXPECT_NE(sb.log().find("The distribution packages installed for the tools stay installed: "
                            "gcc dkms. They are removed, with what only they need, by: apt-get "
                            "remove gcc dkms && apt-get autoremove\n"),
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
    std::vector<std::string> expected{kCheck, kPlanCall, install_call(1), install_call(0)};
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
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{kCheck, kPlanCall, install_call(0)}));
}

TEST_F(Unattended, LockFreedWithinTheWaitGoesOn) {
    install_answers({Answer{"", 123}, Answer{"", 123}, Answer{"", 0}});
    ShellResult r = run("--unattended --lock-wait=60");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    // Each attempt gets what is left of the 60 s: less each time.
    auto calls = pm_calls();
    ASSERT_EQ(calls.size(), 5u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0], kCheck);
    EXPECT_EQ(calls[1], kPlanCall);
    EXPECT_EQ(calls[2], install_call(60));
    int previous = 60;
    for (size_t i = 3; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].rfind(std::string(kInstallCall) + " --lock-wait ", 0), 0u) << calls[i];
        int left = std::stoi(calls[i].substr(calls[i].rfind(' ') + 1));
        EXPECT_LT(left, previous) << calls[i];
        previous = left;
    }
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
    // The mark a later --status reads is there whenever a reboot is needed.
    EXPECT_EQ(reboot_marked(), c.needed);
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
                             "strace -f -y -qq -o " + shell_quote(trace) +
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

// Unknown arguments with --unattended are a wrong call, before anything runs;
// beside an option that only tells something they stay ignored.
TEST_F(Unattended, UnknownArgumentsWithUnattendedAreAWrongCall) {
    ShellResult r = run("--frobnicate --unattended extra");
    EXPECT_EQ(r.status, ExitStatus::code(2)) << r.err;
    EXPECT_NE(r.err.find("\"--frobnicate\" is not an option of the installer"), std::string::npos)
        << r.err;
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_EQ(sb.log(), "");

    r = run("--frobnicate --version extra");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out, "Brivane Tools " + kVersion + "\n");
}

// A typing mistake in a removal on tools of another version: nothing is
// upgraded, and the reason names the word.
TEST_F(Unattended, MistypedRemovalChangesNothing) {
    installed("0.9.0-1\n");
    for (const char* words : {"--unattended --remvoe", "--unattended=yes --remove",
                              "--unattended -- --remove", "--unattended -- x"}) {
        SCOPED_TRACE(words);
        ShellResult r = run(words);
        EXPECT_EQ(r.status, ExitStatus::code(2)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("is not an option of the installer"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Run \"installer/setup --help\" for the options.\n"), std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstalled).empty());
    EXPECT_EQ(installed_version_file(), "0.9.0-1\n");
    EXPECT_EQ(sb.log(), "");
}

// A version newer than this package's ("+1" orders after the version's own
// end), as on a guest that got a later release.
const std::string kNewer = kVersion + "+1";

TEST_F(Unattended, NewerInstalledVersionIsNothingToDo) {
    installed((kNewer + "\n").c_str());
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_EQ(r.out, "Brivane Tools " + kNewer + " is installed, newer than this package's " +
                         kVersion +
                         ": there is nothing to do (--allow-downgrade installs the older "
                         "version).\n");
    EXPECT_TRUE(pm_calls().empty());
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
    EXPECT_EQ(installed_version_file(), kNewer + "\n");
    EXPECT_NE(sb.log().find("Nothing to do: the installed Brivane Tools " + kNewer +
                            " is newer than this package's " + kVersion),
              std::string::npos)
        << sb.log();
}

TEST_F(Unattended, AllowedDowngradeInstallsTheOlderVersion) {
    installed((kNewer + "\n").c_str());
    ShellResult r = run("--unattended --allow-downgrade");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err << sb.log();
    EXPECT_EQ(r.out.rfind("Downgrading Brivane Tools from " + kNewer + " to " + kVersion + ".\n", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Brivane Tools is downgraded to " + kVersion + ".\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// --allow-downgrade alone never makes an upgrade or this version's run
// differ.
TEST_F(Unattended, AllowDowngradeLeavesOtherRunsAlone) {
    installed((kVersion + "\n").c_str());
    ShellResult r = run("--unattended --allow-downgrade");
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

TEST_F(Unattended, ReinstallRunsTheToolsInstallationOverThisVersion) {
    installed((kVersion + "\n").c_str());
    ShellResult r = run("--unattended --reinstall");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err << sb.log();
    EXPECT_EQ(r.out.rfind("Reinstalling Brivane Tools " + kVersion + ".\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Brivane Tools " + kVersion + " is reinstalled.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    // The packages the tools need are checked as in any installation.
    ASSERT_FALSE(pm_calls().empty());
    EXPECT_EQ(pm_calls().front(), kCheck);
}

TEST_F(Unattended, ReinstallOfAnOlderPackageStillNeedsTheDowngrade) {
    installed((kNewer + "\n").c_str());
    ShellResult r = run("--unattended --reinstall");
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_TRUE(sb.calls(Sandbox::kInstall).empty());
}

// This version's VERSION file beside a journal is a change cut off: the
// tools' script runs, and its recovery completes it.
TEST_F(Unattended, CutOffChangeOfThisVersionIsWorkToDo) {
    installed((kVersion + "\n").c_str());
    cut_off_change();
    ShellResult status = run("--status");
    EXPECT_EQ(status.status, ExitStatus::code(6)) << status.err;
    EXPECT_EQ(status.out, "Brivane Tools " + kVersion +
                              " is installed.\nAn installation, upgrade or removal of Brivane "
                              "Tools was cut off before it finished; the next run of the "
                              "installer completes it.\n");

    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err << sb.log();
    EXPECT_EQ(r.out.rfind("An installation, upgrade or removal of Brivane Tools was cut off before "
                          "it finished; this run completes it.\nInstalling Brivane Tools " +
                              kVersion + ".\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_NE(sb.log().find("A change of the tools' script was cut off"), std::string::npos)
        << sb.log();
}

// The unfinished directory of a first installation counts as well.
TEST_F(Unattended, UnfinishedDirectoryIsACutOffChange) {
    fs::create_directories(sb.dir() + "/usrlib/upper/brivane-tools.unfinished");
    ShellResult status = run("--status");
    EXPECT_EQ(status.status, ExitStatus::code(6)) << status.err;
    ShellResult r = run("--unattended");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
}

// A signal ignored when the run was started stays ignored, for the run and
// its commands: nohup, `trap ''` and a shell's background job (which ignores
// the keyboard's interrupt and quit) are asked for by whoever started it.
// The signal comes while the tools' script runs, to the whole process group
// for the hang-up (as a closed terminal sends it), to the installer for the
// others (the test's shell shares their group).
struct IgnoredCase {
    const char* name;
    const char* before;  // the shell's words in front of the program
    const char* signal;
    bool to_group;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredSignal : public Unattended, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredSignal, DuringTheToolsScriptLetsTheRunFinish) {
    const IgnoredCase& c = GetParam();
    const std::string started = sb.dir() + "/tools-started", go = sb.dir() + "/tools-go";
    sb.fixture_script(Sandbox::kInstall, ": >" + shell_quote(started) + "\n" + hold_until(go) +
                                             "exit 0\n");
    sb.fixture(Sandbox::kDetectX, "", 0);
    const std::string out = sb.dir() + "/run.out";
    ShellResult r = sb.shell(
        std::string(c.before) + " setsid installer/setup --unattended --reboot </dev/null >" +
            shell_quote(out) + " 2>&1 &\n"
            "pid=$!\n" +
            hold_until(started) + "kill -" + c.signal + " " + (c.to_group ? "-" : "") +
            "$pid\n"
            ": >" + shell_quote(go) + "\n"
            "wait $pid\n"
            "echo \"status $?\"\n",
        {"TERM"});
    EXPECT_EQ(r.out, "status 0\n") << read_file(out) << sb.log();
    std::string lines = read_file(out);
    EXPECT_NE(lines.find("Brivane Tools " + kVersion + " is installed.\n"), std::string::npos)
        << lines;
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    EXPECT_EQ(sb.calls(Sandbox::kDetectX).size(), 1u);
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
    EXPECT_EQ(sb.log().find("Stopped by signal"), std::string::npos) << sb.log();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, IgnoredSignal,
    ::testing::Values(IgnoredCase{"NohupHangUp", "nohup", "HUP", true},
                      IgnoredCase{"TrapHangUp", "trap '' HUP;", "HUP", true},
                      IgnoredCase{"BackgroundInterrupt", "", "INT", false},
                      IgnoredCase{"BackgroundQuit", "", "QUIT", false}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGTERM is the way to stop a run, ignored at the start or not.
TEST_F(Unattended, TermStopsTheRunEvenWhenIgnoredAtTheStart) {
    const std::string started = sb.dir() + "/tools-started", go = sb.dir() + "/tools-go";
    sb.fixture_script(Sandbox::kInstall, ": >" + shell_quote(started) + "\n" + hold_until(go) +
                                             "exit 0\n");
    ShellResult r = sb.shell(
        "trap '' TERM; installer/setup --unattended </dev/null >/dev/null 2>&1 &\n"
        "pid=$!\n" +
            hold_until(started) +
            "kill -TERM $pid\n"
            ": >" + shell_quote(go) + "\n"
            "wait $pid\n"
            "echo \"status $?\"\n",
        {"TERM"});
    EXPECT_EQ(r.out, "status 143\n") << sb.log();
    EXPECT_NE(sb.log().find("Stopped by signal 15.\n"), std::string::npos) << sb.log();
}

// A reader of the progress lines that goes away (a pipe into head) does not
// stop the run: the lines stop, the log says so once, and the run finishes
// with its own status.
TEST_F(Unattended, AReaderThatGoesAwayIsNoStop) {
    // The package step takes a moment: head is gone by its end.
    install_answers({Answer{"", 0, 0.5}});
    ShellResult r = sb.shell(
        "{ installer/setup --unattended; echo $? >" + shell_quote(sb.dir() + "/status") +
            "; } | head -n 3\n",
        {"TERM"});
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out, "Installing Brivane Tools " + kVersion +
                         ".\nChecking the packages the tools need.\n"
                         "Installing the packages the tools need.\n");
    EXPECT_EQ(read_file(sb.dir() + "/status"), "0\n") << sb.log();
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--install"}));
    auto records = sb.log_records();
    EXPECT_EQ(std::count(records.begin(), records.end(),
                         "The reader of standard output went away; the progress lines are no "
                         "longer written, and the run goes on.\n"),
              1)
        << sb.log();
    EXPECT_EQ(sb.log().find("Stopped by signal"), std::string::npos) << sb.log();
}

// With --reboot, a reboot needed and the reboot command failing, the run
// says so where its caller looks, and the guest still needs the reboot.
TEST_F(Unattended, AFailedRebootIsTold) {
    sb.fixture(Sandbox::kDetectX, "", 0);
    sb.set_shutdown_exit(7);
    ShellResult r = run("--unattended --reboot");
    EXPECT_EQ(r.status, ExitStatus::code(5)) << r.err;
    EXPECT_EQ(sb.calls("shutdown"), (std::vector<std::string>{"-r 0"}));
    EXPECT_EQ(r.err,
              "The reboot command \"/sbin/shutdown -r 0\" failed (exit status 7), so the guest was "
              "not rebooted. The tools are in place, and the guest needs a reboot for them to take "
              "effect: reboot it.\n");
    EXPECT_EQ(r.out.find("rebooting it now"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("starting the reboot (--reboot)"), std::string::npos) << r.out;
    EXPECT_NE(sb.log().find("The reboot command /sbin/shutdown -r 0 failed (exit status 7).\n"),
              std::string::npos)
        << sb.log();
}

// What the telling options print is all they do: a full device takes none
// of it, and that is a failure with a message, as the standard tools have it.
struct FullCase {
    const char* words;
    bool installed;
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.words << (c.installed ? " installed" : ""); }

class WriteError : public Unattended, public ::testing::WithParamInterface<FullCase> {};

TEST_P(WriteError, ToAFullDeviceIsAFailure) {
    if (GetParam().installed) installed("2.4.1-7\n");
    ShellResult r = run(std::string(GetParam().words) + " >/dev/full");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.err;
    EXPECT_EQ(r.err, "installer/setup: the output could not be written: No space left on device\n");
    EXPECT_EQ(sb.log(), "");
}

INSTANTIATE_TEST_SUITE_P(Options, WriteError,
                         ::testing::Values(FullCase{"--version", false}, FullCase{"--help", false},
                                           FullCase{"--status", false},
                                           FullCase{"--status", true}));

// The installer's lock is held until the run's last record: here the reboot,
// which comes after the teardown, is still under it.
TEST_F(Unattended, TheLockOutlastsTheLastRecord) {
    sb.fixture(Sandbox::kDetectX, "", 0);
    const std::string hold = sb.dir() + "/shutdown-hold";
    std::ofstream(hold).close();
    ShellResult r = sb.shell(
        "installer/setup --unattended --reboot </dev/null >/dev/null 2>&1 &\n"
        "pid=$!\n" +
            hold_until(sb.dir() + "/calls/shutdown") +
            "if flock -n /run/brivane-tools-setup.lock true; then echo free; else echo held; fi\n"
            "rm -f " + shell_quote(hold) + "\n"
            "wait $pid\n"
            "echo \"status $?\"\n",
        {"TERM"});
    EXPECT_EQ(r.out, "held\nstatus 0\n") << sb.log();
}

// A removal with no installed script but a cut-off change: the package's
// own script removes what it left, rather than "nothing to remove".
TEST_F(Unattended, RemovalOfACutOffFirstInstallationUsesThePackageScript) {
    cut_off_change();
    ShellResult r = run("--unattended --remove");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err << sb.log();
    EXPECT_EQ(sb.calls(Sandbox::kInstall), (std::vector<std::string>{"--remove"}));
    // Only the question which distribution packages stay.
    EXPECT_EQ(pm_calls(), (std::vector<std::string>{
                              "--left voduza --logfile /var/log/brivane-tools-install.log"}));
    EXPECT_NE(r.out.find("Brivane Tools is removed.\n"), std::string::npos) << r.out;
}

// --status --json in every state, read by a JSON reader, under a German
// catalogue that translates the sentence of --status but not the object.
struct JsonCase {
    const char* name;
    const char* version_file;  // installed with this VERSION; null: not installed
    bool cut_off;
    bool reboot_mark;
    int code;
};
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class StatusJson : public Unattended, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(StatusJson, IsOneUntranslatedObjectWithTheStatus) {
    const JsonCase& c = GetParam();
    std::string version = c.version_file && std::string(c.version_file) == "this"
                              ? kVersion
                              : c.version_file ? c.version_file : "";
    if (c.version_file) installed((version + "\n").c_str());
    if (c.cut_off) cut_off_change();
    if (c.reboot_mark) {
        fs::create_directories(sb.dir() + "/run");
        std::ofstream(reboot_mark()) << "Brivane Tools " << kVersion << "\n";
    }
    std::vector<std::string> german_env{"TERM", "LANGUAGE=de", "LC_ALL=C.UTF-8",
                                        "LANG=de_DE.UTF-8"};
    ShellResult r = sb.shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups installer/setup --status --json",
        german_env);
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.err;
    EXPECT_EQ(r.err, "");
    // One line, one object.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    auto read = read_json(r.out);
    ASSERT_TRUE(read) << "not one JSON value: " << r.out;
    const JsonValue::Object* object = read->object();
    ASSERT_NE(object, nullptr) << r.out;
    EXPECT_EQ(object->size(), 4u) << r.out;
    auto member = [&](const char* name) -> const JsonValue* {
        auto at = object->find(name);
        return at == object->end() ? nullptr : &at->second;
    };
    const JsonValue* installed_member = member("installed");
    ASSERT_NE(installed_member, nullptr) << r.out;
    if (c.version_file) {
        ASSERT_NE(installed_member->string(), nullptr) << r.out;
        EXPECT_EQ(*installed_member->string(), version);
    } else {
        EXPECT_TRUE(installed_member->is_null()) << r.out;
    }
    const JsonValue* package = member("package");
    ASSERT_TRUE(package && package->string()) << r.out;
    EXPECT_EQ(*package->string(), kVersion);
    const JsonValue* unfinished = member("unfinished");
    ASSERT_TRUE(unfinished && unfinished->boolean()) << r.out;
    EXPECT_EQ(*unfinished->boolean(), c.cut_off);
    const JsonValue* reboot = member("reboot_needed");
    ASSERT_TRUE(reboot && reboot->boolean()) << r.out;
    EXPECT_EQ(*reboot->boolean(), c.reboot_mark);

    // The same environment does translate the sentence, with the same status;
    // a sentence of one line unless a change was cut off.
    ShellResult sentence = sb.shell("installer/setup --status", german_env);
    EXPECT_EQ(sentence.status, ExitStatus::code(c.code));
    EXPECT_EQ(split_lines(sentence.out).size(), c.cut_off ? 2u : 1u) << sentence.out;
    if (has_german_catalogue(sb) && !c.version_file) {
        EXPECT_EQ(sentence.out.rfind(german(sb, "Brivane Tools is not installed.\n"), 0), 0u)
            << sentence.out;
        EXPECT_NE(sentence.out, "Brivane Tools is not installed.\n");
    }
    EXPECT_EQ(sb.log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    States, StatusJson,
    ::testing::Values(JsonCase{"not installed", nullptr, false, false, 3},
                      JsonCase{"this version", "this", false, false, 0},
                      JsonCase{"another version", "0.9.0-1", false, false, 0},
                      JsonCase{"unknown version", "", false, false, 0},
                      JsonCase{"cut off", "this", true, false, 6},
                      JsonCase{"cut off first installation", nullptr, true, false, 6},
                      JsonCase{"reboot needed", "this", false, true, 0},
                      JsonCase{"not installed, reboot needed", nullptr, false, true, 3}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// An answer that cannot be written is a failure a program can tell.
TEST_F(Unattended, StatusToAFullDeviceFails) {
    for (const char* words : {"--status --json >/dev/full", "--status >/dev/full"}) {
        SCOPED_TRACE(words);
        ShellResult r = run(words);
        EXPECT_EQ(r.status, ExitStatus::code(1));
        EXPECT_NE(r.err.find("the output could not be written"), std::string::npos)
            << r.err;
    }
}

// A run that ends needing a reboot leaves the mark the object reports.
TEST_F(Unattended, RunNeedingARebootIsReportedByStatus) {
    sb.fixture(Sandbox::kDetectX, "", 0);
    ShellResult r = run("--unattended");
    ASSERT_EQ(r.status, ExitStatus::code(5)) << r.err;
    ShellResult status = run("--status --json");
    EXPECT_EQ(status.out, "{\"installed\": null, \"package\": \"" + kVersion +
                              "\", \"unfinished\": false, \"reboot_needed\": true}\n");
    EXPECT_EQ(read_text(reboot_mark()), "Brivane Tools " + kVersion + "\n");
}

}  // namespace
}  // namespace screen
