#include "host/files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "host/heap_text.h"
#include "host/media.h"

namespace {

constexpr std::size_t kPathBuffer = 4096;
constexpr std::size_t kDirPathBuffer = 1024;

// Walks up from start as the searches do; `wanted` tells whether a
// candidate found with links followed is the kind sought. The start, a "/"
// and the name must fit the buffer the search is given, terminator
// included: a longer text would be cut into a path that names another file.
char* search_up(const char* start, const char* name, std::size_t buffer,
                bool (*wanted)(const struct stat&)) {
    if (!start || !name) return nullptr;
    if (std::strlen(start) + 1 + std::strlen(name) + 1 > buffer) return nullptr;
    std::string path = start;
    for (std::size_t slash; (slash = path.rfind('/')) != std::string::npos;) {
        path.resize(slash);
        std::string candidate = path + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && wanted(st)) return heap_copy(candidate);
    }
    return nullptr;
}

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }
bool is_directory(const struct stat& st) { return S_ISDIR(st.st_mode); }

}  // namespace

char* find_file_up(const char* start, const char* name) {
    return search_up(start, name, kPathBuffer, is_regular);
}

char* find_dir_up(const char* start, const char* name) {
    return search_up(start, name, kDirPathBuffer, is_directory);
}

char* get_filename(const char* start, const char* name) {
    if (char* found = find_file_up(start, name)) return found;
    if (!name) return nullptr;
    HeapText mpoint(get_cd_mpoint(start));
    if (!mpoint) return nullptr;
    std::string path = mpoint.get();
    path += '/';
    path += name;
    if (path.size() + 1 > kPathBuffer) return nullptr;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return heap_copy(path);
}

char* readTrimmedLines(FILE* file) {
    if (!file) return nullptr;
    std::rewind(file);
    char* line = nullptr;
    std::size_t capacity = 0;
    char* result = nullptr;
    try {
        std::string text;
        for (ssize_t length; (length = ::getline(&line, &capacity, file)) >= 0;) {
            std::string_view rest(line, static_cast<std::size_t>(length));
            std::size_t blanks = 0;
            while (blanks < rest.size() && std::isblank(static_cast<unsigned char>(rest[blanks])))
                ++blanks;
            rest.remove_prefix(blanks);
            text += rest;
            text += '\n';
        }
        result = heap_copy(text);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    std::free(line);
    return result;
}
