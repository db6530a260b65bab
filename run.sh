#!/bin/sh
# ./run.sh          build the installation package and start the installer
#                   from it (as root it really installs, upgrades or removes)
# ./run.sh --try    build it and walk the same program's screens in the test
#                   sandbox, against harmless scripts: nothing on this
#                   machine changes
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build package_tree
case "${1:-}" in
    --try) exec tests/sandbox/try-out build/package ;;
    "") exec build/package/installer/setup ;;
    *) echo "usage: ./run.sh [--try]" >&2; exit 64 ;;
esac
