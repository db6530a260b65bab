#include "host/media.h"

#include <string>

#include <sys/stat.h>

#include "host/heap_text.h"

char* get_cd_mpoint(const char* path) {
    if (!path) return nullptr;
    std::string copy = path;
    struct stat st;
    if (::stat(copy.c_str(), &st) != 0) return nullptr;
    const dev_t device = st.st_dev;
    bool at_root = false;
    for (;;) {
        const std::size_t slash = copy.rfind('/');
        if (slash == std::string::npos) return nullptr;
        std::string removed;
        if (slash == 0) {
            // "/" itself is the last directory to try, and only once.
            if (at_root) return nullptr;
            at_root = true;
            removed = copy.substr(1);
            copy.resize(1);
        } else {
            removed = copy.substr(slash);
            copy.resize(slash);
        }
        if (::stat(copy.c_str(), &st) != 0) return nullptr;
        if (st.st_dev != device) {
            // One step too far: the component just removed is the mount point.
            copy += removed;
            return heap_copy(copy);
        }
    }
}
