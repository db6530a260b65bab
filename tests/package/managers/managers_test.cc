// The package-manager script installer/pm.sh of the built package against
// the real package managers, each in a root of its own under chroot, which
// a test changes only through an overlay: apt and dpkg in the Debian
// minbase root, installing from the Debian archive; dnf, zypper and rpm in
// a root that has them (finish-rpm-root.sh), installing from its small local
// repository. The kernel release is a stand-in uname's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using screen::ExitStatus;
using screen::Sandbox;
using screen::SandboxTestWithParam;
using screen::SandboxTest;
using screen::ShellResult;

constexpr int kLocked = 123;
const fs::path kInRoot = IN_ROOT;
const fs::path kMinbaseRoot = MINBASE_ROOT;
const fs::path kBullseyeRoot = MINBASE_BULLSEYE_ROOT;
const fs::path kTrixieRoot = MINBASE_TRIXIE_ROOT;
const fs::path kRpmRoot = RPM_ROOT;
const fs::path kLockHolder = LOCK_HOLDER;

// The log the script is given, inside the root.
constexpr const char* kLog = "/var/log/pm.log";

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A root for one test: `lower` under an overlay whose changes land in the
// sandbox, the built pm.sh and its lists in /opt/pm, a uname that gives
// $FAKE_UNAME_R, and the lock holder.
class Root {
public:
    Root(const Sandbox& sb, fs::path lower)
        : sb_(sb), lower_(std::move(lower)), root_(sb.dir() + "/root"), upper_(sb.dir() + "/root.upper") {
        fs::create_directories(changed("/opt/pm"));
        fs::copy(std::string(PACKAGE_BUILD_DIR) + "/installer/pm.sh", changed("/opt/pm/pm.sh"));
        fs::copy(std::string(PACKAGE_BUILD_DIR) + "/installer/packages", changed("/opt/pm/packages"),
                 fs::copy_options::recursive);
        fs::create_directories(changed("/usr/local/bin"));
        fs::copy(std::string(FIXTURES_DIR) + "/pm/uname", changed("/usr/local/bin/uname"));
        fs::copy(kLockHolder, changed("/usr/local/bin/lock-holder"));
    }

    // Where a file of the root lies when the test has changed it.
    fs::path changed(const std::string& path) const { return upper_ / path.substr(1); }

    // A command line for /bin/sh run inside the root, with `release` as the
    // kernel's; its standard output and error apart.
    ShellResult shell(const std::string& script, const std::string& release = "6.1.0-1-amd64",
                      screen::Timeout timeout = 60s) const {
        std::string line = shell_quote(kInRoot.string()) + " --over " + shell_quote(lower_.string()) +
                           " " + shell_quote(root_.string()) + " /bin/sh -c " + shell_quote(script);
        return sb_.shell(line,
                         {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                          "FAKE_UNAME_R=" + release},
                         timeout);
    }

    // pm.sh with `args`, behind `before` (a lock holder, say), timed.
    ShellResult pm(const std::string& args, const std::string& release,
                   const std::string& before = "") const {
        auto start = std::chrono::steady_clock::now();
        ShellResult r = shell(before + " /bin/sh /opt/pm/pm.sh " + args, release, 180s);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("pm.sh %s (kernel %s): %s in %.1f s\n", args.c_str(), release.c_str(),
                    ::testing::PrintToString(r.status).c_str(), seconds);
        return r;
    }
    ShellResult install(const std::string& release, const std::string& before = "") const {
        return pm(std::string("--install voduza --logfile ") + kLog, release, before);
    }

    std::string log() const { return screen::read_file(changed(kLog).string()); }

    mutable double seconds = 0;  // how long the last pm() took

private:
    const Sandbox& sb_;
    fs::path lower_, root_, upper_;
};

std::string lines(const std::vector<std::string>& l) {
    std::string out;
    for (const auto& s : l) out += s + "\n";
    return out;
}

// What the log says of a package the script left out over a conflict.
std::string not_installed_over_a_conflict(const std::string& package) {
    return "pm.sh: not installed: " + package +
           ": installing would remove an installed package (a conflict)";
}

// What pm.sh --plan printed.
struct Plan {
    struct Package {
        std::string cls, name, version;
    };
    std::vector<Package> packages;
    std::vector<std::string> absent;         // "CLASS NAME"
    std::vector<std::string> absent_kernel;  // the kernel release of each, or ""
    long long download = -1, disk = -1;
    std::string cache;
    std::vector<std::string> unknown;  // lines of no record the format has

    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& p : packages) out.insert(p.name);
        return out;
    }
    std::string class_of(const std::string& name) const {
        for (const auto& p : packages)
            if (p.name == name) return p.cls;
        return "";
    }
};

Plan parse_plan(const std::string& out) {
    Plan plan;
    for (const auto& line : screen::split_lines(out)) {
        std::istringstream words(line);
        std::string kind, a, b, c, extra;
        words >> kind >> a >> b >> c;
        bool more = static_cast<bool>(words >> extra);
        if (kind == "package" && !c.empty() && !more)
            plan.packages.push_back({a, b, c});
        else if (kind == "absent" && !b.empty() && !more) {
            plan.absent.push_back(a + " " + b);
            plan.absent_kernel.push_back(c);
        }
        else if (kind == "size" && !b.empty() && c.empty())
            plan.download = std::stoll(a), plan.disk = std::stoll(b);
        else if (kind == "cache" && !a.empty() && b.empty())
            plan.cache = a;
        else
            plan.unknown.push_back(line);
    }
    return plan;
}

