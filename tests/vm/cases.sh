#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# cases.sh: the tests on booted guests, sourced by run-vm-tests.sh after
# guest.sh. Each test is a function test_NAME; it says what it checks on
# standard error and returns 1 at its first failed check. They read:
#   ARCHIVE    the release archive (brivane-tools-VERSION.tar.gz)
#   VERSION    its version
#   HERE       this directory
# The power cuts are in cuts.sh.

# The unpacked archive's directory in a guest.
REL=/root/rel/current
TOOLS_DIR=/usr/lib/brivane-tools

failed_check() {
    vm_log "FAILED: $*"
    return 1
}

# show_log NAME: the end of the installer's log in guest NAME, on standard
# error, for a run that failed there.
show_log() {
    vm_ssh "$1" "cat /root/after-cut 2>/dev/null; tail -n 60 /var/log/brivane-tools-install.log" >&2 || :
    return 1
}

# guest_ready NAME SUITE: a new guest of SUITE booted, with the release
# archive unpacked at $REL and the file lists taken before anything is
# installed (/root/before.lists), all on the disk before any power cut.
guest_ready() {
    vm_new "$1" "$2" && vm_boot "$1" && vm_wait_ssh "$1" || return 1
    vm_ssh "$1" "mkdir -p /root/rel && tar -xzf - -C /root/rel && ln -s /root/rel/brivane-tools-$VERSION $REL" \
        <"$ARCHIVE" || failed_check "the archive could not be unpacked in the guest" || return 1
    vm_ssh "$1" "cat >/root/guest-lists.sh && chmod +x /root/guest-lists.sh && /root/guest-lists.sh snapshot /root/before.lists && sync" \
        <"$HERE/guest-lists.sh" || failed_check "the file lists could not be taken" || return 1
}

# setup_status NAME [-t SECONDS] ARGS...: runs installer/setup ARGS in the
# guest; prints its exit status (its output goes to the test's log).
setup_status() {
    local name limit status
    name=$1
    shift
    limit=280
    if [ "${1:-}" = -t ]; then
        limit=$2
        shift 2
    fi
    status=0
    vm_ssh "$name" -t "$limit" "cd $REL && LC_ALL=C ./installer/setup $*" >&2 || status=$?
    echo "$status"
}

# The archive carries the tools' kernel module (its dkms.conf).
payload_has_module() {
    tar -tzf "$ARCHIVE" | grep -q '/dkms\.conf$'
}

# check_module NAME loaded|absent: the tools' module as lsmod and the tools'
# own program see it; nothing to check for an archive without a module.
check_module() {
    local name want
    name=$1
    want=$2
    payload_has_module || return 0
    if [ "$want" = loaded ]; then
        vm_ssh "$name" "grep -q '^brivane_tools ' /proc/modules" ||
            failed_check "the tools' module is not loaded" || return 1
        vm_ssh "$name" "/usr/sbin/brivane-tools-info" >&2 ||
            failed_check "brivane-tools-info failed" || return 1
        vm_ssh "$name" "LC_ALL=C /usr/sbin/brivane-tools-info | grep -q '^Kernel module brivane_tools: loaded, version $VERSION'" ||
            failed_check "brivane-tools-info does not report the module loaded" || return 1
    else
        vm_ssh "$name" "! grep -q '^brivane_tools ' /proc/modules && ! find /lib/modules -name 'brivane_tools.ko*' | grep -q ." ||
            failed_check "the tools' module is still loaded or installed" || return 1
    fi
}

# check_installed NAME: the tools installed whole: --status 0 and says so,
# no journal, dpkg has nothing half-done, the packages are there.
check_installed() {
    local name status out
    name=$1
    status=0
    out=$(vm_ssh "$name" "cd $REL && LC_ALL=C ./installer/setup --status") || status=$?
    [ "$status" = 0 ] || failed_check "--status exit $status ($out), not 0" || return 1
    case $out in
        *"$VERSION is installed"*) ;;
        *) failed_check "--status says: $out" || return 1 ;;
    esac
    vm_ssh "$name" "test ! -e $TOOLS_DIR/journal && test ! -e $TOOLS_DIR.unfinished" ||
        failed_check "a journal stayed" || return 1
    vm_ssh "$name" "test -s $TOOLS_DIR/VERSION && test -s $TOOLS_DIR/manifest && test \"\$(cat $TOOLS_DIR/VERSION)\" = $VERSION" ||
        failed_check "VERSION or the manifest is empty or wrong" || return 1
    check_dpkg_clean "$name" || return 1
    # shellcheck disable=SC2016  # the guest's shell expands it
    vm_ssh "$name" 'for p in gcc make "linux-headers-$(uname -r)"; do dpkg-query -W -f="\${Status}\n" "$p" | grep -q "install ok installed" || { echo "$p not installed"; exit 1; }; done' >&2 ||
        failed_check "a package the tools need is not installed" || return 1
}

