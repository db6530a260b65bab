// The fleet role (deploy/ansible) run by the real configuration engine, as
// an administrator runs its example playbook, against a Debian 12 minbase
// root through the engine's chroot connection; and the cloud-init example's
// commands run in such a root. The root is made once per build tree and
// each test changes it only through an overlay of its own. The package
// manager is the stand-ins' (tests/fixtures/pm), the process list a
// stand-in `ps` (an X server runs when the test says so), and every way to
// the machine's shutdown inside the root is a recorder: nothing of the
// machine's is touched.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using namespace screen;

const fs::path kDeploy = DEPLOY_DIR;
const fs::path kInRoot = IN_ROOT;
const fs::path kLower = FLEET_ROOT;

struct Release {
    std::string version;
    fs::path archive;
};
const Release kCurrent{PRODUCT_VERSION, BUILD_DIR "/brivane-tools-" PRODUCT_VERSION ".tar.gz"};
const Release kNewer{NEWER_VERSION,
                     NEWER_RELEASE_DIR "/brivane-tools-" NEWER_VERSION ".tar.gz"};

// Where the test's stand-ins lie inside the root, kept apart from every
// directory the machine itself may have, since the engine on the machine
// gets the same PATH to pass on to the root.
const char* kFakes = "/opt/brivane-test/bin";
const char* kFakeState = "/opt/brivane-test/pm-state";
const char* kRecords = "/opt/brivane-test/records";

// What a run of ansible-playbook did: its status, its whole output, and
// its recap's counts for the guest (-1 when it printed no recap).
struct Play {
    ExitStatus status;
    std::string out;
    int changed = -1;
    int failed = -1;
};

std::string recorder(const std::string& record, const std::string& then) {
    return "#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$*\" >>" + std::string(kRecords) + "/" +
           record + "\n" + then;
}

