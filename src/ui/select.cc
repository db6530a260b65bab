#include "ui/select.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ui/buttons.h"
#include "ui/dialog.h"
#include "ui/screen.h"
#include "ui/text.h"

namespace {

// The entries before the end mark.
std::span<const SelectItem> entries(const SelectItem* items) {
    std::size_t count = 0;
    while (items[count].label) ++count;
    return {items, count};
}

// The label the list builders look for; null (nothing preselected) when the
// index lies outside the list.
const char* label_at(std::span<const SelectItem> list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<std::size_t>(index)].label;
}

bool is_default(const char* label, const char* defaultLabel) {
    return defaultLabel && std::strcmp(label, defaultLabel) == 0;
}

const void* as_data(int32_t value) {
    return reinterpret_cast<const void*>(static_cast<intptr_t>(value));
}

int32_t from_data(const void* data) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
}

// The subform that holds the list, with a scroll bar only when the entries
// outnumber its rows. Both become components of the caller's form, which
// destroys them.
newtComponent list_subform(std::size_t count, int height, newtComponent* bar) {
    *bar = count > static_cast<std::size_t>(height)
               ? newtVerticalScrollbar(-1, -1, height, NEWT_COLORSET_CHECKBOX,
                                       NEWT_COLORSET_ACTLISTBOX)
               : nullptr;
    newtComponent subform = newtForm(*bar, nullptr, 0);
    newtFormSetHeight(subform, height);
    return subform;
}

// The list part's row: the subform and, beside it, the scroll bar or a
// two-column filler form of the same height.
newtGrid list_row(newtComponent subform, newtComponent bar, int height, const int* background) {
    newtComponent beside = bar;
    if (!beside) {
        beside = newtForm(nullptr, nullptr, 0);
        // newt sizes and places a form by its components on every draw: an
        // empty one sits at -1,-1 and stretches the window's form over the
        // frame and title. A blank label gives it its place; the filler
        // still never takes the focus.
        newtFormAddComponent(beside, newtLabel(0, 0, "  "));
        newtComponentTakesFocus(beside, 0);
        newtFormSetWidth(beside, 2);
        newtFormSetHeight(beside, height);
        if (background) newtFormSetBackground(beside, *background);
    }
    return newtGridHCloseStacked(NEWT_GRID_COMPONENT, subform, NEWT_GRID_COMPONENT, beside,
                                 NEWT_GRID_EMPTY);
}

// The window grid shared by both selection screens: the text above, the list
// part, the button row.
newtGrid selection_grid(newtComponent text, newtGrid list, newtGrid buttons) {
    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, text, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, list, 0, 0, 0, 0, 0, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);
    return grid;
}

}  // namespace

newtGrid listBoxGrid(newtComponent* listboxPlace, int height, int width,
                     const SelectItem* items, const char* defaultLabel) {
    std::span<const SelectItem> list = entries(items);
    newtComponent listbox = *listboxPlace;
    newtComponent bar = nullptr;
    newtComponent subform = list_subform(list.size(), height, &bar);
    for (std::size_t i = 0; i < list.size(); ++i) {
        newtListboxAppendEntry(listbox, displayable(list[i].label).c_str(),
                               as_data(list[i].value));
        // With several equal labels the last one stays current.
        if (is_default(list[i].label, defaultLabel))
            newtListboxSetCurrent(listbox, static_cast<int>(i));
    }
    newtFormAddComponent(subform, listbox);
    // newt recomputes a form's width from its components when it lays the
    // window out, so the list part ends up as wide as its entries.
    if (width != 0) newtFormSetWidth(subform, width + 10);
    return list_row(subform, bar, height, nullptr);
}

