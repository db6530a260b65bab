#include "ui/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <slang.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/signals.h"
#include "base/terminal_modes.h"
#include "base/log.h"
#include "ui/text.h"

void prepare_form(newtComponent form) {
    // Some newt builds end forms on Escape by themselves, others do not.
    newtFormAddHotKey(form, NEWT_KEY_ESCAPE);
    int fd = signal_pipe_fd();
    if (fd >= 0) newtFormWatchFd(form, fd, NEWT_FD_READ);
    fd = resize_pipe_fd();
    if (fd >= 0) newtFormWatchFd(form, fd, NEWT_FD_READ);
}

int screen_rows() {
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    return rows;
}

int reflowed_rows(const char* text, int width) {
    int w = 0, h = 0;
    char* reflowed = newtReflowText(const_cast<char*>(text), width, 0, 0, &w, &h);
    std::free(reflowed);
    return h;
}

namespace {

// The terminal's size now; false when it cannot be read.
bool terminal_size(int& cols, int& rows) {
    struct winsize size = {};
    int fd = terminal_fd() >= 0 ? terminal_fd() : STDOUT_FILENO;
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    cols = size.ws_col;
    rows = size.ws_row;
    return true;
}

// A terminal made smaller drops what no longer fits, and keeps nothing of
// it when it grows again: after a change of size the whole screen is sent
// anew, as newt does on Ctrl-L. newt keeps drawing at the size it started
// with; on a terminal now smaller than that nothing is sent until it is
// large enough again, since the lines would wrap over each other.
void repaint_after_resize() {
    static unsigned long repainted = 0;
    unsigned long seen = resizes_seen();
    if (seen == repainted) return;
    int cols = 0, rows = 0, drawn_cols = 0, drawn_rows = 0;
    newtGetScreenSize(&drawn_cols, &drawn_rows);
    if (terminal_size(cols, rows) && (cols < drawn_cols || rows < drawn_rows)) return;
    repainted = seen;
    SLsmg_touch_lines(0, static_cast<unsigned>(drawn_rows));
    newtRefresh();
}

}  // namespace

namespace {

// newt reports a form it cannot run as its own exit reason; taken for any
// of the screen's answers it could start or skip a step the user never
// chose, so the run ends here instead.
[[noreturn]] void terminal_failed() {
    // A hang-up is a termination request like any other.
    exit_if_signalled();
    end_run(1, tr("The terminal stopped working, so the installer stopped."), MessageOn::Terminal);
}

}  // namespace

namespace {

// What the widest dialogs need (60 columns of text and buttons, the frame and
// its shadow), and their buttons below a few rows of text between the header
// and the help line.
constexpr int kMinCols = 64;
constexpr int kMinRows = 16;

// Whether the screen as newt knows it is large enough; with `ask_again`,
// the terminal's size is read anew first. Only while waiting is it read
// anew: newt draws into a screen of the size it started with, so windows
// centred on a newer, larger size would be cut.
bool has_room(bool ask_again) {
    if (ask_again) newtResizeScreen(0);
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    return cols >= kMinCols && rows >= kMinRows;
}

// The notice, wrapped to the terminal's width, as the only thing on it.
void show_too_small() {
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    char text[512];
    std::snprintf(
        text, sizeof text,
        tr_format("The terminal is too small for the installer: it has %d columns and %d "
                  "rows, and needs at least %d columns and %d rows. Make the terminal larger, "
                  "or press Escape to stop."),
        cols, rows, kMinCols, kMinRows);
    int width = 0, height = 0;
    char* lines = newtReflowText(text, cols > 1 ? cols - 1 : 1, 0, 0, &width, &height);
    newtCls();
    int row = 0;
    for (char* line = lines; line && row < rows; ++row) {
        char* end = std::strchr(line, '\n');
        if (end) *end = '\0';
        newtDrawRootText(0, row, line);
        line = end ? end + 1 : nullptr;
    }
    std::free(lines);
    newtRefresh();
}

}  // namespace

