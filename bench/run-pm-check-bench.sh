#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# run-pm-check-bench.sh [--runs N] [--script PM_SH] [BUILD_DIR]
#
# Times `pm.sh --check voduza` against the real dpkg-query in the Debian
# minbase root the tests use (BUILD_DIR/test-roots/minbase, made by the
# minbase_root_made test; BUILD_DIR defaults to build), under chroot in the
# test sandbox (root needed), the root changed only through an overlay.
# PM_SH is the script to time (the built package's by default), so that
# another version can be timed beside it. Prints the mean and the fastest
# run in milliseconds, and how many programs one run starts.
set -eu

fail() {
    echo "run-pm-check-bench.sh: $*" >&2
    exit 1
}

main() {
    local here build runs script work status
    here=$(cd "$(dirname "$0")/.." && pwd)
    runs=50
    script=
    while [ $# -gt 1 ]; do
        case $1 in
            --runs) runs=$2 ;;
            --script) script=$2 ;;
            *) break ;;
        esac
        shift 2
    done
    build=${1:-$here/build}
    [ -n "$script" ] || script=$build/package/installer/pm.sh
    [ -f "$script" ] || fail "no script at $script"
    [ -d "$build/test-roots/minbase/usr/bin" ] ||
        fail "no minbase root in $build/test-roots (ctest -R minbase_root_made makes it)"
    work=$(mktemp -d "${TMPDIR:-/tmp}/pm-bench.XXXXXX")
    mkdir -p "$work/sandbox" "$work/sandbox/root.upper/opt/pm"
    cp "$script" "$work/sandbox/root.upper/opt/pm/pm.sh"
    cp -r "$here/package/installer/packages" "$work/sandbox/root.upper/opt/pm/packages"
    status=0
    # shellcheck disable=SC2016  # expanded inside the root
    "$here/tests/sandbox/sandbox-run" "$work/sandbox" "$here/tests/package/release/in-root" \
        --over "$build/test-roots/minbase" "$work/sandbox/root" /bin/sh -c '
        runs=$1
        sh /opt/pm/pm.sh --check voduza >/tmp/first || exit 1
        total=0 best=
        i=0
        while [ $i -lt "$runs" ]; do
            start=$(date +%s%N)
            sh /opt/pm/pm.sh --check voduza >/dev/null
            end=$(date +%s%N)
            t=$(( (end - start) / 1000 ))
            total=$((total + t))
            if [ -z "$best" ] || [ $t -lt "$best" ]; then best=$t; fi
            i=$((i + 1))
        done
        printf "pm.sh --check voduza, %d runs: mean %d.%01d ms, fastest %d.%01d ms\n" \
            "$runs" $((total / runs / 1000)) $((total / runs % 1000 / 100)) \
            $((best / 1000)) $((best % 1000 / 100))
        printf "its answer:\n"
        cat /tmp/first' sh "$runs" || status=$?
    rm -rf "$work"
    return "$status"
}

main "$@"
