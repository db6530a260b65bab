#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# run-vm-tests.sh [--cuts N] [--guests N] [--at-once N] [--jobs N] [--keep] BUILD_DIR [TEST...]
#
# The tests on booted guests: the release archive of BUILD_DIR installed,
# rebooted, cut off by power cuts and removed on Debian guests under qemu,
# and brought to each state by the fleet role over SSH. The guests' images
# (Debian 11, 12, 13: those the tests boot) are made once per build tree in
# BUILD_DIR/vm-images, at once (make-image.sh; needs root and the Debian
# archive the first time); each
# test's guests run on overlays in BUILD_DIR/vm-work, removed at the end
# (the logs stay, and with --keep the disks too). Tests start in the order
# given while their guests fit beside the running ones (AT_ONCE guests in
# all); one that does not fit waits and a later one that fits goes first.
# Each is killed after its time limit, and no qemu outlives it. Guests
# have two virtual CPUs each, one on fewer than four cores (VM_CPUS
# chooses), where a guest's second CPU only waits for a core another guest
# could use.
#   --cuts N     power cuts in all (default 10)
#   --guests N   guests the power cuts are spread over, at once (default
#                2); with 1, cloud_init's and serial_screen's guests run
#                one at a time
#   --at-once N  guests running at once, over all tests (default half the
#                cores, at least 3); a test with more runs alone
#   --jobs N     tests at once, at most (default no limit but AT_ONCE)
#   --keep       keep the guests' disks
#   TEST         unattended, reboot, power_cuts, fleet, serial_screen,
#                unattended_bullseye, unattended_trixie, cloud_init
#                (default: all)
# VM_ACCEL=kvm or tcg chooses the accelerator instead of the probe.
# Ends with "N passed, N failed"; status 1 when a test failed or qemu
# cannot run here.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
ALL_TESTS="power_cuts fleet serial_screen reboot unattended unattended_bullseye unattended_trixie cloud_init"
# Seconds a test may take in all (VM_TEST_LIMIT, for long hunts).
TEST_LIMIT=${VM_TEST_LIMIT:-1500}

fail() {
    echo "run-vm-tests.sh: $*" >&2
    exit 1
}

usage() {
    sed -n '4,33p' "$0" | sed 's/^# \{0,1\}//'
}

# Why qemu cannot run guests here, or nothing.
missing_tools() {
    local tool
    for tool in qemu-system-x86_64 qemu-img ssh ssh-keygen setpriv timeout python3 mmdebstrap mkfs.ext4 xorriso; do
        command -v "$tool" >/dev/null 2>&1 || echo "$tool is not installed (scripts/install-deps.sh --test)"
    done
}

# run_one TEST: one test in this process, its qemu processes killed
# whichever way it ends.
run_one() {
    # shellcheck source=tests/vm/guest.sh
    . "$HERE/guest.sh"
    # shellcheck source=tests/vm/cases.sh
    . "$HERE/cases.sh"
    # shellcheck source=tests/vm/serial-screen.sh
    . "$HERE/serial-screen.sh"
    # shellcheck source=tests/vm/fleet.sh
    . "$HERE/fleet.sh"
    # shellcheck source=tests/vm/cloud.sh
    . "$HERE/cloud.sh"
    # shellcheck source=tests/vm/cuts.sh
    . "$HERE/cuts.sh"
    trap 'vm_cleanup' EXIT
    trap 'exit 1' INT TERM HUP
    "test_$1"
}

# suites TEST: the Debian suites whose images TEST boots.
suites() {
    case $1 in
        fleet) echo "bullseye bookworm trixie" ;;
        unattended_bullseye) echo bullseye ;;
        unattended_trixie) echo trixie ;;
        *) echo bookworm ;;
    esac
}

# guests_of TEST: how many guests TEST runs at once.
guests_of() {
    case $1 in
        fleet) echo 3 ;;
        power_cuts) echo "$VM_GUESTS" ;;
        cloud_init | serial_screen) [ "$VM_GUESTS" -ge 2 ] && echo 2 || echo 1 ;;
        *) echo 1 ;;
    esac
}

