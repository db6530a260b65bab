// The unattended installation as the README gives it: the release program
// run from a shell without a terminal, in the sandbox, against stand-ins of
// the package manager. The commands are the README's own blocks, so that
// what it tells an administrator is what runs here.
#include <algorithm>
#include <fstream>
#include <set>

#include "release.h"

namespace release {
namespace {

using namespace screen;

// The first indented code block of a README (the repository's unless
// `file` is given) that holds `part`.
std::string readme_block(const std::string& part, const std::string& file = SOURCE_DIR "/README.md") {
    std::string block, found;
    for (const auto& line : split_lines(read_file(file))) {
        if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
            continue;
        }
        if (line.empty() && !block.empty()) block += "\n";
        else {
            if (found.empty() && block.find(part) != std::string::npos) found = block;
            block.clear();
        }
    }
    if (found.empty() && block.find(part) != std::string::npos) found = block;
    return found;
}

// The programs the package's scripts call, from this machine; with the
// stand-ins for the package manager in front of them they make the whole
// PATH, so that no real package manager can be reached.
const char* kUtilities[] = {"awk",   "basename", "cat",   "chmod", "cp",    "cut",   "date",
                            "df",    "dirname",  "du",    "env",   "find",  "flock", "grep",
                            "head",  "id",       "ln",    "ls",    "mkdir", "mktemp", "mv",
                            "ps",    "pwd",      "readlink", "rm", "rmdir", "sed",   "sleep",
                            "sort",  "stat",     "sync",  "tail",  "tee",   "touch", "tr",
                            "uname", "wc",       "xargs"};

class Unattended : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (HasFatalFailure()) return;
        top = unpack(sb.dir() + "/unpacked");
        fs::path bin = sb.dir() + "/bin", utils = sb.dir() + "/utils";
        fs::create_directories(bin);
        fs::create_directories(utils);
        for (const char* fake : {"apt-get", "apt-cache", "dpkg-query", "uname", "fake-pm-lib.sh"})
            fs::create_symlink(std::string(FIXTURES_DIR) + "/pm/" + fake, bin / fake);
        for (const char* util : kUtilities)
            for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
                if (fs::exists(std::string(dir) + util) && !fs::exists(utils / util)) {
                    fs::create_symlink(std::string(dir) + util, utils / util);
                }
        fs::create_directories(state);
        path = bin.string() + ":" + utils.string();
        env = {"FAKE_PM_STATE=" + state.string(), "FAKE_UNAME_R=6.1.0-13-amd64"};
        install = readme_block("installer/setup --unattended\n");
        remove = readme_block("installer/setup --unattended --remove");
        ASSERT_FALSE(install.empty()) << "the README shows no unattended installation";
        ASSERT_FALSE(remove.empty()) << "the README shows no unattended removal";
    }

    // The packages the stand-ins offer.
    void available(const std::string& lines) { std::ofstream(state / "available") << lines; }

    // One of the README's blocks, run as an administrator's script would
    // run it, on a PATH of the stand-ins and the utilities only.
    ExitStatus admin(const std::string& block, const fs::path& cwd, std::string* out) {
        return script("PATH=" + shell_quoted(path) + "\nexport PATH\n" + block, cwd, out);
    }

    // A shell script run in the sandbox from `cwd` with no terminal: its
    // status, and its standard output and error together.
    ExitStatus script(const std::string& text, const fs::path& cwd, std::string* out) {
        std::string file = sb.dir() + "/script.out";
        ExitStatus status = run_without_terminal(
            sb.command({"/bin/sh", "-c", text}, cwd.string(), env), file, std::chrono::seconds(60));
        *out = read_file(file);
        return status;
    }

    // /usr/lib and /usr/sbin in the sandbox, a line a file: type, mode,
    // size (for files) or target (for links), path.
    std::set<std::string> trees() {
        std::string out;
        EXPECT_EQ(script("/usr/bin/find /usr/lib /usr/sbin -type d -printf '%y %m %p\\n' -o "
                         "-type l -printf '%y %l %p\\n' -o -printf '%y %m %s %p\\n'",
                         "/", &out),
                  ExitStatus::code(0));
        auto lines = split_lines(out);
        return {lines.begin(), lines.end()};
    }

    std::string log() const { return sb.log(); }

    fs::path top;
    fs::path state = sb.dir() + "/fake-state";
    std::string path;
    std::vector<std::string> env;
    std::string install, remove;
};

