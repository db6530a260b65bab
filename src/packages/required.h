// The distribution packages the tools need: found missing by the package
// script, installed with the user's consent, optional leftovers recommended.
#pragma once

#include "exec/command.h"

// What the last successful install left uninstalled (no text: nothing to
// recommend); shown and released by show_optional_packages.
extern CapturedText opt_packages_not_installed;

// Returns 0 when the run may go on; every failure and refusal ends the
// process inside it.
int download_required_packages();
void show_optional_packages();
