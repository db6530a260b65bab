#include "host/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/log.h"
#include "base/session.h"
#include "exec/command.h"
#include "files/filetype.h"
#include "host/heap_text.h"
#include "host/media.h"
#include "host/quoting.h"

namespace {

constexpr std::size_t kPathBuffer = 4096;
constexpr std::size_t kDirPathBuffer = 1024;

// Walks up from start as the searches do; `wanted` tells whether a
// candidate found with links followed is the kind sought. The start, a "/"
// and the name must fit the buffer the search is given, terminator
// included: a longer text would be cut into a path that names another file.
char* search_up(const char* start, const char* name, std::size_t buffer,
                bool (*wanted)(const struct stat&)) {
    if (!start || !name) return nullptr;
    if (std::strlen(start) + 1 + std::strlen(name) + 1 > buffer) return nullptr;
    std::string path = start;
    for (std::size_t slash; (slash = path.rfind('/')) != std::string::npos;) {
        path.resize(slash);
        std::string candidate = path + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && wanted(st)) return heap_copy(candidate);
    }
    return nullptr;
}

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool is_directory(const struct stat& st) { return S_ISDIR(st.st_mode); }

// Runs the command with its arguments quoted; a null argument names no
// path, and a command that would not fit is not run either.
int run_quoted(std::string_view format, std::initializer_list<std::string_view> arguments) {
    for (std::string_view argument : arguments)
        if (argument.data() == nullptr) return -1;
    std::optional<std::string> command = quoted_command(format, arguments);
    if (!command) return -1;
    return execCmd(command->c_str());
}

