/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm screen, so that tests
 * can ask for text, colours, the cursor and the focused button. Output goes from read_some()
 * through feed() into the emulator; keys from type() and the emulator's own answers go back over
 * the same descriptor by output_cb(). The waiting calls keep reading while they wait, since the
 * screen changes only when output is read. reap() collects the program once and stores its status,
 * after which its pid is signalled no more. run_without_terminal() starts a program with plain
 * files instead, sharing exec_child() and reap_group().
 */
#include "harness/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace screen {

namespace {

using Clock = std::chrono::steady_clock;

// Appends the code point c as one to four UTF-8 bytes. U+2502 (the frame's "│") takes the third
// branch: 0xE0|2, 0x80|0x14, 0x80|2, which is E2 94 82.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// is_default is set beside the index or the RGB values, not instead of them: a default colour
// still carries the value the emulator gives it.
Color to_color(const VTermColor& c, bool is_fg) {
    Color out;
    out.is_default = is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.indexed = true;
        out.index = c.indexed.idx;
    } else {
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// argv/envp as the C arrays execve wants, built before fork.
struct CArgs {
    // ptrs points into the strings of store, so store must not change after construction, and the
    // object is handed on by reference: the pointers of a copy would still lead to the original's
    // strings.
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    explicit CArgs(const std::vector<std::string>& v) : store(v) {
        for (auto& s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char** get() { return ptrs.data(); }
};

// Runs in the forked child and never returns. It leaves by _exit(), so that the test program's
// exit handlers and buffered output do not run a second time in the child. Its messages go to
// descriptor 2, which is the terminal or the output file, where the test can see them.
[[noreturn]] void exec_child(const std::string& cwd, CArgs& argv, CArgs& envp) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        dprintf(2, "harness: cannot chdir to %s: %s\n", cwd.c_str(), strerror(errno));
        _exit(127);
    }
    // The test runner may ignore or block signals; the program must not inherit that.
    sigset_t none;
    // execve() puts caught signals back to their default but keeps ignored ones and the blocked
    // mask, hence both steps.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGWINCH, SIGCHLD}) signal(s, SIG_DFL);
    // execve() searches no PATH: argv[0] has to be a path, and a relative one resolves in cwd
    // because the chdir came first.
    execve(argv.ptrs[0], argv.get(), envp.get());
    dprintf(2, "harness: cannot run %s: %s\n", argv.ptrs[0], strerror(errno));
    _exit(127);
}

bool reap_group(pid_t pid, int* wstatus, bool block);

// How much of `bytes` ends with whole UTF-8 sequences: all but a last
// sequence whose lead byte asks for more bytes than follow it. Anything
// else (ASCII, a bad byte) goes as it is.
size_t whole_utf8(std::string_view bytes) {
    size_t n = bytes.size();
    // Three steps back are enough, as the longest sequence has four bytes. For "x" E2 94, back 1
    // is a continuation byte, back 2 finds E2, which needs 3 bytes but has 2, so 1 is returned and
    // only "x" goes on. Once 82 has followed, back 3 finds need 3 and the whole length is
    // returned.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

}  // namespace

// Takes the status word waitpid() filled in. A word that tells neither of an exit nor of a signal
// is kept raw in the value.
ExitStatus ExitStatus::from_wait(int wstatus) {
    if (WIFEXITED(wstatus)) return code(WEXITSTATUS(wstatus));
    if (WIFSIGNALED(wstatus)) return signal(WTERMSIG(wstatus));
    return {Kind::NotStarted, wstatus};
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
    switch (s.kind) {
        case ExitStatus::Kind::Exited:
            return os << "exit code " << s.value;
        case ExitStatus::Kind::Signaled:
            return os << "killed by signal " << s.value << " (" << strsignal(s.value) << ")";
        case ExitStatus::Kind::TimedOut:
            return os << "still running (timed out)";
        case ExitStatus::Kind::NotStarted:
            return os << "not started";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const Color& c) {
    // The default comes first because to_color() fills in an index or RGB values for default
    // colours too.
    if (c.is_default) return os << "default";
    if (c.indexed) return os << "index " << int(c.index);
    return os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

std::ostream& operator<<(std::ostream& os, const Style& s) {
    os << "{fg " << s.fg << ", bg " << s.bg;
    if (s.bold) os << ", bold";
    if (s.reverse) os << ", reverse";
    if (s.underline) os << ", underline";
    return os << "}";
}

std::ostream& operator<<(std::ostream& os, const Pos& p) {
    return os << "(row " << p.row << ", col " << p.col << ")";
}

// A fixed environment, so that the locale, TERM and PATH of whoever runs the tests do not change
// what the program draws. Only the sanitizers' options are taken over from the runner.
std::vector<std::string> default_env() {
    std::vector<std::string> env{
        "TERM=xterm", "LANG=C.UTF-8",
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // A sanitized program would otherwise fail every run on newt's own leak.
    const char* lsan = getenv("LSAN_OPTIONS");
    std::string options = lsan ? lsan : "";
    // A suppressions file the caller named is kept; otherwise ours is appended with the ":" that
    // separates options, so "verbosity=1" becomes "verbosity=1:suppressions=" and the path.
    if (options.find("suppressions=") == std::string::npos)
        options += std::string(options.empty() ? "" : ":") + "suppressions=" FIXTURES_DIR
                                                             "/lsan-newt.supp";
    env.push_back("LSAN_OPTIONS=" + options);
    return env;
}

// Applies the changes in order: "NAME=value" replaces or adds, a bare "NAME" removes. Of two
// changes to one name the later wins.
std::vector<std::string> env_with(std::vector<std::string> env,
                                  const std::vector<std::string>& changes) {
    for (const auto& change : changes) {
        auto eq = change.find('=');
        std::string name = change.substr(0, eq);
        std::erase_if(env, [&](const std::string& e) {
            // The "=" belongs to the comparison: without it a change of LANG would also drop
            // LANGUAGE.
            return e.compare(0, name.size() + 1, name + "=") == 0 || e == name;
        });
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

// The emulator is set up before the program starts, so the screen can be asked and dumped even
// when the start fails.
Terminal::Terminal(const Command& command, int cols, int rows) : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vts_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vts_, 1);
    vterm_output_set_callback(vt_, &Terminal::output_cb, this);

    if (command.argv.empty()) {
        ADD_FAILURE() << "Terminal: empty command";
        return;
    }
    CArgs argv(command.argv);
    // An empty env stands for default_env(), not for a program without any environment.
    CArgs envp(command.env.empty() ? default_env() : command.env);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    // The size is given here so that the program finds it on its first look. forkpty() also makes
    // the child leader of a new session and process group, which is why -pid_ reaches whatever it
    // starts in that group.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << strerror(errno);
        return;
    }
    if (pid == 0) exec_child(command.cwd, argv, envp);
    pid_ = pid;
    master_ = master;
    // Reads and writes must not block the test; output_cb() and read_some() deal with EAGAIN.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Programs started later must not inherit the master: while one held a copy, closing ours
    // would not hang up the terminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

Terminal::~Terminal() {
    // Only a program not yet reaped is killed; after that its pid may belong to another process.
    // The blocking reap ends soon because SIGKILL cannot be caught.
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int ws = 0;
        reap_group(pid_, &ws, true);
    }
    if (master_ >= 0) close(master_);
    if (vt_) vterm_free(vt_);
}

void Terminal::output_cb(const char* s, size_t len, void* user) {
    // Answers to the program's queries (cursor position, device attributes).
    auto* self = static_cast<Terminal*>(user);
    if (self->master_ < 0) return;
    while (len > 0) {
        ssize_t n = write(self->master_, s, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The terminal's input queue is full until the program reads; wait for room and try
            // the remaining bytes again.
            if (errno == EAGAIN) {
                pollfd p{self->master_, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        s += n;
        len -= static_cast<size_t>(n);
        // Counts typed keys and the emulator's answers alike, since type() sends through here too.
        self->bytes_written_ += static_cast<std::uint64_t>(n);
    }
}

void Terminal::feed(const char* bytes, size_t n) {
    // A program's write may reach us in two reads (a serial line delivers a
    // few bytes at a time); the sequence cut at the end waits for the rest.
    partial_.append(bytes, n);
    size_t whole = whole_utf8(partial_);
    if (whole > 0) vterm_input_write(vt_, partial_.data(), whole);
    partial_.erase(0, whole);
}

void Terminal::type(std::string_view bytes) {
    if (master_ < 0) {
        ADD_FAILURE() << "type() after the terminal was closed";
        return;
    }
    output_cb(bytes.data(), bytes.size(), this);
}

// Waits up to poll_ms for output and handles one read of at most 8192 bytes. True also means that
// nothing came in time; false means that no more output is to be expected, and callers then stop
// reading.
bool Terminal::read_some(int poll_ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, poll_ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
        bytes_read_ += static_cast<std::uint64_t>(n);
        feed(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // EOF or EIO: no process holds the terminal any more, and a sequence
    // left cut stays cut.
    if (!partial_.empty()) vterm_input_write(vt_, partial_.data(), partial_.size());
    partial_.clear();
    return false;
}

// Takes in everything that is ready without waiting. The limit on rounds keeps a program that
// writes without pause from holding the test here for good.
void Terminal::pump() {
    for (int i = 0; i < 10000; ++i) {
        if (master_ < 0) return;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        if (!read_some(0)) return;
    }
}

// Reaps the program once it has ended. Whatever it left running in its
// process group is killed first, while the zombie still holds the group's id.
namespace {
bool reap_group(pid_t pid, int* wstatus, bool block) {
    // Zeroed because, with WNOHANG, waitid() also succeeds while the program still runs and then
    // leaves si_pid at 0; the comparison with pid below tells the two cases apart.
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR) return false;
    }
    if (info.si_pid != pid) return false;
    kill(-pid, SIGKILL);
    // WNOWAIT above left the zombie in place; this call really collects it and frees the pid.
    while (waitpid(pid, wstatus, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
}  // namespace

// May be called any number of times: once the status is stored it stays. False means still running
// or never started.
bool Terminal::reap() {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int ws = 0;
    if (!reap_group(pid_, &ws, false)) return false;
    status_ = ExitStatus::from_wait(ws);
    return true;
}

::testing::AssertionResult Terminal::wait_until(const std::function<bool()>& condition,
                                                std::string_view what, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    bool open = master_ >= 0;
    for (;;) {
        // Reading comes before the condition, so it judges the newest screen, and the condition
        // before the deadline, so even a timeout of 0 tests it once.
        pump();
        if (condition()) return ::testing::AssertionSuccess();
        auto now = Clock::now();
        if (now >= deadline) break;
        if (open) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // Waits in slices of at most 50 ms, so that a condition that hangs on something other
            // than output, such as a file, is looked at again too.
            open = read_some(static_cast<int>(std::min<long long>(left, 50)));
            if (!open) {
                // The last read may have put a cut sequence on the screen as it found the end, so
                // the condition gets one more look.
                pump();
                if (condition()) return ::testing::AssertionSuccess();
                break;  // nothing can change the screen any more
            }
        } else {
            break;
        }
    }
    // Only so that the message can name the exit status if the program has ended.
    reap();
    auto failure = ::testing::AssertionFailure();
    failure << "waited " << timeout.count() << " ms for " << what;
    if (!open) failure << " (the program's terminal closed)";
    if (status_) failure << "; program ended: " << *status_;
    failure << "\n" << dump();
    return failure;
}

::testing::AssertionResult Terminal::wait_for(std::string_view text, Timeout timeout) {
    std::string t(text);
    return wait_until([&] { return contains(t); }, "\"" + t + "\" to appear", timeout);
}

::testing::AssertionResult Terminal::wait_gone(std::string_view text, Timeout timeout) {
    std::string t(text);
    return wait_until([&] { return !contains(t); }, "\"" + t + "\" to go away", timeout);
}

::testing::AssertionResult Terminal::wait_change(const std::string& before, Timeout timeout) {
    // `before` has to be a screen_text() taken ahead of the key that should change the screen.
    // Text alone is compared: a new colour or cursor position is no change.
    return wait_until([&] { return screen_text() != before; }, "the screen to change", timeout);
}

// One string per column, so that an index is a column number. The column after a wide character is
// an empty string, and joining the cells gives each character once.
std::vector<std::string> Terminal::row_cells(int r) const {
    std::vector<std::string> cells(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vts_, VTermPos{r, c}, &cell);
        std::string& out = cells[static_cast<size_t>(c)];
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide char
        if (cell.chars[0] == 0) {
            out = " ";
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                append_utf8(out, cell.chars[i]);
        }
        if (cell.width == 2 && c + 1 < cols_) cells[static_cast<size_t>(++c)].clear();
    }
    return cells;
}

std::string Terminal::row(int n) const {
    // Negative rows count from the bottom: on 24 rows, -1 is row 23. A row outside the screen
    // reads as "".
    if (n < 0) n += rows_;
    if (n < 0 || n >= rows_) return {};
    std::string s;
    for (const auto& c : row_cells(n)) s += c;
    return rtrim(s);
}

std::string Terminal::screen_text() const {
    std::string s;
    for (int r = 0; r < rows_; ++r) {
        if (r) s += '\n';
        s += row(r);
    }
    return s;
}

Cell Terminal::cell(int r, int c) const {
    Cell out;
    if (r < 0 || r >= rows_ || c < 0 || c >= cols_) return out;
    VTermScreenCell vc{};
    vterm_screen_get_cell(vts_, VTermPos{r, c}, &vc);
    if (vc.chars[0] == 0 || vc.chars[0] == static_cast<uint32_t>(-1)) {
        out.text = " ";
    } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i]; ++i)
            append_utf8(out.text, vc.chars[i]);
    }
    out.style.bold = vc.attrs.bold;
    out.style.reverse = vc.attrs.reverse;
    // The emulator tells several kinds of underline apart; here any of them counts.
    out.style.underline = vc.attrs.underline != 0;
    out.style.fg = to_color(vc.fg, true);
    out.style.bg = to_color(vc.bg, false);
    return out;
}

// Searches row by row, with the blanks at the row's end still there, so a match never spans rows.
// The column comes from a byte-to-column table: in "│ OK │" the text "OK" starts at byte 4, as "│"
// has three bytes, and col_of_byte[4] is 2.
Pos Terminal::find(std::string_view text) const {
    if (text.empty()) return {};
    for (int r = 0; r < rows_; ++r) {
        auto cells = row_cells(r);
        std::string line;
        std::vector<int> col_of_byte;
        for (int c = 0; c < cols_; ++c) {
            const auto& s = cells[static_cast<size_t>(c)];
            for (size_t i = 0; i < s.size(); ++i) col_of_byte.push_back(c);
            line += s;
        }
        auto at = line.find(text);
        if (at != std::string::npos) return {r, col_of_byte[at]};
    }
    return {};
}

// Unlike find(), this searches the rows joined by line breaks with their trailing blanks cut: text
// with "\n" in it can match, blanks at the end of a row cannot.
bool Terminal::contains(std::string_view text) const {
    return screen_text().find(text) != std::string::npos;
}

std::optional<Style> Terminal::style_of(std::string_view text) const {
    Pos p = find(text);
    if (p.row < 0) return std::nullopt;
    return cell(p).style;
}

Pos Terminal::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row, p.col};
}

// Tries the framed button first, then the compact "<label>", then the bare text. The columns added
// skip the frame and its blank, or the "<", so the position is always that of the label's first
// character.
Pos Terminal::find_button(std::string_view label) const {
    std::string l(label);
    Pos p = find("│ " + l + " │");
    if (p.row >= 0) return {p.row, p.col + 2};
    p = find("<" + l + ">");
    if (p.row >= 0) return {p.row, p.col + 1};
    return find(l);
}

::testing::AssertionResult Terminal::wait_focus(const std::string& label,
                                                const std::vector<std::string>& labels,
                                                Timeout timeout) {
    return wait_until([&] { return focused(labels) == label; }, "the focus on \"" + label + "\"",
                      timeout);
}

::testing::AssertionResult Terminal::tab_to(const std::string& label,
                                            const std::vector<std::string>& labels,
                                            Timeout timeout) {
    auto known = [&] { return !focused(labels).empty(); };
    // One round more than there are labels, enough for Tab to go full circle. `labels` has to
    // cover the buttons Tab stops at: while focused() finds none, no key is sent and the wait runs
    // out.
    for (size_t i = 0; i <= labels.size(); ++i) {
        auto r = wait_until(known, "a focused button among the labels", timeout);
        if (!r) return r;
        std::string now = focused(labels);
        if (now == label) return ::testing::AssertionSuccess();
        type(key::Tab);
        // The next Tab waits until this one shows on the screen; otherwise the loop would judge
        // the old focus and press past the button.
        r = wait_until([&] { return known() && focused(labels) != now; },
                       "the focus to leave \"" + now + "\"", timeout);
        if (!r) return r;
    }
    return ::testing::AssertionFailure() << "Tab never reached \"" << label << "\"\n" << dump();
}

// Finds the focus by looks: the one label whose style no other shares. It returns "" when a label
// is not on the screen, when fewer than two are given, or when the styles do not decide, as can
// happen halfway through a redraw.
std::string Terminal::focused(const std::vector<std::string>& labels) const {
    std::vector<Style> styles;
    std::vector<Pos> where;
    for (const auto& l : labels) {
        Pos p = find_button(l);
        if (p.row < 0) return {};
        where.push_back(p);
        styles.push_back(cell(p).style);
    }
    if (labels.size() < 2) return {};
    // The odd one out, when the others all look alike.
    int odd = -1;
    for (size_t i = 0; i < labels.size(); ++i) {
        size_t same = 0;
        for (size_t j = 0; j < labels.size(); ++j)
            if (j != i && styles[j] == styles[i]) ++same;
        if (same == 0) {
            // With styles A, A, B only the last has no equal and wins. With A, B, C a second odd
            // one turns up and nothing is decided. Two labels A, B are both odd, so the cursor
            // decides below.
            if (odd >= 0 && labels.size() > 2) return {};
            if (odd < 0) odd = static_cast<int>(i);
        }
    }
    if (odd < 0) return {};
    if (labels.size() > 2) return labels[static_cast<size_t>(odd)];
    // Two buttons that differ: newt leaves the cursor on the focused one.
    Pos cur = cursor();
    for (size_t i = 0; i < labels.size(); ++i) {
        const Pos& p = where[i];
        // The box takes in the button's frame: a six-byte label at row 10, column 20 accepts rows
        // 9 to 11 and columns 17 to 28.
        if (cur.row >= p.row - 1 && cur.row <= p.row + 1 && cur.col >= p.col - 3 &&
            cur.col <= p.col + static_cast<int>(labels[i].size()) + 2)
            return labels[i];
    }
    return {};
}

// Rows are printed at full width, so the right edge lines up, and numbered from 0 as in Pos.
std::string Terminal::dump() const {
    std::ostringstream os;
    std::string rule(static_cast<size_t>(cols_), '-');
    os << "    +" << rule << "+\n";
    for (int r = 0; r < rows_; ++r) {
        std::string line;
        for (const auto& c : row_cells(r)) line += c;
        char num[16];
        snprintf(num, sizeof num, "%3d", r);
        os << num << " |" << line << "|\n";
    }
    os << "    +" << rule << "+\n";
    Pos c = cursor();
    os << "    cursor " << c;
    return os.str();
}

void Terminal::resize(int cols, int rows) {
    // What was drawn for the old size must reach the emulator before it changes. The emulator is
    // resized before the ioctl, which makes the kernel send SIGWINCH, so that the redraw meets the
    // new size.
    pump();
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    if (master_ >= 0) {
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
            ADD_FAILURE() << "TIOCSWINSZ: " << strerror(errno);
    }
}

// Closing the master hangs up the program's terminal. Output still waiting is read first, as it is
// lost afterwards; the screen can still be asked, while type() now reports a failure.
void Terminal::hang_up() {
    pump();
    if (master_ >= 0) close(master_);
    master_ = -1;
}

// Reaches the program alone, not its process group, and nothing once it was reaped.
void Terminal::send_signal(int sig) {
    if (pid_ > 0 && !status_) kill(pid_, sig);
}

ExitStatus Terminal::wait_exit(Timeout timeout) {
    if (pid_ <= 0) return {};
    auto deadline = Clock::now() + timeout;
    bool open = master_ >= 0;
    while (!reap()) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "waited " << timeout.count() << " ms for the program to end\n"
                          << dump();
            // The program is left running here; the destructor kills it.
            return {ExitStatus::Kind::TimedOut, 0};
        }
        if (open) {
            // Reading goes on during the wait: a program whose output nobody takes would block in
            // write() and never end.
            open = read_some(20);
        } else {
            // With the terminal closed there is nothing to poll, so this is a plain 10 ms pause
            // between looks.
            poll(nullptr, 0, 10);
        }
    }
    // What it wrote last (the screen torn down, a message).
    pump();
    return *status_;
}