newtGrid listGrid(newtComponent** radiosPlace, int height, int width, const SelectItem* items,
                  const char* defaultLabel) {
    std::span<const SelectItem> list = entries(items);
    newtComponent* radios = *radiosPlace;
    newtComponent bar = nullptr;
    newtComponent subform = list_subform(list.size(), height, &bar);
    const int background = NEWT_COLORSET_CHECKBOX;
    newtFormSetBackground(subform, background);
    newtComponent previous = nullptr;
    for (std::size_t j = 0; j < list.size(); ++j) {
        previous = newtRadiobutton(0, static_cast<int>(j), displayable(list[j].label).c_str(),
                                   is_default(list[j].label, defaultLabel) ? 1 : 0, previous);
        radios[j] = previous;
        newtFormAddComponent(subform, previous);
    }
    if (width != 0) newtFormSetWidth(subform, width + 10);
    return list_row(subform, bar, height, &background);
}

int scrSelectAction(const char* title, const char* text, const SelectItem* items,
                    int defaultIndex) {
    std::span<const SelectItem> list = entries(items);
    int height = static_cast<int>(list.size()) + 1;
    if (!innewt) return 1;

    newtComponent box =
        newtTextboxReflowed(1, 1, displayable(text).data(), dialog_width - 2, 0, 0, 0);
    // Two rows; Enter on the list ends the form like "Next >".
    newtComponent listbox = newtListbox(0, 0, 2, NEWT_FLAG_RETURNEXIT);
    newtGrid part = listBoxGrid(&listbox, height, 30, items, label_at(list, defaultIndex));
    newtComponent next = nullptr, cancel = nullptr;
    newtGrid buttons = installButtons(dialog_width, &next, &cancel);
    newtGrid grid = selection_grid(box, part, buttons);

    Form form;
    Window window(grid, form, title);

    // No focus set: newt gives it to the list, the first component taking it.
    // Escape is "Cancel", with its confirmation; F12 takes the current entry.
    for (;;) {
        FormEnd end = run_form(form, cancel);
        if (end.component == cancel) {
            if (Cancel(0)) return -1;
            continue;
        }
        return from_data(newtListboxGetCurrent(listbox));
    }
}

int scrSelectComponents(const char* title, const char* labelText, const SelectItem* items,
                        int defaultIndex) {
    std::span<const SelectItem> list = entries(items);
    int height = static_cast<int>(list.size()) + 1;
    if (!innewt) return 1;

    newtComponent label = newtLabel(1, 1, displayable(labelText).c_str());
    std::vector<newtComponent> radios(list.size());
    newtComponent* slots = radios.data();
    newtGrid part = listGrid(&slots, height, 30, items, label_at(list, defaultIndex));
    newtComponent next = nullptr, cancel = nullptr;
    newtGrid buttons = installButtons(dialog_width, &next, &cancel);
    newtGrid grid = selection_grid(label, part, buttons);

    Form form;
    Window window(grid, form, title);

    newtFormSetCurrent(form, next);
    FormEnd end = run_form(form, cancel);
    if (end.component == cancel) return -1;
    int result = defaultIndex;
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (newtRadioGetCurrent(radios[j]) == radios[j]) {
            result = list[j].value;
            break;
        }
    }
    return result;
}

int srcSelectInstType(const char* title) {
    const SelectItem items[] = {
        {tr("Express installation (use default settings)"), 1},
        {tr("Advanced installation"), 0},
        {nullptr, 0},
    };
    return scrSelectComponents(title, tr("Please select the installation type: "), items, 0);
}

int scrChoiceCd() {
    newtComponent finish =
        newtRadiobutton(1, 1, tr("Finish installation of additional templates  "), 1, nullptr);
    newtComponent fromCd =
        newtRadiobutton(1, 2, tr("Install additional templates from optional CD"), 0, finish);
    newtComponent next = newtButton(0, 0, tr(" Next "));

    newtGrid grid = newtCreateGrid(1, 3);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, finish, 1, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, fromCd, 1, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, next, 20, 1, 0, -1, NEWT_ANCHOR_LEFT, 0);

    Form form;
    Window window(grid, form, tr("Install additional templates"));

    newtFormSetCurrent(form, next);
    // " Next " is the only way on, so Escape means it too.
    run_form(form, next);
    return newtRadioGetCurrent(finish) == finish ? 2 : 0;
}
