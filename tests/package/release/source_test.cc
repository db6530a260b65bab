// The corresponding source beside the release archive: it verifies, holds
// the project's files and the Debian source of every library linked into
// the release program whose licence asks for it, and is enough: built from
// it in a clean Debian 12 root, the release comes out the same bytes.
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

// Built from nothing but the project's files from the source archive, in a
// clean Debian 12 root with the build tools and the libraries' development
// packages from the Debian archive at the versions the release was built
// with, at another path, the release comes out the same bytes: the program
// and the whole archive. The libraries are the Debian archive's builds of
// the versions whose sources the source archive holds.
TEST_F(SourceArchive, RebuiltInACleanRootTheReleaseIsTheSame) {
    ASSERT_TRUE(fs::is_directory(kRebuildRoot / "usr/bin"))
        << kRebuildRoot << " is not made (the rebuild_root_made test makes it)";
    fs::path upper = sb.dir() + "/root.upper", root = sb.dir() + "/root";
    fs::path top = unpack_source(upper / "rebuild");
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
    std::string differences;
    for (const auto& [package, version] : recorded)
        if (in_root_versions[package] != version)
            differences += "  " + package + " " + version + ", in the root " + in_root_versions[package] + "\n";
    for (const auto& package : linked_packages())
        EXPECT_EQ(in_root_versions[package], recorded[package]) << package;

    // The README's recipe is the one run here.
    std::string readme = flowed(read_file((top / "README").string()));
    for (const std::string& option :
         {std::string("-DBUILD_TESTING=OFF"), std::string("-DCMAKE_BUILD_TYPE=") + BUILD_TYPE,
          "-DPRODUCT_VERSION=" + version(), std::string("-DRELEASE_MTIME=") + RELEASE_MTIME,
          std::string("ninja -C build release")})
        EXPECT_NE(readme.find(option), std::string::npos) << option << "\n" << readme;
    std::string out = sb.dir() + "/rebuild.out";
    const std::string source = "/rebuild/" + source_top_name() + "/" + top_name();
    ExitStatus status = run_without_terminal(
        in_root(sb, root,
                {"/bin/sh", "-c",
                 "cmake -S " + source + " -B /rebuild/build -G Ninja -DBUILD_TESTING=OFF "
                 "-DCMAKE_BUILD_TYPE=" BUILD_TYPE " -DPRODUCT_VERSION=" + version() +
                     " -DRELEASE_MTIME=" RELEASE_MTIME " >/dev/null && ninja -C /rebuild/build release"},
                {}, kRebuildRoot),
        out, std::chrono::seconds(600));
    ASSERT_EQ(status, ExitStatus::code(0)) << read_file(out);
    fs::path built = upper / "rebuild/build";
    EXPECT_TRUE(read_file((built / "release-stage/installer/setup").string()) == read_file(program().string()))
        << "the rebuilt installer/setup differs; the versions that differ from the release's:\n"
        << differences;
    EXPECT_TRUE(read_file((built / (top_name() + ".tar.gz")).string()) == read_file(archive().string()))
        << "the rebuilt release archive differs; the versions that differ from the release's:\n"
        << differences;
}

}  // namespace
}  // namespace release
