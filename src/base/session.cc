#include "base/session.h"

#include <csignal>

#include <libintl.h>
#include <newt.h>

#include "base/exit.h"
#include "base/log.h"

int innewt = 0;

namespace {

volatile sig_atomic_t screen_down = 0;

}  // namespace

const char* tr(const char* msgid) { return gettext(msgid); }

bool start_screen() {
    install_signal_handlers();
    setup_console_level();
    save_terminal_modes();
    begin_screen_init();
    int started = newtInit();
    end_screen_init();
    if (started < 0) {
        restore_console_level();
        return false;
    }
    newtCls();
    innewt = 1;
    return true;
}

void leave_screen() {
    if (innewt && !screen_down) {
        screen_down = 1;
        newtFinished();
    }
    restore_console_level();
    report_log_refusal();
}
