#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-rebuild-root.sh DIR SOURCE_ARCHIVE
# make-rebuild-root.sh --recipe README
#
# A clean Debian 12 root in which the release is built again from its
# source archive, made as a recipient would: a fresh minbase system in
# which the install steps of the recipe in the source archive's README run
# as written (every step up to install-build-environment.sh, in /root, with
# the archive there), so that the root holds the build tools and every
# package of build-environment.txt at its recorded version. When the
# Debian archive no longer serves one of those versions, the recipe stops
# there with its message: the root is kept as far as it got, with the
# message in /root/recipe-stopped, and the rebuild test says so. Made once
# per build tree; made anew when the recipe or build-environment.txt
# changed. Needs root and the Debian archive.
#
# --recipe prints the recipe's commands of README, one a line (a line that
# ends with "\" joined with the next).
set -eu

fail() {
    echo "make-rebuild-root.sh: $*" >&2
    exit 1
}

# The recipe: the lines indented by two blanks after "To build the same
# release", up to the blank line that ends them.
recipe() {
    awk '/^To build the same release/ { on = 1; next }
         on && /^  / { started = 1; line = line substr($0, 3); sub(/^ +/, " ", line)
                       if (line ~ /\\$/) { sub(/ *\\$/, " ", line); next }
                       sub(/^ /, "", line); print line; line = ""; next }
         on && started { exit }' "$1"
}

# The install steps of the recipe in README $2, run in the root $1 (whose
# /root holds the source archive), within the sandbox's namespace.
follow_recipe() {
    local root readme here steps status
    root=$1
    readme=$2
    here=$(cd "$(dirname "$0")" && pwd)
    steps=$(recipe "$readme" | awk '{ print } /install-build-environment\.sh/ { exit }')
    case $steps in
        *install-build-environment.sh*) ;;
        *) fail "the recipe of $readme has no install-build-environment.sh step" ;;
    esac
    mkdir -p "$root.sandbox"
    status=0
    DEBIAN_FRONTEND=noninteractive "$here/../../sandbox/sandbox-run" "$root.sandbox" "$here/in-root" "$root" \
        /bin/sh -c "cd /root && set -e
$steps" >"$root.recipe.out" 2>&1 || status=$?
    rm -rf "$root.sandbox"
    # What the recipe unpacked goes; the test unpacks the archive itself.
    find "$root/root" -mindepth 1 -maxdepth 1 -type d -name '*-source' -exec rm -rf {} +
    if [ "$status" -ne 0 ]; then
        if grep -q "no longer serves these versions" "$root.recipe.out"; then
            cp "$root.recipe.out" "$root/root/recipe-stopped"
        else
            cat "$root.recipe.out" >&2
            rm -f "$root.recipe.out"
            fail "the recipe's install steps failed in $root"
        fi
    fi
    rm -f "$root.recipe.out"
}

main() {
    local dir source here work top
    if [ "${1:-}" = --recipe ]; then
        [ $# -eq 2 ] || fail "usage: make-rebuild-root.sh --recipe README"
        recipe "$2"
        return 0
    fi
    if [ "${1:-}" = --follow ]; then
        # make-minbase-root.sh's finishing step: --follow README ROOT.
        follow_recipe "$3" "$2"
        return 0
    fi
    [ $# -eq 2 ] || fail "usage: make-rebuild-root.sh DIR SOURCE_ARCHIVE"
    dir=$1
    source=$2
    case $dir in
        /*/*) ;;
        *) fail "not an absolute path below a directory: $dir" ;;
    esac
    [ -f "$source" ] || fail "no source archive $source"
    here=$(cd "$(dirname "$0")" && pwd)
    work=$(mktemp -d) || fail "no temporary directory"
    # The work directory goes whatever the outcome.
    # shellcheck disable=SC2064
    trap "rm -rf '$work'" EXIT
    top=$(tar -tJf "$source" | sed -n '1s,/.*,,p')
    tar -xJf "$source" -C "$work" "$top/README" "$top/build-environment.txt" ||
        fail "cannot read $source"
    cat "$work/$top/README" "$work/$top/build-environment.txt" >"$work/key"
    if [ -d "$dir" ]; then
        cmp -s "$work/key" "$dir/root/recipe-key" && return 0
        echo "make-rebuild-root.sh: the recipe or the build environment changed: making $dir anew" >&2
        rm -rf "$dir"
    fi
    # The finishing step gets the archive in the new root's /root first.
    cat >"$work/finish" <<EOF_FINISH
#!/bin/sh
set -eu
cp '$source' "\$1/root/" && cp '$work/key' "\$1/root/recipe-key" &&
    exec '$here/make-rebuild-root.sh' --follow '$work/$top/README' "\$1"
EOF_FINISH
    chmod 755 "$work/finish"
    "$here/make-minbase-root.sh" --finish "$work/finish" "$dir"
}

main "$@"
