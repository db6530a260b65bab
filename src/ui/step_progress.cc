#include "ui/step_progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "base/product.h"
#include "base/session.h"
#include "exec/shell.h"
#include "ui/progress.h"

namespace {

// ---- the lines of the output ----

constexpr std::size_t kLineMax = 4095;

// What the runner does with each line of one command's output.
class LineHandler {
public:
    LineHandler(StepProgress* record, char* output, std::size_t size)
        : record_(record), output_(output), left_(size ? size - 1 : 0) {
        if (size) output_[0] = '\0';
    }

    // Cuts bytes into lines: each ends after a newline or at kLineMax bytes,
    // whichever comes first; an unfinished line waits for the next bytes.
    void feed(const char* bytes, std::size_t count) {
        while (count > 0) {
            std::size_t room = kLineMax - length_;
            std::size_t take = std::min(count, room);
            const void* newline = std::memchr(bytes, '\n', take);
            if (newline) take = static_cast<const char*>(newline) - bytes + 1;
            std::memcpy(line_ + length_, bytes, take);
            length_ += take;
            bytes += take;
            count -= take;
            if (newline || length_ == kLineMax) flush();
        }
    }

    // The output has ended: what is left is a line of its own.
    void flush() {
        if (length_ == 0) return;
        line_[length_] = '\0';
        take_line(line_, length_);
        length_ = 0;
    }

private:
    void take_line(char* line, std::size_t length) {
        if (left_ > 0) {
            std::size_t n = std::min(length, left_);
            std::memcpy(output_ + written_, line, n);
            written_ += n;
            left_ -= n;
            output_[written_] = '\0';
        }
        for (char* at = line; (at = static_cast<char*>(std::memchr(at, '\n', line + length - at)));)
            *at = ' ';
        if (line[0] != '[') return;
        record_->percent =
            seriesPercent(record_->stepIndex, record_->stepCount, readStepPercent(line));
        // The message starts at the eighth character.
        std::size_t message = length > 7 ? strnlen(line + 7, length - 7) : 0;
        std::memcpy(record_->text, line + 7, message);
        record_->text[message] = '\0';
        show_progress_data(PROGRESS_PREP_UPDATE, record_);
    }

    StepProgress* record_;
    char* output_;
    std::size_t left_;  // bytes the output can still take
    std::size_t written_ = 0;
    char line_[kLineMax + 1];
    std::size_t length_ = 0;
};

// Reads the output (and, when it has a pipe, the error output, which goes
// to the log) until both have ended, a read fails, or the shell has ended
// and only a process it left behind holds them. newt's resize handler does
// not restart system calls: an interrupted wait or read is tried again.
void read_command(const char* command, Shell& shell, LineHandler& lines) {
    struct pollfd pipes[2] = {{shell.out.get(), POLLIN, 0}, {shell.err.get(), POLLIN, 0}};
    struct pollfd& out = pipes[0];
    struct pollfd& err = pipes[1];
    OutputWait wait(shell.pid, command);
    // The error records go through one open of the log.
    LogSession log;
    char chunk[16384];
    // One read of a pipe: false when it failed.
    auto read_pipe = [&](struct pollfd& pipe, bool output) {
        ssize_t n = ::read(pipe.fd, chunk, sizeof chunk);
        if (n > 0) {
            wait.took_data();
            if (output)
                lines.feed(chunk, static_cast<std::size_t>(n));
            else
                log.write_text(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            pipe.fd = -1;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        return true;
    };
    while (out.fd >= 0 || err.fd >= 0) {
        OutputWait::Result result = wait.wait(pipes, 2);
        if (result == OutputWait::Result::Interrupted) continue;
        if (result != OutputWait::Result::Ready) break;
        bool err_ready = err.revents != 0;
        if (out.revents != 0 && !read_pipe(out, true)) break;
        if (err_ready && err.fd >= 0 && !read_pipe(err, false)) break;
    }
    lines.flush();
}

// Closes the series' preparation window once the last command is done
// with, however its run ends.
class LastCommand {
public:
    LastCommand(StepProgress* record, bool last) : record_(record), last_(last) {}
    ~LastCommand() {
        if (last_) show_progress_data(PROGRESS_PREP_STOP, record_);
    }
    LastCommand(const LastCommand&) = delete;
    LastCommand& operator=(const LastCommand&) = delete;

private:
    StepProgress* record_;
    bool last_;
};

}  // namespace

int readStepPercent(const char* line) noexcept {
    int at = 1;
    while (at < 4 && (line[at] == ' ' || line[at] == '\t')) ++at;
    int value = 0;
    bool read = false;
    for (; at < 4 && line[at] >= '0' && line[at] <= '9'; ++at) {
        value = value * 10 + (line[at] - '0');
        read = true;
    }
    return read ? std::min(value, 100) : 0;
}

int seriesPercent(std::int32_t stepIndex, std::int32_t stepCount, int percent) noexcept {
    percent = std::clamp(percent, 0, 100);
    if (stepCount < 2) return percent;
    std::int64_t index = std::clamp<std::int64_t>(stepIndex, 0, stepCount - 1);
    return static_cast<int>((index * 100 + percent) / stepCount);
}

void show_progress_data(int code, StepProgress* record) noexcept {
    if (!record || !innewt || record->showWindow == 0) return;
    switch (code) {
    case PROGRESS_PREP_START:
        prepStart(100, get_action_name(record->actionCode));
        break;
    case PROGRESS_PREP_STOP:
        prepStop();
        break;
    case PROGRESS_PREP_UPDATE:
        prepUpdate(static_cast<std::uint64_t>(std::max(record->percent, 0)));
        break;
    default:
        break;
    }
}

int exec_with_progress(const char* command, StepProgress* record, char* output,
                       std::size_t size) noexcept {
    if (!output) size = 0;
    bool single = record->stepCount < 2;
    if (single || record->stepIndex == 0) show_progress_data(PROGRESS_PREP_START, record);
    LastCommand closing(record, single || record->stepIndex == record->stepCount - 1);

    LineHandler lines(record, output, size);
    // While the screen is up, what the command writes on its standard error
    // would land on the window; it goes to the log instead.
    Shell shell;
    if (!start_shell(command, innewt != 0, shell)) {
        write_log("Error on popen(%s)\n", command);
        return -1;
    }
    read_command(command, shell, lines);
    // Our ends go first: a command still writing after a failed read ends
    // by its broken pipe instead of waiting for a reader.
    shell.out.reset();
    shell.err.reset();
    int status = 0;
    if (!collect_status(shell.pid, status)) {
        write_log("error in pclose(%s)\n", command);
        return -1;
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        write_log("exec_with_progress: %s %d\n", command, code);
        return code;
    }
    if (WIFSIGNALED(status)) write_log("command %s got signal %d\n", command, WTERMSIG(status));
    return -1;
}
