#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# Builds the release archive and runs the start-up benchmark with the
# release program unpacked from it, against whiptail (installed here when
# missing), in the test sandbox (root needed). With each --against ARCHIVE
# (first, as many as wanted), the release program of another build's
# release archive (another commit's brivane-tools-VERSION.tar.gz) takes its
# turn in the same rounds. Other arguments go to startup_bench, for example
#   bench/run-startup-bench.sh --runs 51
#   bench/run-startup-bench.sh --against /path/to/old/build/brivane-tools-1.0.0-1.tar.gz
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

# The installer of the release archive $1, unpacked under $2.
unpack_release() {
    local top
    top=$(tar -tzf "$1" | sed -n '1s,/.*,,p')
    [ -n "$top" ] || { echo "run-startup-bench.sh: $1 is not a release archive" >&2; return 1; }
    tar -xzf "$1" -C "$2"
    [ -x "$2/$top/installer/setup" ] ||
        { echo "run-startup-bench.sh: $1 holds no installer/setup" >&2; return 1; }
    printf '%s\n' "$2/$top/installer/setup"
}

main() {
    local here build version work status against previous archive program
    here=$(cd "$(dirname "$0")/.." && pwd)
    against=
    while [ "${1:-}" = --against ]; do
        [ $# -ge 2 ] || { echo "run-startup-bench.sh: --against needs a release archive" >&2; return 2; }
        [ -f "$2" ] || { echo "run-startup-bench.sh: no such archive: $2" >&2; return 2; }
        # Archive paths hold no newline; one a line.
        against="$against$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
"
        shift 2
    done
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
    if [ -n "$against" ]; then
        # The programs go in front of the other arguments, in the order given.
        previous=$(printf '%s' "$against" | awk 'END { print NR }')
        while [ "$previous" -gt 0 ] && [ "$status" -eq 0 ]; do
            mkdir "$work/against$previous"
            archive=$(printf '%s' "$against" | sed -n "${previous}p")
            program=$(unpack_release "$archive" "$work/against$previous") || status=1
            [ "$status" -ne 0 ] || set -- --against "$program" "$@"
            previous=$((previous - 1))
        done
    fi
    # The sandbox on a tmpfs of a mount namespace of its own: the console
    # levels and /run it stands in for are memory file systems on a guest,
    # and stand-ins on a disk would charge the installer for writes to disk
    # (a rewritten file is flushed on close) that neither a guest nor
    # whiptail makes.
    # shellcheck disable=SC2016  # the inner shell expands them
    [ "$status" -ne 0 ] || unshare --mount --propagation private /bin/sh -c \
        'mount -n -t tmpfs -o mode=0755 tmpfs "$1" && shift && exec "$@"' sh "$work/sandbox" \
        "$here/tests/sandbox/sandbox-run" "$work/sandbox" "$build/bench/startup_bench" \
        --setup "$work/brivane-tools-$version/installer/setup" \
        --whiptail "$(command -v whiptail)" "$@" || status=$?
    rm -rf "$work"
    return "$status"
}

main "$@"
