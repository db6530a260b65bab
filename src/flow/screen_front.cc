#include "flow/screen_front.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/catalogue.h"
#include "base/exit.h"
#include "base/log.h"
#include "flow/exit_status.h"
#include "flow/screens.h"
#include "host/terminfo.h"
#include "ui/dialog.h"
#include "ui/finish.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/status.h"
#include "ui/text.h"

namespace {

// The retry question comes at most this many times; the attempt after the
// last one that finds the lock held fails like any other.
constexpr int kLockedQuestions = 4;

// The dialogs' text rows besides the header, the help line and the window
// around the text: the error dialog's (reflowed to about 60 columns) and a
// question's (to dialog_width - 2).
constexpr int kErrorWidth = 55;
constexpr int kErrorOtherRows = 3 + 10;
constexpr int kQuestionOtherRows = 3 + 8;

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// newt reads its keys from standard input when that is a terminal, else
// from the controlling terminal.
bool has_key_source() {
    if (::isatty(STDIN_FILENO)) return true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The directory in which the check found the terminal's description;
// empty when it found none (a type the library draws on by itself).
std::string description_dir;

// The terminal's description as the screen library will read it: a damaged
// one crashes that library, and without one it ends the process in words of
// its own. "" when it can be read.
std::string check_terminal_type() {
    const char* term = std::getenv("TERM");
    TerminalCheck check = check_terminal_description(term);
    switch (check.state) {
    case TerminalDescription::Sound: {
        // DIR/c/TERM or DIR/hh/TERM.
        std::string dir = check.path;
        for (int i = 0; i < 2 && !dir.empty(); ++i) dir.erase(dir.rfind('/'));
        description_dir = dir;
        return "";
    }
    case TerminalDescription::BuiltIn:
        return "";
    case TerminalDescription::Damaged:
        write_log("The terminal description %s of the terminal type \"%s\" is damaged: %s.\n",
                  check.path.c_str(), term, check.damage.c_str());
        return formatted(
            tr_format("The description of the terminal type \"%s\" in %s is damaged, so the "
                      "installer cannot draw its screens. It stopped before changing anything. "
                      "Repair or remove that file, or set TERM to another terminal type, and "
                      "start it again."),
            term, check.path.c_str());
    case TerminalDescription::Unknown:
        if (term && *term) {
            write_log("No terminal description of the terminal type \"%s\" was found.\n", term);
            return formatted(
                tr_format("The terminal type \"%s\" (TERM) is not known on this system: no "
                          "description of it was found, so the installer cannot draw its "
                          "screens. It stopped before changing anything. Set TERM to the type of "
                          "your terminal and start it again."),
                term);
        }
        [[fallthrough]];
    case TerminalDescription::Unset:
        break;
    }
    write_log("The terminal type is not set (TERM is empty).\n");
    return tr("The terminal type is not set (TERM is empty), so the installer cannot draw its "
              "screens. It stopped before changing anything. Set TERM to the type of your "
              "terminal, for example TERM=linux on the console, and start it again.");
}

// The screens need a terminal to draw on and to read keys from, and a
// terminal type the screen library can read.
std::string check_screen_conditions() {
    // With its output in a file or a pipe nobody would see the screens,
    // and two Enter presses would install.
    if (!::isatty(STDOUT_FILENO)) {
        return tr("The installer shows its screens on a terminal, and its standard output is not "
                  "one (it goes to a file or a pipe, or is closed), so nobody would see them. It "
                  "stopped before changing anything. Start it on a terminal, without redirecting "
                  "its output.");
    }
    if (!has_key_source()) {
        return tr("The installer reads its keys from a terminal, and it has none: its standard "
                  "input is not a terminal, and it has no controlling terminal. It stopped before "
                  "changing anything. Start it on a terminal.");
    }
    return check_terminal_type();
}

// The screen library searches the description's directories once more,
// in the same order; told the directory the check found it in ($TERMINFO,
// the first it looks in), it opens that same file at once. The variable is
// as it was again before anything else runs, so no command sees it.
bool start_screen_at(const std::string& dir) {
    if (dir.empty()) return start_screen();
    const char* old = std::getenv("TERMINFO");
    const std::string saved = old ? old : "";
    ::setenv("TERMINFO", dir.c_str(), 1);
    bool started = start_screen();
    if (old)
        ::setenv("TERMINFO", saved.c_str(), 1);
    else
        ::unsetenv("TERMINFO");
    return started;
}

// From here on a fatal error shows in the error dialog.
std::string bring_up_screen() {
    set_error_presenter(show_error_dialog);
    if (start_screen_at(description_dir)) return "";
    return tr("The screen could not be started: the installer must run on a terminal.");
}

bool ask_on_screen(const char* title, const char* text) {
    return scrChoise(title, text, 1, 0) != 0;
}

LockAnswer retry_on_screen(int attempt, const char* title, const char* text) {
    if (attempt > kLockedQuestions) return LockAnswer::Fail;
    return scrChoiseRetry(title, text, 1) == 0 ? LockAnswer::Cancel : LockAnswer::Retry;
}

// The screens' attempts are bounded by the question, never by a wait.
std::string no_wait_spent() { return ""; }

void notice_on_screen(const char* text, const char* button, const char* title) {
    show_message2(text, button, title);
}

void status_window(const char* text) { winStatus(50, 5, nullptr, "%s", text); }

void status_window_down(const char*) { winStatusStop(); }

// The screens show every step in a window of its own.
void no_line(const char*) {}

int finish_screen(int, const char* title, const char* text, int reboot_offered, int reboot_focus) {
    return scrFinished(title, text, reboot_offered, reboot_focus);
}

// The screens' attempts each wait as long as the package script lets its
// package manager wait, and the retry question comes between them.
int script_lock_wait() { return -1; }

// The rows a dialog's text may take on this screen; 0 (no limit) without one.
int text_rows(int other_rows) {
    if (!innewt) return 0;
    int rows = screen_rows();
    return rows - other_rows > 1 ? rows - other_rows : 1;
}

TextArea screen_text_area(TextKind kind) {
    if (kind == TextKind::Error) return {kErrorWidth, text_rows(kErrorOtherRows)};
    return {dialog_width - 2, text_rows(kQuestionOtherRows)};
}

std::string screen_displayable(std::string_view text) { return displayable(text); }

// The finish screen offered the reboot; the user who left it without one
// has read that the machine needs it.
void reboot_left_to_user(bool, const CommandResult&) {}

int screen_status(Outcome outcome) {
    switch (outcome) {
    case Outcome::Go:
    case Outcome::Cancelled:
    case Outcome::RebootNeeded:
        return EXIT_DONE;
    case Outcome::NothingToDo:
        return EXIT_NOTHING_TO_DO;
    case Outcome::Busy:
    case Outcome::Failed:
        break;
    }
    return EXIT_FAILED;
}

// The screens' run says all there is to know of it in the start line.
void no_records() {}

const Front kScreens{no_records,
                     check_screen_conditions,
                     bring_up_screen,
                     addNewtHeader,
                     ask_on_screen,
                     ask_action,
                     retry_on_screen,
                     no_wait_spent,
                     notice_on_screen,
                     status_window,
                     status_window_down,
                     no_line,
                     finish_screen,
                     script_lock_wait,
                     screen_text_area,
                     screen_displayable,
                     reflowed_rows,
                     progress_func,
                     reboot_left_to_user,
                     screen_status};

}  // namespace

const Front& screen_front() { return kScreens; }
