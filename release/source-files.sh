#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# source-files.sh SOURCE_DIR BUILD_DIR LIST
#
# Writes LIST, the project's source files with their SHA-256 sums
# ("SUM  PATH", by path), and leaves it untouched when that is what it holds
# already, so that what packs the source archive runs only after a change.
# In a git checkout the files are those git tracks, as they are in the
# working tree; elsewhere (a tree unpacked from the source archive) every
# file below SOURCE_DIR but .git, BUILD_DIR and the build trees in it (a
# directory holding CMakeCache.txt, and build/ and build-*/ at the top).
set -eu

fail() {
    echo "source-files.sh: $*" >&2
    exit 1
}

# The files, one relative path a line, sorted.
files() {
    local source build top
    source=$1
    build=$2
    top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)
    if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$source" ]; then
        git -C "$source" ls-files -z | tr '\0' '\n' | while IFS= read -r path; do
            { [ -f "$source/$path" ] || [ -L "$source/$path" ]; } && printf '%s\n' "$path"
        done | LC_ALL=C sort
        return 0
    fi
    (
        cd "$source"
        find . \( -path ./.git -o -path ./build -o -path './build-*' \) -prune -o \
            -type d -exec test -f '{}/CMakeCache.txt' \; -prune -o ! -type d -print |
            sed 's,^\./,,' | while IFS= read -r path; do
                case "$source/$path" in
                    "$build"/*) ;;
                    *) printf '%s\n' "$path" ;;
                esac
            done | LC_ALL=C sort
    )
}

main() {
    local source build list
    [ $# -eq 3 ] || fail "usage: source-files.sh SOURCE_DIR BUILD_DIR LIST"
    source=$(cd "$1" && pwd -P) || fail "no directory $1"
    build=$(cd "$2" && pwd -P) || fail "no directory $2"
    list=$3
    files "$source" "$build" | (cd "$source" && tr '\n' '\0' | xargs -0 -r sha256sum --) \
        >"$list.new" || fail "cannot list the sources of $source"
    [ -s "$list.new" ] || fail "no source files in $source"
    if cmp -s "$list.new" "$list"; then
        rm -f "$list.new"
    else
        mv "$list.new" "$list"
    fi
}

main "$@"
