// The run without a terminal: its answers come from the command line, its
// messages are short lines on standard output.
#pragma once

#include <string>

#include "flow/options.h"
#include "packages/front.h"

/// The front of an unattended run with `options` (kept for the run): no
/// terminal needed and no screen, the action taken from the options and
/// announced (announce_unattended_action), every question answered yes, a
/// held package-manager lock waited for up to options.lock_wait seconds and
/// then the run ended as busy (status 4), notices and the finish told in
/// lines, a reboot chosen only with options.reboot, a reboot left undone
/// ending the run with status 5 and nothing to do with status 3.
const Front& unattended_front(const Options& options);

/// Writes `text` and, unless it ends in one, a line feed on standard output
/// at once. Once a write fails (the reader went away: EPIPE), no further line
/// is written and the log says so once; the run goes on.
void progress_line(const char* text);

/// What a run without screens does to the tools.
enum class ActionKind {
    Install,          ///< none installed: installs this package's version
    Complete,         ///< a cut-off change of installed tools: completes it
    Reinstall,        ///< this version installed, --reinstall: installs it again
    Upgrade,          ///< an older or unknown version installed: upgrades
    Downgrade,        ///< a newer version installed, --allow-downgrade
    SameInstalled,    ///< this version installed: nothing to do
    NewerInstalled,   ///< a newer version installed: nothing to do
    Remove,           ///< --remove with installed tools
    RemoveLeftovers,  ///< --remove, none installed, a cut-off change left files
    NothingToRemove,  ///< --remove, nothing installed or left
};

/// The one decision of the unattended run and of the dry run, from what was
/// found: tools `installed` or not, their `version` ("" when unknown), and
/// whether a change of the tools' script was cut off (`unfinished`, always
/// work to do).
ActionKind decide_action(const Options& options, bool installed, const std::string& version,
                         bool unfinished);

/// The action of an unattended run on tools installed or not, as
/// decide_action decides it: false, with a line, when there is nothing to
/// do (the package's version installed already without --reinstall; a newer
/// version installed without --allow-downgrade; nothing to remove); else
/// says on a line what it is about to do and returns true. A removal of
/// what a cut-off change left without installed tools is the package's
/// script's (the action is then set to ACTION_REMOVE).
bool announce_unattended_action(const Options& options, int installed);
