#include "ui/text.h"

#include <cstring>
#include <cwchar>

#include <langinfo.h>

std::string displayable(std::string_view text) {
    const char* replacement = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? "\xEF\xBF\xBD" : "?";
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            // Plain ASCII decodes the same in every locale the installer meets.
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        wchar_t wide;
        std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            // An invalid or truncated sequence: one replacement for its first
            // byte, and decoding starts afresh after it.
            out += replacement;
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        out.append(text.data() + at, n);
        at += n;
    }
    return out;
}
