// The package's own scripts, run in the sandbox: the tools' installation,
// upgrade and removal, the X server detection and the two host probes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "harness/sandbox.h"

namespace screen {
namespace {

namespace fs = std::filesystem;
using Lines = std::set<std::string>;

const std::string kToolsDir = "/usr/lib/brivane-tools";
const std::string kManifest = kToolsDir + "/manifest";
const std::string kInstalled = kToolsDir + "/install";
// The kernel's side of the tools' module in the sandbox (see sandbox-run).
const std::string kStandIn = "/run/brivane-tools-kernel-standin";
const std::string kModulesLoad = "/usr/lib/modules-load.d/brivane-tools.conf";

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

// Turns the tools' tree into the next version's: it drops a file, adds one
// in new directories, changes one's text and another's mode.
::testing::AssertionResult make_next_version(const fs::path& tree) {
    std::error_code ec;
    if (!fs::remove(tree / "usr/sbin/brivane-tools-info", ec))
        return ::testing::AssertionFailure() << "cannot drop a file: " << ec.message();
    if (!write(tree / "usr/lib/brivane-tools/share/doc/NOTES", "notes\n") ||
        !write(tree / "usr/lib/brivane-tools/bin/brivane-tools-info", "#!/bin/sh\necho next\n",
               fs::perms(0755)))
        return ::testing::AssertionFailure() << "cannot write the next version's files";
    fs::permissions(tree / "usr/lib/brivane-tools/VERSION", fs::perms(0755), ec);
    if (ec) return ::testing::AssertionFailure() << "cannot change a mode: " << ec.message();
    return ::testing::AssertionSuccess();
}

// What the sandbox's overlays hold for /usr/lib and /usr/sbin: every path
// with its type, mode and contents. Nothing a script did inside the sandbox
// escapes it, so when this is unchanged, the script changed nothing.
Lines overlay_contents(const Sandbox& sb) {
    Lines out;
    for (const char* layer : {"usrlib", "usrsbin"}) {
        fs::path upper = fs::path(sb.dir()) / layer / "upper";
        for (const auto& e : fs::recursive_directory_iterator(upper)) {
            std::ostringstream line;
            line << std::oct << static_cast<unsigned>(e.symlink_status().permissions()) << std::dec
                 << " " << static_cast<int>(e.symlink_status().type()) << " "
                 << fs::relative(e.path(), upper.parent_path().parent_path()).string();
            if (e.is_regular_file() && !e.is_symlink()) line << " " << read_file(e.path().string());
            out.insert(line.str());
        }
    }
    return out;
}

class ToolsInstall : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        sb.use_package_script(Sandbox::kInstall);
        auto r = sb.shell("uname -r");
        ASSERT_EQ(r.status, ExitStatus::code(0));
        release = r.out.substr(0, r.out.find('\n'));
    }

    // The module's file for the running kernel, as the manifest names it.
    std::string module_file() const { return "/lib/modules/" + release + "/extra/brivane_tools.ko"; }
    // The stand-in's file `name` (its calls, loaded/NAME, ...), as the sandbox holds it.
    fs::path stand_in(const std::string& name) const {
        return fs::path(sb.dir()) / "run" / kStandIn.substr(5) / name;
    }
    bool module_loaded() const { return fs::exists(stand_in("loaded/brivane_tools")); }

    std::string release;

    fs::path tree() const { return sb.package_root() + "/tools"; }
    // The package's tools version, the first line of its VERSION.
    std::string package_version() const {
        std::string version = read_file((tree() / "usr/lib/brivane-tools/VERSION").string());
        return version.substr(0, version.find('\n'));
    }
    // Puts the dkms stand-in beside the others: the module is built through it.
    bool use_dkms() const { return fs::copy_file(stand_in("optional/dkms"), stand_in("dkms")); }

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
    void run(const std::string& command, Timeout timeout = kDefaultTimeout) {
        Lines package = package_state();
        auto r = sb.shell(command, {}, timeout);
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
        // One shell compares every file, which says those that differ.
        std::string compare = ":";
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
                compare += "\ncmp " + shell_quote(entry.path().string()) + " " +
                           shell_quote(path) + " || echo " + shell_quote(path + " differs");
            }
        }
        auto compared = sb.shell(compare, {}, 60s);
        EXPECT_EQ(compared.status, ExitStatus::code(0)) << compared.err;
        EXPECT_EQ(compared.out, "");
        added.insert(listed(kInstalled, false, true));
        added.insert(listed(kManifest, false, false));
        entries.insert("f " + kInstalled);
        // The kernel module for the running kernel, as the stand-in built
        // it, and the file that loads it at boot, with the directories
        // that were not there; /lib may be a link to usr/lib.
        const std::string lib = fs::weakly_canonical("/lib").string();
        for (const auto& [path, dir] :
             std::vector<std::pair<std::string, bool>>{{"/lib/modules", true},
                                                       {"/lib/modules/" + release, true},
                                                       {"/lib/modules/" + release + "/extra", true},
                                                       {module_file(), false},
                                                       {"/usr/lib/modules-load.d", true},
                                                       {kModulesLoad, false}}) {
            std::string seen = path.starts_with("/lib/") ? lib + path.substr(4) : path;
            if (dir && had.count(seen)) continue;
            added.insert(listed(seen, dir, false));
            entries.insert((dir ? "d " : "f ") + path);
        }
        const std::string version = package_version();
        const std::string module =
            "stand-in kernel module\n#define BRIVANE_TOOLS_VERSION \"" + version + "\"\n";
        EXPECT_EQ(sb.shell("cat " + module_file()).out, module);
        // The one loaded is the one installed, and the kernel's module
        // list names it alone, not an old version kept during the run.
        EXPECT_EQ(read_file(stand_in("loaded/brivane_tools").string()), module);
        EXPECT_EQ(read_file(stand_in("deps/" + release).string()), module_file() + "\n");
        EXPECT_EQ(sb.shell("grep -v '^#' " + kModulesLoad).out, "brivane_tools\n");
        EXPECT_TRUE(module_loaded());
        EXPECT_EQ(difference(before, state()), missing_from(added, before, "new:  "));
        EXPECT_EQ(manifest(), entries);
        EXPECT_EQ(sb.shell("cmp ./install " + kInstalled).status, ExitStatus::code(0));
    }
};

TEST_F(ToolsInstall, InstallUpgradeRemoveLeavesTheSystemAsBefore) {
    Lines before = state();
    ASSERT_FALSE(before.empty());
    run("./install --install");
    expect_installed(before);
    auto info = sb.shell("/usr/sbin/brivane-tools-info");
    EXPECT_EQ(info.status, ExitStatus::code(0)) << info.out;
    EXPECT_TRUE(info.out.starts_with("Brivane Tools ")) << info.out;

    ASSERT_TRUE(make_next_version(tree()));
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

// Somebody's own file under a name of the tools: installing over it would
// lose it, and a removal would then delete it.
struct ForeignFile {
    const char* name;
    const char* path;
};

void PrintTo(const ForeignFile& c, std::ostream* os) { *os << c.name; }

class AFileInTheWay : public ToolsInstall, public ::testing::WithParamInterface<ForeignFile> {};

TEST_P(AFileInTheWay, IsNotTakenOver) {
    const std::string path = GetParam().path;
    run("mkdir -p " + shell_quote(fs::path(path).parent_path().string()) +
        " && echo 'admin script' > " + shell_quote(path));
    Lines before = state(), package = package_state();
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(path + " is there already"), std::string::npos) << r.out;
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_EQ(difference(package, package_state()), "");
    EXPECT_EQ(sb.shell("cat " + shell_quote(path)).out, "admin script\n");
}

INSTANTIATE_TEST_SUITE_P(
    Places, AFileInTheWay,
    ::testing::Values(ForeignFile{"AProgram", "/usr/sbin/brivane-tools-info"},
                      ForeignFile{"TheInstalledScript", "/usr/lib/brivane-tools/install"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the kernel module -----------------------------------------------------

// The module is built once per run in the journal's scratch directory,
// against the kernel's build tree (the stand-in's here), the module lists
// updated and the module loaded; an upgrade unloads the old one first, and
// the removal unloads it before its files go.
TEST_F(ToolsInstall, TheModuleIsBuiltLoadedReloadedAndUnloadedByTheRemoval) {
    Lines before = state();
    run("./install --install");
    expect_installed(before);
    auto calls = split_lines(read_file(stand_in("calls").string()));
    ASSERT_EQ(calls.size(), 3u) << read_file(stand_in("calls").string());
    EXPECT_TRUE(calls[0].starts_with("make -C " + kStandIn + "/build M=" + kToolsDir + "/build.new-"))
        << calls[0];
    EXPECT_TRUE(calls[0].ends_with("/src modules")) << calls[0];
    EXPECT_EQ(calls[1], "depmod -a " + release);
    EXPECT_EQ(calls[2], "modprobe brivane_tools");

    fs::remove(stand_in("calls"));
    ASSERT_TRUE(make_next_version(tree()));
    run("./install --install");
    expect_installed(before);
    calls = split_lines(read_file(stand_in("calls").string()));
    ASSERT_EQ(calls.size(), 4u) << read_file(stand_in("calls").string());
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"depmod -a " + release, "modprobe -r brivane_tools",
                                        "modprobe brivane_tools"}));

    fs::remove(stand_in("calls"));
    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
    EXPECT_EQ(read_file(stand_in("calls").string()),
              "modprobe -r brivane_tools\ndepmod -a " + release + "\n");
}

