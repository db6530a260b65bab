// What the release tests share: where the build put the release archive and
// program, programs run outside the sandbox, the archive unpacked, and the
// roots the release program is started in under chroot.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace release {

namespace fs = std::filesystem;
using screen::ExitStatus;

// The version the build was configured with, and the archive's top directory.
inline std::string version() { return PRODUCT_VERSION; }
inline std::string top_name() { return "brivane-tools-" + version(); }

inline const fs::path kBuildDir = fs::path(PACKAGE_BUILD_DIR).parent_path();
inline fs::path archive() { return kBuildDir / (top_name() + ".tar.gz"); }
// The corresponding source beside it, and what the build packed it from.
inline std::string source_top_name() { return top_name() + "-source"; }
inline fs::path source_archive() { return kBuildDir / (source_top_name() + ".tar.xz"); }
inline const fs::path kSourceWork = kBuildDir / "release-source";
// The stripped program as packed, with setup.debug beside it, and the licences.
inline const fs::path kStage = RELEASE_STAGE_DIR;
inline fs::path program() { return kStage / "installer/setup"; }
// The link's map and the table of the files it may be linked from.
inline const fs::path kLinkDir = RELEASE_LINK_DIR;
// The scripts that make and enter the roots.
inline const fs::path kScripts = RELEASE_TEST_DIR;
// The Debian minbase root and a statically linked busybox, each made once
// per build tree by a ctest fixture.
inline const fs::path kMinbaseRoot = MINBASE_ROOT;
// The guests the release program is tried on, each a minbase root of its
// Debian release made once per build tree (the archive's README names
// them); Debian 12's is kMinbaseRoot.
struct Guest {
    const char* name;   // as the archive's README names it
    const char* suite;  // the Debian code name, the test's name
};
inline const Guest kGuests[] = {
    {"Debian 11", "bullseye"}, {"Debian 12", "bookworm"}, {"Debian 13", "trixie"}};
inline void PrintTo(const Guest& guest, std::ostream* os) { *os << guest.name; }
inline fs::path minbase_root(const Guest& guest) {
    return std::string(guest.suite) == "bookworm"
               ? kMinbaseRoot
               : kMinbaseRoot.parent_path() / (std::string("minbase-") + guest.suite);
}
// The clean Debian 12 root with the build tools, for building the release
// again from its source archive (make-rebuild-root.sh).
inline const fs::path kRebuildRoot = kMinbaseRoot.parent_path() / "rebuild";
inline const fs::path kStaticBusybox = STATIC_BUSYBOX_DIR "/busybox";

// Where this machine's program `name` is, in the system's own directories.
std::string system_program(const std::string& name);

// A program run outside the sandbox, without a terminal; its standard
// output and error, together, in *out.
ExitStatus run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* out,
               screen::Timeout timeout = std::chrono::seconds(60));

// Unpacks the archive into `into` (made if missing) and returns the top
// directory, a test failure unless it is the archive's only one.
fs::path unpack(const fs::path& into);

// An empty root at `root` (make-root.sh): the archive in /root, a static
// busybox, the terminfo entry of the harness's terminal, nothing else.
::testing::AssertionResult make_empty_root(const fs::path& root);

// argv run in the sandbox chrooted into `root`, with the sandbox's /proc
// (in-root); with a `lower` root, `root` is an overlay of it whose changes
// land in `root`.upper.
screen::Command in_root(const screen::Sandbox& sb, const fs::path& root,
                        const std::vector<std::string>& argv,
                        const std::vector<std::string>& env_changes = {},
                        const fs::path& lower = {});

// Where the unpacked package lies inside a root made from the archive.
inline std::string package_in_root() { return "/root/" + top_name(); }

// The link's inputs from outside the build, read from its map: the archives
// it took members from, and the object files it loaded (the start files).
std::set<std::string> system_inputs(const std::string& map);

// The Debian packages of those inputs, by the build's table of them; an
// input the table lacks is a test failure.
std::set<std::string> linked_packages();

// The lines of `text` holding `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part);

}  // namespace release
