// A command runner for commands that report their own progress: lines of
// the form "[ 42%] message" on the command's output move the bar of the
// preparation window, and a series of such commands shares one window.
#pragma once

#include <cstddef>
#include <cstdint>

/// The caller's record, passed to every command of a series.
struct StepProgress {
    char text[4096];           // runner: message of the latest progress line
    std::int32_t percent;      // runner: the series' percentage shown
    std::int32_t stepCount;    // caller: commands in the series (below 1: one)
    std::int32_t stepIndex;    // caller: 0-based index of this command
    std::int32_t tag;          // caller's own; the runner never reads or writes it
    std::uint32_t actionCode;  // caller: the action whose word titles the window
    std::uint64_t showWindow;  // caller: 0 keeps the screen untouched
};

/// Runs `command` through the shell and reads its output line by line; a
/// line beginning with "[" is a progress line whose second to fourth
/// characters hold the command's percentage (decimal, blanks in front) and
/// whose eighth character on is the message. The first command of a series
/// opens the preparation window and the last closes it, on every way out.
/// With `output`, it holds the first `size` - 1 bytes of the output and a
/// terminator. It runs through run_command, so it reads as the command
/// runner does: while the screen is up the command's standard error goes to
/// the log, never to the terminal, and a failed read is logged, reading
/// giving up after kMaxReadErrors of them. The output is not logged.
/// Returns the exit code, or -1 when the command cannot be started, its
/// status cannot be read or it did not end normally. The run ends only where
/// opening the preparation window does: on a lost terminal (prepStart).
int exec_with_progress(const char* command, StepProgress* record, char* output,
                       std::size_t size) noexcept;

/// Drives the preparation window for a record: code 1 opens it (0 to 100,
/// titled with the action's word), 2 closes it, 3 moves its bar to the
/// record's percent. Nothing for a null record, in plain mode, with
/// showWindow 0, or for any other code. Code 1 ends the run on a lost
/// terminal, as prepStart does.
void show_progress_data(int code, StepProgress* record) noexcept;

/// The percentage a progress line's second to fourth characters give: a
/// decimal number with blanks allowed in front, 0 when none can be read,
/// at most 100. `line` is a terminated text that begins with "[".
int read_step_percent(const char* line) noexcept;

/// The series' percentage of a command at `percent` of its own: (index × 100
/// + percent) / count, with a count below 2 taken as a single command (the
/// percentage itself); always 0 to 100.
int series_percent(std::int32_t stepIndex, std::int32_t stepCount, int percent) noexcept;
