// The files and log records every kind of test reads, in one vocabulary for
// the unit tests and the tests through the harness alike: a whole file, a
// file written, whether a path is there, a text's lines, and the records of
// the installation log ("YYYY-MM-DDTHH:MM:SS+ZZZZ: " and a message).
// Header-only, so that the unit tests have it without the terminal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace screen {

/// A whole file ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/// Writes `text` as the whole of the file at `path`, its directories made
/// first where they are missing, and with `executable` mode 0755; false
/// when any of it failed.
inline bool write_file(const std::string& path, const std::string& text, bool executable = false) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out) return false;
    }
    if (executable) std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
    return !ec;
}

/// Whether there is anything at `path`, a dangling link included.
inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

/// The lines of a text, without their line ends.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

/// The prefix of every log record, "YYYY-MM-DDTHH:MM:SS+ZZZZ: ", as the
/// regular expression ^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:[ ] would
/// match it ('9' a digit, '+' a sign, everything else itself).
inline constexpr std::string_view kStampShape = "9999-99-99T99:99:99+9999: ";
inline constexpr std::size_t kStampLength = kStampShape.size();

/// Whether a record's prefix starts at text[at].
inline bool stamp_at(const std::string& text, std::size_t at) {
    if (at > text.size() || text.size() - at < kStampLength) return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const char c = text[at + i];
        const bool fits = kStampShape[i] == '9'   ? c >= '0' && c <= '9'
                          : kStampShape[i] == '+' ? c == '+' || c == '-'
                                                  : c == kStampShape[i];
        if (!fits) return false;
    }
    return true;
}

/// The messages of a log text's records, each without its prefix (what
/// stands before the first prefix is none).
inline std::vector<std::string> log_records_in(const std::string& text) {
    std::vector<std::size_t> marks;
    for (std::size_t at = 0; at + kStampLength <= text.size(); ++at)
        if (stamp_at(text, at)) marks.push_back(at);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::size_t from = marks[i] + kStampLength;
        const std::size_t to = i + 1 < marks.size() ? marks[i + 1] : text.size();
        out.push_back(text.substr(from, to - from));
    }
    return out;
}

/// The records of a log file ({} when there is no file).
inline std::vector<std::string> log_records_of(const std::string& path) {
    return log_records_in(read_file(path));
}

/// Succeeds when `text` is exactly the given messages, each behind a
/// record's prefix, and nothing else.
inline ::testing::AssertionResult IsRecords(const std::string& text,
                                            const std::vector<std::string>& messages) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!stamp_at(text, at))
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

}  // namespace screen
