#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-image.sh SUITE DIR
#
# A bootable Debian guest of SUITE (bullseye, bookworm, trixie) for the
# tests on booted guests, made with mmdebstrap once per build tree and
# reused by every later run, which finds DIR there and does nothing. DIR
# gets:
#   root.img            an ext4 file system image of the whole root (raw,
#                       sparse), the base every guest's qcow2 overlay reads
#   vmlinuz, initrd.img the root's kernel and initramfs, which qemu starts
#                       directly (no boot loader in the image)
#   release             the kernel's release (uname -r in the guest)
#   id_ed25519(.pub)    the key root and the user "admin" (sudo without a
#                       password) accept over SSH
# The root has systemd, dbus, openssh-server, sudo, python3, cloud-init
# (which the kernel's command line turns off unless a test wants it), curl
# (which the cloud-init user data fetches the archive with, as on cloud
# images) and e2fsprogs (its root's tools, which cloud-init's resizefs
# runs), and a local package repository, /srv/guest-repo, that apt reads
# instead of the Debian archive: what the installer installs on that guest
# (gcc, make, dkms, the headers of the root's own kernel) with their
# dependencies, so a guest installs them with the real apt and no network. The image is
# made beside DIR and renamed into place when complete, so DIR exists only
# whole. Needs root and the Debian archive.
set -eu

# The image's size; the file is sparse, so only what the root holds is
# written.
IMAGE_SIZE=4G

fail() {
    echo "make-image.sh: $*" >&2
    exit 1
}

# The packages every guest has. login is no longer essential in Debian 13,
# and the serial console's getty starts it.
packages() {
    printf '%s' "linux-image-amd64,systemd-sysv,dbus,udev,kmod,login,openssh-server,sudo,python3,"
    printf '%s' "cloud-init,curl,e2fsprogs,apt-utils,procps,iproute2,ca-certificates,less,xz-utils"
}

# finish_root ROOT DIR: the guest's configuration and its package
# repository, in the root mmdebstrap made; the kernel and the key to DIR.
finish_root() {
    local root dir release
    root=$1
    dir=$2
    release=$(ls "$root/lib/modules")
    if [ -z "$release" ] || [ ! -f "$root/boot/vmlinuz-$release" ]; then
        fail "no kernel in the root"
    fi
    printf '%s\n' "$release" >"$dir/release"
    cp "$root/boot/vmlinuz-$release" "$dir/vmlinuz"
    cp "$root/boot/initrd.img-$release" "$dir/initrd.img"

    # What the installer asks apt for on this guest, as .deb files beside
    # an index: apt resolves the dependencies against this very root.
    chroot "$root" apt-get -q -y --no-install-recommends --download-only \
        install gcc make dkms "linux-headers-$release" >/dev/null ||
        fail "the guest's packages could not be downloaded"
    mkdir -p "$root/srv/guest-repo"
    mv "$root"/var/cache/apt/archives/*.deb "$root/srv/guest-repo/"
    chroot "$root" sh -c 'cd /srv/guest-repo && apt-ftparchive packages . >Packages' ||
        fail "the repository index could not be made"
    rm -f "$root"/etc/apt/sources.list.d/*
    echo "deb [trusted=yes] file:/srv/guest-repo ./" >"$root/etc/apt/sources.list"
    chroot "$root" apt-get -q update >/dev/null || fail "apt could not read the local repository"

    echo "LABEL=guest-root / ext4 errors=remount-ro 0 1" >"$root/etc/fstab"
    echo guest >"$root/etc/hostname"
    printf '127.0.0.1 localhost\n127.0.1.1 guest\n' >"$root/etc/hosts"
    # A new machine id at each guest's first boot.
    : >"$root/etc/machine-id"
    mkdir -p "$root/etc/systemd/network"
    printf '[Match]\nName=en* eth*\n\n[Network]\nDHCP=ipv4\n' >"$root/etc/systemd/network/10-guest.network"
    chroot "$root" systemctl enable systemd-networkd.service >/dev/null 2>&1 ||
        fail "systemd-networkd could not be enabled"
    # The first boot waits for no network that never comes.
    chroot "$root" systemctl mask systemd-networkd-wait-online.service >/dev/null 2>&1 || :
    # cloud-init's locale: one the C library has built in. Its default,
    # en_US.UTF-8, is not generated here, and setting it would fail.
    printf 'locale: C.UTF-8\n' >"$root/etc/cloud/cloud.cfg.d/90-guest-locale.cfg"

    ssh-keygen -q -t ed25519 -N '' -C guest-tests -f "$dir/id_ed25519" || fail "ssh-keygen failed"
    mkdir -p "$root/root/.ssh"
    cp "$dir/id_ed25519.pub" "$root/root/.ssh/authorized_keys"
    chmod 700 "$root/root/.ssh"
    chmod 600 "$root/root/.ssh/authorized_keys"
    chroot "$root" useradd -m -s /bin/bash admin || fail "useradd failed"
    mkdir -p "$root/home/admin/.ssh"
    cp "$dir/id_ed25519.pub" "$root/home/admin/.ssh/authorized_keys"
    chroot "$root" chown -R admin:admin /home/admin/.ssh
    echo "admin ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/admin"
    chmod 440 "$root/etc/sudoers.d/admin"
    # root logs in on the serial console without a password; $TERM is the
    # unit's own.
    mkdir -p "$root/etc/systemd/system/serial-getty@ttyS0.service.d"
    # shellcheck disable=SC2016
    printf '[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin root --keep-baud 115200,57600,38400,9600 %%I $TERM\n' \
        >"$root/etc/systemd/system/serial-getty@ttyS0.service.d/autologin.conf"
}

main() {
    local suite dir new
    [ $# -eq 2 ] || fail "usage: make-image.sh SUITE DIR"
    suite=$1
    dir=$2
    case $dir in
        /*/*) ;;
        *) fail "not an absolute path below a directory: $dir" ;;
    esac
    [ -d "$dir" ] && return 0
    [ "$(id -u)" = 0 ] || fail "needs root (mmdebstrap, chroot)"
    for tool in mmdebstrap mkfs.ext4 ssh-keygen; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh --test)"
    done
    new=$dir.new
    rm -rf "$new"
    mkdir -p "$new"
    mmdebstrap --quiet --variant=apt --mode=root --include="$(packages)" \
        --skip=cleanup/apt/lists \
        "$suite" "$new/root" || fail "mmdebstrap could not make the $suite root"
    finish_root "$new/root" "$new"
    mkfs.ext4 -q -L guest-root -d "$new/root" "$new/root.img" "$IMAGE_SIZE" ||
        fail "mkfs.ext4 could not make the image"
    rm -rf "$new/root"
    mv "$new" "$dir"
}

main "$@"
