// The compiled terminal description the screen's terminal library reads for
// the terminal type, found in that library's own search order and checked
// before the library reads it: the library trusts the file's sizes and
// offsets, and a damaged file makes it read outside what it holds.
#pragma once

#include <span>
#include <string>

/// Why the compiled terminal description `entry` (a file's first bytes, the
/// whole file when it is smaller than 2 MiB) cannot be read safely, in a few
/// English words for the log; "" when it is sound. Sound: a header in the
/// legacy (magic 0432) or the 32-bit number (magic 01036) format, every
/// section inside the file, every string offset inside the string table
/// with its string ended there; and, when the file carries a complete block
/// of extended capabilities, each of their strings and names ended inside
/// that block's string area.
std::string terminfo_damage(std::span<const unsigned char> entry);

enum class TerminalDescription {
    Sound,    // the entry the library will read is sound
    BuiltIn,  // no entry, but the library knows the type itself or takes it from TERMCAP
    Damaged,  // the entry the library would read is damaged, or not a file at all
    Unknown,  // no entry and nothing else the library could take
    Unset,    // TERM is not set
};

struct TerminalCheck {
    TerminalDescription state = TerminalDescription::Unknown;
    std::string path;    // the entry's file (Sound, Damaged)
    std::string damage;  // why it cannot be read (Damaged)
};

/// The description of terminal type `term` (null: TERM is not set) as the
/// terminal library finds it: the directories of $TERMINFO_DIRS (":"
/// between them), $TERMINFO, $HOME/.terminfo, then /usr/local/etc/terminfo,
/// /usr/local/share/terminfo, /usr/local/lib/terminfo, /etc/terminfo,
/// /usr/share/terminfo, /usr/lib/terminfo, /usr/share/lib/terminfo and
/// /lib/terminfo, each as DIR/c/TERM and then DIR/hh/TERM (c the type's
/// first character, hh its code in hexadecimal). The first regular file that
/// begins with a compiled header is the entry; files without one, and
/// directories, are passed over, as the library passes them over. Anything
/// else there (a FIFO, a device) is Damaged, since the library would wait on
/// it. Without an entry, the types the library knows itself (linux..., con...,
/// vt1... to vt9... but vt52, xterm..., rxvt..., Eterm..., screen) and a
/// usable TERMCAP give BuiltIn. Reads only the environment and those files.
TerminalCheck check_terminal_description(const char* term);
