// What the release tests share: where the build put the release archive and
// program, programs run outside the sandbox, the archive unpacked, and the
// roots the release program is started in under chroot.
#pragma once

#include <filesystem>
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

// The lines of `text` holding `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part);

}  // namespace release
