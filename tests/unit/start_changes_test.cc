// The one description of what a start changes: every change recorded with
// change_made is put back by the session's unwind, by put_back_now and by
// the crash handler's walk, each once and last made first; the start's own
// changes (the lock, the console level with its record) are put back from
// it. Each test runs in a child process, since the changes and the session
// stay with the process.
#include "base/start_changes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console_level.h"
#include "base/instance.h"
#include "base/seams.h"
#include "base/session.h"
#include "base/signals.h"
#include "unit_support.h"

namespace {

using unit_support::read_file;
using unit_support::write_file;

using unit_support::in_child;

// Changes of a test's own, which note how each was put back.
std::string calls;
void put_back_first(bool in_crash) { calls += in_crash ? "1!" : "1"; }
void put_back_second(bool in_crash) { calls += in_crash ? "2!" : "2"; }
const StartChange kFirst{"first", put_back_first};
const StartChange kSecond{"second", put_back_second};
const StartChange kForGood{"for good", nullptr};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

TEST(StartChanges, TheUnwindPutsEachBackOnceLastMadeFirst) {
    EXPECT_EQ(in_child([] {
                  change_made(kFirst);
                  change_made(kForGood);
                  change_made(kSecond);
                  // Made again while in force: still one.
                  change_made(kFirst);
                  if (joined(changes_in_force()) != "first,for good,second") return 10;
                  session().unwind();
                  if (calls != "21") return 11;
                  // Nothing to put back for good: it stays in force.
                  if (joined(changes_in_force()) != "for good") return 12;
                  session().unwind();
                  return calls == "21" ? 0 : 13;
              }),
              0);
}

TEST(StartChanges, PutBackNowLeavesTheUndoStepNothingAndAChangeMadeAgainIsNew) {
    EXPECT_EQ(in_child([] {
                  change_made(kFirst);
                  put_back_now(kFirst);
                  put_back_now(kFirst);
                  if (calls != "1" || in_force(kFirst)) return 10;
                  change_made(kSecond);
                  change_made(kFirst);
                  session().unwind();
                  return calls == "1" "12" ? 0 : 11;
              }),
              0);
}

// The crash handler walks the same description: last made first, told it
// runs in a crash, and an unwind afterwards finds nothing left.
TEST(StartChanges, ACrashPutsBackWhatIsInForceFromTheSameDescription) {
    EXPECT_EQ(in_child([] {
                  change_made(kFirst);
                  change_made(kSecond);
                  put_back_now(kSecond);
                  change_made(kSecond);
                  put_back_after_crash();
                  if (calls != "2" "2!1!") return 10;
                  session().unwind();
                  return calls == "2" "2!1!" && changes_in_force().empty() ? 0 : 11;
              }),
              0);
}

class StartChangesOfARun : public unit_support::LockAndRecordTest {
protected:
    StartChangesOfARun() : LockAndRecordTest("7 4 1 7\n") {}
};

// The start's changes in the order it makes them; a crash gives the
// console its levels back and drops their record, from the description
// alone, and leaves the lock to the process's end.
TEST_F(StartChangesOfARun, ACrashRestoresTheLevelAndDropsItsRecord) {
    EXPECT_EQ(in_child([&] {
                  install_signal_handlers();
                  const char* why = "";
                  if (take_instance_lock(&why) != InstanceLock::Taken) return 10;
                  setup_console_level();
                  if (joined(changes_in_force()) != "signal handlers,instance lock,console level")
                      return 11;
                  if (read_file(unit_support::printk_scratch.file()) != "3 4 1 7\n") return 12;
                  if (!unit_support::exists(record_)) return 13;
                  put_back_after_crash();
                  if (read_file(unit_support::printk_scratch.file()) != "7 4 1 7\n") return 14;
                  if (unit_support::exists(record_)) return 15;
                  return session().lock_fd >= 0 ? 0 : 16;
              }),
              0);
    EXPECT_EQ(printk(), "7 4 1 7\n");
}

// When the kernel does not take the levels back, their record stays for the
// next run, on the exit path as after a crash.
TEST_F(StartChangesOfARun, ALevelTheKernelRefusesLeavesItsRecordForTheNextRun) {
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "exit path");
        std::error_code ignored;
        std::filesystem::remove(record_, ignored);
        write_file(unit_support::printk_scratch.file(), "7 4 1 7\n");
        EXPECT_EQ(in_child([&] {
                      const char* why = "";
                      if (take_instance_lock(&why) != InstanceLock::Taken) return 10;
                      setup_console_level();
                      // The kernel's file gone: nothing can be written back.
                      static const char kNowhere[] = "/nonexistent/printk";
                      seams().printk_path = kNowhere;
                      if (crash)
                          put_back_after_crash();
                      else
                          session().unwind();
                      return unit_support::exists(record_) ? 0 : 11;
                  }),
                  0);
        EXPECT_EQ(read_file(record_).substr(read_file(record_).find(' ')), " 7 4 1 7\n");
    }
}

}  // namespace
