#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-minbase-root.sh DIR
#
# The Debian 12 root of the release tests: a minbase system as a new guest
# has it (no newt, no S-Lang), made with mmdebstrap once per build tree and
# reused by every later run, which finds DIR there and does nothing. The
# root is made beside DIR and renamed into place when complete, so DIR
# exists only whole. Needs root and the Debian archive.
set -eu

SUITE=bookworm

fail() {
    echo "make-minbase-root.sh: $*" >&2
    exit 1
}

main() {
    local dir new
    [ $# -eq 1 ] || fail "usage: make-minbase-root.sh DIR"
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
    mmdebstrap --quiet --variant=minbase --mode=root "$SUITE" "$new" ||
        fail "mmdebstrap could not make the $SUITE root"
    mv "$new" "$dir"
}

main "$@"
