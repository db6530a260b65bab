#!/bin/sh
# Tells whether an X server runs whose drivers the new tools replace, so
# that it needs a restart (the installer offers a reboot for it).
#
#   detect-xserver.sh [-v]
#
# Looks for a running process named Xorg, X or Xwayland in the process list
# (ps -e -o comm=). -v says on standard output what was found.
# Exit status: 0 an X server runs, 1 none runs, 2 the process list could not
# be read or the call was wrong.

exec 2>&1

verbose=0
case ${1:-} in
    -v) verbose=1 ;;
    '') ;;
    *)
        echo "usage: detect-xserver.sh [-v]"
        exit 2 ;;
esac

tell() {
    [ $verbose = 1 ] && echo "$*"
    return 0
}

if ! processes=$(ps -e -o comm=); then
    tell "cannot read the process list"
    exit 2
fi

found=$(printf '%s\n' "$processes" |
    awk '{ sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
         $0 == "Xorg" || $0 == "X" || $0 == "Xwayland" { print; exit }')
if [ -n "$found" ]; then
    tell "X server running: $found"
    exit 0
fi
tell "no X server running"
exit 1
