/*
 * Judges a path by its mode bits; one that cannot be looked up gives 1.
 */
#include "files/filetype.h"

#include <sys/stat.h>

int check_file(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 1;
    return S_ISREG(st.st_mode) ? 0 : 1;
}

// lstat does not follow a link, so a dangling one gives 0 too.
int check_file_symlink(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return 1;
    return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? 0 : 1;
}

int check_directory(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 1;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}
