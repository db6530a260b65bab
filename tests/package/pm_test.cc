// The package-manager script installer/pm.sh of the built package, run
// against stand-ins for each family's package manager (tests/fixtures/pm)
// on a PATH where no real package manager can be found, and once, read
// only, against this machine's own package database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPackage = PACKAGE_BUILD_DIR;
const std::string kScript = kPackage + "/installer/pm.sh";
const std::string kFakes = std::string(FIXTURES_DIR) + "/pm";

constexpr int kLocked = 123;
constexpr int kNoPackageManager = 124;

// How a run ended and what it wrote where.
struct Result {
    int status = -1;  // the exit code; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "status " << r.status << ", stdout \"" << r.out << "\", stderr \"" << r.err
              << "\"";
}

// Runs argv with exactly env from cwd. Standard input is an empty pipe, so a
// program that reads the terminal instead of /dev/null can be told apart.
// Its process group is killed after the time-out. `memory` (bytes), when
// set, bounds each of its processes' address space, so that one reading an
// endless file ends soon instead of filling the machine.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& cwd, std::chrono::seconds timeout = 60s, rlim_t memory = 0) {
    Result r;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return r;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return r;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return r;
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (memory) {
            rlimit limit{memory, memory};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (chdir(cwd.c_str()) == 0) execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(in[1]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && !killed && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    return r;
}

std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

using screen::split_lines;

void write(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    fs::permissions(path, mode);
}

// The shell that runs the script, and the system programs beside it: the
// machine's own /bin/sh and programs, or busybox for all of them.
enum class Shell { System, Busybox };

std::string busybox_path() {
    for (const char* p : {"/usr/bin/busybox", "/bin/busybox"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// A machine of the test's making in a temporary directory:
//   bin/    the stand-ins of one family (or none) and any programs asked for
//   utils/  links to the few system programs the script and stand-ins use
//   state/  the stand-ins' package database and repositories
//   root/   stands in for / where the script reads system files itself
//   tmp/    the script's TMPDIR
class Host {
public:
    explicit Host(const std::string& kernel_release = "6.1.0-13-amd64", Shell shell = Shell::System)
        : release_(kernel_release), shell_(shell) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pm-test.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            ADD_FAILURE() << "cannot create a directory from " << tmpl;
            return;
        }
        dir_ = buf.data();
        for (const char* sub : {"bin", "utils", "state", "root", "tmp"})
            fs::create_directories(dir_ + "/" + sub);
        for (const char* util : {"cat", "grep", "sed", "awk", "tee", "mktemp", "rm", "date", "env",
                                 "tr", "readlink", "dd", "sleep"}) {
            std::string real = shell == Shell::Busybox ? busybox_path() : "";
            for (const char* d : {"/usr/bin/", "/bin/"})
                if (real.empty() && access((std::string(d) + util).c_str(), X_OK) == 0)
                    real = std::string(d) + util;
            if (real.empty()) ADD_FAILURE() << "no " << util << " on this machine";
            fs::create_symlink(real, dir_ + "/utils/" + util);
        }
        fs::create_symlink(kFakes + "/uname", dir_ + "/bin/uname");
        fs::create_symlink(kFakes + "/fake-pm-lib.sh", dir_ + "/bin/fake-pm-lib.sh");
    }
    ~Host() { screen::leave_test_dir(dir_, "PM HOST"); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const std::string& dir() const { return dir_; }
    std::string log_path() const { return dir_ + "/install.log"; }
    std::string log() const { return screen::read_file(log_path()); }
    std::vector<std::string> calls() const {
        return split_lines(screen::read_file(dir_ + "/state/calls"));
    }
    bool tmp_empty() const { return fs::is_empty(dir_ + "/tmp"); }
    // The stand-ins that would have waited for another one's lock without end.
    std::string hung() const { return screen::read_file(dir_ + "/state/hung"); }

    // Puts these stand-ins on the PATH.
    void fakes(const std::vector<std::string>& tools) {
        for (const auto& t : tools) fs::create_symlink(kFakes + "/" + t, dir_ + "/bin/" + t);
    }
    // A program of that name on the PATH that does nothing.
    void program(const std::string& name) {
        write(dir_ + "/bin/" + name, "#!/bin/sh\nexit 0\n", fs::perms(0755));
    }
    // The stand-ins' database ("installed") or repositories ("available").
    void state(const std::string& file, const std::vector<std::string>& entries) {
        write(dir_ + "/state/" + file, lines(entries));
    }
    // Creates state/<name> ("locked", "stale").
    void flag(const std::string& name) { write(dir_ + "/state/" + name, ""); }
    // A file below the stand-in root, e.g. "/etc/os-release".
    void system_file(const std::string& path, const std::string& text) {
        write(dir_ + "/root" + path, text);
    }
    void system_dir(const std::string& path) { fs::create_directories(dir_ + "/root" + path); }
    void system_link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(dir_ + "/root" + path).parent_path());
        fs::create_symlink(target, dir_ + "/root" + path);
    }

    // Bounds the time and the memory of the script's runs (see run()).
    void limit(std::chrono::seconds timeout, rlim_t memory) {
        timeout_ = timeout;
        memory_ = memory;
    }

    // The script with these arguments; "LOG" stands for log_path().
    Result pm(std::vector<std::string> args, const std::string& script = kScript) const {
        if (dir_.empty()) return {};
        for (auto& a : args)
            if (a == "LOG") a = log_path();
        args.insert(args.begin(), script);
        if (shell_ == Shell::Busybox) args.insert(args.begin(), {busybox_path(), "sh"});
        return run(args,
                   {"PATH=" + dir_ + "/bin:" + dir_ + "/utils", "FAKE_PM_STATE=" + dir_ + "/state",
                    "FAKE_UNAME_R=" + release_, "TMPDIR=" + dir_ + "/tmp",
                    "BRIVANE_PM_ROOT=" + dir_ + "/root", "HOME=" + dir_,
                    // An administrator's wish to wait for the lock without end.
                    "ZYPP_LOCK_TIMEOUT=-1"},
                   dir_, timeout_, memory_);
    }
    Result check() const { return pm({"--check", "voduza"}); }
    Result install() const { return pm({"--install", "voduza", "--logfile", "LOG"}); }

private:
    std::string release_;
    Shell shell_;
    std::string dir_;
    std::chrono::seconds timeout_ = 60s;
    rlim_t memory_ = 0;
};

struct ShellOf {
    const char* name;
    Shell shell;
};

void PrintTo(const ShellOf& s, std::ostream* os) { *os << s.name; }

const ShellOf kShells[] = {{"sh", Shell::System}, {"busybox", Shell::Busybox}};

// Skips the test when its shell is not on this machine.
#define SKIP_WITHOUT(of)                                        \
    if ((of).shell == Shell::Busybox && busybox_path().empty()) \
    GTEST_SKIP() << "busybox is not installed"

// Whether a run ended as a failure of the script's own: an exit code that is
// neither success nor one of the two that mean something else.
::testing::AssertionResult plain_failure(const Result& r) {
    if (r.status > 0 && r.status != kLocked && r.status != kNoPackageManager)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r;
}

// --- each family's package manager ----------------------------------------

enum Pkg { Gcc, Make, Headers, Dkms };
const std::vector<Pkg> kAll = {Gcc, Make, Headers, Dkms};

struct Family {
    const char* name;
    std::vector<std::string> tools;
    std::string release;        // uname -r
    std::string headers;        // the kernel build tree's package as listed
    std::string headers_state;  // the same in the stand-ins' database: "NAME EVR"
    std::string said;           // what the stand-in prints on stdout installing gcc
    std::string warned;         // and on stderr
    std::string lock_said;      // what it says about another one's lock

    std::string name_of(Pkg p) const {
        switch (p) {
            case Gcc:
                return "gcc";
            case Make:
                return "make";
            case Headers:
                return headers;
            case Dkms:
                return "dkms";
        }
        return "";
    }
    std::string line(Pkg p) const { return (p == Dkms ? "o " : "m ") + name_of(p); }
    std::string state(Pkg p) const { return p == Headers ? headers_state : name_of(p) + " 1.0-1"; }
    std::string listing(const std::vector<Pkg>& ps) const {
        std::vector<std::string> ls;
        for (Pkg p : ps) ls.push_back(line(p));
        return lines(ls);
    }
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

const Family kFamilies[] = {
    {"apt",
     {"apt-get", "apt-cache", "dpkg-query"},
     "6.1.0-13-amd64",
     "linux-headers-6.1.0-13-amd64",
     "linux-headers-6.1.0-13-amd64 6.1.55-1",
     "Setting up gcc (1.0-1) ...",
     "debconf: delaying package configuration",
     "Could not get lock /var/lib/dpkg/lock-frontend"},
    // A release is put into the names as it is, "+" and all (a Raspberry
    // Pi kernel's), which apt-get would read as a pattern in a name it lacks.
    {"aptPlus",
     {"apt-get", "apt-cache", "dpkg-query"},
     "6.1.21-v8+",
     "linux-headers-6.1.21-v8+",
     "linux-headers-6.1.21-v8+ 6.1.21-1",
     "Setting up gcc (1.0-1) ...",
     "debconf: delaying package configuration",
     "Could not get lock /var/lib/dpkg/lock-frontend"},
    // The debug kernel's build tree is a package of its own.
    {"dnfDebug",
     {"dnf", "rpm"},
     "6.5.6-300.fc39.x86_64+debug",
     "kernel-debug-devel-6.5.6-300.fc39.x86_64",
     "kernel-debug-devel-6.5.6-300.fc39.x86_64 6.5.6-300.fc39",
     "Installing       : gcc",
     "Header V4 RSA/SHA256 Signature",
     "metadata already locked by 4242"},
    {"dnf",
     {"dnf", "rpm"},
     "6.5.6-300.fc39.x86_64",
     "kernel-devel-6.5.6-300.fc39.x86_64",
     "kernel-devel-6.5.6-300.fc39.x86_64 6.5.6-300.fc39",
     "Installing       : gcc",
     "Header V4 RSA/SHA256 Signature",
     "metadata already locked by 4242"},
    {"yum",
     {"yum", "rpm"},
     "3.10.0-1160.el7.x86_64",
     "kernel-devel-3.10.0-1160.el7.x86_64",
     "kernel-devel-3.10.0-1160.el7.x86_64 3.10.0-1160.el7",
     "Installing       : gcc",
     "Header V4 RSA/SHA256 Signature",
     "exiting as configured by exit_on_lock"},
    {"zypper",
     {"zypper", "rpm"},
     "5.14.21-150500.55.19-default",
     "kernel-default-devel=5.14.21-150500.55.19",
     "kernel-default-devel 5.14.21-150500.55.19.1",
     "Installing: gcc ...[done]",
     "Header V3 RSA/SHA256 Signature",
     "System management is locked by the application with pid 4242"},
};

enum class End { Ok, Locked, Failed };

struct Case {
    const char* name;
    bool install;  // --install, else --check
    std::vector<Pkg> installed;
    std::vector<Pkg> unavailable;  // the repositories offer every other one
    bool locked;
    bool stale;  // installing fails until the metadata is fetched anew
    End end;
    std::vector<Pkg> listed;  // the output, in this order
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Whether the run ended as the case says: 0, the lock's code, or a failure
// of the script's own.
::testing::AssertionResult ends_as(const Result& r, End end) {
    switch (end) {
        case End::Ok:
            if (r.status == 0) return ::testing::AssertionSuccess();
            break;
        case End::Locked:
            if (r.status == kLocked) return ::testing::AssertionSuccess();
            break;
        case End::Failed:
            return plain_failure(r);
    }
    return ::testing::AssertionFailure() << r;
}

const Case kCases[] = {
    {"CheckListsMandatoryFirst", false, {}, {}, false, false, End::Ok, kAll},
    {"CheckListsOnlyTheMissing", false, {Gcc, Dkms}, {}, false, false, End::Ok, {Make, Headers}},
    {"CheckAllInstalled", false, kAll, {}, false, false, End::Ok, {}},
    {"CheckReadsThroughALock", false, {Make}, {}, true, false, End::Ok, {Gcc, Headers, Dkms}},
    {"InstallAll", true, {}, {}, false, false, End::Ok, {}},
    {"InstallTheRest", true, {Gcc, Headers}, {}, false, false, End::Ok, {}},
    {"InstallAfterFreshMetadata", true, {}, {}, false, true, End::Ok, {}},
    {"InstallWithoutOptional", true, {}, {Dkms}, false, false, End::Ok, {Dkms}},
    {"InstallWithoutHeaders", true, {}, {Headers}, false, false, End::Failed, {Headers}},
    {"InstallWithoutHeadersAndOptional",
     true,
     {Make},
     {Headers, Dkms},
     false,
     false,
     End::Failed,
     {Headers, Dkms}},
    {"InstallNothingAvailable", true, {}, kAll, false, false, End::Failed, kAll},
    {"InstallLocked", true, {Dkms}, {}, true, false, End::Locked, {Gcc, Make, Headers}},
    {"InstallNothingMissing", true, kAll, {}, false, false, End::Ok, {}},
};

bool has(const std::vector<Pkg>& ps, Pkg p) {
    return std::find(ps.begin(), ps.end(), p) != ps.end();
}

class PmFamily : public ::testing::TestWithParam<std::tuple<ShellOf, Family, Case>> {};

TEST_P(PmFamily, AnswersThroughTheProtocol) {
    const auto& [sh, f, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host(f.release, sh.shell);
    host.fakes(f.tools);
    std::vector<std::string> installed, available;
    for (Pkg p : kAll) {
        if (has(c.installed, p)) installed.push_back(f.state(p));
        if (!has(c.unavailable, p)) available.push_back(f.state(p));
    }
    host.state("installed", installed);
    host.state("available", available);
    if (c.locked) host.flag("locked");
    if (c.stale) host.flag("stale");

    Result r = c.install ? host.install() : host.check();

    EXPECT_EQ(r.out, f.listing(c.listed)) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ends_as(r, c.end));
    EXPECT_TRUE(host.tmp_empty());
    EXPECT_EQ(host.hung(), "");
    if (!c.install) {
        // Only the database was read: no call but queries.
        for (const auto& call : host.calls())
            EXPECT_TRUE(call.starts_with("dpkg-query -W ") || call.starts_with("rpm -q ")) << call;
        return;
    }
    std::string log = host.log();
    bool installs_gcc = !has(c.installed, Gcc) && !has(c.unavailable, Gcc) && !c.locked;
    if (installs_gcc) {
        // The package manager's chatter, stdout and stderr, went to the log only.
        EXPECT_NE(log.find(f.said), std::string::npos) << log;
        EXPECT_NE(log.find(f.warned), std::string::npos) << log;
    }
    if (c.locked) {
        EXPECT_NE(log.find(f.lock_said), std::string::npos) << log;
    }
    // Each package the repositories lack is named in the log as such.
    for (Pkg p : c.unavailable) {
        if (has(c.installed, p) || c.locked) continue;
        EXPECT_NE(log.find(f.name_of(p) +
                           ": no package of this name in the configured repositories"),
                  std::string::npos)
            << log;
    }
    // What the database holds now is what the script said it left out.
    host.flag("locked");  // a check reads the database all the same
    Result again = host.check();
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.out, r.out);
}

INSTANTIATE_TEST_SUITE_P(, PmFamily,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kFamilies),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name + "_" +
                                    std::get<2>(info.param).name;
                         });

