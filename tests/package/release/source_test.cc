// The corresponding source beside the release archive: it verifies, holds
// the project's files and the Debian source of every library linked into
// the release program whose licence asks for it, and is enough: built from
// it in a clean Debian 12 root, the release comes out the same bytes.
#include <fstream>
#include <map>
#include <sstream>

#include "release.h"

namespace release {
namespace {

using namespace screen;

// Unpacks the source archive into `into` and returns its top directory.
fs::path unpack_source(const fs::path& into) {
    fs::create_directories(into);
    std::string out;
    EXPECT_EQ(run({"/bin/tar", "-xJf", source_archive().string(), "-C", into.string()}, into, &out),
              ExitStatus::code(0))
        << out;
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(into)) top.push_back(e.path().filename());
    EXPECT_EQ(top, std::vector<fs::path>{source_top_name()}) << "the source archive's top level";
    return into / source_top_name();
}

// The SHA-256 of a file.
std::string sha256_of(const fs::path& file) {
    std::string out;
    EXPECT_EQ(run({"/usr/bin/sha256sum", file.string()}, file.parent_path(), &out), ExitStatus::code(0))
        << out;
    return out.substr(0, 64);
}

// The files a .dsc names in its Checksums-Sha256 field, with their sums.
std::map<std::string, std::string> dsc_files(const std::string& dsc) {
    std::map<std::string, std::string> out;
    bool on = false;
    for (const auto& line : split_lines(dsc)) {
        if (line == "Checksums-Sha256:") {
            on = true;
            continue;
        }
        if (!on || line.empty() || line[0] != ' ') {
            on = false;
            continue;
        }
        std::istringstream fields(line);
        std::string sum, size, name;
        fields >> sum >> size >> name;
        out[name] = sum;
    }
    return out;
}

// A Debian package's source package and its version, as dpkg-query tells.
std::pair<std::string, std::string> source_of(const std::string& package) {
    std::string out;
    EXPECT_EQ(run({system_program("dpkg-query"), "-W", "-f=${source:Package} ${source:Version}",
                   package},
                  kBuildDir, &out),
              ExitStatus::code(0))
        << out;
    std::istringstream fields(out);
    std::string name, version;
    fields >> name >> version;
    return {name, version.substr(version.find(':') + 1)};
}

class SourceArchive : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::is_regular_file(source_archive())) << source_archive() << " is not built";
    }
};

TEST_F(SourceArchive, ChecksumVerifies) {
    std::string out;
    EXPECT_EQ(run({"/usr/bin/sha256sum", "-c", source_top_name() + ".tar.xz.sha256"}, kBuildDir, &out),
              ExitStatus::code(0))
        << out;
    EXPECT_EQ(out, source_top_name() + ".tar.xz: OK\n");
}

// The project at this version: in a git checkout, every file git tracks,
// as it is in the working tree; the licence among them.
TEST_F(SourceArchive, HoldsTheProjectsFiles) {
    fs::path project = unpack_source(sb.dir() + "/unpacked") / top_name();
    std::map<std::string, std::string> packed;
    for (const auto& e : fs::recursive_directory_iterator(project))
        if (!e.is_directory())
            packed[e.path().lexically_relative(project).string()] =
                e.is_symlink() ? "link" : sha256_of(e.path());
    for (const char* file : {"LICENSE", "README.md", "CMakeLists.txt", "src/flow/main.cc",
                             "package/install", "release/README.in"})
        EXPECT_TRUE(packed.count(file)) << file;
    std::string listed;
    if (fs::exists(SOURCE_DIR "/.git")) {
        ASSERT_EQ(run({system_program("git"), "-C", SOURCE_DIR, "ls-files"}, SOURCE_DIR, &listed),
                  ExitStatus::code(0))
            << listed;
        std::set<std::string> tracked;
        for (const auto& name : split_lines(listed))
            if (!name.empty()) tracked.insert(name);
        for (const auto& name : tracked) EXPECT_TRUE(packed.count(name)) << name << " is not packed";
        for (const auto& [name, sum] : packed) EXPECT_TRUE(tracked.count(name)) << name << " is not tracked";
    }
    for (const auto& [name, sum] : packed) {
        fs::path file = fs::path(SOURCE_DIR) / name;
        if (sum != "link") {
            EXPECT_EQ(sum, sha256_of(file)) << name << " differs from the checkout's";
        } else {
            EXPECT_EQ(fs::read_symlink(project / name), fs::read_symlink(file)) << name;
        }
    }
}

