// What the benchmarks that run in the sandbox check before they measure.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

/// Whether something is mounted at `path` (field 5 of /proc/self/mountinfo),
/// as sandbox-run mounts the console levels file and /var/log.
inline bool mount_point(const std::string& path) {
    FILE* f = std::fopen("/proc/self/mountinfo", "r");
    if (!f) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        char* field = line;
        for (int i = 0; i < 4 && field; ++i) {
            field = std::strchr(field, ' ');
            if (field) ++field;
        }
        if (!field) continue;
        std::size_t n = std::strcspn(field, " ");
        found = n == path.size() && std::strncmp(field, path.c_str(), n) == 0;
    }
    std::fclose(f);
    return found;
}

}  // namespace bench