// A kernel whose build tree has no package of its own, while the
// repositories hold longer names that start with the one asked for: nothing
// but the exact name is installed, and the build tree stays missing.
struct ExactCase {
    const char* name;
    std::vector<std::string> tools;
    const char* release;
    std::string headers;                 // as the list names it
    std::vector<std::string> lookalike;  // what the repositories have instead
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

const ExactCase kExactCases[] = {
    {"AptDotInTheName",
     {"apt-get", "apt-cache", "dpkg-query"},
     "6.1.0",
     "linux-headers-6.1.0",
     {"linux-headers-6.1.0-13-amd64 6.1.55-1", "linux-headers-6.1.0-13-common 6.1.55-1",
      "linux-headers-6.1.0-rt-amd64 6.1.55-1"}},
    {"AptPlusInTheName",
     {"apt-get", "apt-cache", "dpkg-query"},
     "6.1.0+",
     "linux-headers-6.1.0+",
     {"linux-headers-6.1.0 6.1.55-1", "linux-headers-6.1.00 6.1.55-1"}},
    {"DnfShorterRelease",
     {"dnf", "rpm"},
     "6.5.6",
     "kernel-devel-6.5.6",
     {"kernel-devel-6.5.6-300.fc39.x86_64 6.5.6-300.fc39"}},
    {"YumShorterRelease",
     {"yum", "rpm"},
     "3.10.0",
     "kernel-devel-3.10.0",
     {"kernel-devel-3.10.0-1160.el7.x86_64 3.10.0-1160.el7"}},
    {"ZypperOtherFlavour",
     {"zypper", "rpm"},
     "5.14.21-150500.55.19-rt",
     "kernel-rt-devel=5.14.21-150500.55.19",
     {"kernel-rt-devel-extra 5.14.21-150500.55.19.1",
      "kernel-default-devel 5.14.21-150500.55.19.1"}},
};

class PmExactName : public ::testing::TestWithParam<std::tuple<ShellOf, ExactCase>> {};

TEST_P(PmExactName, InstallsNothingButTheListedName) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host(c.release, sh.shell);
    host.fakes(c.tools);
    std::vector<std::string> available = {"gcc 1.0-1", "make 1.0-1", "dkms 1.0-1"};
    available.insert(available.end(), c.lookalike.begin(), c.lookalike.end());
    host.state("available", available);

