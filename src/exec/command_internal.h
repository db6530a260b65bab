// The command runner's internals that its tests, benchmark and fuzz target
// share with it: the read-error limit and how output is cut into log
// records. Its seams for tests are in base/seams.h.
#pragma once

#include <cstddef>

/// Consecutive failed reads or waits (an interrupted one is no failure)
/// after which the runner stops reading a command's pipes.
inline constexpr int kMaxReadErrors = 100;
/// Output is logged in records of at most this many bytes.
inline constexpr std::size_t kChunkSize = 4095;

/// The length of the next log record of output, once a whole record's worth
/// has come (0 before): up to its last line end within kChunkSize bytes, so
/// that records end where the output's lines do; a line longer than a
/// record is cut at kChunkSize.
std::size_t full_record(const char* bytes, std::size_t available);
