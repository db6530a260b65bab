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

// A stand-in for mv, ahead of the utilities: the tools' script's rename
// of the new programs into /usr/lib/brivane-tools/bin kills the script
// instead (once, as the file STRUCK tells), so that an upgrade stops with
// the new VERSION in place and bin/ not yet.
const char* kKillAtBin = R"sh(#!/bin/sh
for last; do :; done
if [ "$last" = /usr/lib/brivane-tools/bin ] && [ ! -e "$STRUCK" ]; then
    : > "$STRUCK"
    kill -KILL "$PPID"
    exit 1
fi
exec "$REAL_MV" "$@"
)sh";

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
        return script("PATH=" + shell_quote(path) + "\nexport PATH\n" + block, cwd, out);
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

    // One of the README's blocks with kKillAtBin ahead of the utilities: the
    // tools' script it starts is killed at its rename into bin/. *struck
    // names the file that is there once it was.
    ExitStatus killed_at_bin(const std::string& block, const fs::path& cwd, std::string* out,
                             std::string* struck) {
        fs::path killer = sb.dir() + "/killer";
        fs::create_directories(killer);
        std::ofstream(killer / "mv", std::ios::trunc) << kKillAtBin;
        fs::permissions(killer / "mv", fs::perms(0755));
        *struck = sb.dir() + "/struck";
        fs::remove(*struck);
        std::string utils = path.substr(path.find(':') + 1);
        return script("PATH=" + shell_quote(killer.string() + ":" + path) +
                          "\nexport PATH STRUCK=" + shell_quote(*struck) +
                          " REAL_MV=" + shell_quote(utils + "/mv") + "\n" + block,
                      cwd, out);
    }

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
    // One installation; the plan before it only simulated.
    std::size_t installs = 0;
    for (const auto& call : lines_with(read_file((state / "calls").string()), " install "))
        if (call.find(" -s ") == std::string::npos && call.find("--print-uris") == std::string::npos)
            ++installs;
    EXPECT_EQ(installs, 1u) << read_file((state / "calls").string());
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