# make_images SUITE...: the images of SUITE not yet made, made at once
# (mmdebstrap waits mostly for the archive); each one's output in
# $VM_IMAGES/SUITE.log. Status 1 when one could not be made.
make_images() {
    local suite pids pid status
    pids=
    mkdir -p "$VM_IMAGES"
    for suite in "$@"; do
        [ ! -d "$VM_IMAGES/$suite" ] || continue
        "$HERE/make-image.sh" "$suite" "$VM_IMAGES/$suite" >"$VM_IMAGES/$suite.log" 2>&1 &
        pids="$pids $!:$suite"
    done
    status=0
    for pid in $pids; do
        if ! wait "${pid%%:*}"; then
            echo "vm: the ${pid#*:} image could not be made:" >&2
            sed 's/^/    /' "$VM_IMAGES/${pid#*:}.log" >&2
            status=1
        fi
    done
    return "$status"
}

main() {
    local build jobs keep tests why test probe t0 need suite cores at_once pending left n
    # A test run by the parent below: its options came with the parent's
    # environment, which the defaults must not replace.
    if [ "${1:-}" = --one ]; then
        shift
        run_one "$@"
        return
    fi
    : "${VM_CUTS:=10}"
    : "${VM_GUESTS:=2}"
    cores=$(nproc)
    if [ -z "${VM_CPUS:-}" ]; then
        VM_CPUS=2
        [ "$cores" -ge 4 ] || VM_CPUS=1
    fi
    at_once=$((cores / 2))
    [ "$at_once" -ge 3 ] || at_once=3
    jobs=1000
    keep=
    while [ $# -gt 0 ]; do
        case $1 in
            --cuts) VM_CUTS=$2; shift 2 ;;
            --guests) VM_GUESTS=$2; shift 2 ;;
            --at-once) at_once=$2; shift 2 ;;
            --jobs) jobs=$2; shift 2 ;;
            --keep) keep=1; shift ;;
            --help | -h) usage; return 0 ;;
            -*) usage >&2; return 2 ;;
            *) break ;;
        esac
    done
    [ $# -ge 1 ] || { usage >&2; return 2; }
    build=$(cd "$1" && pwd) || fail "no build directory $1"
    shift
    tests=${*:-$ALL_TESTS}
    for test in $tests; do
        case " $ALL_TESTS " in
            *" $test "*) ;;
            *) fail "no test $test (tests: $ALL_TESTS)" ;;
        esac
    done
    why=$(missing_tools)
    [ -z "$why" ] || fail "qemu cannot run guests here: $why"
    passed=0
    failed=0
    running=0
    used=0
    jobs_running=
    [ "$(id -u)" = 0 ] || fail "qemu cannot run guests here: the images need root"
    ARCHIVE=$(find "$build" -maxdepth 1 -name 'brivane-tools-*.tar.gz' ! -name '*-source.*' | head -n 1)
    [ -n "$ARCHIVE" ] || fail "no release archive in $build (a plain build packs it)"
    VERSION=$(basename "$ARCHIVE" .tar.gz)
    VERSION=${VERSION#brivane-tools-}
    VM_IMAGES=$build/vm-images
    VM_WORK=$build/vm-work
    BUILD=$build
    for n in "$VM_CUTS" "$VM_GUESTS" "$VM_CPUS" "$at_once" "$jobs"; do
        case $n in
            '' | *[!0-9]* | 0) fail "not a number above 0: $n" ;;
        esac
    done
    export ARCHIVE VERSION VM_IMAGES VM_CUTS VM_GUESTS VM_CPUS HERE BUILD

    t0=$(date +%s)
    # Only the images the tests asked for boot, each made once.
    need=
    for test in $tests; do
        for suite in $(suites "$test"); do
            case " $need " in
                *" $suite "*) ;;
                *) need="$need $suite" ;;
            esac
        done
    done
    # shellcheck disable=SC2086  # suite names, one word each
    make_images $need || fail "an image could not be made"
    echo "vm: images ready in $(($(date +%s) - t0)) s:$need"
    suite=${need# }
    suite=${suite%% *}
    # shellcheck source=tests/vm/guest.sh
    . "$HERE/guest.sh"
    VM_ACCEL=$(vm_probe_accel "$VM_IMAGES/$suite")
    export VM_ACCEL
    # A qemu that cannot start a guest at all is the phase's failure.
    probe=$(timeout -s KILL 30 qemu-system-x86_64 -accel "$VM_ACCEL" -display none -monitor none \
        -no-reboot -nodefaults -kernel "$VM_IMAGES/$suite/vmlinuz" -append "panic=-1" 2>&1) ||
        case $? in
            137) ;;
            *) fail "qemu cannot run guests here: $probe" ;;
        esac
    echo "vm: accelerator $VM_ACCEL, $at_once guests at once of $VM_CPUS CPU(s) each, $VM_CUTS power cuts over $VM_GUESTS guests"

    pending=$tests
    while [ -n "$pending" ]; do
        left=
        for test in $pending; do
            need=$(guests_of "$test")
            [ "$need" -le "$at_once" ] || need=$at_once
            if [ "$running" -lt "$jobs" ] && [ $((used + need)) -le "$at_once" ]; then
                start_test "$test" "$need"
            else
                left="$left $test"
            fi
        done
        pending=${left# }
        # Nothing more fits until a running test ends.
        [ -z "$pending" ] || wait_any
    done
    while [ "$running" -gt 0 ]; do
        wait_any
    done
    echo "vm: $(($(date +%s) - t0)) s in all; $(du -sh "$VM_IMAGES" | cut -f1) of images"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}