check_dpkg_clean() {
    local audit
    audit=$(vm_ssh "$1" "dpkg --audit") ||
        failed_check "dpkg --audit failed: $audit" || return 1
    [ -z "$audit" ] || failed_check "dpkg --audit: $audit" || return 1
}

# check_removed NAME: nothing of the tools stays, and the file lists are
# those before the first installation (less what packages own).
check_removed() {
    local name status
    name=$1
    status=0
    vm_ssh "$name" "cd $REL && LC_ALL=C ./installer/setup --status" >/dev/null || status=$?
    [ "$status" = 3 ] || failed_check "--status exit $status after the removal, not 3" || return 1
    vm_ssh "$name" "test ! -e $TOOLS_DIR && test ! -e $TOOLS_DIR.unfinished && test ! -e /usr/sbin/brivane-tools-info" ||
        failed_check "the tools' files stayed after the removal" || return 1
    vm_ssh "$name" "/root/guest-lists.sh compare /root/before.lists" >&2 ||
        failed_check "the file lists differ from those before the installation" || return 1
    check_module "$name" absent || return 1
    check_dpkg_clean "$name"
}

# want_status GOT WANTED... : GOT is one of WANTED.
want_status() {
    local got
    got=$1
    shift
    for want in "$@"; do
        [ "$got" = "$want" ] && return 0
    done
    failed_check "exit status $got, not one of: $*"
}

# An unattended installation with the real apt from the guest's local
# repository, a reboot that loads the module again, and the removal, on a
# guest of SUITE (bookworm unless given).
test_unattended() {
    local g id
    g=unattended
    guest_ready $g "${1:-bookworm}" || return 1
    want_status "$(setup_status $g --unattended)" 0 || return 1
    check_installed $g || return 1
    check_module $g loaded || return 1
    id=$(vm_boot_id $g)
    vm_ssh $g "systemctl reboot" || :
    vm_wait_reboot $g "$id" || return 1
    check_installed $g || return 1
    check_module $g loaded || return 1
    want_status "$(setup_status $g --unattended --remove)" 0 || return 1
    check_removed $g
}

# The same on Debian 11 and 13.
test_unattended_bullseye() {
    test_unattended bullseye
}

test_unattended_trixie() {
    test_unattended trixie
}

# start_xserver NAME: a process named Xorg, which the X detection takes for
# a running X server (under /root, which the file lists leave out).
start_xserver() {
    vm_ssh "$1" "mkdir -p /root/xserver && cp /bin/sleep /root/xserver/Xorg && { setsid /root/xserver/Xorg 100000 </dev/null >/dev/null 2>&1 & } && sleep 0.5 && ps -e -o comm= | grep -qx Xorg" ||
        failed_check "the stand-in X server did not start"
}

# With an X server running the installation ends in status 5 and leaves
# the reboot to the administrator; --reboot reboots the guest through
# systemd, and it comes back with the tools.
test_reboot() {
    local g id status
    g=reboot
    guest_ready $g bookworm || return 1
    start_xserver $g || return 1
    id=$(vm_boot_id $g)
    want_status "$(setup_status $g --unattended)" 5 || return 1
    sleep 5
    [ "$(vm_boot_id $g)" = "$id" ] || failed_check "the guest rebooted without --reboot" || return 1
    check_installed $g || return 1
    status=$(setup_status $g --unattended --remove)
    want_status "$status" 0 5 || return 1
    check_removed $g || return 1
    # The run ends in the reboot: the command is left running in the guest.
    vm_ssh $g "cd $REL && { LC_ALL=C setsid nohup ./installer/setup --unattended --reboot </dev/null >/root/reboot.out 2>&1 & }" ||
        failed_check "the run could not be started" || return 1
    vm_wait_reboot $g "$id" 400 || return 1
    check_installed $g || return 1
    check_module $g loaded || return 1
    # The log the reboot could have lost: both installations and the reboot.
    vm_ssh $g "grep -c '^install: done: the manifest lists' /var/log/brivane-tools-install.log | grep -qx 2 && tail -n 1 /var/log/brivane-tools-install.log | grep -q 'going to reboot'" ||
        failed_check "the log does not hold both installations and the reboot" || return 1
}
