#include "base/exit.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "base/instance.h"
#include "base/log.h"
#include "base/session.h"
#include "base/signals.h"

void set_error_presenter(ErrorPresenter presenter) { session().error_presenter = presenter; }

void end_run(int status, const char* message, MessageOn where) {
    const ErrorPresenter presenter = session().error_presenter;
    // Held to the last record: a second installer's start line must come
    // after this run's end.
    const int lock = keep_instance_lock_past_unwind();
    bool shown = false;
    if (message) {
        write_log(tr_format("Error: %s\n"), message);
        if (where == MessageOn::Dialog && innewt && presenter) {
            presenter(message);
            shown = true;
        } else if (!innewt) {
            // No screen to cover the words: they stand at once.
            std::fprintf(stderr, "%s\n", message);
            shown = true;
        }
    }
    leave_screen();
    // Written while the screen was up, the words would have gone with it.
    if (message && !shown) std::fprintf(stderr, "%s\n", message);
    write_log("Exiting with code %d\n", status);
    sync_log();
    if (lock >= 0) ::close(lock);
    std::exit(status);
}

void end_with_error(int code, const char* message) { end_run(code, message, MessageOn::Dialog); }

void insExit(int code) { end_run(code, nullptr, MessageOn::Terminal); }

void exit_if_signalled() {
    int signo = stop_signal();
    if (!signo) return;
    write_log("Stopped by signal %d.\n", signo);
    insExit(128 + signo);
}
