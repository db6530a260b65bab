#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-newer-release.sh SOURCE_DIR DIR VERSION
#
# A release archive of the sources in SOURCE_DIR built for another product
# version, VERSION, for the tests of an upgrade from the build's own archive:
# a build tree of its own in DIR, configured without the tests, of which
# only the release target is built. The tree is made once per build tree
# and built again, incrementally, on every run, so that the archive holds
# the program of the sources as they are now.
set -eu

fail() {
    echo "make-newer-release.sh: $*" >&2
    exit 1
}

main() {
    local source dir version
    [ $# -eq 3 ] || fail "usage: make-newer-release.sh SOURCE_DIR DIR VERSION"
    source=$1
    dir=$2
    version=$3
    [ -f "$source/CMakeLists.txt" ] || fail "no sources in $source"
    # Tests that run at once share the tree: one configures and builds it
    # at a time, the next finds it built.
    mkdir -p "$dir" || fail "cannot make $dir"
    exec 9>"$dir/.lock"
    flock 9 || fail "cannot lock $dir"
    cmake -S "$source" -B "$dir" -G Ninja -DBUILD_TESTING=OFF \
        -DPRODUCT_VERSION="$version" >/dev/null || fail "cannot configure $dir"
    # Half the machine at most: the other tests run beside this.
    ninja -C "$dir" -j "$(($(nproc) / 2 + 1))" release ||
        fail "cannot build the release archive of $version in $dir"
}

main "$@"
