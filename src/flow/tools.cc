#include "flow/tools.h"

#include <cstdio>

#include "base/catalogue.h"
#include "base/log.h"
#include "base/product.h"
#include "base/session.h"
#include "exec/command.h"
#include "ui/dialog.h"

bool remove_by_package_script = false;

int install_full(const Front& front) {
    const char* word = get_action_name(static_cast<unsigned int>(action));
    char text[4096];
    std::snprintf(text, sizeof text, tr_format("Please wait while %s is in progress"), word);
    front.work_begins(text);
    run_installation();
    front.work_ends(tr("Done\n"));
    return 1;
}

int run_installation() {
    char command[4096];
    const char* failure;
    if (action == ACTION_REMOVE) {
        // An installed script or manifest that a power cut left empty cannot
        // remove the tools: the package's own script rebuilds the lost
        // manifest from the package's files, keeping whatever is not the
        // tools'.
        const bool damaged = !remove_by_package_script && installed_tree_damaged();
        if (damaged) {
            write_log("The installed tools' script or manifest is empty or unreadable: the removal "
                      "is the package's own script's.\n");
        }
        std::snprintf(command, sizeof command, "%s --remove",
                      remove_by_package_script || damaged ? "./install" : INSTALLED_SCRIPT);
        failure = tr_format(
            "An error occurred when removing Brivane Tools. Please go to %s for more "
            "information.");
    } else {
        std::snprintf(command, sizeof command, "%s", "./install --install");
        failure = tr_format(
            "An error occurred when installing Brivane Tools. Please go to %s for more "
            "information.");
    }
    if (execCmd(command) != 0) Error(1, failure, DEFAULT_LOG_PATH);
    return 0;
}

int is_reboot_required() {
    return execCmd("./installer/detect-xserver.sh -v >/dev/null 2>&1") == 0 ? 1 : 0;
}

bool sys_reboot(CommandResult* how) {
    write_log("Guest OS is going to reboot.\n");
    // The run's records on the disk before the machine goes down.
    sync_log();
    // Through the runner, its standard input /dev/null rather than the
    // terminal; what it prints is logged, and its end is told below in the
    // log's own words.
    CommandResult result = run_logged_command(kRebootCommand, EndRecord::caller_tells);
    if (how) *how = result;
    if (result.end == CommandResult::End::exited && result.value == 0) return true;
    write_log("Error: reboot can not be invoked.\n");
    return false;
}
