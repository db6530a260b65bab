// The package list text that the package-manager script prints: one line per
// package, a class letter ('m' mandatory, 'o' optional), a blank, the name;
// mandatory lines first.
#pragma once

// 1 when the text is null or holds no letter or digit of the current locale.
int check_list_empty(const char* text);
// 1 when the text's very first character is 'm'.
int check_list_for_mandatory_packages(const char* text);
// Turns each line's class letter into '-' in place, keeping the length;
// 1 (nothing done) for a null text, else 0.
int prepare_output_message(char* text);