class Fleet : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_regular_file(kLower / "usr/bin/python3"))
            << kLower << " is not made (the fleet_root_made test makes it)";
        ASSERT_TRUE(fs::is_regular_file(kCurrent.archive)) << kCurrent.archive;
        for (const char* fake : {"apt-get", "apt-cache", "dpkg-query", "uname", "fake-pm-lib.sh"})
            put(std::string(kFakes) + "/" + fake,
                read_file(std::string(FIXTURES_DIR) + "/pm/" + fake), fs::perms::owner_all);
        put(std::string(kFakes) + "/ps", "#!/bin/sh\ncat " + std::string(kFakeState) + "/processes\n",
            fs::perms::owner_all);
        processes("init\nsshd\n");
        available("gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\n"
                  "dkms 3.0.10-8\n");
        // Whatever would end the machine's run only leaves a record and fails;
        // the reboot the tests allow is the stand-in below, which tells a
        // new boot by a new boot identity.
        for (const char* power : {"shutdown", "reboot", "poweroff", "halt", "systemctl"})
            put(std::string("/usr/sbin/") + power, recorder("power", "exit 1\n"), fs::perms::owner_all);
        put(std::string(kFakes) + "/test-reboot",
            recorder("reboots", "date +%s%N >" + std::string(kRecords) + "/boot-id\n"),
            fs::perms::owner_all);
        put(std::string(kRecords) + "/boot-id", "first boot\n");

        root = fs::canonical(sb.dir()) / "root";
        put_host(sb.dir() + "/inventory",
                 "[guests]\nguest ansible_connection=community.general.chroot ansible_host=" +
                     root.string() + " ansible_python_interpreter=/usr/bin/python3 ansible_become=false\n");
        put_host(sb.dir() + "/ansible.cfg", "[defaults]\nretry_files_enabled = False\n");
        fs::create_directories(sb.dir() + "/home");
    }

    // A file at `path` inside the root (below the overlay, as the test's change).
    void put(const std::string& path, const std::string& text,
             fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        fs::path file = upper / path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        fs::permissions(file, perms | fs::perms::group_read | fs::perms::others_read);
    }
    static void put_host(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    void processes(const std::string& names) { put(std::string(kFakeState) + "/processes", names); }
    void available(const std::string& lines) { put(std::string(kFakeState) + "/available", lines); }

    // What the runs changed in the root, below the overlay ("" when nothing).
    std::string changed(const std::string& path) const {
        return read_file((upper / path.substr(1)).string());
    }
    std::string installed_version() const { return changed("/usr/lib/brivane-tools/VERSION"); }

    // How a run of the engine is made, beyond its extra variables.
    struct How {
        bool check = false;
        bool diff = false;
        // Another playbook than the example's (a file in the sandbox).
        std::string playbook;
        // More of the engine's environment, which the chroot connection
        // passes on to the guest ("NAME=value").
        std::vector<std::string> env;
        // The root's /tmp a tmpfs mounted noexec, as hardened guests have it.
        bool noexec_tmp = false;
        // The engine finds its roles and playbooks in these installed
        // collections only, not in the sources' roles.
        std::string collections;
        // A second guest, guest2: another overlay of the same root, at
        // root2 (its changes in root2.upper), with the variables given in
        // the inventory ("name=value ...").
        std::string second_guest;
        // A ^C to the engine, as at its terminal (SIGINT to its whole
        // process group), once this path in the root is there and two
        // seconds more have passed.
        std::string interrupt_after;
    };

    // The example playbook with the role, the extra variables given as
    // JSON members ("\"name\": value").
    Play play(const std::vector<std::string>& vars, bool check = false) {
        How how;
        how.check = check;
        return play(vars, how);
    }
    Play play(const std::vector<std::string>& vars, const How& how) {
        std::string json = "{";
        for (const auto& v : vars) json += (json.size() > 1 ? ", " : "") + v;
        json += "}";
        std::vector<std::string> argv{kInRoot.string(), "--over", kLower.string(), "--outside",
                                      root.string()};
        if (how.noexec_tmp)
            argv.insert(argv.end(), {"/bin/sh", "-c",
                                     "mount -t tmpfs -o noexec,nosuid,nodev tmpfs \"$0/tmp\" && "
                                     "exec \"$@\"",
                                     root.string()});
        if (!how.interrupt_after.empty())
            argv.insert(argv.end(),
                        {"/bin/sh", "-c",
                         // A command started with & has SIGINT ignored; the
                         // engine at a terminal has it as it comes.
                         "setsid env --default-signal=INT \"$@\" & pid=$!; i=0; "
                         "while [ ! -e \"$0\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done; "
                         "sleep 2; /bin/kill -s INT -- -$pid; wait $pid",
                         root.string() + how.interrupt_after});
        std::string inventory = sb.dir() + "/inventory";
        if (!how.second_guest.empty()) {
            const std::string second = sb.dir() + "/root2";
            fs::create_directories(second);
            fs::create_directories(second + ".upper");
            fs::create_directories(second + ".work");
            // The second guest's stand-ins are the first's.
            fs::copy(upper / "opt", second + ".upper/opt", fs::copy_options::recursive |
                                                            fs::copy_options::skip_existing);
            inventory = sb.dir() + "/inventory2";
            put_host(inventory, read_file(sb.dir() + "/inventory") +
                                    "guest2 ansible_connection=community.general.chroot ansible_host=" +
                                    second + " ansible_python_interpreter=/usr/bin/python3 "
                                    "ansible_become=false " + how.second_guest + "\n");
            argv.insert(argv.end(),
                        {"/bin/sh", "-c",
                         // The kernel's side of the module is the sandbox's
                         // stand-in there too, as in-root gives the first.
                         "mount -t overlay overlay -o \"lowerdir=$0,upperdir=$1.upper,workdir=$1.work\" "
                         "\"$1\" && { [ ! -f /run/brivane-tools-kernel-standin/stand-in ] || "
                         "[ -e \"$1/run/brivane-tools-kernel-standin\" ] || "
                         "cp -R /run/brivane-tools-kernel-standin \"$1/run/\"; } && "
                         "mount --rbind /proc \"$1/proc\" && shift && exec \"$@\"",
                         kLower.string(), second});
        }
        argv.insert(argv.end(),
                    {"/usr/bin/ansible-playbook", "-i", inventory,
                     how.playbook.empty() ? (kDeploy / "ansible/playbook.yml").string() : how.playbook,
                     "-e", json});
        if (how.check) argv.push_back("--check");
        if (how.diff) argv.push_back("--diff");
        std::string home = sb.dir() + "/home";
        std::vector<std::string> env{
            "HOME=" + home, "ANSIBLE_CONFIG=" + sb.dir() + "/ansible.cfg",
            "ANSIBLE_HOME=" + home + "/.ansible", "ANSIBLE_LOCAL_TEMP=" + home + "/tmp",
            how.collections.empty() ? "ANSIBLE_ROLES_PATH=" + (kDeploy / "ansible/roles").string()
                                    : "ANSIBLE_COLLECTIONS_PATH=" + how.collections,
            "ANSIBLE_NOCOLOR=1",
            "ANSIBLE_FORCE_COLOR=0", "ANSIBLE_STDOUT_CALLBACK=default",
            // The chroot connection passes the engine's environment on to what
            // it runs in the root: the stand-ins come first there.
            "PATH=" + std::string(kFakes) + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "FAKE_PM_STATE=" + std::string(kFakeState), "FAKE_UNAME_R=6.1.0-13-amd64"};
        env.insert(env.end(), how.env.begin(), how.env.end());
        std::string file = sb.dir() + "/play.out";
        Play p{run_without_terminal(sb.command(argv, sb.dir(), env), file, std::chrono::seconds(240)),
               read_file(file)};
        std::smatch m;
        if (std::regex_search(p.out, m,
                              std::regex(R"(guest\s+:\s+ok=\d+\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+))"))) {
            p.changed = std::stoi(m[1]);
            p.failed = std::stoi(m[2]);
        }
        return p;
    }
    static std::string archive_var(const Release& r) {
        return "\"brivane_tools_archive\": \"" + r.archive.string() + "\"";
    }
    static std::string state_var(const std::string& state) {
        return "\"brivane_tools_state\": \"" + state + "\"";
    }
    // A run that should succeed, with its count of changed tasks.
    ::testing::AssertionResult succeeds(const Play& p, int changed) {
        if (p.status == ExitStatus::code(0) && p.failed == 0 && p.changed == changed)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "ended " << p.status << ", changed " << p.changed
                                             << " (not " << changed << ")\n" << p.out;
    }

    // A command run chrooted in the root as it stands: its status and output.
    // With noexec_tmp, the root's /tmp is first a tmpfs mounted noexec.
    ExitStatus in_root(const std::string& script, std::string* out, bool noexec_tmp = false) {
        std::string file = sb.dir() + "/in-root.out";
        std::vector<std::string> argv{kInRoot.string(), "--over", kLower.string(), root.string(),
                                      "/bin/sh", "-c"};
        if (noexec_tmp)
            argv.insert(argv.end(), {"mount -t tmpfs -o noexec,nosuid,nodev tmpfs /tmp && "
                                     "exec /bin/sh -c \"$0\"",
                                     script});
        else
            argv.push_back(script);
        ExitStatus status = run_without_terminal(
            sb.command(argv,
                       sb.dir(), {"PATH=" + std::string(kFakes) + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                  "FAKE_PM_STATE=" + std::string(kFakeState),
                                  "FAKE_UNAME_R=6.1.0-13-amd64"}),
            file, std::chrono::seconds(120));
        *out = read_file(file);
        return status;
    }

    // The root's system trees, a line an entry: type, mode, size (files) or
    // target (links), path. The tests' own directory, the logs, the engine's
    // working directory in /root and /tmp are left out; /tmp is looked at
    // on its own.
    std::set<std::string> trees() {
        std::string out;
        EXPECT_EQ(in_root("find /usr /etc /var/lib /opt -path /opt/brivane-test -prune -o "
                          "-type d -printf '%y %m %p\\n' -o -type l -printf '%y %l %p\\n' -o "
                          "-printf '%y %m %s %p\\n'",
                          &out),
                  ExitStatus::code(0))
            << out;
        auto lines = split_lines(out);
        return {lines.begin(), lines.end()};
    }
    // What the role left in the root's /tmp: nothing, when it cleaned up.
    std::vector<std::string> left_in_tmp() const {
        std::vector<std::string> left;
        if (fs::is_directory(upper / "tmp"))
            for (const auto& e : fs::directory_iterator(upper / "tmp"))
                left.push_back(e.path().filename().string());
        return left;
    }

    fs::path upper = sb.dir() + "/root.upper";
    fs::path root;
};

