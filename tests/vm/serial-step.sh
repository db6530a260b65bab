#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# serial-step.sh NAME ready|rebooted
#
# The steps over SSH of a run on guest NAME's serial console, called by
# serial_screen_test while the screens go over the serial line. Reads what
# run-vm-tests.sh exports (VM_WORK, VM_IMAGES, ARCHIVE, VERSION, HERE).
#   ready     the guest answers over SSH; the release archive is unpacked
#             there; a stand-in X server runs, so that the finish screen
#             offers Reboot; the boot id is kept
#   rebooted  the guest came back with another boot id; --status says
#             installed, the module is loaded and the log holds the whole run
set -u

LOG=/var/log/brivane-tools-install.log

step_ready() {
    local name
    name=$1
    vm_wait_ssh "$name" 300 || return 1
    vm_ssh "$name" "mkdir -p /root/rel && tar -xzf - -C /root/rel && ln -s /root/rel/brivane-tools-$VERSION $REL && sync" \
        <"$ARCHIVE" || failed_check "the archive could not be unpacked in the guest" || return 1
    start_xserver "$name" || return 1
    # The kernel prints every message on the console, as one kept for
    # debugging does (Debian's own setting holds back all but warnings and
    # worse), and its messages of the run are kept, for rebooted to find
    # the tools' module's among them.
    vm_ssh "$name" "sysctl -q -w kernel.printk='7 4 1 7' && { setsid dmesg --follow </dev/null >/root/kmsg.txt 2>&1 & }" ||
        failed_check "the console's message level could not be raised" || return 1
    vm_boot_id "$name" >"$VM_WORK/$name/boot-id" || failed_check "no boot id" || return 1
    vm_log "$name: ready, the archive unpacked, boot $(cat "$VM_WORK/$name/boot-id")"
}

# The log's records (the text after each time stamp), one a line.
log_has_in_order() {
    local name
    name=$1
    shift
    vm_ssh "$name" "cat $LOG" >"$VM_WORK/$name/install.log" ||
        failed_check "the log could not be read" || return 1
    awk -v wanted="$(printf '%s\n' "$@")" '
        BEGIN { n = split(wanted, w, "\n"); i = 1 }
        i <= n && index($0, w[i]) { i++ }
        END { if (i <= n) { print "not in the log, in order: " w[i]; exit 1 } }
    ' "$VM_WORK/$name/install.log" >&2
}

step_rebooted() {
    local name old last
    name=$1
    old=$(cat "$VM_WORK/$name/boot-id")
    vm_wait_reboot "$name" "$old" 400 || return 1
    vm_log "$name: back, boot $(vm_boot_id "$name")"
    check_installed "$name" || return 1
    check_module "$name" loaded || return 1
    # One run, from its start line to the reboot, with every step's command.
    [ "$(vm_ssh "$name" "grep -c 'Installer started\.' $LOG")" = 1 ] ||
        failed_check "the log does not hold exactly one run" || return 1
    log_has_in_order "$name" "Installer started." \
        "execCmd: ./installer/pm.sh --check " \
        "execCmd: ./installer/pm.sh --install " \
        "execCmd: ./install --install [0]" \
        "execCmd: ./installer/detect-xserver.sh -v >/dev/null 2>&1 [0]" \
        "Guest OS is going to reboot." ||
        failed_check "the log does not hold the whole run" || return 1
    last=$(tail -n 1 "$VM_WORK/$name/install.log")
    case $last in
        *"Guest OS is going to reboot.") ;;
        *) failed_check "the log's last line: $last" || return 1 ;;
    esac
    # The module's load printed its line on the console while the screens
    # were up, where the test saw no kernel message: the installer held it
    # back from the line.
    vm_ssh "$name" "grep 'brivane_tools: version' /root/kmsg.txt" >&2 ||
        failed_check "the kernel printed no line of the tools' module during the run" || return 1
    # The package installation's own output, logged whole.
    grep -q "Setting up gcc" "$VM_WORK/$name/install.log" ||
        failed_check "apt's output is not in the log" || return 1
}

main() {
    [ $# -eq 2 ] || { echo "usage: serial-step.sh NAME ready|rebooted" >&2; return 2; }
    # shellcheck source=tests/vm/guest.sh
    . "$HERE/guest.sh"
    # shellcheck source=tests/vm/cases.sh
    . "$HERE/cases.sh"
    case $2 in
        ready) step_ready "$1" ;;
        rebooted) step_rebooted "$1" ;;
        *) echo "serial-step.sh: no step $2" >&2; return 2 ;;
    esac
}

main "$@"
