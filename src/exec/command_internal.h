// The command runner's seams for tests: the calls through which the runner
// reads its pipes, starts its thread, grows the captured text and starts the
// shell. Production code leaves them at their defaults. Nothing here ends the
// installer's run.
#pragma once

#include <cstddef>

#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>

namespace runner_hooks {

/// read's contract: the bytes read, 0 at the end, -1 with errno.
using ReadFn = ssize_t (*)(int fd, void* buffer, std::size_t count);
/// pthread_create's contract: 0, or the error number.
using ThreadCreateFn = int (*)(pthread_t* thread, const pthread_attr_t* attr,
                               void* (*routine)(void*), void* argument);
/// realloc's contract: a null block allocates, null back means no memory.
using ReallocFn = void* (*)(void* block, std::size_t size);
/// posix_spawn's contract: 0, or the error number.
using SpawnFn = int (*)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[],
                        char* const envp[]);

/// The calls themselves, each at its default until a test sets it.
extern ReadFn read_pipe;            // ::read
extern ThreadCreateFn start_thread;  // pthread_create
extern ReallocFn reallocate;         // std::realloc
extern SpawnFn spawn;                // posix_spawn

/// Puts every seam back to its default. Returns nothing.
void reset();

}  // namespace runner_hooks

/// Consecutive failed reads or waits (an interrupted one is no failure)
/// after which the runner stops reading a command's pipes.
inline constexpr int kMaxReadErrors = 100;
/// Output is logged in records of at most this many bytes.
inline constexpr std::size_t kChunkSize = 4095;

/// The length of the next log record of output, once a whole record's worth
/// has come (0 before): up to its last line end within kChunkSize bytes, so
/// that records end where the output's lines do; a line longer than a
/// record is cut at kChunkSize.
std::size_t full_record(const char* bytes, std::size_t available);
