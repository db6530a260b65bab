#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# cloud.sh: the project's cloud-init user data at a guest's first boot,
# sourced by run-vm-tests.sh after guest.sh and cases.sh.
#
# The guest gets two more disks, both ISO 9660 images made with xorriso:
# the NoCloud volume (volume "cidata": user-data and meta-data), which
# cloud-init finds by its label, and a release medium holding the release
# archive. The user data is deploy/cloud-init/user-data.yaml with its two
# lines marked EDIT filled in, as its README asks: the address is a file://
# URL of the archive on the release medium (curl reads it; the guests have
# no network), the checksum the first word of the archive's .sha256 file.
# Its runcmd is merged, as the README allows, with an administrator's own
# entries before it: one that mounts the release medium and, on the guest
# whose installation needs a reboot, one that starts a stand-in X server
# (a process named Xorg, which the X detection takes for one).

# Where the administrator's entry mounts the release medium, and its label.
CLOUD_MEDIUM=/mnt/brivane-release
CLOUD_MEDIUM_LABEL=BRIVANE_RELEASE
# The file the user data leaves for power_state's condition.
CLOUD_REBOOT_FLAG=/run/brivane-tools-reboot-needed

# cloud_user_data FILE URL SHA256 X: FILE as the user data on the cidata volume, on
# standard output: the two EDIT lines filled in and the administrator's
# entries put before the project's runcmd entry (the stand-in X server's
# too when X is "x"). Status 1 when FILE has not exactly one of each line.
cloud_user_data() {
    awk -v url="$2" -v sum="$3" -v x="$4" -v medium="$CLOUD_MEDIUM" -v label="$CLOUD_MEDIUM_LABEL" '
        /^ *url=/ { sub(/url=.*/, "url=" url); urls++ }
        /^ *sha256=/ { sub(/sha256=.*/, "sha256=" sum); sums++ }
        { print }
        /^runcmd:$/ {
            runcmds++
            printf "  - [sh, -c, \"mkdir -p %s && mount -o ro LABEL=%s %s\"]\n", medium, label, medium
            if (x == "x")
                print "  - [sh, -c, \"mkdir -p /root/xserver && cp /bin/sleep /root/xserver/Xorg && { setsid /root/xserver/Xorg 100000 </dev/null >/dev/null 2>&1 & }\"]"
        }
        END { exit !(urls == 1 && sums == 1 && runcmds == 1) }' "$1"
}

# cloud_release_medium: the release medium, $VM_WORK/release.iso, which
# every guest reads.
cloud_release_medium() {
    mkdir -p "$VM_WORK/release"
    if ! cp "$ARCHIVE" "$ARCHIVE.sha256" "$VM_WORK/release/" ||
        ! xorriso -as mkisofs -quiet -volid "$CLOUD_MEDIUM_LABEL" -joliet -rock \
            -output "$VM_WORK/release.iso" "$VM_WORK/release" 2>"$VM_WORK/xorriso.log"; then
        failed_check "the release medium could not be made: $(cat "$VM_WORK/xorriso.log")"
    fi
}

# cloud_seed NAME X [SUM]: the guest's cidata volume, NAME/seed.iso, with the
# archive's checksum (or SUM).
cloud_seed() {
    local name x dir sum
    name=$1
    x=$2
    dir=$VM_WORK/$name
    sum=${3:-$(cut -d ' ' -f 1 "$ARCHIVE.sha256")}
    [ "${#sum}" = 64 ] || failed_check "no checksum in $ARCHIVE.sha256" || return 1
    mkdir -p "$dir/seed"
    cloud_user_data "$HERE/../../deploy/cloud-init/user-data.yaml" \
        "file://$CLOUD_MEDIUM/$(basename "$ARCHIVE")" "$sum" "$x" >"$dir/seed/user-data" ||
        failed_check "user-data.yaml has not one url= line, one sha256= line and one runcmd" || return 1
    printf 'instance-id: brivane-%s\nlocal-hostname: guest\n' "$name" >"$dir/seed/meta-data"
    xorriso -as mkisofs -quiet -volid cidata -joliet -rock -output "$dir/seed.iso" "$dir/seed" \
        2>"$dir/xorriso.log" || failed_check "the cidata volume could not be made: $(cat "$dir/xorriso.log")" || return 1
}

# cloud_boot NAME: the guest's first boot with its cidata volume and the release
# medium, until it answers over SSH.
cloud_boot() {
    # cloud-init=enabled is cloud-init's own default (the harness turns it
    # off otherwise): it still runs only when it finds a data source, here
    # the cidata volume by its label.
    vm_boot "$1" cloud-init=enabled \
        -drive "file=$VM_WORK/$1/seed.iso,format=raw,if=virtio,readonly=on" \
        -drive "file=$VM_WORK/release.iso,format=raw,if=virtio,readonly=on" &&
        vm_wait_ssh "$1" 300
}

