#!/bin/sh
# Tells whether the places the tools go to have room for them.
#
# The tools need what the package's tools tree and install script take
# (du -k) and a reserve of 1024 KB, so that installing them never fills a
# file system; each place, /usr/lib/brivane-tools and /usr/sbin, measured at
# its nearest existing directory, must have that much available (df -P -k).
# Exit status: 0 enough space; 2 not enough, with one line for the user on
# standard output; 1 the probe failed, with the reason on standard output.

exec 2>&1
unset CDPATH

RESERVE_KB=1024

package=$(cd "$(dirname "$0")/.." && pwd -P) || {
    echo "check_disk_space: cannot find the package"
    exit 1
}

# du -s -k prints "SIZE<tab>PATH" for each path.
if sizes=$(du -s -k "$package/tools" "$package/install"); then
    used=$(printf '%s\n' "$sizes" | awk '{ kb += $1 } END { print kb }')
else
    used=""
fi
case $used in
    '' | *[!0-9]*)
        echo "check_disk_space: cannot measure the tools in $package"
        exit 1 ;;
esac
needed=$((used + RESERVE_KB))

for place in /usr/lib/brivane-tools /usr/sbin; do
    where=$place
    while [ ! -d "$where" ]; do where=$(dirname "$where"); done
    free=""
    if report=$(df -P -k "$where"); then
        free=$(printf '%s\n' "$report" | awk 'NR == 2 { print $4 }')
    fi
    case $free in
        '' | *[!0-9]*)
            echo "check_disk_space: cannot read the free space of $where"
            exit 1 ;;
    esac
    if [ "$free" -lt "$needed" ]; then
        echo "There is not enough space on the disk for Brivane Tools in $where:" \
            "$needed KB are needed, $free KB are available."
        exit 2
    fi
done
echo "check_disk_space: enough space, $needed KB needed in /usr/lib and /usr/sbin"
exit 0
