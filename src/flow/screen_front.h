// The screens' front: dialogs, the status window, the finish screen, and
// the terminal they need.
#pragma once

#include "packages/front.h"

/// The front of a run on the screens: the terminal checked before the
/// installer's lock (standard output and a key source terminals, a terminal
/// description the screen library can read), the screen started with the
/// error dialog as the presenter of fatal errors, every question asked, the
/// lock question asked at most four times; a run that ends as busy ends with
/// status 1, every other completed or cancelled run with 0.
const Front& screen_front();
