// A mount table, whatever it holds: a mount point is found only as a whole
// field, with the kernel's octal escapes decoded, on the first line that has
// it, and the device (and type) given are that line's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/seams.h"
#include "host/media.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::string table_file;

std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto digit = [&](std::size_t at, char top) { return field[at] >= '0' && field[at] <= top; };
        if (field[i] == '\\' && i + 3 < field.size() && digit(i + 1, '3') && digit(i + 2, '7') &&
            digit(i + 3, '7')) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The fields of a line that end at a blank, at most three.
std::vector<std::string> closed_fields(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; fields.size() < 3;) {
        std::size_t blank = line.find(' ', at);
        if (blank == std::string::npos) break;
        fields.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char shm[] = "/dev/shm/brivane-fuzz-mounts.XXXXXX";
    char tmp[] = "/tmp/brivane-fuzz-mounts.XXXXXX";
    char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) fail("a scratch directory");
    table_file = std::string(dir) + "/mounts";
    // For the whole run: every input is written to this one table.
    seams().mount_table_path = table_file.c_str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string table(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen(table_file.c_str(), "w");
    if (!out) fail("the table file");
    std::fwrite(table.data(), 1, table.size(), out);
    std::fclose(out);

    std::vector<std::string> lines;
    for (std::size_t at = 0; at < table.size();) {
        std::size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        lines.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    // What each mount point should give, from one pass over the lines: the
    // device of the first line that has it whole, the type of the first
    // such line that has one.
    struct Expected {
        std::string device;
        std::optional<std::string> type;
    };
    std::vector<std::pair<std::string, Expected>> expected;
    for (const std::string& line : lines) {
        std::vector<std::string> f = closed_fields(line);
        if (f.size() < 2) continue;
        std::string mpoint = unescaped(f[1]);
        if (mpoint.find('\0') != std::string::npos) continue;  // no caller can name it
        auto known = std::find_if(expected.begin(), expected.end(),
                                  [&](const auto& e) { return e.first == mpoint; });
        if (known == expected.end()) {
            expected.push_back({mpoint, {unescaped(f[0]), std::nullopt}});
            known = expected.end() - 1;
        }
        if (!known->second.type && f.size() == 3) known->second.type = unescaped(f[2]);
    }
    // Ask for the first mount points, decoded, as a caller would name them:
    // a few show every property, and each lookup reads the whole table.
    constexpr std::size_t kAsked = 8;
    for (std::size_t i = 0; i < expected.size() && i < kAsked; ++i) {
        const auto& [mpoint, want] = expected[i];
        char* got_device = get_cd_dev(mpoint.c_str());
        char* got_type = get_fs_type(mpoint.c_str());
        // Read as C texts: a decoded NUL ends what a caller sees.
        if (!got_device || std::strcmp(got_device, want.device.c_str()) != 0)
            fail("the first line with the whole mount point gives the device");
        if (want.type.has_value() != (got_type != nullptr)) fail("a type only where a line has one");
        if (want.type && std::strcmp(got_type, want.type->c_str()) != 0) fail("the type is that line's");
        std::free(got_device);
        std::free(got_type);
    }
    return 0;
}