// What is in `a` but not in `b`, for a failure message.
std::string missing_from(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& line : a)
        if (!b.count(line)) out += "  " + line + "\n";
    return out;
}

TEST_F(Unattended, InstallsOnceAndRemovesAgainWithALinePerStep) {
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n");
    auto before = trees();
    ASSERT_FALSE(before.empty());

    std::string out;
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(0)) << log();
    EXPECT_NE(out.find("Brivane Tools " PRODUCT_VERSION " is installed.\n"), std::string::npos)
        << out;
    // The package manager's step, then the tools' script: the log tells both
    // in that order.
    std::string text = log();
    size_t packages = text.find("pm.sh: install voduza with apt-get");
    size_t tools = text.find("install: ");
    EXPECT_TRUE(packages < tools && tools != std::string::npos) << text;
    EXPECT_EQ(lines_with(read_file((state / "calls").string()), " install ").size(), 1u)
        << read_file((state / "calls").string());
    EXPECT_NE(read_file((state / "installed").string()).find("linux-headers-6.1.0-13-amd64"),
              std::string::npos);

    // What the manifest lists is there, and is all that came into the trees.
    std::string manifest;
    ASSERT_EQ(script("cat /usr/lib/brivane-tools/manifest", "/", &manifest), ExitStatus::code(0))
        << manifest;
    std::set<std::string> listed;
    for (const auto& line : split_lines(manifest))
        if (line.size() > 2 && (line[0] == 'f' || line[0] == 'd') && line[1] == ' ') {
            listed.insert(line.substr(2));
            // The kernel module's places are named under /lib, which is a
            // link to usr/lib in a merged root.
            if (line.substr(2).starts_with("/lib/")) listed.insert("/usr" + line.substr(2));
        }
    ASSERT_TRUE(listed.count("/usr/sbin/brivane-tools-info")) << manifest;
    auto installed = trees();
    for (const auto& line : installed) {
        if (before.count(line)) continue;
        std::string path = line.substr(line.rfind(' ') + 1);
        bool known = listed.count(path) || path == "/usr/lib/brivane-tools/manifest";
        EXPECT_TRUE(known) << line << " came with the installation but the manifest lacks it";
    }

    // A second run finds this version in place and changes nothing.
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(3)) << log();
    EXPECT_EQ(trees(), installed);

    EXPECT_EQ(admin(remove, top, &out), ExitStatus::code(0)) << log();
    EXPECT_NE(out.find("Brivane Tools is removed.\n"), std::string::npos) << out;
    auto after = trees();
    EXPECT_EQ(after, before) << "left behind:\n"
                             << missing_from(after, before) << "gone:\n"
                             << missing_from(before, after);
}

// The archive's README gives its user the same commands, the ones run here.
TEST_F(Unattended, ArchiveReadmeGivesTheseCommands) {
    std::string archive_readme = (top / "README").string();
    EXPECT_EQ(readme_block("installer/setup --unattended\n", archive_readme), install);
    EXPECT_EQ(readme_block("installer/setup --unattended --remove", archive_readme), remove);
}

TEST_F(Unattended, StopsBeforeTheToolsWhenAMandatoryPackageCannotBeHad) {
    // No kernel headers to be had: a mandatory package stays out.
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\ndkms 3.0.10-8\n");
    auto before = trees();
    std::string out;
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(1)) << log();
    EXPECT_NE(out.find("An error occurred while installing the following packages:\n"),
              std::string::npos)
        << out;
    std::string text = log();
    EXPECT_NE(text.find("m linux-headers-6.1.0-13-amd64\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("install: "), std::string::npos) << text;
    EXPECT_EQ(trees(), before);
}

}  // namespace
}  // namespace release
