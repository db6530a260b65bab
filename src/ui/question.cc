/*
 * Builds modal question windows and turns the way each form ends into a small integer. A public
 * function makes its button row, choiseWindow lays the text above it and opens the window, and
 * run_form supplies the ending component to compare with the buttons. Without a screen (innewt 0)
 * each question answers 1 before creating any component.
 */
#include "ui/question.h"

#include <cstdio>

#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/screen.h"

// On a 24-row screen the text gets 24 - 3 - 8 = 13 rows; a longer one scrolls.
newtComponent choiseWindow(const char* title, const char* text, newtGrid buttons) {
    // Besides the text: a blank row, the buttons, the window's inner margin
    // and its frame.
    newtComponent box = screen_fitted_textbox(text, dialog_width - 2, 0, 0, 8);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);
    newtComponent form = newtForm(nullptr, nullptr, 0);
    prepare_form(form);
    // Frees the grid and its button subgrid, so the caller must not use `buttons` afterwards.
    open_grid_window(grid, form, title);
    return form;
}

namespace {

// Runs a question with a forward and a "Cancel" button: 1 to go on, 0 for
// cancel; with confirmation, " No " in the confirmation asks again. Escape
// is "Cancel", F12 goes on.
int ask_forward_or_cancel(const char* title, const char* text, newtGrid row, newtComponent cancel,
                       bool confirm, newtComponent focus) {
    Form form(choiseWindow(title, text, row));
    // Declared after the form, so it is destroyed first: the window is popped before its
    // components go.
    Window window;
    newtFormSetCurrent(form, focus);
    for (;;) {
        FormEnd end = run_form(form, cancel);
        // F12 arrives as the form itself, which differs from cancel and so counts as going on.
        if (end.component != cancel) return 1;
        if (!confirm || Cancel(0)) return 0;
    }
}

}  // namespace

int scrChoise(const char* title, const char* text, int confirm_cancel, int plain_echo) {
    if (!innewt) {
        if (plain_echo) std::printf("%s\n", text);
        return 1;
    }
    newtComponent next = nullptr, cancel = nullptr;
    newtGrid row = installButtons(dialog_width, &next, &cancel);
    // Only exactly 1 asks for confirmation; otherwise the focus starts on cancel, so an immediate
    // Enter gives 0.
    bool confirm = confirm_cancel == 1;
    return ask_forward_or_cancel(title, text, row, cancel, confirm, confirm ? next : cancel);
}

int scrChoiseRetry(const char* title, const char* text, int confirm_cancel) {
    if (!innewt) return 1;
    newtComponent retry = nullptr, cancel = nullptr;
    newtGrid row = installButtonsWithTxt(dialog_width, &retry, &cancel, tr("Retry"), tr("Cancel"));
    return ask_forward_or_cancel(title, text, row, cancel, confirm_cancel == 1, retry);
}

int scrChoiseNextSkipCancel(const char* title, const char* text, int) {
    if (!innewt) return 1;
    newtComponent next = nullptr, skip = nullptr, cancel = nullptr;
    newtGrid row = nextSkipCancelButtons(dialog_width, &next, &skip, &cancel, tr("Next"),
                                         tr("Skip"), tr("Cancel"));
    Form form(choiseWindow(title, text, row));
    Window window;
    newtFormSetCurrent(form, next);
    FormEnd end = run_form(form, cancel);
    if (end.component == cancel) return 0;
    if (end.component == skip) return 1;
    // Reached by "Next" and by F12, whose component is the form.
    return 2;
}