# cloud_settled NAME SECONDS: waits until cloud-init has ended in the
# guest's current boot (its final stage wrote result.json) with no reboot
# to come (no flag for power_state: a boot after the reboot has a new
# /run); status 1 after SECONDS. "cloud-init status --wait" does not wait
# for that: it returns at the first error of a stage.
cloud_settled() {
    local name limit start
    name=$1
    limit=$2
    start=$(date +%s)
    while [ $(($(date +%s) - start)) -lt "$limit" ]; do
        vm_alive "$name" || { vm_log "$name: qemu ended"; return 1; }
        if vm_ssh "$name" -t 20 "test -e /run/cloud-init/result.json && test ! -e $CLOUD_REBOOT_FLAG" 2>/dev/null; then
            return 0
        fi
        sleep 3
    done
    vm_log "$name: cloud-init did not end in $limit s; serial console's end:"
    tail -n 15 "$VM_WORK/$name/serial.log" | sed 's/^/    /' >&2
    return 1
}

# cloud_ended NAME BOOTS: waits until cloud-init has ended in guest NAME;
# then nothing more happens (no reboot in the next 20 s), and the journal
# (persistent) holds BOOTS boots, the last of them the current one.
cloud_ended() {
    local g boots id ids
    g=$1
    boots=$2
    cloud_settled "$g" 900 || return 1
    id=$(vm_boot_id "$g") || failed_check "no boot id" || return 1
    sleep 20
    [ "$(vm_boot_id "$g")" = "$id" ] ||
        failed_check "the guest rebooted after cloud-init had ended" || return 1
    # shellcheck disable=SC2016  # the guest's awk reads it
    ids=$(vm_ssh "$g" 'journalctl --list-boots --no-pager | awk '\''length($2) == 32 && $2 ~ /^[0-9a-f]+$/ { print $2 }'\''') ||
        failed_check "journalctl --list-boots failed" || return 1
    vm_log "$g: boots: $(echo "$ids" | tr '\n' ' ')"
    [ "$(echo "$ids" | wc -l)" = "$boots" ] ||
        failed_check "$(echo "$ids" | wc -l) boot(s), not $boots" || return 1
    [ "$(echo "$ids" | tail -n 1 | tr -d -)" = "$(echo "$id" | tr -d -)" ] ||
        failed_check "the journal's last boot is not the current one"
}

# cloud_guest NAME X BOOTS: a guest's first boot with its cidata volume (the stand-in
# X server when X is "x"); once cloud-init has ended and nothing more
# happens, the guest has booted BOOTS times, cloud-init reports no error,
# the tools are installed with their module loaded, and cloud-init's schema
# accepts the project's file and the user data on the cidata volume.
cloud_guest() {
    local g x boots start
    g=$1
    x=$2
    boots=$3
    start=$(date +%s)
    vm_new "$g" bookworm && cloud_seed "$g" "$x" && cloud_boot "$g" || return 1
    cloud_ended "$g" "$boots" || return 1
    vm_log "$g: cloud-init ended and nothing more happened for 20 s, $(($(date +%s) - start)) s after the start"
    if [ "$boots" -gt 1 ]; then
        vm_ssh "$g" "journalctl -b -1 --no-pager -q | grep -q 'Rebooting to finish the installation of Brivane Tools'" ||
            failed_check "the reboot was not power_state's" || return 1
    fi
    # cloud-init ended without errors, on every boot.
    vm_ssh "$g" "LC_ALL=C cloud-init status --long" >&2 ||
        failed_check "cloud-init status failed" || return 1
    vm_ssh "$g" "LC_ALL=C cloud-init status --long | grep -qx 'status: done'" ||
        failed_check "cloud-init status is not done" || return 1
    vm_ssh "$g" "python3 -c 'import json, sys
r = json.load(open(\"/run/cloud-init/result.json\"))[\"v1\"]
s = json.load(open(\"/run/cloud-init/status.json\"))[\"v1\"]
stages = [k for k in s if isinstance(s[k], dict) and s[k].get(\"errors\")]
print(\"errors:\", r[\"errors\"], \"stages with errors:\", stages)
sys.exit(1 if r[\"errors\"] or stages else 0)'" >&2 ||
        failed_check "cloud-init reports errors" || return 1
    vm_ssh "$g" "! grep -E 'WARNING|ERROR|Traceback' /var/log/cloud-init.log" >&2 ||
        failed_check "cloud-init's log has warnings or errors" || return 1
    # The installer's progress is in cloud-init's output log, its staging
    # directory gone.
    vm_ssh "$g" "grep -qx 'Brivane Tools $VERSION is installed.' /var/log/cloud-init-output.log && test ! -e /var/lib/brivane-tools-staging" ||
        failed_check "the output log has no installation, or the staging directory stayed" || return 1
    # The archive from the release medium, for --status and the checks.
    vm_ssh "$g" "mkdir -p $CLOUD_MEDIUM && { mountpoint -q $CLOUD_MEDIUM || mount -o ro LABEL=$CLOUD_MEDIUM_LABEL $CLOUD_MEDIUM; } && mkdir -p /root/rel && tar -xzf $CLOUD_MEDIUM/$(basename "$ARCHIVE") -C /root/rel && ln -sfn /root/rel/brivane-tools-$VERSION $REL" ||
        failed_check "the archive could not be unpacked from the release medium" || return 1
    check_installed "$g" || return 1
    check_module "$g" loaded || return 1
    # The schema of the guest's cloud-init accepts the file as shipped and
    # as the cidata volume carried it.
    vm_ssh "$g" "cat >/root/user-data.yaml" <"$HERE/../../deploy/cloud-init/user-data.yaml" &&
        vm_ssh "$g" "LC_ALL=C cloud-init schema --config-file /root/user-data.yaml && LC_ALL=C cloud-init schema --config-file /var/lib/cloud/instance/user-data.txt" >&2 ||
        failed_check "cloud-init schema does not accept the user data" || return 1
    vm_log "$g: passed, $(($(date +%s) - start)) s in all"
}

# cloud_guest_failing NAME: a guest whose cidata volume has a wrong checksum: the
# installer does not run, cloud-init reports the failed runcmd in its
# final stage only, nothing is installed, logged or left staged, and the
# guest is not rebooted.
cloud_guest_failing() {
    local g start
    g=$1
    start=$(date +%s)
    vm_new "$g" bookworm && cloud_seed "$g" "" "$(printf '%064d' 0)" && cloud_boot "$g" || return 1
    cloud_ended "$g" 1 || return 1
    vm_ssh "$g" "LC_ALL=C cloud-init status --long" >&2
    vm_ssh "$g" "LC_ALL=C cloud-init status --long >/root/status.txt; grep -qx 'status: error' /root/status.txt && grep -q 'scripts[-_]user' /root/status.txt" ||
        failed_check "cloud-init does not report the failed runcmd" || return 1
    vm_ssh "$g" "python3 -c 'import json, sys
s = json.load(open(\"/run/cloud-init/status.json\"))[\"v1\"]
stages = [k for k in s if isinstance(s[k], dict) and s[k].get(\"errors\")]
print(\"stages with errors:\", stages)
sys.exit(0 if stages == [\"modules-final\"] else 1)'" >&2 ||
        failed_check "errors in other stages than the final one" || return 1
    vm_ssh "$g" "grep -q 'FAILED' /var/log/cloud-init-output.log && ! grep -q 'Installing Brivane Tools' /var/log/cloud-init-output.log" ||
        failed_check "the output log has no failed check, or the installer ran" || return 1
    vm_ssh "$g" "test ! -e $TOOLS_DIR && test ! -e /var/log/brivane-tools-install.log && test ! -e /var/lib/brivane-tools-staging" ||
        failed_check "something was installed, logged or left staged" || return 1
    vm_log "$g: passed, $(($(date +%s) - start)) s in all"
}

# Three guests, each booted once with its cidata volume: one installs and is not
# rebooted (one boot); one with an X server running, whose installation
# needs a reboot, is rebooted by power_state exactly once (two boots); one
# with a wrong checksum fails in cloud-init's report. Two at once (the
# first and the third one after the other, beside the second), unless
# VM_GUESTS is 1: then one at a time.
test_cloud_init() {
    local status pid file
    # An image made before these were in it: no curl to fetch with, no
    # resize2fs for resizefs, no locale cloud-init can set.
    for file in /usr/bin/curl /usr/sbin/resize2fs /etc/cloud/cloud.cfg.d/90-guest-locale.cfg; do
        debugfs -R "stat $file" "$VM_IMAGES/bookworm/root.img" 2>/dev/null | grep -q '^Inode:' ||
            failed_check "the image has no $file (made before it was added): remove $VM_IMAGES/bookworm to make it again" ||
            return 1
    done
    cloud_release_medium || return 1
    status=0
    (
        trap vm_cleanup EXIT
        result=0
        cloud_guest cloud-plain "" 1 2>"$VM_WORK/cloud-plain.log" || result=1
        vm_cleanup
        cloud_guest_failing cloud-failing 2>"$VM_WORK/cloud-failing.log" || result=1
        exit "$result"
    ) &
    pid=$!
    if [ "${VM_GUESTS:-2}" -lt 2 ]; then
        wait "$pid" || status=1
        pid=
    fi
    (trap vm_cleanup EXIT; cloud_guest cloud-reboot x 2) 2>"$VM_WORK/cloud-reboot.log" || status=1
    if [ -n "$pid" ]; then
        wait "$pid" || status=1
    fi
    for file in cloud-plain cloud-failing cloud-reboot; do
        [ ! -f "$VM_WORK/$file.log" ] || sed "s/^/$file: /" "$VM_WORK/$file.log" >&2
    done
    return "$status"
}
