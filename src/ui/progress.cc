#include "ui/progress.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <wchar.h>

#include "ui/dialog.h"
#include "ui/text.h"

namespace {

// The preparation window: one at a time, open while the form is.
std::optional<Form> prepForm;
newtComponent prepScale = nullptr;
unsigned long prepOpenedAs = 0;

// Counts the windows this file opens, so that a record knows whether the
// preparation window lies above its own.
unsigned long windowsOpened = 0;

std::uint64_t transactionTotal = 0;  // 0: unknown

// "%3u%%" of a percentage: three columns, right-aligned, and a percent sign.
struct PercentText {
    char text[5];
    explicit PercentText(unsigned percent) {
        percent = std::min(percent, 100u);
        text[0] = percent >= 100 ? static_cast<char>('0' + percent / 100) : ' ';
        text[1] = percent >= 10 ? static_cast<char>('0' + percent / 10 % 10) : ' ';
        text[2] = static_cast<char>('0' + percent % 10);
        text[3] = '%';
        text[4] = '\0';
    }
};

void show_percent(newtComponent scale, newtComponent label, unsigned percent) {
    if (scale) newtScaleSet(scale, percent);
    if (label) newtLabelSetText(label, PercentText(percent).text);
}

// Sets a value label of the window to `text`, cut to the `columns` of its
// cell and filled with blanks to the end of it: newt draws a label only as
// wide as its new text, so a shorter name would leave the end of the one
// before on the screen, and a longer one would run over the border.
void set_value(newtComponent label, const char* text, int columns) {
    if (!label) return;
    std::string shown;
    try {
        std::string whole = displayable(text ? text : "");
        std::mbstate_t state{};
        std::size_t at = 0;
        int used = 0;
        while (at < whole.size()) {
            wchar_t wide = 0;
            std::size_t bytes = std::mbrtowc(&wide, whole.data() + at, whole.size() - at, &state);
            // displayable() leaves only what decodes; a NUL ends the text.
            if (bytes == 0 || bytes > whole.size() - at) break;
            int width = std::max(::wcwidth(wide), 0);
            if (used + width > columns) break;
            at += bytes;
            used += width;
        }
        shown.assign(whole, 0, at);
        shown.append(static_cast<std::size_t>(std::max(columns - used, 0)), ' ');
    } catch (const std::bad_alloc&) {
        return;  // no memory for the text: the cell stays as it is
    }
    newtLabelSetText(label, shown.c_str());
}

void print_line(const char* text) {
    if (!text) return;
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A pane of the window: its caption and percentage over a bar of `width`
// columns (full value 100); hands back the bar and the percentage label.
newtGrid winProgressPane(const char* caption, int width, newtComponent* scale,
                         newtComponent* percent) {
    int length = static_cast<int>(std::strlen(caption));
    newtComponent captionBox = newtTextbox(-1, -1, length, 1, 0);
    newtTextboxSetText(captionBox, caption);
    // TRANSLATORS: the percentage beside a bar before it moves; four
    // columns, the number right-aligned in three.
    *percent = newtLabel(-1, -1, tr("  0%"));
    newtGrid head = newtCreateGrid(2, 1);
    newtGridSetField(head, 0, 0, NEWT_GRID_COMPONENT, captionBox, 0, 0,
                     std::max(width - length - 4, 0), 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(head, 1, 0, NEWT_GRID_COMPONENT, *percent, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    *scale = newtScale(-1, -1, width, 100);
    newtGrid pane = newtCreateGrid(1, 2);
    newtGridSetField(pane, 0, 0, NEWT_GRID_SUBGRID, head, 0, 0, 0, 0, 0, 0);
    newtGridSetField(pane, 0, 1, NEWT_GRID_COMPONENT, *scale, 0, 0, 0, 0, 0, 0);
    return pane;
}

}  // namespace

unsigned package_percent(std::uint64_t amount, std::uint64_t total) noexcept {
    std::uint64_t whole = std::max(amount, total);
    if (whole == 0) return 100;
    auto percent = static_cast<unsigned __int128>(amount) * 100 / whole;
    return static_cast<unsigned>(std::min<unsigned __int128>(percent, 100));
}

unsigned overall_percent(std::uint64_t done, std::int64_t current, unsigned currentPercent,
                        std::uint64_t total) noexcept {
    if (total == 0) total = 1;
    auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(current, 0));
    auto part = static_cast<unsigned __int128>(done) * 100 +
                static_cast<unsigned __int128>(size) * std::min(currentPercent, 100u);
    return static_cast<unsigned>(std::min<unsigned __int128>(part / total, 100));
}

void set_trans_total_size(std::uint64_t total) noexcept { transactionTotal = total; }

std::uint64_t transTotalSize() noexcept { return transactionTotal ? transactionTotal : 1; }

// ---- the preparation window ----

void prepStart(std::uint64_t total, const char* title) noexcept {
    if (!innewt) {
        print_line(title);
        return;
    }
    prepStop();
    // Opening a window reads the terminal's pending input: never on a dead
    // terminal.
    end_if_terminal_gone();
    newtCenteredWindow(50, 3, title);
    // newt keeps the full value signed.
    auto full = static_cast<long long>(std::min<std::uint64_t>(total, LLONG_MAX));
    prepScale = newtScale(1, 1, 48, full);
    prepForm.emplace(newtForm(nullptr, nullptr, 0));
    newtFormAddComponent(*prepForm, prepScale);
    newtDrawForm(*prepForm);
    newtRefresh();
    prepOpenedAs = ++windowsOpened;
}

void prepUpdate(std::uint64_t amount) noexcept {
    if (!innewt || !prepForm) return;
    newtScaleSet(prepScale, amount);
    newtRefresh();
}

void prepStop() noexcept {
    if (!innewt || !prepForm) return;
    prepForm.reset();
    prepScale = nullptr;
    newtPopWindow();
}

bool prep_open() noexcept { return prepForm.has_value(); }

// ---- the transaction progress window ----

void showProgress(int code, ProgressWindow* record, std::uint64_t amount, std::uint64_t total,
                  int size, const char* name, const char* sizeText, const char* summary) noexcept {
    // A negative code is a large unsigned one: nothing.
    switch (static_cast<unsigned>(code)) {
    case PROGRESS_PREP_START:
        prepStart(total, tr("Preparing to install"));
        break;
    case PROGRESS_PREP_STOP:
        prepStop();
        break;
    case PROGRESS_PREP_UPDATE:
        prepUpdate(amount);
        break;
    case PROGRESS_PKG_START:
        winProgressUpdate(record, size, name, sizeText, summary);
        break;
    case PROGRESS_PKG_UPDATE:
        winProgressUpdatePkg(record, amount, total);
        break;
    default:
        break;
    }
}

ProgressWindow* winProgress(const char* title) noexcept {
    // TRANSLATORS: captions of the current package's name, size and summary;
    // the values begin after the longest of the three.
    const char* captions[] = {tr("Name:"), tr("Size:"), tr("Summary:")};
    if (!innewt) {
        print_line(title);
        return nullptr;
    }
    auto* record = new (std::nothrow) ProgressWindow;
    // TRANSLATORS: the installer has no memory left for the progress window.
    if (!record) Error(1, "%s", tr("Screwed up"));
    record->callback = showProgress;
    for (const char* caption : captions)
        record->captionWidth =
            std::max(record->captionWidth, static_cast<int>(std::strlen(caption)));

    newtGrid info = newtCreateGrid(2, 3);
    record->nameValue = newtLabel(-1, -1, "");
    record->sizeValue = newtLabel(-1, -1, "");
    record->summaryBox = newtTextbox(-1, -1, 59 - record->captionWidth, 2, NEWT_FLAG_WRAP);
    newtComponent values[] = {record->nameValue, record->sizeValue, record->summaryBox};
    for (int row = 0; row < 3; ++row) {
        newtGridSetField(info, 0, row, NEWT_GRID_COMPONENT, newtLabel(-1, -1, captions[row]), 0, 0,
                         1, 0, NEWT_ANCHOR_LEFT, 0);
        newtGridSetField(info, 1, row, NEWT_GRID_COMPONENT, values[row], 0, 0, 0, 0,
                         NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);
    }

    newtGrid package =
        winProgressPane(tr("Package progress"), 60, &record->pkgScale, &record->pkgPercent);
    newtGrid overall =
        winProgressPane(tr("Overall progress"), 60, &record->allScale, &record->allPercent);
    // Row 3 stays empty.
    newtGrid outer = newtCreateGrid(1, 4);
    newtGridSetField(outer, 0, 0, NEWT_GRID_SUBGRID, info, 0, 0, 0, 0, 0, 0);
    newtGridSetField(outer, 0, 1, NEWT_GRID_SUBGRID, package, 0, 1, 0, 0, 0, 0);
    newtGridSetField(outer, 0, 2, NEWT_GRID_SUBGRID, overall, 0, 1, 0, 0, 0, 0);
    open_grid_window(outer, record->form, title);
    newtDrawForm(record->form);
    newtRefresh();
    record->openedAs = ++windowsOpened;
    return record;
}

void winProgressUpdate(ProgressWindow* record, std::int64_t size, const char* name,
                       const char* sizeText, const char* summary) noexcept {
    if (!innewt) {
        print_line(name);
        return;
    }
    if (!record) return;
    show_percent(record->pkgScale, record->pkgPercent, 0);
    // The package before this one is done; a size past what the sum can
    // hold keeps it at its largest instead of starting over.
    auto previous = static_cast<std::uint64_t>(record->pkgSize);
    record->doneSize =
        record->doneSize > UINT64_MAX - previous ? UINT64_MAX : record->doneSize + previous;
    record->pkgSize = std::max<std::int64_t>(size, 0);
    show_percent(record->allScale, record->allPercent,
                overall_percent(record->doneSize, 0, 0, transTotalSize()));
    int columns = 59 - record->captionWidth;
    set_value(record->nameValue, name, columns);
    set_value(record->sizeValue, sizeText, columns);
    if (!record->summaryBox) {
        newtRefresh();
        return;
    }
    // The summary goes into a box of its own over the grid's cell, drawn
    // once; the window keeps what was drawn after the form is gone.
    int width = 58 - record->captionWidth;
    Form transient(newtForm(nullptr, nullptr, 0));
    newtComponent box = newtTextbox(record->captionWidth + 2, 3, width, 2, NEWT_FLAG_WRAP);
    try {
        newtTextboxSetText(box, displayable(summary ? summary : "").c_str());
    } catch (const std::bad_alloc&) {
        // No memory for the text: the package goes on without its summary.
    }
    newtFormAddComponent(transient, box);
    newtDrawForm(transient);
    newtRefresh();
}

void winProgressUpdatePkg(ProgressWindow* record, std::uint64_t amount,
                          std::uint64_t total) noexcept {
    if (!innewt || !record) return;
    unsigned percent = package_percent(amount, total);
    show_percent(record->pkgScale, record->pkgPercent, percent);
    show_percent(record->allScale, record->allPercent,
                overall_percent(record->doneSize, record->pkgSize, percent, transTotalSize()));
    newtRefresh();
}

void winProgressStop(ProgressWindow* record) noexcept {
    transactionTotal = 0;
    if (!record) return;
    std::unique_ptr<ProgressWindow> owned(record);
    if (!innewt) return;
    // A preparation window the driver left open lies above this one: it
    // goes first, so that each pop takes the window it is meant for.
    if (prepForm && prepOpenedAs > owned->openedAs) prepStop();
    owned.reset();
    newtPopWindow();
}

ProgressWindow* winSimpleProgress(const char* text) noexcept {
    if (!innewt) {
        print_line(text);
        return nullptr;
    }
    auto* record = new (std::nothrow) ProgressWindow;
    if (!record) Error(1, "%s", tr("Memory allocation failed"));
    newtDrawForm(record->form);
    newtRefresh();
    record->openedAs = windowsOpened;
    return record;
}
