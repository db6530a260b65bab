#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/catalogue.h"
#include "base/product.h"

namespace {

// localtime_r, unlike localtime, does not look at the time zone file again
// on every call.
std::size_t log_timestamp(char* buffer, std::size_t size) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return std::strftime(buffer, size, "%Y-%m-%dT%T%z", &local);
}

// Set when the log's path turned out to hold a symbolic link or something
// other than a regular file: root must not append through it, so the run
// goes on without a log.
bool log_refused = false;
bool refusal_told = false;
// Set once a record reached the file: then there is a log to point to.
bool record_written = false;
bool place_told = false;

// The log opened for appending: an existing regular file, never through a
// symbolic link, or a new file of mode 0644 whatever the umask. -1 when it
// cannot be had; a path that is there but unsafe refuses every later record.
int open_log() {
    if (log_refused) return -1;
    // O_NONBLOCK: a FIFO planted at the path must not hold the run up.
    int fd = ::open(log_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            return fd;
        }
    }
    if (fd < 0) {
        // ELOOP: a link; ENXIO: a FIFO without a reader; EISDIR: a
        // directory; EEXIST: something appeared between the two opens.
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EEXIST)
            log_refused = true;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        log_refused = true;
        return -1;
    }
    return fd;
}

// One record on an open log: a single vectored write of the prefix and the
// message, so that a record lands whole beside another process's appends.
void write_record(int fd, const char* message, std::size_t length) {
    char prefix[64 + 2];
    std::size_t n = log_timestamp(prefix, 64);
    prefix[n++] = ':';
    prefix[n++] = ' ';
    // Every record ends its line, so that the next record's timestamp starts
    // one of its own.
    char line_end[] = "\n";
    bool ended = length > 0 && message[length - 1] == '\n';
    struct iovec parts[3] = {
        {prefix, n}, {const_cast<char*>(message), length}, {line_end, ended ? 0u : 1u}};
    ssize_t written = ::writev(fd, parts, 3);
    // A record that cannot be written is lost: a full disk or a refused log
    // never stops the run.
    if (written > 0) record_written = true;
}

// One record: open for appending, write, close.
void append_record(const char* message, std::size_t length) {
    if (!log_path) return;
    int fd = open_log();
    if (fd < 0) return;
    write_record(fd, message, length);
    ::close(fd);
}

// Hands `append` the bytes of a command's output as one record's message: a
// NUL would end the record for every reader of the log, so it is written as
// "^@", and the bytes after it stay.
template <typename Append>
void with_nul_shown(const char* text, std::size_t length, Append append) {
    if (!std::memchr(text, '\0', length)) {
        append(text, length);
        return;
    }
    std::string shown;
    shown.reserve(length + 16);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\0')
            shown += "^@";
        else
            shown += text[i];
    }
    append(shown.data(), shown.size());
}

// Hands `append` the formatted message: in a buffer on the stack when it
// fits, else in one of its whole length; nothing when it cannot be had.
template <typename Append>
void with_formatted(const char* format, va_list args, Append append) {
    char small[4096];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        append(small, static_cast<std::size_t>(length));
        return;
    }
    std::unique_ptr<char[]> large(new (std::nothrow) char[length + 1]);
    if (large) std::vsnprintf(large.get(), length + 1, format, again);
    va_end(again);
    if (large) append(large.get(), static_cast<std::size_t>(length));
}

}  // namespace

void write_log(const char* format, ...) {
    if (!log_path) return;
    va_list args;
    va_start(args, format);
    with_formatted(format, args, append_record);
    va_end(args);
}

void write_log_text(const char* text, std::size_t length) {
    with_nul_shown(text, length, append_record);
}

LogSession::~LogSession() {
    if (fd_ >= 0) ::close(fd_);
}

// The checks are made once, at the open: the descriptor stays on the regular
// file that passed them whatever comes to the path later, so a record can
// never go through a link planted during the command. Looking at the path
// again per record would cost the call per record that the session saves.
void LogSession::append(const char* message, std::size_t length) {
    if (!log_path || log_refused) return;
    if (fd_ < 0) fd_ = open_log();
    if (fd_ < 0) return;
    write_record(fd_, message, length);
}

void LogSession::write(const char* format, ...) {
    if (!log_path || log_refused) return;
    va_list args;
    va_start(args, format);
    with_formatted(format, args,
                   [this](const char* message, std::size_t length) { append(message, length); });
    va_end(args);
}

void LogSession::write_text(const char* text, std::size_t length) {
    if (!log_path || log_refused) return;
    with_nul_shown(text, length,
                   [this](const char* message, std::size_t size) { append(message, size); });
}

void sync_log() {
    if (!log_path || log_refused || !record_written) return;
    int fd = ::open(log_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fsync(fd);
    ::close(fd);
}

void report_log_refusal() {
    if (!log_refused || refusal_told) return;
    refusal_told = true;
    std::fprintf(stderr,
                 tr_format("The installation log %s was not written: it is a symbolic link or not "
                           "a regular file, and the installer does not write through it.\n"),
                 log_path ? log_path : "");
}

void report_log_place() {
    if (place_told) return;
    place_told = true;
    if (log_refused) {
        report_log_refusal();
        return;
    }
    if (!record_written || !log_path) return;
    std::fprintf(stdout, tr_format("The log of this run is in %s.\n"), log_path);
    std::fflush(stdout);
}
