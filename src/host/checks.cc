#include "host/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/utsname.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/log.h"
#include "base/seams.h"
#include "base/session.h"
#include "exec/command.h"
#include "files/filetype.h"

namespace {

bool identify(struct utsname& id) { return seams().identify_kernel(&id) == 0; }

bool machine_is_x86_64() {
    struct utsname id;
    return identify(id) && std::strcmp(id.machine, "x86_64") == 0;
}

// Copies `text` into the caller's buffer, cut to fit, terminated.
void copy_cut(char* buffer, std::size_t size, const char* text) {
    const std::size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace

int check_root(const char* name) {
    if (::getuid() == 0) return 0;
    // Written while the screen is up, the words would vanish with it.
    leave_screen();
    std::fprintf(stderr, tr_format("%s can be run only as root\n"), name ? name : "");
    std::fflush(stderr);
    insExit(2);
}

int check_make() { return execCmd("type make 2>&1") == 0 ? 1 : 0; }

int check_gcc() { return execCmd("type gcc 2>&1") == 0 ? 1 : 0; }

int check_kernel_sources() {
    struct utsname id;
    if (!identify(id)) return 0;
    static const char* const formats[] = {
        "/lib/modules/%s/build/include/linux/version.h",
        "/lib/modules/%s/build/include/generated/uapi/linux/version.h",
        "/usr/src/linux-%s/include/linux/version.h",
    };
    for (const char* format : formats) {
        char path[4096];
        const int length = std::snprintf(path, sizeof path, format, id.release);
        // The release field is far shorter than the buffer; a cut path
        // would be another file.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
        write_log("check kernel %s\n", path);
        if (check_file(path) == 0) return 1;
        write_log("check kernel %s not found\n", path);
    }
    return 0;
}

int arch_x86_64() { return machine_is_x86_64() ? 1 : 0; }

int check_sup_arch() {
    struct utsname id;
    (void)identify(id);
    return 0;
}

int check_ia32_support() {
    // What the cache names goes to file after "--": a path, never an option.
    return execCmd(
        R"(PATH=/sbin:/usr/sbin${PATH:+:$PATH} ;  file -L -- `ldconfig -p | grep "/libc\.so" | sed -e 's/^.* => //'` 2>/dev/null | grep -q 'ELF 32-bit')");
}

int check_debian_x64() {
    if (check_file("/etc/lsb-release") != 0) return 1;
    return machine_is_x86_64() ? 0 : 1;
}

int check_selinux() { return execCmd("./installer/check_selinux.sh 2>&1") == 0 ? 1 : 0; }

int check_disk_space(char* message, std::size_t size) {
    CapturedText output;
    const int code = execCmd2("./installer/check_disk_space.sh 2>&1", &output);
    if (code == 0) return 0;
    if (code != 2) return -1;
    if (message && size > 0)
        copy_cut(message, size,
                 output.has_text() ? output.c_str() : "There is not enough space on the disk.");
    return 1;
}