// Packed again by the build's script from the same files copied to another
// place (new times, another directory order), the archive is the same bytes.
TEST_F(SourceArchive, PackedAgainFromACopyIsTheSame) {
    fs::path copy = sb.dir() + "/copy";
    fs::create_directories(copy);
    std::string out;
    ASSERT_EQ(run({"/bin/sh", "-c",
                   "sed 's/^[0-9a-f]*  //' \"$1\" | tar -cf - -C \"$2\" --no-recursion "
                   "--verbatim-files-from -T - | tar -xf - -C \"$3\"",
                   "sh", (kSourceWork / "source-files.txt").string(), SOURCE_DIR, copy.string()},
                  sb.dir(), &out),
              ExitStatus::code(0))
        << out;
    fs::path again = sb.dir() + "/" + source_top_name() + ".tar.xz";
    ASSERT_EQ(run({SOURCE_DIR "/release/pack-source.sh", again.string(), source_top_name(), copy.string(),
                   (kSourceWork / "source-files.txt").string(), (kSourceWork / "debian").string(),
                   (kSourceWork / "README").string(), (kSourceWork / "build-environment.txt").string(),
                   RELEASE_MTIME},
                  sb.dir(), &out, std::chrono::seconds(120)),
              ExitStatus::code(0))
        << out;
    EXPECT_TRUE(read_file(again.string()) == read_file(source_archive().string()))
        << "packed again, the source archive differs";
}

// Packed with a source file the Debian archive did not serve, the source
// archive's README names exactly that file first, says how to complete it,
// claims no complete source and marks its package in the listing; the
// publisher's check fails naming it, and passes the build's archives.
TEST_F(SourceArchive, AnIncompleteSourceSaysWhatIsMissingAndFailsThePublishersCheck) {
    std::string out;
    if (read_file((kSourceWork / "debian/MISSING").string()).empty()) {
        EXPECT_EQ(run({SOURCE_DIR "/release/check-release.sh", archive().string(),
                       source_archive().string()},
                      sb.dir(), &out),
                  ExitStatus::code(0))
            << out;
    }
    // A copy of the fetched sources without newt's .dsc, which MISSING names.
    fs::path debian = sb.dir() + "/debian";
    fs::create_directories(debian / "files");
    std::string dsc_list = read_file((kSourceWork / "debian/DSC").string()), newt_dsc;
    for (const auto& dsc : split_lines(dsc_list))
        if (dsc.rfind("newt_", 0) == 0) newt_dsc = dsc;
    ASSERT_FALSE(newt_dsc.empty()) << dsc_list;
    for (const auto& e : fs::directory_iterator(kSourceWork / "debian/files"))
        if (e.path().filename() != newt_dsc) fs::copy_file(e.path(), debian / "files" / e.path().filename());
    fs::copy_file(kSourceWork / "debian/DSC", debian / "DSC");
    const std::string missing_line = newt_dsc + ": 404  Not Found";
    std::ofstream(debian / "MISSING") << missing_line << "\n";
    fs::path again = sb.dir() + "/" + source_top_name() + ".tar.xz";
    ASSERT_EQ(run({SOURCE_DIR "/release/pack-source.sh", again.string(), source_top_name(), SOURCE_DIR,
                   (kSourceWork / "source-files.txt").string(), debian.string(),
                   (kSourceWork / "README").string(), (kSourceWork / "build-environment.txt").string(),
                   RELEASE_MTIME},
                  sb.dir(), &out, std::chrono::seconds(120)),
              ExitStatus::code(0))
        << out;
    fs::path unpacked = sb.dir() + "/unpacked";
    fs::create_directories(unpacked);
    ASSERT_EQ(run({"/bin/tar", "-xJf", again.string(), "-C", unpacked.string()}, unpacked, &out),
              ExitStatus::code(0))
        << out;
    const std::string readme = read_file((unpacked / source_top_name() / "README").string());
    EXPECT_EQ(readme.rfind("INCOMPLETE: ", 0), 0u) << readme;
    EXPECT_NE(readme.find("\n  " + missing_line + "\n"), std::string::npos) << readme;
    EXPECT_NE(readme.find("Do not publish this archive. To complete it,"), std::string::npos) << readme;
    EXPECT_NE(readme.find("apt-get source --download-only SOURCE=VERSION"), std::string::npos) << readme;
    EXPECT_EQ(readme.find("complete corresponding source"), std::string::npos) << readme;
    EXPECT_NE(readme.find("This archive is the corresponding source, but for the files listed above,"),
              std::string::npos)
        << readme;
    auto [newt_name, newt_version] = source_of("libnewt-dev");
    EXPECT_NE(readme.find(" " + newt_name + " " + newt_version + "  (INCOMPLETE: files missing, see above)\n"),
              std::string::npos)
        << readme;
    // The other sources stay listed as they are.
    for (const char* dev : {"libc6-dev", "libslang2-dev"}) {
        auto [name, version] = source_of(dev);
        EXPECT_NE(readme.find(" " + name + " " + version + "\n"), std::string::npos) << name << "\n" << readme;
    }

    // The publisher's check, with the archive's checksum beside it.
    ASSERT_EQ(run({"/bin/sh", "-c", "sha256sum \"$(basename \"$1\")\" > \"$1.sha256\"", "sh", again.string()},
                  sb.dir(), &out),
              ExitStatus::code(0))
        << out;
    EXPECT_EQ(run({SOURCE_DIR "/release/check-release.sh", archive().string(), again.string()}, sb.dir(), &out),
              ExitStatus::code(1))
        << out;
    EXPECT_NE(out.find("is incomplete; do not"), std::string::npos) << out;
    EXPECT_NE(out.find("  " + missing_line + "\n"), std::string::npos) << out;
}

