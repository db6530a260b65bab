#include "flow/unattended.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>

#include "base/catalogue.h"
#include "base/exit.h"
#include "base/signals.h"
#include "base/log.h"
#include "base/product.h"
#include "base/session.h"
#include "flow/exit_status.h"
#include "flow/tools.h"
#include "ui/status.h"
#include "ui/screen.h"
#include "ui/text.h"

namespace {

// How long a held lock is left alone before the next attempt.
constexpr long kLockRetryMs = 3000;

Options run_options;
// When the first install attempt started (monotonic milliseconds), the start
// of the whole wait for a package manager's lock; -1 until it has.
long long lock_wait_start = -1;
// What the finish line of an installation over installed tools says.
enum class FinishKind { Upgraded, Downgraded, Reinstalled, Completed };
FinishKind finish_kind = FinishKind::Upgraded;

long long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What is left of the whole wait, in milliseconds (0 or less once spent);
// the wait starts at the first call.
long long lock_wait_left_ms() {
    long long now = monotonic_ms();
    if (lock_wait_start < 0) lock_wait_start = now;
    return static_cast<long long>(run_options.lock_wait) * 1000 - (now - lock_wait_start);
}

// Waits `ms` milliseconds, or less when a termination signal arrives: the
// next attempt then stops the run.
void pause_for(long long ms) {
    const long long end = monotonic_ms() + ms;
    for (;;) {
        long long left_ms = end - monotonic_ms();
        if (left_ms <= 0 || stop_signal() != 0) return;
        struct pollfd watch = {signal_pipe_fd(), POLLIN, 0};
        int ready = ::poll(&watch, watch.fd >= 0 ? 1 : 0, static_cast<int>(left_ms));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) return;
    }
}

void no_header(const char*) {}

// The option is the consent: every question goes on.
bool always_go_on(const char*, const char*) { return true; }

// Before each install attempt: the whole seconds left of the wait, which
// starts with the first attempt, for the package manager to wait inside it.
int lock_wait_left() {
    long long left = lock_wait_left_ms();
    return left > 0 ? static_cast<int>(left / 1000) : 0;
}

LockAnswer wait_for_lock(int attempt, const char*, const char*) {
    long long left_ms = lock_wait_left_ms();
    long waited = static_cast<long>((monotonic_ms() - lock_wait_start) / 1000);
    if (left_ms <= 0) {
        write_log("The package manager's lock was still held after %ld s of waiting (at most %d "
                  "s), after %d attempts.\n",
                  waited, run_options.lock_wait, attempt);
        return LockAnswer::WaitSpent;
    }
    long long pause_ms = left_ms < kLockRetryMs ? left_ms : kLockRetryMs;
    if (attempt == 1) {
        progress_line(tr("Another package manager holds its lock; waiting for it to finish."));
    }
    write_log("The package manager's lock is held (attempt %d); trying again in %lld s, after %ld "
              "s of waiting (at most %d s).\n",
              attempt, (pause_ms + 999) / 1000, waited, run_options.lock_wait);
    pause_for(pause_ms);
    return LockAnswer::Retry;
}

std::string wait_spent_message() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  tr_format("Another instance of the package manager kept its lock for the whole "
                            "wait of %d seconds, so the required packages were not installed and "
                            "nothing else was changed. Start the installation again once it has "
                            "finished, or give a longer --lock-wait."),
                  run_options.lock_wait);
    return text;
}

void notice_lines(const char* text, const char*, const char*) { progress_line(text); }

void work_line(const char* text) { progress_line(text); }

// The screens' status window words its action into one sentence; a line
// of its own says it whole, in every language.
void tools_script_line(const char*) {
    if (action == ACTION_REMOVE || action == ACTION_REMOVE2) {
        progress_line(tr("Removing the tools with their script; please wait."));
    } else if (action == ACTION_UPGRADE) {
        progress_line(tr("Upgrading the tools with their script; please wait."));
    } else {
        progress_line(tr("Installing the tools with their script; please wait."));
    }
}

