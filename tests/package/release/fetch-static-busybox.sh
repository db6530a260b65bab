#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# fetch-static-busybox.sh DIR
#
# Puts the statically linked busybox of Debian's busybox-static into
# DIR/busybox, once per build tree: a run that finds it there does nothing.
# The package is fetched with apt-get and unpacked here, not installed: in
# place of busybox it would change the machine's busybox shell, which runs
# its own commands before those on the PATH.
set -eu

fail() {
    echo "fetch-static-busybox.sh: $*" >&2
    exit 1
}

main() {
    local dir work
    [ $# -eq 1 ] || fail "usage: fetch-static-busybox.sh DIR"
    dir=$1
    [ -x "$dir/busybox" ] && return 0
    work=$(mktemp -d "${TMPDIR:-/tmp}/busybox-static.XXXXXX") || fail "cannot make a directory"
    # apt-get fetches as its own user, who writes here.
    chmod 755 "$work"
    chown _apt "$work" 2>/dev/null || true
    if ! (cd "$work" && apt-get download -q busybox-static >/dev/null); then
        rm -rf "$work"
        fail "apt-get cannot fetch busybox-static"
    fi
    dpkg-deb -x "$work"/busybox-static_*.deb "$work/tree" || fail "cannot unpack busybox-static"
    mkdir -p "$dir"
    cp "$work/tree/bin/busybox" "$dir/busybox.new"
    mv "$dir/busybox.new" "$dir/busybox"
    rm -rf "$work"
}

main "$@"
