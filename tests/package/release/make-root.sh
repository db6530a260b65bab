#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-root.sh ROOT ARCHIVE TERM BUSYBOX
#
# An empty root for the release program, made from nothing: the release
# archive unpacked in /root, BUSYBOX, linked statically, as /bin/sh and as
# the few commands the package's scripts use, /dev/null and /dev/tty, the
# terminfo entry of TERM, and empty /proc, /run, /tmp and /var/log. No
# shared library, no dynamic loader, no locale.
set -eu

# What the package's scripts call (install, pm.sh and the probes).
COMMANDS="sh awk basename cat chmod cp date df dirname du env find flock grep
head id ln ls mkdir mktemp mv ps pwd readlink rm rmdir sed sleep sort sync
tail tee touch tr uname wc"

fail() {
    echo "make-root.sh: $*" >&2
    exit 1
}

# Fails unless $1 is a statically linked program.
check_static() {
    [ -x "$1" ] || fail "no program $1"
    if readelf -l "$1" | grep -q 'Requesting program interpreter'; then
        fail "$1 is linked dynamically"
    fi
}

# The compiled terminfo entry of $1, wherever this machine keeps it.
terminfo_entry() {
    local dir initial
    initial=$(printf '%s' "$1" | cut -c1)
    for dir in /etc/terminfo /lib/terminfo /usr/share/terminfo; do
        if [ -f "$dir/$initial/$1" ]; then
            printf '%s\n' "$dir/$initial/$1"
            return 0
        fi
    done
    fail "no terminfo entry for $1"
}

main() {
    local root archive term busybox entry command
    [ $# -eq 4 ] || fail "usage: make-root.sh ROOT ARCHIVE TERM BUSYBOX"
    root=$1
    archive=$2
    term=$3
    busybox=$4
    check_static "$busybox"
    entry=$(terminfo_entry "$term")
    mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/run" "$root/tmp" \
        "$root/var/log" "$root/root" "$root/usr/share/terminfo"
    chmod 1777 "$root/tmp"
    cp "$busybox" "$root/bin/busybox"
    for command in $COMMANDS; do
        ln -s busybox "$root/bin/$command"
    done
    mknod -m 666 "$root/dev/null" c 1 3
    mknod -m 666 "$root/dev/tty" c 5 0
    mkdir -p "$root/usr/share/terminfo/$(printf '%s' "$term" | cut -c1)"
    cp "$entry" "$root/usr/share/terminfo/$(printf '%s' "$term" | cut -c1)/$term"
    tar -xzf "$archive" -C "$root/root"
}

main "$@"
