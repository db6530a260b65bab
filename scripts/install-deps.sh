#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# install-deps.sh [--run | --test]
#
# Installs the Debian packages the project needs, when any of them is
# missing (as root; without root it names them and fails).
#   --run   what building the package and starting it need (./run.sh, also
#           --try): the compiler and build tools, newt, gettext, and the
#           test libraries the build's configuration looks for, and xz for
#           the source archive the build packs beside the release.
#   --test  those, and what the tests need besides (./test.sh; the default):
#           mmdebstrap for the test roots (and the statically linked busybox
#           they fetch with apt-get), file and binutils to look at the
#           release program, the locale sources to make a guest's locale,
#           the file-system tools of the media tests, clang and its libFuzzer
#           for the fuzz targets, shellcheck and git for the check of the
#           shell scripts, acl and attr for the test of the KEY=VALUE editor
#           (a file's ACL and extended attributes), the configuration
#           engine the fleet role's tests run (ansible), and a Debian
#           kernel's headers, against which the tools' kernel module is
#           built for real (linux-headers-amd64 on x86-64; elsewhere the
#           architecture's own), and for the tests on booted guests qemu
#           (qemu-system-x86, qemu-utils for the disks' overlays), the SSH
#           client that reaches the guests and python3.
# While another package manager holds apt's or dpkg's lock (an unattended
# upgrade on a fresh machine, say), it says so and waits for it, up to
# LOCK_WAIT seconds.
set -eu

RUN_PACKAGES="cmake ninja-build g++ binutils pkg-config libnewt-dev libslang2-dev gettext googletest libgtest-dev
libvterm-dev util-linux xz-utils"
TEST_PACKAGES="procps strace busybox mmdebstrap file locales clang libclang-rt-14-dev
e2fsprogs xfsprogs btrfs-progs xorriso shellcheck git acl attr ansible
qemu-system-x86 qemu-utils openssh-client python3"
LOCK_WAIT=300
# Seconds between two tries while the lock is held.
LOCK_POLL=2

usage() {
    echo "usage: install-deps.sh [--run | --test]"
    echo "  --run   what building and starting the installer need (./run.sh)"
    echo "  --test  those and what the tests need besides (./test.sh; the default)"
}

# The packages of $1 that are not installed, one a line.
missing_packages() {
    local package
    for package in $1; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            printf '%s\n' "$package"
    done
}

# apt-get with the arguments given; while it fails because another package
# manager holds a lock it needs, waits and tries again, for LOCK_WAIT
# seconds at most. Its standard error comes after it ended.
apt_get() {
    local err status waited holder
    waited=0
    while :; do
        status=0
        # Standard error in $err, standard output where ours goes; the
        # messages in English, for the lock's to be recognised.
        { err=$(LC_ALL=C apt-get "$@" 2>&1 >&3 3>&-) || status=$?; } 3>&1
        holder=$(printf '%s\n' "$err" | sed -n 's/^E: Could not get lock //p' | head -n 1)
        if [ "$status" -eq 0 ] || [ -z "$holder" ] || [ "$waited" -ge "$LOCK_WAIT" ]; then
            [ -z "$err" ] || printf '%s\n' "$err" >&2
            if [ "$status" -ne 0 ] && [ -n "$holder" ]; then
                echo "install-deps.sh: the lock was still held after $waited s; try again later" >&2
            fi
            return "$status"
        fi
        [ "$waited" -gt 0 ] ||
            echo "install-deps.sh: waiting up to $LOCK_WAIT s for the lock $holder"
        sleep "$LOCK_POLL"
        waited=$((waited + LOCK_POLL))
    done
}

main() {
    local packages missing
    case "${1:-}" in
        --run) packages=$RUN_PACKAGES ;;
        --test | "") packages="$RUN_PACKAGES $TEST_PACKAGES linux-headers-$(dpkg --print-architecture)" ;;
        --help | -h) usage; return 0 ;;
        *) usage >&2; return 2 ;;
    esac
    [ $# -le 1 ] || { usage >&2; return 2; }
    missing=$(missing_packages "$packages" | tr '\n' ' ')
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: $missing(run as root, or install them)" >&2
        return 1
    fi
    echo "installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    # shellcheck disable=SC2086  # one word a package
    apt_get install -y -qq --no-install-recommends $missing
}

main "$@"