// Every library linked in has its Debian source package here, at the
// version linked, whole (each file the .dsc names, with its checksum); but
// gcc's runtime, whose exception asks for none.
TEST_F(SourceArchive, NamesEveryLinkedLibrarysSource) {
    fs::path top = unpack_source(sb.dir() + "/unpacked");
    fs::path debian = top / "debian";
    std::string missing = read_file((debian / "MISSING").string());
    std::set<std::string> sources;
    for (const auto& package : linked_packages()) {
        auto [name, version] = source_of(package);
        if (name.rfind("gcc-", 0) == 0) {
            EXPECT_TRUE(package.rfind("libstdc++", 0) == 0 || package.rfind("libgcc", 0) == 0) << package;
            continue;
        }
        sources.insert(name);
        std::string dsc_name = name + "_" + version + ".dsc";
        std::string dsc = read_file((debian / dsc_name).string());
        if (dsc.empty()) {
            EXPECT_NE(missing.find(dsc_name + ": "), std::string::npos)
                << package << ": no " << dsc_name << " in debian/, nor in debian/MISSING";
            continue;
        }
        auto files = dsc_files(dsc);
        EXPECT_GE(files.size(), 1u) << dsc_name << " names no files";
        for (const auto& [file, sum] : files) {
            if (fs::exists(debian / file)) {
                EXPECT_EQ(sha256_of(debian / file), sum) << file;
            } else {
                EXPECT_NE(missing.find(file + ": "), std::string::npos)
                    << file << ", which " << dsc_name << " names, is not in debian/, nor in debian/MISSING";
            }
        }
        std::string readme = read_file((top / "README").string());
        EXPECT_NE(readme.find(name + " " + version), std::string::npos) << readme;
    }
    EXPECT_EQ(sources, (std::set<std::string>{"glibc", "newt", "slang2"}));
    std::string readme = read_file((top / "README").string());
    EXPECT_EQ(readme.rfind("INCOMPLETE", 0) == 0, !missing.empty()) << readme.substr(0, 400);
    if (!missing.empty()) {
        GTEST_SKIP() << "the Debian archive did not serve these source files, so the source archive "
                        "is incomplete here and not to be published:\n"
                     << missing;
    }
}

