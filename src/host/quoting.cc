/*
 * Composes shell commands in one left-to-right pass over the format; inserted arguments are not
 * rescanned, so a "%s" inside one stays literal.
 */
#include "host/quoting.h"

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::string> quoted_command(std::string_view format,
                                          std::initializer_list<std::string_view> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format.compare(at, 2, "%s") == 0) {
            if (next == arguments.end()) return std::nullopt;
            out += shell_quote(*next++);
            ++at;
        } else {
            out += format[at];
        }
        // Quoting lengthens arguments, so the limit applies to the quoted text; exactly 4095 bytes
        // still passes.
        if (out.size() > kCommandLimit) return std::nullopt;
    }
    if (next != arguments.end()) return std::nullopt;
    return out;
}
