#include "ui/buttons.h"

#include <cstring>

#include "ui/screen.h"

namespace {

// A full-size button is its label plus five columns; one blank separates
// neighbours, so the row ends one column short of the width.
constexpr int kButtonFrame = 12;
constexpr int kCompactPairs = 50;

// The lead pad of a row: width less the labels' byte lengths less 12 (five
// columns of frame per button and the blank between them).
int button_lead_pad(int width, const char* const* labels, int count) {
    int pad = width - kButtonFrame;
    for (int i = 0; i < count; ++i) pad -= static_cast<int>(std::strlen(labels[i]));
    // Labels too long for the row: the buttons start at its left edge.
    return pad < 0 ? 0 : pad;
}

newtComponent make_button(const char* label) {
    return newtButton(-1, -1, const_cast<char*>(label));
}

newtGrid two_button_row(int width, newtComponent* left, newtComponent* right,
                      const char* left_label, const char* right_label) {
    newtGrid grid = newtCreateGrid(2, 1);
    *left = make_button(left_label);
    *right = make_button(right_label);
    const char* labels[] = {left_label, right_label};
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *left, button_lead_pad(width, labels, 2), 0,
                     0, 0, NEWT_ANCHOR_RIGHT, 0);
    newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, *right, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return grid;
}

}  // namespace


newtGrid installButtons(int width, newtComponent* left, newtComponent* right) {
    if (!left) {
        newtGrid grid = newtCreateGrid(1, 1);
        *right = make_button(tr("Cancel"));
        newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *right, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                         0);
        return grid;
    }
    return two_button_row(width, left, right, tr("Next >"), tr("Cancel"));
}

newtGrid installButtons2(int width, newtComponent* left, newtComponent* right) {
    return two_button_row(width, left, right, tr("Install"), tr(" Skip "));
}

newtGrid installButtonsWithTxt(int width, newtComponent* left, newtComponent* right,
                               const char* left_label, const char* right_label) {
    return two_button_row(width, left, right, left_label, right_label);
}

newtGrid installButtons3(int width, newtComponent* left, const char* left_label,
                         newtComponent* right, const char* right_label) {
    return two_button_row(width, left, right, left_label, right_label);
}

newtGrid licenseButtons(int width, newtComponent* left, newtComponent* right) {
    return two_button_row(width, left, right, tr(" Accept "), tr(" Decline "));
}

newtGrid cepButtons(int width, newtComponent* left, newtComponent* right) {
    return two_button_row(width, left, right, tr(" Agree "), tr(" Disagree "));
}

newtGrid nextSkipCancelButtons(int width, newtComponent* left, newtComponent* middle,
                               newtComponent* right, const char* left_label,
                               const char* middle_label, const char* right_label) {
    newtGrid grid = newtCreateGrid(3, 1);
    *left = make_button(left_label);
    *middle = make_button(middle_label);
    *right = make_button(right_label);
    const char* labels[] = {left_label, middle_label, right_label};
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *left, button_lead_pad(width, labels, 3), 0,
                     0, 0, NEWT_ANCHOR_RIGHT, 0);
    newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, *middle, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    newtGridSetField(grid, 2, 0, NEWT_GRID_COMPONENT, *right, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return grid;
}

newtGrid newtCompactButtonBarv(const char* label, newtComponent* place, va_list args) {
    struct Pair {
        const char* label;
        newtComponent* place;
    } pairs[kCompactPairs];
    int count = 0;
    pairs[count++] = {label, place};
    // The table is fixed: pairs beyond it are left out rather than written
    // past its end.
    while (const char* next = va_arg(args, const char*)) {
        newtComponent* next_place = va_arg(args, newtComponent*);
        if (count < kCompactPairs)
            pairs[count++] = {next, next_place};
        else
            *next_place = nullptr;
    }
    newtGrid grid = newtCreateGrid(count, 1);
    for (int i = 0; i < count; ++i) {
        *pairs[i].place = newtCompactButton(-1, -1, const_cast<char*>(pairs[i].label));
        newtGridSetField(grid, i, 0, NEWT_GRID_COMPONENT, *pairs[i].place, 1, 0, 0, 0, 0, 0);
    }
    return grid;
}

newtGrid newtCompactButtonBar(const char* label, newtComponent* place, ...) {
    va_list args;
    va_start(args, place);
    newtGrid grid = newtCompactButtonBarv(label, place, args);
    va_end(args);
    return grid;
}