// A tools tree without a module's source (a version that had none) builds
// none and loads none; the rest goes in and out as ever.
TEST_F(ToolsInstall, ATreeWithoutAModuleBuildsNone) {
    fs::remove_all(tree() / "usr/lib/brivane-tools/module");
    Lines before = state();
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_NE(r.out.find("the tools tree holds no kernel module source"), std::string::npos) << r.out;
    for (const auto& entry : manifest()) {
        EXPECT_EQ(entry.find("/lib/modules"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("modules-load.d"), std::string::npos) << entry;
    }
    EXPECT_FALSE(fs::exists(stand_in("calls")));
    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
}

// A run that uses the stand-in says so first: a guest never has it.
TEST_F(ToolsInstall, AStandInSaysSoAtTheTop) {
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_TRUE(r.out.starts_with("install: TEST STAND-IN: " + kStandIn + " is there")) << r.out;
}

// What the module step cannot do ends the installation, undone: the
// system, and the module that was loaded, as they were; a build that fails
// leaves its whole output and, told apart, its last lines.
struct ModuleFailure {
    const char* name;
    const char* file;  // of the stand-in's, that makes it fail
    bool upgrade;      // over an installed older version
    const char* told;
};

void PrintTo(const ModuleFailure& c, std::ostream* os) { *os << c.name; }

class ModuleFails : public ToolsInstall, public ::testing::WithParamInterface<ModuleFailure> {};

TEST_P(ModuleFails, TheInstallationIsUndone) {
    const ModuleFailure& c = GetParam();
    std::string loaded_before;
    if (c.upgrade) {
        run("./install --install");
        loaded_before = read_file(stand_in("loaded/brivane_tools").string());
        ASSERT_FALSE(loaded_before.empty());
        ASSERT_TRUE(make_next_version(tree()));
    }
    Lines before = state(), package = package_state();
    ASSERT_TRUE(write(stand_in(c.file), ""));
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("install: the installation failed; what it had changed was undone\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_EQ(difference(package, package_state()), "");
    if (c.upgrade) {
        EXPECT_EQ(read_file(stand_in("loaded/brivane_tools").string()), loaded_before);
    } else {
        EXPECT_FALSE(module_loaded());
    }
    if (std::string(c.file) == "build-fails") {
        // All of the build's output, then its last fifteen lines told apart.
        EXPECT_NE(r.out.find("stand-in build error 1\n"), std::string::npos) << r.out;
        size_t last = r.out.find("install: the kernel module brivane_tools did not build for Linux " +
                                 release + "; the build's last lines:\n");
        ASSERT_NE(last, std::string::npos) << r.out;
        std::string tail = r.out.substr(last);
        EXPECT_NE(tail.find("install:   make: *** [Makefile:1: modules] Error 2\n"), std::string::npos)
            << tail;
        EXPECT_NE(tail.find("stand-in build error 17\n"), std::string::npos) << tail;
        EXPECT_EQ(tail.find("stand-in build error 16\n"), std::string::npos) << tail;
    }
    // And once the cause is gone, the next run installs.
    fs::remove(stand_in(c.file));
    run("./install --install");
    EXPECT_TRUE(module_loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ModuleFails,
    ::testing::Values(
        ModuleFailure{"Build", "build-fails", false, "the kernel module did not build"},
        ModuleFailure{"BuildOfTheUpgrade", "build-fails", true, "the kernel module did not build"},
        ModuleFailure{"Load", "load-fails", false, "cannot load the kernel module brivane_tools"},
        ModuleFailure{"LoadOfTheUpgrade", "load-fails", true,
                      "cannot load the kernel module brivane_tools"}),
    [](const auto& info) { return std::string(info.param.name); });

// A module that cannot be unloaded (in use) stops the removal before it
// removes anything; once it can be, the removal goes through.
TEST_F(ToolsInstall, TheRemovalStopsWhileTheModuleCannotBeUnloaded) {
    Lines before = state();
    run("./install --install");
    Lines installed = state();
    ASSERT_TRUE(write(stand_in("unload-fails"), ""));
    auto r = sb.shell(kInstalled + " --remove");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_NE(r.out.find("modprobe: FATAL: Module brivane_tools is in use.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot unload the kernel module brivane_tools or remove its dkms registration;"
                         " nothing else was removed"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(difference(installed, state()), "");
    EXPECT_TRUE(module_loaded());
    fs::remove(stand_in("unload-fails"));
    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
}

// Without a build tree for the running kernel (headers of another one, or
// none), make says so and the run is undone.
TEST_F(ToolsInstall, NoBuildTreeFailsTheInstallation) {
    Lines before = state();
    // The stand-in's make, told to build against a tree that is not there,
    // fails as make does.
    ASSERT_TRUE(write(stand_in("make"),
                      "#!/bin/sh\necho \"make: *** $2: No such file or directory.  Stop.\"\nexit 2\n",
                      fs::perms(0755)));
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_NE(r.out.find("install:   make: *** " + kStandIn + "/build: No such file or directory.  Stop.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(difference(before, state()), "");
}

// With dkms on the guest, the module is registered with it (its source
// copied where dkms keeps sources), built and installed by it for the
// running kernel; the manifest lists the registration, which an
// installation of the same version keeps and the removal takes away.
TEST_F(ToolsInstall, WithDkmsTheModuleIsRegisteredBuiltAndRemoved) {
    ASSERT_TRUE(use_dkms());
    const std::string version = package_version();
    Lines before = state();
    run("./install --install");
    Lines entries = manifest();
    EXPECT_TRUE(entries.count("m " + version)) << ::testing::PrintToString(entries);
    EXPECT_TRUE(entries.count("f " + kModulesLoad));
    EXPECT_FALSE(entries.count("f " + module_file()));
    EXPECT_TRUE(fs::is_directory(stand_in("registry/brivane-tools/" + version)));
    EXPECT_NE(read_file(stand_in("src/brivane-tools-" + version + "/dkms.conf").string())
                  .find("PACKAGE_VERSION=\"" + version + "\"\n"),
              std::string::npos);
    EXPECT_EQ(sb.shell("test -f /lib/modules/" + release + "/updates/dkms/brivane_tools.ko").status,
              ExitStatus::code(0));
    EXPECT_TRUE(module_loaded());

    run("./install --install");
    EXPECT_EQ(manifest(), entries);
    auto calls = split_lines(read_file(stand_in("calls").string()));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("dkms add "); }),
              1);
    EXPECT_TRUE(module_loaded());

    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
    EXPECT_FALSE(fs::exists(stand_in("registry/brivane-tools")));
    EXPECT_FALSE(fs::exists(stand_in("src/brivane-tools-" + version)));
}

// dkms 2 (Debian 11) names a registration "NAME, VERSION" where dkms 3 says
// "NAME/VERSION": the script reads both, so a second installation does not
// register the version again and the removal takes it away.
TEST_F(ToolsInstall, WithDkms2TheRegistrationIsReadAndRemoved) {
    ASSERT_TRUE(use_dkms());
    ASSERT_TRUE(write(stand_in("dkms-2"), ""));
    const std::string version = package_version();
    Lines before = state();
    run("./install --install");
    EXPECT_TRUE(fs::is_directory(stand_in("registry/brivane-tools/" + version)));
    EXPECT_TRUE(module_loaded());
    run("./install --install");
    auto calls = split_lines(read_file(stand_in("calls").string()));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("dkms add "); }),
              1);
    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
    EXPECT_FALSE(fs::exists(stand_in("registry/brivane-tools")));
    EXPECT_FALSE(fs::exists(stand_in("src/brivane-tools-" + version)));
}

// A build through dkms that fails takes the registration away again, with
// the rest, and shows the last lines of the build's own log.
TEST_F(ToolsInstall, WithDkmsAFailedBuildIsUndone) {
    ASSERT_TRUE(use_dkms());
    ASSERT_TRUE(write(stand_in("build-fails"), ""));
    Lines before = state();
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    size_t last = r.out.find("the build's last lines:\n");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stand-in build error 30\n", last), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed brivane-tools/", last), std::string::npos) << r.out;
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(fs::exists(stand_in("registry/brivane-tools")));
    EXPECT_TRUE(fs::is_empty(stand_in("src")));
    EXPECT_FALSE(module_loaded());
}

