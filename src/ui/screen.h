// What every screen shares: the screen's start, restart and end, owners for
// newt forms and windows, and the way a form is run.
#pragma once

#include <cstdarg>

#include <newt.h>

#include "base/session.h"
#include "base/start_changes.h"

/// The newt screen, as a change of the start: taken down on a live
/// terminal when the session unwinds (a dead one must not be written to);
/// a crash leaves it, and only the terminal's modes go back.
extern const StartChange kScreen;

/// Brings the screen up, each change recorded as a change of the start:
/// termination signals watched, the console level lowered (and kept in its
/// record), the terminal's modes saved, newtInit and newtCls, innewt set.
/// True once the screen is up; false when the terminal cannot carry a
/// screen: then nothing is drawn, what this start changed is undone and
/// innewt stays 0.
bool start_screen();

/// Starts the newt screen again at the terminal's current size, with the
/// header and the help line: true once it is drawn, false when newt cannot
/// start again (the terminal no longer carries a screen).
bool restart_screen();

/// Keeps the screen's root text (the header) and help line for every
/// redraw of the screen; null keeps an empty one.
void keep_header(const char* root_text, const char* help_line);
/// Draws the kept help line and header (each only when not empty).
void draw_header();

/// Adds the exits every screen relies on (F12 and Escape) and the watch on
/// the signal and resize pipes to a form; what the exits count as is
/// run_form's rule. Returns.
void prepare_form(newtComponent form);

/// Owns a newt form (and so every component added to it).
class Form {
public:
    /// A new form, prepared as prepare_form does; `form`: one made elsewhere.
    Form() : form_(newtForm(nullptr, nullptr, 0)) { prepare_form(form_); }
    explicit Form(newtComponent form) : form_(form) {}
    ~Form() { if (form_) newtFormDestroy(form_); }
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    /// The owned form (null when none).
    newtComponent get() const { return form_; }
    operator newtComponent() const { return form_; }

private:
    newtComponent form_;
};

/// Returns once the terminal is large enough for the dialogs. Until then
/// the screen says so plainly and waits, redrawing as the terminal is
/// resized, and has the session start the screen again at the new size
/// (header and help line redrawn). Escape there ends the run with status 1
/// ("The terminal was too small, and the installer was stopped." on the
/// plain terminal); a terminal that stops working or a termination signal
/// ends it too. Main thread only.
void wait_for_room();

/// Ends the run through the exit path when the terminal is gone: every
/// window newt opens first reads the terminal's pending input, without end
/// on a dead terminal. Returns while the terminal is alive; otherwise ends
/// the run with status 1 (or 128 + n after signal n). Main thread only.
void end_if_terminal_gone();

/// Adds the grid's components to the form, opens the grid as a window with
/// the title, and frees the grid (the form keeps the components); ends the
/// run instead when the terminal is gone.
void open_grid_window(newtGrid grid, newtComponent form, const char* title);

/// Owns a window: the topmost one opened just before it, or the one it opens
/// from a grid as open_grid_window does (which may end the run). Pops it when
/// it goes.
class Window {
public:
    Window() = default;
    Window(newtGrid grid, newtComponent form, const char* title) {
        open_grid_window(grid, form, title);
    }
    ~Window() { newtPopWindow(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

/// How a form ended.
struct FormEnd {
    // The button that ended the form (the negative one on Escape), the form
    // itself on F12, null for a hot key of the screen's own.
    newtComponent component;
    bool f12;     // F12 ended the form
    bool escape;  // Escape ended the form, reported as the negative button
};

/// Runs a form until a component or one of newt's own exits ends it, and
/// applies the one rule every screen follows for newt's exits:
///
/// - Escape never says yes. `negative` is the screen's cancelling, declining
///   or negative button (its only button when it has one); an Escape is
///   reported as that button having ended the form, with `escape` set, so
///   the screen does exactly what the button does, its confirmation
///   included. A screen with no button at all passes null: Escape then does
///   nothing and the form keeps running.
/// - F12 is reported as the form itself having ended it, with `f12` set.
///   That is none of the screen's buttons, and each screen says what it
///   counts as: a question goes on, a list takes its current entry, a
///   dialog gives its first button's answer, the finish screen does not
///   reboot.
///
/// A screen therefore only names its negative button and compares
/// `component` with its buttons. A form that newt cannot run (the terminal
/// is gone or unusable) and a termination signal end the run here through
/// the exit path: a failed screen is never taken for an answer.
FormEnd run_form(newtComponent form, newtComponent negative);

/// The rows of the screen that is up.
int screen_rows();

/// The rows `text` takes reflowed to `width` columns, as a dialog's text box
/// lays it out.
int reflowed_rows(const char* text, int width);

/// A text box holding `text` reflowed as newtTextboxReflowed does, as tall as
/// the text, unless its window (`other_rows` rows besides the text, frame
/// included) would not fit between the header and the help line: then it is
/// cut to fit and scrolls, so that the dialog's buttons stay in sight.
/// Returns the box, not yet in any form.
newtComponent screen_fitted_textbox(const char* text, int width, int flex_down, int flex_up,
                                  int other_rows);

/// The text formatted in full into a heap buffer (release with free): the
/// buffer starts at 1000 bytes and grows by 1000 until the text fits. Null
/// when no memory can be had.
char* format_growing(const char* format, va_list args);