// A size as a package manager shows it ("67.1 MB", "262 kB", "22 k",
// "16.3 KiB", "0 B", "0"): its bytes, and the bytes of one step of its last
// digit, the manager's rounding.
struct Shown {
    double bytes, step;
};
std::optional<Shown> shown_size(const std::string& text) {
    static const std::regex form(R"(^\s*([0-9]+)(?:\.([0-9]+))?\s*([A-Za-z]*)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    static const std::map<std::string, double> units = {
        {"", 1},          {"B", 1},           {"kB", 1e3},          {"MB", 1e6},
        {"GB", 1e9},      {"k", 1024},        {"M", 1048576},       {"G", 1073741824},
        {"KiB", 1024},    {"MiB", 1048576},   {"GiB", 1073741824}};
    auto unit = units.find(m[3]);
    if (unit == units.end()) return std::nullopt;
    double value = std::stod(m[1].str() + (m[2].matched ? "." + m[2].str() : ""));
    double step = std::pow(10.0, -static_cast<double>(m[2].length()));
    return Shown{value * unit->second, step * unit->second};
}

// The plan's bytes are what the manager showed, give or take its rounding.
::testing::AssertionResult within_rounding(long long planned, const std::string& shown) {
    auto s = shown_size(shown);
    if (!s) return ::testing::AssertionFailure() << "\"" << shown << "\" is no size";
    if (std::fabs(static_cast<double>(planned) - s->bytes) <= s->step) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the plan's " << planned << " bytes are not the manager's " << shown << " ("
           << s->bytes << " bytes, rounded to " << s->step << ")";
}

// The first match of `pattern`'s group 1 in `text`; empty when none.
std::string first_group(const std::string& text, const std::string& pattern) {
    std::smatch m;
    std::regex re(pattern);
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// --- apt and dpkg -------------------------------------------------------

// What an apt guest's tests ask of dpkg and apt, on one root.
class AptGuest {
public:
    explicit AptGuest(const Root& root) : root_(root) {}

    // The installed packages of the root, "NAME" a line, as dpkg has them.
    std::vector<std::string> installed() const {
        ShellResult r = root_.shell("dpkg-query -W -f='${db:Status-Status} ${Package}\\n'");
        EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
        std::vector<std::string> names;
        for (const auto& line : screen::split_lines(r.out))
            if (line.rfind("installed ", 0) == 0) names.push_back(line.substr(10));
        return names;
    }

    // The lists fetched, and the release whose headers the distribution's
    // own kernel has (linux-headers-ARCH depends on them).
    std::string release_of_the_distribution_kernel() const {
        ShellResult r = root_.shell(
            "apt-get -q update >/dev/null && "
            "apt-cache depends \"linux-headers-$(dpkg --print-architecture)\"");
        EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
        std::smatch m;
        static const std::regex depends(R"(Depends: linux-headers-(\S+))");
        if (!std::regex_search(r.out, m, depends)) {
            ADD_FAILURE() << "no headers in\n" << r.out;
            return "";
        }
        return m[1];
    }

private:
    const Root& root_;
};

class Apt : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(kMinbaseRoot / "usr/bin"))
            << kMinbaseRoot << " is not made (the minbase_root_made test makes it)";
    }

    // What dpkg and apt say of the root.
    std::vector<std::string> installed() const { return AptGuest(root).installed(); }
    bool has(const std::string& package) const {
        auto all = installed();
        return std::find(all.begin(), all.end(), package) != all.end();
    }
    std::string release_of_the_distribution_kernel() const {
        return AptGuest(root).release_of_the_distribution_kernel();
    }

    Root root{sb, kMinbaseRoot};
};

TEST_F(Apt, CheckOnAFreshRootListsEverythingAndInstallsNothing) {
    ShellResult r = root.pm("--check voduza", "6.1.0-13-amd64");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.err;
    EXPECT_EQ(r.out, "m gcc\nm make\nm linux-headers-6.1.0-13-amd64\no dkms\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has("gcc"));
}

TEST_F(Apt, InstallsTheRunningKernelsHeadersAndSaysNothing) {
    std::string release = release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    ShellResult r = root.install(release);
    EXPECT_EQ(r.status, ExitStatus::code(0)) << root.log();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const auto& p : {"gcc", "make", "dkms"}) EXPECT_TRUE(has(p)) << p;
    EXPECT_TRUE(has("linux-headers-" + release)) << lines(installed());
    EXPECT_NE(root.log().find("pm.sh: left uninstalled: nothing\n"), std::string::npos) << root.log();
}

// A self-built kernel's release: apt-get would read the headers' name as a
// regular expression that every 6.1.0 headers package matches, and dkms
// recommends the distribution's own headers.
TEST_F(Apt, InstallsOnlyExactNamesAndReportsTheHeadersNoPackageHas) {
    ShellResult r = root.install("6.1.0");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << root.log();
    EXPECT_EQ(r.out, "m linux-headers-6.1.0\n");
    EXPECT_EQ(r.err, "");
    for (const auto& p : {"gcc", "make", "dkms"}) EXPECT_TRUE(has(p)) << p;
    static const std::regex pattern("linux-headers-6.1.0");
    for (const auto& p : installed()) EXPECT_FALSE(std::regex_search(p, pattern)) << p;
    EXPECT_NE(root.log().find("pm.sh: linux-headers-6.1.0: no package of this name in the "
                              "configured repositories\n"),
              std::string::npos)
        << root.log();
}

// apt-get waits for the frontend lock as long as pm.sh lets it, then gives up.
TEST_F(Apt, AHeldFrontendLockIsReportedForARetry) {
    std::string release = release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    ShellResult r = root.install(release, "lock-holder --fcntl /var/lib/dpkg/lock-frontend --");
    EXPECT_EQ(r.status, ExitStatus::code(kLocked)) << root.log();
    EXPECT_EQ(r.out, "m gcc\nm make\nm linux-headers-" + release + "\no dkms\n");
    // apt names the lock it could not get in one of two errors, "Could not
    // get lock PATH" or, when its wait ran out, "Unable to acquire the dpkg
    // frontend lock (PATH)": either is the held lock, logged.
    static const std::regex lock_error(
        "Could not get lock /var/lib/dpkg/lock-frontend|Unable to acquire the dpkg frontend "
        "lock \\(/var/lib/dpkg/lock-frontend\\)");
    EXPECT_TRUE(std::regex_search(root.log(), lock_error)) << root.log();
    EXPECT_FALSE(has("gcc"));
    RecordProperty("seconds", std::to_string(root.seconds));
}

