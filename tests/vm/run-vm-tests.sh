#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# run-vm-tests.sh [--cuts N] [--guests N] [--jobs N] [--keep] BUILD_DIR [TEST...]
#
# The tests on booted guests: the release archive of BUILD_DIR installed,
# rebooted, cut off by power cuts and removed on Debian guests under qemu.
# The guests' images are made once per build tree in BUILD_DIR/vm-images
# (make-image.sh; needs root and the Debian archive the first time); each
# test's guests run on overlays in BUILD_DIR/vm-work, removed at the end
# (the logs stay, and with --keep the disks too). Tests run JOBS at a time
# (by default one for every four cores, at least one); each is killed
# after its time limit, and no qemu outlives it.
#   --cuts N     power cuts in all (default 10)
#   --guests N   guests the power cuts are spread over, at once (default 2,
#                one on fewer than four cores)
#   --jobs N     tests at once
#   --keep       keep the guests' disks
#   TEST         unattended, reboot, power_cuts (default: all)
# VM_ACCEL=kvm or tcg chooses the accelerator instead of the probe.
# Ends with "N passed, N failed"; status 1 when a test failed or qemu
# cannot run here.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
ALL_TESTS="power_cuts reboot unattended"
# Seconds a test may take in all (VM_TEST_LIMIT, for long hunts).
TEST_LIMIT=${VM_TEST_LIMIT:-1500}

fail() {
    echo "run-vm-tests.sh: $*" >&2
    exit 1
}

usage() {
    sed -n '4,21p' "$0" | sed 's/^# \{0,1\}//'
}

# Why qemu cannot run guests here, or nothing.
missing_tools() {
    local tool
    for tool in qemu-system-x86_64 qemu-img ssh ssh-keygen setpriv timeout python3 mmdebstrap mkfs.ext4; do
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
    # shellcheck source=tests/vm/cuts.sh
    . "$HERE/cuts.sh"
    trap 'vm_cleanup' EXIT
    trap 'exit 1' INT TERM HUP
    "test_$1"
}

main() {
    local build jobs keep tests why test probe t0
    # A test run by --one gets the counts its parent chose, through the
    # environment.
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
            --one) shift; run_one "$@"; return ;;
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
    export ARCHIVE VERSION VM_IMAGES VM_CUTS VM_GUESTS HERE

    t0=$(date +%s)
    "$HERE/make-image.sh" bookworm "$VM_IMAGES/bookworm" || fail "the Debian 12 image could not be made"
    echo "vm: images ready in $(($(date +%s) - t0)) s"
    # shellcheck source=tests/vm/guest.sh
    . "$HERE/guest.sh"
    VM_ACCEL=$(vm_probe_accel "$VM_IMAGES/bookworm")
    export VM_ACCEL
    # A qemu that cannot start a guest at all is the phase's failure.
    probe=$(timeout -s KILL 30 qemu-system-x86_64 -accel "$VM_ACCEL" -display none -monitor none \
        -no-reboot -nodefaults -kernel "$VM_IMAGES/bookworm/vmlinuz" -append "panic=-1" 2>&1) ||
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
