// Credential entry: the user name and password of an authenticating proxy,
// the question after the proxy refused them, a masking filter for newt
// entries, and one line read from standard input while no screen is up.
#pragma once

#include <string>

#include <newt.h>

/// The caller's record of the answers: two zero-terminated texts, each cut to
/// fit its field.
struct ProxyCredentials {
    char user[4096];
    char password[4096];
};

/// 0 once the user confirmed ("OK", Enter in either entry, F12): both fields
/// then hold what was typed, each cut at 4095 bytes. -1 for "Cancel" or
/// Escape: the record is left exactly as it was. The password is shown only
/// as "*", never logged, and what newt held of it is wiped before the
/// window goes. Only while the screen is up. A termination signal, a lost
/// terminal, or Escape while the screen waits for a larger terminal ends
/// the run instead (run_form, wait_for_room).
int getProxyUserPassInput(const char* title, ProxyCredentials* credentials);

/// 1 to go on without downloading (" Yes ", F12), 0 to go back and check
/// the credentials (" No ", where the focus starts, and Escape). Only while
/// the screen is up; the run ends as in baseDialog.
int WrongProxyCredentialsMessage();

/// A newt entry filter (newtEntrySetFilter(entry, passwdfilter, buffer)):
/// a printable key (32 to 126) typed at positions 0 to 30 is stored at that
/// position of the caller's 31-character buffer (no terminator) and shown as
/// "*"; a printable key anywhere else, and every byte of a character beyond
/// ASCII (128 to 255), is refused (0): neither stored nor shown. Every other
/// key (Enter, Backspace, movement, other control keys) passes unchanged and
/// leaves the buffer as it is.
int passwdfilter(newtComponent entry, void* data, int ch, int cursor);

/// Writes the prompt to standard output as it stands and returns the next
/// line of standard input without its newline, at most 4094 bytes of it (the
/// rest of a longer line stays in standard input for the next read; a line
/// of exactly 4094 bytes takes its newline along). At the end of input, or
/// when reading fails before any byte, an empty text.
std::string read_stdin(const char* prompt);
