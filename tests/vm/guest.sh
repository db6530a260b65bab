#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# guest.sh: booted guests for the tests, sourced by run-vm-tests.sh.
#
# A guest is a directory, $VM_WORK/NAME, holding its qcow2 overlay over one
# base image of make-image.sh (IMAGES/SUITE), the qemu process's id and SSH
# port of its current boot, and its serial console's output of every boot
# (serial.log). Each qemu runs in a process group of its own under a time
# limit (VM_LIFETIME seconds), and dies with the shell that started it
# (setpriv --pdeathsig), so none is left running after a failure, a time-out
# or a killed test; vm_cleanup kills every one this shell started. Every
# wait is bounded. Guests get a restricted user network (restrict=on: no
# packet leaves) with one loopback port forward to their SSH.
#
# VM_ACCEL (kvm or tcg) is the accelerator; vm_probe_accel finds one.

: "${VM_LIFETIME:=1500}"
: "${VM_MEMORY:=1024}"
: "${VM_CPUS:=2}"
# The qemu processes this shell started, their ids.
VM_PIDS=

vm_log() {
    printf '%s %s\n' "$(date -u +%H:%M:%S)" "$*" >&2
}

# vm_probe_accel IMAGE_DIR: prints kvm when a kernel started under KVM
# gets as far as printing its version within a few seconds, else tcg. A
# KVM that stops before the kernel runs is known on some hosts.
vm_probe_accel() {
    local dir out
    dir=$1
    if [ -n "${VM_ACCEL:-}" ]; then
        echo "$VM_ACCEL"
        return 0
    fi
    if [ ! -r /dev/kvm ] || [ ! -w /dev/kvm ]; then
        echo tcg
        return 0
    fi
    out=$(mktemp)
    # No root file system: the kernel panics at once and -no-reboot ends
    # qemu.
    timeout -s KILL 10 qemu-system-x86_64 -accel kvm -cpu host -m 256 -display none \
        -monitor none -no-reboot -serial "file:$out" -kernel "$dir/vmlinuz" \
        -append "console=ttyS0 panic=-1 root=/dev/nonexistent" >/dev/null 2>&1 || :
    if grep -q "Linux version" "$out"; then
        echo kvm
    else
        echo tcg
    fi
    rm -f "$out"
}

# A free TCP port on the loopback (another process may take it before
# qemu does; vm_boot tries again then).
vm_free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# vm_new NAME SUITE: a new guest of SUITE, its disk an overlay over the
# base image.
vm_new() {
    local dir
    dir=$VM_WORK/$1
    mkdir -p "$dir"
    printf '%s\n' "$VM_IMAGES/$2" >"$dir/image"
    qemu-img create -q -f qcow2 -F raw -b "$VM_IMAGES/$2/root.img" "$dir/disk.qcow2" ||
        { vm_log "$1: qemu-img could not make the overlay"; return 1; }
}

# vm_boot NAME [KERNEL_ARGS [QEMU_ARGS...]]: starts the guest; returns once
# qemu runs (vm_wait_ssh waits for the guest). cloud-init stays off unless
# KERNEL_ARGS says otherwise.
vm_boot() {
    local name dir image args accel try port pid
    name=$1
    dir=$VM_WORK/$name
    image=$(cat "$dir/image")
    args=${2:-cloud-init=disabled}
    [ $# -lt 2 ] || shift 2
    [ $# -lt 1 ] || [ "$1" != "$name" ] || shift
    case ${VM_ACCEL:-tcg} in
        kvm) accel="-accel kvm -cpu host" ;;
        *) accel="-accel tcg,thread=multi" ;;
    esac
    try=0
    while [ "$try" -lt 5 ]; do
        try=$((try + 1))
        port=$(vm_free_port)
        # shellcheck disable=SC2086  # the accelerator's words
        setpriv --pdeathsig KILL timeout -s KILL "$VM_LIFETIME" \
            setpriv --pdeathsig KILL qemu-system-x86_64 $accel -smp "$VM_CPUS" -m "$VM_MEMORY" \
            -display none -monitor none -nodefaults -no-user-config \
            -chardev "file,id=console,path=$dir/serial.log,append=on" -serial chardev:console \
            -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
            -append "root=LABEL=guest-root rw console=ttyS0 quiet $args" \
            -drive "file=$dir/disk.qcow2,format=qcow2,if=virtio,cache=writeback" \
            -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22" \
            -device virtio-net-pci,netdev=net \
            -device virtio-rng-pci \
            "$@" >>"$dir/qemu.log" 2>&1 &
        pid=$!
        VM_PIDS="$VM_PIDS $pid"
        printf '%s\n' "$pid" >"$dir/pid"
        printf '%s\n' "$port" >"$dir/port"
        rm -f "$dir/ssh.sock"
        sleep 1
        if kill -0 "$pid" 2>/dev/null; then
            return 0
        fi
        wait "$pid" 2>/dev/null || :
        grep -q "hostfwd\|host forwarding" "$dir/qemu.log" || break
    done
    vm_log "$name: qemu did not start: $(tail -n 3 "$dir/qemu.log")"
    return 1
}

