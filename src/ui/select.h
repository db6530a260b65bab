// Selection screens: a list box or a radio-button list of entries, each
// screen returning the chosen entry's value.
#pragma once

#include <cstdint>

#include <newt.h>

/// One entry of a selection list; a list ends with an entry whose label is null.
struct SelectItem {
    const char* label;
    int32_t value;
};

/// The value of the entry current when the screen ends, -1 after a confirmed
/// cancel; 1 in plain mode.
int scrSelectAction(const char* title, const char* text, const SelectItem* items,
                    int defaultIndex);

/// Fills the caller's list box with the entries, makes the last one labelled
/// defaultLabel current, and returns a one-row grid of the list and a scroll
/// bar (more entries than height) or a filler.
newtGrid listBoxGrid(newtComponent* listboxPlace, int height, int width,
                     const SelectItem* items, const char* defaultLabel);

/// One radio button per entry, stored in the array *radiosPlace points to
/// (a slot per entry); the grid is laid out as listBoxGrid's.
newtGrid listGrid(newtComponent** radiosPlace, int height, int width, const SelectItem* items,
                  const char* defaultLabel);

/// The value of the selected radio button, -1 for "Cancel" (no confirmation);
/// 1 in plain mode.
int scrSelectComponents(const char* title, const char* labelText, const SelectItem* items,
                        int defaultIndex);

/// 1 for the express installation, 0 for the advanced one, -1 for cancel;
/// 1 in plain mode.
int srcSelectInstType(const char* title);

/// 2 to finish the installation of additional templates, 0 to install them
/// from the optional CD.
int scrChoiceCd();
