// The package's own scripts, run in the sandbox: the tools' installation,
// upgrade and removal, the X server detection and the two host probes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "harness/sandbox.h"

namespace screen {
namespace {

namespace fs = std::filesystem;
using Lines = std::set<std::string>;

const std::string kToolsDir = "/usr/lib/brivane-tools";
const std::string kManifest = kToolsDir + "/manifest";
const std::string kInstalled = kToolsDir + "/install";

Lines lines_of(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// What `a` holds and `b` lacks, a line each with `mark` in front.
std::string missing_from(const Lines& a, const Lines& b, const char* mark) {
    std::string out;
    for (const auto& line : a)
        if (!b.count(line)) out += mark + line + "\n";
    return out;
}

// "" when equal, else the lines that differ.
std::string difference(const Lines& before, const Lines& after) {
    return missing_from(before, after, "gone: ") + missing_from(after, before, "new:  ");
}

bool write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode, ec);
    return !ec && fs::file_size(path, ec) == text.size();
}

// The path of a line of the state listing below.
std::string path_of(const std::string& line) {
    return line.substr(line.find(' ', line.find(' ') + 1) + 1);
}

// A listing line as the state listing below writes it.
std::string listed(const std::string& path, bool dir, bool executable) {
    return std::string(dir          ? "drwxr-xr-x"
                       : executable ? "-rwxr-xr-x"
                                    : "-rw-r--r--") +
           " root:root " + path;
}

class ToolsInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        sb.use_package_script(Sandbox::kInstall);
    }

    fs::path tree() const { return sb.package_root() + "/tools"; }

    // /usr and every path below the places the tools write to, with its
    // mode and owner, as seen inside the sandbox.
    Lines state() const {
        auto r = sb.shell(
            "find /usr -maxdepth 0 -printf '%M %u:%g %p\\n' &&"
            " find /usr/lib /usr/sbin -printf '%M %u:%g %p\\n'",
            {}, 60s);
        EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
        return lines_of(r.out);
    }

    // The package as the script must leave it: every path with its mode,
    // size and time.
    Lines package_state() const {
        Lines out;
        for (const auto& e : fs::recursive_directory_iterator(sb.package_root())) {
            std::ostringstream line;
            line << std::oct << static_cast<unsigned>(e.symlink_status().permissions()) << std::dec
                 << " " << (e.is_regular_file() ? e.file_size() : 0) << " "
                 << e.last_write_time().time_since_epoch().count() << " " << e.path().string();
            out.insert(line.str());
        }
        return out;
    }

    // Runs a command as the installer runs the tools' script and expects
    // success, nothing on standard error and the package unchanged.
    void run(const std::string& command) {
        Lines package = package_state();
        auto r = sb.shell(command);
        EXPECT_EQ(r.status, ExitStatus::code(0)) << command << ":\n" << r.out;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_EQ(difference(package, package_state()), "") << command;
    }

    // The manifest's entries, comments left out.
    Lines manifest() const {
        Lines out;
        for (const auto& line : lines_of(sb.shell("cat " + kManifest).out))
            if (!line.starts_with("#")) out.insert(line);
        return out;
    }

    // The system holds the tree as it is now, the installed script and the
    // manifest, and nothing else changed against `before`; the manifest lists
    // what was added but itself.
    void expect_installed(const Lines& before) {
        std::set<std::string> had;
        for (const auto& line : before) had.insert(path_of(line));
        Lines added, entries;
        for (const auto& entry : fs::recursive_directory_iterator(tree())) {
            std::string path = "/" + fs::relative(entry.path(), tree()).string();
            bool dir = entry.is_directory();
            bool executable =
                (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
            std::string line = listed(path, dir, executable);
            if (dir && had.count(path)) continue;  // was there: not ours
            added.insert(line);
            entries.insert((dir ? "d " : "f ") + path);
            if (!dir) {
                auto r = sb.shell("cmp " + shell_quoted(entry.path().string()) + " " + path);
                EXPECT_EQ(r.status, ExitStatus::code(0)) << path << " differs: " << r.out;
            }
        }
        added.insert(listed(kInstalled, false, true));
        added.insert(listed(kManifest, false, false));
        entries.insert("f " + kInstalled);
        EXPECT_EQ(difference(before, state()), missing_from(added, before, "new:  "));
        EXPECT_EQ(manifest(), entries);
        EXPECT_EQ(sb.shell("cmp ./install " + kInstalled).status, ExitStatus::code(0));
    }

    Sandbox sb;
};

