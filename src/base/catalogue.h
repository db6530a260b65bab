// The message catalogue as a source of formats: a translation only stands in
// for its original when it asks for the same arguments, and the locale of
// the environment only names catalogues inside the package.
#pragma once

#include <cstddef>

/// The translation of `format` when its conversions are the
/// original's (see same_conversions), else `format` itself. The one way a
/// translated text becomes a printf format: a catalogue that asks for other
/// arguments (or writes through %n) would read or write what the call never
/// passed. Safe on any thread.
[[gnu::format_arg(1)]] const char* tr_format(const char* format);

/// True when both texts are printf formats that consume the same arguments
/// the same way: every argument, counted by position ("%2$s") or in order,
/// is converted the same way (flags, width, precision,
/// length and conversion) in both, "*" widths and precisions included, and
/// both use the same arguments. "%%" is text. False when either text holds
/// %n, a conversion this check does not know, a conversion left unfinished, or
/// mixes numbered and unnumbered arguments. Never allocates.
bool same_conversions(const char* original, const char* translation) noexcept;

/// The locale entries of the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
/// LANG) whose value holds "/" or "..", which would make gettext read a
/// catalogue from outside the package's resources: each such entry is
/// removed from the environment, so neither this program nor the commands
/// it starts use it. Call before setlocale. Returns how many were removed;
/// their names go to `removed` (static texts), as far as `room` allows.
std::size_t drop_foreign_locale_entries(const char** removed, std::size_t room);
