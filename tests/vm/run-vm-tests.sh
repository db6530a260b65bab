#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# run-vm-tests.sh [--cuts N] [--guests N] [--jobs N] [--keep] BUILD_DIR [TEST...]
#
# The tests on booted guests: the release archive of BUILD_DIR installed,
# rebooted, cut off by power cuts and removed on Debian guests under qemu,
# and brought to each state by the fleet role over SSH. The guests' images
# (Debian 11, 12, 13: those the tests boot) are made once per build tree in
# BUILD_DIR/vm-images, at once (make-image.sh; needs root and the Debian
# archive the first time); each
# test's guests run on overlays in BUILD_DIR/vm-work, removed at the end
# (the logs stay, and with --keep the disks too). Tests run JOBS at a time
# (by default one for every four cores, at least one); each is killed
# after its time limit, and no qemu outlives it.
#   --cuts N     power cuts in all (default 10)
#   --guests N   guests the power cuts are spread over, at once (default 2,
#                one on fewer than four cores); with 1, cloud_init's
#                guests run one at a time
#   --jobs N     tests at once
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
    sed -n '4,27p' "$0" | sed 's/^# \{0,1\}//'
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
    local build jobs keep tests why test probe t0 need suite
    # A test run by the parent below: its options came with the parent's
    # environment, which the defaults must not replace.
    if [ "${1:-}" = --one ]; then
        shift
        run_one "$@"
        return
    fi
    : "${VM_CUTS:=10}"
    if [ -z "${VM_GUESTS:-}" ]; then
        VM_GUESTS=2
        [ "$(nproc)" -ge 4 ] || VM_GUESTS=1
    fi
    jobs=$(($(nproc) / 4))
    [ "$jobs" -ge 1 ] || jobs=1
    keep=
    while [ $# -gt 0 ]; do
        case $1 in
            --cuts) VM_CUTS=$2; shift 2 ;;
            --guests) VM_GUESTS=$2; shift 2 ;;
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
    pids=
    [ "$(id -u)" = 0 ] || fail "qemu cannot run guests here: the images need root"
    ARCHIVE=$(find "$build" -maxdepth 1 -name 'brivane-tools-*.tar.gz' ! -name '*-source.*' | head -n 1)
    [ -n "$ARCHIVE" ] || fail "no release archive in $build (a plain build packs it)"
    VERSION=$(basename "$ARCHIVE" .tar.gz)
    VERSION=${VERSION#brivane-tools-}
    VM_IMAGES=$build/vm-images
    VM_WORK=$build/vm-work
    BUILD=$build
    export ARCHIVE VERSION VM_IMAGES VM_CUTS VM_GUESTS HERE BUILD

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
    echo "vm: accelerator $VM_ACCEL, $jobs test(s) at once, $VM_CUTS power cuts over $VM_GUESTS guests"

    for test in $tests; do
        # At most JOBS at once: past that, each waits for the oldest.
        if [ "$running" -ge "$jobs" ]; then
            wait_oldest
        fi
        mkdir -p "$VM_WORK/$test"
        rm -rf "${VM_WORK:?}/$test"/*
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
            exit "$status"
        ) &
        pids="$pids $!"
        running=$((running + 1))
    done
    while [ -n "$pids" ]; do
        wait_oldest
    done
    echo "vm: $(($(date +%s) - t0)) s in all; $(du -sh "$VM_IMAGES" | cut -f1) of images"
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}

# Waits for the oldest running test and counts its result.
wait_oldest() {
    local pid
    pid=${pids# }
    pid=${pid%% *}
    pids=${pids# }
    pids=${pids#"$pid"}
    if wait "$pid"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
    running=$((running - 1))
}

main "$@"
