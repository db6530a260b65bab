/*
 * Turns the text of a package manager's plan into a Plan and words what the user is told about it.
 * parse_plan splits the text into lines and words and accepts it whole or not at all; the
 * functions after it work from a filled plan. missing_space compares the plan's sizes with the
 * free bytes of the file systems involved, while plan_summary and absent_message word the plan and
 * a package that cannot be had. Nothing here installs anything or keeps state between calls.
 */
#include "packages/plan.h"

#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "base/catalogue.h"
#include "base/session.h"

namespace {

// The words of a line, blanks apart; at most `max` + 1 of them, so that a
// line with too many shows as such.
std::vector<std::string_view> words_of(std::string_view line, std::size_t max) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // With `max` 4 the loop stops after a fifth word, which is enough for the caller's size checks
    // to refuse the line. The words are views into `line`, so they live only as long as the text
    // behind it.
    while (at < line.size() && words.size() <= max) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Takes plain digits only: a sign, a blank or an empty word gives false. Eighteen digits always
// fit in a long long, and two such numbers can still be added without overflow, which
// missing_space relies on.
bool whole_number(std::string_view text, long long& value) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A name, version or path as the log, the screen and the dry run show it:
// printable ASCII only, so that no byte of the package manager's output can
// move a cursor or change a terminal's state.
bool printable(std::string_view word) {
    for (char c : word)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return false;
    return !word.empty();
}

// strchr also finds the terminating zero of `allowed`, so a zero byte would pass here; parse_plan
// has already refused such a word through printable.
bool one_class(std::string_view word, const char* allowed) {
    return word.size() == 1 && std::strchr(allowed, word[0]) != nullptr;
}

// The device and the free bytes of the file system that holds `path`, or of
// the nearest directory above it that exists (a cache not made yet is made
// there).
bool file_system_of(std::string path, dev_t& device, unsigned long long& free_bytes) {
    for (;;) {
        struct stat st;
        struct statvfs fs;
        if (::stat(path.c_str(), &st) == 0 && ::statvfs(path.c_str(), &fs) == 0) {
            device = st.st_dev;
            // f_bavail counts the blocks open to unprivileged users, in units of f_frsize;
            // widening before the multiplication keeps a large file system from overflowing a
            // narrower type.
            free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
            return true;
        }
        // Only a missing path or a non-directory on the way leads further up; any other error,
        // such as a denied search, leaves the file system unknown.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.size() <= 1) return false;
        // Drops the last component: "/var/cache/x" becomes "/var/cache", then "/var", then "/".
        // The slash at index 0 is kept so that the root itself is tried before giving up.
        path.resize(slash == 0 ? 1 : slash);
    }
}

[[gnu::format(printf, 1, 2)]] std::string printed(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // A message longer than 4095 bytes is cut, never written past the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// The lines may come in any order and blank ones are skipped, but one unknown or malformed line
// refuses the whole text. Both a size and a cache line are required; if either repeats, the last
// one counts. After false, `plan` may be partly filled and must not be used.
bool parse_plan(std::string_view text, Plan& plan) {
    plan = Plan{};
    bool sized = false, cached = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        auto w = words_of(line, 4);
        if (w.empty()) continue;
        for (auto word : w)
            if (!printable(word)) return false;
        if (w[0] == "package" && w.size() == 4 && one_class(w[1], "modu")) {
            plan.packages.push_back({w[1][0], std::string(w[2]), std::string(w[3])});
        } else if (w[0] == "absent" && (w.size() == 3 || w.size() == 4) && one_class(w[1], "mo")) {
            // The optional fourth word is the kernel, and its presence later selects the wording
            // in absent_message.
            plan.absent.push_back(
                {w[1][0], std::string(w[2]), w.size() == 4 ? std::string(w[3]) : std::string()});
        } else if (w[0] == "size" && w.size() == 3 && whole_number(w[1], plan.download) &&
                   whole_number(w[2], plan.disk)) {
            sized = true;
        } else if (w[0] == "cache" && w.size() == 2 && w[1].front() == '/') {
            plan.cache = std::string(w[1]);
            cached = true;
        } else {
            return false;
        }
    }
    return sized && cached;
}

// Steps by 1000, not 1024, and shows a negative count as 0 B. One decimal is kept only below 9.95,
// because "%.1f" would round from there to "10.0": 1234567 gives "1.2 MB", 45600000 gives "46 MB".
std::string size_text(long long bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    double value = bytes < 0 ? 0 : static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000;
        ++unit;
    }
    char text[64];
    if (unit == 0 || value >= 9.95)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string plan_summary(const Plan& plan) {
    std::string download = size_text(plan.download), disk = size_text(plan.disk);
    char text[4096];
    if (plan.packages.size() == 1) {
        std::snprintf(text, sizeof text, tr_format("1 package, %s to download, %s on disk"),
                      download.c_str(), disk.c_str());
    } else {
        std::snprintf(text, sizeof text, tr_format("%d packages, %s to download, %s on disk"),
                      static_cast<int>(plan.packages.size()), download.c_str(), disk.c_str());
    }
    return text;
}

// Returns the message to show, or "" when the space suffices. "" also comes back when the file
// system of /usr cannot be determined, so it does not prove that there is room; an unknown cache
// file system likewise skips only the cache's part of the check.
std::string missing_space(const Plan& plan, const std::string& root) {
    dev_t usr_device = 0, cache_device = 0;
    unsigned long long usr_free = 0, cache_free = 0;
    std::string usr = root + "/usr";
    std::string cache = root + (plan.cache.empty() ? std::string("/var/cache") : plan.cache);
    if (!file_system_of(usr, usr_device, usr_free)) return "";
    bool cache_known = file_system_of(cache, cache_device, cache_free);
    unsigned long long disk = plan.disk > 0 ? static_cast<unsigned long long>(plan.disk) : 0;
    unsigned long long download =
        plan.download > 0 ? static_cast<unsigned long long>(plan.download) : 0;
    // The downloads stay in the cache while the packages are unpacked.
    if (cache_known && cache_device == usr_device) {
        // On a shared file system the sum decides: 300 MB on disk and 100 MB to download each fit
        // in 350 MB free, but together they do not.
        if (disk + download <= usr_free) return "";
        return printed(tr_format("There is not enough free space for the packages the tools need: "
                                 "they take %s on the file system of /usr and of the package "
                                 "cache, which has %s free. Nothing was installed. Free some "
                                 "space there and start again."),
                       size_text(static_cast<long long>(disk + download)).c_str(),
                       size_text(static_cast<long long>(usr_free)).c_str());
    }
    if (disk > usr_free) {
        return printed(tr_format("There is not enough free space for the packages the tools need: "
                                 "they take %s on the file system of /usr, which has %s free. "
                                 "Nothing was installed. Free some space there and start again."),
                       size_text(static_cast<long long>(disk)).c_str(),
                       size_text(static_cast<long long>(usr_free)).c_str());
    }
    if (cache_known && download > cache_free) {
        return printed(tr_format("There is not enough free space for the packages the tools need: "
                                 "their download takes %s in the package cache %s, whose file "
                                 "system has %s free. Nothing was installed. Free some space there "
                                 "and start again."),
                       size_text(static_cast<long long>(download)).c_str(), plan.cache.c_str(),
                       size_text(static_cast<long long>(cache_free)).c_str());
    }
    return "";
}

const char* class_word(char cls) {
    switch (cls) {
    case 'm':
        return "mandatory";
    case 'o':
        return "optional";
    case 'u':
        return "upgrade";
    default:
        return "dependency";
    }
}

std::string absent_message(const AbsentPackage& package) {
    if (!package.kernel.empty()) {
        return printed(tr_format("The package %s is not in the package sources of this guest: the "
                                 "tools' kernel modules cannot be built for the running kernel %s; "
                                 "install its headers, or boot a distribution kernel, and start "
                                 "again. Nothing was installed."),
                       package.name.c_str(), package.kernel.c_str());
    }
    return printed(tr_format("The package %s is not in the package sources of this guest, and the "
                             "tools cannot be installed without it; add a package source that has "
                             "it, and start again. Nothing was installed."),
                   package.name.c_str());
}
