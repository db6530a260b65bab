#include "flow/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/catalogue.h"
#include "base/product.h"
#include "base/session.h"
#include "flow/exit_status.h"

namespace {

// A whole number of seconds from 0 to the longest wait, in decimal digits
// only (no sign, no blanks, no exponent; leading zeros are no part of the
// number); -1 for anything else.
int seconds_of(const char* text) {
    if (!*text) return -1;
    while (text[0] == '0' && text[1] != '\0') ++text;
    if (std::strlen(text) > 5) return -1;
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= kMaxLockWait ? value : -1;
}

std::string formatted(const char* format, const char* word) {
    char text[4096];
    std::snprintf(text, sizeof text, format, word);
    return text;
}

// What the words of a call said, before the verdict on them.
struct Reading {
    int modes = 0;
    bool with_unattended_only = false;
    const char* bad_wait = nullptr;
    // The first word an unattended run does not know, and a mode given a
    // value (--unattended=yes), which no mode takes.
    const char* unknown = nullptr;
    const char* mode_with_value = nullptr;
    bool after_end = false;
    RunMode mode = RunMode::Screens;
};

// The mode a word names; Screens for a word that names none.
RunMode mode_named(const char* arg) {
    if (std::strcmp(arg, "--version") == 0) return RunMode::Version;
    if (std::strcmp(arg, "--help") == 0) return RunMode::Help;
    if (std::strcmp(arg, "--status") == 0) return RunMode::Status;
    if (std::strcmp(arg, "--unattended") == 0) return RunMode::Unattended;
    return RunMode::Screens;
}

void read_word(const char* arg, Options& options, Reading& r) {
    if (r.after_end) {
        if (!r.unknown) r.unknown = arg;
        return;
    }
    RunMode named = mode_named(arg);
    if (named != RunMode::Screens) {
        // The same mode twice is still one mode.
        if (named != r.mode) ++r.modes;
        r.mode = named;
        return;
    }
    if (std::strcmp(arg, "--remove") == 0) {
        options.remove = r.with_unattended_only = true;
    } else if (std::strcmp(arg, "--reboot") == 0) {
        options.reboot = r.with_unattended_only = true;
    } else if (std::strcmp(arg, "--allow-downgrade") == 0) {
        options.allow_downgrade = r.with_unattended_only = true;
    } else if (std::strcmp(arg, "--reinstall") == 0) {
        options.reinstall = r.with_unattended_only = true;
    } else if (std::strcmp(arg, "--json") == 0) {
        options.json = true;
    } else if (std::strcmp(arg, "--dry-run") == 0) {
        options.dry_run = r.with_unattended_only = true;
    } else if (std::strcmp(arg, "--lock-wait") == 0 || std::strncmp(arg, "--lock-wait=", 12) == 0) {
        r.with_unattended_only = true;
        int seconds = arg[11] == '=' ? seconds_of(arg + 12) : -1;
        if (seconds < 0) r.bad_wait = arg;
        else options.lock_wait = seconds;
    } else if (std::strncmp(arg, "--unattended=", 13) == 0) {
        if (!r.mode_with_value) r.mode_with_value = arg;
    } else {
        // "--" ends the options; nothing may follow it unseen.
        if (std::strcmp(arg, "--") == 0) r.after_end = true;
        if (!r.unknown) r.unknown = arg;
    }
}

// Why the call is wrong (translated); empty for a sound call.
std::string wrong_call(const Options& options, const Reading& r) {
    if (r.mode_with_value) {
        return formatted(tr_format("The option --unattended takes no value: \"%s\" is not an "
                                   "option of the installer."),
                         r.mode_with_value);
    }
    if (r.modes > 1) {
        return tr("Only one of the options --unattended, --status, --version and --help can be "
                  "given.");
    }
    if (r.with_unattended_only && r.mode != RunMode::Unattended) {
        return tr("The options --remove, --reboot, --lock-wait, --allow-downgrade, --reinstall "
                  "and --dry-run go with --unattended only.");
    }
    if (options.json && r.mode != RunMode::Status) return tr("The option --json goes with --status only.");
    if (r.mode == RunMode::Unattended && r.unknown) {
        return formatted(tr_format("\"%s\" is not an option of the installer, and an unattended "
                                   "run takes only its own options; nothing was changed."),
                         r.unknown);
    }
    if (options.remove && options.reinstall)
        return tr("The options --remove and --reinstall cannot be given together.");
    if (!r.bad_wait) return "";
    char text[4096];
    std::snprintf(text, sizeof text,
                  tr_format("The option --lock-wait takes a whole number of seconds from 0 to %d, "
                            "as in --lock-wait=300; \"%s\" is not one."),
                  kMaxLockWait, r.bad_wait);
    return text;
}

}  // namespace

Options parse_options(std::span<char* const> args) {
    Options options;
    Reading reading;
    for (const char* arg : args)
        if (arg) read_word(arg, options, reading);
    options.wrong = wrong_call(options, reading);
    options.mode = options.wrong.empty() ? reading.mode : RunMode::Screens;
    return options;
}