// Built as the source archive's README says, in a fresh Debian 12 minbase
// root in which the recipe's install steps ran as written (rebuild_root_made:
// the build tools and every package of build-environment.txt at its version),
// with the recipe's remaining steps as written, at another path, the release
// comes out the same bytes: the program and the whole archive. The libraries
// are the Debian archive's builds of the versions whose sources the source
// archive holds.
TEST_F(SourceArchive, RebuiltInACleanRootTheReleaseIsTheSame) {
    ASSERT_TRUE(fs::is_directory(kRebuildRoot / "usr/bin"))
        << kRebuildRoot << " is not made (the rebuild_root_made test makes it)";
    const std::string stopped = read_file((kRebuildRoot / "root/recipe-stopped").string());
    if (!stopped.empty()) {
        GTEST_SKIP() << "the recipe stopped in the rebuild root, as it does for a recipient whose "
                        "Debian archive no longer serves a version the release was built with, "
                        "so the rebuilt bytes cannot be the release's:\n"
                     << stopped;
    }
    fs::path upper = sb.dir() + "/root.upper", root = sb.dir() + "/root";
    fs::path top = unpack_source(sb.dir() + "/unpacked");
    ASSERT_FALSE(HasFailure());
    // The development packages the program links from, at the release's versions.
    std::map<std::string, std::string> recorded;
    std::istringstream environment(read_file((top / "build-environment.txt").string()));
    for (std::string package, version; environment >> package >> version;) recorded[package] = version;
    ASSERT_FALSE(recorded.empty()) << "no build-environment.txt";
    std::string query = sb.dir() + "/query.out";
    ASSERT_EQ(run_without_terminal(in_root(sb, root, {"dpkg-query", "-W", "-f=${Package} ${Version}\n"},
                                           {}, kRebuildRoot),
                                   query),
              ExitStatus::code(0))
        << read_file(query);
    std::map<std::string, std::string> in_root_versions;
    std::istringstream installed(read_file(query));
    for (std::string package, version; installed >> package >> version;) in_root_versions[package] = version;
    for (const auto& [package, version] : recorded)
        EXPECT_EQ(in_root_versions[package], version) << package << ", which build-environment.txt records";

    // The recipe's steps after the install ones, as the README writes them.
    std::string recipe;
    ASSERT_EQ(run({kScripts.string() + "/make-rebuild-root.sh", "--recipe", (top / "README").string()},
                  sb.dir(), &recipe),
              ExitStatus::code(0))
        << recipe;
    for (const std::string& option :
         {std::string("-DBUILD_TESTING=OFF"), std::string("-DCMAKE_BUILD_TYPE=") + BUILD_TYPE,
          "-DPRODUCT_VERSION=" + version(), std::string("-DRELEASE_MTIME=") + RELEASE_MTIME,
          std::string("\nninja -C build release\n"), std::string("apt-get install -y xz-utils "),
          "tar -xJf " + source_top_name() + ".tar.xz\n",
          std::string("release/install-build-environment.sh build-environment.txt\n")})
        EXPECT_NE(recipe.find(option), std::string::npos) << option << "\n" << recipe;
    std::string steps = "cd /root && set -e\n";
    for (const auto& line : split_lines(recipe))
        if (line.rfind("apt-get ", 0) != 0 && line.find("install-build-environment.sh") == std::string::npos)
            steps += line + "\n";
    fs::create_directories(upper / "root");
    fs::copy_file(source_archive(), upper / "root" / source_archive().filename());
    std::string out = sb.dir() + "/rebuild.out";
    ExitStatus status = run_without_terminal(in_root(sb, root, {"/bin/sh", "-c", steps}, {}, kRebuildRoot),
                                             out, std::chrono::seconds(600));
    ASSERT_EQ(status, ExitStatus::code(0)) << steps << read_file(out);
    fs::path built = upper / "root" / source_top_name() / top_name() / "build";
    EXPECT_TRUE(read_file((built / "release-stage/installer/setup").string()) == read_file(program().string()))
        << "the rebuilt installer/setup differs";
    EXPECT_TRUE(read_file((built / (top_name() + ".tar.gz")).string()) == read_file(archive().string()))
        << "the rebuilt release archive differs";
}

