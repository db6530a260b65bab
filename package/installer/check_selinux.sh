#!/bin/sh
# Tells whether SELinux is enabled on this host, enforcing or permissive:
# in both modes the files the tools install need their security labels.
#
# Asks getenforce when it is installed; without it, SELinux is enabled when
# its file system is mounted (an "enforce" file in /sys/fs/selinux or, on
# old systems, /selinux). Says on standard output what it found.
# Exit status: 0 enabled, 1 disabled, absent or not to be told.

exec 2>&1

if command -v getenforce >/dev/null; then
    mode=$(getenforce)
    case $mode in
        Enforcing | Permissive)
            echo "SELinux is enabled: $mode"
            exit 0 ;;
        Disabled)
            echo "SELinux is disabled"
            exit 1 ;;
        *)
            echo "SELinux state not known: getenforce said \"$mode\""
            exit 1 ;;
    esac
fi

for fs in /sys/fs/selinux /selinux; do
    [ -f "$fs/enforce" ] || continue
    case $(cat "$fs/enforce") in
        1) mode=Enforcing ;;
        0) mode=Permissive ;;
        *)
            echo "SELinux state not known: $fs/enforce cannot be read"
            exit 1 ;;
    esac
    echo "SELinux is enabled: $mode"
    exit 0
done
echo "SELinux is not enabled"
exit 1