// A package of the administrator's own that conflicts with one the tools
// need is not removed for it: apt-get would, and the consent screen never
// named it. What cannot be had without the removal stays uninstalled.
TEST_F(Apt, APackageInTheWayIsNotRemoved) {
    ASSERT_EQ(root.shell("mkdir -p /tmp/a/DEBIAN /tmp/a/usr/share/admins-app && "
                         "echo mine >/tmp/a/usr/share/admins-app/data && "
                         "printf 'Package: admins-app\\nVersion: 1.0\\nArchitecture: all\\n"
                         "Maintainer: admin <root@localhost>\\nConflicts: make\\n"
                         "Description: the administrator\\x27s own\\n' >/tmp/a/DEBIAN/control && "
                         "dpkg-deb --build /tmp/a /tmp/admins-app.deb >/dev/null && "
                         "dpkg -i /tmp/admins-app.deb >/dev/null")
                  .status,
              ExitStatus::code(0));
    // A release whose headers no package has: the rest is what counts here.
    ShellResult r = root.install("6.1.0");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << root.log();
    // dkms needs make as well.
    EXPECT_EQ(r.out, "m make\nm linux-headers-6.1.0\no dkms\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has("admins-app")) << lines(installed());
    EXPECT_EQ(screen::read_file(root.changed("/usr/share/admins-app/data").string()), "mine\n");
    EXPECT_TRUE(has("gcc"));
    EXPECT_FALSE(has("make"));
    EXPECT_NE(root.log().find(not_installed_over_a_conflict("make")), std::string::npos)
        << root.log();
    EXPECT_NE(root.log().find("Packages need to be removed but remove is disabled"),
              std::string::npos);
}

// For --check that is no answer; an installation has failed.
TEST_F(Apt, ACorruptStatusFileIsNotNothingInstalled) {
    const std::pair<std::string, int> runs[] = {{"--check voduza", kLocked},
                                                {"--install voduza --logfile /var/log/pm.log", 1}};
    for (const auto& [args, code] : runs) {
        SCOPED_TRACE(args);
        write(root.changed("/var/lib/dpkg/status"), "Package: gcc\nStatus install ok installed\n");
        ShellResult r = root.pm(args, "6.1.0-13-amd64");
        EXPECT_EQ(r.status, ExitStatus::code(code)) << r.out << root.log();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(root.log().find("pm.sh: the package database cannot be read"), std::string::npos)
        << root.log();
}

// A power cut while dpkg unpacked a package leaves it marked for
// reinstallation: in the status file, or still in dpkg's journal of
// updates (apt then says dpkg was interrupted). dpkg --configure -a cannot
// finish such a package, and every installation that configures it or what
// depends on it failed, run after run. The state planted is the one a cut
// left on a booted guest: libgomp1, a dependency of gcc, unpacked but
// "reinstreq" (or half-installed).
struct HalfUnpacked {
    const char* where;  // "status" or "updates"
    const char* status;
};
void PrintTo(const HalfUnpacked& c, std::ostream* os) { *os << c.where << ": " << c.status; }

class AptCut : public SandboxTestWithParam<HalfUnpacked> {
protected:
    void SetUp() override {
        SandboxTestWithParam<HalfUnpacked>::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(kMinbaseRoot / "usr/bin"))
            << kMinbaseRoot << " is not made (the minbase_root_made test makes it)";
    }
    Root root{sb, kMinbaseRoot};
};

TEST_P(AptCut, APackageLeftHalfUnpackedIsInstalledAgain) {
    const HalfUnpacked& c = GetParam();
    std::string release = AptGuest(root).release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    std::string stanza = "sed -n '/^Package: libgomp1$/,/^$/p' /var/lib/dpkg/status | "
                         "sed 's/^Status: .*/Status: " + std::string(c.status) + "/'";
    std::string plant = std::string(c.where) == "status"
                            ? "{ " + stanza + "; } >/tmp/stanza && "
                              "sed -i '/^Package: libgomp1$/,/^$/d' /var/lib/dpkg/status && "
                              "cat /tmp/stanza >>/var/lib/dpkg/status"
                            : stanza + " >/var/lib/dpkg/updates/0001";
    ShellResult planted = root.shell("cd /tmp && apt-get -q download libgomp1 >/dev/null && "
                                     "dpkg --unpack /tmp/libgomp1_*.deb >/dev/null && " + plant +
                                         " && dpkg --audit | grep -q libgomp1",
                                     release, 180s);
    ASSERT_EQ(planted.status, ExitStatus::code(0)) << planted.out << planted.err;

    ShellResult run = root.install(release);
    EXPECT_EQ(run.status, ExitStatus::code(0)) << root.log();
    EXPECT_EQ(run.out, "");
    std::string log = root.log();
    EXPECT_NE(log.find("pm.sh: a run of the package manager was cut off while it unpacked: "
                       "libgomp1"),
              std::string::npos) << log;
    EXPECT_NE(log.find(" (left half-installed); installing them again\n"), std::string::npos);
    ShellResult audit = root.shell("dpkg --audit && dpkg-query -W -f='${Status}' libgomp1", release);
    EXPECT_EQ(audit.status, ExitStatus::code(0)) << audit.err;
    EXPECT_EQ(audit.out, "install ok installed");
    auto all = AptGuest(root).installed();
    for (const auto& p : {"gcc", "make", "dkms"})
        EXPECT_NE(std::find(all.begin(), all.end(), p), all.end()) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Apt, AptCut,
    ::testing::Values(HalfUnpacked{"status", "install reinstreq unpacked"},
                      HalfUnpacked{"updates", "install reinstreq half-installed"}),
    [](const ::testing::TestParamInfo<HalfUnpacked>& info) {
        return std::string(info.param.where);
    });

// --- the plan, with apt ---------------------------------------------------

// Each Debian release's apt: the plan of the running kernel's packages is
// what the installation then does, package for package, and its sizes are
// those apt itself tells before it installs.
struct Suite {
    const char* name;
    const fs::path* root;
};
void PrintTo(const Suite& s, std::ostream* os) { *os << s.name; }

class AptPlan : public SandboxTestWithParam<Suite> {
protected:
    void SetUp() override {
        SandboxTestWithParam<Suite>::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(*GetParam().root / "usr/bin"))
            << *GetParam().root << " is not made (its minbase_root test makes it)";
    }

    Root root{sb, *GetParam().root};
    AptGuest guest{root};
};

