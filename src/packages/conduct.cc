#include "packages/conduct.h"

#include "base/exit.h"

#include "ui/dialog.h"
#include "ui/finish.h"
#include "ui/question.h"
#include "ui/screen.h"
#include "ui/status.h"

namespace {

// The retry question comes at most this many times; the attempt after the
// last one that finds the lock held fails like any other.
constexpr int kLockedQuestions = 4;

int ask_on_screen(const char* title, const char* text) { return scrChoise(title, text, 1, 0); }

bool retry_on_screen(int attempt, const char* title, const char* text) {
    if (attempt > kLockedQuestions) return false;
    if (scrChoiseRetry(title, text, 1) == 0) insExit(0);
    return true;
}

void notice_on_screen(const char* text, const char* button, const char* title) {
    show_message2(text, button, title);
}

void status_window(const char* text) { winStatus(50, 5, nullptr, "%s", text); }

void status_window_down(const char*) { winStatusStop(); }

// The screens show every step in a window of its own.
void no_line(const char*) {}

int finish_screen(int, const char* title, const char* text, int reboot_offered, int reboot_focus) {
    return scrFinished(title, text, reboot_offered, reboot_focus);
}

// The screens' attempts each wait as long as the package script lets its
// package manager wait, and the retry question comes between them.
int script_lock_wait() { return -1; }

const Conduct kScreens{addNewtHeader,      ask_on_screen, retry_on_screen, notice_on_screen,
                       status_window,      status_window_down, no_line,    finish_screen,
                       script_lock_wait};

const Conduct* current = nullptr;

}  // namespace

const Conduct& screen_conduct() { return kScreens; }

const Conduct& conduct() { return current ? *current : kScreens; }

void set_conduct(const Conduct* chosen) { current = chosen; }
