// The unattended run that only tells: what a real one would do, and
// nothing changed.
#pragma once

#include "flow/options.h"

/// The plan of an unattended run with `options` on standard output: the
/// action, the tools' version change, the distribution packages that would
/// be installed with their count and sizes, whether a reboot may follow.
/// Takes no lock, writes no log, installs and removes nothing. Returns the
/// exit status: 0 a real run would change something, 3 nothing to do;
/// a run that would fail ends with status 1 and the reason on standard
/// error inside it.
int dry_run(const Options& options);
