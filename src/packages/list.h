// The package list text that the package-manager script prints: one line per
// package, a class letter ('m' mandatory, 'o' optional), a blank, the name;
// mandatory lines first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// 1 when the text is null or holds no letter or digit of the current locale.
int check_list_empty(const char* text);
// 1 when the text's very first character is 'm'.
int check_list_for_mandatory_packages(const char* text);
// Turns each line's class letter into '-' in place, keeping the length;
// 1 (nothing done) for a null text, else 0.
int prepare_output_message(char* text);

/// The start of a list that a message of 4095 bytes can show at all: its
/// whole lines within 4095 bytes (the whole list when it is no longer), and
/// the number of lines after them (a last line without its line end counts).
struct ListHead {
    std::string_view lines;
    std::size_t lines_after = 0;
};
ListHead list_head(std::string_view list);

/// The rows `text` takes, laid out in `width` columns as the screen lays
/// out a dialog's text.
using TextRows = int (*)(const char* text, int width);

/// `format` (one "%s") filled with as many whole lines of `list` as fit in
/// 4095 bytes and, when `max_rows` > 0, in `max_rows` rows of the text
/// laid out in `width` columns (counted by `rows_of`); the lines left out, and `lines_after` lines
/// that follow `list` elsewhere, are counted in a line of `more_format` (one
/// "%d") at the end of the list. The rest of the message, the question
/// after the list above all, is always whole; only a format too long for
/// 4095 bytes by itself is cut. Works on the list's head (list_head) only,
/// however long the list is.
std::string fill_with_list(const char* format, const char* list, const char* more_format,
                           int width, int max_rows, TextRows rows_of,
                           std::size_t lines_after = 0);
