// The screen's part of the session: newt started, restarted and taken down,
// and the header every start draws again.
#include <string>

#include <newt.h>

#include "base/console_level.h"
#include "base/session.h"
#include "base/signals.h"
#include "base/terminal_modes.h"
#include "ui/screen.h"

namespace {

std::string root_text;
std::string help_line;

// Taking the screen down: on a dead terminal there is nothing to give back,
// and newt's teardown must not write to it. Nothing of newt is
// async-signal-safe: a crash leaves the screen to the terminal's modes.
void take_screen_down(bool in_crash) {
    if (in_crash || !terminal_alive()) return;
    newtFinished();
    session().screen_torn_down = true;
}

}  // namespace

const StartChange kScreen{"screen", take_screen_down};

void keep_header(const char* root, const char* help) {
    root_text = root ? root : "";
    help_line = help ? help : "";
}

void draw_header() {
    if (!help_line.empty()) newtPushHelpLine(help_line.c_str());
    if (!root_text.empty()) newtDrawRootText(0, 0, root_text.c_str());
}

bool restart_screen() {
    // newt keeps the screen at the size it started with: it starts again
    // at the new size.
    newtFinished();
    if (newtInit() < 0) return false;
    watch_resizes();
    newtCls();
    draw_header();
    newtRefresh();
    return true;
}

bool start_screen() {
    Session& s = session();
    const std::size_t mark = s.depth();
    install_signal_handlers();
    setup_console_level();
    save_terminal_modes();
    s.in_screen_init = 1;
    int started = newtInit();
    s.in_screen_init = 0;
    if (started < 0) {
        s.unwind_to(mark);
        return false;
    }
    change_made(kScreen);
    // In place of newt's own handler, which makes newt take the new size
    // as its screen's while its buffers keep the old one.
    watch_resizes();
    newtCls();
    innewt = 1;
    return true;
}
