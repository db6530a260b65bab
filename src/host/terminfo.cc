#include "host/terminfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMagicLegacy = 0432;
constexpr int kMagic32Bit = 01036;
constexpr std::size_t kHeaderSize = 12;
// More than the largest entry the header's 16-bit counts can describe.
constexpr std::size_t kReadLimit = 2 * 1024 * 1024;

// A little-endian 16-bit value as the library reads it: 0377 0377 is -1,
// 0376 0377 is -2 (absent and cancelled), every other pair counts upwards.
long value16(std::span<const unsigned char> bytes, std::size_t at) {
    int lo = bytes[at], hi = bytes[at + 1];
    if (hi == 0377 && lo == 0377) return -1;
    if (hi == 0377 && lo == 0376) return -2;
    return lo + 256L * hi;
}

// The string at `at` ends inside [at, end) of the entry.
bool ended_before(std::span<const unsigned char> bytes, std::size_t at, std::size_t end) {
    return at < end && std::memchr(bytes.data() + at, 0, end - at) != nullptr;
}

// The block of extended capabilities after the string table, checked only
// where the library uses it: it drops a block that is cut short or whose
// counts do not add up, so such a block harms nothing.
std::string extension_damage(std::span<const unsigned char> bytes, std::size_t at,
                             std::size_t number_size) {
    if (at % 2) ++at;
    if (bytes.size() < at + 10) return "";
    long booleans = value16(bytes, at), numbers = value16(bytes, at + 2),
         strings = value16(bytes, at + 4), heap_size = value16(bytes, at + 8);
    if (booleans < 0 || numbers < 0 || strings < 0 || heap_size < 0) return "";
    long names = booleans + numbers + strings;
    if (heap_size < 2 * (names + strings)) return "";
    std::size_t offsets = at + 10 + static_cast<std::size_t>(booleans + booleans % 2) +
                          number_size * static_cast<std::size_t>(numbers);
    std::size_t heap = offsets + 2 * static_cast<std::size_t>(strings + names);
    std::size_t heap_end = heap + static_cast<std::size_t>(heap_size);
    if (heap_end > bytes.size()) return "";
    // The names follow the last string value: where the library takes them
    // to begin.
    std::size_t name_area = heap;
    for (long i = 0; i < strings; ++i) {
        long offset = value16(bytes, offsets + 2 * static_cast<std::size_t>(i));
        if (offset < 0 || offset >= heap_size) continue;
        std::size_t value = heap + static_cast<std::size_t>(offset);
        if (value < name_area) continue;
        name_area = value;
        while (name_area < heap_end && bytes[name_area] != 0) ++name_area;
        if (name_area < heap_end) ++name_area;
    }
    for (long i = 0; i < strings; ++i) {
        long offset = value16(bytes, offsets + 2 * static_cast<std::size_t>(i));
        if (offset < 0) continue;
        std::size_t value = heap + static_cast<std::size_t>(offset);
        if (value >= name_area) continue;  // the library answers "absent"
        if (!ended_before(bytes, value, heap_end))
            return "an extended capability's string runs past the end of its table";
    }
    for (long i = 0; i < names; ++i) {
        long offset = value16(bytes, offsets + 2 * static_cast<std::size_t>(strings + i));
        if (offset < 0) continue;
        std::size_t name = name_area + static_cast<std::size_t>(offset);
        if (name >= heap_end) continue;  // the library names it "*invalid*"
        if (!ended_before(bytes, name, heap_end))
            return "an extended capability's name runs past the end of its table";
    }
    return "";
}

bool begins_with_header(std::span<const unsigned char> bytes) {
    if (bytes.size() < kHeaderSize) return false;
    long magic = value16(bytes, 0);
    return magic == kMagicLegacy || magic == kMagic32Bit;
}

// The types the library draws on without an entry, as if they were a VT102.
bool known_to_the_library(const std::string& term) {
    auto starts = [&](const char* prefix) { return term.rfind(prefix, 0) == 0; };
    bool vt100_like = term != "vt52" && term.size() >= 3 && starts("vt") && term[2] >= '1' &&
                      term[2] <= '9';
    return vt100_like || starts("linux") || starts("con") || starts("xterm") || starts("rxvt") ||
           starts("Eterm") || term == "screen";
}

// A TERMCAP the library takes the entry from instead: the entry itself (not
// a file's path), without a reference to another one. The library never
// takes it for an xterm type.
bool termcap_usable(const std::string& term) {
    const char* termcap = std::getenv("TERMCAP");
    if (!termcap || term.rfind("xterm", 0) == 0) return false;
    std::string text = termcap;
    if (text.empty() || text[0] == '/' || text == ":" || text.find(':') == std::string::npos)
        return false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(':', at);
        if (end == std::string::npos) break;
        if (end - at > 3 && text.compare(at, 3, "tc=") == 0) return false;
        at = end + 1;
    }
    return true;
}