// What is in `a` but not in `b`, for a failure message.
std::string missing_from(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& line : a)
        if (!b.count(line)) out += "  " + line + "\n";
    return out;
}

TEST_F(Fleet, FirstRunInstallsAndSecondChangesNothing) {
    Play first = play({archive_var(kCurrent)});
    ASSERT_TRUE(succeeds(first, 1));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_NE(changed("/usr/sbin/brivane-tools-info"), "");
    // The installer's own progress lines came from its run.
    EXPECT_NE(changed("/var/log/brivane-tools-install.log").find("./install --install [0]"),
              std::string::npos)
        << changed("/var/log/brivane-tools-install.log");
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});

    std::string log = changed("/var/log/brivane-tools-install.log");
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent)}), 0));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    // present asks --status only: the installer did not run again.
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), log);
}

TEST_F(Fleet, LatestUpgradesToANewerArchiveAndPresentDoesNot) {
    ASSERT_TRUE(fs::is_regular_file(kNewer.archive))
        << kNewer.archive << " is not made (the newer_release_made test makes it)";
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    EXPECT_TRUE(succeeds(play({archive_var(kNewer)}), 0));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}), 1));
    EXPECT_EQ(installed_version(), kNewer.version + "\n");
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}), 0));
    EXPECT_EQ(installed_version(), kNewer.version + "\n");
}

TEST_F(Fleet, AbsentRemovesAndLeavesTheTreesAsBefore) {
    auto before = trees();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    ASSERT_NE(trees(), before);
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("absent")}), 1));
    auto after = trees();
    EXPECT_EQ(after, before) << "left behind:\n"
                             << missing_from(after, before) << "gone:\n"
                             << missing_from(before, after);
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("absent")}), 0));
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