TEST_P(AptPlan, IsWhatTheInstallationDoes) {
    std::string release = guest.release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    auto before = guest.installed();
    ShellResult planned = root.pm("--plan voduza --logfile /var/log/plan.log", release);
    ASSERT_EQ(planned.status, ExitStatus::code(0))
        << screen::read_file(root.changed("/var/log/plan.log").string());
    EXPECT_EQ(planned.err, "");
    Plan plan = parse_plan(planned.out);
    EXPECT_TRUE(plan.unknown.empty()) << planned.out;
    EXPECT_TRUE(plan.absent.empty()) << planned.out;
    EXPECT_EQ(plan.cache, "/var/cache/apt/archives/");
    // The plan changed nothing.
    EXPECT_EQ(guest.installed(), before);

    ShellResult r = root.install(release);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();
    auto after = guest.installed();
    std::set<std::string> came(after.begin(), after.end());
    for (const auto& p : before) came.erase(p);
    EXPECT_EQ(joined(plan.names()), joined(came));
    EXPECT_EQ(plan.packages.size(), came.size());
    RecordProperty("packages", std::to_string(plan.packages.size()));
    for (const char* p : {"gcc", "make"}) EXPECT_EQ(plan.class_of(p), "m") << p;
    EXPECT_EQ(plan.class_of("linux-headers-" + release), "m");
    EXPECT_EQ(plan.class_of("dkms"), "o");
    EXPECT_EQ(plan.class_of("make-guile"), "");
    for (const auto& p : plan.packages) {
        if (p.name == "gcc" || p.name == "make" || p.name == "dkms" ||
            p.name == "linux-headers-" + release)
            continue;
        EXPECT_EQ(p.cls, "d") << p.name;
        EXPECT_FALSE(p.version.empty()) << p.name;
    }

    // apt-get's own figures before it installed: "Need to get 67.1 MB of
    // archives." and "After this operation, 262 MB of additional disk
    // space will be used."
    std::string log = root.log();
    std::string need = first_group(log, R"(Need to get ([0-9.]+ [kMG]?B)(?:/[0-9.]+ [kMG]?B)? of archives)");
    std::string after_op = first_group(log, R"(After this operation, ([0-9.]+ [kMG]?B) of additional disk space)");
    ASSERT_FALSE(need.empty()) << log;
    ASSERT_FALSE(after_op.empty()) << log;
    EXPECT_TRUE(within_rounding(plan.download, need));
    EXPECT_TRUE(within_rounding(plan.disk, after_op));
    RecordProperty("download", std::to_string(plan.download));
    RecordProperty("disk", std::to_string(plan.disk));
}

INSTANTIATE_TEST_SUITE_P(Apt, AptPlan,
                         ::testing::Values(Suite{"bullseye", &kBullseyeRoot},
                                           Suite{"bookworm", &kMinbaseRoot},
                                           Suite{"trixie", &kTrixieRoot}),
                         [](const auto& info) { return std::string(info.param.name); });

// A self-built kernel's headers are named absent, the rest is planned, and
// nothing is installed.
TEST_F(Apt, PlanNamesTheHeadersTheSourcesLack) {
    AptGuest guest{root};
    auto before = guest.installed();
    ShellResult r = root.pm(std::string("--plan voduza --logfile ") + kLog, "6.1.0");
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();
    Plan plan = parse_plan(r.out);
    EXPECT_TRUE(plan.unknown.empty()) << r.out;
    EXPECT_EQ(plan.absent, std::vector<std::string>{"m linux-headers-6.1.0"}) << r.out;
    EXPECT_EQ(plan.absent_kernel, std::vector<std::string>{"6.1.0"}) << r.out;
    EXPECT_EQ(plan.class_of("gcc"), "m") << r.out;
    EXPECT_EQ(plan.class_of("make"), "m");
    EXPECT_EQ(plan.class_of("dkms"), "o");
    EXPECT_EQ(plan.class_of("linux-headers-6.1.0"), "");
    EXPECT_GT(plan.download, 1000000);
    EXPECT_GT(plan.disk, plan.download);
    EXPECT_EQ(guest.installed(), before);
}

// A simulation that fails is no plan, and no failure: the installation
// goes on as without one.
TEST_F(Apt, AFailedSimulationIsNoPlanAndTheInstallationGoesOn) {
    AptGuest guest{root};
    std::string release = guest.release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    write(root.changed("/usr/local/bin/apt-get"),
          "#!/bin/sh\n"
          "for a; do case $a in -s | --print-uris) echo 'E: no simulation here' >&2; exit 100;; "
          "esac; done\n"
          "exec /usr/bin/apt-get \"$@\"\n");
    fs::permissions(root.changed("/usr/local/bin/apt-get"), fs::perms::owner_all);
    ShellResult planned = root.pm(std::string("--plan voduza --logfile ") + kLog, release);
    EXPECT_EQ(planned.status, ExitStatus::code(1)) << root.log();
    EXPECT_EQ(planned.out, "");
    EXPECT_EQ(planned.err, "");
    EXPECT_NE(root.log().find("pm.sh: no plan: the package manager could not tell"),
              std::string::npos)
        << root.log();
    ShellResult r = root.install(release);
    EXPECT_EQ(r.status, ExitStatus::code(0)) << root.log();
    auto now = guest.installed();
    for (const char* p : {"gcc", "make", "dkms"})
        EXPECT_NE(std::find(now.begin(), now.end(), p), now.end()) << p;
}

