#include "flow/installer.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <libgen.h>
#include <libintl.h>
#include <newt.h>
#include <unistd.h>

#include "exec/log.h"
#include "flow/exit.h"
#include "flow/product.h"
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

}  // namespace

int run_installer(int argc, char** argv) {
    // 1-3: the package root, one level above the program, is the working
    // directory for the whole run.
    static char empty_name[] = "";
    prog_name = argc > 0 && argv[0] ? argv[0] : empty_name;
    prog_path = getProgPath(prog_name);
    if (!prog_path) prog_path = argc > 0 && argv[0] ? argv[0] : empty_name;
    prog_dir = dirname(prog_path);
    int ignored = chdir(prog_dir);
    ignored = chdir("..");
    (void)ignored;

    // 4-5: locale and catalogue.
    std::setlocale(LC_ALL, "");
    char resources[4096];
    std::snprintf(resources, sizeof resources, "%s/../resources", prog_dir);
    bindtextdomain("install", resources);
    textdomain("install");

    // 6-8: profile, start line, console level.
    set_product_info();
    write_log("\n\n%s %s Installer started.\n", PRODUCT_NAME, PRODUCT_VERSION_STRING);
    install_signal_handlers();
    setup_console_level();

    // 9-10: the screen.
    begin_screen_init();
    int started = newtInit();
    end_screen_init();
    if (started < 0) {
        Error(1, "%s", tr("The screen could not be started: the installer must run on a terminal."));
    }
    newtCls();
    innewt = 1;

    // 11-12: header and welcome.
    show_header();
    show_welcome_screen();

    // 13: the action on an installed product, and the warning before it.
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

    // 14-16: required packages, the tools' script, the notice of optional
    // packages. A termination request made while a step ran keeps the next
    // step from starting.
    exit_if_signalled();
    if (action != ACTION_REMOVE) download_required_packages();
    exit_if_signalled();
    install_full();
    exit_if_signalled();
    show_optional_packages();
    exit_if_signalled();

    // 17-18: the reboot test and the finish screen.
    int reboot_required = is_reboot_required();
    exit_if_signalled();
    int reboot_chosen = show_finish_screen(action, reboot_required, 1);

    // 19-21: teardown, then the reboot from a plain terminal.
    exit_if_signalled();
    leave_screen();
    if (reboot_required && reboot_chosen) sys_reboot();
    return 0;
}
