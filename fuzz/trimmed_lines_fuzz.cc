// A text file, whatever it holds, read whole with each line's leading
// blanks removed and a further line end after each line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/files.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// What the reader gives, as a C text: every line without its leading blanks
// and tabs, its own line end kept, one more after it.
std::string model(const std::string& in) {
    std::string out;
    for (std::size_t at = 0; at < in.size();) {
        std::size_t end = in.find('\n', at);
        std::size_t next = end == std::string::npos ? in.size() : end + 1;
        std::size_t start = in.find_first_not_of(" \t", at);
        if (start == std::string::npos || start > next) start = next;
        out += in.substr(start, next - start);
        out += '\n';
        at = next;
    }
    return out.substr(0, std::strlen(out.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    FILE* file = std::tmpfile();
    if (!file) fail("a scratch file");
    if (size && std::fwrite(in.data(), 1, size, file) != size) fail("the scratch file takes it");
    // Read to its end first: the reader starts again from the beginning.
    std::fflush(file);
    char* text = readTrimmedLines(file);
    std::fclose(file);
    if (!text) fail("a text comes back");
    if (model(in) != text) fail("each line trimmed in front and followed by one more line end");
    std::free(text);
    return 0;
}
