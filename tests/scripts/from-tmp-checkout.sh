#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# from-tmp-checkout.sh SOURCE_DIR [JOBS]
#
# The host tests from a checkout under /tmp, where several of them mount a
# file system of their own: the files git tracks in SOURCE_DIR, as they
# stand in its work tree, go to a fresh directory under /tmp, which gets a
# build of its own (only what the screen tests need) and runs the host
# tests there, their sandboxes in a directory of this run's own (outside
# /tmp, as the sandbox's own default is). Fails when a test fails, or when
# a sandbox is left behind. Both directories go afterwards, whatever
# happened.
set -eu

fail() {
    echo "from-tmp-checkout.sh: $*" >&2
    exit 1
}

# Copies the tracked files of work tree $1, with their changes not yet
# committed, to directory $2, as a checkout of them would lay them out.
copy_tree() {
    local commit
    # A commit object of the work tree's state; HEAD when nothing changed.
    # Neither the work tree, the index nor a ref changes.
    commit=$(git -C "$1" stash create) || fail "cannot read the work tree of $1"
    git -C "$1" archive --format=tar "${commit:-HEAD}" | tar -xf - -C "$2" ||
        fail "cannot copy the tree of $1"
}

main() {
    local source jobs checkout sandboxes status
    case $# in
        1 | 2) ;;
        *) fail "usage: from-tmp-checkout.sh SOURCE_DIR [JOBS]" ;;
    esac
    source=$1
    jobs=${2:-$(nproc)}
    command -v git >/dev/null || fail "git is not installed"
    git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
        fail "$source is no git checkout"
    checkout=$(mktemp -d /tmp/brivane-checkout.XXXXXX) || fail "cannot make a directory in /tmp"
    sandboxes=$(mktemp -d /var/tmp/brivane-checkout-sandboxes.XXXXXX) || {
        rmdir "$checkout"
        fail "cannot make a directory in /var/tmp"
    }
    # As a clone would make it: other users (the tests run some commands as
    # nobody) may enter.
    chmod 755 "$checkout" "$sandboxes"
    # shellcheck disable=SC2064  # the paths are fixed now
    trap "rm -rf '$checkout' '$sandboxes'" EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    copy_tree "$source" "$checkout"
    echo "checkout: $checkout"
    cmake -S "$checkout" -B "$checkout/build" -G Ninja >/dev/null || fail "cannot configure $checkout"
    ninja -C "$checkout/build" -j "$jobs" screen_tests || fail "cannot build $checkout"
    status=0
    BRIVANE_SANDBOX_TMP=$sandboxes "$checkout/build/tests/screen_tests" \
        --gtest_filter='FileCommands.*:HostChecks.*:MediaTest.*' || status=$?
    if [ -n "$(ls -A "$sandboxes")" ]; then
        echo "from-tmp-checkout.sh: left behind in $sandboxes:" >&2
        ls -A "$sandboxes" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    return "$status"
}

main "$@"
