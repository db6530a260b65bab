/*
 * Puts the system's program directories in front of PATH for the commands started later, and turns
 * lost standard output into a failing exit status. The two parts share no state, and the
 * environment is written only when the computed PATH differs from the inherited one.
 */
#include "flow/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/catalogue.h"
#include "base/session.h"

namespace {

// Whether `dir` is one of the colon-separated entries of `path`.
bool has_entry(const std::string& path, const char* dir) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::size_t length = (end == std::string::npos ? path.size() : end) - start;
        // Whole entries are compared, so /usr/sbin does not count as /sbin.
        if (path.compare(start, length, dir) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

std::string root_command_path(const char* inherited) {
    if (!inherited || !*inherited) {
        return "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    }
    std::string path = inherited;
    std::string front;
    // With /usr/bin:/bin inherited, the result is /usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin.
    for (const char* dir : kRootProgramDirs) {
        if (has_entry(path, dir)) continue;
        front += dir;
        front += ':';
    }
    return front + path;
}

bool give_commands_the_system_paths() {
    const char* inherited = std::getenv("PATH");
    std::string path = root_command_path(inherited);
    if (inherited && path == inherited) return false;
    return ::setenv("PATH", path.c_str(), 1) == 0;
}

int status_after_output(int status, const char* program) {
    // Cleared so that a stale value is not reported as the reason; still zero after a failure, it
    // selects the generic text.
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
    // A write that failed earlier may show only in the stream's error flag, while this flush
    // succeeds.
    failed = std::ferror(stdout) || failed;
    if (!failed) return status;
    std::clearerr(stdout);
    std::fprintf(stderr, tr_format("%s: the output could not be written: %s\n"), program,
                 error ? std::strerror(error) : tr("a write error"));
    return 1;
}
