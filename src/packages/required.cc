#include "packages/required.h"

#include <cstdio>

#include "base/exit.h"
#include "base/product.h"
#include "packages/conduct.h"
#include "packages/list.h"
#include "ui/dialog.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/status.h"
#include "ui/text.h"

CapturedText opt_packages_not_installed;

namespace {

constexpr int kLocked = 123;
constexpr int kNoPackageManager = 124;

// The captured list as the list operations take it: null when the script
// printed nothing.
char* list_text(CapturedText& captured) { return captured.has_text() ? captured.data() : nullptr; }

// The dialogs' text rows besides the header, the help line and the window
// around the text: the error dialog's (reflowed to about 60 columns) and a
// question's (to dialog_width - 2).
constexpr int kErrorWidth = 55;
constexpr int kErrorOtherRows = 3 + 10;
constexpr int kQuestionOtherRows = 3 + 8;

// The rows a dialog's text may take on this screen; 0 (no limit) without one.
int text_rows(int other_rows) {
    if (!innewt) return 0;
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    return rows - other_rows > 1 ? rows - other_rows : 1;
}

// The format with every "%%" made "%%%%": what it gives is a format again,
// with the same literal percent signs.
std::string doubled_percents(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        out += *p;
        if (p[0] == '%' && p[1] == '%') {
            out += "%%%";
            ++p;
        }
    }
    return out;
}

// Ends the run with a message that embeds the package list.
[[noreturn]] void fail_with_list(const char* format, CapturedText& list) {
    Error(1, "%s",
          list_message(format, list, kErrorWidth, text_rows(kErrorOtherRows)).c_str());
}

}  // namespace

// A message built around the package list in display form. The list is
// data: it fills the translated format and never becomes one. A list too
// long for the dialog is cut at a whole line and counted, so that what the
// message says after the list, its question above all, stays in sight.
std::string list_message(const char* format, CapturedText& list, int width, int rows) {
    prepare_output_message(list_text(list));
    // Only the list's head can show; the rest is only counted, so that a
    // list of any size costs no copy of it. The text ends at its first NUL.
    ListHead head = list_head(list.c_str());
    // The lines are measured by newt's layout, which must not see bytes the
    // locale cannot decode.
    return fill_with_list(format, displayable(head.lines).c_str(), tr_format("... and %d more\n"),
                          width, rows, head.lines_after);
}

int download_required_packages() {
    char command[4096];
    CapturedText list;

    conduct().step(tr("Checking the packages the tools need."));
    std::snprintf(command, sizeof command, "./installer/pm.sh --check %s", product_codename);
    int result = execCmd2(command, &list);
    if (result == 0) {
        if (check_list_empty(list_text(list))) return 0;
    } else if (result == kNoPackageManager) {
        if (check_list_for_mandatory_packages(list_text(list))) {
            fail_with_list(tr_format("Installer cannot detect package manager on your system. Install "
                              "the following packages and rerun Brivane Tools installation:\n%s"),
                           list);
        }
        return 0;
    } else {
        Error(1, "%s", tr("Unable to identify the missing components."));
    }

    std::string question =
        list_message(tr_format("You need to install the following components before you can "
                        "proceed:\n%sDo you want to install them now?"),
                     list, dialog_width - 2, text_rows(kQuestionOtherRows));
    if (conduct().ask(tr("Component Installation"), question.c_str()) == 0) insExit(0);

    conduct().step(tr("Installing the packages the tools need."));
    for (int attempt = 1;; ++attempt) {
        exit_if_signalled();
        // A whole wait for the lock is bounded across the attempts: each one
        // gets what is left of it.
        int wait_left = conduct().lock_wait_left();
        if (wait_left >= 0) {
            std::snprintf(command, sizeof command,
                          "./installer/pm.sh --install %s --logfile %s --lock-wait %d",
                          product_codename, log_path, wait_left);
        } else {
            std::snprintf(command, sizeof command, "./installer/pm.sh --install %s --logfile %s",
                          product_codename, log_path);
        }
        // Each attempt answers for itself: one that prints nothing has no
        // list, rather than the list of the attempt before it.
        list.reset();
        result = execCmd3(command, &list, progress_func, nullptr);
        if (result == kLocked &&
            conduct().retry_when_locked(
                attempt, tr("Error"),
                tr("Failed to install required packages because another instance of package "
                   "manager is already running. You may retry or cancel installation."))) {
            continue;
        }
        if (result == 0) {
            if (list.has_text()) opt_packages_not_installed = std::move(list);
            conduct().step(tr("The packages the tools need are installed."));
            return 0;
        }
        if (check_list_for_mandatory_packages(list_text(list))) {
            fail_with_list(tr_format("An error occurred while installing the following packages:\n%s\n"
                              "Install these packages manually and start the Brivane Tools "
                              "installation again."),
                           list);
        }
        Error(1, "%s", tr("An unknown error occurred while installing the required packages."));
    }
}

void show_optional_packages() {
    if (!opt_packages_not_installed.has_text()) return;
    // The product name goes in first; the list's place stays "%s". The
    // translation's "%%" are doubled, so that they are still text when the
    // list fills the result.
    std::string notice = doubled_percents(
        tr_format("%s was successfully installed, but we recommend you to install the "
                  "following packages as well:\n%s"));
    char format[4096];
    std::snprintf(format, sizeof format, notice.c_str(), PRODUCT_NAME, "%s");
    // The notice scrolls, and nothing follows the list: only its size counts.
    std::string message = list_message(format, opt_packages_not_installed, 0, 0);
    conduct().notice(message.c_str(), tr("Ok"), tr("Components installation"));
    opt_packages_not_installed.reset();
}
