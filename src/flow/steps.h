// The run's steps, in the order they run: the same list on the screens and
// unattended, each one asking its front for what differs between them.
#pragma once

#include <string>

#include "exec/command.h"
#include "packages/front.h"

/// What the steps of one run hand on to each other.
struct RunState {
    const Front& front;
    /// After a removal: the note of the distribution packages that stay.
    std::string left;
    /// The guest needs a reboot for the tools (the detection said so).
    int reboot_required = 0;
    /// The finish chose the reboot.
    int reboot_chosen = 0;
};

/// The terminal the front needs, the one installer's lock, the console
/// level a killed run left, the front's screen. Busy when another installer
/// holds the lock; Failed with the message otherwise.
StepEnd start_step(RunState& run);
/// The header and the welcome question: Cancelled when it was declined.
StepEnd welcome_step(RunState& run);
/// The front's choice of the action and, on installed tools, the warning
/// before it: Cancelled or NothingToDo where the run ends there.
StepEnd action_step(RunState& run);
/// The distribution packages the tools need (none for a removal): the
/// package step's own end (download_required_packages).
StepEnd packages_step(RunState& run);
/// The tools' own script; its failure ends the run inside.
StepEnd tools_step(RunState& run);
/// The notice of the optional packages left out.
StepEnd optional_step(RunState& run);
/// After a removal, the distribution packages that stay, noted through the
/// front.
StepEnd left_step(RunState& run);
/// Asks whether the guest needs a reboot for the tools.
StepEnd reboot_test_step(RunState& run);
/// The finish through the front, with the reboot offered where it is
/// needed.
StepEnd finish_step(RunState& run);
/// The screen gone and the reboot mark written where one is needed, then
/// the reboot where it was chosen: reboot_outcome of what happened.
Outcome reboot_step(RunState& run);

/// The end of a completed run: Go when no reboot is needed or the reboot
/// command was issued (`rebooted`); else the front is told the reboot was
/// not done (`chosen` and how its command ended, `how`), and RebootNeeded.
Outcome reboot_outcome(const Front& front, bool required, bool chosen, bool rebooted,
                       const CommandResult& how);

/// Ends the run as `end` says, with the status its front gives the
/// outcome: with the message as a fatal error, else without one. Never
/// returns.
[[noreturn]] void end_with(const Front& front, const StepEnd& end);

/// Every step in order through `front`; a step that does not go on ends the
/// run (end_with), and a termination request made while a step ran keeps
/// the next one from starting. Returns the status of the completed run.
int run_steps(const Front& front);
