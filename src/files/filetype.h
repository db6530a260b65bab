// File type tests: 0 when the path is of the kind asked for, 1 otherwise.
#pragma once

int check_file(const char* path);
int check_file_symlink(const char* path);
int check_directory(const char* path);