std::string_view view(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A path for a command that takes no "--" (cd, and tar's archive after
// -f): absolute as it is, relative with "./" in front, so that it never
// begins with "-", cd never looks it up in CDPATH (nor prints where it
// went), and tar never reads "-" as standard input or "host:file" as a
// remote archive.
std::string as_operand(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string out = "./";
    out += path;
    return out;
}

// The path without its trailing slashes ("/" stays "/"). With them, a path
// that names a link to a directory names the directory, and rm -rf would
// empty it; without them rm removes the link itself.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it now, with the result of the close.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The new copy of a file being replaced: removed unless it was renamed
// into place.
class Replacement {
public:
    explicit Replacement(std::string name) : name_(std::move(name)) {}
    ~Replacement() {
        if (!kept_) ::unlink(name_.c_str());
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    char* name() { return name_.data(); }
    void keep() { kept_ = true; }

private:
    std::string name_;
    bool kept_ = false;
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The whole file open on fd, read from its beginning, or nothing (errno
// set) when it cannot be read.
std::optional<std::string> read_whole(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Whether a line (without its newline) sets `key`: the key, then a blank
// or "=".
bool sets_key(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key) return false;
    const char next = line[key.size()];
    return next == ' ' || next == '\t' || next == '=';
}

// `text` with every line that sets the key replaced by `setting`, or the
// setting added at the end when none does.
std::string with_setting(std::string_view text, std::string_view key, const std::string& setting) {
    std::string out;
    bool replaced = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const bool has_newline = end != std::string_view::npos;
        if (sets_key(line, key)) {
            out += setting;
            replaced = true;
        } else {
            out += line;
        }
        if (has_newline) out += '\n';
        text.remove_prefix(has_newline ? end + 1 : text.size());
    }
    if (!replaced) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += setting;
        out += '\n';
    }
    return out;
}

mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The names of the extended attributes of the file open on fd; none on a
// file system that has none; nothing (errno set) when they cannot be read.
std::optional<std::vector<std::string>> attribute_names(int fd) {
    std::string list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return std::vector<std::string>();
            return std::nullopt;
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        // The list grew between the two calls: ask again.
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return std::nullopt;
        list.resize(static_cast<std::size_t>(got));
        break;
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at) names.push_back(list.substr(at, stop - at));
        at = stop + 1;
    }
    return names;
}

// The value of one extended attribute, or nothing (errno set).
std::optional<std::string> attribute_value(int fd, const std::string& name) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

// Gives the file open on `to` exactly the extended attributes of the one
// open on `from`: its ACLs, its security label and every other attribute,
// and none that the new file got on its own (such as an ACL inherited from
// the directory's default ACL, which the old file did not have). False
// (errno set) when one cannot be read, set or removed.
bool copy_attributes(int from, int to) {
    const std::optional<std::vector<std::string>> names = attribute_names(from);
    if (!names) return false;
    for (const std::string& name : *names) {
        const std::optional<std::string> value = attribute_value(from, name);
        if (!value) {
            // Gone meanwhile: nothing to carry.
            if (errno == ENODATA) continue;
            return false;
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
    }
    const std::optional<std::vector<std::string>> own = attribute_names(to);
    if (!own) return false;
    for (const std::string& name : *own) {
        if (std::find(names->begin(), names->end(), name) != names->end()) continue;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return true;
}

// The new file written beside the target: the text, and for a file that
// is being replaced its owner, extended attributes and mode. The order
// matters: writing clears a file's capabilities and set-id bits, a change
// of owner clears them too, and the mode set last is exactly the old one
// (an ACL carried over already agrees with it). The descriptor is closed
// after the data reached the disk.
bool write_replacement(Descriptor& fd, const std::string& text, int old_fd,
                       const struct stat* old) {
    if (!write_all(fd.get(), text)) return false;
    if (old) {
        if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0) return false;
        if (!copy_attributes(old_fd, fd.get())) return false;
        if (::fchmod(fd.get(), old->st_mode & 07777) != 0) return false;
    } else if (::fchmod(fd.get(), 0666 & ~current_umask()) != 0) {
        return false;
    }
    return ::fsync(fd.get()) == 0 && fd.close() == 0;
}

// The rename (or link) reaches the disk with the directory.
void sync_directory(const std::string& dir) {
    Descriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
}

// What one attempt at setting the key came to.
enum class Attempt { Done, Failed, Again };

using Clock = std::chrono::steady_clock;

// How long set_param waits for another holder of a file's lock, over all
// its attempts: a process that keeps it must not hang the run.
constexpr int kLockWaitSeconds = 5;

// Takes the lock on fd, waiting for another holder until `deadline`. False
// with errno EWOULDBLOCK when the deadline passed first, or with another
// error.
bool lock_until(int fd, Clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        if (Clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        struct timespec pause = {0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// One attempt on `target`, which names no link. An existing file is
// locked (flock on the file itself) for the whole read, write and rename,
// so writers of one file take turns and none loses another's setting; the
// lock stays on the old file when the new one is renamed over it, so a
// writer that waited for it finds the path naming another file and comes
// again. A missing file is created with link(), which never replaces a
// file that another writer created meanwhile (then it comes again too).
Attempt set_in(const std::string& target, std::string_view key, const std::string& setting,
               Clock::time_point deadline) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // Without blocking: a special file swapped in since it was looked at
    // must not hold the caller.
    Descriptor old_fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int open_error = errno;
    struct stat old;
    std::string old_text;
    const bool exists = old_fd.get() >= 0;
    if (exists) {
        if (::fstat(old_fd.get(), &old) != 0) return Attempt::Failed;
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return Attempt::Failed;
        }
        if (!lock_until(old_fd.get(), deadline)) {
            if (errno == EWOULDBLOCK) {
                write_log("%s stayed locked by another process for %d s: %.*s was not set "
                          "there.\n",
                          target.c_str(), kLockWaitSeconds, static_cast<int>(key.size()),
                          key.data());
                errno = EWOULDBLOCK;
            }
            return Attempt::Failed;
        }
        struct stat now;
        if (::stat(target.c_str(), &now) != 0) {
            if (errno == ENOENT) return Attempt::Again;
            return Attempt::Failed;
        }
        if (now.st_dev != old.st_dev || now.st_ino != old.st_ino) return Attempt::Again;
        std::optional<std::string> text = read_whole(old_fd.get());
        if (!text) return Attempt::Failed;
        old_text = std::move(*text);
    } else if (open_error != ENOENT) {
        errno = open_error;
        return Attempt::Failed;
    }
    const std::string new_text = with_setting(old_text, key, setting);

    Replacement replacement((slash == std::string::npos ? std::string() : dir) + "." + base +
                            ".XXXXXX");
    Descriptor fd(::mkostemp(replacement.name(), O_CLOEXEC));
    if (fd.get() < 0) return Attempt::Failed;
    if (!write_replacement(fd, new_text, old_fd.get(), exists ? &old : nullptr))
        return Attempt::Failed;
    if (exists) {
        if (::rename(replacement.name(), target.c_str()) != 0) return Attempt::Failed;
    } else if (::link(replacement.name(), target.c_str()) == 0) {
        // The new file has its own name now; the one beside it goes.
        ::unlink(replacement.name());
    } else {
        if (errno == EEXIST) return Attempt::Again;
        // A file system without hard links: the creation itself is not
        // guarded against a writer that created the file meanwhile.
        if (::rename(replacement.name(), target.c_str()) != 0) return Attempt::Failed;
    }
    replacement.keep();
    sync_directory(dir);
    return Attempt::Done;
}

int set_param_checked(const char* file, std::string_view key, std::string_view value) {
    // A link is followed: the setting belongs to the file it leads to, and
    // the link stays a link.
    std::string target = file;
    struct stat st;
    if (::lstat(file, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* resolved = ::realpath(file, nullptr);
            if (!resolved) return 1;
            target = resolved;
            std::free(resolved);
        }
    } else if (errno != ENOENT) {
        return 1;
    }
    std::string setting(key);
    setting += '=';
    setting += value;
    // Each new attempt follows a change that another writer made; one that
    // never ends would be a file replaced without pause.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        switch (set_in(target, key, setting, deadline)) {
        case Attempt::Done:
            return 0;
        case Attempt::Failed:
            return 1;
        case Attempt::Again:
            break;
        }
    }
    errno = EBUSY;
    return 1;
}

}  // namespace