// A package step that fails: the play fails for the guest with the
// installer's own message and its status, and nothing is installed.
struct FailingCase {
    const char* name;
    const char* state_file;   // made in the stand-ins' state: "" for none
    const char* available;    // what the stand-ins offer
    const char* lock_wait;    // brivane_tools_lock_wait
    std::vector<std::string> message;  // parts of the failure's line
};
void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FleetFailing : public Fleet, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FleetFailing, FailsWithTheInstallersMessage) {
    const FailingCase& c = GetParam();
    available(c.available);
    if (*c.state_file) put(std::string(kFakeState) + "/" + c.state_file, "");
    Play p = play({archive_var(kCurrent), std::string("\"brivane_tools_lock_wait\": ") + c.lock_wait});
    EXPECT_NE(p.status, ExitStatus::code(0));
    EXPECT_EQ(p.failed, 1) << p.out;
    // The play's report of the failure, to the blank line after it.
    auto fatal = [&] {
        size_t at = p.out.find("fatal: [guest]: FAILED!");
        if (at == std::string::npos) return std::string();
        return p.out.substr(at, p.out.find("\n\n", at) - at);
    }();
    for (const auto& part : c.message) EXPECT_NE(fatal.find(part), std::string::npos) << part << "\n" << p.out;
    EXPECT_EQ(installed_version(), "");
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetFailing,
    ::testing::Values(
        // The running kernel's headers are to be had nowhere: a mandatory
        // package, found missing by the plan before anything is installed.
        FailingCase{"MandatoryPackageMissing", "", "gcc 4:12.2.0-3\nmake 4.3-4.1\ndkms 3.0.10-8\n",
                    "300",
                    {"The package linux-headers-6.1.0-13-amd64 is not in the package sources of "
                     "this guest",
                     "ended with status 1"}},
        // Another package manager holds the lock, and the role gives no time to wait.
        FailingCase{"LockHeldForTheWholeWait", "locked",
                    "gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\n", "0",
                    {"kept its lock for the whole wait of 0 seconds", "ended with status 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fleet, WrongChecksumChangesNothing) {
    auto before = trees();
    Play p = play({archive_var(kCurrent), "\"brivane_tools_sha256\": \"" +
                                              std::string(64, 'a') + "\""});
    EXPECT_NE(p.status, ExitStatus::code(0));
    EXPECT_EQ(p.failed, 1) << p.out;
    EXPECT_NE(p.out.find("is not the release asked for"), std::string::npos) << p.out;
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), "");
    EXPECT_EQ(trees(), before);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

// The reboot: only when the installation needs it (an X server runs) and
// the play allows it, through the engine's reboot module, here pointed at
// the root's stand-ins for the reboot and the boot identity.
struct RebootCase {
    const char* name;
    bool x_server;
    bool allowed;
    bool reboots;
};
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class FleetReboot : public Fleet, public ::testing::WithParamInterface<RebootCase> {};

TEST_P(FleetReboot, RebootsOnlyWhenNeededAndAllowed) {
    auto [name, x_server, allowed, reboots] = GetParam();
    if (x_server) processes("init\nXorg\nsshd\n");
    std::string reboot_vars =
        std::string("\"brivane_tools_reboot\": ") + (allowed ? "true" : "false") +
        ", \"brivane_tools_reboot_command\": \"" + kFakes + "/test-reboot\"" +
        ", \"brivane_tools_boot_time_command\": \"cat " + kRecords + "/boot-id\"" +
        ", \"brivane_tools_reboot_test_command\": \"true\", \"brivane_tools_reboot_timeout\": 60";
    Play p = play({archive_var(kCurrent), reboot_vars});
    // The installer's run, and the reboot when there is one.
    ASSERT_TRUE(succeeds(p, reboots ? 2 : 1));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_EQ(split_lines(changed(std::string(kRecords) + "/reboots")).size(), reboots ? 1u : 0u)
        << p.out;
    // The installer's run notifies the handler; the reboot module ran in it
    // only when the guest is to be rebooted.
    const std::string handler = "RUNNING HANDLER [brivane_tools : Reboot the guest for Brivane Tools]";
    size_t at = p.out.find(handler);
    ASSERT_NE(at, std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("\nchanged: [guest]", at) < p.out.find("PLAY RECAP", at), reboots) << p.out;
    EXPECT_EQ(p.out.find("needs a reboot to use it") != std::string::npos, x_server && !allowed)
        << p.out;
    // Nothing went to the root's own shutdown commands.
    EXPECT_EQ(changed(std::string(kRecords) + "/power"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetReboot,
                         ::testing::Values(RebootCase{"NeededAndAllowed", true, true, true},
                                           RebootCase{"NeededNotAllowed", true, false, false},
                                           RebootCase{"AllowedNotNeeded", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Check mode answers from --status and --version, and the installer does
// not run: the trees and the log stay as they were.
struct CheckCase {
    const char* name;
    bool installed_first;  // the build's own version, by a run before
    const char* state;
    bool newer;            // the newer archive is the one given
    int changed;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FleetCheckMode : public Fleet, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FleetCheckMode, AnswersFromTheInstallersStatusAndChangesNothing) {
    auto [name, installed_first, state, newer, changes] = GetParam();
    if (installed_first) {
        ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    }
    if (newer) {
        ASSERT_TRUE(fs::is_regular_file(kNewer.archive)) << kNewer.archive;
    }
    auto before = trees();
    std::string log = changed("/var/log/brivane-tools-install.log");
    Play p = play({archive_var(newer ? kNewer : kCurrent), state_var(state)}, true);
    EXPECT_TRUE(succeeds(p, changes));
    EXPECT_EQ(trees(), before);
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), log);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetCheckMode,
    ::testing::Values(CheckCase{"PresentOnAFreshGuest", false, "present", false, 1},
                      CheckCase{"PresentWhenInstalled", true, "present", true, 0},
                      CheckCase{"LatestWithANewerArchive", true, "latest", true, 1},
                      CheckCase{"LatestWithTheSameArchive", true, "latest", false, 0},
                      CheckCase{"AbsentWhenInstalled", true, "absent", false, 1},
                      CheckCase{"AbsentOnAFreshGuest", false, "absent", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

const char* kStaging = "/var/lib/brivane-tools-staging";

// The lines of the play's output from the task named `task` (its whole
// title's start) to the next task's title: "" when it did not come.
std::string task_output(const std::string& out, const std::string& task) {
    size_t at = out.find("TASK [brivane_tools : " + task);
    if (at == std::string::npos) return "";
    size_t end = out.find("\nTASK [", at + 1);
    size_t recap = out.find("\nPLAY RECAP", at + 1);
    return out.substr(at, std::min(end, recap) - at);
}

// latest never takes a guest back to an older version: the newer one stays
// and the play says so, naming both; or, when the play asks for it, the
// guest fails, naming both. Check mode predicts the same.
struct NewerCase {
    const char* name;
    bool check;
    bool fail_on_newer;
};
void PrintTo(const NewerCase& c, std::ostream* os) { *os << c.name; }

class FleetNewer : public Fleet, public ::testing::WithParamInterface<NewerCase> {};

TEST_P(FleetNewer, LatestNeverDowngrades) {
    auto [name, check, fail_on_newer] = GetParam();
    ASSERT_TRUE(fs::is_regular_file(kNewer.archive)) << kNewer.archive;
    ASSERT_TRUE(succeeds(play({archive_var(kNewer)}), 1));
    ASSERT_EQ(installed_version(), kNewer.version + "\n");
    std::string log = changed("/var/log/brivane-tools-install.log");
    How how;
    how.check = check;
    Play p = play({archive_var(kCurrent), state_var("latest"),
                   std::string("\"brivane_tools_fail_on_newer\": ") + (fail_on_newer ? "true" : "false")},
                  how);
    if (fail_on_newer) {
        EXPECT_EQ(p.failed, 1) << p.out;
        EXPECT_NE(p.status, ExitStatus::code(0));
    } else {
        EXPECT_TRUE(succeeds(p, 0));
    }
    const std::string both = "Brivane Tools " + kNewer.version + " is installed, newer than the archive's " +
                             kCurrent.version;
    EXPECT_NE(p.out.find(both), std::string::npos) << p.out;
    EXPECT_EQ(installed_version(), kNewer.version + "\n");
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), log);
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetNewer,
                         ::testing::Values(NewerCase{"LeftAndSaid", false, false},
                                           NewerCase{"PredictedInCheckMode", true, false},
                                           NewerCase{"FailsWhenAsked", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hardened guest mounts /tmp noexec: the installer runs from the role's
// staging directory, which is gone afterwards, and nothing is left in /tmp.
TEST_F(Fleet, InstallsOnAGuestWhoseTmpIsNoexec) {
    How how;
    how.noexec_tmp = true;
    Play first = play({archive_var(kCurrent)}, how);
    ASSERT_TRUE(succeeds(first, 1));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("latest")}, how), 0));
    how.check = true;
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("absent")}, how), 1));
    how.check = false;
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("absent")}, how), 1));
    EXPECT_EQ(installed_version(), "");
}

