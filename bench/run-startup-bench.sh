#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# Builds the release archive and runs the start-up benchmark with the
# release program unpacked from it, against whiptail (installed here when
# missing), in the test sandbox (root needed). Arguments go to
# startup_bench, for example
#   bench/run-startup-bench.sh --runs 51
set -eu

# whiptail, newt's own dialog program, which only this benchmark needs.
install_whiptail() {
    command -v whiptail >/dev/null && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "whiptail is missing (run as root, or install it)" >&2
        return 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends whiptail
}

main() {
    local here build version work status
    here=$(cd "$(dirname "$0")/.." && pwd)
    "$here/scripts/install-deps.sh"
    install_whiptail
    build=${BUILD_DIR:-$here/build-bench}
    cmake -S "$here" -B "$build" -G Ninja >/dev/null
    ninja -C "$build" release startup_bench
    version=$(sed -n 's/^PRODUCT_VERSION:STRING=//p' "$build/CMakeCache.txt")
    work=$(mktemp -d "${TMPDIR:-/tmp}/startup-bench.XXXXXX")
    mkdir "$work/sandbox"
    tar -xzf "$build/brivane-tools-$version.tar.gz" -C "$work"
    status=0
    "$here/tests/sandbox/sandbox-run" "$work/sandbox" "$build/bench/startup_bench" \
        --setup "$work/brivane-tools-$version/installer/setup" \
        --whiptail "$(command -v whiptail)" "$@" || status=$?
    rm -rf "$work"
    return "$status"
}

main "$@"
