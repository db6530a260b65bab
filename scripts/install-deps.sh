#!/bin/sh
# Installs the Debian packages the build and the tests need, when any of
# them is missing. The release tests need mmdebstrap for their Debian root
# (and the statically linked busybox they fetch with apt-get), file and
# binutils to look at the release program, and the locale sources to make a
# guest's locale. The fuzz targets need clang and its libFuzzer; the
# check of the shell scripts, shellcheck and git; the test of the
# KEY=VALUE editor, acl and attr to set and read a file's ACL and
# extended attributes. The source archive beside the release is packed
# with xz.
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
set -eu

PACKAGES="cmake ninja-build g++ binutils pkg-config libnewt-dev gettext googletest libgtest-dev
libvterm-dev util-linux procps strace busybox mmdebstrap file locales clang libclang-rt-14-dev
e2fsprogs xfsprogs btrfs-progs xorriso shellcheck git acl attr xz-utils"

# The packages of $1 that are not installed, one a line.
missing_packages() {
    local package
    for package in $1; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            printf '%s\n' "$package"
    done
}

main() {
    local missing
    missing=$(missing_packages "$PACKAGES" | tr '\n' ' ')
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: $missing(run as root, or install them)" >&2
        return 1
    fi
    echo "installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086  # one word a package
    apt-get install -y -qq --no-install-recommends $missing
}

main "$@"