// A translated locale reaching the guest changes no answer of the role's:
// the installer's queries run in the C locale and answer in JSON.
TEST_F(Fleet, ATranslatedLocaleChangesNoAnswer) {
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    How how;
    how.env = {"LANGUAGE=de"};
    how.check = true;
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("latest")}, how), 0));
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}, how), 1));
    how.check = false;
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("latest")}, how), 0));
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}, how), 1));
    EXPECT_EQ(installed_version(), kNewer.version + "\n");
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}, how), 0));
}

// What an interrupted run left in the staging directory (an unpacked
// archive, here an older one) is cleared by the next run, which removes the
// directory at its end: with something to do and with nothing.
TEST_F(Fleet, ClearsWhatAnInterruptedRunLeft) {
    const std::string left = std::string(kStaging) + "/brivane-tools-0.9.0-1";
    put(left + "/installer/setup", "#!/bin/sh\necho stale >&2\nexit 1\n", fs::perms::owner_all);
    put(left + "/README", "left by an interrupted run\n");
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
    put(left + "/README", "left by an interrupted run\n");
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent)}), 0));
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
}

// brivane_tools_reinstall runs the tools' installation again where the
// archive's version is installed; without it that guest is left alone.
TEST_F(Fleet, ReinstallRunsTheInstallationAgain) {
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    std::string log = changed("/var/log/brivane-tools-install.log");
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), "\"brivane_tools_reinstall\": false"}), 0));
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), log);
    // A damaged installation: a program of the tools is gone.
    fs::remove(upper / "usr/sbin/brivane-tools-info");
    ASSERT_FALSE(fs::exists(upper / "usr/sbin/brivane-tools-info"));
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), "\"brivane_tools_reinstall\": true"}), 1));
    std::string more = changed("/var/log/brivane-tools-install.log").substr(log.size());
    EXPECT_NE(more.find("./install --install"), std::string::npos) << more;
    EXPECT_NE(changed("/usr/sbin/brivane-tools-info"), "");
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
}

// Two guests of one play, each given another archive (by a variable of its
// own in the inventory): the controller reads each archive once, and each
// guest gets its own archive's version.
TEST_F(Fleet, TwoGuestsWithTwoArchives) {
    ASSERT_TRUE(fs::is_regular_file(kNewer.archive)) << kNewer.archive;
    std::string playbook = sb.dir() + "/two.yml";
    put_host(playbook,
             "- name: Brivane Tools on two guests\n"
             "  hosts: guests\n"
             "  gather_facts: false\n"
             "  vars:\n"
             "    brivane_tools_archive: \"{{ guest_archive | default('" + kCurrent.archive.string() +
                 "') }}\"\n"
             "    brivane_tools_sha256: \"{{ lookup('ansible.builtin.file', brivane_tools_archive ~ "
             "'.sha256').split() | first }}\"\n"
             "    brivane_tools_state: latest\n"
             "  roles:\n"
             "    - role: brivane_tools\n");
    How how;
    how.playbook = playbook;
    how.second_guest = "guest_archive=" + kNewer.archive.string();
    Play p = play({}, how);
    ASSERT_TRUE(succeeds(p, 1));
    EXPECT_NE(p.out.find("guest2                     : ok="), std::string::npos) << p.out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_EQ(read_file(sb.dir() + "/root2.upper/usr/lib/brivane-tools/VERSION"),
              kNewer.version + "\n")
        << p.out;
    // The archives were read once, in one task on the first guest.
    std::string read = task_output(p.out, "Read the release archive on the controller");
    EXPECT_NE(read.find("ok: [guest]"), std::string::npos) << read;
    EXPECT_EQ(read.find("[guest2]"), std::string::npos) << read;
}

// A ^C to the engine while the installer waits for another package
// manager's lock: the run ends at once, its staging directory left behind
// (as any interrupted program may leave its work), and nothing in /tmp; the
// next run clears it, installs, and removes it.
TEST_F(Fleet, AnInterruptedRunsStagingDirectoryIsClearedByTheNext) {
    put(std::string(kFakeState) + "/locked", "");
    How how;
    how.interrupt_after = std::string(kStaging) + "/brivane-tools-" + kCurrent.version + "/installer/setup";
    Play cut = play({archive_var(kCurrent), "\"brivane_tools_lock_wait\": 10"}, how);
    EXPECT_NE(cut.status, ExitStatus::code(0)) << cut.out;
    EXPECT_EQ(cut.failed, -1) << "the play was not cut off\n" << cut.out;
    EXPECT_EQ(installed_version(), "") << cut.out;
    EXPECT_TRUE(fs::exists(upper / (kStaging + 1))) << "the cut-off run left nothing\n" << cut.out;
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    fs::remove(upper / (std::string(kFakeState) + "/locked").substr(1));
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

// The role used twice in one play (present, then latest with the same
// archive, which has nothing left to do): the first use's need of a reboot
// is kept, and the guest is rebooted once at the end.
TEST_F(Fleet, TwoUsesInOnePlayKeepANeededReboot) {
    processes("init\nXorg\nsshd\n");
    std::string playbook = sb.dir() + "/twice.yml";
    put_host(playbook,
             "- name: Brivane Tools twice\n"
             "  hosts: guests\n"
             "  gather_facts: false\n"
             "  vars:\n"
             "    brivane_tools_sha256: \"{{ lookup('ansible.builtin.file', brivane_tools_archive ~ "
             "'.sha256').split() | first }}\"\n"
             "    brivane_tools_reboot: true\n"
             "    brivane_tools_reboot_command: " + std::string(kFakes) + "/test-reboot\n"
             "    brivane_tools_boot_time_command: cat " + kRecords + "/boot-id\n"
             "    brivane_tools_reboot_test_command: \"true\"\n"
             "    brivane_tools_reboot_timeout: 60\n"
             "  roles:\n"
             "    - role: brivane_tools\n"
             "      brivane_tools_state: present\n"
             "    - role: brivane_tools\n"
             "      brivane_tools_state: latest\n");
    How how;
    how.playbook = playbook;
    Play p = play({archive_var(kCurrent)}, how);
    // The installer's run and the reboot.
    ASSERT_TRUE(succeeds(p, 2));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_EQ(split_lines(changed(std::string(kRecords) + "/reboots")).size(), 1u) << p.out;
    EXPECT_EQ(changed(std::string(kRecords) + "/power"), "");
}

// An upgrade cut off after the new VERSION was in place: its journal is
// there, and the installed VERSION already names the archive's version.
// present and latest both run the installer, whose run completes the change.
class FleetUnfinished : public Fleet, public ::testing::WithParamInterface<const char*> {};

TEST_P(FleetUnfinished, AnUnfinishedChangeIsCompleted) {
    const std::string state = GetParam();
    ASSERT_TRUE(fs::is_regular_file(kNewer.archive)) << kNewer.archive;
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    // As the tools' script leaves it: the old VERSION kept under its undo
    // name, the new one in place, the journal without its closing record.
    put("/usr/lib/brivane-tools/VERSION.old-4242", kCurrent.version + "\n");
    put("/usr/lib/brivane-tools/VERSION", kNewer.version + "\n");
    put("/usr/lib/brivane-tools/journal",
        "# Brivane Tools: what an installation is changing\n"
        "b /usr/lib/brivane-tools/VERSION.old-4242\n");
    Play check = play({archive_var(kNewer), state_var(state)}, true);
    EXPECT_TRUE(succeeds(check, 1));
    Play p = play({archive_var(kNewer), state_var(state)});
    EXPECT_TRUE(succeeds(p, 1));
    EXPECT_FALSE(fs::exists(upper / "usr/lib/brivane-tools/journal")) << p.out;
    EXPECT_FALSE(fs::exists(upper / "usr/lib/brivane-tools/VERSION.old-4242")) << p.out;
    EXPECT_EQ(installed_version(), kNewer.version + "\n");
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var(state)}), 0));
}

