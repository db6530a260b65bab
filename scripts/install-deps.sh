#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmark need,
# when any of them is missing.
set -eu
packages="cmake ninja-build g++ pkg-config libnewt-dev gettext googletest libgtest-dev libvterm-dev util-linux procps strace busybox"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "missing packages:$missing (run as root, or install them)" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
