// The command runner's seams for tests: the calls through which the runner
// reads its pipes, starts its thread, grows the captured text and starts the
// shell. Production code leaves them at their defaults.
#pragma once

#include <cstddef>

#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>

namespace runner_hooks {

using ReadFn = ssize_t (*)(int fd, void* buffer, std::size_t count);
using ThreadCreateFn = int (*)(pthread_t* thread, const pthread_attr_t* attr,
                               void* (*routine)(void*), void* argument);
// realloc's contract: a null block allocates, null back means no memory.
using ReallocFn = void* (*)(void* block, std::size_t size);
using SpawnFn = int (*)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attributes, char* const argv[],
                        char* const envp[]);

extern ReadFn read_pipe;            // ::read
extern ThreadCreateFn start_thread;  // pthread_create
extern ReallocFn reallocate;         // std::realloc
extern SpawnFn spawn;                // posix_spawn

// Back to the defaults.
void reset();

}  // namespace runner_hooks

// Consecutive real read errors after which the runner stops reading a pipe.
inline constexpr int kMaxReadErrors = 100;
// Output is logged in records of at most this many bytes.
inline constexpr std::size_t kChunkSize = 4095;