int finish_line(int action, const char*, const char*, int reboot_offered, int) {
    char text[4096];
    if (action == ACTION_REMOVE) {
        std::snprintf(text, sizeof text, "%s", tr("Brivane Tools is removed."));
    } else if (action == ACTION_UPGRADE && finish_kind == FinishKind::Downgraded) {
        std::snprintf(text, sizeof text, tr_format("Brivane Tools is downgraded to %s."),
                      PRODUCT_VERSION_STRING);
    } else if (action == ACTION_UPGRADE && finish_kind == FinishKind::Reinstalled) {
        std::snprintf(text, sizeof text, tr_format("Brivane Tools %s is reinstalled."),
                      PRODUCT_VERSION_STRING);
    } else if (action == ACTION_UPGRADE && finish_kind == FinishKind::Completed) {
        std::snprintf(text, sizeof text, tr_format("Brivane Tools %s is installed."),
                      PRODUCT_VERSION_STRING);
    } else if (action == ACTION_UPGRADE) {
        std::snprintf(text, sizeof text, tr_format("Brivane Tools is upgraded to %s."),
                      PRODUCT_VERSION_STRING);
    } else {
        std::snprintf(text, sizeof text, tr_format("Brivane Tools %s is installed."),
                      PRODUCT_VERSION_STRING);
    }
    progress_line(text);
    if (!reboot_offered) return 0;
    if (run_options.reboot) {
        // Said before the command runs, which may fail: the run's end tells
        // a failure.
        progress_line(tr("The guest needs a reboot for the tools to take effect: starting the "
                         "reboot (--reboot)."));
        return 1;
    }
    progress_line(tr("The guest needs a reboot for the tools to take effect; it was not rebooted "
                     "(no --reboot). Reboot it when it suits."));
    return 0;
}

void record_options() {
    write_log("Unattended run: %s, %s reboot, waiting at most %d s for a package manager's "
              "lock.\n",
              run_options.remove ? "removal" : "installation or upgrade",
              run_options.reboot ? "with" : "without", run_options.lock_wait);
}

// The checks of the screens' terminal are no concern of a run without one.
std::string nothing_needed() { return ""; }

Outcome choose_by_options(int installed) {
    if (!announce_unattended_action(run_options, installed)) return Outcome::NothingToDo;
    // The options are the choice the screens ask for.
    if (installed) action = run_options.remove ? ACTION_REMOVE : ACTION_UPGRADE;
    return Outcome::Go;
}

// Lines are not cut: whoever reads them scrolls.
TextArea whole_text(TextKind) { return {0, 0}; }

std::string line_displayable(std::string_view text) { return displayable(text); }

// A reboot asked for with --reboot whose command failed: the guest still
// needs one, and whoever started the run is told so, with how the command
// ended.
void tell_failed_reboot(const CommandResult& result) {
    char how[256];
    switch (result.end) {
    case CommandResult::End::not_started:
        std::snprintf(how, sizeof how, "%s", tr("it could not be started"));
        break;
    case CommandResult::End::exited:
        std::snprintf(how, sizeof how, tr_format("exit status %d"), result.value);
        break;
    case CommandResult::End::killed:
        std::snprintf(how, sizeof how, tr_format("ended by signal %d"), result.value);
        break;
    case CommandResult::End::not_collected:
    case CommandResult::End::neither:
        std::snprintf(how, sizeof how, tr_format("status %d"), result.value);
        break;
    }
    write_log("The reboot command %s failed (%s).\n", kRebootCommand, how);
    std::fprintf(stderr,
                 tr_format("The reboot command \"%s\" failed (%s), so the guest was not rebooted. "
                           "The tools are in place, and the guest needs a reboot for them to take "
                           "effect: reboot it.\n"),
                 kRebootCommand, how);
}

void reboot_not_done(bool chosen, const CommandResult& result) {
    if (chosen) tell_failed_reboot(result);
    write_log("The guest needs a reboot, which was not done.\n");
}

int unattended_status(Outcome outcome) {
    switch (outcome) {
    case Outcome::Go:
    case Outcome::Cancelled:
        return EXIT_DONE;
    case Outcome::NothingToDo:
        return EXIT_NOTHING_TO_DO;
    case Outcome::Busy:
        return EXIT_BUSY;
    case Outcome::RebootNeeded:
        return EXIT_REBOOT_NEEDED;
    case Outcome::Failed:
        break;
    }
    return EXIT_FAILED;
}

const Front kUnattended{record_options,
                        nothing_needed,
                        nothing_needed,
                        no_header,
                        always_go_on,
                        choose_by_options,
                        wait_for_lock,
                        wait_spent_message,
                        notice_lines,
                        tools_script_line,
                        work_line,
                        work_line,
                        finish_line,
                        lock_wait_left,
                        whole_text,
                        line_displayable,
                        reflowed_rows,
                        progress_func,
                        reboot_not_done,
                        unattended_status};

}  // namespace

void progress_line(const char* text) {
    // Once a line could not be written, nobody reads them: the run goes on
    // and finishes with its own status, the log telling the rest.
    static bool output_lost = false;
    if (output_lost) return;
    std::size_t length = std::strlen(text);
    errno = 0;
    std::fputs(text, stdout);
    if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    int error = errno;
    std::clearerr(stdout);
    output_lost = true;
    if (error == EPIPE) {
        write_log("The reader of standard output went away; the progress lines are no longer "
                  "written, and the run goes on.\n");
    } else {
        write_log("A progress line could not be written to standard output (%s); the progress "
                  "lines are no longer written, and the run goes on.\n",
                  error ? std::strerror(error) : "a write error");
    }
}

