#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# serial-screen.sh: the installer's screens on the serial console of a
# booted guest, sourced by run-vm-tests.sh after guest.sh and cases.sh.
#
# Each guest's qemu runs inside the pseudo-terminal of serial_screen_test
# (the build's tests/serial_screen_test), with the guest's first serial
# port on qemu's standard input and output: what the guest sends on ttyS0
# is what the terminal emulator there reads, and the keys typed there are
# what ttyS0 receives. SSH (serial-step.sh) copies the archive in and checks
# the result; the screens go over the serial line only.

# serial_run NAME TERM: guest NAME, new, boots with its console on the
# test's terminal; root starts installer/setup there with TERM and goes
# through it to the reboot. The test program's output goes to
# $VM_WORK/NAME/screen.out, its figures to $VM_WORK/NAME/figures.
serial_run() {
    local name term dir image program port accel pid status
    name=$1
    term=$2
    dir=$VM_WORK/$name
    program=${VM_IMAGES%/vm-images}/tests/serial_screen_test
    [ -x "$program" ] || failed_check "no $program (a plain build makes it)" || return 1
    vm_new "$name" bookworm || return 1
    image=$(cat "$dir/image")
    port=$(vm_free_port)
    printf '%s\n' "$port" >"$dir/port"
    case ${VM_ACCEL:-tcg} in
        kvm) accel="-accel kvm -cpu host" ;;
        *) accel="-accel tcg,thread=multi" ;;
    esac
    # The console's chardev also keeps what the guest sent in serial.log.
    # The kernel prints every message on the console (loglevel=7, not
    # quiet), as a console kept for debugging does: the installer's screens
    # must stay clear of them. systemd's boot status stays off the line.
    # timeout in the foreground: qemu reads the terminal, which only its
    # foreground process group may. The chain dies with the test program
    # (--pdeathsig), which dies with this shell.
    # shellcheck disable=SC2086  # the accelerator's words
    SERIAL_TERM=$term SERIAL_STEP="$HERE/serial-step.sh $name" SERIAL_REL=$REL \
        SERIAL_PID_FILE=$dir/pid SERIAL_FIGURES=$dir/figures SERIAL_LOG=$dir/serial.log \
        setpriv --pdeathsig KILL "$program" -- \
        "$(command -v setpriv)" --pdeathsig KILL \
        "$(command -v timeout)" --foreground -s KILL "$VM_LIFETIME" \
        "$(command -v setpriv)" --pdeathsig KILL \
        "$(command -v qemu-system-x86_64)" $accel -smp "$VM_CPUS" -m "$VM_MEMORY" \
        -display none -monitor none -nodefaults -no-user-config \
        -chardev "stdio,id=console,signal=off,logfile=$dir/serial.log,logappend=on" \
        -serial chardev:console \
        -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
        -append "root=LABEL=guest-root rw console=ttyS0 loglevel=7 systemd.show_status=false cloud-init=disabled" \
        -drive "file=$dir/disk.qcow2,format=qcow2,if=virtio,cache=writeback" \
        -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22" \
        -device virtio-net-pci,netdev=net \
        -device virtio-rng-pci \
        >"$dir/screen.out" 2>&1 &
    pid=$!
    VM_PIDS="$VM_PIDS $pid"
    status=0
    wait "$pid" || status=$?
    vm_cleanup
    cat "$dir/screen.out" >&2
    [ "$status" = 0 ] || failed_check "$name: the run on the serial console with TERM=$term failed (status $status)"
}

# Two new guests at once, root on each one's serial console: one with
# TERM=vt220 (what the serial getty gives), one with TERM=linux. Each goes
# from the welcome through the consent to the missing packages (the real
# ones, from the guest's repository, with the real apt), the spinner and the
# finish to Reboot; the guest comes back with the tools installed, the
# module loaded and the whole run in the log. The bytes the line carried are
# printed ("measure: ...").
#
# The two guests run at once unless VM_GUESTS is 1: then one after the
# other.
test_serial_screen() {
    local pids pid status term
    pids=
    status=0
    # Each guest's own log is shown at the end; a time-out ends the test
    # before that, and leaves them here.
    vm_log "the guests' logs: $VM_WORK/serial-vt220.log, $VM_WORK/serial-linux.log"
    for term in vt220 linux; do
        (trap vm_cleanup EXIT; serial_run "serial-$term" "$term") 2>"$VM_WORK/serial-$term.log" &
        if [ "${VM_GUESTS:-2}" -gt 1 ]; then
            pids="$pids $!"
        else
            wait "$!" || status=1
        fi
    done
    for pid in $pids; do
        wait "$pid" || status=1
    done
    for term in vt220 linux; do
        sed "s/^/$term: /" "$VM_WORK/serial-$term.log" >&2
    done
    for term in vt220 linux; do
        grep -h '^measure: ' "$VM_WORK/serial-$term.log" || :
    done
    return "$status"
}
