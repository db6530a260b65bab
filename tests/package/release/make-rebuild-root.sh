#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-rebuild-root.sh DIR
#
# A clean Debian 12 root in which the release is built again from its
# source archive: a minbase system with the build tools and the libraries'
# development packages from the Debian archive, each at the version this
# machine has wherever the archive still has it (apt preferences pin them
# all). Made once per build tree; made anew when this machine's packages
# have changed since, since the rebuild must use the versions the release
# was built with. Needs root and the Debian archive.
set -eu

PACKAGES=cmake,ninja-build,g++,pkg-config,libnewt-dev,gettext,binutils,xz-utils
PINS=brivane-build-pins

fail() {
    echo "make-rebuild-root.sh: $*" >&2
    exit 1
}

# One preferences stanza for every package of this machine, at its version.
pins() {
    dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' |
        awk '$1 == "installed" {
            printf "Package: %s\nPin: version %s\nPin-Priority: 1001\n\n", $2, $3
        }'
}

main() {
    local dir here work
    [ $# -eq 1 ] || fail "usage: make-rebuild-root.sh DIR"
    dir=$1
    case $dir in
        /*/*) ;;
        *) fail "not an absolute path below a directory: $dir" ;;
    esac
    here=$(cd "$(dirname "$0")" && pwd)
    work=$(mktemp -d) || fail "no temporary directory"
    # The work directory goes whatever the outcome.
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    pins >"$work/$PINS" || fail "cannot read this machine's packages"
    if [ -d "$dir" ]; then
        cmp -s "$work/$PINS" "$dir/etc/apt/preferences.d/$PINS" && return 0
        echo "make-rebuild-root.sh: this machine's packages changed: making $dir anew" >&2
        rm -rf "$dir"
    fi
    "$here/make-minbase-root.sh" --include "$PACKAGES" --pin "$work/$PINS" "$dir"
}

main "$@"
