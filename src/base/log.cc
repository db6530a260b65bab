#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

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

// One record: open for appending, a single vectored write of the prefix and
// the message (so a record lands whole beside another process's appends),
// close.
void append_record(const char* message, std::size_t length) {
    if (!log_path) return;
    int fd = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char prefix[64 + 2];
    std::size_t n = log_timestamp(prefix, 64);
    prefix[n++] = ':';
    prefix[n++] = ' ';
    struct iovec parts[2] = {{prefix, n}, {const_cast<char*>(message), length}};
    ssize_t written = ::writev(fd, parts, 2);
    (void)written;  // a record that cannot be written is lost, as specified
    ::close(fd);
}

}  // namespace

void write_log(const char* format, ...) {
    if (!log_path) return;
    char small[4096];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(again);
        append_record(small, static_cast<std::size_t>(length));
        return;
    }
    std::unique_ptr<char[]> large(new (std::nothrow) char[length + 1]);
    if (large) std::vsnprintf(large.get(), length + 1, format, again);
    va_end(again);
    if (large) append_record(large.get(), static_cast<std::size_t>(length));
}

void write_log_text(const char* text, std::size_t length) {
    const void* nul = std::memchr(text, '\0', length);
    if (nul) length = static_cast<const char*>(nul) - text;
    append_record(text, length);
}