// What the installation recorded, apt's marks, and what --left names after
// the tools' removal: the packages asked for that nothing else needs, and
// the command that takes them with the dependencies only they need.
TEST_F(Apt, TheRecordAndTheMarksLeaveTheDependenciesToAutoremove) {
    AptGuest guest{root};
    std::string release = guest.release_of_the_distribution_kernel();
    ASSERT_FALSE(release.empty());
    auto before = guest.installed();
    ShellResult r = root.install(release);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();

    // The record: the four asked for, every other new package a dependency.
    std::set<std::string> came;
    for (const auto& p : guest.installed()) came.insert(p);
    for (const auto& p : before) came.erase(p);
    const std::set<std::string> asked = {"gcc", "make", "dkms", "linux-headers-" + release};
    std::set<std::string> recorded_asked, recorded_deps;
    for (const auto& line :
         screen::split_lines(screen::read_file(root.changed("/var/lib/brivane-tools/packages").string()))) {
        ASSERT_GT(line.size(), 2u) << line;
        (line[0] == 'a' ? recorded_asked : recorded_deps).insert(line.substr(2));
        EXPECT_TRUE(line[0] == 'a' || line[0] == 'd') << line;
    }
    EXPECT_EQ(joined(recorded_asked), joined(asked));
    std::set<std::string> all = recorded_asked;
    all.insert(recorded_deps.begin(), recorded_deps.end());
    EXPECT_EQ(joined(all), joined(came));
    ASSERT_GT(recorded_deps.size(), 10u);

    // apt's marks: the ones asked for by hand, the dependencies automatic.
    auto marked = [&](const char* how) {
        ShellResult m = root.shell(std::string("apt-mark ") + how);
        EXPECT_EQ(m.status, ExitStatus::code(0)) << m.err;
        auto l = screen::split_lines(m.out);
        return std::set<std::string>(l.begin(), l.end());
    };
    auto manual = marked("showmanual"), automatic = marked("showauto");
    for (const auto& p : asked) EXPECT_TRUE(manual.count(p)) << p;
    for (const auto& p : recorded_deps) EXPECT_TRUE(automatic.count(p)) << p;

    // A package of the administrator's that needs make: make is not named.
    ASSERT_EQ(root.shell("mkdir -p /tmp/a/DEBIAN && "
                         "printf 'Package: admins-tool\\nVersion: 1.0\\nArchitecture: all\\n"
                         "Maintainer: admin <root@localhost>\\nDepends: make\\n"
                         "Description: the administrator\\x27s own\\n' >/tmp/a/DEBIAN/control && "
                         "dpkg-deb --build /tmp/a /tmp/admins-tool.deb >/dev/null && "
                         "dpkg -i /tmp/admins-tool.deb >/dev/null")
                  .status,
              ExitStatus::code(0));
    ShellResult left = root.pm(std::string("--left voduza --logfile ") + kLog, release);
    EXPECT_EQ(left.status, ExitStatus::code(0)) << root.log();
    const std::string headers = "linux-headers-" + release;
    EXPECT_EQ(left.out, "stays dkms\nstays gcc\nstays " + headers +
                            "\nhow apt-get remove dkms gcc " + headers +
                            " && apt-get autoremove\n")
        << root.log();
    EXPECT_NE(root.log().find("pm.sh: make stays: another package needs it\n"), std::string::npos)
        << root.log();

    // The command as the administrator runs it: the dependencies only those
    // needed go; make, which another package needs, stays.
    ShellResult removed = root.shell("apt-get -y -q remove dkms gcc " + headers +
                                         " >/dev/null && apt-get -y -q autoremove >/dev/null",
                                     release, 180s);
    ASSERT_EQ(removed.status, ExitStatus::code(0)) << removed.err;
    auto now = guest.installed();
    std::set<std::string> remaining(now.begin(), now.end());
    EXPECT_TRUE(remaining.count("make"));
    EXPECT_TRUE(remaining.count("admins-tool"));
    for (const std::string& gone : {std::string("gcc"), std::string("dkms"), headers})
        EXPECT_FALSE(remaining.count(gone)) << gone;
    // autoremove took dependencies nothing keeps any more (apt keeps what
    // another installed package recommends), and nothing but dependencies.
    std::size_t deps_left = 0;
    for (const auto& p : recorded_deps) deps_left += remaining.count(p);
    EXPECT_LT(deps_left, recorded_deps.size()) << deps_left << " of " << recorded_deps.size();
    for (const auto& p : before) EXPECT_TRUE(remaining.count(p)) << p << " was autoremoved";
    RecordProperty("dependencies_left", std::to_string(deps_left));
    // Once gone, they are forgotten; make, still there, is named no more.
    ShellResult again = root.pm(std::string("--left voduza --logfile ") + kLog, release);
    EXPECT_EQ(again.status, ExitStatus::code(0));
    EXPECT_EQ(again.out, "");
    std::string record = screen::read_file(root.changed("/var/lib/brivane-tools/packages").string());
    EXPECT_EQ(record.find("a gcc\n"), std::string::npos) << record;
    EXPECT_NE(record.find("a make\n"), std::string::npos) << record;
}

// --- scripts/install-deps.sh ---------------------------------------------

// The project's own installation of what it needs, in the minbase root
// where dpkg holds every package it names but pkg-config as installed:
// while another package manager holds the lock apt-get needs, it waits for
// it, then installs pkg-config from the archive.
struct HeldLock {
    const char* name;
    const char* lock;
};
void PrintTo(const HeldLock& h, std::ostream* os) { *os << h.name; }

class InstallDeps : public Apt, public ::testing::WithParamInterface<HeldLock> {
protected:
    void SetUp() override {
        Apt::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(root.changed("/opt/deps"));
        fs::copy(INSTALL_DEPS, root.changed("/opt/deps/install-deps.sh"));
    }
};

