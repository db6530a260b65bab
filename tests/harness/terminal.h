// A program in a pseudo-terminal, its screen read back through libvterm.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/texts.h"

struct VTerm;
struct VTermScreen;

namespace screen {

using namespace std::chrono_literals;
using Timeout = std::chrono::milliseconds;

// Long enough for a loaded CI machine, where the first run also builds the
// test roots beside the screen tests; a wait that succeeds returns at once,
// so only a failing test takes this long.
inline constexpr Timeout kDefaultTimeout = 30s;

namespace key {
inline constexpr std::string_view Enter = "\r";
inline constexpr std::string_view Tab = "\t";
inline constexpr std::string_view Escape = "\x1b";
inline constexpr std::string_view Space = " ";
inline constexpr std::string_view F12 = "\x1b[24~";
inline constexpr std::string_view Up = "\x1b[A";
inline constexpr std::string_view Down = "\x1b[B";
inline constexpr std::string_view Right = "\x1b[C";
inline constexpr std::string_view Left = "\x1b[D";
inline constexpr std::string_view Backspace = "\x7f";
}  // namespace key

// How a process ended.
struct ExitStatus {
    enum class Kind { Exited, Signaled, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    int value = 0;  // exit code or signal number

    static ExitStatus code(int c) { return {Kind::Exited, c}; }
    static ExitStatus signal(int s) { return {Kind::Signaled, s}; }
    static ExitStatus from_wait(int wstatus);

    bool exited() const { return kind == Kind::Exited; }
    bool signaled() const { return kind == Kind::Signaled; }
    // Ended on its own, by a non-zero exit code or by a signal.
    bool failed() const { return signaled() || (exited() && value != 0); }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

// What a program is started with. An empty env gives a clean environment
// from default_env(); entries are "NAME=value".
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;  // empty: the caller's
};

// TERM=xterm, LANG=C.UTF-8 and a plain PATH; from the caller's environment
// only the sanitizers' options, so the host's locale or LANGUAGE cannot leak
// into a test.
std::vector<std::string> default_env();
// default_env() with NAME=value entries set, replaced, or (value "" and a
// NAME without '=') removed.
std::vector<std::string> env_with(std::vector<std::string> env,
                                  const std::vector<std::string>& changes);

struct Color {
    bool is_default = true;  // the terminal's default fg or bg
    bool indexed = false;
    uint8_t index = 0;
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};
std::ostream& operator<<(std::ostream& os, const Color& c);

// The look of one cell, without its character.
struct Style {
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    Color fg, bg;
    friend bool operator==(const Style&, const Style&) = default;
};
std::ostream& operator<<(std::ostream& os, const Style& s);

struct Cell {
    std::string text;  // UTF-8, a blank for an empty cell
    Style style;
};

struct Pos {
    int row = -1;
    int col = -1;
    friend bool operator==(const Pos&, const Pos&) = default;
};
std::ostream& operator<<(std::ostream& os, const Pos& p);

class Terminal {
public:
    // Starts the command in a pseudo-terminal of cols x rows. A failure to
    // start is a test failure; the Terminal then reports NotStarted.
    explicit Terminal(const Command& command, int cols = 80, int rows = 24);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Input, as the bytes a terminal sends.
    void type(std::string_view bytes);

    // Reads what the program wrote until the condition holds or the time is
    // up; on time-out the result carries the whole screen.
    ::testing::AssertionResult wait_for(std::string_view text, Timeout timeout = kDefaultTimeout);
    ::testing::AssertionResult wait_gone(std::string_view text, Timeout timeout = kDefaultTimeout);
    // Until the screen differs from `before` (a screen_text() taken earlier).
    ::testing::AssertionResult wait_change(const std::string& before,
                                           Timeout timeout = kDefaultTimeout);
    ::testing::AssertionResult wait_until(const std::function<bool()>& condition,
                                          std::string_view what, Timeout timeout = kDefaultTimeout);

