#include "ui/step_progress.h"

#include <algorithm>
#include <cstring>

#include "base/product.h"
#include "base/session.h"
#include "exec/command.h"
#include "ui/progress.h"

namespace {

// What the runner does with each line of one command's output: the
// caller's copy, and the progress lines' bar.
class ProgressLines {
public:
    ProgressLines(StepProgress* record, char* output, std::size_t size)
        : record_(record), output_(output), left_(size ? size - 1 : 0) {
        if (size) output_[0] = '\0';
    }

    static void take(void* self, char* line, std::size_t length) {
        static_cast<ProgressLines*>(self)->take_line(line, length);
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
            series_percent(record_->stepIndex, record_->stepCount, read_step_percent(line));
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
};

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

int read_step_percent(const char* line) noexcept {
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

int series_percent(std::int32_t stepIndex, std::int32_t stepCount, int percent) noexcept {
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

    ProgressLines progress(record, output, size);
    LineSink lines(ProgressLines::take, &progress);
    return run_command(command, lines, EndRecord::exec_with_progress).status();
}
