#include "flow/tools.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/product.h"
#include "exec/command.h"
#include "packages/conduct.h"
#include "ui/dialog.h"
#include "ui/screen.h"
#include "ui/status.h"

int install_full() {
    const char* word = get_action_name(static_cast<unsigned int>(action));
    char text[4096];
    std::snprintf(text, sizeof text, tr_format("Please wait while %s is in progress"), word);
    conduct().work_begins(text);
    run_installation();
    conduct().work_ends(tr("Done\n"));
    return 1;
}

int run_installation() {
    char command[4096];
    const char* failure;
    if (action == ACTION_REMOVE && installed_tree_damaged()) {
        // The package's own script rebuilds the lost manifest from the
        // package's files, keeping whatever is not the tools'.
        write_log("The installed tools' script or manifest is empty or unreadable: the removal "
                  "is the package's own script's.\n");
        std::snprintf(command, sizeof command, "%s", "./install --remove");
        failure = tr_format(
            "An error occurred when removing Brivane Tools. Please go to %s for more "
            "information.");
    } else if (action == ACTION_REMOVE) {
        std::snprintf(command, sizeof command, "%s --remove", INSTALLED_SCRIPT);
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

bool sys_reboot() {
    write_log("Guest OS is going to reboot.\n");
    // The run's records on the disk before the machine goes down.
    sync_log();
    if (std::system("/sbin/shutdown -r 0") == 0) return true;
    write_log("Error: reboot can not be invoked.\n");
    return false;
}
