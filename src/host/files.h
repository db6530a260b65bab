// File and directory utilities: upward searches and whole text files read
// with their lines' leading blanks removed.
#pragma once

#include <cstdio>

/// The first of start's parent directories, from the nearest up to "/",
/// that holds a regular file `name` (links followed): "<dir>/<name>" as a
/// heap text the caller frees. Start's last component is dropped first, so
/// /a/b/c tries /a/b/N, /a/N and /N; "./" tries ./N only; a start without a
/// "/" tries nothing. Null when nothing is found, and when start, "/" and
/// the name do not fit in 4096 bytes.
char* find_file_up(const char* start, const char* name);

/// The same search for a directory `name`; null for a null start, and when
/// start, "/" and the name do not fit in 1024 bytes.
char* find_dir_up(const char* start, const char* name);

/// find_file_up(start, name); failing that, "<mount point>/<name>" when the
/// file system that holds start has a mount point (get_cd_mpoint) and an
/// entry of any kind is there. A heap text the caller frees, or null (also
/// when that path would not fit in 4096 bytes).
char* get_filename(const char* start, const char* name);

/// The whole stream, read again from its beginning, each line's leading
/// blanks and tabs removed and each line followed by one more "\n" (a last
/// line without its own newline gets just that one). A heap text the caller
/// frees; null when memory runs out. The stream stays open.
char* readTrimmedLines(FILE* file);