    // Reads whatever output is pending, without waiting.
    void pump();

    // Bytes read from the program's terminal so far (all it wrote), and
    // bytes written to it (the keys typed and the emulator's answers): what
    // a serial line between the two would carry each way.
    std::uint64_t bytes_read() const { return bytes_read_; }
    std::uint64_t bytes_written() const { return bytes_written_; }

    // Rows without trailing blanks, joined by "\n".
    std::string screen_text() const;
    std::string row(int n) const;
    Cell cell(int row, int col) const;
    Cell cell(Pos p) const { return cell(p.row, p.col); }
    // First place where the text starts (searched row by row); row -1 when absent.
    Pos find(std::string_view text) const;
    bool contains(std::string_view text) const;
    // The style of the first cell of the first occurrence of the text.
    std::optional<Style> style_of(std::string_view text) const;
    Pos cursor() const;
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Where a button's label starts: a full-size newt button ("│ label │")
    // first, then a compact one ("<label>"), then the bare text.
    Pos find_button(std::string_view label) const;
    // Of the given button labels, the one newt draws as focused: it is drawn
    // differently from the others and (with two buttons) holds the cursor;
    // "" when that cannot be told.
    std::string focused(const std::vector<std::string>& labels) const;
    // Until `label` has the focus among `labels`. newt draws the focus (and
    // moves the cursor) after the rest of the window, so this is also the way
    // to know that a dialog is complete and reads keys.
    ::testing::AssertionResult wait_focus(const std::string& label,
                                          const std::vector<std::string>& labels,
                                          Timeout timeout = kDefaultTimeout);
    // Presses Tab until `label` has the focus among `labels`.
    ::testing::AssertionResult tab_to(const std::string& label,
                                      const std::vector<std::string>& labels,
                                      Timeout timeout = kDefaultTimeout);

    // The screen with row numbers, for failure messages.
    std::string dump() const;

    // New size: the pty's window size (the kernel sends SIGWINCH to the
    // program) and the emulator's.
    void resize(int cols, int rows);
    // Closes the master side: the program's terminal hangs up.
    void hang_up();
    void send_signal(int sig);

    // Reads output until the program has ended, then kills whatever it left
    // running in its process group. On time-out a failure with the screen is
    // added.
    ExitStatus wait_exit(Timeout timeout = kDefaultTimeout);
    // wait_exit() compared with the expected status; a mismatch carries the screen.
    ::testing::AssertionResult exits_with(const ExitStatus& expected,
                                          Timeout timeout = kDefaultTimeout);
    // How the program ended, if it has (looked at now, without waiting).
    std::optional<ExitStatus> exit_status() {
        reap();
        return status_;
    }
    bool running() { return started() && !exit_status(); }

private:
    // Returns false when the master has nothing more to give (EOF, EIO, closed).
    bool read_some(int poll_ms);
    bool reap();
    void feed(const char* bytes, size_t n);
    std::vector<std::string> row_cells(int r) const;
    static void output_cb(const char* s, size_t len, void* user);

    pid_t pid_ = -1;
    int master_ = -1;
    int cols_, rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* vts_ = nullptr;
    std::optional<ExitStatus> status_;
    // The end of the last read when it stopped inside a UTF-8 sequence: the
    // emulator takes only whole sequences (it shows a sequence cut between
    // two of its inputs as two replacement characters).
    std::string partial_;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t bytes_written_ = 0;
};

// The screen text with line breaks and vertical borders turned into single
// blanks, so that reflowed sentences can be looked for whole.
std::string flowed(const std::string& screen);

// Runs a command with no controlling terminal (its own session), standard
// input from /dev/null and output to the given file; returns how it ended,
// killing it after the time-out.
ExitStatus run_without_terminal(const Command& command, const std::string& output_file,
                                Timeout timeout = kDefaultTimeout);

}  // namespace screen
