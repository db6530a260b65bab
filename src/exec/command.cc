#include "exec/command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <fcntl.h>
#include <libintl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "base/seams.h"
#include "base/session.h"
#include "exec/command_internal.h"
#include "exec/shell.h"

std::size_t full_record(const char* bytes, std::size_t available) {
    if (available < kChunkSize) return 0;
    const void* end = ::memrchr(bytes, '\n', kChunkSize);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) + 1 : kChunkSize;
}

// ---- ActivityBlock ----

// The pthread calls themselves, not the standard library's wrappers: those
// wait through a call that thread checkers do not know, and may throw.
ActivityBlock::ActivityBlock() noexcept {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) == 0) {
        monotonic_ = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                     pthread_cond_init(&woken_, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!monotonic_) pthread_cond_init(&woken_, nullptr);
}

ActivityBlock::~ActivityBlock() {
    pthread_cond_destroy(&woken_);
    pthread_mutex_destroy(&wake_lock_);
}

void ActivityBlock::stop() noexcept {
    // Under the lock: a thread between its look at the flag and its wait
    // cannot miss the change.
    pthread_mutex_lock(&wake_lock_);
    running.store(0);
    pthread_cond_broadcast(&woken_);
    pthread_mutex_unlock(&wake_lock_);
}

bool ActivityBlock::wait_stopped(long microseconds) noexcept {
    struct timespec until = {};
    clock_gettime(monotonic_ ? CLOCK_MONOTONIC : CLOCK_REALTIME, &until);
    long long nanoseconds = until.tv_nsec + static_cast<long long>(microseconds) * 1000;
    until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    pthread_mutex_lock(&wake_lock_);
    while (running.load() != 0)
        if (pthread_cond_timedwait(&woken_, &wake_lock_, &until) != 0) break;
    bool stopped = running.load() == 0;
    pthread_mutex_unlock(&wake_lock_);
    return stopped;
}

// ---- CapturedText ----

CapturedText::~CapturedText() { std::free(data_); }

