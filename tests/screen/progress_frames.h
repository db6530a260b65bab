// Reading the progress windows back from the screen: a window's frame by its
// title, the text inside it, and a newt bar's percentage and filled cells.
#pragma once

#include <cstdio>
#include <string>

#include "harness/terminal.h"

namespace screen::progress {

// Where the window titled `title` lies: its border rows and columns; top -1
// when it is not on the screen.
struct Frame {
    int top = -1, bottom = -1, left = -1, right = -1;
    bool found() const { return top >= 0 && bottom > top && right > left; }
    int width() const { return right - left + 1; }
    // Screen position of a cell inside the window, counted from the first
    // cell within the borders.
    int row(int inner) const { return top + 1 + inner; }
    int col(int inner) const { return left + 1 + inner; }
};

inline Frame frame_of(const Terminal& t, const std::string& title) {
    Frame f;
    Pos p = t.find("┤ " + title + " ├");
    if (p.row < 0) return f;
    for (int c = p.col; c >= 0; --c)
        if (t.cell(p.row, c).text == "┌") {
            f.left = c;
            break;
        }
    for (int c = p.col; c < t.cols(); ++c)
        if (t.cell(p.row, c).text == "┐") {
            f.right = c;
            break;
        }
    if (f.left < 0 || f.right < 0) return f;
    for (int r = p.row + 1; r < t.rows(); ++r)
        if (t.cell(r, f.left).text == "└") {
            f.bottom = r;
            break;
        }
    f.top = p.row;
    return f;
}

// `length` characters of the screen from a cell inside the window.
inline std::string text_at(const Terminal& t, const Frame& f, int inner_row, int inner_col,
                           int length) {
    std::string s;
    for (int c = 0; c < length; ++c) s += t.cell(f.row(inner_row), f.col(inner_col) + c).text;
    return s;
}

// What a newt bar of `width` cells at a place inside the window shows: the
// percentage it draws in its middle and how many of its cells, from the
// left, are drawn as filled.
struct Bar {
    std::string percent;  // e.g. " 42%"
    int filled = 0;
};

inline Bar bar_at(const Terminal& t, const Frame& f, int inner_row, int inner_col, int width) {
    Bar bar;
    bar.percent = text_at(t, f, inner_row, inner_col + (width - 4) / 2, 4);
    // The filled cells come first, in a look of their own; a bar at 0 or
    // 100 percent has one look only, and its percentage tells which.
    Style last = t.cell(f.row(inner_row), f.col(inner_col) + width - 1).style;
    Style first = t.cell(f.row(inner_row), f.col(inner_col)).style;
    if (first == last) {
        bar.filled = -1;  // one look: 0 or 100 percent, told by `percent`
        return bar;
    }
    while (bar.filled < width &&
           t.cell(f.row(inner_row), f.col(inner_col) + bar.filled).style == first)
        ++bar.filled;
    return bar;
}

// A bar's percentage as newt draws it: right-aligned in four cells, " 42%".
inline std::string percent_text(int percent) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", percent);
    return text;
}

// The cells a bar of `width` fills at `percent`, as newt counts them; -1
// when the bar is all of one look (0 or 100 percent).
inline int filled_cells(int percent, int width) {
    if (percent <= 0 || percent >= 100) return -1;
    return percent * width / 100;
}

}  // namespace screen::progress
