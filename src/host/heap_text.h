// Texts the host operations hand back: heap C texts that the caller frees
// with free(), and an owner for callers that would rather not.
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

/// Owns a text returned by find_file_up, get_filename, readTrimmedLines,
/// get_cd_dev and the others; empty for their null.
using HeapText = std::unique_ptr<char, FreeText>;

/// A new heap copy of `text` with its terminator; null when memory runs out.
char* heap_copy(std::string_view text);
