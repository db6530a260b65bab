// The points where tests put stand-ins for what the program reaches on the
// machine: the calls the command runner makes, where the kernel's
// identification and a path's file-system type come from, and the paths of
// the mount table, the kernel's printk levels and the instance lock and
// level record. All of them live in one record with their production
// defaults; production code reads them through seams() and never changes
// them. A test changes them under a ScopedSeams, which puts every one back
// when the test is done with it; a test program that stands in for one for
// its whole run sets it once, at its start.
#pragma once

#include <cstddef>
#include <cstdlib>

#include <pthread.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

/// Every seam with its production default. Plain function pointers of the
/// C library's own types and static paths, so that a signal handler may read
/// a path and the record can be copied whole.
struct Seams {
    /// How the command runner reads its pipes (read's contract).
    ssize_t (*read_pipe)(int fd, void* buffer, std::size_t count) = ::read;
    /// How the command runner starts its activity thread (pthread_create's
    /// contract: 0 or an error number).
    int (*start_thread)(pthread_t* thread, const pthread_attr_t* attributes,
                        void* (*routine)(void*), void* argument) = ::pthread_create;
    /// How the captured text grows (realloc's contract: a null block
    /// allocates, null back means no memory).
    void* (*reallocate)(void* block, std::size_t size) = std::realloc;
    /// How the shell is started (posix_spawn's contract: 0 or an error
    /// number).
    int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[],
                 char* const envp[]) = ::posix_spawn;
    /// Where the kernel's identification comes from (uname's contract: 0 or
    /// -1).
    int (*identify_kernel)(struct utsname* identification) = ::uname;
    /// What asks for a path's file-system type (statfs's contract: 0 or -1),
    /// for kinds of file system the machine under test cannot mount.
    int (*query_file_system)(const char* path, struct statfs* info) = ::statfs;
    /// The mount table media lookups read.
    const char* mount_table_path = "/proc/mounts";
    /// The file that holds the kernel's printk levels.
    const char* printk_path = "/proc/sys/kernel/printk";
    /// The lock that keeps a second installer out.
    const char* instance_lock_path = "/run/brivane-tools-setup.lock";
    /// The record of the console levels a run found.
    const char* level_record_path = "/run/brivane-tools-setup.levels";
};

/// The seams in force: the production defaults unless a test changed them.
/// The same record for the whole process, ready before any static
/// initializer runs; reading it is async-signal-safe.
Seams& seams() noexcept;

/// For tests: keeps every seam as it is at construction and puts them all
/// back at destruction, so that a test's stand-ins end with its scope. A
/// path a test sets must outlive the restorer.
class ScopedSeams {
public:
    ScopedSeams() noexcept : saved_(seams()) {}
    ~ScopedSeams() { seams() = saved_; }
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;

private:
    Seams saved_;
};
