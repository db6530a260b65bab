#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# Builds and runs the benchmark of the bytes the status and progress windows
# send to the terminal per update, with the toolkit driver, in the test
# sandbox (root needed). Arguments go to terminal_bytes_bench, for example
#   bench/run-terminal-bytes-bench.sh --seconds 20
set -eu

main() {
    local here build work status
    here=$(cd "$(dirname "$0")/.." && pwd)
    "$here/scripts/install-deps.sh"
    build=${BUILD_DIR:-$here/build-bench}
    cmake -S "$here" -B "$build" -G Ninja >/dev/null
    ninja -C "$build" terminal_bytes_bench toolkit-driver
    work=$(mktemp -d "${TMPDIR:-/tmp}/terminal-bytes-bench.XXXXXX")
    status=0
    (cd "$work" && "$here/tests/sandbox/sandbox-run" "$work" \
        "$build/bench/terminal_bytes_bench" --driver "$build/tests/toolkit-driver" "$@") ||
        status=$?
    rm -rf "$work"
    return "$status"
}

main "$@"