const Front& unattended_front(const Options& options) {
    run_options = options;
    lock_wait_start = -1;
    finish_kind = FinishKind::Upgraded;
    return kUnattended;
}

ActionKind decide_action(const Options& options, bool installed, const std::string& version,
                         bool unfinished) {
    if (options.remove) {
        // What a cut-off first installation or removal left has no
        // installed script to remove it: the package's own one does.
        if (installed) return ActionKind::Remove;
        return unfinished ? ActionKind::RemoveLeftovers : ActionKind::NothingToRemove;
    }
    if (!installed) return ActionKind::Install;
    // The tools' script completes or undoes a cut-off change before it does
    // anything else, so the run goes on whatever the versions say.
    if (unfinished) return ActionKind::Complete;
    int order = version.empty() ? -1 : compare_versions(version, PRODUCT_VERSION_STRING);
    if (order == 0) return options.reinstall ? ActionKind::Reinstall : ActionKind::SameInstalled;
    if (order > 0) return options.allow_downgrade ? ActionKind::Downgrade : ActionKind::NewerInstalled;
    return ActionKind::Upgrade;
}

namespace {

// The line and the log record of a run with nothing to do; false for a kind
// with work to do, which is left alone.
bool told_nothing_to_do(ActionKind kind, const std::string& version) {
    char text[4096];
    switch (kind) {
    case ActionKind::NothingToRemove:
        write_log("Nothing to remove: Brivane Tools is not installed.\n");
        progress_line(tr("Brivane Tools is not installed: there is nothing to remove."));
        return true;
    case ActionKind::SameInstalled:
        write_log("Nothing to do: Brivane Tools %s is installed already.\n", version.c_str());
        std::snprintf(text, sizeof text,
                      tr_format("Brivane Tools %s is installed already: there is nothing to do."),
                      version.c_str());
        progress_line(text);
        return true;
    case ActionKind::NewerInstalled:
        write_log("Nothing to do: the installed Brivane Tools %s is newer than this package's "
                  "%s, and no --allow-downgrade was given.\n",
                  version.c_str(), PRODUCT_VERSION_STRING);
        std::snprintf(text, sizeof text,
                      tr_format("Brivane Tools %s is installed, newer than this package's %s: "
                                "there is nothing to do (--allow-downgrade installs the older "
                                "version)."),
                      version.c_str(), PRODUCT_VERSION_STRING);
        progress_line(text);
        return true;
    default:
        return false;
    }
}

// The line of what the run is about to do; the finish line to come is
// chosen with it.
std::string action_line(ActionKind kind, const std::string& version) {
    char text[4096];
    switch (kind) {
    case ActionKind::RemoveLeftovers:
        action = ACTION_REMOVE;
        remove_by_package_script = true;
        [[fallthrough]];
    case ActionKind::Remove:
        return tr("Removing Brivane Tools.");
    case ActionKind::Reinstall:
        finish_kind = FinishKind::Reinstalled;
        std::snprintf(text, sizeof text, tr_format("Reinstalling Brivane Tools %s."),
                      PRODUCT_VERSION_STRING);
        return text;
    case ActionKind::Downgrade:
        finish_kind = FinishKind::Downgraded;
        std::snprintf(text, sizeof text, tr_format("Downgrading Brivane Tools from %s to %s."),
                      version.c_str(), PRODUCT_VERSION_STRING);
        return text;
    case ActionKind::Upgrade:
        std::snprintf(text, sizeof text, tr_format("Upgrading Brivane Tools to %s."),
                      PRODUCT_VERSION_STRING);
        return text;
    case ActionKind::Complete:
        finish_kind = FinishKind::Completed;
        break;
    default:
        break;
    }
    std::snprintf(text, sizeof text, tr_format("Installing Brivane Tools %s."),
                  PRODUCT_VERSION_STRING);
    return text;
}

}  // namespace

bool announce_unattended_action(const Options& options, int installed) {
    std::string version = installed ? installed_version() : std::string();
    const bool unfinished = change_unfinished();
    if (unfinished) {
        write_log("A change of the tools' script was cut off (%s or %s is there); the tools' "
                  "script completes it.\n",
                  INSTALLED_JOURNAL, UNFINISHED_TOOLS_DIR);
        progress_line(tr("An installation, upgrade or removal of Brivane Tools was cut off before "
                         "it finished; this run completes it."));
    }
    if (installed && !options.remove) {
        write_log("Installed version: %s; this package's: %s.\n",
                  version.empty() ? "unknown" : version.c_str(), PRODUCT_VERSION_STRING);
    }
    ActionKind kind = decide_action(options, installed != 0, version, unfinished);
    if (told_nothing_to_do(kind, version)) return false;
    progress_line(action_line(kind, version).c_str());
    return true;
}
