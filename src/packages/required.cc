#include "packages/required.h"

#include <cstdio>

#include "base/exit.h"
#include "base/product.h"
#include "packages/list.h"
#include "ui/dialog.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/status.h"

CapturedText opt_packages_not_installed;

namespace {

constexpr int kAttempts = 5;
constexpr int kLocked = 123;
constexpr int kNoPackageManager = 124;

// The captured list as the list operations take it: null when the script
// printed nothing.
char* list_text(CapturedText& captured) { return captured.has_text() ? captured.data() : nullptr; }

// Ends the run with a message that embeds the package list in display form.
// The list is data: it fills the translated format and never becomes one.
[[noreturn]] void fail_with_list(const char* format, CapturedText& list) {
    prepare_output_message(list_text(list));
    char message[4096];
    std::snprintf(message, sizeof message, format, list.c_str());
    Error(1, "%s", message);
}

}  // namespace

int download_required_packages() {
    char command[4096];
    CapturedText list;

    std::snprintf(command, sizeof command, "./installer/pm.sh --check %s", product_codename);
    int result = execCmd2(command, &list);
    if (result == 0) {
        if (check_list_empty(list_text(list))) return 0;
    } else if (result == kNoPackageManager) {
        if (check_list_for_mandatory_packages(list_text(list))) {
            fail_with_list(tr("Installer cannot detect package manager on your system. Install "
                              "the following packages and rerun Brivane Tools installation:\n%s"),
                           list);
        }
        return 0;
    } else {
        Error(1, "%s", tr("Unable to identify the missing components."));
    }

    prepare_output_message(list_text(list));
    char message[4096];
    std::snprintf(message, sizeof message,
                  tr("You need to install the following components before you can "
                     "proceed:\n%sDo you want to install them now?"),
                  list.c_str());
    if (scrChoise(tr("Component Installation"), message, 1, 0) == 0) insExit(0);

    std::snprintf(command, sizeof command, "./installer/pm.sh --install %s --logfile %s",
                  product_codename, log_path);
    for (int attempt = 1;; ++attempt) {
        exit_if_signalled();
        // Each attempt answers for itself: one that prints nothing has no
        // list, rather than the list of the attempt before it.
        list.reset();
        result = execCmd3(command, &list, progress_func, nullptr);
        if (result == kLocked && attempt < kAttempts) {
            std::snprintf(message, sizeof message, "%s",
                          tr("Failed to install required packages because another instance of "
                             "package manager is already running. You may retry or cancel "
                             "installation."));
            if (scrChoiseRetry(tr("Error"), message, 1) == 0) insExit(0);
            continue;
        }
        if (result == 0) {
            if (list.has_text()) opt_packages_not_installed = std::move(list);
            return 0;
        }
        if (check_list_for_mandatory_packages(list_text(list))) {
            fail_with_list(tr("An error occurred while installing the following packages:\n%s\n"
                              "Install these packages manually and start the Brivane Tools "
                              "installation again."),
                           list);
        }
        Error(1, "%s", tr("An unknown error occurred while installing the required packages."));
    }
}

void show_optional_packages() {
    if (!opt_packages_not_installed.has_text()) return;
    prepare_output_message(opt_packages_not_installed.data());
    char message[4096];
    std::snprintf(message, sizeof message,
                  tr("%s was successfully installed, but we recommend you to install the "
                     "following packages as well:\n%s"),
                  PRODUCT_NAME, opt_packages_not_installed.c_str());
    show_message2(message, tr("Ok"), tr("Components installation"));
    opt_packages_not_installed.reset();
}