CapturedText::CapturedText(CapturedText&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

CapturedText& CapturedText::operator=(CapturedText&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

void CapturedText::reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool CapturedText::reserve_for(std::size_t keep, std::size_t length) {
    if (length >= SIZE_MAX - 1) return false;
    std::size_t needed = length + 1;  // the terminating NUL
    if (needed <= capacity_) return true;
    // A first block fits its text exactly; later ones grow by an eighth,
    // not by doubling: a large block lives in its own mapping, which realloc
    // moves with mremap instead of copying, and pages not yet written are not
    // resident, so the peak stays near the text.
    constexpr std::size_t kMinGrowth = 64 * 1024;
    std::size_t growth = std::max(capacity_ / 8, kMinGrowth);
    std::size_t wanted = capacity_ == 0 ? needed : capacity_ + growth;
    if (wanted < needed || wanted < capacity_) wanted = needed;
    char* grown = nullptr;
    if (keep == 0 && data_) {
        // Nothing to keep: a fresh block, so the old text is not copied,
        // and the old one stays intact if there is no memory.
        grown = static_cast<char*>(seams().reallocate(nullptr, wanted));
        if (!grown && wanted > needed)
            grown = static_cast<char*>(seams().reallocate(nullptr, wanted = needed));
        if (!grown) return false;
        std::free(data_);
    } else {
        grown = static_cast<char*>(seams().reallocate(data_, wanted));
        if (!grown && wanted > needed)
            grown = static_cast<char*>(seams().reallocate(data_, wanted = needed));
        if (!grown) return false;
    }
    data_ = grown;
    capacity_ = wanted;
    return true;
}

void CapturedText::set_size(std::size_t length) {
    size_ = length;
    data_[length] = '\0';
}

void CapturedText::shrink_to_fit() {
    if (!data_ || capacity_ - size_ <= 4096) return;
    if (auto* smaller = static_cast<char*>(seams().reallocate(data_, size_ + 1))) {
        data_ = smaller;
        capacity_ = size_ + 1;
    }
}

// ---- LineSink ----

std::span<char> LineSink::room(LogSession&) { return {chunk_, sizeof chunk_}; }

void LineSink::took(std::size_t count, LogSession&) {
    const char* bytes = chunk_;
    while (count > 0) {
        std::size_t take = std::min(count, kMaxLine - length_);
        const void* newline = std::memchr(bytes, '\n', take);
        if (newline) take = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1;
        std::memcpy(line_ + length_, bytes, take);
        length_ += take;
        bytes += take;
        count -= take;
        if (newline || length_ == kMaxLine) end_line();
    }
}

void LineSink::ended(LogSession&) { end_line(); }

void LineSink::end_line() {
    if (length_ == 0) return;
    line_[length_] = '\0';
    std::size_t length = length_;
    length_ = 0;
    take_line_(context_, line_, length);
}

namespace {

// Whether the pipe has bytes (or its end) waiting, looked at without waiting.
bool readable_now(int fd) {
    struct pollfd one = {fd, POLLIN, 0};
    return ::poll(&one, 1, 0) == 1 && one.revents != 0;
}

// ---- the engine's reading ----

// The pipes of one command: standard output to the sink, standard error,
// when the command has a pipe for it, to the log as it comes, a record per
// read, after the output the sink holds back.
class PipeReader {
public:
    PipeReader(const char* command, const Shell& shell, OutputSink sink, LogSession& log)
        : command_(command), sink_(sink), log_(log),
          pipes_{{shell.out.get(), POLLIN, 0}, {shell.err.get(), POLLIN, 0}},
          wait_(shell.pid, command, log) {}

    // Reads until standard output is over, the error pipe alongside; then
    // the sink is told.
    void read_output() {
        while (out().fd >= 0 && !gave_up_) step();
        sink_.ended(log_);
    }

    // Reads what the command still writes on its error pipe, to its end.
    void read_remaining_errors() {
        while (err().fd >= 0 && !gave_up_) step();
    }

private:
    enum class Read { Data, Empty, End, Interrupted, Failed };

    // poll leaves out a negative descriptor: a pipe at its end drops out.
    struct pollfd& out() { return pipes_[0]; }
    struct pollfd& err() { return pipes_[1]; }

    // One read of each pipe that has something. With one pipe left it is
    // read until it has nothing, and only then waited for: no poll call
    // per read while the output flows.
    void step() {
        bool out_ready = out().fd >= 0;
        bool err_ready = err().fd >= 0;
        if (out_ready && err_ready) {
            if (!waited(pipes_, 2)) return;
            out_ready = out().revents != 0;
            err_ready = err().revents != 0;
            // Output written before the error text is in its pipe by now,
            // even when poll looked at that pipe a moment too early.
            if (err_ready && !out_ready) out_ready = readable_now(out().fd);
            if (out_ready) handle(read_output_once(out().fd), out().fd);
            if (err_ready && err().fd >= 0 && !gave_up_)
                handle(read_errors_once(err().fd), err().fd);
            return;
        }
        struct pollfd& left = out_ready ? out() : err();
        Read result = out_ready ? read_output_once(left.fd) : read_errors_once(left.fd);
        if (result == Read::Empty)
            waited(&left, 1);
        else
            handle(result, left.fd);
    }

    // Until one of the pipes has something; false when there is nothing to
    // read this time.
    bool waited(struct pollfd* pipes, int count) {
        switch (wait_.wait(pipes, count)) {
        case OutputWait::Result::Ready:
            return true;
        case OutputWait::Result::Interrupted:
            return false;
        case OutputWait::Result::Failed:
            note_read_error();
            return false;
        case OutputWait::Result::LeftBehind:
            // What comes later is not this command's output.
            out().fd = err().fd = -1;
            return false;
        }
        return false;
    }

    void handle(Read result, int& fd) {
        switch (result) {
        case Read::Data:
            errors_ = 0;
            wait_.took_data();
            break;
        case Read::Empty:
            break;
        case Read::End:
            fd = -1;
            break;
        case Read::Interrupted:
            // newt's resize handler does not restart calls: a signal is not
            // a failure of the pipe.
            break;
        case Read::Failed:
            note_read_error();
            break;
        }
    }

    void note_read_error() {
        log_.write("error in reading output of command %s\n", command_);
        if (++errors_ < kMaxReadErrors) return;
        log_.write("gave up reading output of command %s after %d read errors\n", command_,
                   errors_);
        gave_up_ = true;
    }

    // One read of standard output, into the room the sink gives.
    Read read_output_once(int fd) {
        std::span<char> room = sink_.room(log_);
        ssize_t n = seams().read_pipe(fd, room.data(), room.size());
        if (n == 0) return Read::End;
        if (n < 0) return failed_read();
        sink_.took(static_cast<std::size_t>(n), log_);
        return Read::Data;
    }

    // One read of standard error, logged at once.
    Read read_errors_once(int fd) {
        ssize_t n = seams().read_pipe(fd, error_chunk_, sizeof error_chunk_);
        if (n == 0) return Read::End;
        if (n < 0) return failed_read();
        sink_.flush(log_);
        log_.write_text(error_chunk_, static_cast<std::size_t>(n));
        return Read::Data;
    }

    static Read failed_read() {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Empty;
        return errno == EINTR ? Read::Interrupted : Read::Failed;
    }

    const char* command_;
    OutputSink sink_;
    LogSession& log_;
    int errors_ = 0;  // consecutive failed reads, of either pipe
    bool gave_up_ = false;
    char error_chunk_[kChunkSize];
    struct pollfd pipes_[2];
    OutputWait wait_;
};

// The activity thread of one run, when it has a routine: started with the
// run's message, stopped and joined once the output is over, and at the
// latest when the run is left.
class ActivityThread {
public:
    ActivityThread(const Activity& activity, LogSession& log) {
        if (!activity.routine) return;
        block_.running.store(1);
        const char* text = activity.message
                               ? activity.message
                               : gettext("Please wait while downloading is in progress");
        std::size_t length = strnlen(text, sizeof block_.message - 1);
        std::memcpy(block_.message, text, length);
        block_.message[length] = '\0';
        int error = seams().start_thread(&thread_, nullptr, activity.routine, &block_);
        if (error == 0)
            started_ = true;
        else
            log.write("can't start thread: %s\n", std::strerror(error));
    }
    ~ActivityThread() { stop(); }
    ActivityThread(const ActivityThread&) = delete;
    ActivityThread& operator=(const ActivityThread&) = delete;

    void stop() {
        block_.stop();
        if (started_) pthread_join(thread_, nullptr);
        started_ = false;
    }

private:
    ActivityBlock block_;
    pthread_t thread_ = {};
    bool started_ = false;
};

CommandResult decoded(int status) {
    if (WIFEXITED(status)) return {CommandResult::End::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {CommandResult::End::killed, WTERMSIG(status)};
    return {CommandResult::End::neither, status};
}

// The shell started, its pipes read, its status collected.
CommandResult run_shell(const char* command, OutputSink sink, const Activity& activity,
                        LogSession& log) {
    // While the screen is up, whatever the command writes on its standard
    // error would land on the dialogs; it goes to the log instead.
    Shell shell;
    if (!start_shell(command, innewt != 0, shell)) return {CommandResult::End::not_started, 0};
    ActivityThread thread(activity, log);
    PipeReader reader(command, shell, sink, log);
    reader.read_output();
    // The spinner turns while the command's output runs, as it always has;
    // error text that comes after the output's end is only logged.
    thread.stop();
    reader.read_remaining_errors();
    // Our ends go first, as pclose closes its stream before it waits: a
    // command still writing after reading was given up ends by its broken
    // pipe instead of waiting for a reader.
    shell.out.reset();
    shell.err.reset();
    int status = 0;
    if (!collect_status(shell.pid, status)) return {CommandResult::End::not_collected, 0};
    return decoded(status);
}

// The one record of a command's end.
void log_end(const CommandResult& result, const char* command, EndRecord records,
             LogSession& log) {
    bool runner = records != EndRecord::exec_with_progress;
    switch (result.end) {
    case CommandResult::End::exited:
        if (records == EndRecord::caller_tells)
            break;
        else if (runner)
            log.write("execCmd: %s [%d]\n", command, result.value);
        else
            log.write("exec_with_progress: %s %d\n", command, result.value);
        break;
    case CommandResult::End::killed:
        log.write("command %s got signal %d\n", command, result.value);
        break;
    case CommandResult::End::not_started:
        log.write("Error on popen(%s)\n", command);
        break;
    case CommandResult::End::not_collected:
        log.write("error in pclose(%s)\n", command);
        break;
    case CommandResult::End::neither:
        if (runner) log.write("execCmd: %s\n", command);
        break;
    }
}

// ---- the capture sink ----

// Large reads, so that the pipe costs few system calls; a whole number of
// chunks, so that the carried partial chunk always leaves room for a read.
constexpr std::size_t kReadChunks = 256;
constexpr std::size_t kReadBufferSize = kChunkSize * kReadChunks;
// Reads straight into the captured text ask for up to this much.
constexpr std::size_t kMinDirectRead = 64 * 1024;
constexpr std::size_t kMaxDirectRead = 1024 * 1024;

// The output of one command on its way to the log and the capture.
//
// The first bytes are read into a buffer of our own, so that the caller's
// earlier text stays untouched when the command prints nothing. Once the
// capture holds them, later reads go straight to the capture's end and the
// log records are cut from there: the bytes are copied once, by the kernel.
// Without a capture, or once it cannot grow, the buffer carries the
// unfinished chunk from one read to the next.
class CaptureSink {
public:
    CaptureSink(const char* command, CapturedText* capture)
        : command_(command), capture_(capture), capturing_(capture != nullptr),
          large_(new (std::nothrow) char[kReadBufferSize]),
          buffer_(large_ ? large_.get() : small_),
          size_(large_ ? kReadBufferSize : sizeof small_) {}

    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::span<char> room(LogSession& log) {
        if (direct_ && !make_room()) leave_capture(log);
        if (direct_) return {capture_->data() + captured_, direct_read_size()};
        return {buffer_ + pending_, size_ - pending_};
    }

    void took(std::size_t count, LogSession& log) {
        if (direct_)
            took_direct(count, log);
        else
            took_buffered(count, log);
    }

    // The output read but not logged yet, as one record.
    void flush(LogSession& log) {
        if (direct_) {
            if (captured_ > logged_)
                log.write_text(capture_->data() + logged_, captured_ - logged_);
            logged_ = captured_;
        } else if (pending_) {
            log.write_text(buffer_, pending_);
            pending_ = 0;
        }
    }

    void ended(LogSession& log) {
        flush(log);
        // The room kept for reads that did not come goes back.
        if (captured_ > 0) capture_->shrink_to_fit();
    }

private:
    std::size_t direct_read_size() const {
        return std::clamp(captured_ / 4, kMinDirectRead, kMaxDirectRead);
    }

    // Room in the capture for the next read. Past the first megabyte the
    // pages the coming reads fill are faulted in a megabyte or so at a time
    // by one call: a fault per page inside the pipe's copy costs more than
    // the copy.
    bool make_room() {
        std::size_t read_size = direct_read_size();
        std::size_t want = captured_ + read_size;
        if (!capture_->reserve_for(captured_, want)) return false;
        if (populate_ && captured_ >= kMaxDirectRead && want > populated_) {
            constexpr std::uintptr_t kPage = 4096;
            std::size_t ahead = std::min(captured_ + 2 * read_size, capture_->capacity() - 1);
            auto base = reinterpret_cast<std::uintptr_t>(capture_->data());
            std::uintptr_t from = (base + std::max(populated_, captured_)) & ~(kPage - 1);
            std::uintptr_t to = (base + ahead) & ~(kPage - 1);
            // Kernels without MADV_POPULATE_WRITE fault page by page.
            if (to > from && madvise(reinterpret_cast<void*>(from), to - from,
                                     MADV_POPULATE_WRITE) != 0)
                populate_ = false;
            populated_ = ahead;
        }
        return true;
    }

    void log_cut(LogSession& log) {
        log.write("capture of output of command %s cut at %zu bytes: out of memory\n", command_,
                  captured_);
        capturing_ = false;
    }

    // The capture cannot grow: what it holds stays, and the unfinished
    // chunk moves to the buffer.
    void leave_capture(LogSession& log) {
        log_cut(log);
        direct_ = false;
        pending_ = captured_ - logged_;
        std::memcpy(buffer_, capture_->data() + logged_, pending_);
    }

    void took_direct(std::size_t count, LogSession& log) {
        captured_ += count;
        capture_->set_size(captured_);
        const char* text = capture_->data();
        for (std::size_t n; (n = full_record(text + logged_, captured_ - logged_)) > 0;
             logged_ += n)
            log.write_text(text + logged_, n);
    }

    void took_buffered(std::size_t count, LogSession& log) {
        const char* bytes = buffer_ + pending_;
        if (capturing_) {
            if (capture_->reserve_for(captured_, captured_ + count)) {
                std::memcpy(capture_->data() + captured_, bytes, count);
                captured_ += count;
                capture_->set_size(captured_);
            } else {
                // An earlier command's text must not pass for this one's.
                if (captured_ == 0 && capture_->has_text()) capture_->set_size(0);
                log_cut(log);
            }
        }
        std::size_t filled = pending_ + count;
        std::size_t at = 0;
        for (std::size_t n; (n = full_record(buffer_ + at, filled - at)) > 0; at += n)
            log.write_text(buffer_ + at, n);
        pending_ = filled - at;
        if (capturing_) {
            direct_ = true;
            logged_ = captured_ - pending_;
            pending_ = 0;
        } else if (pending_ && at) {
            std::memmove(buffer_, buffer_ + at, pending_);
        }
    }

    const char* command_;
    CapturedText* capture_;
    bool capturing_;
    bool direct_ = false;
    std::size_t captured_ = 0;   // bytes in the capture
    std::size_t logged_ = 0;     // of those, logged (direct reads only)
    std::size_t pending_ = 0;    // bytes of an unfinished chunk at buffer_'s start
    std::size_t populated_ = 0;  // capture offset faulted in up to
    bool populate_ = true;
    char small_[2 * kChunkSize];
    std::unique_ptr<char[]> large_;
    char* buffer_;
    std::size_t size_;
};

}  // namespace

CommandResult run_command(const char* command, OutputSink sink, EndRecord records,
                          const Activity& activity) {
    // Every record of the command goes through one open of the log.
    LogSession log;
    CommandResult result = run_shell(command, sink, activity, log);
    log_end(result, command, records, log);
    return result;
}

int execCmd3(const char* command, CapturedText* capture, ActivityRoutine routine,
             const char* message) {
    CaptureSink sink(command, capture);
    return run_command(command, sink, EndRecord::exec_cmd, {routine, message}).status();
}

int execCmd2(const char* command, CapturedText* capture) {
    return execCmd3(command, capture, nullptr, nullptr);
}

int execCmd(const char* command) { return execCmd2(command, nullptr); }

CommandResult run_logged_command(const char* command, EndRecord records) {
    CaptureSink sink(command, nullptr);
    return run_command(command, sink, records);
}
