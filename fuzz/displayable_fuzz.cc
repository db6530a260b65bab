// Any bytes from outside, made decodable: the result decodes whole in the
// locale, keeps every valid character, and newt's layout takes it.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <newt.h>

#include "ui/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

bool decodes(const std::string& text) {
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\0') {
            ++at;
            continue;
        }
        std::size_t n = std::mbrtowc(nullptr, text.data() + at, text.size() - at, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return false;
        at += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) fail("the C.UTF-8 locale is there");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = displayable(in);
    if (!decodes(out)) fail("the text decodes whole");
    if (decodes(in) && out != in) fail("a valid text comes back unchanged");
    if (displayable(out) != out) fail("a made-valid text stays as it is");
    // Every byte is kept or stands for one replacement: never fewer bytes.
    if (out.size() < in.size()) fail("nothing is dropped");
    std::string text = out.substr(0, std::strlen(out.c_str()));
    for (int width : {1, 20, 58}) {
        int w = 0, h = 0;
        char* reflowed = newtReflowText(text.data(), width, 0, 0, &w, &h);
        if (!reflowed) fail("newt lays the text out");
        std::free(reflowed);
    }
    return 0;
}
