// The installation log: one timestamped record per call, appended.
#pragma once

#include <cstddef>

// Appends "<local time>: <message>" to the file at log_path; never reports a
// failure. Three system calls a record: open, one vectored write, close.
[[gnu::format(printf, 1, 2)]] void write_log(const char* format, ...);

// One record holding the bytes of a command's output chunk, up to the first
// NUL: what write_log("%s", chunk) writes, without formatting it.
void write_log_text(const char* text, std::size_t length);
