// Shared helpers of the unit tests: scratch directories, the files and log
// records in the words of the harness (harness/texts.h), the program's
// globals and seams kept and put back as one record, the log path pointed
// at a scratch file, and the kernel's printk setting replaced by a scratch
// file for the whole test binary.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/texts.h"

#include "base/console_level.h"
#include "base/exit.h"
#include "base/product.h"
#include "base/seams.h"
#include "base/session.h"
#include "flow/tools.h"
#include "ui/dialog.h"

namespace unit_support {

// A fresh directory under /tmp, removed with everything in it when the
// object goes (only by the process that made it, not by a forked child).
class ScratchDir {
public:
    ScratchDir() : owner_(::getpid()) {
        char pattern[] = "/tmp/brivane_unit.XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchDir() {
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    pid_t owner_;
};

// Files and log records in the words every test uses (harness/texts.h).
using screen::exists;
using screen::IsRecords;
using screen::kStampLength;
using screen::log_records_in;
using screen::log_records_of;
using screen::read_file;
using screen::split_lines;
using screen::stamp_at;
using screen::write_file;

// Keeps, at construction, every global of the program a test may change
// (the log's path, the code name, the action, whether the screen is up, the
// console levels found, the dialogs' width, who removes the tools)
// together with every seam, and puts them all back at destruction: a test
// changes any of them freely, and the next test finds them as they were. A new global a test changes is added here, and nowhere else.
class ScopedGlobals {
public:
    ScopedGlobals() noexcept
        : log_path_(log_path),
          product_codename_(product_codename),
          action_(action),
          innewt_(innewt),
          dialog_width_(dialog_width),
          remove_by_package_script_(remove_by_package_script) {
        std::copy(std::begin(console_levels), std::end(console_levels), console_levels_);
    }
    ~ScopedGlobals() {
        log_path = log_path_;
        product_codename = product_codename_;
        action = action_;
        innewt = innewt_;
        std::copy(std::begin(console_levels_), std::end(console_levels_), console_levels);
        dialog_width = dialog_width_;
        remove_by_package_script = remove_by_package_script_;
    }
    ScopedGlobals(const ScopedGlobals&) = delete;
    ScopedGlobals& operator=(const ScopedGlobals&) = delete;

private:
    ScopedSeams seams_;
    const char* log_path_;
    const char* product_codename_;
    int action_;
    int innewt_;
    int console_levels_[4];
    int dialog_width_;
    bool remove_by_package_script_;
};

// The globals kept as ScopedGlobals keeps them, and innewt set to `value`
// (1: as with the screen up, 0: plain mode) for the lifetime of the object.
class ScreenFlag : public ScopedGlobals {
public:
    explicit ScreenFlag(int value) { innewt = value; }
};

// The globals kept as ScopedGlobals keeps them, and log_path pointed at a
// file for the lifetime of the object.
class LogPathOverride : public ScopedGlobals {
public:
    explicit LogPathOverride(std::string path) : path_(std::move(path)) { log_path = path_.c_str(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The kernel's printk setting is never touched by the tests: before main
// runs, the exit path is pointed at a scratch file, and it stays pointed
// there for the whole binary (the exit handlers the exit path registers run
// before this object goes away). Set once and never put back, not through a
// ScopedSeams: whatever restores the console level at the very end of the
// process, in a forked child too, must still find the scratch file.
class PrintkScratch {
public:
    PrintkScratch() : owner_(::getpid()) {
        std::snprintf(dir_, sizeof dir_, "/tmp/brivane_printk.XXXXXX");
        if (!::mkdtemp(dir_)) std::abort();
        std::snprintf(file_, sizeof file_, "%s/printk", dir_);
        write_file(file_, "7\t4\t1\t7\n");
        seams().printk_path = file_;
    }
    ~PrintkScratch() {
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const char* file() const { return file_; }

private:
    // Plain arrays: the exit path keeps a pointer into them until the very
    // end of the process.
    char dir_[64];
    char file_[80];
    pid_t owner_;
};

inline PrintkScratch printk_scratch;

// The exit status of `body` run in a child process (128 and the signal's
// number when a signal ended it).
inline int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run's instance lock and level record in a scratch directory of the
// test's own, its log beside them, and the console's levels (the scratch
// printk file) set to `levels` at the start of each test.
class LockAndRecordTest : public ::testing::Test {
protected:
    explicit LockAndRecordTest(const char* levels) : levels_(levels) {}
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        seams().instance_lock_path = lock_.c_str();
        seams().level_record_path = record_.c_str();
        write_file(printk_scratch.file(), levels_);
    }

    std::string printk() const { return read_file(printk_scratch.file()); }
    std::string log_text() const { return read_file(log_.path()); }

    ScratchDir dir_;
    LogPathOverride log_{dir_.file("install.log")};
    std::string lock_ = dir_.file("setup.lock");
    std::string record_ = dir_.file("setup.levels");
    ScopedSeams seams_;

private:
    const char* levels_;
};

}  // namespace unit_support