TEST_F(ToolsInstall, InstallUpgradeRemoveLeavesTheSystemAsBefore) {
    Lines before = state();
    ASSERT_FALSE(before.empty());
    run("./install --install");
    expect_installed(before);
    auto info = sb.shell("/usr/sbin/brivane-tools-info");
    EXPECT_EQ(info.status, ExitStatus::code(0)) << info.out;
    EXPECT_TRUE(info.out.starts_with("Brivane Tools ")) << info.out;

    // The next version drops a file, adds one in new directories, changes
    // one's text and another's mode.
    std::error_code ec;
    ASSERT_TRUE(fs::remove(tree() / "usr/sbin/brivane-tools-info", ec)) << ec.message();
    ASSERT_TRUE(write(tree() / "usr/lib/brivane-tools/share/doc/NOTES", "notes\n"));
    ASSERT_TRUE(write(tree() / "usr/lib/brivane-tools/bin/brivane-tools-info",
                      "#!/bin/sh\necho next\n", fs::perms(0755)));
    fs::permissions(tree() / "usr/lib/brivane-tools/VERSION", fs::perms(0755), ec);
    run("./install --install");
    expect_installed(before);

    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
}

TEST_F(ToolsInstall, RemoveKeepsWhatItDidNotInstall) {
    Lines before = state();
    run("./install --install");
    run("echo mine > " + kToolsDir + "/bin/foreign");
    run(kInstalled + " --remove");
    Lines kept{listed(kToolsDir, true, false), listed(kToolsDir + "/bin", true, false),
               listed(kToolsDir + "/bin/foreign", false, false)};
    EXPECT_EQ(difference(before, state()), missing_from(kept, before, "new:  "));
    EXPECT_EQ(sb.shell("cat " + kToolsDir + "/bin/foreign").out, "mine\n");
}

TEST_F(ToolsInstall, AFileInTheWayIsNotTakenOver) {
    // Somebody's own program under a name of the tools: installing over it
    // would lose it, and a removal would then delete it.
    run("echo 'admin script' > /usr/sbin/brivane-tools-info");
    Lines before = state(), package = package_state();
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("/usr/sbin/brivane-tools-info is there already"), std::string::npos)
        << r.out;
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_EQ(difference(package, package_state()), "");
    EXPECT_EQ(sb.shell("cat /usr/sbin/brivane-tools-info").out, "admin script\n");
}

