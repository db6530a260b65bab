#include "ui/dialog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exit.h"
#include "base/log.h"
#include "ui/screen.h"
#include "ui/text.h"

int dialog_width = 60;

namespace {

// A text box holding `text` reflowed to about 60 columns, as tall as needed
// while the dialog fits the screen. Besides the text the window has a blank
// row, the button bar (4 rows with its margin), its inner margin and frame,
// and `component_rows` for the caller's component.
newtComponent reflowed_textbox(const char* text, int component_rows) {
    return screen_fitted_textbox(text, 60, 5, 5, 10 + component_rows);
}

newtComponent textbox_capped(const char* text, int target, int extra_rows) {
    int width = 0, height = 0;
    std::string shown = displayable(text);
    char* reflowed = newtReflowText(shown.data(), target, 5, 5, &width, &height);
    int flags = 0;
    if (height > 6) {
        height = 6;
        flags = NEWT_FLAG_SCROLL;
    }
    newtComponent box = newtTextbox(-1, -1, width, height + extra_rows, flags | NEWT_FLAG_WRAP);
    newtTextboxSetText(box, reflowed);
    std::free(reflowed);
    return box;
}

}  // namespace

newtComponent capped_textbox(const char* text) { return textbox_capped(text, 60, 0); }

void show_error_dialog(const char* message) {
    baseDialog(tr("Error"), message, nullptr, nullptr, tr(" Exit "), nullptr, 0);
}

int baseDialog(const char* title, const char* text, const char* text2, newtComponent component,
               const char* button1, const char* button2, int focus_second) {
    // The caller's component keeps its rows, with the blank one above it.
    int component_rows = 0;
    if (component) {
        int width = 0, height = 0;
        newtComponentGetSize(component, &width, &height);
        component_rows = height + 1;
    }
    newtComponent box1 = text ? reflowed_textbox(text, component_rows) : nullptr;
    newtComponent box2 = text2 ? reflowed_textbox(text2, component_rows) : nullptr;

    newtComponent first = nullptr, second = nullptr;
    newtGrid buttons =
        button2 ? newtButtonBar(const_cast<char*>(button1), &first, const_cast<char*>(button2),
                                &second, nullptr)
                : newtButtonBar(const_cast<char*>(button1), &first, nullptr);

    Form form;
    newtGrid grid = newtCreateGrid(1, 4);
    if (box1)
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box1, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    if (component)
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, component, 0, 1, 0, 0, 0, 0);
    if (box2)
        newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, box2, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0,
                     NEWT_GRID_FLAG_GROWX);

    Window window(grid, form, title);

    newtFormSetCurrent(form, focus_second && second ? second : first);
    // The toolkit's rows put the negative answer second (" No ", "Cancel",
    // " Decline "); with one button Escape can only mean that one.
    FormEnd end = run_form(form, second ? second : first);
    return second && end.component == second ? 1 : 0;
}

void Error(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* message = format_growing(format, args);
    va_end(args);
    // Without memory for the message, the format still says what failed.
    // The process ends inside, so the buffer is not given back.
    end_with_error(code, message ? message : format);
}

int Cancel(int) {
    int answer = baseDialog(tr("Warning"), tr("      Are you sure you want to cancel?"), nullptr,
                            nullptr, tr(" Yes "), tr(" No "), 1);
    return answer == 1 ? 0 : 1;
}

int show_message2(const char* text, const char* button_label, const char* title) {
    if (!innewt) return std::printf("%s\n", text);
    return baseDialog(title ? title : tr("Message"), nullptr, nullptr, capped_textbox(text),
                      button_label, nullptr, 0);
}

int show_message(const char* text, const char* button_label) {
    return show_message2(text, button_label, nullptr);
}

int show_strmessage(const char* text, const char* button_label) {
    if (!innewt) return std::printf("%s\n", text);
    std::size_t length = std::strlen(text);
    int target = length < 60 ? static_cast<int>(length) : 60;
    return baseDialog(tr("Message"), nullptr, nullptr, textbox_capped(text, target, 1),
                      button_label, nullptr, 0);
}

void addNewtHeader(const char* text) {
    const char* help = tr("  <Tab> to switch between elements  |  <Space> to select");
    keep_header(text, help);
    draw_header();
}
