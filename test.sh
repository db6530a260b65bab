#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# ./test.sh [--no-vm | --vm-only | --help]
#
# Builds everything and runs every test, in phases: the plain build and its
# tests, the host tests from a checkout under /tmp, the build under
# AddressSanitizer and UndefinedBehaviorSanitizer and its tests, and each
# fuzz target for a few seconds. Every phase runs even when one before it
# failed, since each tells something of its own; a phase that needs a build
# that failed is skipped and counted as failed. Each phase's time is printed
# as it ends, and the whole time at the end, which names the failed phases;
# the status is 1 when there is one, 2 for a wrong call. Screen tests run the real
# program in a private mount namespace and so need root.
set -eu

usage() {
    cat <<'EOF_USAGE'
usage: ./test.sh [--no-vm | --vm-only | --help]
Installs what the tests need (scripts/install-deps.sh --test), then runs,
each phase even when one before it failed:
  build             cmake and ninja into build/
  tests             ctest in build/ (the first run makes the test roots
                    in build/test-roots/ from the Debian archive: network)
  vm                the tests on booted guests under qemu
                    (tests/vm/run-vm-tests.sh build; the first run makes
                    the guests' images in build/vm-images/: network),
                    with 10 power cuts (BRIVANE_VM_CUTS=N makes N);
                    fails, saying why, when qemu cannot run here
  checkout-in-tmp   a copy of the tracked files under /tmp, built there,
                    runs the host tests (tests/scripts/from-tmp-checkout.sh)
  sanitize-build    the build under ASan and UBSan into build-sanitize/
  sanitize-tests    ctest in build-sanitize/
  fuzz              each fuzz target for 10 s, built into build-fuzz/
  --no-vm           leaves the vm phase out
  --vm-only         runs the build and the vm phase alone
Each phase's time is printed as it ends, the whole time at the end, which
names the phases that failed; status 1 when one did. Any other argument is
a wrong call: status 2, with this text on standard error.
EOF_USAGE
}

failed=""

# took SINCE: the time since SINCE (seconds since 1970), as "M min SS s".
took() {
    local seconds
    seconds=$(($(date +%s) - $1))
    printf '%d min %02d s\n' $((seconds / 60)) $((seconds % 60))
}

# phase NAME COMMAND...: runs the command as the phase NAME, says how long
# it took, and notes a failure of it.
phase() {
    local name status started
    name=$1
    shift
    echo "== $name"
    started=$(date +%s)
    status=0
    "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "== $name failed (status $status) after $(took "$started")" >&2
        failed="$failed $name"
    else
        echo "== $name passed in $(took "$started")"
    fi
    return "$status"
}

# skipped NAME WHY: a phase that cannot run, counted as failed.
skipped() {
    echo "== $1 skipped: $2" >&2
    failed="$failed $1"
}

configure_and_build() {
    local dir
    dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && ninja -C "$dir"
}

run_tests() {
    ctest --test-dir build --output-on-failure -j "$1"
}

# The tests on booted guests, and the time they took; BRIVANE_VM_CUTS
# power cuts (10 when unset).
run_vm_tests() {
    local start status cuts
    start=$(date +%s)
    status=0
    cuts=${BRIVANE_VM_CUTS:-10}
    case $cuts in
        '' | *[!0-9]*) echo "test.sh: BRIVANE_VM_CUTS is no number: $cuts" >&2; return 1 ;;
    esac
    # The tests run by hand are left out: the unattended ones, whose
    # installation, reboot and removal the others go through (serial_screen
    # and reboot on Debian 12, fleet on every suite). The biggest go first,
    # so that the smaller ones fill the cores beside them.
    tests/vm/run-vm-tests.sh --cuts "$cuts" build fleet power_cuts cloud_init serial_screen reboot ||
        status=$?
    echo "== vm took $(($(date +%s) - start)) s"
    return "$status"
}

run_sanitized_tests() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
        ctest --test-dir build-sanitize --output-on-failure -j "$1"
}

main() {
    local jobs started vm
    vm=yes
    case "${1:-}" in
        --help | -h) usage; return 0 ;;
        --no-vm) vm= ;;
        --vm-only) vm=only ;;
        "") ;;
        *) echo "test.sh: unknown argument: $1" >&2; usage >&2; return 2 ;;
    esac
    started=$(date +%s)
    cd "$(dirname "$0")"
    # Nothing can be built without these.
    scripts/install-deps.sh --test
    # Tests at once: the cores, and at least four, as most tests spend their
    # time waiting for the programs they drive.
    jobs=$(nproc)
    [ "$jobs" -ge 4 ] || jobs=4
    if phase build configure_and_build build; then
        [ "$vm" = only ] || phase tests run_tests "$jobs" || :
        if [ -n "$vm" ]; then
            phase vm run_vm_tests || :
        else
            echo "== vm left out (--no-vm)"
        fi
    else
        [ "$vm" = only ] || skipped tests "the build failed"
        [ -z "$vm" ] || skipped vm "the build failed"
    fi
    if [ "$vm" = only ]; then
        [ -z "$failed" ] || { echo "test.sh: failed:$failed" >&2; return 1; }
        echo "test.sh: the vm phase passed"
        return 0
    fi
    phase checkout-in-tmp tests/scripts/from-tmp-checkout.sh . "$jobs" || :
    if phase sanitize-build configure_and_build build-sanitize -DSANITIZE=ON; then
        phase sanitize-tests run_sanitized_tests "$jobs" || :
    else
        skipped sanitize-tests "the sanitizer build failed"
    fi
    phase fuzz fuzz/run-fuzzers.sh 10 build-fuzz || :
    echo "test.sh: $(took "$started") in all"
    if [ -n "$failed" ]; then
        echo "test.sh: failed:$failed" >&2
        return 1
    fi
    echo "test.sh: every phase passed"
}

main "$@"
