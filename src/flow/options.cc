#include "flow/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/catalogue.h"
#include "base/product.h"
#include "base/session.h"

namespace {

// A whole number of seconds from 0 to the longest wait, in decimal digits
// only (no sign, no blanks, no exponent); -1 for anything else.
int seconds_of(const char* text) {
    if (!*text || std::strlen(text) > 5) return -1;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= kMaxLockWait ? value : -1;
}

}  // namespace

Options parse_options(std::span<char* const> args) {
    Options options;
    int modes = 0;
    bool with_unattended_only = false;
    const char* bad_wait = nullptr;
    RunMode mode = RunMode::Screens;
    for (const char* arg : args) {
        if (!arg) continue;
        RunMode named = RunMode::Screens;
        if (std::strcmp(arg, "--version") == 0) named = RunMode::Version;
        else if (std::strcmp(arg, "--help") == 0) named = RunMode::Help;
        else if (std::strcmp(arg, "--status") == 0) named = RunMode::Status;
        else if (std::strcmp(arg, "--unattended") == 0) named = RunMode::Unattended;
        if (named != RunMode::Screens) {
            // The same mode twice is still one mode.
            if (named != mode) ++modes;
            mode = named;
            continue;
        }
        if (std::strcmp(arg, "--remove") == 0) {
            options.remove = with_unattended_only = true;
        } else if (std::strcmp(arg, "--reboot") == 0) {
            options.reboot = with_unattended_only = true;
        } else if (std::strcmp(arg, "--dry-run") == 0) {
            options.dry_run = with_unattended_only = true;
        } else if (std::strcmp(arg, "--lock-wait") == 0 ||
                   std::strncmp(arg, "--lock-wait=", 12) == 0) {
            with_unattended_only = true;
            int seconds = arg[11] == '=' ? seconds_of(arg + 12) : -1;
            if (seconds < 0) bad_wait = arg;
            else options.lock_wait = seconds;
        }
    }
    if (modes > 1) {
        options.wrong = tr("Only one of the options --unattended, --status, --version and --help "
                           "can be given.");
    } else if (with_unattended_only && mode != RunMode::Unattended) {
        options.wrong = tr("The options --remove, --reboot, --lock-wait and --dry-run go with "
                           "--unattended only.");
    } else if (bad_wait) {
        char text[4096];
        std::snprintf(text, sizeof text,
                      tr_format("The option --lock-wait takes a whole number of seconds from 0 to "
                                "%d, as in --lock-wait=300; \"%s\" is not one."),
                      kMaxLockWait, bad_wait);
        options.wrong = text;
    }
    options.mode = options.wrong.empty() ? mode : RunMode::Screens;
    return options;
}

std::string help_text(const char* program) {
    char text[4096];
    std::snprintf(
        text, sizeof text,
        tr_format(
            "Usage: %s [--unattended [--remove] [--reboot] [--lock-wait=SECONDS] [--dry-run]]\n"
            "       %s --status | --version | --help\n"
            "\n"
            "Installs, upgrades or removes Brivane Tools on this guest, with the distribution\n"
            "packages the tools need. Run as root from the unpacked package. Without options\n"
            "it shows its screens on the terminal and asks before it changes anything.\n"
            "\n"
            "  --unattended       the same run without a terminal and without questions:\n"
            "                     installs, or upgrades tools of another version; the\n"
            "                     missing packages are installed without asking\n"
            "  --remove           with --unattended: removes the installed tools\n"
            "  --reboot           with --unattended: reboots the guest when the tools need it\n"
            "  --lock-wait=SECONDS  with --unattended: how long to wait for another package\n"
            "                     manager to finish (0 to %d, default %d)\n"
            "  --dry-run          with --unattended: tells what the run would do (the\n"
            "                     action, the packages to install, their sizes, a reboot)\n"
            "                     and changes nothing\n"
            "  --status           tells whether the tools are installed, and their version\n"
            "  --version          prints the version of this package\n"
            "  --help             prints this text\n"
            "\n"
            "Everything a run does goes to the log %s.\n"
            "\n"
            "Exit statuses of --unattended:\n"
            "  0  done: installed, upgraded or removed, and no reboot needed (or rebooted)\n"
            "  1  failed (the message is on standard error and in the log)\n"
            "  2  a wrong call, or not run as root\n"
            "  3  nothing to do: this version is installed already, or nothing to remove\n"
            "  4  busy: another package manager kept its lock for the whole wait, or\n"
            "     another installer is running\n"
            "  5  done, and the guest needs a reboot that was not done (no --reboot)\n"
            "With --dry-run: 0 a run would change something, 3 nothing to do, 1 a run\n"
            "would fail (the reason is on standard error), 2 a wrong call.\n"
            "  128+N  stopped by signal N\n"
            "--status exits with 0 when the tools are installed and 3 when they are not.\n"),
        program, program, kMaxLockWait, kDefaultLockWait, DEFAULT_LOG_PATH);
    return text;
}

int print_status() {
    if (!get_installed()) {
        std::fputs(tr("Brivane Tools is not installed.\n"), stdout);
        return EXIT_NOTHING_TO_DO;
    }
    std::string version = installed_version();
    if (version.empty()) {
        std::fputs(tr("Brivane Tools is installed; its version is unknown.\n"), stdout);
    } else {
        std::printf(tr_format("Brivane Tools %s is installed.\n"), version.c_str());
    }
    return EXIT_DONE;
}
