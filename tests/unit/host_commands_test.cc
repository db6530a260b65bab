// Shell quoting of command arguments, the KEY=VALUE editor, the anonymous
// temporary file and the descriptor exchange.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/files.h"
#include "host/quoting.h"
#include "unit_support.h"

namespace {

namespace fs = std::filesystem;

// What the shell makes of a word: the bytes printf gets as its argument.
std::string through_shell(const std::string& word) {
    // The word is appended without further quoting, so the shell itself interprets it. '%s' adds
    // no newline, which lets the output be compared byte for byte.
    const std::string command = "printf '%s' " + word;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "(no shell)";
    std::string out;
    char chunk[256];
    // Each chunk is appended with its length, as fread does not terminate the buffer; a count of 0
    // ends the loop.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuote, EveryTextComesThroughTheShellUnchanged) {
    // Each text holds something a shell would act on if it were left bare: blanks, quotes, a
    // command separator, expansions, wildcards or a newline. The single quote is the hard one, as
    // it would end a single-quoted word.
    const std::vector<std::string> texts = {
        "plain/path",
        "with blank",
        "it's",
        "''",
        "; touch /tmp/owned",
        "$(echo no) `echo no` $HOME ${X:-y}",
        "back\\slash \"double\" *?[a] ~ # & | < > !",
        "new\nline\ttab",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(through_shell(shell_quote(text)), text);
    }
}

TEST(QuotedCommand, FillsInOrderAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(quoted_command("cd %s && tar -zxf  %s 2>/dev/null", {"/t d", "a'b"}),
              std::optional<std::string>("cd '/t d' && tar -zxf  'a'\\''b' 2>/dev/null"));
    // The number of arguments must match the number of %s exactly: one too few and one too many
    // both give no command.
    EXPECT_EQ(quoted_command("mkdir -p %s", {}), std::nullopt);
    EXPECT_EQ(quoted_command("mkdir -p %s", {"a", "b"}), std::nullopt);
    // "x " and the quotes: 4 characters around the argument.
    const std::string fits(kCommandLimit - 4, 'a');
    ASSERT_TRUE(quoted_command("x %s", {fits}));
    // The limit is inclusive: a command of exactly kCommandLimit characters is accepted, and one
    // more character refuses it instead of cutting it.
    EXPECT_EQ(quoted_command("x %s", {fits})->size(), kCommandLimit);
    EXPECT_EQ(quoted_command("x %s", {fits + "a"}), std::nullopt);
}

// ---- untar ----

// An archive named "-" is a file, not tar's standard input (which here
// holds nothing), and the target directory's name is no option of cd.
TEST(Untar, PathsAreFilesNeverStandardInputOrOptions) {
    unit_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    unit_support::LogPathOverride log(dir.file("install.log"));
    fs::create_directories(dir.file("pack/unpacked"));
    unit_support::write_file(dir.file("pack/unpacked/file"), "packed\n");
    fs::create_directories(dir.file("-d"));
    const std::string pack = "tar -czf " + shell_quote(dir.file("-d/-")) + " -C " +
                             shell_quote(dir.file("pack")) + " unpacked";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    const int saved_stdin = ::dup(0);
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_GE(empty, 0);
    ASSERT_EQ(::dup2(empty, 0), 0);
    ::close(empty);
    char saved_cwd[4096];
    ASSERT_NE(::getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const int result = untar("-", "-d");
    ASSERT_EQ(::chdir(saved_cwd), 0);
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(unit_support::read_file(dir.file("-d/unpacked/file")), "packed\n");
}

// ---- set_param ----

class SetParamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string path(const std::string& name = "settings.conf") const { return dir_.file(name); }
    // What the directory holds besides the files named.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    unit_support::ScratchDir dir_;
};

TEST_F(SetParamTest, ReplacesExactKeysOrAppends) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // nothing: no file
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, "KEY", "v", "KEY=v\n"},
        {"key, blank, =, old value", std::string("A=1\nKEY = old\nB=2\n"), "KEY", "new",
         "A=1\nKEY=new\nB=2\n"},
        {"prefix of another key", std::string("PATHX=1\n"), "PATH", "/usr/bin",
         "PATHX=1\nPATH=/usr/bin\n"},
        {"value taken literally", std::string("KEY=x\n"), "KEY", "a/b&c'd\\e$(f)",
         "KEY=a/b&c'd\\e$(f)\n"},
        {"every setting line of the key", std::string("KEY=1\nO=2\nKEY\t=3\nKEY\n"), "KEY", "9",
         "KEY=9\nO=2\nKEY=9\nKEY\n"},
        {"commented and indented lines are not settings", std::string("# KEY=1\n KEY=2\n"),
         "KEY", "3", "# KEY=1\n KEY=2\nKEY=3\n"},
        {"last line without newline", std::string("A=1"), "KEY", "v", "A=1\nKEY=v\n"},
        {"replaced last line keeps its end", std::string("A=1\nKEY=old"), "KEY", "new",
         "A=1\nKEY=new"},
        {"empty file", std::string(""), "KEY", "v", "KEY=v\n"},
        {"empty value", std::string("KEY=old\n"), "KEY", "", "KEY=\n"},
        {"key as a regular expression matches nothing else", std::string("AxB=1\n"), "A.B",
         "2", "AxB=1\nA.B=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path());
        if (c.before) unit_support::write_file(path(), *c.before);
        EXPECT_EQ(set_param(path().c_str(), c.key, c.value), 0);
        EXPECT_EQ(unit_support::read_file(path()), c.after);
        // The new content was written beside the file and renamed over it.
        EXPECT_EQ(entries(), std::vector<std::string>{"settings.conf"});
    }
}