# start_test TEST GUESTS: TEST started in the background, its GUESTS
# counted as running until it ends; its status goes to $VM_WORK/TEST.status
# as it ends, which wait_any looks for.
start_test() {
    local test
    test=$1
    mkdir -p "$VM_WORK/$test"
    rm -rf "${VM_WORK:?}/$test"/* "$VM_WORK/$test.status"
    (
        start=$(date +%s)
        status=0
        VM_WORK=$VM_WORK/$test timeout -s TERM -k 30 "$TEST_LIMIT" "$0" --one "$test" \
            >"$VM_WORK/$test.log" 2>&1 || status=$?
        [ -n "$keep" ] || find "$VM_WORK/$test" -name disk.qcow2 -delete
        if [ "$status" = 0 ]; then
            echo "vm: PASS $test ($(($(date +%s) - start)) s)"
            # What a test measured, beside its result.
            sed -n 's/^measure: /vm:     /p' "$VM_WORK/$test.log"
        else
            echo "vm: FAIL $test ($(($(date +%s) - start)) s, status $status); its log:"
            sed 's/^/    /' "$VM_WORK/$test.log"
        fi
        echo "$status" >"$VM_WORK/$test.status"
        exit "$status"
    ) &
    jobs_running="$jobs_running $!:$test:$2"
    running=$((running + 1))
    used=$((used + $2))
}

# Waits until one of the running tests ends, counts its result and frees
# its guests. The shell's own wait cannot wait for whichever ends first,
# so each test leaves its status in a file.
wait_any() {
    local entry rest found pid test
    while :; do
        rest=
        found=
        for entry in $jobs_running; do
            test=${entry#*:}
            test=${test%%:*}
            if [ -z "$found" ] && [ -f "$VM_WORK/$test.status" ]; then
                found=$entry
            else
                rest="$rest $entry"
            fi
        done
        if [ -n "$found" ]; then
            pid=${found%%:*}
            if wait "$pid"; then
                passed=$((passed + 1))
            else
                failed=$((failed + 1))
            fi
            running=$((running - 1))
            used=$((used - ${found##*:}))
            jobs_running=$rest
            return 0
        fi
        sleep 1
    done
}

main "$@"