namespace {

// The usage and the options.
std::string usage_text(const char* program) {
    char text[8192];
    std::snprintf(
        text, sizeof text,
        tr_format(
            "Usage: %s [--unattended [--remove] [--reboot] [--lock-wait=SECONDS]\n"
            "                        [--allow-downgrade] [--reinstall] [--dry-run]]\n"
            "       %s --status [--json] | --version | --help\n"
            "\n"
            "Installs, upgrades or removes Brivane Tools on this guest, with the distribution\n"
            "packages the tools need. Run as root from the unpacked package. Without options\n"
            "it shows its screens on the terminal and asks before it changes anything.\n"
            "\n"
            "  --unattended       the same run without a terminal and without questions:\n"
            "                     installs, or upgrades tools of an older version, or\n"
            "                     completes a change that was cut off; the missing\n"
            "                     packages are installed without asking. Any other\n"
            "                     argument with it is a wrong call\n"
            "  --remove           with --unattended: removes the installed tools\n"
            "  --reboot           with --unattended: reboots the guest when the tools need it\n"
            "  --lock-wait=SECONDS  with --unattended: how long to wait in all for another\n"
            "                     package manager to finish (0 to %d, default %d)\n"
            "  --allow-downgrade  with --unattended: installs this package over a newer\n"
            "                     installed version\n"
            "  --reinstall        with --unattended: installs this version again when it is\n"
            "                     installed already (a repair)\n"
            "  --dry-run          with --unattended: tells what the run would do (the\n"
            "                     action, the packages to install, their sizes, a reboot)\n"
            "                     and changes nothing\n"
            "  --status           tells whether the tools are installed, and their version\n"
            "  --json             with --status: the same as one JSON object on one line,\n"
            "                     never translated: {\"installed\": VERSION or null,\n"
            "                     \"package\": VERSION, \"unfinished\": true or false,\n"
            "                     \"reboot_needed\": true or false}\n"
            "  --version          prints the version of this package\n"
            "  --help             prints this text\n"
            "\n"),
        program, program, kMaxLockWait, kDefaultLockWait);
    return text;
}

// Where a run's records go, what it does with its environment, and the exit
// statuses.
std::string notes_text() {
    char text[4096];
    std::snprintf(
        text, sizeof text,
        tr_format(
            "Everything a run does goes to the log %s.\n"
            "A signal that was ignored when the run started (nohup, a background job) stays\n"
            "ignored, SIGTERM excepted; a reader of the output that goes away does not stop\n"
            "the run. As root, its commands get /usr/local/sbin, /usr/sbin and /sbin in front\n"
            "of the PATH it was started with.\n"
            "\n"
            "Exit statuses of --unattended:\n"
            "  0  done: installed, upgraded or removed, and no reboot needed (or rebooted)\n"
            "  1  failed (the message is on standard error and in the log)\n"
            "  2  a wrong call, or not run as root\n"
            "  3  nothing to do: this version is installed already, a newer version is\n"
            "     installed (without --allow-downgrade), or nothing to remove\n"
            "  4  busy: another package manager kept its lock for the whole wait, or\n"
            "     another installer is running\n"
            "  5  done, and the guest needs a reboot that was not done (no --reboot, or the\n"
            "     reboot command failed: then standard error says so)\n"
            "  128+N  stopped by signal N\n"
            "With --dry-run: 0 a run would change something, 3 nothing to do, 1 a run\n"
            "would fail (the reason is on standard error), 2 a wrong call.\n"
            "Exit statuses of --status, with or without --json:\n"
            "  0  installed    3  not installed    6  a change was cut off: an installation,\n"
            "     upgrade or removal did not finish, and the next run completes it\n"
            "  1  the answer could not be written\n"
            "--version and --help exit with 1 when their output cannot be written.\n"),
        DEFAULT_LOG_PATH);
    return text;
}

}  // namespace

std::string help_text(const char* program) { return usage_text(program) + notes_text(); }

int print_status(bool json) {
    const bool installed = get_installed() != 0;
    const bool unfinished = change_unfinished();
    const bool reboot = reboot_marked();
    std::string version = installed ? installed_version() : std::string();
    int status = unfinished ? EXIT_UNFINISHED : installed ? EXIT_DONE : EXIT_NOTHING_TO_DO;
    if (json) {
        // The versions hold letters, digits and ".+~:_-" only: nothing to
        // escape. Installed tools whose version cannot be read give "".
        std::string installed_value = installed ? "\"" + version + "\"" : "null";
        std::printf("{\"installed\": %s, \"package\": \"%s\", \"unfinished\": %s, "
                    "\"reboot_needed\": %s}\n",
                    installed_value.c_str(), PRODUCT_VERSION_STRING, unfinished ? "true" : "false",
                    reboot ? "true" : "false");
        return status;
    }
    if (!installed) {
        std::fputs(tr("Brivane Tools is not installed.\n"), stdout);
    } else if (version.empty()) {
        std::fputs(tr("Brivane Tools is installed; its version is unknown.\n"), stdout);
    } else {
        std::printf(tr_format("Brivane Tools %s is installed.\n"), version.c_str());
    }
    // The sentence stays one line for what scripts read of it; a cut-off
    // change, a state of its own, adds one. The reboot mark is the object's.
    if (unfinished) {
        std::fputs(tr("An installation, upgrade or removal of Brivane Tools was cut off before it "
                      "finished; the next run of the installer completes it.\n"),
                   stdout);
    }
    return status;
}
