#include "flow/screens.h"

#include <cstdio>

#include "flow/exit.h"
#include "flow/product.h"
#include "ui/dialog.h"
#include "ui/question.h"
#include "ui/screen.h"

void show_header() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  tr("%s Installer - Copyright (C) 2026 Brivane. All rights reserved."),
                  PRODUCT_NAME);
    addNewtHeader(text);
}

int show_welcome_screen() {
    char title[4096];
    char text[4096];
    std::snprintf(title, sizeof title, tr("%s Installer"), PRODUCT_NAME);
    std::snprintf(
        text, sizeof text,
        tr("Welcome to %s Installer!\n\nInformation on installing %s is available in the "
           "installation guide supplied with this package. You can consult this document for "
           "assistance before continuing.\n\nClick \"Next\" to start the installation "
           "process.\nClick \"Cancel\" at any moment to stop installing."),
        PRODUCT_NAME, PRODUCT_NAME);
    int result = scrChoise(title, text, 1, 0);
    if (result == 0) insExit(0);
    return result;
}
