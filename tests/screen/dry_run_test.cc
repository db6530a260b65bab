// installer/setup --unattended --dry-run: the plan of the run on standard
// output and its status, with nothing changed: no log, no lock, no package
// installed, no script of the tools run.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/labels.h"
#include "harness/sandbox.h"

namespace screen {
namespace {

namespace fs = std::filesystem;

// Runs the dry run through the sandbox's shell and checks its output, its status and that the
// sandbox is left as it was. The fixture prepares the package manager's answers to --check, the
// packages wanted, and to --plan, what getting them takes. A test replaces an answer or calls
// installed() before run(), and ends with changed_nothing(). Status 0 goes with work to do, 3 with
// nothing to do and 1 with a run that would fail.
const std::string kVersion = PRODUCT_VERSION;
// Compared with the whole recorded call, so one argument more fails the test.
const char* kPlanCallWithoutLog = "--plan voduza";
// The letter after "package" gives the reason that the output spells out: m mandatory, d
// dependency, o optional, u upgrade. The sizes are bytes to download and bytes on disk, told in
// whole millions: 31400000 becomes 31 MB.
const char* kPlan =
    "package m gcc 4:12.2.0-3\npackage d cpp-12 12.2.0-14\npackage m make 4.3-4.1\n"
    "package o dkms 3.0.10-8\npackage u libc6 2.36-9+deb12u4\n"
    "size 31400000 118000000\ncache /var/cache/apt/archives/\n";

class DryRun : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        // The check lists three packages while the plan has five, since it adds a dependency and
        // an upgrade. Tests that need another answer set it again after this.
        sb.fixture_for(Sandbox::kPm, "--check", {Answer{"m gcc\nm make\no dkms\n", 0}});
        sb.fixture_for(Sandbox::kPm, "--plan", {Answer{kPlan, 0}});
    }
    // Makes the tools look installed at this version. The text goes into VERSION as given, so the
    // callers supply the line end themselves.
    void installed(const char* version) {
        sb.set_installed(true);
        std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/VERSION") << version;
    }
    // The words go into the command line unquoted, so the shell splits them into options and an
    // empty string adds none.
    ShellResult run(const std::string& words, std::vector<std::string> env = {}) {
        // The bare name, with no "=", takes TERM out of the environment: the dry run has to do
        // without a terminal type.
        env.push_back("TERM");
        return sb.shell("installer/setup --unattended --dry-run " + words, env);
    }
    // Nothing of the machine changed: no log, no installer lock, no
    // installation or removal started.
    ::testing::AssertionResult changed_nothing() const {
        if (!sb.log().empty()) return ::testing::AssertionFailure() << "a log:\n" << sb.log();
        // Asking the package manager with --check or --plan is allowed; only a call that begins
        // with --install counts as a change.
        for (const auto& call : sb.calls(Sandbox::kPm))
            if (call.rfind("--install", 0) == 0)
                return ::testing::AssertionFailure() << "pm.sh " << call;
        if (!sb.calls(Sandbox::kInstall).empty())
            return ::testing::AssertionFailure() << "the package's install ran";
        if (!sb.calls(Sandbox::kInstalled).empty())
            return ::testing::AssertionFailure() << "the installed tools' script ran";
        if (fs::exists(sb.dir() + "/run/brivane-tools-setup.lock"))
            return ::testing::AssertionFailure() << "the installer's lock was taken";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DryRun, AnInstallationTellsItsPlan) {
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    // The whole output is compared, so a line added, dropped or moved fails here; the packages
    // keep the order of the plan.
    EXPECT_EQ(r.out, "Action: installation of Brivane Tools " + kVersion + ".\n"
                     "Packages to install: 5 packages, 31 MB to download, 118 MB on disk.\n"
                     "  gcc 4:12.2.0-3 (mandatory)\n"
                     "  cpp-12 12.2.0-14 (dependency)\n"
                     "  make 4.3-4.1 (mandatory)\n"
                     "  dkms 3.0.10-8 (optional)\n"
                     "  libc6 2.36-9+deb12u4 (upgrade)\n"
                     "Reboot: none expected.\n"
                     "This was a dry run: nothing was changed.\n");
    EXPECT_EQ(r.err, "");
    // Exactly two calls in this order: the check finds what is missing, then the plan is asked
    // for.
    EXPECT_EQ(sb.calls(Sandbox::kPm), (std::vector<std::string>{kCheck, kPlanCallWithoutLog}));
    EXPECT_TRUE(changed_nothing());
}

// In the C locale the lines are English, whatever LANGUAGE asks for.
TEST_F(DryRun, InTheCLocaleItsLinesAreEnglish) {
    ShellResult r = run("", {"LANGUAGE=de", "LC_ALL=C"});
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out.rfind("Action: installation of Brivane Tools " + kVersion + ".\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("This was a dry run: nothing was changed.\n"), std::string::npos);
    EXPECT_TRUE(changed_nothing());
}

TEST_F(DryRun, AnUpgradeNamesBothVersionsAndAPossibleReboot) {
    installed("0.9.4-7\n");
    // Status 0 from the X detection means that a server runs, which turns the "none expected" of a
    // plain installation into "may follow".
    sb.fixture(Sandbox::kDetectX, "", 0);
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out.rfind("Action: upgrade of Brivane Tools from 0.9.4-7 to " + kVersion + ".\n", 0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Reboot: may follow: an X server runs whose drivers the tools replace.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(changed_nothing());
}

TEST_F(DryRun, ARemovalInstallsNothing) {
    installed("2.4.1-7\n");
    ShellResult r = run("--remove");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out.rfind("Action: removal of Brivane Tools 2.4.1-7.\nPackages to install: none.\n", 0),
              0u)
        << r.out;
    // A removal needs no package, so not even --check is asked.
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(changed_nothing());
}

struct NothingCase {
    const char* name;
    const char* installed;  // null: not installed
    const char* words;
    std::string out;
};
void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

// DryRun has no parameter of its own, so the interface adds one, and the answers prepared in its
// SetUp still apply.
class DryRunNothing : public DryRun, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(DryRunNothing, IsStatusThree) {
    if (GetParam().installed) installed(GetParam().installed);
    ShellResult r = run(GetParam().words);
    EXPECT_EQ(r.status, ExitStatus::code(3)) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sb.calls(Sandbox::kPm).empty());
    EXPECT_TRUE(changed_nothing());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunNothing,
    ::testing::Values(
        NothingCase{"ThisVersionInstalled", PRODUCT_VERSION "\n", "",
                    "Nothing to do: Brivane Tools " + kVersion + " is installed already.\n"},
        NothingCase{"NothingToRemove", nullptr, "--remove",
                    "Nothing to do: Brivane Tools is not installed, so there is nothing to "
                    "remove.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real run would stop over the package the sources lack: status 1, the
// reason on standard error.
TEST_F(DryRun, AMandatoryPackageTheSourcesLackWouldFail) {
    // An "absent" line takes the place of a "package" line; its last field is the kernel release
    // that the message names as the running one.
    sb.fixture_for(Sandbox::kPm, "--plan",
                   {Answer{"package m gcc 4:12.2.0-3\nabsent m linux-headers-6.1.0-custom "
                           "6.1.0-custom\nsize 1 1\ncache /var/cache/apt/archives/\n",
                           0}});
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(1));
    EXPECT_NE(r.err.find("The package linux-headers-6.1.0-custom is not in the package sources of "
                         "this guest: the tools' kernel modules cannot be built for the running "
                         "kernel 6.1.0-custom;"),
              std::string::npos)
        << r.err;
    // The action is told before the missing package ends the run, so it is all that standard
    // output holds: no package list and no closing line.
    EXPECT_EQ(r.out, "Action: installation of Brivane Tools " + kVersion + ".\n");
    EXPECT_TRUE(changed_nothing());
}

// An optional package the sources lack is named as left out.
TEST_F(DryRun, AnOptionalPackageTheSourcesLackIsLeftOut) {
    // The same kind of "absent" line with o in place of m does not stop the run: the status stays
    // 0.
    sb.fixture_for(Sandbox::kPm, "--plan",
                   {Answer{"package m gcc 4:12.2.0-3\npackage m make 4.3-4.1\nabsent o dkms\n"
                           "size 1000000 4000000\ncache /var/cache/apt/archives/\n",
                           0}});
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_NE(r.out.find("Left out: dkms (optional): not in the package sources of this guest.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(changed_nothing());
}

// Without a plan the listed packages are named, and the run would go on.
TEST_F(DryRun, WithoutAPlanNamesTheListedPackages) {
    // The plan call fails with status 1 and no output, so the names can only come from the --check
    // answer: gcc, make and dkms.
    sb.fixture_for(Sandbox::kPm, "--plan", {Answer{"", 1}});
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_NE(r.out.find("Packages to install: gcc make dkms, and what they depend on (the package "
                         "manager cannot tell the whole plan).\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(changed_nothing());
}

// Nothing missing: nothing to install, but the tools would still be.
TEST_F(DryRun, NothingMissingInstallsNoPackage) {
    sb.fixture_for(Sandbox::kPm, "--check", {Answer{"", 0}});
    ShellResult r = run("");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_NE(r.out.find("Packages to install: none.\n"), std::string::npos) << r.out;
    // With an empty list there is nothing to plan, so --plan must not be called.
    EXPECT_EQ(sb.calls(Sandbox::kPm), (std::vector<std::string>{kCheck}));
    EXPECT_TRUE(changed_nothing());
}

// The dry run chooses as the real run does: an older package is no
// downgrade without --allow-downgrade, this version again only with
// --reinstall, and a cut-off change is always work to do.
struct Choice {
    const char* name;
    const char* version;  // installed; nullptr: not installed
    bool cut_off;
    const char* words;
    int status;
    const char* first_line;  // "%s" stands for this package's version
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

class DryRunChoice : public DryRun, public ::testing::WithParamInterface<Choice> {};

TEST_P(DryRunChoice, IsTheRealRunsChoice) {
    const Choice& c = GetParam();
    if (c.version) installed((std::string(c.version) + "\n").c_str());
    if (c.cut_off) {
        // In the case with no version, installed() was not called, and an ofstream creates no
        // directories, so the path is made here; where it exists already this does nothing.
        fs::create_directories(sb.dir() + "/usrlib/upper/brivane-tools");
        std::ofstream(sb.dir() + "/usrlib/upper/brivane-tools/journal") << "s\n";
    }
    ShellResult r = run(c.words);
    EXPECT_EQ(r.status, ExitStatus::code(c.status)) << r.out << r.err;
    // Only the first "%s" is replaced, and a text without one stays as it is: "from 99.0.0-1 to
    // %s." ends up naming this package's version.
    std::string first = c.first_line;
    std::size_t at = first.find("%s");
    if (at != std::string::npos) first.replace(at, 2, kVersion);
    // The line may stand anywhere in the output, but it has to run up to its line end.
    EXPECT_NE(r.out.find(first + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(changed_nothing());
}

// An installed 99.0.0-1 gives 3, and 0 with --allow-downgrade; this version gives 3, and 0 with
// --reinstall or with a journal. The last row has nothing installed, which with --remove would be
// status 3, yet the journal makes it 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DryRunChoice,
    ::testing::Values(
        Choice{"NewerInstalled", "99.0.0-1", false, "", 3,
               "Nothing to do: Brivane Tools 99.0.0-1 is installed, newer than this package's %s "
               "(--allow-downgrade installs the older version)."},
        Choice{"NewerInstalledAllowed", "99.0.0-1", false, "--allow-downgrade", 0,
               "Action: downgrade of Brivane Tools from 99.0.0-1 to %s."},
        Choice{"SameInstalled", PRODUCT_VERSION, false, "", 3,
               "Nothing to do: Brivane Tools %s is installed already."},
        Choice{"SameReinstalled", PRODUCT_VERSION, false, "--reinstall", 0,
               "Action: reinstallation of Brivane Tools %s."},
        Choice{"SameCutOff", PRODUCT_VERSION, true, "", 0,
               "An installation, upgrade or removal of Brivane Tools was cut off before it "
               "finished; a run completes it."},
        Choice{"CutOffFirstInstallationRemoved", nullptr, true, "--remove", 0,
               "Action: removal of what the cut-off change left."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