// The recipe's install step, in a Debian 12 root whose only apt source is a
// local repository serving one package at one version: with that version
// recorded it installs it; with a version the repository does not serve it
// installs nothing and says which, what is served, where superseded versions
// are kept, and that the bytes then differ.
TEST_F(SourceArchive, RebuiltEnvironmentStopsAtAVersionNoLongerServed) {
    ASSERT_TRUE(fs::is_directory(kRebuildRoot / "usr/bin"))
        << kRebuildRoot << " is not made (the rebuild_root_made test makes it)";
    fs::path upper = sb.dir() + "/root.upper", root = sb.dir() + "/root";
    fs::path repo = upper / "repo", deb = sb.dir() + "/deb";
    fs::create_directories(deb / "DEBIAN");
    fs::create_directories(repo);
    ASSERT_TRUE(fs::create_directories(upper / "etc/apt/sources.list.d") ||
                fs::is_directory(upper / "etc/apt/sources.list.d"));
    {
        std::ofstream control(deb / "DEBIAN/control");
        control << "Package: brivane-probe\nVersion: 1.0-2\nArchitecture: all\n"
                   "Maintainer: Tests <tests@localhost>\nDescription: a package of the tests\n";
    }
    std::string out;
    ASSERT_EQ(run({system_program("dpkg-deb"), "--build", "--root-owner-group", deb.string(),
                   (repo / "brivane-probe_1.0-2_all.deb").string()},
                  sb.dir(), &out),
              ExitStatus::code(0))
        << out;
    const std::string index =
        "cd /repo && { dpkg-deb -f brivane-probe_1.0-2_all.deb; "
        "echo \"Filename: ./brivane-probe_1.0-2_all.deb\"; "
        "echo \"Size: $(wc -c < brivane-probe_1.0-2_all.deb)\"; "
        "echo \"SHA256: $(sha256sum brivane-probe_1.0-2_all.deb | cut -d' ' -f1)\"; } > Packages";
    {
        // Only the local repository: the test needs no network.
        std::ofstream list(upper / "etc/apt/sources.list");
        list << "deb [trusted=yes] file:/repo ./\n";
    }
    std::ofstream(upper / "served.txt") << "brivane-probe 1.0-2\n";
    std::ofstream(upper / "superseded.txt") << "brivane-probe 1.0-2\nbrivane-probe-gone 3\nbrivane-probe 1.0-1\n";
    fs::copy_file(SOURCE_DIR "/release/install-build-environment.sh", upper / "install-build-environment.sh");
    const std::string script = "/install-build-environment.sh";

    std::string log = sb.dir() + "/superseded.out";
    ExitStatus status = run_without_terminal(
        in_root(sb, root,
                {"/bin/sh", "-c",
                 index + " && apt-get update -qq 2>&1 && sh " + script +
                     " /superseded.txt; echo \"status=$?\"; dpkg-query -W brivane-probe 2>&1"},
                {}, kRebuildRoot),
        log, std::chrono::seconds(120));
    ASSERT_EQ(status, ExitStatus::code(1)) << read_file(log);  // dpkg-query: not installed
    std::string said = read_file(log);
    for (const char* text :
         {"no longer serves these versions, with which the release was built:",
          "  brivane-probe-gone 3 (served: none)", "  brivane-probe 1.0-1 (served: 1.0-2)",
          "Nothing was installed.", "https://snapshot.debian.org/",
          "but its bytes differ from the release's.", "status=1"})
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
    EXPECT_EQ(said.find("brivane-probe 1.0-2 ("), std::string::npos) << said;

    log = sb.dir() + "/served.out";
    status = run_without_terminal(
        in_root(sb, root,
                {"/bin/sh", "-c",
                 "sh " + script + " /served.txt >/dev/null 2>&1; echo \"status=$?\"; "
                 "dpkg-query -W -f='${Package} ${Version}\\n' brivane-probe"},
                {}, kRebuildRoot),
        log, std::chrono::seconds(120));
    EXPECT_EQ(status, ExitStatus::code(0)) << read_file(log);
    EXPECT_EQ(read_file(log), "status=0\nbrivane-probe 1.0-2\n");
}

}  // namespace
}  // namespace release