char* find_file_up(const char* start, const char* name) {
    return search_up(start, name, kPathBuffer, is_regular);
}

char* find_dir_up(const char* start, const char* name) {
    return search_up(start, name, kDirPathBuffer, is_directory);
}

char* get_filename(const char* start, const char* name) {
    if (char* found = find_file_up(start, name)) return found;
    if (!name) return nullptr;
    HeapText mpoint(get_cd_mpoint(start));
    if (!mpoint) return nullptr;
    std::string path = mpoint.get();
    path += '/';
    path += name;
    if (path.size() + 1 > kPathBuffer) return nullptr;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return heap_copy(path);
}

// Every path goes after "--" where the command takes one, so that none is
// ever read as an option.
int copy_file(const char* src, const char* dst) {
    return run_quoted("/bin/cp -f -- %s %s", {view(src), view(dst)});
}

int makedir(const char* path) { return run_quoted("mkdir -p -- %s", {view(path)}); }

int removedir(const char* path) {
    if (!path) return -1;
    return run_quoted("/bin/rm -rf -- %s", {without_trailing_slashes(path)});
}

int remove_directory(const char* path) {
    if (!path) return -1;
    return run_quoted("/bin/rm -rf --  %s", {without_trailing_slashes(path)});
}

int untar(const char* archive, const char* dir) {
    if (!archive || !dir) return -1;
    return run_quoted("cd %s && tar -zxf  %s 2>/dev/null", {as_operand(dir), as_operand(archive)});
}

int copy_files_array(const char* const* files, const char* dst) {
    if (!files) return 0;
    for (; *files; ++files) {
        if (check_file(*files) != 0) continue;
        if (run_quoted("/bin/cp -- %s  %s", {view(*files), view(dst)}) != 0) return 1;
    }
    return 0;
}

FILE* openTemp() {
    static constexpr char kTemplate[] = "/tmp/hsinstall.XXXXXX";
    char name[sizeof kTemplate];
    std::memcpy(name, kTemplate, sizeof name);
    // Close-on-exec, so that the commands the installer runs never hold it.
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd >= 0) {
        if (FILE* stream = ::fdopen(fd, "w+")) {
            ::unlink(name);
            return stream;
        }
    }
    const int error = errno;
    if (fd >= 0) {
        ::unlink(name);
        ::close(fd);
    } else {
        // The last name tried names no file: the message shows the template.
        std::memcpy(name, kTemplate, sizeof name);
    }
    const char* format = tr_format("The temporary file '%s' could not be created: %s");
    const char* reason = std::strerror(error);
    std::string message(std::strlen(format) + std::strlen(name) + std::strlen(reason), '\0');
    const int length = std::snprintf(message.data(), message.size() + 1, format, name, reason);
    message.resize(length > 0 ? std::min(static_cast<std::size_t>(length), message.size()) : 0);
    end_with_error(1, message.c_str());
}

char* readTrimmedLines(FILE* file) {
    if (!file) return nullptr;
    std::rewind(file);
    char* line = nullptr;
    std::size_t capacity = 0;
    char* result = nullptr;
    try {
        std::string text;
        for (ssize_t length; (length = ::getline(&line, &capacity, file)) >= 0;) {
            std::string_view rest(line, static_cast<std::size_t>(length));
            std::size_t blanks = 0;
            while (blanks < rest.size() && std::isblank(static_cast<unsigned char>(rest[blanks])))
                ++blanks;
            rest.remove_prefix(blanks);
            text += rest;
            text += '\n';
        }
        result = heap_copy(text);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    std::free(line);
    return result;
}

int swapfd(int fd1, int fd2) {
    const int spare = ::dup(fd1);
    if (spare < 0) return -1;
    if (::dup2(fd2, fd1) < 0 || ::dup2(spare, fd2) < 0) {
        ::close(spare);
        return -1;
    }
    return ::close(spare);
}

int set_param(const char* file, const char* key, const char* value) {
    if (!file || !key || !value || !*file) {
        errno = EINVAL;
        return 1;
    }
    const std::string_view k(key), v(value);
    if (k.empty() || k.find_first_of(" \t=\n") != std::string_view::npos ||
        v.find('\n') != std::string_view::npos) {
        errno = EINVAL;
        return 1;
    }
    try {
        return set_param_checked(file, k, v);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 1;
    }
}