INSTANTIATE_TEST_SUITE_P(States, FleetUnfinished, ::testing::Values("present", "latest"),
                         [](const auto& info) { return std::string(info.param); });

// With nothing to do, the archive never reaches the guest: the tasks that
// would ship and unpack it are not run (nor listed), no archive and no staging directory are there afterwards, and
// the installer did not run.
TEST_F(Fleet, NothingToDoShipsNoArchive) {
    ASSERT_TRUE(succeeds(play({archive_var(kCurrent)}), 1));
    for (const char* state : {"present", "latest"}) {
        std::string log = changed("/var/log/brivane-tools-install.log");
        Play p = play({archive_var(kCurrent), state_var(state)});
        EXPECT_TRUE(succeeds(p, 0)) << state;
        // The tasks that ship the archive are not even included.
        std::string include = task_output(p.out, "Bring Brivane Tools to the state asked for");
        ASSERT_NE(include, "") << p.out;
        EXPECT_NE(include.find("skipping: [guest]"), std::string::npos) << include;
        for (const char* task : {"Copy the release archive", "Unpack it", "Run the installer"})
            EXPECT_EQ(task_output(p.out, task), "") << task << "\n" << p.out;
        EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), log);
        std::vector<std::string> archives;
        for (const auto& e : fs::recursive_directory_iterator(upper))
            if (e.path().filename().string().find(".tar") != std::string::npos ||
                e.path().filename().string().starts_with("brivane-tools-1"))
                archives.push_back(e.path().string());
        EXPECT_EQ(archives, std::vector<std::string>{}) << state;
        EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
    }
}

// The collection the release builds beside its archive, installed by the
// engine's ansible-galaxy from the file into a fresh collections path, and
// its example playbook run from there by its name: it installs, and a
// second run changes nothing.
TEST_F(Fleet, TheCollectionInstallsAndItsPlaybookRuns) {
    const fs::path collection = COLLECTION_ARCHIVE;
    ASSERT_TRUE(fs::is_regular_file(collection)) << collection << " is not built (no ansible-galaxy?)";
    std::string path = sb.dir() + "/collections", out = sb.dir() + "/galaxy.out";
    ASSERT_EQ(run_without_terminal({{"/usr/bin/ansible-galaxy", "collection", "install", "-p", path,
                                     collection.string()},
                                    {"HOME=" + sb.dir() + "/home",
                                     "ANSIBLE_HOME=" + sb.dir() + "/home/.ansible",
                                     "PATH=/usr/bin:/bin"},
                                    ""},
                                   out),
              ExitStatus::code(0))
        << read_file(out);
    const fs::path installed = fs::path(path) / "ansible_collections/brivane/guest_tools";
    for (const char* part : {"MANIFEST.json", "README.md", "CHANGELOG.md",
                             "roles/brivane_tools/tasks/main.yml", "plugins/filter/brivane_tools.py",
                             "playbooks/guests.yml"})
        EXPECT_TRUE(fs::exists(installed / part))
            << part << "\n" << read_file(out);
    How how;
    how.collections = path;
    how.playbook = "brivane.guest_tools.guests";
    Play first = play({archive_var(kCurrent)}, how);
    ASSERT_TRUE(succeeds(first, 1));
    EXPECT_NE(first.out.find("TASK [brivane.guest_tools.brivane_tools : "), std::string::npos)
        << first.out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
    EXPECT_TRUE(succeeds(play({archive_var(kCurrent), state_var("latest")}, how), 0));
    how.check = true;
    EXPECT_TRUE(succeeds(play({archive_var(kNewer), state_var("latest")}, how), 1));
}

