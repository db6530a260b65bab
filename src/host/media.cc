#include "host/media.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/statfs.h>

#include "base/log.h"
#include "base/seams.h"
#include "exec/command.h"
#include "host/heap_text.h"
#include "host/quoting.h"

namespace {

// File-system type numbers as statfs reports them.
constexpr unsigned long kIsoFs = 0x9660;
constexpr unsigned long kExt = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr unsigned long kXfs = 0x58465342;
constexpr unsigned long kBtrfs = 0x9123683E;
constexpr unsigned long kReiserFs = 0x52654973;
constexpr unsigned long kGfs2 = 0x01161970;

// The kernel writes a blank, a tab, a newline and a backslash in a field of
// the mount table as a backslash and three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](std::size_t at, char top) { return field[at] >= '0' && field[at] <= top; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') &&
            octal(i + 3, '7')) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct MountEntry {
    std::string device;
    std::string fs_type;  // empty when the line has no blank after its type
};

// The first line of the table whose whole mount-point field is `mpoint`
// and, with `with_type`, that has a blank after its type field; nothing
// when there is none. Lines of any length are read whole.
std::optional<MountEntry> find_mount(const char* mpoint, bool with_type) {
    if (!mpoint) return std::nullopt;
    FILE* table = std::fopen(seams().mount_table_path, "re");
    if (!table) return std::nullopt;
    std::optional<MountEntry> found;
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t length; !found && (length = ::getline(&line, &capacity, table)) >= 0;) {
        std::string_view rest(line, static_cast<std::size_t>(length));
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        // Fields end at a blank: the device, the mount point, the type.
        std::string_view fields[3];
        std::size_t complete = 0;
        for (std::string_view& field : fields) {
            const std::size_t blank = rest.find(' ');
            if (blank == std::string_view::npos) break;
            field = rest.substr(0, blank);
            rest.remove_prefix(blank + 1);
            ++complete;
        }
        if (complete < (with_type ? 3u : 2u) || unescaped(fields[1]) != mpoint) continue;
        found = MountEntry{unescaped(fields[0]), with_type ? unescaped(fields[2]) : std::string()};
    }
    std::free(line);
    std::fclose(table);
    return found;
}

// The type number of the file system that holds path; nothing (and a log
// entry) when statfs fails.
std::optional<unsigned long> fs_type_number(const char* path) {
    struct statfs info;
    if (!path || seams().query_file_system(path, &info) != 0) {
        const int error = path ? errno : EFAULT;
        write_log("Can't statfs: %s %s.\n", std::strerror(error), path ? path : "(null)");
        return std::nullopt;
    }
    // The numbers are 32 bits wide; where f_type is a signed 32-bit word,
    // Btrfs's comes out negative.
    return static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
}

}  // namespace

char* get_cd_dev(const char* mpoint) {
    std::optional<MountEntry> entry = find_mount(mpoint, false);
    return entry ? heap_copy(entry->device) : nullptr;
}

char* get_fs_type(const char* mpoint) {
    std::optional<MountEntry> entry = find_mount(mpoint, true);
    return entry ? heap_copy(entry->fs_type) : nullptr;
}

int is_isofs(const char* path) {
    std::optional<unsigned long> type = fs_type_number(path);
    return type && *type == kIsoFs ? 1 : 0;
}

int is_nonlocal(const char* path) {
    std::optional<unsigned long> type = fs_type_number(path);
    if (!type) return 0;
    switch (*type) {
    case kExt:
    case kXfs:
    case kBtrfs:
    case kReiserFs:
    case kGfs2:
        return 0;
    default:
        return 1;
    }
}

char* get_cd_mpoint(const char* path) {
    if (!path) return nullptr;
    // The walk goes over the path's canonical form, "..", "." and links
    // resolved: written as given, "/media/../usr/bin/env" would stop at
    // "/media/.." (which is "/") because /media is another file system, and
    // a link to "/" on a medium would pass for the medium's mount point.
    HeapText real(::realpath(path, nullptr));
    if (!real) return nullptr;
    // A relative path is walked only as far as its own components go: up
    // to what its first component names, and not at all without a "/"
    // after that component.
    std::string limit = "/";
    std::string first;
    if (path[0] != '/') {
        const char* slash = std::strchr(path, '/');
        if (!slash) return nullptr;
        first.assign(path, slash);
        HeapText top(::realpath(first.c_str(), nullptr));
        if (!top) return nullptr;
        limit = top.get();
    }
    std::string copy = real.get();
    if (limit != "/" && copy != limit && copy.rfind(limit + "/", 0) != 0) return nullptr;
    struct stat st;
    if (::stat(copy.c_str(), &st) != 0) return nullptr;
    const dev_t device = st.st_dev;
    while (copy != limit) {
        const std::size_t slash = copy.rfind('/');
        const std::string parent = slash == 0 ? "/" : copy.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0) return nullptr;
        // One step too far: the directory just left is the mount point.
        // A relative question gets a relative answer, from the path's own
        // first component, which names the walk's limit.
        if (st.st_dev != device)
            return heap_copy(first.empty() ? copy : first + copy.substr(limit == "/" ? 0 : limit.size()));
        copy = parent;
    }
    return nullptr;
}

int do_umount(const char* command, const char* path) {
    HeapText mpoint(get_cd_mpoint(path));
    std::string text = command ? command : "";
    text += ' ';
    text += shell_quote(mpoint ? mpoint.get() : "/mnt/cdrom");
    text += " > /dev/null 2>&1";
    if (text.size() > kCommandLimit) return -1;
    // Through the runner like every other command: logged, its standard
    // input /dev/null, its shell started through the seams. The caller
    // still gets the wait status that system() would have given.
    CommandResult result = run_logged_command(text.c_str(), EndRecord::exec_cmd);
    switch (result.end) {
    case CommandResult::End::exited:
        return result.value << 8;
    case CommandResult::End::killed:
    case CommandResult::End::neither:
        return result.value;
    case CommandResult::End::not_started:
    case CommandResult::End::not_collected:
        break;
    }
    return -1;
}
