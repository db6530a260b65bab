#include "base/product.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/filetype.h"

namespace {

constexpr std::size_t kMaxVersion = 64;

// Whether anything, a dangling link included, is at `path`.
bool present(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 || errno != ENOENT;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character's weight in a run of non-digits: "~" first, before even the
// end of the text, then the end (and a digit, which ends the run), then
// letters, then every other sign.
int weight(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    char c = text[at];
    if (c == '~') return -1;
    if (is_digit(c)) return 0;
    if (is_letter(c)) return static_cast<unsigned char>(c);
    return static_cast<unsigned char>(c) + 256;
}

// One part of two versions: alternating runs of non-digits and digits.
int compare_part(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            int wa = weight(a, i), wb = weight(b, j);
            if (wa != wb) return wa < wb ? -1 : 1;
            ++i;
            ++j;
        }
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        int first_difference = 0;
        while (i < a.size() && is_digit(a[i]) && j < b.size() && is_digit(b[j])) {
            if (first_difference == 0 && a[i] != b[j]) first_difference = a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
        // The longer run of digits (leading zeros gone) is the larger number.
        if (i < a.size() && is_digit(a[i])) return 1;
        if (j < b.size() && is_digit(b[j])) return -1;
        if (first_difference != 0) return first_difference;
    }
    return 0;
}

struct VersionParts {
    std::string_view epoch, upstream, revision;
};

VersionParts split_version(std::string_view v) {
    VersionParts parts;
    std::size_t colon = v.find(':');
    if (colon != std::string_view::npos) {
        parts.epoch = v.substr(0, colon);
        v.remove_prefix(colon + 1);
    }
    std::size_t dash = v.rfind('-');
    if (dash != std::string_view::npos) {
        parts.revision = v.substr(dash + 1);
        v = v.substr(0, dash);
    }
    parts.upstream = v;
    return parts;
}

bool version_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr(".+~:_-", c) != nullptr;
}

}  // namespace

int action = ACTION_INSTALL;
const char* log_path = nullptr;
const char* product_codename = nullptr;

void set_product_info() {
    if (!log_path) log_path = DEFAULT_LOG_PATH;
    if (!product_codename) product_codename = DEFAULT_CODENAME;
}

const char* get_action_name(unsigned int code) {
    switch (code) {
    case ACTION_INSTALL: return "installing";
    case ACTION_UPGRADE: return "upgrading";
    case ACTION_REMOVE:
    case ACTION_REMOVE2: return "removing";
    case ACTION_DOWNLOAD: return "downloading";
    default: return "unknown";
    }
}

int get_installed() {
    return check_file(INSTALLED_SCRIPT) == 0 ? 1 : 0;
}

std::string installed_version() {
    int fd = ::open(INSTALLED_VERSION_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st;
    char buffer[kMaxVersion + 2];
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got <= 0) return {};
    std::string version;
    for (ssize_t i = 0; i < got && buffer[i] != '\n'; ++i) {
        if (!version_char(buffer[i])) return {};
        version += buffer[i];
    }
    if (version.size() > kMaxVersion) return {};
    return version;
}

bool change_unfinished() {
    return present(INSTALLED_JOURNAL) || present(UNFINISHED_TOOLS_DIR);
}

bool reboot_marked() {
    struct stat st;
    return ::lstat(REBOOT_MARK, &st) == 0 && S_ISREG(st.st_mode);
}

bool mark_reboot_needed() {
    // Never through a link, nor into a pipe nobody reads.
    int fd = ::open(REBOOT_MARK, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK |
                                     O_NOCTTY | O_CLOEXEC,
                    0644);
    if (fd < 0) return false;
    struct stat st;
    bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!sound) errno = EEXIST;
    std::string line = std::string(PRODUCT_NAME) + " " + PRODUCT_VERSION_STRING + "\n";
    if (sound && ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        sound = false;
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return sound;
}

int compare_versions(std::string_view a, std::string_view b) {
    VersionParts pa = split_version(a), pb = split_version(b);
    if (int order = compare_part(pa.epoch, pb.epoch)) return order;
    if (int order = compare_part(pa.upstream, pb.upstream)) return order;
    return compare_part(pa.revision, pb.revision);
}

namespace {

// True when path is there but no regular file with something in it that
// can be opened for reading.
bool present_but_empty(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;
    bool empty = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
    char byte;
    if (!empty) {
        ssize_t got;
        do {
            got = ::read(fd, &byte, 1);
        } while (got < 0 && errno == EINTR);
        empty = got != 1;
    }
    ::close(fd);
    return empty;
}

}  // namespace

bool installed_tree_damaged() {
    return present_but_empty(INSTALLED_SCRIPT) || present_but_empty(INSTALLED_MANIFEST);
}

char* getProgPath(const char* path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) return strdup(resolved);
    return strdup(path);
}