// A power cut during dkms's build of a first installation: the journal
// ends at the registration, and of dkms's copy of the source only empty
// files reached the disk, so dkms can neither list nor remove the
// registration, and refuses to add the version again. The build had ended
// (built-RELEASE) or was stopped half-way (building-RELEASE: a kernel's
// directory without the module, which dkms does not remove). The next run,
// an installation or a removal from the package, gives the registration
// its dkms.conf again, has dkms remove it, removes what dkms keeps of it,
// undoes the rest of the cut-off run, and goes on.
class CutDkmsBuild : public ToolsInstall,
                     public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(CutDkmsBuild, IsUndoneByTheNextRun) {
    const std::string command = std::get<0>(GetParam());
    const std::string stage = std::get<1>(GetParam());
    ASSERT_TRUE(use_dkms());
    const std::string version = package_version();
    Lines before = state();
    const std::string reg = kStandIn + "/registry/brivane-tools/" + version;
    const std::string src = kStandIn + "/src/brivane-tools-" + version;
    run("mkdir -p " + kToolsDir + "/build.new-4242/src " + reg + " " + src + " && ln -s " + src + " " +
        reg + "/source && : > " + src + "/dkms.conf && : > " + src + "/brivane_tools.c && : > " + reg +
        "/" + stage + release + " && printf '# Brivane Tools: what an installation is changing\\nd " +
        kToolsDir + "\\nw " + kToolsDir + "/build.new-4242\\nm " + version + "\\n' > " + kToolsDir +
        "/journal");
    // dkms cannot read the registration.
    auto status = sb.shell(kStandIn + "/dkms status -m brivane-tools");
    ASSERT_EQ(status.out, "");

    auto r = sb.shell(command);
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("install: found dkms's registration of brivane-tools/" + version +
                         " damaged: dkms cannot read it\n"
                         "install: gave dkms's registration of brivane-tools/" + version +
                         " its dkms.conf again\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("install: undid what an interrupted installation had begun\n"),
              std::string::npos)
        << r.out;
    if (command == "./install --install") {
        EXPECT_TRUE(manifest().count("m " + version)) << ::testing::PrintToString(manifest());
        EXPECT_TRUE(module_loaded());
        EXPECT_NE(read_file(stand_in("src/brivane-tools-" + version + "/dkms.conf").string())
                      .find("PACKAGE_VERSION=\"" + version + "\"\n"),
                  std::string::npos);
        run(kInstalled + " --remove");
    }
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
    EXPECT_FALSE(fs::exists(stand_in("registry/brivane-tools")));
    EXPECT_FALSE(fs::exists(stand_in("src/brivane-tools-" + version)));
}

INSTANTIATE_TEST_SUITE_P(Runs, CutDkmsBuild,
                         ::testing::Combine(::testing::Values("./install --install", "./install --remove"),
                                            ::testing::Values("built-", "building-")),
                         [](const auto& info) {
                             std::string run = std::get<0>(info.param);
                             std::string stage = std::get<1>(info.param);
                             return std::string(run.ends_with("--install") ? "Installation" : "Removal") +
                                    (stage == "built-" ? "AfterTheBuild" : "DuringTheBuild");
                         });

// The module compiles for real, without a warning, against a Debian
// kernel's headers (scripts/install-deps.sh --test installs them), through
// the tools' script's own make path: no stand-in, uname telling that
// kernel's release, and a depmod and modprobe on the PATH that only take
// notes (modprobe marks the module loaded in a /sys/module of the
// sandbox's own), since this machine runs another kernel, which is never
// touched.
class RealBuild : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        // Before the first command in the sandbox, which would copy it.
        ASSERT_TRUE(write(fs::path(sb.dir()) / "no-kernel-standin", ""));
        sb.use_package_script(Sandbox::kInstall);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/usr/src", ec)) {
            std::string name = e.path().filename().string();
            if (!name.starts_with("linux-headers-") || name.ends_with("-common")) continue;
            std::string rel = name.substr(std::string("linux-headers-").size());
            if (fs::exists("/lib/modules/" + rel + "/build/Makefile")) release = rel;
        }
        ASSERT_FALSE(release.empty())
            << "no Debian kernel headers in /usr/src with /lib/modules/RELEASE/build"
               " (scripts/install-deps.sh --test installs them)";
        fs::path fakes = fs::path(sb.dir()) / "fakes";
        fs::create_directories(fakes);
        fs::copy_file(fs::path(FIXTURES_DIR) / "kernel-standin/depmod", fakes / "depmod");
        ASSERT_TRUE(write(fakes / "modprobe",
                          "#!/bin/sh\n"
                          "printf 'modprobe %s\\n' \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                          "if [ \"$1\" = -r ]; then rmdir \"/sys/module/$2\"; else mkdir \"/sys/module/$1\"; fi\n",
                          fs::perms(0755)));
        fs::copy_file(fs::path(FIXTURES_DIR) / "pm/uname", fakes / "uname");
        env = {"PATH=" + fakes.string() + ":/usr/sbin:/usr/bin:/sbin:/bin", "FAKE_UNAME_R=" + release};
    }

    std::string release;
    std::vector<std::string> env;
};

TEST_F(RealBuild, TheModuleCompilesAgainstDebianHeadersWithoutWarnings) {
    const std::string sysfs = "mount -t tmpfs tmpfs /sys/module || exit 125\n";
    auto r = sb.shell(sysfs + "./install --install && test -d /sys/module/brivane_tools", env, 120s);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
    EXPECT_EQ(r.out.find("TEST STAND-IN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("building the kernel module brivane_tools for Linux " + release +
                         " with make, against /lib/modules/" + release + "/build\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("brivane_tools.ko\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
    std::string version = read_file(sb.package_root() + "/tools/usr/lib/brivane-tools/VERSION");
    version = version.substr(0, version.find('\n'));
    // A kernel module of that release, with the tools' version in it.
    std::string ko = sb.dir() + "/module.ko";
    auto copied = sb.shell("cp /lib/modules/" + release + "/extra/brivane_tools.ko " + shell_quote(ko));
    ASSERT_EQ(copied.status, ExitStatus::code(0)) << copied.out;
    std::string module = read_file(ko);
    EXPECT_TRUE(module.starts_with("\x7f" "ELF"));
    EXPECT_NE(module.find(std::string("vermagic=") + release + " "), std::string::npos);
    EXPECT_NE(module.find(std::string("version=") + version + '\0'), std::string::npos);
    EXPECT_NE(module.find("license=GPL"), std::string::npos);
    EXPECT_EQ(read_file(sb.dir() + "/fakes/calls"), "depmod -a " + release + "\nmodprobe brivane_tools\n");
    EXPECT_EQ(sb.shell("cat /usr/lib/modules-load.d/brivane-tools.conf").out,
              "# Brivane Tools: their kernel module, loaded at boot\nbrivane_tools\n");

    auto removed = sb.shell(sysfs + "mkdir /sys/module/brivane_tools && " + kInstalled + " --remove", env);
    EXPECT_EQ(removed.status, ExitStatus::code(0)) << removed.out;
    EXPECT_NE(sb.shell("test -e /lib/modules/" + release + "/extra").status, ExitStatus::code(0));
    EXPECT_NE(read_file(sb.dir() + "/fakes/calls").find("modprobe -r brivane_tools\n"), std::string::npos);
}

// Without a compiler the real build fails: the installation is undone,
// with the build's last lines.
TEST_F(RealBuild, WithoutACompilerTheInstallationIsUndone) {
    // Debian's kernel headers call the compiler their kernel was built
    // with by its versioned name.
    for (const char* name : {"gcc", "gcc-10", "gcc-12", "gcc-14"})
        ASSERT_TRUE(write(fs::path(sb.dir()) / "fakes" / name,
                          "#!/bin/sh\necho \"sh: 1: gcc: not found\" >&2\nexit 127\n", fs::perms(0755)));
    auto r = sb.shell("./install --install", env, 120s);
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    size_t last = r.out.find("the build's last lines:\n");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gcc: not found", last), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("install: the installation failed; what it had changed was undone\n"),
              std::string::npos)
        << r.out;
    auto left = sb.shell("ls -d " + kToolsDir + " /lib/modules/" + release + "/extra " + kModulesLoad +
                         " 2>/dev/null");
    EXPECT_EQ(left.out, "");
}

// The information command says whether the module is loaded, and then
// what it tells under /sys (here a stand-in of sysfs in the sandbox).
TEST_F(ToolsInstall, InfoTellsWhetherTheModuleIsLoaded) {
    run("./install --install");
    std::string version = read_file((tree() / "usr/lib/brivane-tools/VERSION").string());
    auto off = sb.shell("/usr/sbin/brivane-tools-info");
    EXPECT_EQ(off.status, ExitStatus::code(0));
    EXPECT_EQ(off.out, "Brivane Tools " + version + "Kernel module brivane_tools: not loaded\n");
    auto on = sb.shell(
        "{ mount -t tmpfs tmpfs /sys/module && mkdir /sys/module/brivane_tools &&"
        "  echo " + shell_quote(version.substr(0, version.size() - 1)) +
        " > /sys/module/brivane_tools/version &&"
        "  mount -t tmpfs tmpfs /sys/kernel && mkdir /sys/kernel/brivane_tools &&"
        "  echo SIGNATURE123 > /sys/kernel/brivane_tools/hypervisor; } || exit 125\n"
        "/usr/sbin/brivane-tools-info");
    EXPECT_EQ(on.status, ExitStatus::code(0)) << on.out << on.err;
    EXPECT_EQ(on.out, "Brivane Tools " + version + "Kernel module brivane_tools: loaded, version " +
                          version.substr(0, version.size() - 1) + ", hypervisor SIGNATURE123\n");
}

// Merged systems have /usr/sbin as a link to bin: the tools go through it,
// and a removal takes them away again.
TEST_F(ToolsInstall, UsrSbinAsALinkToBin) {
    std::string up = shell_quote(sb.dir() + "/usr/upper"), work = shell_quote(sb.dir() + "/usr/work");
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

// --- what reaches the disk when -------------------------------------------

// One system call of a run as strace writes it (with -f and -y: the
// process id first, descriptors with their paths).
struct Call {
    std::string name, line;
    bool ok;
};

std::vector<Call> calls_of(const std::string& trace) {
    std::vector<Call> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::size_t start = line.find(' ');
        if (start == std::string::npos) continue;
        start = line.find_first_not_of(' ', start);
        const std::size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos) continue;
        const std::size_t result = line.rfind(" = ");
        const bool ok = result != std::string::npos && line.compare(result + 3, 2, "-1") != 0;
        out.push_back({line.substr(start, paren - start), line, ok});
    }
    return out;
}

