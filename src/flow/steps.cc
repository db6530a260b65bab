#include "flow/steps.h"

#include <cerrno>
#include <cstring>

#include "base/catalogue.h"
#include "base/exit.h"
#include "base/instance.h"
#include "base/log.h"
#include "base/product.h"
#include "flow/screens.h"
#include "flow/tools.h"
#include "packages/required.h"

namespace {

// One installer at a time: two would lower and restore the console level
// over each other, and run their steps side by side. A script learns of
// the other one by its own status.
StepEnd take_one_installer_lock() {
    const char* why = "";
    switch (take_instance_lock(&why)) {
    case InstanceLock::Taken:
        break;
    case InstanceLock::Held:
        write_log("Another installer holds the lock %s.\n", instance_lock_path());
        return {Outcome::Busy,
                tr("Another Brivane Tools installer is running on this machine, so this one "
                   "stopped before changing anything. Let the other one finish, then start this "
                   "one again if it is still needed.")};
    case InstanceLock::Failed: {
        char text[4096];
        std::snprintf(text, sizeof text,
                      tr_format("The installer cannot take its lock %s (%s), so it stopped before "
                                "changing anything: without it, a second installer could run "
                                "beside this one. Remove what is at that path and start it "
                                "again."),
                      instance_lock_path(), why);
        return {Outcome::Failed, text};
    }
    }
    return {};
}

StepEnd failed(std::string message) { return {Outcome::Failed, std::move(message)}; }

// A step and whether a termination request is looked for before it: from
// the package step on, every step waits for nothing the user answers, so a
// request would otherwise go unnoticed until the step's end.
struct Step {
    StepEnd (*run)(RunState&);
    bool watched;
};

constexpr Step kSteps[] = {
    {start_step, false},   {welcome_step, false},     {action_step, false},
    {packages_step, true}, {tools_step, true},        {optional_step, true},
    {left_step, true},     {reboot_test_step, true},  {finish_step, true},
};

}  // namespace

StepEnd start_step(RunState& run) {
    // What must hold before the screen comes up (an unattended run has none)
    // and anything of the machine changes.
    std::string failure = run.front.check_terminal();
    if (!failure.empty()) return failed(failure);
    StepEnd locked = take_one_installer_lock();
    if (!locked.goes_on()) return locked;
    // A run killed before it could restore the console level left the
    // level it found in a record: that one is the administrator's.
    recover_console_level();
    // Console level and the screen, which an unattended run has neither of.
    failure = run.front.start();
    if (!failure.empty()) return failed(failure);
    return {};
}

StepEnd welcome_step(RunState& run) {
    show_header(run.front);
    if (!show_welcome_screen(run.front)) return {Outcome::Cancelled, ""};
    return {};
}

StepEnd action_step(RunState& run) {
    int installed = get_installed();
    Outcome chosen = run.front.choose_action(installed);
    if (chosen != Outcome::Go) return {chosen, ""};
    if (!installed) return {};
    const char* warning =
        action == ACTION_REMOVE
            ? tr("You are about to start removing Brivane Tools. Please save your data and "
                 "close all running applications as X Server restart is possible, which may "
                 "cause data loss.\n\nDo you want to proceed to removing?")
            : tr("You are about to start upgrading Brivane Tools. Please save your data and "
                 "close all running applications as X Server restart is possible, which may "
                 "cause data loss.\n\nDo you want to proceed to upgrading?");
    if (!run.front.ask(tr("Warning"), warning)) return {Outcome::Cancelled, ""};
    return {};
}

StepEnd packages_step(RunState& run) {
    if (action == ACTION_REMOVE) return {};
    return download_required_packages(run.front);
}

StepEnd tools_step(RunState& run) {
    install_full(run.front);
    return {};
}

StepEnd optional_step(RunState& run) {
    show_optional_packages(run.front);
    return {};
}

StepEnd left_step(RunState& run) {
    if (action != ACTION_REMOVE) return {};
    run.left = packages_left_note(run.front);
    if (!run.left.empty()) run.front.step(run.left.c_str());
    return {};
}

StepEnd reboot_test_step(RunState& run) {
    run.reboot_required = is_reboot_required();
    return {};
}

StepEnd finish_step(RunState& run) {
    run.reboot_chosen = show_finish_screen(run.front, action, run.reboot_required, 1, run.left);
    return {};
}

Outcome reboot_step(RunState& run) {
    // Teardown, then the reboot from a plain terminal. The installer's lock
    // stays until the process ends, after the run's last record.
    keep_instance_lock_past_unwind();
    leave_screen();
    // The mark tells a later --status, whichever mode ran, until the reboot
    // empties /run; it is there before the reboot is asked for, as the guest
    // needs one until it has happened.
    if (run.reboot_required && !mark_reboot_needed()) {
        write_log("The mark %s of the reboot the guest needs could not be written: %s.\n",
                  REBOOT_MARK, std::strerror(errno));
    }
    CommandResult how;
    bool rebooted = run.reboot_required && run.reboot_chosen && sys_reboot(&how);
    return reboot_outcome(run.front, run.reboot_required, run.reboot_chosen, rebooted, how);
}

Outcome reboot_outcome(const Front& front, bool required, bool chosen, bool rebooted,
                       const CommandResult& how) {
    if (!required || rebooted) return Outcome::Go;
    front.reboot_not_done(chosen, how);
    return Outcome::RebootNeeded;
}

void end_with(const Front& front, const StepEnd& end) {
    int status = front.status(end.outcome);
    if (end.message.empty()) insExit(status);
    end_with_error(status, end.message.c_str());
}

int run_steps(const Front& front) {
    RunState run{front, "", 0, 0};
    for (const Step& step : kSteps) {
        if (step.watched) exit_if_signalled();
        StepEnd end = step.run(run);
        if (!end.goes_on()) end_with(front, end);
    }
    exit_if_signalled();
    return front.status(reboot_step(run));
}
