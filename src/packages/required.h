// The distribution packages the tools need: found missing by the package
// script, installed with the user's consent, optional leftovers recommended.
#pragma once

#include <string>

#include "exec/command.h"
#include "packages/front.h"
#include "packages/plan.h"

// What the last successful install left uninstalled (no text: nothing to
// recommend); shown and released by show_optional_packages.
extern CapturedText opt_packages_not_installed;

/// The text of a dialog around a captured package list: `format` (one
/// "%s") filled with the list in display form (what `front` can show), each class letter turned
/// into '-' (in `list` itself), cut at a whole line where the dialog's
/// `rows` rows of `width` columns (rows 0: no limit) or 4095 bytes end, the
/// lines left out counted, and `lines_after` lines that follow `list`
/// elsewhere. Costs memory for the shown part only, whatever the list's
/// size.
std::string list_message(const Front& front, const char* format, CapturedText& list, int width,
                         int rows, std::size_t lines_after = 0);

/// Asks the package script for the plan of installing what --check found
/// missing (with the log given to it when `logged`): true with `plan` set,
/// false when there is none, which the log says.
bool ask_for_plan(Plan& plan, bool logged);

/// The mandatory package of the plan that the sources lack, the running
/// kernel's build tree first; null when there is none.
const AbsentPackage* first_absent_mandatory(const Plan& plan);

/// After the tools' removal: the distribution packages installed for them
/// that stay and that nothing else needs, with the command that removes
/// them, in the log and as the one translated line returned ("" when none
/// stay, or the package script cannot tell), in what `front` can show.
std::string packages_left_note(const Front& front);

/// The package step: finds what the tools need missing, asks `front` for
/// consent and installs it. Go when the run may go on (nothing was missing,
/// or it is installed); Cancelled when the consent or the retry question
/// was declined; Busy when the wait for another package manager's lock was
/// spent; Failed with the message the run ends with. A termination request
/// ends the run between attempts.
StepEnd download_required_packages(const Front& front);
/// The notice of the optional packages the last install left out, through
/// `front`; nothing when there are none.
void show_optional_packages(const Front& front);
