// Button rows: one-row grids with the buttons flush at the right end.
#pragma once

#include <cstdarg>

#include <newt.h>

newtGrid installButtons(int width, newtComponent* left, newtComponent* right);
newtGrid installButtons2(int width, newtComponent* left, newtComponent* right);
newtGrid installButtonsWithTxt(int width, newtComponent* left, newtComponent* right,
                               const char* left_label, const char* right_label);
newtGrid installButtons3(int width, newtComponent* left, const char* left_label,
                         newtComponent* right, const char* right_label);
newtGrid licenseButtons(int width, newtComponent* left, newtComponent* right);
newtGrid cepButtons(int width, newtComponent* left, newtComponent* right);
newtGrid nextSkipCancelButtons(int width, newtComponent* left, newtComponent* middle,
                               newtComponent* right, const char* left_label,
                               const char* middle_label, const char* right_label);
newtGrid newtCompactButtonBar(const char* label, newtComponent* place, ...);
newtGrid newtCompactButtonBarv(const char* label, newtComponent* place, va_list args);
