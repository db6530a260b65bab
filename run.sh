#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# ./run.sh --try [--keep] [STATE...] | ./run.sh | --help
#
# Builds the installation package into build/package. With --try it walks
# the installer's screens in the test sandbox against harmless stand-ins of
# the package's scripts: nothing on this machine changes. Without it, it
# starts the installer from the package, which as root really installs,
# upgrades or removes the tools on this machine. Installs what building
# needs first (scripts/install-deps.sh --run). Any other argument is a
# wrong call: status 2, with the usage on standard error.
set -eu

usage() {
    cat <<'EOF_USAGE'
usage: ./run.sh --try [--keep] [STATE...]
                             build the package, walk its screens in a sandbox
                             against harmless scripts; nothing on this machine
                             changes (--keep keeps the try's directory)
       ./run.sh --try --help the states a try can show
       ./run.sh              build the package, start the installer from it:
                             as root it REALLY installs, upgrades or removes
                             the tools on this machine
       ./run.sh --help       this text
The package is built into build/package; the log of a real run is
/var/log/brivane-tools-install.log. A try ends by naming what the stand-ins
were called with; its log is the sandbox's. A wrong argument: status 2.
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
            echo "run.sh: unknown argument: $1" >&2
            usage >&2
            return 2
            ;;
    esac
}

main "$@"
