// File and directory utilities: upward searches, copying, creating,
// removing and unpacking through the shell, an anonymous temporary file,
// whole text files read with their lines' leading blanks removed, exchanged
// descriptors, and settings in KEY=VALUE files.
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

/// The shell commands below run through execCmd with every path in single
/// quotes and after "--" (cd and tar's archive, which take none, get an
/// absolute path or one with "./" in front), so a path is only ever a path,
/// never an option, and cd ignores CDPATH; each returns the runner's result
/// (0 success, the command's exit code, -1 when it could not be run) and -1
/// without running anything when a path is null or the command would not
/// fit in 4096 bytes. A relative archive path for untar is taken from the
/// target directory, where tar runs.

/// "/bin/cp -f -- SRC DST".
int copy_file(const char* src, const char* dst);
/// "mkdir -p -- PATH".
int makedir(const char* path);
/// "/bin/rm -rf -- PATH", the path's trailing slashes dropped: a path that
/// names a symbolic link removes the link, never what it points to.
int removedir(const char* path);
/// "/bin/rm -rf --  PATH" (the toolkit's second name for the same removal).
int remove_directory(const char* path);
/// "cd DIR && tar -zxf  ARCHIVE 2>/dev/null": unpacks a gzip-compressed tar
/// archive into dir, and fails without unpacking when dir cannot be entered.
int untar(const char* archive, const char* dir);
/// "/bin/cp -- ENTRY  DST" for each entry of the null-terminated array that
/// is a regular file, others skipped; stops at the first copy that fails
/// and returns 1 (the copies before it stay), otherwise 0.
int copy_files_array(const char* const* files, const char* dst);

/// A stream open for reading and writing on a new file under /tmp whose
/// name is already gone, so the file goes with the stream. Never null: when
/// the file cannot be made the run ends with an error (exit code 1).
FILE* openTemp();

/// The whole stream, read again from its beginning, each line's leading
/// blanks and tabs removed and each line followed by one more "\n" (a last
/// line without its own newline gets just that one). A heap text the caller
/// frees; null when memory runs out. The stream stays open.
char* readTrimmedLines(FILE* file);

/// Exchanges the open files that fd1 and fd2 refer to. Returns 0, or -1
/// when a descriptor could not be duplicated or closed.
int swapfd(int fd1, int fd2);

/// Sets `key` to `value` in a KEY=VALUE file: every line that is the key
/// followed by a blank or "=" becomes "KEY=VALUE"; without such a line, one
/// is added at the end; a missing file is created holding only that line.
/// Key and value are taken literally. The file is replaced whole by a new
/// one written beside it with its owner, mode and every extended attribute
/// (so its ACLs and security label), so a reader sees the old content or
/// the new, never a part. Writers of one file take turns: each holds a lock
/// on the file (flock) from reading it until its replacement is in place,
/// and waits for another's, 5 seconds at most in all: a file that stays
/// locked longer is a failure (errno EWOULDBLOCK), and the only case that
/// is logged. Returns 0 on success, non-zero on failure (errno tells why;
/// the file is then unchanged): also for an empty
/// key, a key with a blank, "=" or a newline, and a value with a newline,
/// which would make the line mean something else.
int set_param(const char* file, const char* key, const char* value);