// The first quoted text of a call's line: its first path.
std::string first_path(const Call& c) {
    const std::size_t open = c.line.find('"');
    if (open == std::string::npos) return "";
    const std::size_t close = c.line.find('"', open + 1);
    return close == std::string::npos ? "" : c.line.substr(open + 1, close - open - 1);
}

bool is_sync(const Call& c) {
    return c.ok && (c.name == "sync" || c.name == "syncfs" || c.name == "fsync" ||
                    c.name == "fdatasync");
}

bool is_rename(const Call& c) { return c.ok && c.name.starts_with("rename"); }

// A call that changes a name or a file at the tools' places, but the
// journal's own writes.
bool is_change(const Call& c) {
    if (!c.ok) return false;
    const std::string path = first_path(c);
    const bool tools = path.starts_with("/usr/lib/brivane-tools") ||
                       path.starts_with("/usr/sbin/brivane-tools");
    if (!tools || path.ends_with("/journal")) return false;
    if (c.name == "openat") return c.line.find("O_CREAT") != std::string::npos;
    return c.name.starts_with("rename") || c.name.starts_with("link") ||
           c.name.starts_with("unlink") || c.name.starts_with("mkdir") || c.name == "rmdir" ||
           c.name.starts_with("fchmod") || c.name == "chmod";
}

// A call that writes a file's data or mode, or makes a name for it.
bool writes(const Call& c) {
    if (!c.ok) return false;
    if (c.name == "openat" || c.name == "open")
        return c.line.find("O_WRONLY") != std::string::npos ||
               c.line.find("O_RDWR") != std::string::npos ||
               c.line.find("O_CREAT") != std::string::npos;
    return c.name.starts_with("write") || c.name == "copy_file_range" || c.name == "sendfile" ||
           c.name.starts_with("fchmod") || c.name == "chmod" || c.name.starts_with("link");
}

bool journal_write(const Call& c) {
    return c.ok && c.name == "write" && c.line.find("/journal>") != std::string::npos;
}

class Durability : public ToolsInstall {
protected:
    // The calls of `command` in the sandbox under strace.
    std::vector<Call> traced(const std::string& command) {
        const std::string trace = sb.dir() + "/trace";
        Lines package = package_state();
        auto r = sb.shell("strace -f -y -qq -o " + shell_quote(trace) +
                              " -e trace=%file,write,writev,copy_file_range,sendfile,"
                              "sync,syncfs,fsync,fdatasync " + command,
                          {}, 120s);
        EXPECT_EQ(r.status, ExitStatus::code(0)) << command << ":\n" << r.out << r.err;
        EXPECT_EQ(difference(package, package_state()), "");
        return calls_of(read_file(trace));
    }

    // Whether a sync lies strictly between the calls at `from` and `to`.
    static bool synced_between(const std::vector<Call>& calls, std::size_t from, std::size_t to) {
        for (std::size_t i = from + 1; i < to && i < calls.size(); ++i)
            if (is_sync(calls[i])) return true;
        return false;
    }

    // The index of the write of the line "install: done..." to the output.
    static std::size_t done_at(const std::vector<Call>& calls) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].ok && calls[i].name == "write" &&
                calls[i].line.find("\"install: done") != std::string::npos)
                return i;
        return calls.size();
    }

    // A run that installs: every new file's data and mode, and every old
    // version's link, are synced before the rename that puts the file in
    // place; every journal record before the next change; the renames
    // before the journal's "c"; what the journal protects before its
    // removal, and the removal before "done".
    void expect_durable_install(const std::vector<Call>& calls) {
        ASSERT_FALSE(calls.empty());
        int renames = 0, records = 0;
        std::size_t c_at = calls.size(), removed_at = calls.size(), last_rename = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            if (is_rename(call) && first_path(call).find(".new-") != std::string::npos) {
                ++renames;
                last_rename = i;
                const std::string source = first_path(call);
                std::size_t touched = calls.size();
                for (std::size_t j = i; j-- > 0;) {
                    const Call& before = calls[j];
                    if (!writes(before)) continue;
                    if (before.line.find('"' + source + '"') != std::string::npos ||
                        before.line.find('<' + source + '>') != std::string::npos) {
                        touched = j;
                        break;
                    }
                }
                ASSERT_LT(touched, i) << "never written: " << call.line;
                EXPECT_TRUE(synced_between(calls, touched, i))
                    << "renamed before its data was synced:\n  " << calls[touched].line << "\n  "
                    << call.line;
            }
            if (call.ok && call.name.starts_with("link") &&
                call.line.find(".old-") != std::string::npos) {
                for (std::size_t j = i + 1; j < calls.size(); ++j) {
                    if (!is_rename(calls[j])) continue;
                    EXPECT_TRUE(synced_between(calls, i, j))
                        << "an old version's link not synced before the next rename:\n  "
                        << call.line;
                    break;
                }
            }
            if (journal_write(call)) {
                ++records;
                if (call.line.find("\"c\\n\"") != std::string::npos) {
                    c_at = i;
                    EXPECT_TRUE(synced_between(calls, last_rename, i))
                        << "the journal says \"c\" before the renames were synced";
                }
                for (std::size_t j = i + 1; j < calls.size(); ++j) {
                    if (!is_change(calls[j])) continue;
                    EXPECT_TRUE(synced_between(calls, i, j))
                        << "a change before the journal's record was synced:\n  " << call.line
                        << "\n  " << calls[j].line;
                    break;
                }
            }
            if (call.ok && call.name.starts_with("unlink") &&
                first_path(call) == kToolsDir + "/journal")
                removed_at = i;
        }
        EXPECT_GT(renames, 3);
        EXPECT_GT(records, 2);
        ASSERT_LT(c_at, removed_at) << "no \"c\" before the journal's removal";
        ASSERT_LT(removed_at, calls.size()) << "the journal was not removed";
        std::size_t last_change = 0;
        for (std::size_t i = 0; i < removed_at; ++i)
            if (is_change(calls[i])) last_change = i;
        EXPECT_TRUE(synced_between(calls, last_change, removed_at))
            << "the journal removed before what it protects was synced:\n  "
            << calls[last_change].line;
        const std::size_t done = done_at(calls);
        ASSERT_LT(done, calls.size()) << "no \"done\"";
        EXPECT_TRUE(synced_between(calls, removed_at, done))
            << "\"done\" before the journal's removal was synced";
    }
};

TEST_F(Durability, AnInstallationAndAnUpgradeAreOnTheDiskBeforeTheySayDone) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    {
        SCOPED_TRACE("installation");
        expect_durable_install(traced("./install --install"));
    }
    // The next version drops a file (removed after "c") and changes others.
    ASSERT_TRUE(make_next_version(tree()));
    {
        SCOPED_TRACE("upgrade");
        expect_durable_install(traced("./install --install"));
    }
}

TEST_F(Durability, ARemovalIsOnTheDiskBeforeItSaysDone) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    run("./install --install");
    std::vector<Call> calls = traced(kInstalled + " --remove");
    std::size_t last_change = calls.size(), manifest_gone = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (is_change(calls[i])) last_change = i;
        if (calls[i].ok && calls[i].name.starts_with("rename") &&
            first_path(calls[i]) == kToolsDir)
            manifest_gone = i;
    }
    ASSERT_LT(last_change, calls.size());
    ASSERT_LT(manifest_gone, calls.size()) << "the tools' directory was not renamed away";
    // What the manifest lists is gone from the disk before the manifest.
    std::size_t before = 0;
    for (std::size_t i = 0; i < manifest_gone; ++i)
        if (is_change(calls[i])) before = i;
    EXPECT_TRUE(synced_between(calls, before, manifest_gone)) << calls[before].line;
    const std::size_t done = done_at(calls);
    ASSERT_LT(done, calls.size());
    EXPECT_TRUE(synced_between(calls, last_change, done)) << calls[last_change].line;
}

// A sync that knows no -f (an older busybox's) fails on it: each sync is
// then one of every file system, and the run goes on.
TEST_F(Durability, ASyncWithoutFileSystemsSyncsEverything) {
    const fs::path shims = fs::path(sb.dir()) / "sync-shims";
    ASSERT_TRUE(write(shims / "sync",
                      "#!/bin/sh\n"
                      "case ${1:-} in -*) echo \"refused $1\" >> \"$0.calls\"; exit 1 ;; esac\n"
                      "echo \"sync $#\" >> \"$0.calls\"\n"
                      "exec /bin/sync \"$@\"\n",
                      fs::perms(0755)));
    Lines before = state();
    run("PATH=" + shell_quote(shims.string()) + ":/usr/bin:/bin ./install --install");
    expect_installed(before);
    Lines calls = lines_of(read_file((shims / "sync.calls").string()));
    EXPECT_EQ(calls, (Lines{"refused -f", "sync 0"}));
    std::string all = read_file((shims / "sync.calls").string());
    std::size_t refused = 0, plain = 0;
    for (const auto& line : split_lines(all)) {
        if (line == "refused -f") ++refused;
        if (line == "sync 0") ++plain;
    }
    EXPECT_GT(plain, 3u);
    EXPECT_EQ(refused, plain);
}

// --- interruptions, concurrency and emptied manifests ----------------------