// Merged systems have /usr/sbin as a link to bin: the tools go through it,
// and a removal takes them away again.
TEST_F(ToolsInstall, UsrSbinAsALinkToBin) {
    std::string up = shell_quoted(sb.dir() + "/usr/upper"), work = shell_quoted(sb.dir() + "/usr/work");
    auto r = sb.shell(
        "mkdir -p " + up + "/lib " + work + " && ln -s bin " + up + "/sbin &&"
        " mknod " + up + "/lib/brivane-tools c 0 0 &&"
        " mount -t overlay overlay -o lowerdir=/usr,upperdir=" + up + ",workdir=" + work +
        " /usr && [ -L /usr/sbin ] || exit 125\n"
        "./install --install || exit 1\n"
        "grep -qx 'f /usr/sbin/brivane-tools-info' " + kManifest + " || exit 2\n"
        "[ -f /usr/bin/brivane-tools-info ] || exit 3\n"
        "/usr/sbin/brivane-tools-info | grep -q '^Brivane Tools ' || exit 4\n"
        + kInstalled + " --remove || exit 5\n"
        "[ ! -e /usr/bin/brivane-tools-info ] && [ ! -e " + kToolsDir + " ] || exit 6\n"
        "[ -L /usr/sbin ] && [ -d /usr/bin ] || exit 7\n",
        {}, 60s);
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

// A manifest entry the installation would never write; `setup` prepares
// what it points at, `victim`, which must survive.
struct BadEntry {
    const char* name;
    const char* setup;
    const char* entry;
    const char* victim;
};

void PrintTo(const BadEntry& c, std::ostream* os) { *os << c.name; }

class RefusedEntry : public ToolsInstall, public ::testing::WithParamInterface<BadEntry> {
protected:
    // /etc in the sandbox is a copy-on-write layer over the machine's.
    std::string guarded(const std::string& script) const {
        std::string up = shell_quoted(sb.dir() + "/etc/upper"), work = shell_quoted(sb.dir() + "/etc/work");
        return "mkdir -p " + up + " " + work +
               " && mount -t overlay overlay -o lowerdir=/etc,upperdir=" + up + ",workdir=" + work +
               " /etc || exit 125\n" + script;
    }
};

TEST_P(RefusedEntry, NothingIsRemoved) {
    const BadEntry& c = GetParam();
    run("./install --install");
    auto prepared = sb.shell(
        guarded(std::string(c.setup) + "\nprintf '%s\\n' " + shell_quoted(c.entry) + " >> " + kManifest));
    ASSERT_EQ(prepared.status, ExitStatus::code(0)) << prepared.out << prepared.err;
    Lines before = state(), package = package_state();
    auto r = sb.shell(guarded(kInstalled + " --remove"));
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("refused manifest entry: ") + c.entry), std::string::npos)
        << r.out;
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_EQ(difference(package, package_state()), "");
    EXPECT_EQ(sb.shell(guarded(std::string("test -e ") + c.victim)).status, ExitStatus::code(0));
    EXPECT_TRUE(fs::is_empty(sb.dir() + "/etc/upper"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntry,
    ::testing::Values(BadEntry{"SystemFile", ":", "f /etc/passwd", "/etc/passwd"},
                      BadEntry{"UpAndOut", "echo v > /usr/lib/victim",
                               "f /usr/lib/brivane-tools/../victim", "/usr/lib/victim"},
                      BadEntry{"Relative", "echo v > victim", "f victim", "victim"},
                      BadEntry{"OtherProgram", "echo v > /usr/sbin/victim", "f /usr/sbin/victim",
                               "/usr/sbin/victim"},
                      BadEntry{"OutsideDirectory", "mkdir /usr/lib/victim", "d /usr/lib/victim",
                               "/usr/lib/victim"},
                      BadEntry{"ThroughLink",
                               "mkdir /usr/lib/elsewhere && echo v > /usr/lib/elsewhere/victim && "
                               "ln -s /usr/lib/elsewhere /usr/lib/brivane-tools/link",
                               "f /usr/lib/brivane-tools/link/victim", "/usr/lib/elsewhere/victim"},
                      BadEntry{"UnknownKind", ":", "x /usr/lib/brivane-tools/VERSION",
                               "/usr/lib/brivane-tools/VERSION"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host probe run as the installer runs it, with stand-ins first on PATH.
class Probe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sb.ok()) << sb.error(); }

    void stand_in(const std::string& name, const std::string& body) {
        ASSERT_TRUE(write(bin() + "/" + name, "#!/bin/sh\n" + body + "\n", fs::perms(0755)));
    }
    std::string bin() const { return sb.dir() + "/bin"; }
    ShellResult run(const std::string& script, const std::string& path = "/usr/bin:/bin") {
        return sb.shell(script, {"PATH=" + bin() + ":" + path});
    }

    Sandbox sb;
};

struct ProcessList {
    const char* name;
    const char* list;  // what ps prints
    int ps_code;
    int code;
    const char* told;  // what -v prints
};

void PrintTo(const ProcessList& c, std::ostream* os) { *os << c.name; }

class DetectXserver : public Probe, public ::testing::WithParamInterface<ProcessList> {};

TEST_P(DetectXserver, AnswersFromTheProcessList) {
    const ProcessList& c = GetParam();
    sb.use_package_script(Sandbox::kDetectX);
    stand_in("ps", "printf '%s' " + shell_quoted(c.list) + "\nexit " + std::to_string(c.ps_code));
    auto r = run("./installer/detect-xserver.sh -v");
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.out;
    EXPECT_EQ(r.out, std::string(c.told) + "\n");
    EXPECT_EQ(r.err, "");
    auto quiet = run("./installer/detect-xserver.sh");
    EXPECT_EQ(quiet.status, ExitStatus::code(c.code));
    EXPECT_EQ(quiet.out + quiet.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DetectXserver,
    ::testing::Values(ProcessList{"NoServer", "systemd\nbash\nsshd\n", 0, 1, "no X server running"},
                      ProcessList{"Xorg", "systemd\nXorg\nbash\n", 0, 0, "X server running: Xorg"},
                      ProcessList{"Xwayland", "gnome-shell\n  Xwayland\n", 0, 0,
                                  "X server running: Xwayland"},
                      ProcessList{"BareX", "X\n", 0, 0, "X server running: X"},
                      ProcessList{"LookAlikes", "Xorg.wrap\nXwaylandd\nxorg\nXvfb-run\n", 0, 1,
                                  "no X server running"},
                      ProcessList{"NoList", "", 1, 2, "cannot read the process list"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SelinuxState {
    const char* name;
    const char* getenforce;  // its output; null: not installed
    const char* enforce;     // /sys/fs/selinux/enforce; null: no such file system
    int code;
};

void PrintTo(const SelinuxState& c, std::ostream* os) { *os << c.name; }

class CheckSelinux : public Probe, public ::testing::WithParamInterface<SelinuxState> {};

TEST_P(CheckSelinux, ExitsZeroWhenEnabled) {
    const SelinuxState& c = GetParam();
    if (c.getenforce) stand_in("getenforce", std::string("echo ") + c.getenforce);
    // The kernel's view is replaced inside the sandbox, and getenforce is
    // looked for only where the stand-ins are.
    std::string fs = "mount -t tmpfs tmpfs /sys/fs || exit 125\n";
    if (c.enforce)
        fs += "mkdir /sys/fs/selinux && echo " + std::string(c.enforce) +
              " > /sys/fs/selinux/enforce\n";
    auto r = run(fs + "./installer/check_selinux.sh");
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(States, CheckSelinux,
                         ::testing::Values(SelinuxState{"Enforcing", "Enforcing", nullptr, 0},
                                           SelinuxState{"Permissive", "Permissive", nullptr, 0},
                                           SelinuxState{"Disabled", "Disabled", "1", 1},
                                           SelinuxState{"Garbled", "what", nullptr, 1},
                                           SelinuxState{"FsEnforcing", nullptr, "1", 0},
                                           SelinuxState{"FsPermissive", nullptr, "0", 0},
                                           SelinuxState{"Absent", nullptr, nullptr, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Space {
    const char* name;
    const char* sbin_size;  // of a file system put on /usr/sbin; null: as it is
    int tree_extra_kb;      // a file of that size added to the tools' tree
    const char* df;         // a stand-in df's body; null: the real one
    int code;
};

void PrintTo(const Space& c, std::ostream* os) { *os << c.name; }

class CheckDiskSpace : public Probe, public ::testing::WithParamInterface<Space> {};

TEST_P(CheckDiskSpace, AnswersForTheToolsSize) {
    const Space& c = GetParam();
    if (c.df) stand_in("df", c.df);
    if (c.tree_extra_kb) {
        ASSERT_TRUE(write(sb.package_root() + "/tools/usr/lib/brivane-tools/data",
                          std::string(c.tree_extra_kb * 1024, 'x')));
    }
    std::string mount;
    if (c.sbin_size)
        mount =
            "mount -t tmpfs -o size=" + std::string(c.sbin_size) + " tmpfs /usr/sbin || exit 125\n";
    auto r = run(mount + "./installer/check_disk_space.sh");
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    if (c.code == 2) {
        EXPECT_TRUE(
            r.out.starts_with("There is not enough space on the disk for Brivane Tools in "
                              "/usr/sbin: "))
            << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, CheckDiskSpace,
    ::testing::Values(Space{"Roomy", "16m", 0, nullptr, 0}, Space{"Tiny", "256k", 0, nullptr, 2},
                      Space{"RoomForTheTree", "4m", 0, nullptr, 0},
                      Space{"TreeTooBig", "4m", 4096, nullptr, 2},
                      Space{"DfFails", nullptr, 0, "exit 1", 1},
                      Space{"DfGarbled", nullptr, 0, "echo Filesystem; echo none - - lots", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
