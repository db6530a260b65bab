#include "flow/screens.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit.h"
#include "base/log.h"
#include "base/product.h"
#include "base/catalogue.h"
#include "base/session.h"
#include "ui/select.h"

void show_header(const Front& front) {
    char text[4096];
    std::snprintf(text, sizeof text,
                  tr_format("%s Installer - Copyright (C) 2026 Brivane. All rights reserved."),
                  PRODUCT_NAME);
    front.header(text);
}

bool show_welcome_screen(const Front& front) {
    char title[4096];
    char text[4096];
    std::snprintf(title, sizeof title, tr_format("%s Installer"), PRODUCT_NAME);
    std::snprintf(
        text, sizeof text,
        tr_format(
            "Welcome to %s Installer!\n\nInformation on installing %s is available in the "
            "installation guide supplied with this package. You can consult this document for "
            "assistance before continuing.\n\nClick \"Next\" to start the installation "
            "process.\nClick \"Cancel\" at any moment to stop installing."),
        PRODUCT_NAME, PRODUCT_NAME);
    return front.ask(title, text);
}

namespace {

// Both versions, above the action choice, so that the choice is made knowing
// whether "Upgrade" puts an older version in place.
std::string versions_text() {
    std::string installed = installed_version();
    char text[4096];
    if (installed.empty()) {
        std::snprintf(text, sizeof text,
                      tr_format("The installed version of Brivane Tools is unknown; this package "
                                "holds %s.\n\n"),
                      PRODUCT_VERSION_STRING);
    } else {
        int order = compare_versions(installed, PRODUCT_VERSION_STRING);
        const char* format =
            order == 0 ? tr_format("Brivane Tools %s is installed; this package holds the same "
                                   "version, %s.\n\n")
            : order > 0 ? tr_format("Brivane Tools %s is installed; this package holds the "
                                    "older version %s.\n\n")
                        : tr_format("Brivane Tools %s is installed; this package holds the "
                                    "newer version %s.\n\n");
        std::snprintf(text, sizeof text, format, installed.c_str(), PRODUCT_VERSION_STRING);
    }
    return text;
}

}  // namespace

Outcome ask_action(int installed) {
    if (!installed) return Outcome::Go;
    // The labels are shown as they stand, untranslated.
    static const SelectItem items[] = {{"Upgrade", 1}, {"Remove", 2}, {nullptr, 0}};
    std::string text = versions_text() + tr("Please select action to perform: ");
    int choice = scrSelectAction(tr("Upgrade components"), text.c_str(), items, 0);
    if (choice <= 0) return Outcome::Cancelled;
    if (choice == 1) {
        action = ACTION_UPGRADE;
        return Outcome::Go;
    }
    if (choice == 2) {
        action = ACTION_REMOVE;
        return Outcome::Go;
    }
    write_log("inside error: action %i\n", choice);
    return Outcome::Cancelled;
}

int show_finish_screen(const Front& front, int action, int reboot_offered, int reboot_focus,
                       const std::string& note) {
    const char* title_format;
    const char* text_format;
    if (action == ACTION_UPGRADE) {
        title_format = tr_format("%s Updating Completed");
        text_format =
            tr_format("Congratulations!\n\nYou have successfully completed updating %s.\n");
    } else if (action == ACTION_REMOVE) {
        title_format = tr_format("%s Installation Completed");
        text_format = tr_format(
            "Congratulations!\n\nYou have successfully removed %s.\n\nPlease "
            "restart your virtual machine.\n");
    } else {
        title_format = tr_format("%s Installation Completed");
        text_format = tr_format(
            "Congratulations!\n\nYou have successfully completed installing "
            "%s.\n\nPlease restart your virtual machine. \n");
    }
    char text[4096];
    char title[4096];
    std::snprintf(text, sizeof text, text_format, PRODUCT_NAME_FULL);
    std::snprintf(title, sizeof title, title_format, PRODUCT_NAME);
    if (!note.empty()) {
        std::size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "\n%s\n", note.c_str());
    }
    return front.finish(action, title, text, reboot_offered, reboot_focus);
}
