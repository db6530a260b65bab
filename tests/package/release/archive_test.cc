// The release archive beside the build: it verifies, unpacks into one top
// directory holding the package, and the installer inside it starts.
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "release.h"

namespace release {
namespace {

using namespace screen;

// Every file below `root`, by relative path, with its mode and contents.
std::map<std::string, std::pair<fs::perms, std::string>> files_below(const fs::path& root) {
    std::map<std::string, std::pair<fs::perms, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = {e.status().permissions(),
                                                          read_file(e.path().string())};
    return out;
}

// The package's files as the sources declare them: every file under
// package/ but its build file, the program, the tools' version file, a
// catalogue per translation, the README and the project's licence, and the
// licences the build staged.
std::vector<std::string> declared_files() {
    fs::path source(PACKAGE_SOURCE_DIR);
    std::set<std::string> names{"installer/setup", "tools/usr/lib/brivane-tools/VERSION", "README",
                                "LICENSE"};
    for (const auto& e : fs::recursive_directory_iterator(source)) {
        std::string name = fs::relative(e.path(), source).string();
        if (e.is_regular_file() && name != "CMakeLists.txt") names.insert(name);
    }
    for (const auto& e : fs::directory_iterator(source.parent_path() / "po"))
        if (e.path().extension() == ".po")
            names.insert("resources/" + e.path().stem().string() + "/LC_MESSAGES/install.mo");
    for (const auto& e : fs::recursive_directory_iterator(kStage / "licenses"))
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), kStage).string());
    return {names.begin(), names.end()};
}

class Release : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(version().empty()) << "the build has no product version";
        ASSERT_TRUE(fs::is_regular_file(archive())) << archive() << " is not built";
    }
};

TEST_F(Release, ChecksumVerifies) {
    fs::path sum = kBuildDir / (top_name() + ".tar.gz.sha256");
    std::string out;
    EXPECT_EQ(run({"/usr/bin/sha256sum", "-c", sum.filename().string()}, kBuildDir, &out),
              ExitStatus::code(0))
        << out;
    EXPECT_EQ(out, top_name() + ".tar.gz: OK\n");
}

TEST_F(Release, HoldsThePackageOwnedByRoot) {
    std::string listing;
    ASSERT_EQ(run({"/bin/tar", "-tvzf", archive().string(), "--numeric-owner"}, kBuildDir, &listing),
              ExitStatus::code(0))
        << listing;
    // Packed reproducibly: one owner and one time for every entry.
    std::istringstream lines(listing);
    std::set<std::string> times;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time;
        fields >> mode >> owner >> size >> date >> time;
        EXPECT_EQ(owner, "0/0") << line;
        times.insert(date + " " + time);
    }
    EXPECT_EQ(times.size(), 1u) << listing;

    fs::path top = unpack(sb.dir() + "/unpacked");
    // What the sources declare, and nothing a build left behind; each file
    // as the build made it, with its mode: the program and the licences as
    // staged for the release, the rest as in the package tree.
    auto built = files_below(PACKAGE_BUILD_DIR), staged = files_below(kStage),
         packed = files_below(top);
    std::vector<std::string> packed_names;
    for (const auto& [path, file] : packed) packed_names.push_back(path);
    EXPECT_EQ(packed_names, declared_files());
    for (const auto& [path, file] : packed) {
        auto it = staged.find(path);
        if (it == staged.end()) it = built.find(path);
        if (it == built.end()) continue;
        EXPECT_EQ(file.first, it->second.first) << path;
        EXPECT_TRUE(file.second == it->second.second) << path << " differs from the build's";
    }
    // The development build's program is another one (linked dynamically).
    EXPECT_FALSE(packed["installer/setup"].second == built["installer/setup"].second);
    struct Expected {
        const char* path;
        unsigned mode;
    };
    for (const Expected& e :
         {Expected{"installer/setup", 0755}, Expected{"installer/pm.sh", 0755},
          Expected{"installer/detect-xserver.sh", 0755},
          Expected{"installer/check_selinux.sh", 0755},
          Expected{"installer/check_disk_space.sh", 0755}, Expected{"install", 0755},
          Expected{"tools/usr/lib/brivane-tools/VERSION", 0644},
          Expected{"tools/usr/lib/brivane-tools/bin/brivane-tools-info", 0755},
          Expected{"tools/usr/sbin/brivane-tools-info", 0755},
          Expected{"tools/usr/lib/brivane-tools/module/brivane_tools.c", 0644},
          Expected{"tools/usr/lib/brivane-tools/module/Makefile", 0644},
          Expected{"tools/usr/lib/brivane-tools/module/dkms.conf", 0644},
          Expected{"resources/de/LC_MESSAGES/install.mo", 0644},
          Expected{"licenses/README", 0644}, Expected{"README", 0644},
          Expected{"LICENSE", 0644}}) {
        auto it = packed.find(e.path);
        ASSERT_NE(it, packed.end()) << e.path;
        EXPECT_EQ(it->second.first, fs::perms(e.mode)) << e.path;
    }
    EXPECT_EQ(packed["tools/usr/lib/brivane-tools/VERSION"].second, version() + "\n");
    // The module's source says its licence, and the tests' stand-in of the
    // kernel's side is nowhere in the archive.
    EXPECT_TRUE(packed["tools/usr/lib/brivane-tools/module/brivane_tools.c"].second.starts_with(
        "// SPDX-License-Identifier: GPL-2.0-or-later\n"));
    for (const auto& [path, file] : packed) {
        EXPECT_EQ(path.find("standin"), std::string::npos) << path;
        EXPECT_EQ(path.find("stand-in"), std::string::npos) << path;
    }
}

