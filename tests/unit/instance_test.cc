// The session's undo steps, the installer's own lock and the record of the
// console levels it keeps while the screen is up, at scratch paths; the
// kernel's printk setting is the scratch file of unit_support.h. Whatever
// takes the lock or unwinds runs in a child process, since the lock and the
// session stay with the process.
#include "base/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console_level.h"
#include "base/exit.h"
#include "base/seams.h"
#include "base/session.h"
#include "unit_support.h"

namespace {

using unit_support::read_file;
using unit_support::write_file;

// A process id that no process has: a child's, once it is reaped.
long dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

using unit_support::in_child;

// The session's undo steps run last first and each once, also when one of
// them unwinds again (an exit handler, a step that ends the run).
TEST(Session, UnwindsLastFirstAndEachStepOnce) {
    EXPECT_EQ(in_child([] {
                  static std::string order;
                  Session& s = session();
                  const std::size_t mark = s.depth();
                  s.push_undo([] { order += "a"; });
                  s.push_undo([mark] {
                      order += "b";
                      session().unwind_to(mark);
                  });
                  const std::size_t middle = s.depth();
                  s.push_undo([] { order += "c"; });
                  s.unwind_to(middle);
                  if (order != "c") return 10;
                  s.push_undo([] { order += "d"; });
                  s.unwind_to(mark);
                  if (order != "cdba") return 11;
                  s.unwind_to(mark);
                  if (order != "cdba" || s.depth() != mark) return 12;
                  return 0;
              }),
              0);
}

class InstanceTest : public unit_support::LockAndRecordTest {
protected:
    InstanceTest() : LockAndRecordTest("3 4 1 7\n") {}
};

TEST_F(InstanceTest, ARecordOfADeadRunIsRestoredLoggedAndRemoved) {
    long pid = dead_pid();
    write_file(record_, std::to_string(pid) + " 7 4 1 7\n");
    ::chmod(record_.c_str(), 0644);
    recover_console_level();
    EXPECT_EQ(printk(), "7 4 1 7\n");
    EXPECT_FALSE(unit_support::exists(record_));
    EXPECT_NE(log_text().find("Console levels 7 4 1 7 restored, as kept by an earlier run "
                              "(process " + std::to_string(pid) + ")"),
              std::string::npos)
        << log_text();
}

// What is at the record's path and is not a dead run's record of its own
// making changes nothing: the level stays, the file stays, a log line says
// why.
TEST_F(InstanceTest, AnythingElseAtTheRecordsPathIsLeftAsItIs) {
    const std::string valid = std::to_string(dead_pid()) + " 7 4 1 7\n";
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* logged;
    };
    const std::string elsewhere = dir_.file("elsewhere");
    write_file(elsewhere, valid);
    const Case cases[] = {
        {"garbage", [](const std::string& p) { write_file(p, "\x01\xff garbage\n"); },
         "it does not hold a process id and four levels"},
        {"an empty file", [](const std::string& p) { write_file(p, ""); },
         "it does not hold a process id and four levels"},
        {"three levels", [&](const std::string& p) { write_file(p, "123 7 4 1\n"); },
         "it does not hold a process id and four levels"},
        {"a level out of range", [](const std::string& p) { write_file(p, "123 70 4 1 7\n"); },
         "it does not hold a process id and four levels"},
        {"text after the record", [&](const std::string& p) { write_file(p, valid + "x"); },
         "it does not hold a process id and four levels"},
        {"a NUL inside", [&](const std::string& p) { write_file(p, std::string("123\0 7 4 1 7\n", 13)); },
         "it does not hold a process id and four levels"},
        {"huge", [&](const std::string& p) { write_file(p, valid + std::string(1 << 20, ' ')); },
         "it is too big"},
        {"a symbolic link", [&](const std::string& p) { ::symlink(elsewhere.c_str(), p.c_str()); },
         "it is a symbolic link"},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         "it is not a regular file"},
        {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         "it is not a regular file"},
        {"writable by others",
         [&](const std::string& p) {
             write_file(p, valid);
             ::chmod(p.c_str(), 0666);
         },
         "it is not root's alone"},
        {"another user's",
         [&](const std::string& p) {
             write_file(p, valid);
             if (::chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         "it is not root's alone"},
        {"a running process's",
         [](const std::string& p) { write_file(p, std::to_string(::getpid()) + " 7 4 1 7\n"); },
         "which still runs; it is left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove_all(record_, ignored);
        std::filesystem::remove(log_.path(), ignored);
        c.make(record_);
        ::chmod(record_.c_str(), std::string(c.what) == "writable by others" ? 0666 : 0644);
        struct stat before;
        ASSERT_EQ(::lstat(record_.c_str(), &before), 0);
        recover_console_level();
        EXPECT_EQ(printk(), "3 4 1 7\n");
        struct stat after;
        ASSERT_EQ(::lstat(record_.c_str(), &after), 0) << "the record is gone";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
    EXPECT_EQ(read_file(elsewhere), valid);
}

TEST_F(InstanceTest, TheRecordHoldsTheLevelsAsReadUntilTheyAreRestored) {
    write_file(unit_support::printk_scratch.file(), "7 4 1 7\n");
    EXPECT_EQ(in_child([&] {
                  const char* why = "";
                  if (take_instance_lock(&why) != InstanceLock::Taken) return 10;
                  setup_console_level();
                  if (read_file(unit_support::printk_scratch.file()) != "3 4 1 7\n") return 11;
                  if (read_file(record_) != std::to_string(::getpid()) + " 7 4 1 7\n") return 12;
                  restore_console_level();
                  if (unit_support::exists(record_)) return 13;
                  return 0;
              }),
              0);
    EXPECT_EQ(printk(), "7 4 1 7\n");
}

// The record's data is on the disk before the link that puts it in place,
// so that a power cut never leaves an empty record: the test above, run
// again under strace (which the test dependencies bring).
TEST_F(InstanceTest, TheRecordsDataIsSyncedBeforeItsLink) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string trace = dir_.file("trace");
    // The leak checker of a sanitizer build cannot work under ptrace.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "strace -f -y -qq -o '" + trace + "' -e trace=fsync,fdatasync,link,linkat '" + self +
        "' --gtest_filter=InstanceTest.TheRecordHoldsTheLevelsAsReadUntilTheyAreRestored"
        " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    {
        std::istringstream in(read_file(trace));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    int links = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find("link") == std::string::npos || line.find(" = 0") == std::string::npos)
            continue;
        const std::size_t open = line.find('"');
        ASSERT_NE(open, std::string::npos) << line;
        const std::string scratch = line.substr(open + 1, line.find('"', open + 1) - open - 1);
        ++links;
        bool synced = false;
        for (std::size_t j = 0; j < i; ++j)
            synced |= lines[j].find("sync(") != std::string::npos &&
                      lines[j].find("<" + scratch + ">") != std::string::npos &&
                      lines[j].find(" = 0") != std::string::npos;
        EXPECT_TRUE(synced) << "linked before its data was synced: " << line;
    }
    EXPECT_EQ(links, 1) << read_file(trace);
}