void wait_for_room() {
    if (has_room(false)) return;
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    write_log("The terminal has %d columns and %d rows, fewer than the screens need; waiting "
              "for a larger one.\n",
              cols, rows);
    {
        // A form of its own only to read keys and the signal pipe; the timer
        // looks at the size, since newt's forms leave a resize to the program.
        Form form;
        newtFormAddComponent(form, newtLabel(0, 0, ""));
        newtFormSetTimer(form, 200);
        for (;;) {
            show_too_small();
            end_if_terminal_gone();
            struct newtExitStruct end = {};
            newtFormRun(form, &end);
            if (end.reason == newtExitStruct::NEWT_EXIT_FDREADY) {
                exit_if_signalled();
                // The timer looks at the size; the wake-up itself is spent.
                resizes_seen();
            }
            if (end.reason == newtExitStruct::NEWT_EXIT_ERROR) terminal_failed();
            if (end.reason == newtExitStruct::NEWT_EXIT_HOTKEY && end.u.key == NEWT_KEY_ESCAPE)
                end_run(1, tr("The terminal was too small, and the installer was stopped."),
                        MessageOn::Terminal);
            if (has_room(true)) break;
        }
    }
    // newt keeps the screen at the size it started with: the session starts
    // it again at the new size, with the header and the help line.
    if (!restart_screen()) terminal_failed();
}

void end_if_terminal_gone() {
    if (!terminal_alive()) terminal_failed();
}

void open_grid_window(newtGrid grid, newtComponent form, const char* title) {
    end_if_terminal_gone();
    wait_for_room();
    newtGridAddComponentsToForm(grid, form, 1);
    newtGridWrappedWindow(grid, const_cast<char*>(title));
    newtGridFree(grid, 1);
}


FormEnd run_form(newtComponent form, newtComponent negative) {
    exit_if_signalled();
    end_if_terminal_gone();
    for (;;) {
        // newt's form loop leaves a resize to the program, and puts the
        // signal's default action back when it ends.
        watch_resizes();
        repaint_after_resize();
        struct newtExitStruct end = {};
        newtFormRun(form, &end);
        watch_resizes();
        switch (end.reason) {
        case newtExitStruct::NEWT_EXIT_COMPONENT:
            return {end.u.co, false, false};
        case newtExitStruct::NEWT_EXIT_HOTKEY:
            if (end.u.key == NEWT_KEY_F12) return {form, true, false};
            if (end.u.key == NEWT_KEY_ESCAPE) {
                // Nothing to stand for: Escape is no answer at all.
                if (!negative) continue;
                return {negative, false, true};
            }
            return {nullptr, false, false};
        case newtExitStruct::NEWT_EXIT_FDREADY:
            exit_if_signalled();
            continue;
        case newtExitStruct::NEWT_EXIT_TIMER:
            continue;
        case newtExitStruct::NEWT_EXIT_ERROR:
        default:
            terminal_failed();
        }
    }
}

newtComponent screen_fitted_textbox(const char* text, int width, int flex_down, int flex_up,
                                  int other_rows) {
    int text_width = 0, text_height = 0;
    std::string shown = displayable(text);
    char* reflowed = newtReflowText(shown.data(), width, flex_down, flex_up,
                                    &text_width, &text_height);
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    // Leave the header line free, and the help line with the window's
    // shadow above it.
    int room = rows - 3 - other_rows;
    if (room < 1) room = 1;
    int flags = NEWT_FLAG_WRAP;
    if (text_height > room) {
        text_height = room;
        flags |= NEWT_FLAG_SCROLL;
    }
    newtComponent box = newtTextbox(-1, -1, text_width, text_height, flags);
    newtTextboxSetText(box, reflowed);
    std::free(reflowed);
    return box;
}

char* format_growing(const char* format, va_list args) {
    std::size_t size = 1000;
    for (;;) {
        char* buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) return nullptr;
        va_list copy;
        va_copy(copy, args);
        int length = std::vsnprintf(buffer, size, format, copy);
        va_end(copy);
        if (length < 0) {
            std::free(buffer);
            return nullptr;
        }
        if (static_cast<std::size_t>(length) < size) return buffer;
        std::free(buffer);
        size += 1000;
    }
}
