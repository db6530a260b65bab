#include "base/instance.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/console_level.h"
#include "base/log.h"
#include "base/seams.h"
#include "base/session.h"

namespace {

// Set while this run's level record is in place and this run is the one to
// remove it.
volatile sig_atomic_t record_owned = 0;

// Held until the session unwinds, after the level record is gone; a crash
// leaves it to the process's end.
void release_lock(bool in_crash) {
    if (in_crash) return;
    Session& owner = session();
    if (owner.lock_fd < 0) return;
    ::close(owner.lock_fd);
    owner.lock_fd = -1;
}

// The longest record this program writes: a process id and four levels.
constexpr std::size_t kRecordLimit = 64;

// A decimal number from 0 to `limit`, followed by `end`.
bool read_number(const char*& at, long limit, char end, long& value) {
    if (*at < '0' || *at > '9') return false;
    value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + (*at++ - '0');
        if (value > limit) return false;
    }
    return *at++ == end;
}

// The record as this program writes it: "PID L0 L1 L2 L3\n".
bool parse_record(const char* text, long& pid, int levels[4]) {
    const char* at = text;
    if (!read_number(at, 4194304, ' ', pid) || pid < 1) return false;
    for (int i = 0; i < 4; ++i) {
        long value;
        // The kernel's levels run from 0 to 15.
        if (!read_number(at, 15, i < 3 ? ' ' : '\n', value)) return false;
        levels[i] = static_cast<int>(value);
    }
    return *at == '\0';
}

enum class Record { None, Unusable, Read };

// The level record, read without following a link and without
// waiting on a FIFO; only a small regular file of root's that no one else
// may write counts. `why` says what is wrong with one that does not.
Record read_record(long& pid, int levels[4], const char*& why) {
    int fd = ::open(seams().level_record_path,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Record::None;
        why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return Record::Unusable;
    }
    struct stat st;
    char text[kRecordLimit + 1];
    ssize_t n = -1;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
    } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "it is not root's alone";
    } else if (st.st_size > static_cast<off_t>(kRecordLimit)) {
        why = "it is too big";
    } else {
        n = ::read(fd, text, kRecordLimit);
        if (n < 0) why = std::strerror(errno);
    }
    ::close(fd);
    if (n < 0) return Record::Unusable;
    text[n] = '\0';
    if (std::strlen(text) != static_cast<std::size_t>(n) || !parse_record(text, pid, levels)) {
        why = "it does not hold a process id and four levels";
        return Record::Unusable;
    }
    return Record::Read;
}

bool process_exists(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

void open_missing_standard_descriptors() {
    // One call asks after all three: poll marks a closed one POLLNVAL.
    struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int asked = ::poll(streams, 3, 0);
    for (int fd = 0; fd <= 2; ++fd) {
        if (asked >= 0 && !(streams[fd].revents & POLLNVAL)) continue;
        if (asked < 0 && (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)) continue;
        // open takes the lowest free number, which is this one.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

int keep_instance_lock_past_unwind() {
    Session& s = session();
    int fd = s.lock_fd;
    // The undo step finds no lock to release.
    s.lock_fd = -1;
    return fd;
}

const StartChange kInstanceLock{"instance lock", release_lock};

const char* instance_lock_path() { return seams().instance_lock_path; }

InstanceLock take_instance_lock(const char** why) {
    Session& s = session();
    if (s.lock_fd >= 0) return InstanceLock::Taken;
    // The file may be removed and made anew between the open and the lock:
    // a lock on a file no longer at the path would keep out no one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(seams().instance_lock_path,
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
            return InstanceLock::Failed;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            *why = "it is not a regular file";
            return InstanceLock::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return InstanceLock::Held;
            *why = std::strerror(error);
            return InstanceLock::Failed;
        }
        struct stat named;
        if (::lstat(seams().instance_lock_path, &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            s.lock_fd = fd;
            change_made(kInstanceLock);
            return InstanceLock::Taken;
        }
        ::close(fd);
    }
    *why = "it keeps being replaced";
    return InstanceLock::Failed;
}

void recover_console_level() {
    long pid = 0;
    int levels[4];
    const char* why = "";
    switch (read_record(pid, levels, why)) {
    case Record::None:
        return;
    case Record::Unusable:
        write_log("The record of console levels %s is not used: %s.\n",
                  seams().level_record_path, why);
        return;
    case Record::Read:
        break;
    }
    if (process_exists(pid)) {
        write_log("The record of console levels %s belongs to process %ld, which still runs; "
                  "it is left as it is.\n",
                  seams().level_record_path, pid);
        return;
    }
    if (!put_console_levels(levels)) {
        write_log("The console levels %d %d %d %d of an earlier run (process %ld) could not be "
                  "restored; the record %s is kept.\n",
                  levels[0], levels[1], levels[2], levels[3], pid, seams().level_record_path);
        return;
    }
    write_log("Console levels %d %d %d %d restored, as kept by an earlier run (process %ld) "
              "that ended without restoring them.\n",
              levels[0], levels[1], levels[2], levels[3], pid);
    ::unlink(seams().level_record_path);
}

bool keep_level_record(const int levels[4]) {
    Session& s = session();
    if (record_owned) return true;
    // Only a run that holds the lock keeps one: the record of another is
    // then sure to be a dead run's or a running one's it must not touch.
    if (s.lock_fd < 0) return false;
    const long self = static_cast<long>(::getpid());
    char text[kRecordLimit];
    int length = std::snprintf(text, sizeof text, "%ld %d %d %d %d\n",
                               self, levels[0], levels[1], levels[2],
                               levels[3]);
    // Written beside the record and linked into place, so that the record is
    // whole or absent, and an existing one is never replaced.
    char scratch[4096];
    std::snprintf(scratch, sizeof scratch, "%s.%ld", seams().level_record_path,
                  self);
    // A scratch file of this process id is one an earlier process of the
    // same id left: removed only when it is there, so that a start pays
    // for no call that finds nothing.
    constexpr int kScratchFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(scratch, kScratchFlags, 0644);
    if (fd < 0 && errno == EEXIST && ::unlink(scratch) == 0) fd = ::open(scratch, kScratchFlags, 0644);
    // Its data on the disk before the link that puts it in place, so that a
    // power cut never leaves an empty record (on a tmpfs this costs nothing).
    bool written = fd >= 0 && length > 0 &&
                   ::write(fd, text, static_cast<std::size_t>(length)) == length && ::fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) ::close(fd);
    bool linked = written && ::link(scratch, seams().level_record_path) == 0;
    if (written && !linked) error = errno;
    if (fd >= 0) ::unlink(scratch);
    if (!linked) {
        write_log("The console levels are not kept in %s: %s.\n", seams().level_record_path,
                  error == EEXIST ? "a record is there already" : std::strerror(error));
        return false;
    }
    record_owned = 1;
    return true;
}

void drop_level_record() {
    if (!record_owned) return;
    record_owned = 0;
    ::unlink(seams().level_record_path);
}

void leave_level_record() { record_owned = 0; }
