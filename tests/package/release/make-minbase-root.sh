#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-minbase-root.sh [--suite SUITE] [--include PACKAGES] [--pin FILE] [--finish SCRIPT] DIR
#
# A Debian root for the tests, made with mmdebstrap once per build tree
# and reused by every later run, which finds DIR there and does nothing.
# Without options it is the release tests' root: a Debian 12 minbase system
# as a new guest has it (no newt, no S-Lang). --suite makes it of another
# release (bullseye, trixie), with its updates and security archive.
# --include adds the comma-separated PACKAGES from the archive; --pin puts
# FILE, apt preferences, into the root's /etc/apt/preferences.d before any
# package is chosen; --finish runs SCRIPT with the new root's path before
# it is complete. The root is made beside DIR and renamed into place when
# complete, so DIR exists only whole. Needs root and the Debian archive.
set -eu

fail() {
    echo "make-minbase-root.sh: $*" >&2
    exit 1
}

main() {
    local dir new suite include pin finish
    suite=bookworm
    include=
    pin=
    finish=
    while [ $# -gt 1 ]; do
        case $1 in
            --suite) suite=$2 ;;
            --include) include=$2 ;;
            --pin) pin=$2 ;;
            --finish) finish=$2 ;;
            *) break ;;
        esac
        shift 2
    done
    [ $# -eq 1 ] || fail "usage: make-minbase-root.sh [--suite SUITE] [--include PACKAGES] [--pin FILE] [--finish SCRIPT] DIR"
    dir=$1
    case $dir in
        /*/*) ;;
        *) fail "not an absolute path below a directory: $dir" ;;
    esac
    [ -d "$dir" ] && return 0
    command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/install-deps.sh)"
    new=$dir.new
    rm -rf "$new"
    mkdir -p "$(dirname "$dir")"
    mmdebstrap --quiet --variant=minbase --mode=root ${include:+--include="$include"} \
        ${pin:+--setup-hook="copy-in $pin /etc/apt/preferences.d/"} \
        "$suite" "$new" || fail "mmdebstrap could not make the $suite root"
    if [ -n "$finish" ]; then
        "$finish" "$new" || fail "$finish could not finish the root"
    fi
    mv "$new" "$dir"
}

main "$@"