// Check mode with --diff shows, for each guest, the plan the installer's
// --dry-run prints; without --diff its first line; and changes nothing.
TEST_F(Fleet, CheckModeWithDiffShowsTheInstallersPlan) {
    auto before = trees();
    How how;
    how.check = true;
    how.diff = true;
    Play p = play({archive_var(kCurrent)}, how);
    EXPECT_TRUE(succeeds(p, 1));
    std::string told = task_output(p.out, "Tell what the installer did");
    for (const std::string& line :
         {"Action: installation of Brivane Tools " + kCurrent.version + ".",
          std::string("Packages to install: "), std::string("Reboot: none expected."),
          std::string("This was a dry run: nothing was changed.")})
        EXPECT_NE(told.find(line), std::string::npos) << line << "\n" << p.out;
    how.diff = false;
    p = play({archive_var(kCurrent)}, how);
    EXPECT_TRUE(succeeds(p, 1));
    told = task_output(p.out, "Tell what the installer did");
    EXPECT_NE(told.find("Action: installation of Brivane Tools " + kCurrent.version + "."),
              std::string::npos)
        << p.out;
    EXPECT_EQ(told.find("This was a dry run"), std::string::npos) << told;
    EXPECT_EQ(trees(), before);
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), "");
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
}

// The phases by their tags: without the run the role only looks; the run's
// tag alone still checks and queries first.
TEST_F(Fleet, TagsSelectThePhases) {
    Play look = play({archive_var(kCurrent)}, [] {
        How how;
        how.env = {"ANSIBLE_SKIP_TAGS=brivane_tools_run"};
        return how;
    }());
    EXPECT_TRUE(succeeds(look, 0));
    EXPECT_NE(look.out.find("Brivane Tools is not installed"), std::string::npos) << look.out;
    EXPECT_EQ(installed_version(), "");
    Play run = play({archive_var(kCurrent)}, [] {
        How how;
        how.env = {"ANSIBLE_RUN_TAGS=brivane_tools_run"};
        return how;
    }());
    EXPECT_TRUE(succeeds(run, 1));
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
}

// The role claims the platforms it is tried on, and no other: the fleet
// root here is Debian 12 (bookworm), and the fleet test on booted guests
// (tests/vm/fleet.sh) runs it on Debian 11, 12 and 13.
TEST_F(Fleet, MetaClaimsThePlatformItIsTriedOn) {
    std::string out = sb.dir() + "/meta.out";
    ASSERT_EQ(run_without_terminal(
                  {{"/usr/bin/python3", "-c",
                    "import sys, yaml\n"
                    "meta = yaml.safe_load(open(sys.argv[1]))['galaxy_info']\n"
                    "for p in meta['platforms']:\n"
                    "    print(p['name'], ' '.join(str(v) for v in p['versions']))\n",
                    (kDeploy / "ansible/roles/brivane_tools/meta/main.yml").string()},
                   {},
                   ""},
                  out),
              ExitStatus::code(0))
        << read_file(out);
    EXPECT_EQ(read_file(out), "Debian bullseye bookworm trixie\n");
    EXPECT_EQ(read_file((kLower / "etc/debian_version").string()).substr(0, 3), "12.");
}

// What is not a release archive is told on the controller, plainly, before
// anything reaches the guest.
struct NotAnArchiveCase {
    const char* name;
    const char* content;  // "" for a tar of a wrong tree
};
void PrintTo(const NotAnArchiveCase& c, std::ostream* os) { *os << c.name; }

class FleetNotAnArchive : public Fleet, public ::testing::WithParamInterface<NotAnArchiveCase> {};

