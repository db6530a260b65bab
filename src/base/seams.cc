#include "base/seams.h"

namespace {

// Constant-initialized: a static initializer anywhere may already read it.
constinit Seams current;

}  // namespace

Seams& seams() noexcept { return current; }
