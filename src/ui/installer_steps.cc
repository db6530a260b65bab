#include "ui/installer_steps.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit.h"
#include "base/log.h"
#include "files/filetype.h"
#include "host/files.h"
#include "host/heap_text.h"
#include "ui/dialog.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/select.h"
#include "ui/textfile.h"

namespace {

// The longest report, as every text composed for a screen.
constexpr std::size_t kReportLimit = 4095;

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// Appends the line of one missing archive to the report: a newline, "file '",
// the path as it stands, "': " and the reason. The translated format holds
// the report so far as its first argument, which is left empty here: the
// report is only ever appended to, never formatted into itself. A line that
// would make the report too long is left out.
void report_missing(std::string& report, const char* path, const char* reason) {
    if (report.size() + std::strlen(path) + 50 > kReportLimit) return;
    std::string line = formatted(tr_format("%s\nfile '%s': %s"), "", path, reason);
    if (report.size() + line.size() <= kReportLimit) report += line;
}

}  // namespace

void ask_xen_installation(int* choice) {
    // The labels are shown as they stand.
    const SelectItem items[] = {
        {"Migrate the entire server", 1},
        {"Migrate Xen virtual machines only", 2},
        {nullptr, 0},
    };
    int answer = scrSelectAction(tr("Xen Virtualization Layer Detected"),
                                 tr("The installer has detected the Xen virtualization layer on "
                                    "the server. Please choose what you want to migrate to the "
                                    "Brivane server."),
                                 items, 0);
    if (answer <= 0) insExit(0);
    if (answer == 1) {
        *choice = 0;
    } else if (answer == 2) {
        *choice = 1;
    } else {
        write_log("internal error: action %i\n", answer);
        insExit(0);
    }
}

int license_agreement_show() {
    // "./" as the start looks in the working directory only.
    HeapText path(get_filename("./", "LICENSE"));
    if (!path) Error(1, tr_format("License agreement file '%s' cannot be found"), "LICENSE");
    return scrAgreement(tr("License Agreement"), 0, path.get(), 0);
}

int check_archive_packages(const char* const* archives) {
    std::string report;
    bool present = false;
    for (const char* const* archive = archives; *archive; ++archive) {
        // The reason is the one the failed examination left, taken before
        // anything else can change it; an entry of another kind leaves none.
        errno = 0;
        int missing = check_file(*archive);
        int error = errno;
        if (!missing) {
            present = true;
            continue;
        }
        report_missing(report, *archive, error ? std::strerror(error) : tr("not a regular file"));
    }
    if (report.empty()) return 1;
    if (present) return scrChoise(tr("Warning"), report.c_str(), 1, 0);
    Error(1, tr_format("An error occurred when checking archives: %s"), report.c_str());
}