TEST_F(SetParamTest, KeepsModeAndOwner) {
    unit_support::write_file(path(), "KEY = old\n");
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(path().c_str(), &before), 0);
    ASSERT_EQ(set_param(path().c_str(), "KEY", "new"), 0);
    struct stat after;
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(unit_support::read_file(path()), "KEY=new\n");
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (root) {
        EXPECT_EQ(after.st_uid, 65534u);
    }
    // A new file: what the process's umask allows.
    const mode_t saved = ::umask(027);
    const int created = set_param(path("new.conf").c_str(), "KEY", "v");
    ::umask(saved);
    ASSERT_EQ(created, 0);
    struct stat fresh;
    ASSERT_EQ(::stat(path("new.conf").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0640u);
}

TEST_F(SetParamTest, ThroughALinkTheTargetChanges) {
    unit_support::write_file(path("real.conf"), "KEY=old\n");
    fs::create_symlink("real.conf", path());
    ASSERT_EQ(set_param(path().c_str(), "KEY", "new"), 0);
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(unit_support::read_file(path("real.conf")), "KEY=new\n");
}

TEST_F(SetParamTest, FailuresChangeNothing) {
    unit_support::write_file(path(), "KEY=old\n");
    fs::create_directory(path("dir"));
    struct Case {
        const char* what;
        std::string file;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"empty key", path(), "", "v"},
        {"key with a blank", path(), "K Y", "v"},
        {"key with =", path(), "K=Y", "v"},
        {"key with a newline", path(), "K\nY", "v"},
        {"value with a newline", path(), "KEY", "v\nOTHER=1"},
        {"a directory", path("dir"), "KEY", "v"},
        {"in a missing directory", path("none/settings.conf"), "KEY", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(set_param(c.file.c_str(), c.key, c.value), 0);
    }
    EXPECT_EQ(set_param(nullptr, "KEY", "v"), 1);
    EXPECT_EQ(unit_support::read_file(path()), "KEY=old\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"dir", "settings.conf"}));
}

// Two processes, each setting keys of its own in one file at the same
// time, starting with no file: every setting of both is in it at the end,
// and nothing else is left beside it.
TEST_F(SetParamTest, ConcurrentWritersLoseNothing) {
    constexpr int kKeys = 25;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Both start when the pipe closes.
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) > 0) {
            }
            int failures = 0;
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = std::string(1, static_cast<char>('A' + w)) + std::to_string(i);
                if (set_param(path().c_str(), key.c_str(), "v") != 0) ++failures;
            }
            ::_exit(failures);
        }
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<std::string> lines;
    std::istringstream text(unit_support::read_file(path()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (char writer : {'A', 'B'})
        for (int i = 0; i < kKeys; ++i) expected.push_back(writer + std::to_string(i) + "=v");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(entries(), std::vector<std::string>{"settings.conf"});
}

// A file another process keeps locked: set_param waits a few seconds for
// it, then fails with the file unchanged and says so in the log; a lock
// let go within the wait is taken.
TEST_F(SetParamTest, AFileLockedTooLongFailsAndIsLogged) {
    unit_support::write_file(path(), "KEY=old\n");
    unit_support::LogPathOverride log(path("install.log"));
    int holder = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_NE(set_param(path().c_str(), "KEY", "new"), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(holder);
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_EQ(unit_support::read_file(path()), "KEY=old\n");
    EXPECT_NE(unit_support::read_file(path("install.log"))
                  .find(path() + " stayed locked by another process for 5 s: KEY was not set there.\n"),
              std::string::npos)
        << unit_support::read_file(path("install.log"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"install.log", "settings.conf"}));
}

TEST_F(SetParamTest, ALockLetGoWithinTheWaitIsTaken) {
    unit_support::write_file(path(), "KEY=old\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(path().c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::sleep(1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) > 0) {
    }
    ::close(ready[0]);
    EXPECT_EQ(set_param(path().c_str(), "KEY", "new"), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(unit_support::read_file(path()), "KEY=new\n");
}

// ---- openTemp ----

TEST(OpenTemp, AnonymousFileThatReadsBack) {
    FILE* stream = openTemp();
    ASSERT_NE(stream, nullptr);
    const int fd = fileno(stream);
    char link[64], target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // For an unlinked file that is still open, Linux shows its former path with " (deleted)" after
    // it. readlink does not terminate the text, so the buffer starts zeroed and its last byte is
    // held back.
    ASSERT_GT(::readlink(link, target, sizeof target - 1), 0);
    const std::string name = target;
    const std::string gone = " (deleted)";
    EXPECT_EQ(name.rfind("/tmp/hsinstall.", 0), 0u) << name;
    ASSERT_GT(name.size(), gone.size());
    EXPECT_EQ(name.substr(name.size() - gone.size()), gone) << name;
    const std::string created = name.substr(0, name.size() - gone.size());
    // The template's six X are replaced one for one, so the length stays the same whatever name
    // was chosen.
    EXPECT_EQ(created.size(), std::strlen("/tmp/hsinstall.XXXXXX"));
    EXPECT_FALSE(unit_support::exists(created));
    // Commands run meanwhile do not get it.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    ASSERT_GE(std::fputs("line one\nline two\n", stream), 0);
    // A stream needs repositioning between writing and reading; this also flushes the text and
    // goes back to its start.
    std::rewind(stream);
    char back[64] = {};
    // Two lines of nine bytes each, newlines included, make 18.
    EXPECT_EQ(std::fread(back, 1, sizeof back - 1, stream), 18u);
    EXPECT_STREQ(back, "line one\nline two\n");
    std::fclose(stream);
}

// ---- swapfd ----

std::string drain(int fd) {
    // Reads until end of file, so each write end of the pipe must be closed before the call or it
    // would block.
    std::string out;
    char chunk[64];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    return out;
}

TEST(SwapFd, EachDescriptorWritesWhereTheOtherDid) {
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    // F_DUPFD with 0 returns the lowest free descriptor. It is closed again at once, so the number
    // serves as a mark for finding a descriptor that swapfd leaves open.
    const int lowest_free = ::fcntl(0, F_DUPFD, 0);
    ::close(lowest_free);
    EXPECT_EQ(swapfd(a[1], b[1]), 0);
    ASSERT_EQ(::write(a[1], "to a", 4), 4);
    ASSERT_EQ(::write(b[1], "to b", 4), 4);
    // The spare descriptor is closed again: the lowest free one is the same.
    const int lowest_free_after = ::fcntl(0, F_DUPFD, 0);
    ::close(lowest_free_after);
    EXPECT_EQ(lowest_free_after, lowest_free);
    ::close(a[1]);
    ::close(b[1]);
    // After the exchange the number a[1] stands for the write end of pipe b, so "to a" arrives at
    // b[0] and "to b" at a[0].
    EXPECT_EQ(drain(a[0]), "to b");
    EXPECT_EQ(drain(b[0]), "to a");
    ::close(a[0]);
    ::close(b[0]);
}

TEST(SwapFd, ClosedDescriptorFails) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    // Only the first descriptor is closed; the second is still open, and the exchange must fail
    // all the same.
    EXPECT_EQ(swapfd(p[0], p[1]), -1);
    ::close(p[1]);
}

}  // namespace
