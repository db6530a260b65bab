// Command texts for the shell, with every argument in single quotes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

/// `text` as one shell word: in single quotes, each quote of its own
/// written as '\'' so nothing in it is ever read as syntax.
std::string shell_quote(std::string_view text);

/// The largest command text, terminator excluded, that a host operation
/// composes: the size of the toolkit's command buffers less one.
inline constexpr std::size_t kCommandLimit = 4095;

/// `format` with each "%s", in order, replaced by the next argument
/// shell-quoted; nothing when the text would pass kCommandLimit (a cut
/// command would run something else) or the counts differ.
std::optional<std::string> quoted_command(std::string_view format,
                                          std::initializer_list<std::string_view> arguments);
