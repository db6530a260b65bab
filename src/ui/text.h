// Texts from outside (command output, files, package lists) made fit for
// newt, whose text layout loops or writes past its buffers on byte
// sequences the locale cannot decode.
#pragma once

#include <string>
#include <string_view>

/// The text with every byte sequence that the current locale cannot decode
/// replaced by one replacement character (U+FFFD in a UTF-8 locale, "?"
/// elsewhere), a truncated sequence at the end included; a valid text
/// comes back unchanged, and nothing else is dropped.
std::string displayable(std::string_view text);