TEST_P(InstallDeps, WaitsForAHeldLockThenInstalls) {
    // Without root it names what is missing and changes nothing.
    ShellResult named = root.shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh /opt/deps/install-deps.sh --run");
    ASSERT_EQ(named.status, ExitStatus::code(1)) << named.err;
    const std::string intro = "missing packages: ", outro = "(run as root, or install them)\n";
    ASSERT_EQ(named.err.rfind(intro, 0), 0u) << named.err;
    ASSERT_GE(named.err.size(), intro.size() + outro.size()) << named.err;
    std::istringstream words(named.err.substr(intro.size(), named.err.size() - intro.size() - outro.size()));
    std::string stanzas;
    bool names_pkg_config = false;
    for (std::string w; words >> w;) {
        if (w == "pkg-config") {
            names_pkg_config = true;
            continue;
        }
        stanzas += "\nPackage: " + w +
                   "\nStatus: install ok installed\nMaintainer: test\nArchitecture: all\n"
                   "Version: 0.0-test\nDescription: stand-in, as if installed\n";
    }
    ASSERT_TRUE(names_pkg_config) << named.err;
    ASSERT_FALSE(has("pkg-config"));

    // The holder lets go once the script has said that it waits (or ended).
    const std::string script =
        "printf '%s' " + shell_quote(stanzas) + " >> /var/lib/dpkg/status\n"
        "lock-holder --fcntl " + GetParam().lock + " -- sh -c '"
        "  : > /tmp/held; i=0;"
        "  until grep -qs \"waiting up to\" /tmp/deps.out || [ -e /tmp/deps.done ] ||"
        "        [ $i -ge 1200 ]; do"
        "    sleep 0.1; i=$((i + 1)); done' &\n"
        "i=0\n"
        "until [ -e /tmp/held ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
        "sh /opt/deps/install-deps.sh --run > /tmp/deps.out 2>&1; echo \"status=$?\"\n"
        ": > /tmp/deps.done\n"
        "wait\n";
    ShellResult r = root.shell(script, "6.1.0-1-amd64", 240s);
    const std::string out = screen::read_file(root.changed("/tmp/deps.out").string());
    EXPECT_EQ(r.out, "status=0\n") << out << r.err;
    EXPECT_NE(out.find(std::string("install-deps.sh: waiting up to 300 s for the lock ") +
                       GetParam().lock + ". It is held by process "),
              std::string::npos)
        << out;
    EXPECT_TRUE(has("pkg-config")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Apt, InstallDeps,
    ::testing::Values(HeldLock{"Lists", "/var/lib/apt/lists/lock"},
                      HeldLock{"Frontend", "/var/lib/dpkg/lock-frontend"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- dnf, zypper and rpm ------------------------------------------------

// What a family's guest looks like, and the releases a test gives it.
struct Family {
    const char* name;
    const char* os_release;
    const char* repo_file;  // where the local repository is configured
    const char* repo_extra;
    const char* release;       // a kernel whose build tree the repository has
    const char* headers;       // its package as the script's list names it
    const char* no_release;    // a kernel whose build tree it has not
    const char* no_headers;    // its package as the list names it
    const char* missing_says;  // the log line that tells why
    const char* lock;          // what another running instance holds
};

std::ostream& operator<<(std::ostream& os, const Family& f) { return os << f.name; }

class Rpm : public SandboxTestWithParam<Family> {
protected:
    void SetUp() override {
        SandboxTestWithParam<Family>::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(kRpmRoot / "srv/repo/repodata"))
            << kRpmRoot << " is not made (the rpm_root_made test makes it)";
        const Family& f = GetParam();
        // The root's own os-release is a link into /usr/lib, which the file
        // written over it hides.
        write(root.changed("/etc/os-release"), f.os_release);
        write(root.changed(f.repo_file),
              std::string("[test]\nname=test\nbaseurl=file:///srv/repo\nenabled=1\ngpgcheck=0\n") +
                  f.repo_extra);
        fs::create_directories(root.changed("/var/lib/dnf"));
    }

    // Whether rpm's database has the package, by its name (of NAME=EDITION
    // the name).
    bool has(const std::string& name) const {
        ShellResult r = root.shell("rpm -q " + shell_quote(name.substr(0, name.find('='))));
        return r.status == ExitStatus::code(0);
    }

    Root root{sb, kRpmRoot};
};

TEST_P(Rpm, InstallsTheRunningKernelsBuildTreeAndSaysNothing) {
    const Family& f = GetParam();
    ShellResult r = root.install(f.release);
    EXPECT_EQ(r.status, ExitStatus::code(0)) << root.log();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const auto& p : {"gcc", "make", "dkms"}) EXPECT_TRUE(has(p)) << p;
    EXPECT_TRUE(has(f.headers)) << root.log();
}

TEST_P(Rpm, InstallsOnlyWhatIsThereAndReportsTheMissingBuildTree) {
    const Family& f = GetParam();
    ShellResult r = root.install(f.no_release);
    EXPECT_EQ(r.status, ExitStatus::code(1)) << root.log();
    EXPECT_EQ(r.out, std::string("m ") + f.no_headers + "\n");
    EXPECT_EQ(r.err, "");
    for (const auto& p : {"gcc", "make", "dkms"}) EXPECT_TRUE(has(p)) << p;
    // Neither kernel-devel 6.1.0-1, which a reading of the name as
    // NAME-VERSION would take, nor the one build tree the repository has.
    ShellResult all = root.shell("rpm -qa --qf '%{NAME}\\n'");
    EXPECT_EQ(all.out.find("kernel"), std::string::npos) << all.out;
    EXPECT_NE(root.log().find(f.missing_says), std::string::npos) << root.log();
}

TEST_P(Rpm, AHeldLockIsReportedForARetry) {
    const Family& f = GetParam();
    ShellResult r = root.install(f.release, std::string("lock-holder ") + f.lock + " --");
    EXPECT_EQ(r.status, ExitStatus::code(kLocked)) << root.log();
    EXPECT_EQ(r.out, std::string("m gcc\nm make\nm ") + f.headers + "\no dkms\n");
    EXPECT_FALSE(has("gcc"));
    RecordProperty("seconds", std::to_string(root.seconds));
}

// A package of the administrator's own that conflicts with one the tools
// need is not removed for it, and what cannot be had without the removal
// stays uninstalled. dnf erases nothing unless told to; zypper asks, which a
// non-interactive one answers by cancelling, except where its configuration
// forces a resolution for install, as this one's does.
TEST_P(Rpm, APackageInTheWayIsNotRemoved) {
    const Family& f = GetParam();
    write(root.changed("/srv/admins-app.rpmspec"),
          "Name: admins-app\nVersion: 1.0\nRelease: 1\nSummary: the administrator's own\n"
          "License: none\nBuildArch: noarch\nAutoReqProv: no\nConflicts: make\n"
          "%description\nThe administrator's own.\n%files\n");
    ASSERT_EQ(root.shell("printf '[solver]\\nforceResolutionCommands = remove, install\\n' "
                         ">>/etc/zypp/zypper.conf && "
                         "rpmbuild --quiet -bb --define '_topdir /tmp/build' "
                         "--define '_rpmdir /tmp/rpms' /srv/admins-app.rpmspec && "
                         "rpm -i /tmp/rpms/noarch/admins-app-1.0-1.noarch.rpm")
                  .status,
              ExitStatus::code(0));
    ShellResult r = root.install(f.release);
    EXPECT_EQ(r.status, ExitStatus::code(1)) << root.log();
    EXPECT_EQ(r.out, "m make\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has("admins-app")) << root.log();
    for (const auto& p : {"gcc", "dkms"}) EXPECT_TRUE(has(p)) << p;
    EXPECT_TRUE(has(f.headers));
    EXPECT_FALSE(has("make"));
    EXPECT_NE(root.log().find(not_installed_over_a_conflict("make")), std::string::npos)
        << root.log();
    EXPECT_NE(root.log().find("admins-app-1.0-1.noarch conflicts with make"), std::string::npos);
}

// A repository beside the root's own with a newer gcc that needs a runtime
// of 300 kB that does not compress (both built by rpmbuild from recipes of
// the test's own): the plan has the dependency, and its sizes are those the
// manager tells before it installs.
TEST_P(Rpm, PlanIsWhatTheInstallationDoes) {
    const Family& f = GetParam();
    write(root.changed("/srv/extra/gcc.recipe"),
          "Name: gcc\nVersion: 13.0\nRelease: 1\nSummary: newer\nLicense: none\n"
          "AutoReqProv: no\nRequires: gcc-runtime\n%description\nNewer.\n%files\n");
    write(root.changed("/srv/extra/gcc-runtime.recipe"),
          "Name: gcc-runtime\nVersion: 13.0\nRelease: 1\nSummary: its runtime\nLicense: none\n"
          "AutoReqProv: no\n%description\nIts runtime.\n"
          "%install\nmkdir -p %{buildroot}/usr/share/gcc-runtime\n"
          "head -c 300000 /dev/urandom >%{buildroot}/usr/share/gcc-runtime/blob\n"
          "%files\n/usr/share/gcc-runtime/blob\n");
    ASSERT_EQ(root.shell("for s in gcc gcc-runtime; do rpmbuild --quiet -bb --define '_topdir /tmp/build' "
                         "--define '_rpmdir /srv/extra/repo' /srv/extra/$s.recipe || exit 1; done && "
                         "createrepo_c --quiet /srv/extra/repo")
                  .status,
              ExitStatus::code(0));
    std::string repo_dir = fs::path(f.repo_file).parent_path().string();
    write(root.changed(repo_dir + "/extra.repo"),
          std::string("[extra]\nname=extra\nbaseurl=file:///srv/extra/repo\nenabled=1\ngpgcheck=0\n") +
              f.repo_extra);

    auto packages = [&] {
        ShellResult all = root.shell("rpm -qa --qf '%{NAME}\\n'");
        EXPECT_EQ(all.status, ExitStatus::code(0)) << all.err;
        auto l = screen::split_lines(all.out);
        return std::set<std::string>(l.begin(), l.end());
    };
    auto before = packages();
    ShellResult planned = root.pm("--plan voduza --logfile /var/log/plan.log", f.release);
    ASSERT_EQ(planned.status, ExitStatus::code(0))
        << screen::read_file(root.changed("/var/log/plan.log").string());
    EXPECT_EQ(planned.err, "");
    Plan plan = parse_plan(planned.out);
    EXPECT_TRUE(plan.unknown.empty()) << planned.out;
    EXPECT_TRUE(plan.absent.empty()) << planned.out;
    EXPECT_EQ(packages(), before);
    EXPECT_EQ(plan.class_of("gcc"), "m") << planned.out;
    EXPECT_EQ(plan.class_of("gcc-runtime"), "d") << planned.out;
    EXPECT_EQ(plan.class_of("dkms"), "o") << planned.out;
    for (const auto& p : plan.packages) {
        if (p.name == "gcc") {
            EXPECT_EQ(p.version, "13.0-1");
        }
    }

    ShellResult r = root.install(f.release);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();
    std::set<std::string> came;
    for (const auto& p : packages())
        if (!before.count(p)) came.insert(p);
    EXPECT_EQ(joined(plan.names()), joined(came));
    EXPECT_EQ(plan.packages.size(), 5u);
    EXPECT_GT(plan.download, 300000);
    EXPECT_GE(plan.disk, 300000);

    // What the manager told before it installed: dnf's "Total size: 317 k"
    // (or "Total download size:") and "Installed size: 293 k"; zypper's
    // "Overall download size: 296.5 KiB. ... After the operation,
    // additional 293.0 KiB will be used."
    std::string log = root.log();
    std::string download, disk;
    if (std::string(f.name) == "dnf") {
        download = first_group(log, R"(Total (?:download )?size: ([0-9.]+ ?[kMG]?))");
        disk = first_group(log, R"(Installed size: ([0-9.]+ ?[kMG]?))");
    } else {
        download = first_group(log, R"(Overall download size: ([0-9.]+ [KMG]?i?B)\.)");
        disk = first_group(log, R"(After the operation, additional ([0-9.]+ [KMG]?i?B) will be used)");
    }
    ASSERT_FALSE(download.empty()) << log;
    ASSERT_FALSE(disk.empty()) << log;
    EXPECT_TRUE(within_rounding(plan.download, download));
    EXPECT_TRUE(within_rounding(plan.disk, disk));
}

// The record and --left with rpm's database: what nothing outside the
// record needs is named, with the family's command.
TEST_P(Rpm, TheRecordNamesWhatStaysAfterTheRemoval) {
    const Family& f = GetParam();
    ShellResult r = root.install(f.release);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();
    std::string record = screen::read_file(root.changed("/var/lib/brivane-tools/packages").string());
    std::string devel = std::string(f.name) == "dnf" ? "kernel-devel" : "kernel-default-devel";
    for (const std::string& p : {std::string("gcc"), std::string("make"), std::string("dkms"), devel})
        EXPECT_NE(record.find("a " + p + "\n"), std::string::npos) << p << "\n" << record;
    ShellResult left = root.pm(std::string("--left voduza --logfile ") + kLog, f.release);
    EXPECT_EQ(left.status, ExitStatus::code(0)) << root.log();
    std::string command = std::string(f.name) == "dnf" ? "dnf remove" : "zypper remove --clean-deps";
    std::vector<std::string> named;
    for (const auto& line : screen::split_lines(left.out))
        if (line.rfind("stays ", 0) == 0) named.push_back(line.substr(6));
    EXPECT_EQ(named.size(), 4u) << left.out;
    EXPECT_NE(left.out.find("how " + command + " "), std::string::npos) << left.out;
}

// An edition no package provides is named absent, the rest is planned.
TEST_P(Rpm, PlanNamesTheBuildTreeTheSourcesLack) {
    const Family& f = GetParam();
    ShellResult r = root.pm(std::string("--plan voduza --logfile ") + kLog, f.no_release);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << root.log();
    Plan plan = parse_plan(r.out);
    EXPECT_TRUE(plan.unknown.empty()) << r.out;
    EXPECT_EQ(plan.absent, std::vector<std::string>{std::string("m ") + f.no_headers}) << r.out;
    EXPECT_EQ(plan.absent_kernel, std::vector<std::string>{f.no_release}) << r.out;
    EXPECT_EQ(joined(plan.names()), "dkms gcc make ") << r.out;
    EXPECT_FALSE(has("gcc"));
}

INSTANTIATE_TEST_SUITE_P(
    Families, Rpm,
    ::testing::Values(
        Family{"dnf", "NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=39\n", "/etc/yum.repos.d/test.repo",
               "", "6.5.6-300.fc39." ARCH, "kernel-devel-6.5.6-300.fc39." ARCH, "6.1.0",
               "kernel-devel-6.1.0",
               "pm.sh: kernel-devel-6.1.0: no package of this name in the configured repositories\n",
               // A dnf in its transaction: its id in the rpm database's lock.
               "--pid /var/lib/dnf/rpmdb_lock.pid"},
        Family{"zypper",
               "NAME=\"openSUSE Leap\"\nID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n"
               "VERSION_ID=\"15.6\"\n",
               "/etc/zypp/repos.d/test.repo", "type=rpm-md\nautorefresh=1\n",
               "6.4.0-150600.21-default", "kernel-default-devel=6.4.0-150600.21",
               "6.4.0-150600.99-default", "kernel-default-devel=6.4.0-150600.99",
               "No provider of 'kernel-default-devel=6.4.0-150600.99' found.\n",
               // Any running zypper: its id in zypp.pid.
               "--pid /run/zypp.pid"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Fedora guest, for what only dnf and rpm have.
class Dnf : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_directory(kRpmRoot / "srv/repo/repodata"))
            << kRpmRoot << " is not made (the rpm_root_made test makes it)";
        write(root.changed("/etc/os-release"), "ID=fedora\nVERSION_ID=39\n");
        write(root.changed("/etc/yum.repos.d/test.repo"),
              "[test]\nname=test\nbaseurl=file:///srv/repo\nenabled=1\ngpgcheck=0\n");
    }

    Root root{sb, kRpmRoot};
};

// dnf says a lock file it cannot read is malformed and exits as for a held
// lock; nobody will free it, so it is a failure and not a retry.
TEST_F(Dnf, AMalformedLockFileIsNotARetry) {
    write(root.changed("/var/lib/dnf/rpmdb_lock.pid"), "not a process id\n");
    ShellResult r = root.install("6.5.6-300.fc39." ARCH);
    EXPECT_EQ(r.status, ExitStatus::code(1)) << root.log();
    EXPECT_NE(root.log().find("Malformed lock file found"), std::string::npos) << root.log();
    EXPECT_NE(root.log().find("pm.sh: dnf's lock file is malformed"), std::string::npos);
}

// rpm exits 1 for a database it cannot open, as for a package it has not.
TEST_F(Dnf, ACorruptDatabaseIsNotNothingInstalled) {
    ASSERT_EQ(root.shell("head -c 4096 /dev/zero >/var/lib/rpm/rpmdb.sqlite && "
                         "rm -f /var/lib/rpm/rpmdb.sqlite-*")
                  .status,
              ExitStatus::code(0));
    ShellResult r = root.pm("--check voduza", "6.5.6-300.fc39." ARCH);
    EXPECT_EQ(r.status, ExitStatus::code(kLocked)) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
