#include "ui/finish.h"

#include <cstdio>
#include <cstring>

#include <newt.h>

#include "ui/screen.h"
#include "ui/text.h"

namespace {

// The finish screens keep their own width, whatever the other dialogs use.
constexpr int kFinishWidth = 60;

// " Exit " and, with the reboot flag, "Reboot" right beside it, the pair at
// the right end of the row. Nothing is made in plain mode, where no form
// would take the buttons over.
newtGrid finishButtons(int width, newtComponent* reboot, newtComponent* exit, int withReboot) {
    *reboot = nullptr;
    *exit = nullptr;
    if (!innewt) return nullptr;
    newtGrid grid = newtCreateGrid(withReboot ? 2 : 1, 1);
    const char* exitLabel = tr(" Exit ");
    const char* rebootLabel = tr("Reboot");
    *exit = newtButton(-1, -1, exitLabel);
    if (withReboot) *reboot = newtButton(-1, -1, rebootLabel);
    // Byte lengths of the labels and five columns of frame per button.
    int pad = width - static_cast<int>(std::strlen(exitLabel)) - 12;
    if (withReboot) pad -= static_cast<int>(std::strlen(rebootLabel));
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *exit, pad, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    if (withReboot)
        newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, *reboot, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                         0);
    return grid;
}

// The finish screen with an optional check box between the text and the
// buttons; 1 when "Reboot" ended it.
int run_finished(const char* title, const char* text, const char* checkLabel, char* checkValue,
                int withReboot, int focusReboot) {
    newtComponent reboot = nullptr, exit = nullptr;
    newtGrid buttons = finishButtons(kFinishWidth, &reboot, &exit, withReboot);
    newtComponent box =
        newtTextboxReflowed(-1, -1, displayable(text).data(), kFinishWidth - 2, 0, 0, 0);
    newtComponent check =
        checkValue ? newtCheckbox(-1, -1, displayable(checkLabel).c_str(), *checkValue, nullptr,
                                  checkValue)
                   : nullptr;

    newtGrid grid = newtCreateGrid(1, check ? 3 : 2);
    int row = 0;
    newtGridSetField(grid, 0, row++, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
    if (check)
        newtGridSetField(grid, 0, row++, NEWT_GRID_COMPONENT, check, 0, 0, 0, 0,
                         NEWT_ANCHOR_LEFT, 0);
    newtGridSetField(grid, 0, row, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0,
                     NEWT_GRID_FLAG_GROWX);

    Form form;
    Window window(grid, form, title);

    newtFormSetCurrent(form, withReboot && reboot && focusReboot ? reboot : exit);
    // Escape is " Exit "; F12 also leaves without a reboot.
    FormEnd end = run_form(form, exit);
    return reboot && end.component == reboot ? 1 : 0;
}

}  // namespace

int scrFinished(const char* title, const char* text, int withReboot, int focusReboot) {
    if (!innewt) {
        std::printf("%s\n", text);
        return 0;
    }
    return run_finished(title, text, nullptr, nullptr, withReboot, focusReboot);
}

int scrFinishedWithCheckBox(const char* title, const char* text, const char* checkLabel,
                            int* checkedPlace, int withReboot, int focusReboot) {
    char mark = *checkedPlace ? '*' : ' ';
    if (!innewt) {
        std::printf("%s\n", text);
        return 0;
    }
    int result = run_finished(title, text, checkLabel, &mark, withReboot, focusReboot);
    // newt's default states: " " clear, "*" marked.
    *checkedPlace = mark == '*' ? 1 : 0;
    return result;
}
