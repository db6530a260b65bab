#include "flow/installer.h"

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libgen.h>
#include <libintl.h>
#include <unistd.h>

#include "base/exit.h"
#include "base/log.h"
#include "base/product.h"
#include "flow/screens.h"
#include "flow/tools.h"
#include "packages/required.h"
#include "ui/dialog.h"
#include "ui/question.h"
#include "ui/screen.h"

namespace {

const char* prog_name = nullptr;
char* prog_path = nullptr;
const char* prog_dir = nullptr;

// The program's own file. A name with a slash is resolved as given; a bare
// name was found through PATH, not in the working directory, so it, like a
// missing name, is answered by the kernel's link to the running program.
// Null when neither resolves.
char* find_program(const char* name) {
    char resolved[PATH_MAX];
    if (std::strchr(name, '/') && realpath(name, resolved)) return strdup(resolved);
    if (realpath("/proc/self/exe", resolved)) return strdup(resolved);
    return nullptr;
}

}  // namespace

int run_installer(int argc, char** argv) {
    // Signals first: from the first log record on, a write past the
    // file-size limit must fail rather than end the process.
    reset_signal_state();
    install_signal_handlers();

    // The package root, one level above the program, is the working
    // directory for the whole run; every command is relative to it, so
    // without it nothing may run.
    static char empty_name[] = "";
    prog_name = argc > 0 && argv[0] ? argv[0] : empty_name;
    prog_path = find_program(prog_name);
    bool at_package_root = false;
    if (prog_path) {
        prog_dir = dirname(prog_path);
        at_package_root = chdir(prog_dir) == 0 && chdir("..") == 0;
    } else {
        prog_dir = ".";
    }

    // Locale and catalogue.
    std::setlocale(LC_ALL, "");
    char resources[4096];
    std::snprintf(resources, sizeof resources, "%s/../resources", prog_dir);
    bindtextdomain("install", resources);
    textdomain("install");

    // Profile and start line.
    set_product_info();
    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION_STRING);
    if (!at_package_root) {
        Error(1,
              tr("The installer cannot find the installation package it belongs to (started as "
                 "\"%s\"), so it stopped before changing anything. Start it by its path inside "
                 "the unpacked package, for example ./installer/setup."),
              prog_name);
    }

    // Console level and the screen.
    if (!start_screen()) {
        Error(1, "%s", tr("The screen could not be started: the installer must run on a terminal."));
    }

    // Header and welcome.
    show_header();
    show_welcome_screen();

    // The action on an installed product, and the warning before it.
    if (get_installed()) {
        action = ask_action(0, 0);
        const char* warning =
            action == ACTION_REMOVE
                ? tr("You are about to start removing Brivane Tools. Please save your data and "
                     "close all running applications as X Server restart is possible, which may "
                     "cause data loss.\n\nDo you want to proceed to removing?")
                : tr("You are about to start upgrading Brivane Tools. Please save your data and "
                     "close all running applications as X Server restart is possible, which may "
                     "cause data loss.\n\nDo you want to proceed to upgrading?");
        if (scrChoise(tr("Warning"), warning, 1, 0) == 0) insExit(0);
    }

    // Required packages, the tools' script, the notice of optional
    // packages. A termination request made while a step ran keeps the next
    // step from starting.
    exit_if_signalled();
    if (action != ACTION_REMOVE) download_required_packages();
    exit_if_signalled();
    install_full();
    exit_if_signalled();
    show_optional_packages();
    exit_if_signalled();

    // The reboot test and the finish screen.
    int reboot_required = is_reboot_required();
    exit_if_signalled();
    int reboot_chosen = show_finish_screen(action, reboot_required, 1);

    // Teardown, then the reboot from a plain terminal.
    exit_if_signalled();
    leave_screen();
    if (reboot_required && reboot_chosen) sys_reboot();
    return 0;
}
