// Progress lines as a command may print them: the percentage read is a
// decimal number of at most three digits, 0 to 100, and a series' share
// stays within 0 to 100 whatever the step counts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/step_progress.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int32_t index, count;
    std::memcpy(&index, data, 4);
    std::memcpy(&count, data + 4, 4);
    std::string line = "[" + std::string(reinterpret_cast<const char*>(data + 8), size - 8);
    line.resize(std::strlen(line.c_str()));
    int percent = read_step_percent(line.c_str());
    if (percent < 0 || percent > 100) fail("a percentage is 0 to 100");
    // The same as reading the three characters as decimal digits.
    std::size_t at = 1;
    while (at < 4 && at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    int digits = 0, value = 0;
    for (; at < 4 && at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits)
        value = value * 10 + (line[at] - '0');
    if (percent != (digits ? (value > 100 ? 100 : value) : 0)) fail("decimal, never octal or hex");
    int series = series_percent(index, count, percent);
    if (series < 0 || series > 100) fail("a series' share is 0 to 100");
    if (count < 2 && series != percent) fail("fewer than two steps are a single command");
    return 0;
}
