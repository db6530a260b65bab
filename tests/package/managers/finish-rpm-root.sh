#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# finish-rpm-root.sh ROOT
#
# Finishes the root of the pm.sh tests for the rpm families, a Debian
# minbase system with the real rpm, dnf, zypper and createrepo_c from the
# Debian archive (make-minbase-root.sh --include): an rpm database where an
# rpm-based system keeps it, and a small package repository in /srv/repo,
# built there with rpmbuild and createrepo_c. Its packages are empty
# stand-ins for what the voduza list asks for, under the names and versions
# a guest's repositories give them:
#   gcc, make, dkms
#   kernel-devel 6.5.6-300.fc39, the build tree of the release
#     6.5.6-300.fc39.ARCH, and kernel-devel 6.1.0-1, which a reading of
#     kernel-devel-6.1.0 as NAME-VERSION would take
#   kernel-default-devel 6.4.0-150600.21.1, which provides itself at the
#     edition 6.4.0-150600.21, as SUSE's kernels do
# The tests write the distribution's os-release and the repository files
# themselves.
set -eu

fail() {
    echo "finish-rpm-root.sh: $*" >&2
    exit 1
}

# package NAME VERSION RELEASE ARCH [PROVIDES]: what rpmbuild reads to
# build an empty package.
package() {
    printf 'Name: %s\nVersion: %s\nRelease: %s\nSummary: stand-in\n' "$1" "$2" "$3"
    printf 'License: none\nBuildArch: %s\nAutoReqProv: no\n' "$4"
    [ -n "${5:-}" ] && printf 'Provides: %s\n' "$5"
    printf '%%description\nAn empty stand-in for the pm.sh tests.\n%%files\n'
}

# Builds the repository inside the root at /srv/repo.
make_repository() {
    local root arch inputs s
    root=$1
    arch=$(chroot "$root" rpm --eval '%{_arch}')
    inputs=$root/srv/packages
    mkdir -p "$inputs" "$root/srv/repo"
    package gcc 12.3.1 1 "$arch" >"$inputs/gcc.in"
    package make 4.4.1 1 "$arch" >"$inputs/make.in"
    package dkms 3.0.12 1 noarch >"$inputs/dkms.in"
    package kernel-devel 6.5.6 300.fc39 "$arch" >"$inputs/kernel-devel-6.5.6.in"
    package kernel-devel 6.1.0 1 "$arch" >"$inputs/kernel-devel-6.1.0.in"
    package kernel-default-devel 6.4.0 150600.21.1 "$arch" \
        "kernel-default-devel = 6.4.0-150600.21" >"$inputs/kernel-default-devel.in"
    for s in "$inputs"/*.in; do
        chroot "$root" rpmbuild --quiet -bb --define '_topdir /srv/build' \
            --define '_rpmdir /srv/repo' "/srv/packages/${s##*/}" >"$inputs/out" 2>&1 || {
            cat "$inputs/out" >&2
            fail "rpmbuild failed on ${s##*/}"
        }
    done
    chroot "$root" createrepo_c --quiet /srv/repo || fail "createrepo_c failed"
    rm -rf "$inputs" "$root/srv/build"
}

main() {
    local root
    [ $# -eq 1 ] || fail "usage: finish-rpm-root.sh ROOT"
    root=$1
    # Debian's rpm keeps its database in root's home; rpm-based systems,
    # and so dnf and zypper, in /var/lib/rpm.
    mkdir -p "$root/etc/rpm"
    echo '%_dbpath /var/lib/rpm' >"$root/etc/rpm/macros.dbpath"
    chroot "$root" rpm --initdb || fail "rpm --initdb failed"
    make_repository "$root"
}

main "$@"