::testing::AssertionResult Terminal::exits_with(const ExitStatus& expected, Timeout timeout) {
    ExitStatus got = wait_exit(timeout);
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << got << "\n"
                                         << dump();
}

// Runs the program to its end with /dev/null as input and both output streams in output_file,
// which is emptied first. Running out of time is recorded as a test failure as well as returned.
ExitStatus run_without_terminal(const Command& command, const std::string& output_file,
                                Timeout timeout) {
    if (command.argv.empty()) return {};
    CArgs argv(command.argv);
    CArgs envp(command.env.empty() ? default_env() : command.env);
    int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        ADD_FAILURE() << "cannot open " << output_file << " or /dev/null: " << strerror(errno);
        if (out >= 0) close(out);
        if (in >= 0) close(in);
        return {};
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(out);
        close(in);
        return {};
    }
    if (pid == 0) {
        setsid();  // a new session has no controlling terminal
        // The copies dup2() makes do not carry O_CLOEXEC, so the program gets 0, 1 and 2 while the
        // two originals close on exec.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        exec_child(command.cwd, argv, envp);
    }
    close(out);
    close(in);
    auto deadline = Clock::now() + timeout;
    int ws = 0;
    for (;;) {
        if (reap_group(pid, &ws, false)) break;
        if (Clock::now() >= deadline) {
            // The child leads its own group since setsid(), so this ends what it started there
            // too; the blocking reap then leaves no zombie behind.
            kill(-pid, SIGKILL);
            reap_group(pid, &ws, true);
            ADD_FAILURE() << "waited " << timeout.count() << " ms for " << command.argv[0]
                          << " to end";
            return {ExitStatus::Kind::TimedOut, 0};
        }
        poll(nullptr, 0, 10);
    }
    return ExitStatus::from_wait(ws);
}

// Turns text wrapped inside a frame into one line: blanks, line breaks and "│" all count as blank,
// and a run of them becomes one. "│ Do you │\n│ agree? │" gives "Do you agree? ": blanks at the
// start are dropped, one at the end stays.
std::string flowed(const std::string& screen) {
    std::string out;
    for (size_t i = 0; i < screen.size();) {
        bool blank = screen[i] == ' ' || screen[i] == '\n';
        size_t len = 1;
        if (screen.compare(i, 3, "│") == 0) {
            blank = true;
            len = 3;
        }
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += screen[i];
        }
        i += len;
    }
    return out;
}

}  // namespace screen
