#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# guest-lists.sh snapshot FILE | compare FILE
#
# Run in a guest: the file lists of /usr, /etc, /var/lib, /opt and
# /lib/modules. snapshot writes them to FILE; compare prints, against FILE,
# each path that is gone ("- PATH") and each new one that no installed
# package owns ("+ PATH"), and exits 1 when there is one. A package the
# tools needed stays installed after their removal, so what packages own is
# not the tools' leftovers; what apt, dpkg and systemd keep of their own
# state changes on every run and is left out, and so is the signing key
# dkms makes at its first build (/var/lib/dkms/mok.*), which is dkms's own
# for every module it builds. The record of the distribution packages
# installed for the tools (/var/lib/brivane-tools/packages) stays with those
# packages, by design, and is left out too; anything else beside it is not.
# depmod writes each index of /lib/modules/RELEASE under a temporary name
# (modules.dep.PID.NUMBER.TIME) and renames it into place: a power cut in
# between leaves that name, which depmod never reads again. It is depmod's,
# as it is after a cut of any package that runs it, and is left out.
set -eu

lists() {
    find /usr /etc /var/lib /opt /lib/modules -xdev 2>/dev/null |
        grep -v -e '^/var/lib/apt\(/\|$\)' -e '^/var/lib/dpkg\(/\|$\)' \
            -e '^/var/lib/systemd\(/\|$\)' -e '^/var/lib/private\(/\|$\)' \
            -e '^/var/lib/dhcp\(/\|$\)' -e '^/var/lib/dkms/mok\.\(key\|pub\)$' \
            -e '^/var/lib/brivane-tools\(/packages\)\{0,1\}$' -e '^/etc/ld\.so\.cache$' -e '/__pycache__\(/\|$\)' \
            -e '^\(/usr\)\{0,1\}/lib/modules/[^/]*/modules\.[a-z.]*\.[0-9]\{1,\}\.[0-9]\{1,\}\.[0-9]\{1,\}$' |
        sort -u
}

# Every path an installed package owns, also under its other name on a
# merged /usr (a package of Debian 12 ships /lib/modules, one of Debian 13
# /usr/lib/modules: the same files), and the links of the alternatives its
# scripts made (under /etc/alternatives, and the links that point there).
owned() {
    {
        cat /var/lib/dpkg/info/*.list
        find /etc/alternatives
        find /usr -xdev -type l -lname '/etc/alternatives/*'
    } | awk '{ print }
        /^\/(lib|lib64|bin|sbin)(\/|$)/ { print "/usr" $0 }
        /^\/usr\/(lib|lib64|bin|sbin)(\/|$)/ { print substr($0, 5) }' | sort -u
}

main() {
    local work status
    [ $# -eq 2 ] || { echo "usage: guest-lists.sh snapshot FILE | compare FILE" >&2; exit 2; }
    case $1 in
        snapshot) lists >"$2" ;;
        compare)
            work=$(mktemp -d)
            lists >"$work/now"
            owned >"$work/owned"
            comm -13 "$2" "$work/now" | comm -23 - "$work/owned" | sed 's/^/+ /' >"$work/diff"
            comm -23 "$2" "$work/now" | sed 's/^/- /' >>"$work/diff"
            cat "$work/diff"
            status=0
            [ ! -s "$work/diff" ] || status=1
            rm -rf "$work"
            exit "$status"
            ;;
        *) echo "usage: guest-lists.sh snapshot FILE | compare FILE" >&2; exit 2 ;;
    esac
}

main "$@"
