#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# ./run.sh [--try [STATE...]] | --help
#
# Builds the installation package into build/package and starts the
# installer from it. As root it really installs, upgrades or removes the
# tools on this machine. With --try it walks the same program's screens in
# the test sandbox against harmless stand-ins of the package's scripts:
# nothing on this machine changes. Installs what building needs first
# (scripts/install-deps.sh --run).
set -eu

usage() {
    cat <<'EOF_USAGE'
usage: ./run.sh              build the package, start the installer from it
                             (as root it really installs, upgrades or removes)
       ./run.sh --try [STATE...]
                             build it, walk its screens in a sandbox against
                             harmless scripts; nothing on this machine changes
       ./run.sh --try --help the states a try can show
       ./run.sh --help       this text
The package is built into build/package; the log of a real run is
/var/log/brivane-tools-install.log, that of a try is named at its end.
EOF_USAGE
}

build() {
    scripts/install-deps.sh --run
    cmake -S . -B build -G Ninja >/dev/null
    ninja -C build package_tree
}

main() {
    cd "$(dirname "$0")"
    case "${1:-}" in
        --help | -h)
            usage
            return 0
            ;;
        --try)
            shift
            case "${1:-}" in
                --help | -h) exec tests/sandbox/try-out --help ;;
            esac
            # A wrong state is told before the build, not after it.
            tests/sandbox/try-out --check "$@"
            build
            exec tests/sandbox/try-out build/package "$@"
            ;;
        "")
            build
            exec build/package/installer/setup
            ;;
        *)
            usage >&2
            return 64
            ;;
    esac
}

main "$@"