std::vector<std::string> search_directories() {
    std::vector<std::string> dirs;
    if (const char* list = std::getenv("TERMINFO_DIRS")) {
        std::string text = list;
        for (std::size_t at = 0;;) {
            std::size_t end = text.find(':', at);
            dirs.push_back(text.substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    if (const char* dir = std::getenv("TERMINFO")) dirs.emplace_back(dir);
    if (const char* home = std::getenv("HOME")) {
        // The library keeps at most 1013 bytes of HOME.
        dirs.push_back(std::string(home).substr(0, 1013) + "/.terminfo");
    }
    for (const char* dir : {"/usr/local/etc/terminfo", "/usr/local/share/terminfo",
                            "/usr/local/lib/terminfo", "/etc/terminfo", "/usr/share/terminfo",
                            "/usr/lib/terminfo", "/usr/share/lib/terminfo", "/lib/terminfo"})
        dirs.emplace_back(dir);
    return dirs;
}

enum class Candidate { Absent, PassedOver, Entry, NotAFile };

// Opens as the library's fopen would, but never waits: a FIFO or a
// terminal there would hold the library up for good.
Candidate look_at(const std::string& path, std::vector<unsigned char>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Candidate::Absent;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Candidate::Absent;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Candidate::PassedOver;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Candidate::NotAFile;
    }
    // Read in pieces up to the limit: a buffer of the limit's size, filled
    // with zeros first, would cost the start-up more than the whole check.
    bytes.clear();
    if (st.st_size > 0)
        bytes.reserve(std::min(static_cast<std::size_t>(st.st_size) + 1, kReadLimit));
    unsigned char piece[8192];
    while (bytes.size() < kReadLimit) {
        ssize_t n = ::read(fd, piece, std::min(sizeof piece, kReadLimit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), piece, piece + n);
    }
    ::close(fd);
    return begins_with_header(bytes) ? Candidate::Entry : Candidate::PassedOver;
}

}  // namespace

std::string terminfo_damage(std::span<const unsigned char> bytes) {
    if (bytes.size() < kHeaderSize) return "shorter than its header";
    long magic = value16(bytes, 0);
    if (magic != kMagicLegacy && magic != kMagic32Bit) return "not a compiled terminal description";
    const std::size_t number_size = magic == kMagicLegacy ? 2 : 4;
    long names = value16(bytes, 2), booleans = value16(bytes, 4), numbers = value16(bytes, 6),
         strings = value16(bytes, 8), table_size = value16(bytes, 10);
    if (names < 0 || booleans < 0 || numbers < 0 || strings < 0 || table_size < 0)
        return "a section size in its header is negative";
    // Booleans are padded so that the numbers begin on an even offset.
    std::size_t offsets = kHeaderSize + static_cast<std::size_t>(names + booleans) +
                          static_cast<std::size_t>((names + booleans) % 2) +
                          number_size * static_cast<std::size_t>(numbers);
    std::size_t table = offsets + 2 * static_cast<std::size_t>(strings);
    std::size_t table_end = table + static_cast<std::size_t>(table_size);
    if (table_end > bytes.size()) return "its sections run past the end of the file";
    for (long i = 0; i < strings; ++i) {
        long offset = value16(bytes, offsets + 2 * static_cast<std::size_t>(i));
        if (offset < 0) continue;  // absent or cancelled
        if (offset >= table_size) return "a string offset lies outside the string table";
        if (!ended_before(bytes, table + static_cast<std::size_t>(offset), table_end))
            return "a string runs past the end of the string table";
    }
    return extension_damage(bytes, table_end, number_size);
}

TerminalCheck check_terminal_description(const char* term_value) {
    TerminalCheck check;
    if (!term_value) {
        check.state = TerminalDescription::Unset;
        return check;
    }
    const std::string term = term_value;
    if (!term.empty()) {
        std::vector<unsigned char> bytes;
        for (const std::string& dir : search_directories()) {
            // The library's path buffer holds 1024 bytes.
            if (dir.size() + 5 + term.size() >= 1024) continue;
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
            for (const std::string& path :
                 {dir + "/" + term[0] + "/" + term, dir + "/" + hex + "/" + term}) {
                Candidate found = look_at(path, bytes);
                if (found == Candidate::Absent || found == Candidate::PassedOver) continue;
                check.path = path;
                if (found == Candidate::NotAFile) {
                    check.state = TerminalDescription::Damaged;
                    check.damage = "not a regular file";
                    return check;
                }
                check.damage = terminfo_damage(bytes);
                check.state = check.damage.empty() ? TerminalDescription::Sound
                                                   : TerminalDescription::Damaged;
                return check;
            }
        }
    }
    check.state = known_to_the_library(term) || termcap_usable(term) ? TerminalDescription::BuiltIn
                                                                     : TerminalDescription::Unknown;
    return check;
}