    Result r = host.install();

    EXPECT_EQ(r.out, "m " + c.headers + "\n") << r;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(plain_failure(r));
    std::string installed = screen::read_file(host.dir() + "/state/installed");
    EXPECT_EQ(installed, "gcc 1.0-1\nmake 1.0-1\ndkms 1.0-1\n") << installed;
    EXPECT_NE(host.log().find(c.headers + ": no package of this name in the configured repositories"),
              std::string::npos)
        << host.log();
    EXPECT_TRUE(host.tmp_empty());
}

INSTANTIATE_TEST_SUITE_P(, PmExactName,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kExactCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A package database that cannot be read, and a lock that no other package
// manager holds.
struct BrokenCase {
    const char* name;
    const char* family;  // a name in kFamilies
    const char* flag;    // the stand-ins' state flag
    bool install;        // --install, else --check
    End end;
    bool lists_missing;  // the output lists what is missing, else nothing
    const char* logged;  // what the log says about it, for --install
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// For --check it is no answer (123); an installation has failed (1), since
// its 123 would ask for a retry of a lock nobody holds.
const BrokenCase kBrokenCases[] = {
    {"AptCheckCorruptStatus", "apt", "corrupt", false, End::Locked, false, nullptr},
    {"AptInstallCorruptStatus",
     "apt",
     "corrupt",
     true,
     End::Failed,
     false,
     "the package database cannot be read"},
    {"DnfCheckCorruptDatabase", "dnf", "corrupt", false, End::Locked, false, nullptr},
    {"DnfInstallCorruptDatabase",
     "dnf",
     "corrupt",
     true,
     End::Failed,
     false,
     "the package database cannot be read"},
    {"YumCheckCorruptDatabase", "yum", "corrupt", false, End::Locked, false, nullptr},
    {"ZypperCheckCorruptDatabase", "zypper", "corrupt", false, End::Locked, false, nullptr},
    {"ZypperInstallCorruptDatabase",
     "zypper",
     "corrupt",
     true,
     End::Failed,
     false,
     "the package database cannot be read"},
    // A malformed lock file is no other package manager's: retrying cannot help.
    {"DnfInstallMalformedLock", "dnf", "malformed", true, End::Failed, true, "Malformed lock file"},
    {"DnfCheckMalformedLock", "dnf", "malformed", false, End::Ok, true, nullptr},
};

class PmBroken : public ::testing::TestWithParam<std::tuple<ShellOf, BrokenCase>> {};

TEST_P(PmBroken, IsNoAnswerAboutThePackages) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    const Family* found = nullptr;
    for (const auto& f : kFamilies)
        if (std::string(f.name) == c.family) found = &f;
    ASSERT_NE(found, nullptr) << c.family;
    const Family& f = *found;
    Host host(f.release, sh.shell);
    host.fakes(f.tools);
    host.state("installed", {f.state(Gcc)});
    std::vector<std::string> available;
    for (Pkg p : kAll) available.push_back(f.state(p));
    host.state("available", available);
    host.flag(c.flag);

    Result r = c.install ? host.install() : host.check();

    EXPECT_EQ(r.out, c.lists_missing ? f.listing({Make, Headers, Dkms}) : "") << r;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ends_as(r, c.end));
    EXPECT_TRUE(host.tmp_empty());
    EXPECT_EQ(host.hung(), "");
    if (c.logged) {
        EXPECT_NE(host.log().find(c.logged), std::string::npos) << host.log();
    }
    // The repositories have every package: none is said to be missing there.
    EXPECT_EQ(host.log().find("no package of this name"), std::string::npos) << host.log();
    // What cannot be read is not installed over whatever is there.
    if (!c.lists_missing) {
        for (const auto& call : host.calls()) {
            EXPECT_TRUE(call.starts_with("dpkg-query -W ") || call.starts_with("rpm -q ")) << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, PmBroken,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kBrokenCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A build tree of another kernel, or of a longer release that merely starts
// with the running one's, is not the running kernel's.
struct EditionCase {
    const char* installed_evr;
    bool counts;
};

class PmSuseEdition : public ::testing::TestWithParam<EditionCase> {};

TEST_P(PmSuseEdition, HeadersMatchTheRunningKernel) {
    const auto& c = GetParam();
    Host host("5.14.21-150500.55.19-default");
    host.fakes({"zypper", "rpm"});
    host.state("installed", {"gcc 1", "make 1", "dkms 1",
                             std::string("kernel-default-devel ") + c.installed_evr});
    Result r = host.check();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.counts ? "" : "m kernel-default-devel=5.14.21-150500.55.19\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(, PmSuseEdition,
                         ::testing::Values(EditionCase{"5.14.21-150500.55.19.1", true},
                                           EditionCase{"5.14.21-150500.55.19", true},
                                           EditionCase{"5.14.21-150500.53.2.1", false},
                                           EditionCase{"5.14.21-150500.55.190.1", false}));

// Which package holds the running kernel's build tree, by its release.
struct ReleaseCase {
    const char* name;
    std::vector<std::string> tools;
    const char* release;  // uname -r
    std::string headers;  // the third line of the check's list
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

const ReleaseCase kReleaseCases[] = {
    {"DnfPlain", {"dnf", "rpm"}, "6.5.6-300.fc39.x86_64", "m kernel-devel-6.5.6-300.fc39.x86_64"},
    {"DnfDebug",
     {"dnf", "rpm"},
     "6.5.6-300.fc39.x86_64+debug",
     "m kernel-debug-devel-6.5.6-300.fc39.x86_64"},
    {"DnfRealtime",
     {"dnf", "rpm"},
     "5.14.0-362.8.1.el9_3.x86_64+rt",
     "m kernel-rt-devel-5.14.0-362.8.1.el9_3.x86_64"},
    {"Dnf64kPages",
     {"dnf", "rpm"},
     "5.14.0-362.8.1.el9_3.aarch64+64k",
     "m kernel-64k-devel-5.14.0-362.8.1.el9_3.aarch64"},
    {"YumDebug",
     {"yum", "rpm"},
     "3.10.0-1160.el7.x86_64+debug",
     "m kernel-debug-devel-3.10.0-1160.el7.x86_64"},
    // Only the suffix at the end names a flavour.
    {"DnfUnknownSuffix",
     {"dnf", "rpm"},
     "6.5.6-300.fc39.x86_64+debugx",
     "m kernel-devel-6.5.6-300.fc39.x86_64+debugx"},
    {"DnfSuffixInTheMiddle",
     {"dnf", "rpm"},
     "6.5.6+rt-300.fc39.x86_64",
     "m kernel-devel-6.5.6+rt-300.fc39.x86_64"},
    // Other families know no such flavours.
    {"AptDebugSuffix",
     {"apt-get", "dpkg-query"},
     "6.1.0-13-amd64+debug",
     "m linux-headers-6.1.0-13-amd64+debug"},
    // The releases of each family's kernels, every character they use.
    {"AptDebianCloud", {"apt-get", "dpkg-query"}, "6.1.0-13-cloud-amd64",
     "m linux-headers-6.1.0-13-cloud-amd64"},
    {"AptDebianBackport", {"apt-get", "dpkg-query"}, "6.5.0-0.deb12.4-amd64",
     "m linux-headers-6.5.0-0.deb12.4-amd64"},
    {"AptUbuntu", {"apt-get", "dpkg-query"}, "6.5.0-14-generic", "m linux-headers-6.5.0-14-generic"},
    {"AptRaspberryPi", {"apt-get", "dpkg-query"}, "6.1.21-v8+", "m linux-headers-6.1.21-v8+"},
    {"AptTilde", {"apt-get", "dpkg-query"}, "6.7.0~rc1-amd64", "m linux-headers-6.7.0~rc1-amd64"},
    {"DnfOracle",
     {"dnf", "rpm"},
     "5.15.0-200.131.27.el9uek.x86_64",
     "m kernel-devel-5.15.0-200.131.27.el9uek.x86_64"},
    {"ZypperLeap",
     {"zypper", "rpm"},
     "6.4.0-150600.21-default",
     "m kernel-default-devel=6.4.0-150600.21"},
    {"ZypperTumbleweed", {"zypper", "rpm"}, "6.6.3-1-default", "m kernel-default-devel=6.6.3-1"},
    {"NoPackageManagerWsl", {}, "5.15.133.1-microsoft-standard-WSL2",
     "m linux-headers-5.15.133.1-microsoft-standard-WSL2"},
};

class PmKernelRelease : public ::testing::TestWithParam<std::tuple<ShellOf, ReleaseCase>> {};

TEST_P(PmKernelRelease, NamesTheBuildTreesPackage) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host(c.release, sh.shell);
    host.fakes(c.tools);
    Result r = host.check();
    EXPECT_EQ(r.status, c.tools.empty() ? kNoPackageManager : 0) << r;
    EXPECT_EQ(r.err, "");
    auto listed = split_lines(r.out);
    ASSERT_EQ(listed.size(), 4u) << r;
    EXPECT_EQ(listed[2], c.headers);
}

INSTANTIATE_TEST_SUITE_P(, PmKernelRelease,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kReleaseCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A release that is not one word of what releases are made of cannot name
// a build tree: its words would become packages of their own, or a blank
// would cut the name. Nothing is asked of the package manager.
struct BadRelease {
    const char* name;
    const char* release;
    const char* shown;  // how the log shows it
};

void PrintTo(const BadRelease& c, std::ostream* os) { *os << c.name; }

const BadRelease kBadReleases[] = {
    {"Newline", "6.1\nm deb netcat-traditional", "6.1?m?deb?netcat-traditional"},
    {"Blank", "6.1 gcc", "6.1?gcc"},
    {"Tab", "6.1\tgcc", "6.1?gcc"},
    {"Escape", "6.1\x1b[2J", "6.1??2J"},
    {"ControlCharacter", "6.1.0\x01-amd64", "6.1.0?-amd64"},
    {"Ampersand", "6.1.0-a&b-amd64", "6.1.0-a?b-amd64"},
    {"Backslash", "6.1.0-a\\1\\n-amd64", "6.1.0-a?1?n-amd64"},
    {"Slash", "6.1.0/../../x", "6.1.0?..?..?x"},
    {"Empty", "", ""},
};

class PmBadRelease : public ::testing::TestWithParam<std::tuple<ShellOf, BadRelease>> {};

TEST_P(PmBadRelease, IsRefusedWithTheReasonInTheLog) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host(c.release, sh.shell);
    host.fakes({"apt-get", "apt-cache", "dpkg-query"});
    host.state("available", {"gcc 1", "make 1", "dkms 1", "deb 1", "netcat-traditional 1"});
    for (bool install : {false, true}) {
        SCOPED_TRACE(install ? "--install" : "--check");
        Result r = host.pm({install ? "--install" : "--check", "voduza", "--logfile", "LOG"});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(host.log().find("the kernel release \"" + std::string(c.shown) +
                              "\" is not one word"),
              std::string::npos)
        << host.log();
    EXPECT_TRUE(host.calls().empty()) << lines(host.calls());
}

INSTANTIATE_TEST_SUITE_P(, PmBadRelease,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kBadReleases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A special file where the script opens one: a FIFO at the log's path, and
// a FIFO or /dev/zero as os-release, are not opened, so nothing blocks nor
// reads without end, and the answer is the same as without them.
enum class Special { FifoLog, FifoOsRelease, ZeroOsRelease };

struct SpecialCase {
    const char* name;
    Special what;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class PmSpecialFile : public ::testing::TestWithParam<std::tuple<ShellOf, SpecialCase>> {};

TEST_P(PmSpecialFile, IsNotOpened) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host("6.1.0-13-amd64", sh.shell);
    host.limit(10s, rlim_t(512) << 20);
    host.fakes({"apt-get", "apt-cache", "dpkg-query"});
    host.state("installed", {"make 1", "linux-headers-6.1.0-13-amd64 1", "dkms 1"});
    host.state("available", {"gcc 1"});
    std::string fifo = c.what == Special::FifoLog ? host.log_path() : host.dir() + "/root/etc/os-release";
    if (c.what == Special::ZeroOsRelease)
        host.system_link("/etc/os-release", "/dev/zero");
    else {
        fs::create_directories(fs::path(fifo).parent_path());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    // Where the log is a FIFO, the answer is all there is to see.
    Result check = host.pm({"--check", "voduza", "--logfile", "LOG"});
    EXPECT_EQ(check.status, 0) << check;
    EXPECT_EQ(check.out, "m gcc\n");
    EXPECT_EQ(check.err, "");
    Result install = host.install();
    EXPECT_EQ(install.status, 0) << install;
    EXPECT_EQ(install.out, "");
    EXPECT_EQ(install.err, "");
    EXPECT_NE(std::find(host.calls().begin(), host.calls().end(), "apt-get install gcc"),
              host.calls().end())
        << lines(host.calls());
    EXPECT_TRUE(host.tmp_empty());
    if (c.what == Special::FifoLog) {
        struct stat st {};
        EXPECT_EQ(lstat(host.log_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
        EXPECT_NE(host.log().find("pm.sh: /etc/os-release: not a readable regular file; not read\n"),
                  std::string::npos)
            << host.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PmSpecialFile,
    ::testing::Combine(::testing::ValuesIn(kShells),
                       ::testing::Values(SpecialCase{"FifoLog", Special::FifoLog},
                                         SpecialCase{"FifoOsRelease", Special::FifoOsRelease},
                                         SpecialCase{"ZeroOsRelease", Special::ZeroOsRelease})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A package manager that leaves a process behind with its output open (a
// maintainer script starting a daemon, say) does not hold the script: it
// ends when the package manager has.
TEST(PmDeb, AProcessThePackageManagerLeavesDoesNotHoldTheScript) {
    Host host;
    host.limit(10s, 0);
    host.fakes({"apt-get", "apt-cache", "dpkg-query"});
    host.state("installed", {"make 1", "linux-headers-6.1.0-13-amd64 1", "dkms 1"});
    host.state("available", {"gcc 1"});
    host.flag("lingers");
    Result r = host.install();
    std::string left = screen::read_file(host.dir() + "/state/lingering");
    if (!left.empty()) kill(std::stoi(left), SIGKILL);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(left.empty()) << "the stand-in left nothing behind";
    EXPECT_NE(host.log().find("Setting up gcc (1) ..."), std::string::npos) << host.log();
}

// A dpkg run cut off (a power cut during an earlier installation) makes
// apt-get refuse every installation until dpkg --configure -a finished it:
// the script finishes it, says so in the log, and installs. Without that
// state dpkg is not called.
TEST(PmDeb, AnInterruptedDpkgIsFinishedBeforeTheInstallation) {
    for (bool interrupted : {true, false}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "not interrupted");
        Host host;
        host.fakes({"apt-get", "apt-cache", "dpkg-query", "dpkg"});
        host.state("installed", {"make 1", "linux-headers-6.1.0-13-amd64 1", "dkms 1"});
        host.state("available", {"gcc 1"});
        if (interrupted) host.flag("interrupted");
        Result r = host.install();
        EXPECT_EQ(r.status, 0) << r;
        std::string calls = screen::read_file(host.dir() + "/state/calls");
        EXPECT_EQ(calls.find("dpkg --force-confdef --force-confold --configure -a") != std::string::npos,
                  interrupted) << calls;
        EXPECT_EQ(host.log().find("finishing it first") != std::string::npos, interrupted) << host.log();
        EXPECT_NE(host.log().find("Setting up gcc (1) ..."), std::string::npos) << host.log();
    }
}

TEST(PmDeb, PackageRemovedButConfiguredIsMissing) {
    Host host;
    host.fakes({"apt-get", "dpkg-query"});
    host.state("installed",
               {"gcc 1", "make 1", "linux-headers-6.1.0-13-amd64 1", "dkms 1 config-files"});
    Result r = host.check();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "o dkms\n");
    EXPECT_EQ(r.err, "");
}

// The log is root's: a link planted at its path is not appended through,
// and the installation goes on without the package manager's words.
TEST(PmDeb, ALinkAtTheLogPathIsNotWrittenThrough) {
    Host host;
    host.fakes({"apt-get", "apt-cache", "dpkg-query"});
    host.state("installed", {"make 1", "linux-headers-6.1.0-13-amd64 1", "dkms 1"});
    host.state("available", {"gcc 1"});
    const std::string target = host.dir() + "/precious";
    { std::ofstream(target) << "precious\n"; }
    fs::create_symlink(target, host.log_path());
    Result r = host.install();
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(screen::read_file(target), "precious\n");
    EXPECT_TRUE(fs::is_symlink(host.log_path()));
    EXPECT_NE(std::find(host.calls().begin(), host.calls().end(), "apt-get install gcc"),
              host.calls().end())
        << screen::read_file(host.dir() + "/state/calls");
}

// --- which package manager --------------------------------------------------

struct DetectCase {
    const char* name;
    const char* os_release;  // null: none
    std::vector<std::string> tools;
    std::string headers;  // the third line of the check's list, or "" for none found
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kRelease = "5.14.21-150500.55.19-default";

const DetectCase kDetectCases[] = {
    {"DebianTakesApt",
     "ID=debian\n",
     {"dnf", "rpm", "apt-get", "dpkg-query"},
     "m linux-headers-5.14.21-150500.55.19-default"},
    {"UbuntuTakesApt",
     "ID=ubuntu\nID_LIKE=debian\n",
     {"zypper", "rpm", "apt-get", "dpkg-query"},
     "m linux-headers-5.14.21-150500.55.19-default"},
    {"FedoraTakesDnf",
     "ID=fedora\n",
     {"apt-get", "dpkg-query", "dnf", "rpm"},
     "m kernel-devel-5.14.21-150500.55.19-default"},
    {"RockyTakesDnf",
     "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n",
     {"apt-get", "dpkg-query", "zypper", "dnf", "rpm"},
     "m kernel-devel-5.14.21-150500.55.19-default"},
    {"OldCentosTakesYum",
     "ID=\"centos\"\nID_LIKE=\"rhel fedora\"\n",
     {"zypper", "yum", "rpm"},
     "m kernel-devel-5.14.21-150500.55.19-default"},
    {"OpenSuseTakesZypper",
     "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n",
     {"apt-get", "dpkg-query", "dnf", "zypper", "rpm"},
     "m kernel-default-devel=5.14.21-150500.55.19"},
    {"SlesTakesZypper",
     "ID=\"sles\"\nID_LIKE=\"suse\"\n",
     {"dnf", "zypper", "rpm"},
     "m kernel-default-devel=5.14.21-150500.55.19"},
    {"UnknownTakesFirstFound",
     "ID=somelinux\n",
     {"zypper", "dnf", "rpm"},
     "m kernel-devel-5.14.21-150500.55.19-default"},
    {"NoOsReleaseTakesWhatThereIs",
     nullptr,
     {"zypper", "rpm"},
     "m kernel-default-devel=5.14.21-150500.55.19"},
    {"DnfNeedsRpm", "ID=fedora\n", {"dnf"}, ""},
    {"AptNeedsDpkgQuery", "ID=debian\n", {"apt-get"}, ""},
};

class PmDetect : public ::testing::TestWithParam<std::tuple<ShellOf, DetectCase>> {};

TEST_P(PmDetect, TakesTheDistributionsOwnPackageManager) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host(kRelease, sh.shell);
    host.fakes(c.tools);
    if (c.os_release) host.system_file("/etc/os-release", c.os_release);
    Result r = host.check();
    EXPECT_EQ(r.err, "");
    auto listed = split_lines(r.out);
    ASSERT_EQ(listed.size(), 4u) << r;
    if (c.headers.empty()) {
        EXPECT_EQ(r.status, kNoPackageManager) << r;
        EXPECT_EQ(listed[2], "m linux-headers-5.14.21-150500.55.19-default");
    } else {
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(listed[2], c.headers);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PmDetect, ::testing::Combine(::testing::ValuesIn(kShells), ::testing::ValuesIn(kDetectCases)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// --- no package manager -----------------------------------------------------

enum class Tree { Absent, Present, Dangling };

struct NoPmCase {
    const char* name;
    std::vector<std::string> programs;
    Tree tree;
    std::string listed;
};

void PrintTo(const NoPmCase& c, std::ostream* os) { *os << c.name; }

const NoPmCase kNoPmCases[] = {
    {"NothingThere", {}, Tree::Absent, "m gcc\nm make\nm linux-headers-6.1.0-13-amd64\no dkms\n"},
    {"CompilerAndMake", {"gcc", "make"}, Tree::Absent, "m linux-headers-6.1.0-13-amd64\no dkms\n"},
    {"OnlyTheBuildTree", {}, Tree::Present, "m gcc\nm make\no dkms\n"},
    {"BuildTreeOfRemovedHeaders",
     {"gcc", "make", "dkms"},
     Tree::Dangling,
     "m linux-headers-6.1.0-13-amd64\n"},
    {"AllButOptional", {"gcc", "make"}, Tree::Present, "o dkms\n"},
    {"Everything", {"gcc", "make", "dkms"}, Tree::Present, ""},
};

class PmNoPackageManager : public ::testing::TestWithParam<std::tuple<ShellOf, NoPmCase>> {};

TEST_P(PmNoPackageManager, CheckListsWhatTheSystemLacks) {
    const auto& [sh, c] = GetParam();
    SKIP_WITHOUT(sh);
    Host host("6.1.0-13-amd64", sh.shell);
    for (const auto& p : c.programs) host.program(p);
    host.system_file("/etc/os-release", "ID=debian\n");
    if (c.tree == Tree::Present) host.system_dir("/lib/modules/6.1.0-13-amd64/build");
    if (c.tree == Tree::Dangling)
        host.system_link("/lib/modules/6.1.0-13-amd64/build", "/usr/src/linux-headers-gone");
    Result r = host.check();
    EXPECT_EQ(r.status, kNoPackageManager) << r;
    EXPECT_EQ(r.out, c.listed);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(, PmNoPackageManager,
                         ::testing::Combine(::testing::ValuesIn(kShells),
                                            ::testing::ValuesIn(kNoPmCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(PmNoPackageManagerInstall, InstallInstallsNothingAndSaysWhy) {
    Host host;
    host.program("make");
    Result r = host.install();
    EXPECT_EQ(r.status, kNoPackageManager) << r;
    EXPECT_EQ(r.out, "m gcc\nm linux-headers-6.1.0-13-amd64\no dkms\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(host.log().find("no package manager"), std::string::npos) << host.log();
}

// --- wrong calls and broken lists --------------------------------------------

struct BadCall {
    const char* name;
    std::vector<std::string> args;
    const char* logged;  // what the log names, when the call has one
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

const BadCall kBadCalls[] = {
    {"NoArguments", {}, nullptr},
    {"CheckWithoutName", {"--check"}, nullptr},
    {"InstallWithoutLog", {"--install", "voduza"}, nullptr},
    {"TwoModes", {"--check", "voduza", "--install", "voduza", "--logfile", "LOG"}, "usage"},
    {"UnknownOption", {"--install", "voduza", "--logfile", "LOG", "--quiet"}, "usage"},
    {"UnknownCodeName", {"--install", "nosuch", "--logfile", "LOG"}, "nosuch"},
    {"CheckUnknownCodeName", {"--check", "nosuch"}, nullptr},
    {"PathAsCodeName",
     {"--install", "../packages/voduza", "--logfile", "LOG"},
     "../packages/voduza"},
    {"LockWaitWithoutSeconds", {"--install", "voduza", "--logfile", "LOG", "--lock-wait"}, "usage"},
    {"LockWaitNotANumber",
     {"--install", "voduza", "--logfile", "LOG", "--lock-wait", "5s"},
     "usage"},
    {"LockWaitNegative", {"--install", "voduza", "--logfile", "LOG", "--lock-wait", "-1"}, "usage"},
    {"LockWaitTooLong",
     {"--install", "voduza", "--logfile", "LOG", "--lock-wait", "86401"},
     "usage"},
    {"LockWaitTwice",
     {"--install", "voduza", "--logfile", "LOG", "--lock-wait", "1", "--lock-wait", "2"},
     "usage"},
};

class PmBadCall : public ::testing::TestWithParam<BadCall> {};

TEST_P(PmBadCall, FailsQuietlyWithTheReasonInTheLog) {
    const auto& c = GetParam();
    Host host;
    host.fakes({"apt-get", "dpkg-query"});
    Result r = host.pm(c.args);
    EXPECT_TRUE(plain_failure(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.logged) {
        EXPECT_NE(host.log().find(c.logged), std::string::npos) << host.log();
    }
    EXPECT_TRUE(host.calls().empty()) << lines(host.calls());
}

INSTANTIATE_TEST_SUITE_P(, PmBadCall, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// With --lock-wait the package manager's calls wait, all together, at most
// that long for another one's lock: each gets what is left of it (leading
// zeros read as decimal); without it each gets the script's own 10 s.
struct LockWaitCase {
    const char* name;
    std::vector<std::string> extra;
    const char* timeout;  // the DPkg::Lock::Timeout of the install call
    bool counts_down;     // what is left of a wait: a second less may be left
};
void PrintTo(const LockWaitCase& c, std::ostream* os) { *os << c.name; }

class PmLockWait : public ::testing::TestWithParam<LockWaitCase> {};

TEST_P(PmLockWait, GivesThePackageManagerWhatIsLeft) {
    Host host;
    host.fakes({"apt-get", "apt-cache", "dpkg-query"});
    host.state("available", {"gcc 4:12.2.0-3", "make 4.3-4.1",
                             "linux-headers-6.1.0-13-amd64 6.1.55-1", "dkms 3.0.10-8"});
    host.flag("locked");
    std::vector<std::string> args{"--install", "voduza", "--logfile", "LOG"};
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    Result r = host.pm(args);
    EXPECT_EQ(r.status, kLocked) << host.log();
    std::vector<std::string> installs;
    for (const auto& call : host.calls())
        if (call.find(" install ") != std::string::npos) installs.push_back(call);
    ASSERT_EQ(installs.size(), 1u) << lines(host.calls());
    // The deadline is counted in whole seconds from the start of the
    // script: a second may pass before the call, which then gets one less.
    const std::string timeout = GetParam().timeout;
    std::string earlier = timeout;
    if (GetParam().counts_down) earlier = std::to_string(std::stoi(timeout) - 1);
    const bool given = installs[0].find("-o DPkg::Lock::Timeout=" + timeout + " ") != std::string::npos;
    const bool a_second_later =
        installs[0].find("-o DPkg::Lock::Timeout=" + earlier + " ") != std::string::npos;
    EXPECT_TRUE(given || a_second_later) << installs[0];
}

INSTANTIATE_TEST_SUITE_P(
    , PmLockWait,
    ::testing::Values(LockWaitCase{"Without", {}, "10", false},
                      LockWaitCase{"None", {"--lock-wait", "0"}, "0", false},
                      LockWaitCase{"Some", {"--lock-wait", "4"}, "4", true},
                      LockWaitCase{"LeadingZeros", {"--lock-wait", "000300"}, "300", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadList {
    const char* name;
    const char* text;  // null: the list is a directory
};

void PrintTo(const BadList& c, std::ostream* os) { *os << c.name; }

const BadList kBadLists[] = {
    {"UnknownClass", "m deb gcc\nx deb make\n"},
    {"UnknownFamily", "m deb gcc\nm debian make\n"},
    {"MissingPackage", "m deb gcc\nm deb\n"},
    {"ProbeWithoutNone", "m deb gcc command:gcc\n"},
    {"NoneWithoutProbe", "m deb gcc\nm none gcc\n"},
    {"NothingForThisFamily", "m redhat gcc\nm suse gcc\n"},
    {"OnlyComments", "# m deb gcc\n\n"},
    {"KernelLineWithoutName", "m deb gcc\nkernel deb +debug\n"},
    {"KernelLineOfNoFamily", "m deb gcc\nkernel none +debug kernel-debug\n"},
    {"KernelNameWithoutKernelLine", "m deb gcc\nm deb @KERNEL@-headers\n"},
    {"NotAFile", nullptr},
};

class PmBadList : public ::testing::TestWithParam<BadList> {};

TEST_P(PmBadList, IsAFailureNamedInTheLog) {
    const auto& c = GetParam();
    Host host;
    host.fakes({"apt-get", "dpkg-query"});
    host.state("available", {"gcc 1", "make 1"});
    std::string copy = host.dir() + "/package/installer";
    fs::create_directories(copy + "/packages");
    fs::copy_file(kScript, copy + "/pm.sh");
    if (c.text)
        write(copy + "/packages/broken.list", c.text);
    else
        fs::create_directories(copy + "/packages/broken.list");
    for (bool install : {false, true}) {
        SCOPED_TRACE(install ? "--install" : "--check");
        Result r = install ? host.pm({"--install", "broken", "--logfile", "LOG"}, copy + "/pm.sh")
                           : host.pm({"--check", "broken"}, copy + "/pm.sh");
        EXPECT_TRUE(plain_failure(r));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(host.log().find("broken.list"), std::string::npos) << host.log();
    for (const auto& call : host.calls()) EXPECT_FALSE(call.starts_with("apt-get")) << call;
}

INSTANTIATE_TEST_SUITE_P(, PmBadList, ::testing::ValuesIn(kBadLists),
                         [](const auto& info) { return std::string(info.param.name); });

// --- this machine -----------------------------------------------------------

// The only run against real programs: the check, which reads the database.
TEST(PmThisMachine, CheckAnswersWithAWellFormedList) {
    Result r = run({"./installer/pm.sh", "--check", "voduza"}, screen::default_env(), kPackage);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.empty() || r.out.back() == '\n') << r;
    bool optional_seen = false;
    for (const auto& l : split_lines(r.out)) {
        bool well_formed = l.size() > 2 && (l[0] == 'm' || l[0] == 'o') && l[1] == ' ' &&
                           l.find_first_of(" \t\r\v\f", 2) == std::string::npos;
        EXPECT_TRUE(well_formed) << l;
        if (l.starts_with("o")) optional_seen = true;
        EXPECT_FALSE(optional_seen && l.starts_with("m")) << "mandatory after optional:\n" << r.out;
    }
}

}  // namespace
