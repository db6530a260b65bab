#!/bin/sh
# The package-manager script. This build answers no package questions yet:
# every call fails, so nothing is ever reported as installed or missing.
echo "pm.sh: no package manager support in this build" >&2
exit 1
