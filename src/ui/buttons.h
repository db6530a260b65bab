// Button rows: one-row grids with the buttons flush at the right end.
#pragma once

#include <cstdarg>

#include <newt.h>

/// Each two-button row below returns a new one-row grid for a window
/// `width` columns wide, its buttons flush at the right end (at the left
/// edge when the labels are too long for it), and stores the buttons
/// through `left` and `right`.
///
/// "Next >" and "Cancel"; with a null `left`, "Cancel" alone.
newtGrid installButtons(int width, newtComponent* left, newtComponent* right);
/// "Install" and " Skip ".
newtGrid installButtons2(int width, newtComponent* left, newtComponent* right);
/// The caller's two labels.
newtGrid installButtonsWithTxt(int width, newtComponent* left, newtComponent* right,
                               const char* left_label, const char* right_label);
/// The caller's two labels, each after its place.
newtGrid installButtons3(int width, newtComponent* left, const char* left_label,
                         newtComponent* right, const char* right_label);
/// " Accept " and " Decline ".
newtGrid licenseButtons(int width, newtComponent* left, newtComponent* right);
/// " Agree " and " Disagree ".
newtGrid cepButtons(int width, newtComponent* left, newtComponent* right);
/// The same for three buttons with the caller's labels, one blank apart.
newtGrid nextSkipCancelButtons(int width, newtComponent* left, newtComponent* middle,
                               newtComponent* right, const char* left_label,
                               const char* middle_label, const char* right_label);
/// A one-row grid of compact buttons, one per (label, place) pair of the
/// list that ends with a null label, each stored through its place; pairs
/// beyond the row's fixed size get no button and a null in their place.
newtGrid newtCompactButtonBar(const char* label, newtComponent* place, ...);
/// newtCompactButtonBar with the rest of the list in `args`.
newtGrid newtCompactButtonBarv(const char* label, newtComponent* place, va_list args);
