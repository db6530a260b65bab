// The installation log: record shape, appending, failures and file mode;
// the session that writes a command's records through one descriptor.
#include "base/log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/product.h"
#include "unit_support.h"

namespace {

using unit_support::IsRecords;
using unit_support::kStampLength;
using unit_support::read_file;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    unit_support::ScratchDir dir_;
    unit_support::LogPathOverride log_{dir_.file("install.log")};

    std::string text() const { return read_file(log_.path()); }
};

// A text of `length` bytes whose every position shows whether it was kept.
std::string patterned(std::size_t length) {
    std::string s;
    s.reserve(length);
    for (std::size_t i = 0; i < length; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    if (length) s.back() = '\n';
    return s;
}

TEST_F(LogTest, RecordIsTimestampColonAndTheFormattedMessage) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    write_log("Exiting with code %d\n", 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(IsRecords(text(), {"Exiting with code 0\n"}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST_F(LogTest, TimestampIsTheLocalTimeWithItsOffset) {
    struct Zone {
        const char* tz;
        const char* offset;
        long seconds_east;
    };
    const Zone zones[] = {{"XYZ-05:30", "+0530", 5 * 3600 + 30 * 60}, {"ABC+03", "-0300", -3 * 3600}};
    // Puts the process's time zone back however the test ends.
    struct ZoneRestore {
        const char* raw = std::getenv("TZ");
        std::string saved = raw ? raw : "";
        bool had = raw != nullptr;
        ~ZoneRestore() {
            if (had)
                setenv("TZ", saved.c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } restore_zone;

    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        std::remove(log_.path().c_str());
        setenv("TZ", zone.tz, 1);
        tzset();
        std::time_t before = std::time(nullptr);
        write_log("tick\n");
        std::time_t after = std::time(nullptr);

        std::string all = text();
        ASSERT_TRUE(IsRecords(all, {"tick\n"}));
        EXPECT_EQ(all.substr(19, 5), zone.offset);
        struct tm fields = {};
        ASSERT_NE(strptime(all.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &fields), nullptr);
        std::time_t stamped = timegm(&fields) - zone.seconds_east;
        EXPECT_LE(before, stamped);
        EXPECT_LE(stamped, after);
    }
}

TEST_F(LogTest, RecordsAppendAcrossCallsRunsAndProcesses) {
    const std::string earlier = "2020-01-01T00:00:00+0000: an earlier run\n";
    unit_support::write_file(log_.path(), earlier);

    write_log("one %s\n", "first");
    write_log("two %d\n", 2);

    // A later run: the profile is set up afresh and writes again.
    const std::string path_copy = log_.path();
    log_path = nullptr;
    log_path = path_copy.c_str();
    write_log("three\n");

    // Another process appending to the same file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_log("from child\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    write_log("four\n");

    std::string all = text();
    ASSERT_EQ(all.compare(0, earlier.size(), earlier), 0) << all;
    EXPECT_TRUE(IsRecords(all.substr(earlier.size()),
                          {"one first\n", "two 2\n", "three\n", "from child\n", "four\n"}));
}

TEST_F(LogTest, MissingDirectoryWritesNothingAndALaterCallTriesAgain) {
    const std::string sub = dir_.file("not-yet");
    const std::string path = sub + "/install.log";
    log_path = path.c_str();

    write_log("lost\n");
    EXPECT_FALSE(unit_support::exists(sub));

    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    write_log("kept\n");
    EXPECT_TRUE(IsRecords(read_file(path), {"kept\n"}));
}

TEST_F(LogTest, NullLogPathWritesNothing) {
    char saved_cwd[4096];
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    log_path = nullptr;

    write_log("nowhere %d\n", 1);
    write_log_text("nowhere\n", 8);

    ASSERT_EQ(chdir(saved_cwd), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// A record never runs on into the next one's timestamp.
TEST_F(LogTest, EveryRecordEndsItsLine) {
    write_log("partial ");
    write_log("rest\n");
    write_log("%s", "");

    EXPECT_TRUE(IsRecords(text(), {"partial \n", "rest\n", "\n"}));
}

TEST_F(LogTest, MultiLineMessageCarriesOneTimestamp) {
    write_log("%s\n%s\n%s\n", "first line", "second line", "third line");
    EXPECT_TRUE(IsRecords(text(), {"first line\nsecond line\nthird line\n"}));
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
    for (std::size_t length : {4094u, 4095u, 4096u, 4097u, 10000u, 100000u}) {
        SCOPED_TRACE(length);
        std::remove(log_.path().c_str());
        const std::string message = patterned(length);
        write_log("%s", message.c_str());
        EXPECT_TRUE(IsRecords(text(), {message}));
    }
}

TEST_F(LogTest, WriteLogTextKeepsEveryByteAndShowsNul) {
    struct Case {
        std::string bytes;
        std::size_t length;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {std::string("abc\0def", 7), 7, "abc^@def\n"},
        {"abcdef", 3, "abc\n"},
        {std::string("\0abc\0", 5), 5, "^@abc^@\n"},
        {"line one\nline two\n", 18, "line one\nline two\n"},
        {patterned(5000), 5000, patterned(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.substr(0, 20));
        std::remove(log_.path().c_str());
        write_log_text(c.bytes.data(), c.length);
        EXPECT_TRUE(IsRecords(text(), {c.logged}));
    }
}

// Root's log must not be readable-and-writable by everybody because the
// administrator's umask happened to be 0.
TEST_F(LogTest, NewFileIsMode0644WhateverTheUmask) {
    struct MaskRestore {
        mode_t saved = umask(0);
        ~MaskRestore() { umask(saved); }
    } restore_mask;
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const std::string path = dir_.file("mode-" + std::to_string(mask) + ".log");
        log_path = path.c_str();
        umask(mask);
        write_log("created\n");
        umask(0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_TRUE(IsRecords(read_file(path), {"created\n"}));
    }
}

// What a forked process did with two records and the report at its end:
// what it said on standard error.
std::string log_twice_and_report(const std::string& path) {
    int err[2];
    if (pipe(err) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        log_path = path.c_str();
        write_log("first\n");
        write_log("second\n");
        report_log_refusal();
        report_log_refusal();
        _exit(0);
    }
    close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return said;
}

// A link or a special file planted at the log's path is never written
// through; the run goes on without a log and says so once.
TEST_F(LogTest, LinksAndSpecialFilesAtTheLogPathAreNotWrittenThrough) {
    const std::string target = dir_.file("target");
    const std::string dangling_target = dir_.file("created-through-a-link");
    const std::string log = dir_.file("planted.log");
    struct Case {
        const char* name;
        void (*plant)(const std::string& log, const std::string& target,
                      const std::string& dangling);
    };
    const Case cases[] = {
        {"link to a file",
         [](const std::string& log, const std::string& target, const std::string&) {
             unit_support::write_file(target, "precious\n");
             ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
         }},
        {"dangling link",
         [](const std::string& log, const std::string&, const std::string& dangling) {
             ASSERT_EQ(symlink(dangling.c_str(), log.c_str()), 0);
         }},
        {"FIFO", [](const std::string& log, const std::string&,
                    const std::string&) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
        {"directory", [](const std::string& log, const std::string&,
                         const std::string&) { ASSERT_EQ(mkdir(log.c_str(), 0700), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(log);
        std::filesystem::remove(target);
        c.plant(log, target, dangling_target);
        std::string said = log_twice_and_report(log);
        EXPECT_EQ(said,
                  "The installation log " + log +
                      " was not written: it is a symbolic link or not a regular file, and the "
                      "installer does not write through it.\n");
        if (std::string(c.name) == "link to a file") {
            EXPECT_EQ(read_file(target), "precious\n");
        }
        EXPECT_FALSE(unit_support::exists(dangling_target));
    }
    std::filesystem::remove_all(log);
    // A plain file says nothing and gets both records.
    EXPECT_EQ(log_twice_and_report(log), "");
    EXPECT_TRUE(IsRecords(read_file(log), {"first\n", "second\n"}));
}

// The descriptors of this process open on the file at `path`.
int descriptors_on(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return 0;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat open;
        if (stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino)
            ++count;
    }
    return count;
}

// A session's records are those write_log_text and write_log append,
// through one descriptor: none before its first record, the same one for
// every record, none once the session is gone.
TEST_F(LogTest, SessionWritesTheLogsRecordsThroughOneDescriptor) {
    const std::string long_text = patterned(5000);
    {
        LogSession session;
        EXPECT_FALSE(unit_support::exists(log_.path()));
        session.write_text("abc\0def", 7);
        EXPECT_EQ(descriptors_on(log_.path()), 1);
        session.write_text("abcdef", 3);
        session.write_text(long_text.data(), long_text.size());
        session.write("%s [%d]", "formatted", 3);
        session.write("%s", long_text.c_str());
        EXPECT_EQ(descriptors_on(log_.path()), 1);
        EXPECT_TRUE(IsRecords(
            text(), {"abc^@def\n", "abc\n", long_text, "formatted [3]\n", long_text}));
    }
    EXPECT_EQ(descriptors_on(log_.path()), 0);
    struct stat st;
    ASSERT_EQ(stat(log_.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A session refuses what write_log refuses: a link at the path at its first
// record, and every record after any record has found the log refused. Each
// case in a process of its own: a refusal lasts for the process's run.
TEST_F(LogTest, SessionWritesNothingOnceTheLogIsRefused) {
    const std::string target = dir_.file("precious");
    const std::string moved = dir_.file("moved.log");
    struct Case {
        const char* name;
        void (*run)(const std::string& log, const std::string& target, const std::string& moved);
        std::vector<std::string> moved_records;
    };
    const Case cases[] = {
        {"a link at the first record",
         [](const std::string& log, const std::string& target, const std::string&) {
             if (symlink(target.c_str(), log.c_str()) != 0) _exit(2);
             LogSession session;
             session.write_text("through\n", 8);
             session.write_text("again\n", 6);
         },
         {}},
        {"refused by another record meanwhile",
         [](const std::string& log, const std::string& target, const std::string& moved) {
             LogSession session;
             session.write_text("first\n", 6);
             if (rename(log.c_str(), moved.c_str()) != 0) _exit(2);
             if (symlink(target.c_str(), log.c_str()) != 0) _exit(2);
             write_log("refused\n");
             session.write_text("after\n", 6);
         },
         {"first\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log_.path());
        std::filesystem::remove(moved);
        unit_support::write_file(target, "precious\n");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            c.run(log_.path(), target, moved);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file(target), "precious\n");
        if (c.moved_records.empty())
            EXPECT_FALSE(unit_support::exists(moved));
        else
            EXPECT_TRUE(IsRecords(read_file(moved), c.moved_records));
    }
}

}  // namespace
