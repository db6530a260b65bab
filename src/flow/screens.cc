#include "flow/screens.h"

#include <cstdio>
#include <cstring>

#include "base/exit.h"
#include "base/log.h"
#include "base/product.h"
#include "base/catalogue.h"
#include "base/session.h"
#include "packages/conduct.h"
#include "ui/select.h"

void show_header() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  tr_format("%s Installer - Copyright (C) 2026 Brivane. All rights reserved."),
                  PRODUCT_NAME);
    conduct().header(text);
}

int show_welcome_screen() {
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
    int result = conduct().ask(title, text);
    if (result == 0) insExit(0);
    return result;
}

int ask_action(int upgrade_preset, int remove_preset) {
    // The labels are shown as they stand, untranslated.
    static const SelectItem items[] = {{"Upgrade", 1}, {"Remove", 2}, {nullptr, 0}};
    int choice;
    if (upgrade_preset == 0 && remove_preset == 0) {
        choice = scrSelectAction(tr("Upgrade components"), tr("Please select action to perform: "),
                                 items, 0);
        if (choice <= 0) insExit(0);
    } else {
        choice = upgrade_preset ? 1 : 2;
    }
    if (choice == 1) return ACTION_UPGRADE;
    if (choice == 2) return ACTION_REMOVE;
    write_log("inside error: action %i\n", choice);
    insExit(0);
}

int show_finish_screen(int action, int reboot_offered, int reboot_focus, const std::string& note) {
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
    return conduct().finish(action, title, text, reboot_offered, reboot_focus);
}
