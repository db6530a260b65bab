#include "ui/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "exec/command.h"
#include "ui/screen.h"
#include "ui/text.h"

void winStatus(int width, int height, const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = format_growing(format, args);
    va_end(args);
    if (!text) return;
    if (innewt) {
        // The spinner's thread draws here too: on a dead terminal nothing is
        // drawn, and the main thread ends the run at its next step.
        if (!terminal_alive()) {
            std::free(text);
            return;
        }
        newtCenteredWindow(width, height, title);
        newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
        newtTextboxSetText(box, displayable(text).c_str());
        // The form only draws the text; the window stays until winStatusStop.
        Form form(newtForm(nullptr, nullptr, 0));
        newtFormAddComponent(form, box);
        newtDrawForm(form);
        newtRefresh();
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    std::free(text);
}

void winStatusStop() {
    if (innewt) {
        if (terminal_alive()) newtPopWindow();
    } else {
        std::fputs(tr("Done\n"), stdout);
        std::fflush(stdout);
    }
}

namespace {

// Takes a spinner frame's window off newt's window stack and off the screen
// newt keeps, but sends nothing to the terminal yet: the next frame's
// refresh then sends only the cells that differ from the frame before (the
// spinner character), where a refresh here would send the screen beneath
// the window and the next frame the whole window again, some 1.4 KB a
// frame, more than a serial console carries.
void pop_frame() {
    if (terminal_alive()) newtPopWindowNoRefresh();
}

}  // namespace

void* progress_func(void* arg) {
    auto* block = static_cast<ActivityBlock*>(arg);
    // Signals sent to the process are the main thread's: their handlers
    // (the resize count, the termination requests) then never run beside
    // it on this one. A fault of this thread's own still reaches the crash
    // handler.
    sigset_t sent;
    sigfillset(&sent);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&sent, fault);
    pthread_sigmask(SIG_BLOCK, &sent, nullptr);
    if (!innewt) return nullptr;
    static constexpr char kCycle[] = {'|', '/', '-', '\\'};
    int position = 0;
    char spinner[2] = {kCycle[position], '\0'};
    constexpr long kFrameMicroseconds = 200000;
    bool first = true;
    do {
        position = (position + 1) % 4;
        spinner[0] = kCycle[position];
        winStatus(50, 5, nullptr, tr_format("%s %s"), block->message, spinner);
        // The first frame stands its whole time, so that even a command
        // that has ended at once is seen to run; a later one goes as soon
        // as the command has ended.
        if (first)
            usleep(kFrameMicroseconds);
        else
            block->wait_stopped(kFrameMicroseconds);
        first = false;
        pop_frame();
    } while (block->running.load(std::memory_order_acquire) != 0 && terminal_alive());
    // The last frame's window goes from the terminal too.
    if (terminal_alive()) newtRefresh();
    return nullptr;
}