// What a user who unpacked the archive reads first: the README, whose first
// lines send them to installer/setup rather than to the tools' ./install,
// and which tells the guests tried, the log, the exit statuses, the
// removal and where the source is; and the project's licence, in full.
TEST_F(Release, ReadmeSaysTheWayInAndLicenceIsInFull) {
    fs::path top = unpack(sb.dir() + "/unpacked");
    std::string readme = read_file((top / "README").string());
    ASSERT_FALSE(readme.empty()) << "no README at the archive's top";
    auto lines = split_lines(readme);
    std::string head;
    for (size_t i = 0; i < std::min<size_t>(lines.size(), 8); ++i) head += lines[i] + "\n";
    EXPECT_NE(head.find("run installer/setup (as root, on a terminal)"), std::string::npos) << head;
    EXPECT_NE(head.find("\"install\""), std::string::npos) << head;
    EXPECT_NE(head.find("not the way in"), std::string::npos) << head;
    for (const std::string& part : std::vector<std::string>{
             "/var/log/brivane-tools-install.log",
             "Exit status: 0 after a completed run or a confirmed cancel; 1",
             "2 when not started as root",
             "/usr/lib/brivane-tools/install --remove", "installer/setup --unattended --remove",
             "/usr/sbin/brivane-tools-info", "The kernel module brivane_tools (GPL-2.0-or-later",
             "through dkms when dkms is there", "/lib/modules/<release>/extra",
             "/usr/lib/modules-load.d/brivane-tools.conf",
             "sha256sum -c " + top_name() + ".tar.gz.sha256", top_name() + "/installer/setup",
             source_top_name() + ".tar.xz",
             "GNU General Public License, version 2 or (at your option) any later version"})
        EXPECT_NE(flowed(readme).find(part), std::string::npos) << part << "\n" << readme;
    EXPECT_EQ(readme.find('@'), std::string::npos) << "a placeholder left in the README";
    // The guests it names are those the release tests start it in.
    for (const Guest& guest : kGuests)
        EXPECT_NE(flowed(readme).find(std::string(guest.name) + " (" + guest.suite + ")"),
                  std::string::npos)
            << guest.name;
    std::string license = read_file((top / "LICENSE").string());
    EXPECT_TRUE(license == read_file(SOURCE_DIR "/LICENSE")) << "LICENSE is not the project's";
    EXPECT_TRUE(license == read_file("/usr/share/common-licenses/GPL-2")) << "LICENSE is not the GPL-2.0";
}

TEST_F(Release, UnpackedInstallerStartsAndCancels) {
    fs::path top = unpack(sb.dir() + "/unpacked");
    Terminal t(sb.command({(top / "installer/setup").string()}, sb.dir()));
    ASSERT_TRUE(t.wait_for("Welcome to Brivane Tools Installer!"));
    ASSERT_TRUE(walk_to_end(t, RunEnd::Cancelled));
    auto records = sb.log_records();
    ASSERT_FALSE(records.empty()) << sb.log();
    EXPECT_EQ(records.front(), "\n\nBrivane Tools " + version() + " Installer started.\n");
    EXPECT_EQ(records.back(), "Exiting with code 0\n");
}

}  // namespace
}  // namespace release
