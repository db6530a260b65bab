// The distribution packages the tools need: found missing by the package
// script, installed with the user's consent, optional leftovers recommended.
#pragma once

#include <string>

#include "exec/command.h"

// What the last successful install left uninstalled (no text: nothing to
// recommend); shown and released by show_optional_packages.
extern CapturedText opt_packages_not_installed;

/// The text of a dialog around a captured package list: `format` (one
/// "%s") filled with the list in display form, each class letter turned
/// into '-' (in `list` itself), cut at a whole line where the dialog's
/// `rows` rows of `width` columns (rows 0: no limit) or 4095 bytes end, the
/// lines left out counted. Costs memory for the shown part only, whatever
/// the list's size.
std::string list_message(const char* format, CapturedText& list, int width, int rows);

// Returns 0 when the run may go on; every failure and refusal ends the
// process inside it.
int download_required_packages();
void show_optional_packages();