// A stand-in for the commands that change files (the real ones are on
// $STEPS_REAL). It counts its calls in $STEPS/count and, at call number
// $STEPS_AT, sends $STEPS_SIGNAL to the run whose process id is in
// $STEPS/pid: before the command (which is then not run) or after it, as
// $STEPS_WHEN says. The journal as it was at that moment goes to
// $STEPS/journal.
const char* kStepStandIn = R"sh(#!/bin/sh
name=${0##*/}
read -r n < "$STEPS/count"
n=$((n + 1))
echo "$n" > "$STEPS/count"
strike() {
    cat /usr/lib/brivane-tools/journal /usr/lib/brivane-tools.unfinished/journal \
        > "$STEPS/journal" 2>/dev/null
    kill -s "$STEPS_SIGNAL" "$(cat "$STEPS/pid")"
}
if [ "$n" = "${STEPS_AT:-0}" ] && [ "$STEPS_WHEN" = before ]; then strike; exit 1; fi
PATH=$STEPS_REAL "$name" "$@"
code=$?
if [ "$n" = "${STEPS_AT:-0}" ] && [ "$STEPS_WHEN" = after ]; then strike; fi
exit $code
)sh";

// Every command the script changes files with.
const char* const kChangingCommands[] = {"mkdir", "chmod", "cp", "mv", "rm", "rmdir", "ln"};

// Every program the script runs, for a machine that has busybox's alone.
const char* const kBusyboxPrograms[] = {"sh",   "mkdir", "chmod",   "cp",       "mv",   "rm",
                                        "rmdir", "ln",   "find",    "sed",      "sort", "ls",
                                        "grep", "cat",   "dirname", "basename", "sync", "sleep",
                                        "awk",  "uname", "head",    "tail", "cmp"};

std::string busybox_path() {
    for (const char* p : {"/usr/bin/busybox", "/bin/busybox"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Whether busybox's shell finds programs on the PATH, so that stand-ins
// there are run; a build that prefers its own applets runs none.
bool busybox_looks_on_path() {
    std::string probe =
        shell_quote(busybox_path()) + " sh -c 'PATH=/nonexistent; true | cat' 2>/dev/null";
    return !busybox_path().empty() && std::system(probe.c_str()) != 0;
}

// A tree of hundreds of files in a few directories goes in batches: the
// commands that change files grow with its directories, not its files,
// and a run killed in the middle of them is undone by the next one.
TEST_F(ToolsInstall, ALargeTreeGoesInBatches) {
    int files = 0;
    for (const auto& [dir, count] : {std::pair{"a", 300}, {"a/sub", 150}, {"b", 150}}) {
        for (int i = 0; i < count; ++i, ++files) {
            ASSERT_TRUE(write(tree() / "usr/lib/brivane-tools/share" / dir / ("file-" + std::to_string(i)),
                              "file " + std::to_string(i) + "\n",
                              fs::perms(i % 4 == 0 ? 0755 : 0644)));
        }
    }
    fs::path steps = fs::path(sb.dir()) / "steps";
    ASSERT_TRUE(write(steps / "stand-in", kStepStandIn, fs::perms(0755)));
    fs::create_directories(steps / "shims");
    for (const char* name : kChangingCommands) fs::create_symlink("../stand-in", steps / "shims" / name);
    // Runs `command` with the counting stand-ins, which kill it at change
    // `kill_at` (0: never); the changes it made.
    auto counted = [&](const std::string& command, int kill_at, int status) {
        auto r = sb.shell("echo 0 > \"$STEPS/count\"\n"
                          "PATH=\"$STEPS/shims:$STEPS_REAL\" /bin/sh -c"
                          " 'echo $$ > \"$STEPS/pid\"; exec \"$@\"' - " + command,
                          {"STEPS=" + steps.string(), "STEPS_REAL=/usr/bin:/bin",
                           "STEPS_AT=" + std::to_string(kill_at), "STEPS_WHEN=after",
                           "STEPS_SIGNAL=KILL"},
                          60s);
        EXPECT_EQ(r.status, ExitStatus::code(status)) << command << ":\n" << r.out << r.err;
        return std::atoi(read_file((steps / "count").string()).c_str());
    };
    // An installation's kernel module step costs programs of its own at
    // every run, however many files the tree has: its build's scratch
    // directory (made, the source copied in, its two files laid out,
    // removed at the end), its two files put in place in two directories
    // of their own, with their old versions kept at an upgrade, and the
    // stand-in kernel's own loading and module list, which run with the
    // same PATH. With the tree's module source, that is 18 programs at an
    // installation and 22 at an upgrade here; the rest stays within a
    // tenth of the files.
    const int module_step = 24;
    Lines before = state();
    int installing = counted("./install --install", 0, 0);
    EXPECT_LT(installing, module_step + files / 10);
    expect_installed(before);
    EXPECT_LT(counted(kInstalled + " --remove", 0, 0), files / 10);
    EXPECT_EQ(difference(before, state()), "");

    counted("./install --install", installing / 2, 128 + SIGKILL);
    // Hundreds of files: more than a small tree's time on a loaded machine.
    run("./install --install", 60s);
    expect_installed(before);
    // Over the installed tree every file is replaced, its old version kept
    // until the end: in batches too, one directory's files in more than one.
    EXPECT_LT(counted("./install --install", 0, 0), module_step + files / 10);
    expect_installed(before);
    run(kInstalled + " --remove", 60s);
    EXPECT_EQ(difference(before, state()), "");
}

// The shell function `snap plain|sums FILE` for a sandbox shell: the view
// of /usr, /usr/lib, /usr/sbin and of every path the overlays hold or held
// at the start (STEPS/start-paths), a line each as state() writes it
// ("sums": and a line with each file's checksum), and the paths in
// FILE.paths. Against state() before the first install, taken at these
// paths, it gives the whole listing's difference at a fraction of its
// cost: a path the overlays never held shows the machine's own file, which
// nothing in the sandbox changes, and one removed leaves its whiteout in
// the overlay. Nor does a package that somebody installs on the machine
// meanwhile show up as a difference.
std::string snap_function(const Sandbox& sb) {
    std::string d = shell_quote(sb.dir());
    return "D=" + d + "; S=" + d + "/steps\n" + R"sh(snap() {
    { printf '%s\n' /usr /usr/lib /usr/sbin
      [ -f "$S/start-paths" ] && cat "$S/start-paths"
      (cd "$D/usrlib/upper" && find . -mindepth 1 | sed 's,^\.,/usr/lib,')
      (cd "$D/usrsbin/upper" && find . -mindepth 1 | sed 's,^\.,/usr/sbin,')
    } | LC_ALL=C sort -u > "$2.paths"
    tr '\n' '\0' < "$2.paths" | xargs -0 sh -c '
        find "$@" -maxdepth 0 -printf "%M %u:%g %p\n" 2>/dev/null
        [ "$0" = plain ] || find "$@" -maxdepth 0 -type f -exec md5sum {} + 2>/dev/null | sed "s/^/sum /"
    ' "$1" > "$2"
}
)sh";
}

// The lines of `full` (a state() listing) whose path is among `paths`.
Lines restricted(const Lines& full, const Lines& paths) {
    Lines out;
    for (const auto& line : full)
        if (paths.count(path_of(line))) out.insert(line);
    return out;
}

// The records of a journal, its comments left out.
int records(const std::string& journal) {
    int n = 0;
    for (const auto& line : split_lines(journal))
        if (!line.empty() && line[0] != '#') ++n;
    return n;
}

struct Flow {
    const char* name;
    bool upgrade;  // over the installed version, from a package of the next
};

void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

// A moment of a run: after `step` changing commands (or just before the
// step-th), the run gets `signal` (step 0: it runs uninterrupted); then the
// next run and a removal follow, or (rerun false) the removal alone. With
// `busybox`, every run is busybox's shell with busybox's programs alone.
// With `removal`, the run interrupted is a removal.
struct Moment {
    int step;
    bool after;
    std::string signal;
    bool rerun = true;
    bool busybox = false;
    bool removal = false;
};

std::string describe(const Moment& m, int steps) {
    std::string out = m.step == 0 ? std::string("uninterrupted")
                                  : m.signal + (m.after ? " after" : " before") + " change " +
                                        std::to_string(m.step) + " of " + std::to_string(steps);
    if (m.removal) out = "removal: " + out;
    if (!m.rerun) out += ", then the removal alone";
    if (m.busybox) out += ", under busybox";
    return out;
}

class Interrupted : public ToolsInstall, public ::testing::WithParamInterface<Flow> {
protected:
    void SetUp() override {
        ToolsInstall::SetUp();
        if (HasFatalFailure()) return;
        fs::path steps = steps_dir();
        ASSERT_TRUE(write(steps / "stand-in", kStepStandIn, fs::perms(0755)));
        fs::create_directories(steps / "shims");
        for (const char* name : kChangingCommands)
            fs::create_symlink("../stand-in", steps / "shims" / name);
        if (!busybox_path().empty()) {
            fs::create_directories(steps / "busybox");
            for (const char* name : kBusyboxPrograms)
                fs::create_symlink(busybox_path(), steps / "busybox" / name);
        }
        if (GetParam().upgrade) {
            fs::copy(sb.package_root(), next(), fs::copy_options::recursive);
            ASSERT_TRUE(make_next_version(next() / "tools"));
        }
        auto start = sb.shell(snap_function(sb) +
                              "snap plain \"$S/start\" &&"
                              " mv \"$S/start.paths\" \"$S/start-paths\"");
        ASSERT_EQ(start.status, ExitStatus::code(0)) << start.out << start.err;
        before = state();
        ASSERT_FALSE(before.empty());
    }

    fs::path steps_dir() const { return fs::path(sb.dir()) / "steps"; }
    fs::path next() const { return fs::path(sb.dir()) / "next"; }
    std::string step_file(const std::string& name) const {
        return read_file((steps_dir() / name).string());
    }

    // The shell function `moment DIR AT WHEN SIGNAL RERUN SHELL RUN`: from
    // the state the flow starts in, one run of the script (RUN "install",
    // or "remove": the removal of the tools as the flow installs them) gets
    // SIGNAL at the moment AT/WHEN; then (RERUN "rerun") the next run, and
    // the removal; SHELL "busybox" runs them all with busybox alone. What
    // each said and the state after each go to DIR; it fails when the next
    // run or the removal does.
    std::string moment_function() const {
        const bool upgrade = GetParam().upgrade;
        return snap_function(sb) + "BUSYBOX=" + shell_quote(busybox_path()) +
               "\nINSTALLED=" + kInstalled +
               "\nPKG=" + shell_quote(((upgrade ? next() : fs::path(sb.package_root())) / "install").string()) +
               "\nSETUP=" + (upgrade ? shell_quote(sb.package_root() + "/install") : "") + "\n" +
               R"sh(# The script as SHELL runs it, with the programs on $1.
tools() {
    if [ "$shell" = busybox ]; then
        real=$1; shift; PATH=$real "$BUSYBOX" sh "$@"
    else
        shift; "$@"
    fi
}
moment() {
    m=$1 shell=$6 real=/usr/bin:/bin
    [ "$shell" = busybox ] && real=$S/busybox
    mkdir -p "$m"
    if [ "$7" = remove ]; then
        tools "$real" "$PKG" --install > "$m/setup.out" || return 1
        run="$INSTALLED --remove"
    else
        if [ -n "$SETUP" ]; then
            tools "$real" "$SETUP" --install > "$m/setup.out" || return 1
        fi
        run="$PKG --install"
    fi
    [ "$4" = KILL ] || snap sums "$m/pre"
    echo 0 > "$S/count"; rm -f "$S/journal"
    # The run keeps the process id written here; $launch is empty, or
    # busybox and its shell.
    launch=
    [ "$shell" = busybox ] && launch="$BUSYBOX sh"
    STEPS=$S STEPS_REAL=$real STEPS_AT=$2 STEPS_WHEN=$3 STEPS_SIGNAL=$4 \
        /bin/sh -c 'echo $$ > "$STEPS/pid"; PATH=$1; shift; exec "$@"' - "$S/shims:$real" \
        $launch $run > "$m/signalled.out"
    echo $? > "$m/signalled.status"
    cp "$S/count" "$m/count"
    [ -f "$S/journal" ] && mv "$S/journal" "$m/journal"
    [ "$4" = KILL ] || snap sums "$m/signalled"
    if [ "$7" = remove ]; then
        # Without the installed script, only an installation is left to run.
        if [ ! -e "$INSTALLED" ]; then
            tools "$real" "$PKG" --install > "$m/rerun.out" || return 1
        fi
    elif [ "$5" = rerun ]; then
        tools "$real" "$PKG" --install > "$m/rerun.out" || return 1
        snap sums "$m/rerun"
    fi
    tools "$real" "$INSTALLED" --remove > "$m/removal.out" || return 1
    ls /run/brivane-tools-kernel-standin/loaded > "$m/loaded" 2>/dev/null
    snap plain "$m/final"
}
)sh";
    }

    // What the moment in steps/NAME said, for a failure's message.
    std::string told(const std::string& name) const {
        std::string out;
        for (const char* file :
             {"setup.out", "signalled.out", "journal", "rerun.out", "removal.out"})
            if (fs::exists(steps_dir() / name / file))
                out += std::string("\n--- ") + file + ":\n" + step_file(name + "/" + file);
        return out;
    }

    // After the removal, the listing is the one before the first install.
    ::testing::AssertionResult as_before(const std::string& name) const {
        Lines paths = lines_of(step_file(name + "/final.paths"));
        std::string diff =
            difference(restricted(before, paths), lines_of(step_file(name + "/final")));
        if (diff.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "after the removal:\n" << diff;
    }

    // The checks of one moment's results, in steps/NAME.
    void check(const std::string& name, const Moment& m, int steps) {
        const std::string where = describe(m, steps);
        SCOPED_TRACE(where + told(name));
        int status = std::atoi(step_file(name + "/signalled.status").c_str());
        if (m.signal == "KILL") {
            EXPECT_EQ(status, 128 + SIGKILL);
        } else if (status == 1) {
            // Undone at once: every file as it was, the journal gone.
            EXPECT_EQ(difference(lines_of(step_file(name + "/pre")),
                                 lines_of(step_file(name + "/signalled"))),
                      "");
            EXPECT_NE(step_file(name + "/signalled.out").find("interrupted"), std::string::npos);
        } else {
            // Past the point where the new manifest holds: finished instead.
            EXPECT_EQ(status, 0);
            EXPECT_EQ(difference(done, lines_of(step_file(name + "/signalled"))), "");
        }
        if (m.rerun && !m.removal) {
            EXPECT_EQ(difference(done, lines_of(step_file(name + "/rerun"))), "")
                << "the next run ends elsewhere than an uninterrupted one";
        }
        EXPECT_TRUE(as_before(name));
        EXPECT_EQ(step_file(name + "/loaded"), "") << "the module is loaded after the removal";

        // The longest journals: one the next run finished, one it undid.
        std::string journal = step_file(name + "/journal");
        bool finished = lines_of(journal).count("c") > 0;
        Worst& worst = finished ? worst_finished : worst_undone;
        if (records(journal) > records(worst.journal)) worst = {journal, where};
    }

    struct Worst {
        std::string journal, where;
    };
    Lines before, done;
    Worst worst_finished, worst_undone;
};

// `count` moments spread over `space` (one drawn at random from each of
// `count` equal stretches), from a fixed seed so that a run is repeatable.
std::vector<int> spread(int space, int count, std::mt19937& random) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        int from = i * space / count, to = std::max(from + 1, (i + 1) * space / count);
        out.push_back(std::uniform_int_distribution<int>(from, to - 1)(random));
    }
    return out;
}

