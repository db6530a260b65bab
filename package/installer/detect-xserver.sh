#!/bin/sh
# Tells whether an X server runs whose drivers the new tools replace, so
# that it needs a restart (the installer offers a reboot for it).
#
#   detect-xserver.sh [-v]
#
# Looks for a running process named Xorg, X or Xwayland in the process list
# (ps -e -o comm=, or where there is no ps, as on a minimal system, the
# names the kernel keeps in /proc/PID/comm). -v says on standard output what
# was found.
# Exit status: 0 an X server runs, 1 none runs, 2 the process list could not
# be read or the call was wrong.

# local is in every shell this runs under (dash, bash, busybox).
# shellcheck disable=SC3043

# Whether -v was given.
verbose=0

tell() {
    [ $verbose = 1 ] && echo "$*"
    return 0
}

# The command names of the running processes, one a line; status 1 when
# they cannot be read.
processes() {
    local f name found
    if command -v ps >/dev/null 2>&1; then
        ps -e -o comm=
        return
    fi
    found=
    for f in /proc/[0-9]*/comm; do
        # A process may end between the listing and the reading.
        { IFS= read -r name <"$f"; } 2>/dev/null || continue
        printf '%s\n' "$name"
        found=yes
    done
    [ -n "$found" ]
}

main() {
    local list found
    exec 2>&1
    case ${1:-} in
        -v) verbose=1 ;;
        '') ;;
        *)
            echo "usage: detect-xserver.sh [-v]"
            exit 2
            ;;
    esac
    if ! list=$(processes); then
        tell "cannot read the process list"
        exit 2
    fi
    found=$(printf '%s\n' "$list" |
        awk '{ sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
             $0 == "Xorg" || $0 == "X" || $0 == "Xwayland" { print; exit }')
    if [ -n "$found" ]; then
        tell "X server running: $found"
        exit 0
    fi
    tell "no X server running"
    exit 1
}

main "$@"
