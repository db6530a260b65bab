#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# check-no-newt.sh ARCHIVE...
#
# No object of the given static libraries calls newt or S-Lang: the screen
# is the dialog toolkit's alone. Names each object and the call it makes;
# status 1 when there is one.
set -eu

check_archive() {
    local archive calls
    archive=$1
    [ -f "$archive" ] || { echo "check-no-newt.sh: no such archive: $archive" >&2; return 2; }
    # nm names each member ("member.o:") before its undefined symbols.
    calls=$(nm -u "$archive" | awk '
        /:$/ { member = $0; sub(/:$/, "", member); next }
        $NF ~ /^(newt|SL|_pSL)/ { print member ": " $NF }')
    [ -z "$calls" ] && return 0
    printf '%s: calls newt or S-Lang:\n%s\n' "$archive" "$calls" >&2
    return 1
}

main() {
    local archive status
    [ "$#" -ge 1 ] || { echo "usage: check-no-newt.sh ARCHIVE..." >&2; return 64; }
    status=0
    for archive in "$@"; do
        check_archive "$archive" || status=1
    done
    return "$status"
}

main "$@"
