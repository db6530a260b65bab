// The command runner: a shell command line with its output logged, optionally
// captured, and its exit status decoded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <pthread.h>

// Shared by the runner and its activity thread: the runner writes the flag,
// the thread only reads it; the message is fixed before the thread starts.
struct ActivityBlock {
    std::atomic<int32_t> running{0};
    char message[4096] = {};

    ActivityBlock() noexcept;
    ~ActivityBlock();
    ActivityBlock(const ActivityBlock&) = delete;
    ActivityBlock& operator=(const ActivityBlock&) = delete;

    /// Runner side: the flag goes to 0 and a thread waiting in
    /// wait_stopped wakes at once, so that the command's end is not kept
    /// waiting for the rest of a frame.
    void stop() noexcept;
    /// Thread side: waits until the flag is 0 or `microseconds` have
    /// passed; true when the flag is 0.
    bool wait_stopped(long microseconds) noexcept;

private:
    pthread_mutex_t wake_lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t woken_;
    bool monotonic_ = false;  // woken_ times its waits by CLOCK_MONOTONIC
};

// A POSIX thread start routine handed the address of an ActivityBlock.
using ActivityRoutine = void* (*)(void*);

// A command's captured output: a heap text the caller owns, or no text at all
// (the null pointer of a C caller). Grows in place, without a copy of the
// whole text per chunk.
class CapturedText {
public:
    CapturedText() = default;
    ~CapturedText();
    CapturedText(const CapturedText&) = delete;
    CapturedText& operator=(const CapturedText&) = delete;
    CapturedText(CapturedText&& other) noexcept;
    CapturedText& operator=(CapturedText&& other) noexcept;

    bool has_text() const { return data_ != nullptr; }
    // The text, NUL-terminated; "" when there is none.
    const char* c_str() const { return data_ ? data_ : ""; }
    // Bytes captured (a NUL in the output counts; c_str() ends at it).
    std::size_t size() const { return size_; }
    // Bytes the text can hold, its NUL included, before it must grow.
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {c_str(), size_}; }
    // Writable text, for callers that rewrite it in place (null when none).
    char* data() { return data_; }
    void reset();

    // Runner side: make room for `length` bytes and the NUL after them,
    // keeping the first `keep` bytes; false when the memory cannot be had
    // (the text is unchanged).
    bool reserve_for(std::size_t keep, std::size_t length);
    // Runner side: the text is now `length` bytes long (room reserved).
    void set_size(std::size_t length);
    // Runner side: gives back the room beyond the text (kept if that fails).
    void shrink_to_fit();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Runs command through the shell (/bin/sh -c) and logs its standard output.
// While the screen is up (innewt) the command's standard error goes to the
// log too, never to the terminal, and in order with the output as far as
// the pipes tell; in plain mode it is the installer's own. With capture, the
// caller's text holds this command's whole standard output afterwards if it
// printed at least one byte, and is left exactly as it was if it printed
// nothing. With a routine, an activity thread runs with `message` (null: the
// default) until the output has ended. Returns the exit code, or -1 (not
// started, status not collected, ended by a signal, or neither).
int execCmd3(const char* command, CapturedText* capture, ActivityRoutine routine,
             const char* message);
int execCmd2(const char* command, CapturedText* capture);
int execCmd(const char* command);
