#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# check-scripts.sh SOURCE_DIR
#
# Every shell script of the tree, that is every file git tracks there whose
# first line starts it with /bin/sh, is POSIX sh and passes the shellcheck
# program, with the files it sources followed. Fails when there is none to
# check, so that a tree without git cannot pass by checking nothing.
set -eu

fail() {
    echo "check-scripts.sh: $*" >&2
    exit 1
}

# The tracked shell scripts of the tree, one a line, relative to it.
scripts() {
    local f
    git -C "$1" ls-files | while read -r f; do
        if [ -f "$1/$f" ] && head -n 1 "$1/$f" | grep -q '^#!/bin/sh'; then
            printf '%s\n' "$f"
        fi
    done
}

main() {
    local root list
    [ $# -eq 1 ] || fail "usage: check-scripts.sh SOURCE_DIR"
    root=$1
    command -v shellcheck >/dev/null || fail "shellcheck is not installed (scripts/install-deps.sh)"
    command -v git >/dev/null || fail "git is not installed"
    list=$(scripts "$root") || fail "cannot list the files git tracks in $root"
    [ -n "$list" ] || fail "no shell scripts found in $root"
    cd "$root"
    printf '%s\n' "$list" | tr '\n' '\0' | xargs -0 shellcheck --shell=sh -x -P SCRIPTDIR
}

main "$@"
