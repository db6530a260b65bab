// The run without a terminal: its answers come from the command line, its
// messages are short lines on standard output.
#pragma once

#include "flow/options.h"
#include "packages/conduct.h"

/// The conduct of an unattended run with `options` (kept for the run):
/// every question is answered yes, a held package-manager lock is waited
/// for up to options.lock_wait seconds and then ends the run with status 4,
/// notices and the finish are lines, and a reboot is chosen only with
/// options.reboot.
const Conduct& unattended_conduct(const Options& options);

/// Writes `text` and, unless it ends in one, a line feed on standard output
/// at once; a failed write is ignored (nobody may be reading).
void progress_line(const char* text);

/// The action of an unattended run on tools installed or not: ends the run
/// with status 3 and a line when there is nothing to do (the package's
/// version installed already without --reinstall; a newer version installed
/// without --allow-downgrade; nothing to remove); else says on a line what
/// it is about to do. A change of the tools' script that was cut off is
/// always work to do: the tools' script completes it, and a removal of what
/// one left without installed tools is the package's script's (the action
/// is then set to ACTION_REMOVE).
void announce_unattended_action(const Options& options, int installed);
