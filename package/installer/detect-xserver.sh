#!/bin/sh
# Exits 0 when an X server is running, so that the tools' new drivers need a
# restart of it (offered as a reboot); 1 otherwise. -v says what was found.
verbose=0
[ "$1" = "-v" ] && verbose=1
for name in Xorg X Xwayland; do
    if pgrep -x "$name" >/dev/null 2>&1; then
        [ $verbose = 1 ] && echo "X server running: $name"
        exit 0
    fi
done
[ $verbose = 1 ] && echo "no X server running"
exit 1
