#include "base/console_level.h"

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "base/instance.h"
#include "base/log.h"
#include "base/seams.h"

int console_levels[4] = {0, 0, 0, 0};

namespace {

// The levels as read, formatted as the kernel takes them: formatted at
// start-up, so that putting them back needs nothing but open, write and
// close, from a crash handler too.
char found_text[64] = {};
std::size_t found_length = 0;

bool read_levels(int levels[4]) {
    FILE* file = std::fopen(seams().printk_path, "re");
    if (!file) return false;
    int n = std::fscanf(file, "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]);
    std::fclose(file);
    return n == 4;
}

// Async-signal-safe. True when the kernel took the whole text.
bool write_text(const char* text, std::size_t length) {
    int fd = ::open(seams().printk_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t written = ::write(fd, text, length);
    ::close(fd);
    return written == static_cast<ssize_t>(length);
}

bool write_levels(const int levels[4]) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%d %d %d %d\n", levels[0], levels[1], levels[2],
                          levels[3]);
    return n > 0 && write_text(text, static_cast<std::size_t>(n));
}

// The record of the levels goes with their restoring; when the kernel did
// not take them back, it stays for the next run to try again. The same on
// every way out, a crash's included: async-signal-safe.
void put_back_levels(bool) {
    if (write_text(found_text, found_length))
        drop_level_record();
    else
        leave_level_record();
}

}  // namespace

const StartChange kConsoleLevel{"console level", put_back_levels};

void setup_console_level() {
    int levels[4];
    if (!read_levels(levels)) {
        write_log("Failed to setup console printk level.\n");
        return;
    }
    std::copy(levels, levels + 4, console_levels);
    int n = std::snprintf(found_text, sizeof found_text, "%d %d %d %d\n", levels[0], levels[1],
                          levels[2], levels[3]);
    found_length = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Kept outside the process too, for the next run to restore should
    // this one be killed before it can.
    keep_level_record(levels);
    // Only emergency, alert and critical messages, or the lowest level the
    // kernel allows when that is higher. A mark of its own, not a level of
    // zero: every value the kernel allows, 0 included, is one to restore.
    levels[0] = std::max(levels[2], 3);
    change_made(kConsoleLevel);
    write_levels(levels);
}

void restore_console_level() { put_back_now(kConsoleLevel); }

bool put_console_levels(const int levels[4]) { return write_levels(levels); }
