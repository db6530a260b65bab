#include "ui/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/files.h"
#include "host/heap_text.h"
#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/screen.h"
#include "ui/text.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr std::size_t kAgreementBytes = 65535;

// The agreement as newt can show it: the file's first bytes up to the first
// NUL (newt takes texts as C strings), undecodable sequences replaced. A
// read error keeps what was read before it; a file that cannot be opened
// ends the run.
std::string read_agreement(const char* path) {
    File file(std::fopen(path, "r"));
    if (!file) {
        int error = errno;
        Error(1, tr_format("Could not read %s: %s\n"), path, std::strerror(error));
    }
    std::string bytes(kAgreementBytes, '\0');
    bytes.resize(std::fread(bytes.data(), 1, kAgreementBytes, file.get()));
    bytes.resize(std::strlen(bytes.c_str()));
    return displayable(bytes);
}

// The agreement box's size: 64 columns, fewer on a terminal too narrow for
// the window around them (the box's scroll bar takes 2 columns, the window's
// inner margins and frame 4, its shadow 1), by the terminal's rows less 14,
// one at least.
void agreement_box_size(int* width, int* height) {
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    *width = std::max(1, std::min(64, cols - 7));
    *height = std::max(1, rows - 14);
}

const void* index_data(std::size_t index) {
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(index));
}

}  // namespace

int scrAgreement(const char* title, int focusFirst, const char* path, int agreeRow) {
    if (!innewt) return 1;
    std::string text = read_agreement(path);

    // The size is taken from the terminal the window opens on.
    end_if_terminal_gone();
    wait_for_room();
    int width = 0, height = 0;
    agreement_box_size(&width, &height);
    newtComponent box = newtTextbox(0, 0, width, height, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
    newtTextboxSetText(box, text.c_str());

    newtComponent first = nullptr, second = nullptr;
    newtGrid buttons = agreeRow ? cepButtons(dialog_width, &first, &second)
                                : licenseButtons(dialog_width, &first, &second);
    newtGrid grid = newtCreateGrid(1, 2);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);

    Form form;
    Window window(grid, form, title);
    newtFormSetCurrent(form, focusFirst == 1 ? first : second);
    // Escape declines; F12 gives the first button's answer.
    FormEnd end = run_form(form, second);
    return end.component == second ? 0 : 1;
}

newtComponent layoutTextFromFile(FILE* stream) {
    HeapText text(readTrimmedLines(stream));
    if (!text) return nullptr;
    // Every line comes back followed by an empty one: the line end before
    // each empty line becomes a blank, so each line of the stream is one line
    // of text and its empty lines are trailing blanks of the line before.
    for (char* at = text.get(); *at; ++at)
        if (at[0] == '\n' && at[1] == '\n') at[0] = ' ';
    if (!innewt) {
        std::fputs(text.get(), stdout);
        return nullptr;
    }
    return capped_textbox(text.get());
}

int depDialog(FILE* stream, int* retry) {
    newtComponent conflicts = layoutTextFromFile(stream);
    if (!innewt) return 0;

    end_if_terminal_gone();
    wait_for_room();
    // The explanation as tall as it is, while the window fits the screen:
    // besides it the window has the conflicts with the blank row above them,
    // a blank row, the button bar, its inner margin and frame.
    int conflictRows = 0;
    if (conflicts) {
        int width = 0;
        newtComponentGetSize(conflicts, &width, &conflictRows);
        ++conflictRows;
    }
    newtComponent explanation = screen_fitted_textbox(
        tr("Installing Hestova Containers on your system will cause dependency conflicts listed "
           "below. This happens when installing Hestova Containers on unsupported Linux "
           "distribution."),
        60, 5, 5, 10 + conflictRows);

    newtComponent skip = nullptr, again = nullptr, abort = nullptr;
    newtGrid buttons = newtButtonBar(const_cast<char*>(tr("Skip  ")), &skip,
                                     const_cast<char*>(tr("Try again")), &again,
                                     const_cast<char*>(tr("Abort")), &abort, nullptr);
    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, explanation, 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
    if (conflicts)
        newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, conflicts, 0, 1, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0,
                     NEWT_GRID_FLAG_GROWX);

    Form form;
    Window window(grid, form, tr("Dependency conflict"));
    newtFormSetCurrent(form, abort);
    // Escape aborts; F12 goes on as "Skip  " does.
    FormEnd end = run_form(form, abort);
    if (end.component == again) *retry = 1;
    return end.component == abort ? 1 : 0;
}

int missedPackages(const char* const* names) {
    std::size_t count = 0;
    while (names[count]) ++count;
    if (!innewt) {
        for (std::size_t i = 0; i < count; ++i)
            std::fprintf(stderr, tr_format("missedPackages[%d]:%s\n"), static_cast<int>(i),
                         names[i]);
        return 0;
    }
    const char* explanation =
        tr("The packages listed below are required for Hestova Containers installation but are "
           "omitted from your installation media. Please ensure that you have received your "
           "installation packages from Brivane and restart installation.");

    // Up to six rows, one at least (an empty list included), and no more
    // than leave the explanation whole and the button in sight: besides the
    // list and its blank row the window has the explanation, a blank row,
    // the button bar, its inner margin and frame, between the header and
    // the help line.
    end_if_terminal_gone();
    wait_for_room();
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    int textWidth = 0, textHeight = 0;
    std::string shown = displayable(explanation);
    std::free(newtReflowText(shown.data(), 60, 5, 5, &textWidth, &textHeight));
    int room = rows - 3 - 10 - textHeight - 1;
    int height = static_cast<int>(std::min<std::size_t>(count, 6));
    height = std::max(1, std::min(height, room));

    int flags = count > static_cast<std::size_t>(height) ? NEWT_FLAG_SCROLL : 0;
    newtComponent list = newtListbox(-1, -1, height, flags);
    for (std::size_t i = 0; i < count; ++i)
        newtListboxAppendEntry(list, displayable(names[i]).c_str(), index_data(i));
    return baseDialog(tr("Error"), explanation, nullptr, list, tr("Exit"), nullptr, 0);
}
