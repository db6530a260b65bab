// The windows of a package transaction: the preparation window with its one
// bar, and the transaction progress window with the current package's name,
// size and summary over a package bar and an overall bar. A transaction
// driver feeds them through the record's callback, one progress code an
// event.
#pragma once

#include <cstdint>

#include <newt.h>

#include "ui/screen.h"

/// Progress codes, the first argument of the callback.
enum : int {
    PROGRESS_PREP_START = 1,   // preparation begins: the preparation window opens
    PROGRESS_PREP_STOP = 2,    // preparation ends: it closes
    PROGRESS_PREP_UPDATE = 3,  // preparation advances: its bar moves to amount
    PROGRESS_PKG_START = 4,    // the next package begins
    PROGRESS_PKG_UPDATE = 5,   // the current package advances to amount of total
};

struct ProgressWindow;

/// The callback a transaction driver reports its events through. Each code
/// uses only its own arguments (see showProgress); the others may be anything.
using ProgressCallback = void (*)(int code, ProgressWindow* record, std::uint64_t amount,
                                  std::uint64_t total, int size, const char* name,
                                  const char* sizeText, const char* summary) noexcept;

/// The record of a transaction progress window, made by winProgress or
/// winSimpleProgress and released by winProgressStop. The window stays open
/// between calls, so the record owns its form (and through it every
/// component below).
struct ProgressWindow {
    ProgressCallback callback = nullptr;  // showProgress; null from winSimpleProgress
    Form form{newtForm(nullptr, nullptr, 0)};
    newtComponent nameValue = nullptr;   // the current package's name
    newtComponent sizeValue = nullptr;   // its size as display text
    newtComponent summaryBox = nullptr;  // the summary cell of the grid
    newtComponent pkgScale = nullptr;    // "Package progress" bar
    newtComponent pkgPercent = nullptr;  // and its percentage
    newtComponent allScale = nullptr;    // "Overall progress" bar
    newtComponent allPercent = nullptr;  // and its percentage
    std::int64_t pkgSize = 0;            // size of the package now processed, never negative
    std::uint64_t doneSize = 0;          // sum of the completed packages' sizes
    int captionWidth = 0;                // bytes of the longest translated caption
    // Which of this file's windows opened last when this record was made:
    // a preparation window opened later lies above it.
    unsigned long openedAs = 0;
};

/// The callback of a record from winProgress. Code 1 opens the preparation
/// window for `total` ("Preparing to install"), 2 closes it, 3 moves its bar
/// to `amount`; 4 starts package `name` of `size` (winProgressUpdate), 5
/// shows `amount` of `total` of the current package (winProgressUpdatePkg).
/// Every other code, a negative one included, does nothing. Code 1 ends
/// the run on a lost terminal, as prepStart does.
void showProgress(int code, ProgressWindow* record, std::uint64_t amount, std::uint64_t total,
                  int size, const char* name, const char* sizeText, const char* summary) noexcept;

/// Opens the preparation window: 50 columns, 3 rows, titled `title`, with a
/// bar whose full value is `total`. A preparation window still open is
/// closed first, so there is never more than one. In plain mode prints the
/// title as a line instead. A lost terminal ends the run instead of opening
/// the window (end_if_terminal_gone).
void prepStart(std::uint64_t total, const char* title) noexcept;
/// Moves the preparation bar to `amount`; nothing in plain mode or without
/// an open preparation window.
void prepUpdate(std::uint64_t amount) noexcept;
/// Closes the preparation window; nothing in plain mode or when none is open.
void prepStop() noexcept;
/// Whether a preparation window is open now.
bool prep_open() noexcept;

/// Opens the transaction progress window titled `title` and returns its
/// record, whose callback is showProgress. In plain mode prints the title as
/// a line and returns null. Out of memory ends the run through Error with
/// status 1; a lost terminal, or Escape while it waits for a larger
/// terminal, ends it too (open_grid_window).
ProgressWindow* winProgress(const char* title) noexcept;
/// Starts the display of the next package: the package bar back at 0, the
/// previous package counted as done, name, size text and summary shown. A
/// negative size counts as 0. In plain mode prints the name as a line.
void winProgressUpdate(ProgressWindow* record, std::int64_t size, const char* name,
                       const char* sizeText, const char* summary) noexcept;
/// Shows `amount` of `total` of the current package and the overall progress
/// with it; nothing in plain mode.
void winProgressUpdatePkg(ProgressWindow* record, std::uint64_t amount,
                          std::uint64_t total) noexcept;
/// Closes the record's window (and a preparation window still open above
/// it), releases the record and forgets the transaction's total. A null
/// record closes nothing.
void winProgressStop(ProgressWindow* record) noexcept;
/// A record without callback and without components over an empty form; it
/// opens no window, so winProgressStop pops the window current then. In
/// plain mode prints a non-null text as a line and returns null. Out of
/// memory ends the run through Error with status 1.
ProgressWindow* winSimpleProgress(const char* text) noexcept;

/// Tells the overall bars the transaction's total size, in the units of the
/// package sizes; 0 says it is unknown. It holds until winProgressStop.
void set_trans_total_size(std::uint64_t total) noexcept;
/// The divisor of the overall percentages: the total set for the
/// transaction, or 1 while it is unknown (then any completed package shows
/// as 100 percent).
std::uint64_t transTotalSize() noexcept;

/// Percentage of a package: amount of the larger of amount and total, so an
/// amount beyond total is 100; a package with nothing to do (both 0) is
/// done, 100. Always 0 to 100, for any sizes.
unsigned package_percent(std::uint64_t amount, std::uint64_t total) noexcept;
/// Overall percentage: (done × 100 + current × its percentage) / total, with
/// a total of 0 taken as unknown (as 1), a negative current size as 0, and
/// no overflow for any sizes; capped at 100.
unsigned overall_percent(std::uint64_t done, std::int64_t current, unsigned currentPercent,
                        std::uint64_t total) noexcept;
