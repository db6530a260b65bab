#include "base/log.h"
#include "ui/screen.h"