// No kernel headers to be had: the plan finds the mandatory package
// missing from the sources, and the run stops before anything is installed.
TEST_F(Unattended, StopsBeforeAnythingIsInstalledWhenAMandatoryPackageCannotBeHad) {
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\ndkms 3.0.10-8\n");
    auto before = trees();
    std::string out;
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(1)) << log();
    EXPECT_NE(out.find("The package linux-headers-6.1.0-13-amd64 is not in the package sources of "
                       "this guest: the tools' kernel modules cannot be built for the running "
                       "kernel 6.1.0-13-amd64; install its headers, or boot a distribution "
                       "kernel, and start again. Nothing was installed.\n"),
              std::string::npos)
        << out;
    std::string text = log();
    EXPECT_NE(text.find("Plan: linux-headers-6.1.0-13-amd64, mandatory, is not in the package "
                        "sources of this guest; it is the build tree of the running kernel "
                        "6.1.0-13-amd64.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Plan: install gcc 4:12.2.0-3 (mandatory).\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("install: "), std::string::npos) << text;
    EXPECT_EQ(text.find("pm.sh: install voduza"), std::string::npos) << text;
    EXPECT_EQ(read_file((state / "installed").string()), "");
    EXPECT_EQ(trees(), before);
}

// Started with a PATH that lacks the sbin directories, as cron starts a job
// (PATH=/usr/bin:/bin), a run as root gives its commands the system's
// program directories in front: dpkg, which checks its PATH for the
// programs it runs, then works. The PATH here is the stand-ins' and the
// utilities' only, so that no real package manager can be reached; the
// programs dpkg looks for are stand-ins in the sandbox's /usr/sbin.
TEST_F(Unattended, APathWithoutTheSbinDirectoriesStillInstalls) {
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n");
    std::ofstream(state / "dpkg-checks-path").close();
    fs::path sbin = sb.dir() + "/usrsbin/upper";
    fs::create_directories(sbin);
    for (const char* program : {"ldconfig", "start-stop-daemon"}) {
        std::ofstream(sbin / program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(sbin / program, fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    }
    std::string out;
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(0)) << out << log();
    EXPECT_NE(out.find("Brivane Tools " PRODUCT_VERSION " is installed.\n"), std::string::npos)
        << out;
    std::string text = log();
    EXPECT_EQ(text.find("expected programs not found in PATH"), std::string::npos) << text;
    EXPECT_NE(text.find("The commands' PATH is /usr/local/sbin:/usr/sbin:/sbin:" + path +
                        " (the run was started with PATH=" + path + ").\n"),
              std::string::npos)
        << text;
    EXPECT_NE(read_file((state / "installed").string()).find("gcc"), std::string::npos);
}

// An upgrade killed half-way, with the real tools' script: --status tells
// the cut-off change, and the next run completes it.
TEST_F(Unattended, UpgradeKilledHalfWayIsCompletedByTheNextRun) {
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n");
    const std::string info = "/usr/lib/brivane-tools/bin/brivane-tools-info";
    const std::string tools = sb.dir() + "/usrlib/upper/brivane-tools";

    // An older version, installed from a copy of the package whose tree says
    // so, with a program of its own.
    fs::path older = sb.dir() + "/older";
    fs::copy(top, older, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ofstream(older / "tools/usr/lib/brivane-tools/VERSION", std::ios::trunc) << "0.9.0-1\n";
    std::ofstream(older / ("tools" + info), std::ios::trunc) << "#!/bin/sh\necho old program\n";
    std::string out;
    ASSERT_EQ(admin(install, older, &out), ExitStatus::code(0)) << out << log();
    ASSERT_EQ(read_file(tools + "/VERSION"), "0.9.0-1\n");

    // The upgrade, killed between VERSION and bin/.
    std::string struck;
    EXPECT_EQ(killed_at_bin(install, top, &out, &struck), ExitStatus::code(1)) << out << log();
    ASSERT_TRUE(fs::exists(struck)) << "the tools' script never renamed into bin/:\n" << log();
    EXPECT_EQ(read_file(tools + "/VERSION"), version() + "\n");
    EXPECT_EQ(read_file(sb.dir() + "/usrlib/upper" + info.substr(8)),
              "#!/bin/sh\necho old program\n");
    EXPECT_TRUE(fs::exists(tools + "/journal"));

    // --status tells it apart, in words and as the object.
    EXPECT_EQ(script("installer/setup --status", top, &out), ExitStatus::code(6)) << out;
    EXPECT_NE(out.find("was cut off before it finished"), std::string::npos) << out;
    EXPECT_EQ(script("installer/setup --status --json", top, &out), ExitStatus::code(6)) << out;
    EXPECT_NE(out.find("\"unfinished\": true"), std::string::npos) << out;

    // One run completes it: the new program in place, the journal and every
    // kept or temporary copy gone.
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(0)) << out << log();
    EXPECT_NE(out.find("Brivane Tools " + version() + " is installed.\n"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(tools + "/journal"));
    EXPECT_EQ(read_file(tools + "/VERSION"), version() + "\n");
    EXPECT_EQ(read_file(sb.dir() + "/usrlib/upper" + info.substr(8)),
              read_file((top / ("tools" + info)).string()));
    std::string left;
    EXPECT_EQ(script("/usr/bin/find /usr/lib/brivane-tools /usr/lib/brivane-tools.unfinished "
                     "/usr/sbin -name '*.old-*' -o -name '*.new-*' -o -name '*.unfinished' "
                     "2>/dev/null; true",
                     "/", &left),
              ExitStatus::code(0));
    EXPECT_EQ(left, "");
    EXPECT_EQ(script("installer/setup --status", top, &out), ExitStatus::code(0)) << out;
    EXPECT_EQ(out, "Brivane Tools " + version() + " is installed.\n");

    // And then there is nothing left to do.
    EXPECT_EQ(admin(install, top, &out), ExitStatus::code(3)) << out << log();
}

// A first installation killed half-way leaves no installed script; its
// removal is the package's script's, which undoes what was begun.
TEST_F(Unattended, FirstInstallationKilledHalfWayIsRemovedByTheRemoval) {
    available("gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n");
    auto before = trees();
    std::string out, struck;
    EXPECT_EQ(killed_at_bin(install, top, &out, &struck), ExitStatus::code(1)) << out << log();
    ASSERT_TRUE(fs::exists(struck)) << "the tools' script never renamed into bin/:\n" << log();
    EXPECT_EQ(script("installer/setup --status", top, &out), ExitStatus::code(6)) << out;

    EXPECT_EQ(admin(remove, top, &out), ExitStatus::code(0)) << out << log();
    EXPECT_NE(out.find("Brivane Tools is removed.\n"), std::string::npos) << out;
    auto after = trees();
    EXPECT_EQ(after, before) << "left behind:\n"
                             << missing_from(after, before) << "gone:\n"
                             << missing_from(before, after);
    EXPECT_EQ(script("installer/setup --status", top, &out), ExitStatus::code(3)) << out;
}

}  // namespace
}  // namespace release