// The session's unwind gives everything back in the order it was taken:
// the level first, then its record, the lock last, once the record is gone.
TEST_F(InstanceTest, TheUnwindRestoresTheLevelDropsTheRecordAndReleasesTheLock) {
    write_file(unit_support::printk_scratch.file(), "7 4 1 7\n");
    EXPECT_EQ(in_child([&] {
                  const char* why = "";
                  if (take_instance_lock(&why) != InstanceLock::Taken) return 10;
                  setup_console_level();
                  if (!unit_support::exists(record_)) return 11;
                  session().unwind();
                  if (read_file(unit_support::printk_scratch.file()) != "7 4 1 7\n") return 12;
                  if (unit_support::exists(record_)) return 13;
                  // A lock of another open file, as a second installer takes it.
                  int other = ::open(lock_.c_str(), O_RDWR | O_CLOEXEC);
                  if (other < 0 || ::flock(other, LOCK_EX | LOCK_NB) != 0) return 14;
                  ::close(other);
                  return take_instance_lock(&why) == InstanceLock::Taken ? 0 : 15;
              }),
              0);
    EXPECT_EQ(printk(), "7 4 1 7\n");
}

// A record already there is never replaced: it may be the only copy of the
// administrator's level.
TEST_F(InstanceTest, AnExistingRecordIsNeverReplaced) {
    write_file(record_, "garbage\n");
    EXPECT_EQ(in_child([&] {
                  const char* why = "";
                  if (take_instance_lock(&why) != InstanceLock::Taken) return 10;
                  int levels[4] = {7, 4, 1, 7};
                  if (keep_level_record(levels)) return 11;
                  drop_level_record();
                  return 0;
              }),
              0);
    EXPECT_EQ(read_file(record_), "garbage\n");
    EXPECT_NE(log_text().find("a record is there already"), std::string::npos) << log_text();
}

TEST_F(InstanceTest, WithoutTheLockNoRecordIsKept) {
    int levels[4] = {7, 4, 1, 7};
    EXPECT_FALSE(keep_level_record(levels));
    EXPECT_FALSE(unit_support::exists(record_));
}

TEST_F(InstanceTest, TheLockIsTakenOnceAndOnlyAsARegularFile) {
    // Held by another process.
    int holder = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto attempt = [&] {
        return in_child([] {
            const char* why = "";
            return static_cast<int>(take_instance_lock(&why));
        });
    };
    EXPECT_EQ(attempt(), static_cast<int>(InstanceLock::Held));
    ::close(holder);
    EXPECT_EQ(attempt(), static_cast<int>(InstanceLock::Taken));
    // A link or a FIFO at the path is never used, nor followed.
    const std::string target = dir_.file("target");
    ::unlink(lock_.c_str());
    ASSERT_EQ(::symlink(target.c_str(), lock_.c_str()), 0);
    EXPECT_EQ(attempt(), static_cast<int>(InstanceLock::Failed));
    EXPECT_FALSE(unit_support::exists(target));
    ::unlink(lock_.c_str());
    ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0);
    EXPECT_EQ(attempt(), static_cast<int>(InstanceLock::Failed));
}

TEST(StandardDescriptors, AClosedOneGetsDevNull) {
    EXPECT_EQ(in_child([] {
                  ::close(0);
                  ::close(2);
                  open_missing_standard_descriptors();
                  struct stat in, err, null;
                  if (::stat("/dev/null", &null) != 0) return 10;
                  if (::fstat(0, &in) != 0 || in.st_rdev != null.st_rdev) return 11;
                  if (::fstat(2, &err) != 0 || err.st_rdev != null.st_rdev) return 12;
                  if ((::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) return 13;
                  if ((::fcntl(2, F_GETFL) & O_ACCMODE) != O_WRONLY) return 14;
                  // The next descriptor is a new one, not a standard stream's.
                  int next = ::open("/dev/null", O_RDONLY);
                  return next > 2 ? 0 : 15;
              }),
              0);
}

}  // namespace