// Killed, terminated, interrupted or hung up at moments spread over the
// whole run, the next run and a removal always take the machine back to
// where it was; a trapped signal undoes the run at once.
TEST_P(Interrupted, EveryMomentEndsAsBeforeAfterTheNextRunAndARemoval) {
    // The uninterrupted run counts the changes and gives the state it ends in.
    auto counted = sb.shell(moment_function() +
                                "moment \"$S/done\" 0 - - rerun sh install &&"
                                " moment \"$S/done-removal\" 0 - - - sh remove",
                            {}, 60s);
    ASSERT_EQ(counted.status, ExitStatus::code(0))
        << counted.out << counted.err << told("done") << told("done-removal");
    ASSERT_TRUE(as_before("done")) << told("done");
    ASSERT_TRUE(as_before("done-removal")) << told("done-removal");
    done = lines_of(step_file("done/rerun"));
    const int steps = std::atoi(step_file("done/count").c_str());
    const int removal_steps = std::atoi(step_file("done-removal/count").c_str());
    ASSERT_GT(steps, 10);
    ASSERT_GT(removal_steps, 3);

    std::mt19937 random(GetParam().upgrade ? 1602 : 1601);
    std::vector<Moment> moments;
    // A kill lands before or after any change: 2 * steps moments.
    for (int m : spread(2 * steps, 20, random)) moments.push_back({m / 2 + 1, m % 2 == 1, "KILL"});
    // A trapped signal is acted on once the command under way has ended.
    for (int m : spread(steps, 20, random)) moments.push_back({m + 1, true, "TERM"});
    if (!GetParam().upgrade) {
        // The other signals the script undoes a run on.
        for (const char* signal : {"INT", "HUP", "PIPE"})
            moments.push_back({spread(steps, 1, random)[0] + 1, true, signal});
        // A killed removal: removed again, or (once its script is gone)
        // cleared by the next installation.
        for (int m : spread(2 * removal_steps, 8, random))
            moments.push_back({m / 2 + 1, m % 2 == 1, "KILL", true, false, true});
    } else {
        // The installed script's removal finds what a killed upgrade left.
        for (int m : spread(2 * steps, 4, random))
            moments.push_back({m / 2 + 1, m % 2 == 1, "KILL", false});
        // A machine with busybox alone: no flock, and busybox's programs.
        if (!busybox_path().empty()) moments.push_back({0, true, "-", true, true});
        if (busybox_looks_on_path()) {
            for (int m : spread(2 * steps, 2, random))
                moments.push_back({m / 2 + 1, m % 2 == 1, "KILL", true, true});
            for (int m : spread(steps, 2, random))
                moments.push_back({m + 1, true, "TERM", true, true});
        }
    }

    // All in one sandbox, one after the other: each starts where the last
    // removal left the machine. The first moment that goes wrong stops them.
    std::string script = moment_function();
    for (size_t i = 0; i < moments.size(); ++i) {
        const Moment& m = moments[i];
        script += "moment \"$S/m" + std::to_string(i) + "\" " + std::to_string(m.step) + " " +
                  (m.after ? "after " : "before ") + m.signal + (m.rerun ? " rerun" : " -") +
                  (m.busybox ? " busybox" : " sh") + (m.removal ? " remove" : " install") +
                  " || { echo 'stopped at moment " + std::to_string(i) + "'; exit 1; }\n";
    }
    // Kept with the sandbox when a test fails, to be run again by hand.
    ASSERT_TRUE(write(steps_dir() / "moments.sh", script));
    auto r = sb.shell(". " + shell_quote((steps_dir() / "moments.sh").string()), {}, 280s);
    size_t tried = 0;
    for (size_t i = 0; i < moments.size(); ++i) {
        std::string name = "m" + std::to_string(i);
        if (!fs::exists(steps_dir() / name / "final")) {
            ADD_FAILURE() << describe(moments[i], steps) << ": the next run or the removal failed"
                          << told(name);
            break;
        }
        ++tried;
        check(name, moments[i], moments[i].removal ? removal_steps : steps);
        if (HasFailure()) break;
    }
    EXPECT_EQ(tried, moments.size());
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;

    std::map<std::string, int> kinds;
    for (size_t i = 0; i < tried; ++i) {
        const Moment& m = moments[i];
        ++kinds[(m.removal ? "removal " : "") + (m.step == 0 ? "uninterrupted" : m.signal) +
                (m.rerun ? "" : " then removal") + (m.busybox ? " (busybox)" : "")];
    }
    std::cout << "[  MOMENTS ] " << GetParam().name << ": " << tried << " moments (";
    const char* comma = "";
    for (const auto& [kind, n] : kinds) {
        std::cout << comma << n << " " << kind;
        comma = ", ";
    }
    std::cout << ") over " << steps << " changes (a removal: " << removal_steps << ")\n";
    for (const Worst* w : {&worst_undone, &worst_finished}) {
        if (w->journal.empty()) continue;
        std::cout << "[  MOMENTS ] the longest journal "
                  << (w == &worst_undone ? "undone" : "finished") << " (" << records(w->journal)
                  << " records), at " << w->where << ":\n"
                  << w->journal;
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, Interrupted,
                         ::testing::Values(Flow{"Install", false}, Flow{"Upgrade", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two installations at once take turns on the lock: both succeed, and the
// removal leaves nothing behind, every time (each round's listing is the
// one before the first, for what the overlays hold: see snap_function).
TEST_F(ToolsInstall, TwoInstallationsAtOnceTakeTurns) {
    auto start = sb.shell(snap_function(sb) +
                          "mkdir -p \"$S\" && snap plain \"$S/start\" &&"
                          " mv \"$S/start.paths\" \"$S/start-paths\"");
    ASSERT_EQ(start.status, ExitStatus::code(0)) << start.out << start.err;
    Lines before = state();
    constexpr int kRounds = 40;
    auto r = sb.shell(snap_function(sb) +
                          "i=0\n"
                          "while [ $i -lt " + std::to_string(kRounds) + " ]; do\n"
                          "    i=$((i + 1))\n"
                          "    ./install --install > \"$S/a.out\" & a=$!\n"
                          "    ./install --install > \"$S/b.out\" & b=$!\n"
                          "    wait $a; ca=$?; wait $b; cb=$?\n"
                          "    if [ $ca != 0 ] || [ $cb != 0 ]; then\n"
                          "        echo \"round $i: $ca $cb\"; cat \"$S/a.out\" \"$S/b.out\"\n"
                          "        exit 1\n"
                          "    fi\n"
                          "    " + kInstalled + " --remove > \"$S/r.out\" ||\n"
                          "        { echo \"round $i: removal\"; cat \"$S/r.out\"; exit 1; }\n"
                          "    snap plain \"$S/round-$i\"\n"
                          "done\n",
                      // Eighty runs: on a machine loaded by the whole suite
                      // they take minutes, not the seconds they take alone.
                      {}, 280s);
    ASSERT_EQ(r.status, ExitStatus::code(0)) << r.out << r.err;
    for (int i = 1; i <= kRounds; ++i) {
        std::string round =
            (fs::path(sb.dir()) / "steps" / ("round-" + std::to_string(i))).string();
        EXPECT_EQ(difference(restricted(before, lines_of(read_file(round + ".paths"))),
                             lines_of(read_file(round))),
                  "")
            << "round " << i;
    }
}

// While another run holds the lock, a run waits the time it is given, then
// gives up changing nothing.
struct LockedRun {
    const char* name;
    bool installed;       // the tools are installed first
    const char* command;  // the run that finds the lock held
};

void PrintTo(const LockedRun& c, std::ostream* os) { *os << c.name; }

class LockHeld : public ToolsInstall, public ::testing::WithParamInterface<LockedRun> {};

TEST_P(LockHeld, ARunWaitsThenGivesUpChangingNothing) {
    const LockedRun& c = GetParam();
    run(c.installed ? "./install --install" : ":");
    Lines overlays = overlay_contents(sb);
    auto r = sb.shell(
        "exec 8>>/run/brivane-tools.lock && flock -n 8 || exit 125\n"
        "started=$(date +%s)\n"
        "BRIVANE_TOOLS_LOCK_WAIT=1 " + std::string(c.command) + " 8>&-\n"
        "code=$?\n"
        "echo \"waited $(($(date +%s) - started))\"\n"
        "exit $code\n");
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("another run of the tools' script holds /run/brivane-tools.lock"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("gave up waiting for the other run after 1 seconds; nothing was changed"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("waited 0"), std::string::npos) << r.out;
    EXPECT_EQ(difference(overlays, overlay_contents(sb)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LockHeld,
    ::testing::Values(LockedRun{"Install", false, "./install --install"},
                      LockedRun{"Removal", true, "/usr/lib/brivane-tools/install --remove"}),
    [](const auto& info) { return std::string(info.param.name); });

// A manifest that lists nothing while the tools' files are there says
// nothing true: it is refused, and nothing is touched.
struct ListsNothing {
    const char* name;
    const char* manifest;
    const char* command;
    const char* told;
};

void PrintTo(const ListsNothing& c, std::ostream* os) { *os << c.name; }

class EmptiedManifest : public ToolsInstall, public ::testing::WithParamInterface<ListsNothing> {};

TEST_P(EmptiedManifest, IsRefusedAndKept) {
    const ListsNothing& c = GetParam();
    run("./install --install");
    run("printf %s " + shell_quote(c.manifest) + " > " + kManifest);
    Lines overlays = overlay_contents(sb);
    auto r = sb.shell(c.command);
    EXPECT_EQ(r.status, ExitStatus::code(1)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
    EXPECT_EQ(difference(overlays, overlay_contents(sb)), "");
}

const char* const kRemoval = "/usr/lib/brivane-tools/install --remove";
const char* const kRemovalRefused =
    "the manifest lists nothing, yet the tools' files are there; nothing was removed";

// The installed script has no package to rebuild the manifest from.
INSTANTIATE_TEST_SUITE_P(
    Manifests, EmptiedManifest,
    ::testing::Values(
        ListsNothing{"EmptyRemoval", "", kRemoval, kRemovalRefused},
        ListsNothing{"CommentsOnlyRemoval", "# Brivane Tools: what the installation created\n#\n\n",
                     kRemoval, kRemovalRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// What a power cut leaves of an installation whose files' data had not
// reached the disk: `emptied` files of it (no journal) are empty, and
// `then` (a shell command) damages it further. The next installation says what it
// found and installs the tools again; the removal from the package takes
// them away.
struct Damage {
    const char* name;
    std::vector<const char*> emptied;
    const char* then;  // null: nothing more
    const char* told;
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class DamagedTree : public ToolsInstall, public ::testing::WithParamInterface<Damage> {
protected:
    // Installs the tools and damages them as the case says.
    void damage() {
        run("./install --install");
        std::string script = ":";
        for (const char* path : GetParam().emptied) script += " && : > " + std::string(path);
        if (GetParam().then) script += std::string(" && ") + GetParam().then;
        run(script);
    }
};

const char* const kManifestEmpty =
    "found a damaged installation: the manifest /usr/lib/brivane-tools/manifest lists nothing, "
    "yet the tools' files are there";
const char* const kVersionEmpty =
    "found a damaged installation: /usr/lib/brivane-tools/VERSION is empty or cannot be read";

TEST_P(DamagedTree, IsRepairedByTheNextInstallation) {
    Lines before = state();
    damage();
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(GetParam().told), std::string::npos) << r.out;
    expect_installed(before);
    run(kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
}

TEST_P(DamagedTree, IsRemovedByThePackagesScript) {
    Lines before = state();
    damage();
    run("./install --remove");
    EXPECT_EQ(difference(before, state()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedTree,
    ::testing::Values(
        Damage{"ManifestVersionAndScriptEmpty",
               {"/usr/lib/brivane-tools/manifest", "/usr/lib/brivane-tools/VERSION",
                "/usr/lib/brivane-tools/install"},
               nullptr, kManifestEmpty},
        Damage{"AProgramEmptyToo",
               {"/usr/lib/brivane-tools/manifest", "/usr/lib/brivane-tools/VERSION",
                "/usr/sbin/brivane-tools-info"},
               nullptr, kManifestEmpty},
        Damage{"ManifestOfCommentsOnly", {}, "echo '# nothing' > /usr/lib/brivane-tools/manifest",
               kManifestEmpty},
        // Some file systems keep the size, and zeros for the data.
        Damage{"ManifestOfZeros",
               {},
               "head -c 4096 /dev/zero > /usr/lib/brivane-tools/manifest",
               kManifestEmpty},
        Damage{"VersionAlone", {"/usr/lib/brivane-tools/VERSION"}, nullptr, kVersionEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

// With dkms, the damaged tree's registration is the tools' own: the repair
// keeps it (no second registration), and the package's removal takes it
// away with the rest.
TEST_F(ToolsInstall, ADamagedTreeBuiltWithDkmsIsRepairedAndRemoved) {
    ASSERT_TRUE(use_dkms());
    const std::string version = package_version();
    Lines before = state();
    run("./install --install");
    Lines entries = manifest();
    const std::string damage = ": > " + kManifest + " && : > " + kToolsDir + "/VERSION";
    run(damage);
    auto r = sb.shell("./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_NE(r.out.find(kManifestEmpty), std::string::npos) << r.out;
    EXPECT_EQ(manifest(), entries);
    auto calls = split_lines(read_file(stand_in("calls").string()));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("dkms add "); }),
              1);
    EXPECT_TRUE(module_loaded());

    run(damage);
    run("./install --remove");
    EXPECT_EQ(difference(before, state()), "");
    EXPECT_FALSE(module_loaded());
    EXPECT_FALSE(fs::exists(stand_in("registry/brivane-tools")));
    EXPECT_FALSE(fs::exists(stand_in("src/brivane-tools-" + version)));
}

// On a machine with busybox alone (its sh and programs, no flock), the
// repair goes the same way.
TEST_F(ToolsInstall, ADamagedTreeIsRepairedUnderBusybox) {
    if (busybox_path().empty()) GTEST_SKIP() << "no busybox";
    const fs::path programs = fs::path(sb.dir()) / "busybox";
    fs::create_directories(programs);
    for (const char* name : kBusyboxPrograms) fs::create_symlink(busybox_path(), programs / name);
    const std::string busybox =
        "PATH=" + shell_quote(programs.string()) + " " + shell_quote(busybox_path()) + " sh ";
    Lines before = state();
    run(busybox + "./install --install");
    run(": > " + kManifest + " && : > " + kToolsDir + "/VERSION && : > " + kInstalled);
    auto r = sb.shell(busybox + "./install --install");
    EXPECT_EQ(r.status, ExitStatus::code(0)) << r.out;
    EXPECT_NE(r.out.find(kManifestEmpty), std::string::npos) << r.out;
    expect_installed(before);
    run(busybox + kInstalled + " --remove");
    EXPECT_EQ(difference(before, state()), "");
}

// A damaged installation with somebody's file at the tools' places: a
// name the package does not ship, or one of its names with other contents.
// Neither the repair nor the removal takes it over: each names it and
// changes nothing.
struct Planted {
    const char* name;
    const char* path;
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

class DamagedTreeWithAForeignFile : public ToolsInstall,
                                    public ::testing::WithParamInterface<Planted> {};

TEST_P(DamagedTreeWithAForeignFile, IsRefusedNamingIt) {
    const std::string path = GetParam().path;
    run("./install --install");
    run(": > " + kManifest + " && : > " + kToolsDir + "/VERSION && mkdir -p " +
        shell_quote(fs::path(path).parent_path().string()) + " && echo 'admin script' > " +
        shell_quote(path));
    Lines overlays = overlay_contents(sb);
    for (const char* command : {"./install --install", "./install --remove"}) {
        auto r = sb.shell(command);
        EXPECT_EQ(r.status, ExitStatus::code(1)) << command << ":\n" << r.out;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_NE(r.out.find(path + " is there already and does not belong to the tools"),
                  std::string::npos)
            << command << ":\n" << r.out;
        EXPECT_NE(r.out.find("nothing was"), std::string::npos) << command << ":\n" << r.out;
        EXPECT_EQ(r.out.find("done"), std::string::npos) << command << ":\n" << r.out;
        EXPECT_EQ(difference(overlays, overlay_contents(sb)), "") << command;
    }
    EXPECT_EQ(sb.shell("cat " + shell_quote(path)).out, "admin script\n");
}

INSTANTIATE_TEST_SUITE_P(
    Places, DamagedTreeWithAForeignFile,
    ::testing::Values(Planted{"NotShipped", "/usr/lib/brivane-tools/bin/foreign"},
                      Planted{"NotShippedProgram", "/usr/sbin/brivane-tools-extra"},
                      Planted{"OtherContents", "/usr/sbin/brivane-tools-info"},
                      Planted{"OtherScript", "/usr/lib/brivane-tools/install"},
                      Planted{"OtherBootFile", "/usr/lib/modules-load.d/brivane-tools.conf"},
                      Planted{"NotShippedBootFile", "/usr/lib/modules-load.d/brivane-tools-x.conf"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        std::string up = shell_quote(sb.dir() + "/etc/upper"), work = shell_quote(sb.dir() + "/etc/work");
        return "mkdir -p " + up + " " + work +
               " && mount -t overlay overlay -o lowerdir=/etc,upperdir=" + up + ",workdir=" + work +
               " /etc || exit 125\n" + script;
    }
};

TEST_P(RefusedEntry, NothingIsRemoved) {
    const BadEntry& c = GetParam();
    run("./install --install");
    auto prepared = sb.shell(
        guarded(std::string(c.setup) + "\nprintf '%s\\n' " + shell_quote(c.entry) + " >> " + kManifest));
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
                               "/usr/lib/brivane-tools/VERSION"},
                      BadEntry{"AnotherModule",
                               "mkdir -p /lib/modules/1.0-test/kernel &&"
                               " echo v > /lib/modules/1.0-test/kernel/victim.ko",
                               "f /lib/modules/1.0-test/kernel/victim.ko",
                               "/lib/modules/1.0-test/kernel/victim.ko"},
                      BadEntry{"ModuleUpAndOut", "echo v > /usr/lib/victim",
                               "f /lib/modules/1.0-test/extra/../../../victim", "/usr/lib/victim"},
                      BadEntry{"OtherBootModules", "mkdir -p /usr/lib/modules-load.d &&"
                               " echo v > /usr/lib/modules-load.d/victim.conf",
                               "f /usr/lib/modules-load.d/victim.conf",
                               "/usr/lib/modules-load.d/victim.conf"},
                      BadEntry{"RegistrationOutOfPlace", ":", "m ../../../usr/lib/brivane-tools",
                               "/usr/lib/brivane-tools/VERSION"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host probe run as the installer runs it, with stand-ins first on PATH.
class Probe : public SandboxTest {
protected:
    void stand_in(const std::string& name, const std::string& body) {
        ASSERT_TRUE(write(bin() + "/" + name, "#!/bin/sh\n" + body + "\n", fs::perms(0755)));
    }
    std::string bin() const { return sb.dir() + "/bin"; }
    ShellResult run(const std::string& script, const std::string& path = "/usr/bin:/bin") {
        return sb.shell(script, {"PATH=" + bin() + ":" + path});
    }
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
    stand_in("ps", "printf '%s' " + shell_quote(c.list) + "\nexit " + std::to_string(c.ps_code));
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

// A minimal system has no ps: the names come from /proc, in a process
// namespace of the test's own, where only the processes the case starts run.
struct ProcList {
    const char* name;
    const char* started;  // what the case runs beside the script, by that name
    bool empty_proc;      // /proc hidden under an empty file system
    int code;
    const char* told;
};

void PrintTo(const ProcList& c, std::ostream* os) { *os << c.name; }

class DetectXserverWithoutPs : public Probe, public ::testing::WithParamInterface<ProcList> {};

TEST_P(DetectXserverWithoutPs, ReadsTheProcessNamesFromProc) {
    const ProcList& c = GetParam();
    sb.use_package_script(Sandbox::kDetectX);
    // Only awk besides the shell; a process named as the case says is a
    // sleep started through a link of that name.
    const std::string named = sb.dir() + "/named/" + c.started;
    std::string setup = "mkdir -p " + shell_quote(bin()) + " && ln -s \"$(command -v awk)\" " +
                        shell_quote(bin() + "/awk");
    if (*c.started)
        setup += " && mkdir -p " + shell_quote(sb.dir() + "/named") + " && ln -s /bin/sleep " +
                 shell_quote(named);
    ASSERT_EQ(sb.shell(setup).status, ExitStatus::code(0));
    std::string inside;
    // The probe must not look before the exec has given the process its
    // name: wait (ten seconds at most) until /proc says it.
    if (*c.started)
        inside += shell_quote(named) + " 60 &\n" + "pid=$! tries=0\n" +
                  "until read -r name </proc/$pid/comm && [ \"$name\" = " +
                  shell_quote(c.started) + " ]; do\n" +
                  "  tries=$((tries + 1)); [ $tries -lt 1000 ] || exit 124; sleep 0.01\n" +
                  "done\n";
    if (c.empty_proc) inside += "/bin/mount -t tmpfs tmpfs /proc || exit 125\n";
    inside += "PATH=" + shell_quote(bin()) + " ./installer/detect-xserver.sh -v\n";
    auto r = sb.shell("exec /usr/bin/unshare --pid --fork --mount-proc /bin/sh -c " +
                      shell_quote(inside));
    EXPECT_EQ(r.status, ExitStatus::code(c.code)) << r.out << r.err;
    EXPECT_EQ(r.out, std::string(c.told) + "\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DetectXserverWithoutPs,
    ::testing::Values(ProcList{"Xorg", "Xorg", false, 0, "X server running: Xorg"},
                      ProcList{"NoServer", "Xorg.wrap", false, 1, "no X server running"},
                      ProcList{"NoProc", "", true, 2, "cannot read the process list"}),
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