# vm_alive NAME: whether the guest's qemu runs.
vm_alive() {
    local pid
    pid=$(cat "$VM_WORK/$1/pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# vm_ssh NAME [-u USER] [-t SECONDS] COMMAND...: runs the shell command
# COMMAND in the guest as root (or USER), for SECONDS at most (120).
# Standard input goes to it. Root's connections are shared per boot;
# another user's is a connection of its own, not root's master.
vm_ssh() {
    local name dir user limit share
    name=$1
    shift
    dir=$VM_WORK/$name
    user=root
    limit=120
    while :; do
        case ${1:-} in
            -u) user=$2; shift 2 ;;
            -t) limit=$2; shift 2 ;;
            *) break ;;
        esac
    done
    share=$dir/ssh.sock
    [ "$user" = root ] || share=none
    timeout -s KILL "$limit" ssh -q -i "$(cat "$dir/image")/id_ed25519" -p "$(cat "$dir/port")" \
        -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o LogLevel=ERROR -o ConnectTimeout=5 -o ServerAliveInterval=5 -o ServerAliveCountMax=3 \
        -o ControlMaster=auto -o ControlPath="$share" -o ControlPersist=30 \
        "$user@127.0.0.1" "$*"
}

# vm_wait_ssh NAME [SECONDS]: waits until the guest answers over SSH
# (default 240 s under TCG, 90 s under KVM); status 1 when it did not, or
# when its qemu ended.
vm_wait_ssh() {
    local name limit start
    name=$1
    limit=${2:-}
    if [ -z "$limit" ]; then
        limit=240
        [ "${VM_ACCEL:-tcg}" != kvm ] || limit=90
    fi
    start=$(date +%s)
    while [ $(($(date +%s) - start)) -lt "$limit" ]; do
        if ! vm_alive "$name"; then
            vm_log "$name: qemu ended while booting"
            return 1
        fi
        if vm_ssh "$name" -t 10 true 2>/dev/null; then
            return 0
        fi
        sleep 1
    done
    vm_log "$name: no SSH after $limit s; serial console's end:"
    tail -n 15 "$VM_WORK/$name/serial.log" | sed 's/^/    /' >&2
    return 1
}

# vm_boot_id NAME: the guest's boot id.
vm_boot_id() {
    vm_ssh "$1" -t 15 cat /proc/sys/kernel/random/boot_id
}

# vm_wait_reboot NAME OLD_BOOT_ID [SECONDS]: waits until the guest answers
# with another boot id, i.e. it rebooted and came back.
vm_wait_reboot() {
    local name old limit start id
    name=$1
    old=$2
    limit=${3:-300}
    start=$(date +%s)
    while [ $(($(date +%s) - start)) -lt "$limit" ]; do
        vm_alive "$name" || { vm_log "$name: qemu ended during the reboot"; return 1; }
        id=$(vm_ssh "$name" -t 10 cat /proc/sys/kernel/random/boot_id 2>/dev/null) || id=
        if [ -n "$id" ] && [ "$id" != "$old" ]; then
            return 0
        fi
        sleep 2
    done
    vm_log "$name: did not come back from the reboot in $limit s"
    return 1
}

# vm_cut NAME: the guest's power cut: its qemu killed, nothing flushed.
vm_cut() {
    local pid i
    pid=$(cat "$VM_WORK/$1/pid" 2>/dev/null) || return 0
    kill -KILL "$pid" 2>/dev/null || :
    i=0
    while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    wait "$pid" 2>/dev/null || :
    rm -f "$VM_WORK/$1/pid" "$VM_WORK/$1/ssh.sock"
}

# vm_poweroff NAME: a clean shutdown, bounded; the power cut after 60 s.
vm_poweroff() {
    local i
    vm_ssh "$1" -t 10 "systemctl poweroff" >/dev/null 2>&1 || :
    i=0
    while vm_alive "$1" && [ "$i" -lt 120 ]; do
        sleep 0.5
        i=$((i + 1))
    done
    vm_cut "$1"
}

# vm_cleanup: every qemu this shell started, killed.
vm_cleanup() {
    local pid
    for pid in $VM_PIDS; do
        kill -KILL "$pid" 2>/dev/null || :
    done
    for pid in $VM_PIDS; do
        wait "$pid" 2>/dev/null || :
    done
    VM_PIDS=
}