TEST_P(FleetNotAnArchive, IsToldPlainly) {
    const NotAnArchiveCase& c = GetParam();
    std::string file = sb.dir() + "/brivane-tools-9.9.9-1.tar.gz";
    if (*c.content) {
        put_host(file, c.content);
    } else {
        fs::create_directories(sb.dir() + "/wrong/something-else");
        put_host(sb.dir() + "/wrong/something-else/README", "not the tools\n");
        std::string out = sb.dir() + "/tar.out";
        ASSERT_EQ(run_without_terminal({{"/bin/tar", "-czf", file, "-C", sb.dir() + "/wrong",
                                         "something-else"}, {}, ""}, out),
                  ExitStatus::code(0)) << read_file(out);
    }
    std::string out = sb.dir() + "/sum.out";
    ASSERT_EQ(run_without_terminal({{"/bin/sh", "-c", "sha256sum \"$0\" >\"$0.sha256\"", file}, {}, ""}, out),
              ExitStatus::code(0)) << read_file(out);
    auto before = trees();
    Play p = play({"\"brivane_tools_archive\": \"" + file + "\""});
    EXPECT_EQ(p.failed, 1) << p.out;
    EXPECT_NE(p.out.find(file + " is not a release archive:"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Failed to find handler"), std::string::npos) << p.out;
    EXPECT_EQ(trees(), before);
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetNotAnArchive,
    ::testing::Values(NotAnArchiveCase{"PlainText", "this is no archive\n"},
                      NotAnArchiveCase{"ZipFile", "PK\x03\x04 a zip file's start\n"},
                      NotAnArchiveCase{"GzipOfNoTar", "\x1f\x8b\x08 damaged\n"},
                      NotAnArchiveCase{"TarOfAnotherTree", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The cloud-init example's commands as its user data holds them, run in the
// root as cloud-init runs them at the first boot: the runcmd entries, one
// script (a list entry a quoted command line), with the archive's address
// and checksum edited as its comment asks; and the condition of its reboot.
class CloudInit : public Fleet, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Fleet::SetUp();
        if (HasFatalFailure()) return;
        const std::string in_root_archive = "/opt/brivane-test/release/" + kCurrent.archive.filename().string();
        fs::create_directories((upper / in_root_archive.substr(1)).parent_path());
        fs::copy_file(kCurrent.archive, upper / in_root_archive.substr(1));
        std::string text = read_file(kCurrent.archive.string() + ".sha256");
        sha256 = text.substr(0, text.find(' '));
        ASSERT_EQ(sha256.size(), 64u) << text;
        url = "file://" + in_root_archive;
        std::string out = sb.dir() + "/user-data.out";
        ASSERT_EQ(run_without_terminal(
                      {{"/usr/bin/python3", "-c",
                        "import shlex, sys, yaml\n"
                        "data = yaml.safe_load(open(sys.argv[1]))\n"
                        "print(data['power_state']['condition'])\n"
                        "for entry in data['runcmd']:\n"
                        "    print(entry if isinstance(entry, str) else shlex.join(entry))\n",
                        (kDeploy / "cloud-init/user-data.yaml").string()},
                       {},
                       ""},
                      out),
                  ExitStatus::code(0))
            << read_file(out);
        text = read_file(out);
        condition = text.substr(0, text.find('\n'));
        runcmd = text.substr(text.find('\n') + 1);
        ASSERT_FALSE(condition.empty());
        ASSERT_NE(runcmd.find("installer/setup --unattended"), std::string::npos) << runcmd;
    }

    // The runcmd script with the two lines its comment says to edit edited.
    std::string edited(const std::string& url_value, const std::string& sha256_value) const {
        const auto line = std::regex::ECMAScript | std::regex::multiline;
        std::string script =
            std::regex_replace(runcmd, std::regex("^url=.*$", line), "url=" + url_value);
        script = std::regex_replace(script, std::regex("^sha256=.*$", line), "sha256=" + sha256_value);
        // Never the example's own address: the test fetches from the root only.
        EXPECT_EQ(script.find("url=" + url_value + "\n"), runcmd.find("url=")) << script;
        return script;
    }

    std::string url, sha256, runcmd, condition;
};

TEST_P(CloudInit, FirstBootInstallsAndAsksForARebootOnlyWhenNeeded) {
    const bool x_server = GetParam();
    if (x_server) processes("init\nXorg\nsshd\n");
    std::string script = edited(url, sha256);
    ASSERT_FALSE(HasFailure()) << "the user data has no url= line to edit";
    ASSERT_NE(script.find("sha256=" + sha256 + "\n"), std::string::npos) << script;
    std::string out;
    ASSERT_EQ(in_root(script, &out), ExitStatus::code(0)) << out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n") << out;
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    EXPECT_EQ(in_root(condition, &out), ExitStatus::code(x_server ? 0 : 1)) << out;
    EXPECT_EQ(changed(std::string(kRecords) + "/power"), "");
    // A second boot's run finds the version installed and changes nothing.
    ASSERT_EQ(in_root(script, &out), ExitStatus::code(0)) << out;
    EXPECT_NE(out.find("there is nothing to do"), std::string::npos) << out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n");
}

INSTANTIATE_TEST_SUITE_P(XServer, CloudInit, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Runs" : "None"); });

TEST_F(CloudInit, WrongChecksumStopsBeforeTheInstaller) {
    std::string script = edited(url, std::string(64, 'a')), out;
    ASSERT_FALSE(HasFailure()) << "the user data has no url= line to edit";
    EXPECT_NE(in_root(script, &out), ExitStatus::code(0)) << out;
    EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
    EXPECT_EQ(installed_version(), "");
    EXPECT_EQ(changed("/var/log/brivane-tools-install.log"), "");
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

// The runcmd entry's script is POSIX sh, clean under shellcheck, as the
// project's own scripts are; the entry runs it in a shell of its own.
TEST_F(CloudInit, RuncmdIsCleanUnderShellcheck) {
    std::string file = sb.dir() + "/runcmd.sh", out = sb.dir() + "/shellcheck.out";
    ASSERT_EQ(run_without_terminal(
                  {{"/usr/bin/python3", "-c",
                    "import sys, yaml\n"
                    "entry = yaml.safe_load(open(sys.argv[1]))['runcmd'][0]\n"
                    "assert isinstance(entry, list) and entry[:2] == ['sh', '-c'] and len(entry) == 3, entry\n"
                    "open(sys.argv[2], 'w').write('#!/bin/sh\\n' + entry[2])\n",
                    (kDeploy / "cloud-init/user-data.yaml").string(), file},
                   {},
                   ""},
                  out),
              ExitStatus::code(0))
        << read_file(out);
    EXPECT_EQ(run_without_terminal({{"/usr/bin/shellcheck", "--shell=sh", file}, {}, ""}, out),
              ExitStatus::code(0))
        << read_file(out);
}

// Merged with an administrator's own runcmd entries, before and after it,
// into the one script cloud-init writes: the entry's shell state (set -eu,
// its traps, its exit) stays its own, so a later entry that fails does not
// end the others, an earlier entry's trap stays, and the tools are there.
TEST_F(CloudInit, MergedWithOtherEntriesKeepsTheirShellState) {
    std::string script = edited(url, sha256);
    ASSERT_FALSE(HasFailure()) << "the user data has no url= line to edit";
    const std::string order = std::string(kRecords) + "/order";
    std::string merged = "trap 'echo the earlier trap >>" + order + "' EXIT\n" +
                         "echo before >>" + order + "\n" + script +
                         "false\n"
                         "echo after >>" + order + "\n";
    std::string out;
    EXPECT_EQ(in_root(merged, &out), ExitStatus::code(0)) << out;
    EXPECT_EQ(changed(order), "before\nafter\nthe earlier trap\n") << out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n") << out;
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
}

// A guest whose /tmp is mounted noexec: the archive is unpacked under
// /var/lib, and the installer runs from there; nothing is left behind.
TEST_F(CloudInit, InstallsOnAGuestWhoseTmpIsNoexec) {
    std::string script = edited(url, sha256), out;
    ASSERT_FALSE(HasFailure()) << "the user data has no url= line to edit";
    put(std::string(kStaging) + "/brivane-tools-0.9.0-1/installer/setup", "#!/bin/sh\nexit 1\n",
        fs::perms::owner_all);
    ASSERT_EQ(in_root(script, &out, true), ExitStatus::code(0)) << out;
    EXPECT_EQ(installed_version(), kCurrent.version + "\n") << out;
    EXPECT_EQ(out.find("holds no installer/setup"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(upper / (kStaging + 1))) << kStaging;
}

}  // namespace
}  // namespace fleet
