// Shared helpers of the unit tests: scratch directories, file reading, the
// log path pointed at a scratch file, and the kernel's printk setting
// replaced by a scratch file for the whole test binary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/seams.h"
#include "base/product.h"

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

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Points log_path at a file for the lifetime of the object.
class LogPathOverride {
public:
    explicit LogPathOverride(std::string path) : saved_(log_path), path_(std::move(path)) {
        log_path = path_.c_str();
    }
    ~LogPathOverride() { log_path = saved_; }
    LogPathOverride(const LogPathOverride&) = delete;
    LogPathOverride& operator=(const LogPathOverride&) = delete;
    const std::string& path() const { return path_; }

private:
    const char* saved_;
    std::string path_;
};

// "YYYY-MM-DDTHH:MM:SS+ZZZZ: ", the prefix of every log record, as the
// regular expression ^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:[ ] would
// match it ('9' a digit, '+' a sign, everything else itself).
inline constexpr char kStampShape[] = "9999-99-99T99:99:99+9999: ";
inline constexpr std::size_t kStampLength = sizeof kStampShape - 1;
inline bool is_stamp(const std::string& text, std::size_t at) {
    if (text.size() < at + kStampLength) return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const char c = text[at + i];
        switch (kStampShape[i]) {
        case '9':
            if (c < '0' || c > '9') return false;
            break;
        case '+':
            if (c != '+' && c != '-') return false;
            break;
        default:
            if (c != kStampShape[i]) return false;
        }
    }
    return true;
}

// Succeeds when `text` is exactly the given messages, each preceded by a
// timestamp prefix, and nothing else.
inline ::testing::AssertionResult IsRecords(const std::string& text,
                                            const std::vector<std::string>& messages) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!is_stamp(text, at))
            return ::testing::AssertionFailure()
                   << "record " << i << ": no timestamp prefix at byte " << at << " of\n"
                   << text;
        at += kStampLength;
        if (text.compare(at, messages[i].size(), messages[i]) != 0)
            return ::testing::AssertionFailure()
                   << "record " << i << ": message differs at byte " << at << "; expected\n"
                   << messages[i] << "\nin\n"
                   << text;
        at += messages[i].size();
    }
    if (at != text.size())
        return ::testing::AssertionFailure()
               << "unexpected text after the records: " << text.substr(at);
    return ::testing::AssertionSuccess();
}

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
        write_text(file_, "7\t4\t1\t7\n");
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

}  // namespace unit_support
