/*
 * Keeps the run's action code, log path and code name as plain globals, and inspects the installed
 * tools' files on disk. The two pointers start null, and set_product_info fills only those still
 * unset. installed_version and installed_tree_damaged use none of these globals and look at the
 * files afresh on each call.
 */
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
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat below then
    // turns it away.
    int fd = ::open(INSTALLED_VERSION_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st;
    // Two bytes over the limit, so that an overlong line shows: a plain line of 70 characters
    // fills all 66 bytes and fails the size check below.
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

namespace {

// True when path is there but no regular file with something in it that
// can be opened for reading.
bool present_but_empty(const char* path) {
    struct stat st;
    // lstat, so that a dangling link counts as present: the open below then fails, which gives
    // true.
    if (::lstat(path, &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return true;
    bool empty = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
    char byte;
    if (!empty) {
        // A non-zero size does not prove the data readable, so one byte must really arrive.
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
    // The resolved path lives on the stack, hence the heap copy.
    if (realpath(path, resolved)) return strdup(resolved);
    return strdup(path);
}
