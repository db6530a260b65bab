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

/// The list of `items` (entry `defaultIndex` current, the last with its
/// label when several have it) under the text, with "Next >" and "Cancel".
/// The value of the entry current when "Next >", Enter on the list or F12
/// ends the screen; -1 after "Cancel" or Escape that the user confirms
/// (Cancel(); its " No " shows the list anew); 1 in plain mode. A
/// termination signal, a lost terminal, or Escape while the screen waits
/// for a larger terminal ends the run instead (run_form, wait_for_room).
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

/// The value of the selected radio button when "Next >" or F12 ends the
/// screen (`defaultIndex` itself when none is selected), -1 for "Cancel" or
/// Escape (no confirmation); 1 in plain mode. The run ends as
/// scrSelectAction's.
int scrSelectComponents(const char* title, const char* labelText, const SelectItem* items,
                        int defaultIndex);

/// 1 for the express installation, 0 for the advanced one, -1 for cancel;
/// 1 in plain mode. Built on scrSelectComponents: the run ends as there.
int srcSelectInstType(const char* title);

/// 2 to finish the installation of additional templates, 0 to install them
/// from the optional CD, as the radio buttons stand when " Next ", Escape or
/// F12 ends the screen (" Next " is its only way on). Only while the screen
/// is up: it has no plain mode. The run ends as scrSelectAction's.
int scrChoiceCd();
