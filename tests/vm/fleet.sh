#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# fleet.sh: the fleet role on booted guests, sourced by run-vm-tests.sh
# after guest.sh and cases.sh. The example playbook (deploy/ansible) runs
# with the configuration engine of the Debian archive against three guests
# at once, Debian 11, 12 and 13, through the engine's ssh connection as the
# user "admin", who has sudo, with become: as an administrator runs it on
# a fleet. Besides what cases.sh reads it uses:
#   BUILD      the build tree (its newer-release tree is made there)
#   FLEET_OUT  where the per-guest times are written (optional)

# The guests of the fleet: NAME:SUITE.
FLEET_GUESTS="fleet11:bullseye fleet12:bookworm fleet13:trixie"
# Seconds one run of the playbook may take.
FLEET_PLAY_LIMIT=900

# fleet_names: the guests' names.
fleet_names() {
    local g
    for g in $FLEET_GUESTS; do
        printf '%s\n' "${g%%:*}"
    done
}

# The version after VERSION: its package revision one higher, as the build
# names the newer release of the upgrade tests.
newer_version() {
    case $VERSION in
        *-[0-9]*)
            local rev
            rev=${VERSION##*-}
            case $rev in
                *[!0-9]*) echo "$VERSION-1" ;;
                *) echo "${VERSION%-*}-$((rev + 1))" ;;
            esac
            ;;
        *) echo "$VERSION-1" ;;
    esac
}

# fleet_setup: the engine's configuration, its home and the inventory of
# the booted guests in $VM_WORK/engine, all of the engine's state inside.
fleet_setup() {
    local w g name suite
    w=$VM_WORK/engine
    mkdir -p "$w/home/tmp" "$w/cp"
    cat >"$w/ansible.cfg" <<EOF
[defaults]
retry_files_enabled = False
host_key_checking = False
forks = 3
interpreter_python = /usr/bin/python3
[ssh_connection]
ssh_args = -o ControlMaster=auto -o ControlPersist=60s -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ServerAliveInterval=5 -o ServerAliveCountMax=6
control_path_dir = $w/cp
EOF
    echo "[guests]" >"$w/inventory"
    for g in $FLEET_GUESTS; do
        name=${g%%:*}
        suite=${g#*:}
        printf '%s ansible_host=127.0.0.1 ansible_port=%s ansible_user=admin ansible_ssh_private_key_file=%s\n' \
            "$name" "$(cat "$VM_WORK/$name/port")" "$VM_IMAGES/$suite/id_ed25519" >>"$w/inventory"
    done
}

# play N ARGS...: runs the example playbook with ARGS (extra variables) as
# run N; its output is $VM_WORK/engine/play-N.out (also in the test's log),
# the engine's time-stamped log $VM_WORK/engine/play-N.log. Status: the
# engine's.
play() {
    local n w status start
    n=$1
    shift
    w=$VM_WORK/engine
    start=$(date +%s)
    status=0
    (
        cd "$w" &&
            HOME=$w/home ANSIBLE_CONFIG=$w/ansible.cfg ANSIBLE_HOME=$w/home/.ansible \
            ANSIBLE_LOCAL_TEMP=$w/home/tmp ANSIBLE_ROLES_PATH=$SOURCE/deploy/ansible/roles \
            ANSIBLE_LOG_PATH=$w/play-$n.log ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
            ANSIBLE_STDOUT_CALLBACK=default LC_ALL=C.UTF-8 \
            timeout -s TERM -k 20 "$FLEET_PLAY_LIMIT" ansible-playbook -i "$w/inventory" \
            "$SOURCE/deploy/ansible/playbook.yml" "$@"
    ) >"$w/play-$n.out" 2>&1 || status=$?
    sed "s/^/    play $n: /" "$w/play-$n.out" >&2
    vm_log "play $n ($*): status $status in $(($(date +%s) - start)) s"
    return "$status"
}

# recap N NAME: NAME's counts in run N's recap, as "ok=.. changed=.. ...".
recap() {
    sed -n "s/^$2 *: *\(ok=.*\)$/\1/p" "$VM_WORK/engine/play-$1.out" | tr -s ' ' | sed 's/ *$//'
}

# want_recap N CHANGED: every guest's recap of run N has CHANGED changed
# tasks ("some": at least one) and none failed or unreachable.
want_recap() {
    local n want name line changed
    n=$1
    want=$2
    for name in $(fleet_names); do
        line=$(recap "$n" "$name")
        [ -n "$line" ] || failed_check "play $n: no recap for $name" || return 1
        case " $line " in
            *" unreachable=0 "*) ;;
            *) failed_check "play $n: $name unreachable: $line" || return 1 ;;
        esac
        case " $line " in
            *" failed=0 "*) ;;
            *) failed_check "play $n: $name failed: $line" || return 1 ;;
        esac
        changed=$(printf '%s\n' "$line" | sed -n 's/.*changed=\([0-9]*\).*/\1/p')
        if [ "$want" = some ]; then
            [ "${changed:-0}" -gt 0 ] || failed_check "play $n: $name changed nothing: $line" || return 1
        else
            [ "$changed" = "$want" ] || failed_check "play $n: $name: changed=$changed, not $want: $line" || return 1
        fi
    done
}

# guest_times N: each guest's own time in run N, in seconds: for every task
# (and handler) the time from its start to that guest's result, summed.
# The engine runs each task on all guests at once, so this is what the
# guest spent, apart from the others' waits.
guest_times() {
    awk -v names="$(fleet_names | tr '\n' ' ')" '
        # The time of day, in seconds; a run that passes midnight goes on
        # counting.
        function secs(t,   b, s) {
            split(t, b, /[:,]/)
            s = b[1] * 3600 + b[2] * 60 + b[3] + b[4] / 1000
            if (s + day < last) day += 86400
            last = s + day
            return last
        }
        BEGIN { n = split(names, list, " ") }
        # A result of many lines goes on without a time stamp.
        $1 !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ { next }
        { now = secs($2) }
        / \| (TASK|RUNNING HANDLER) \[/ { start = now; next }
        {
            for (i = 1; i <= n; i++)
                if (index($0, "| ok: [" list[i] "]") || index($0, "| changed: [" list[i] "]") ||
                    index($0, "| skipping: [" list[i] "]") || index($0, "| fatal: [" list[i] "]"))
                    spent[list[i]] += now - start
        }
        END { for (i = 1; i <= n; i++) printf "%s %.0f\n", list[i], spent[list[i]] }
    ' "$VM_WORK/engine/play-$1.log"
}

# note_times N WHAT: run N's times per guest, in the log and in FLEET_OUT.
note_times() {
    local line
    guest_times "$1" | while read -r line; do
        vm_log "time: $2: ${line% *} ${line#* } s"
        [ -z "${FLEET_OUT:-}" ] || printf '%s: %s %s s\n' "$2" "${line% *}" "${line#* }" >>"$FLEET_OUT"
    done
}

# on_guests FUNCTION ARGS...: FUNCTION NAME ARGS on every guest of the
# fleet; status 1 when it failed on one.
on_guests() {
    local f name status
    f=$1
    shift
    status=0
    for name in $(fleet_names); do
        "$f" "$name" "$@" || { vm_log "$name: $f failed"; status=1; }
    done
    return "$status"
}

# serial_login NAME: root is logged in on the serial console (a shell on
# ttyS0, within 60 s), and its getty has not been started again (a login
# that cannot start ends at once, and systemd starts the getty anew).
serial_login() {
    # shellcheck disable=SC2016  # the guest's shell expands it
    vm_ssh "$1" -t 90 'i=0; while ! ps -t ttyS0 -o comm= | grep -qx bash; do i=$((i + 1)); [ $i -lt 60 ] || exit 1; sleep 1; done; [ "$(systemctl show -p NRestarts --value serial-getty@ttyS0.service)" = 0 ]' ||
        failed_check "$1: no root shell on the serial console, or its getty started again: $(vm_ssh "$1" 'journalctl -b -q --no-pager -u serial-getty@ttyS0.service | tail -n 3')"
}

# unpack_newer NAME: the newer archive unpacked in the guest, its installer
# the one whose --status the checks of the newer version ask.
unpack_newer() {
    vm_ssh "$1" "mkdir -p /root/rel-newer && tar -xzf - -C /root/rel-newer" <"$NEWER_ARCHIVE" ||
        failed_check "$1: the newer archive could not be unpacked"
}

# installed_as NAME VERSION DIR: check_installed and check_module of
# VERSION, whose unpacked archive is DIR in the guest.
installed_as() {
    local version rel status
    version=$VERSION
    rel=$REL
    VERSION=$2
    REL=$3
    status=0
    check_installed "$1" && check_module "$1" loaded || status=1
    VERSION=$version
    REL=$rel
    return "$status"
}

# boot_ids: every guest's "NAME BOOT_ID", one a line.
boot_ids() {
    local name
    for name in $(fleet_names); do
        printf '%s %s\n' "$name" "$(vm_boot_id "$name")"
    done
}

# rebooted NAME IDS: NAME's boot id differs from the one in IDS.
rebooted() {
    local old now
    old=$(printf '%s\n' "$2" | sed -n "s/^$1 //p")
    now=$(vm_boot_id "$1") || now=
    if [ -z "$now" ] || [ -z "$old" ] || [ "$now" = "$old" ]; then
        failed_check "$1 was not rebooted (boot id $old, now ${now:-unknown})"
    fi
}

# The example playbook on three guests at once through SSH: present
# installs (changed), a second run changes nothing, latest upgrades to the
# newer archive and, with an X server running and brivane_tools_reboot,
# the handler reboots every guest through the engine's reboot module and
# waits for it; absent removes the tools and leaves the file lists of
# /usr, /etc, /var/lib, /opt and /lib/modules as before the installation.
test_fleet() {
    local g name suite ids t0
    command -v ansible-playbook >/dev/null ||
        failed_check "ansible-playbook is not installed (scripts/install-deps.sh --test)" || return 1
    SOURCE=$(cd "$HERE/../.." && pwd)
    NEWER_VERSION=$(newer_version)
    t0=$(date +%s)
    "$SOURCE/tests/deploy/make-newer-release.sh" "$SOURCE" "$BUILD/newer-release" "$NEWER_VERSION" >&2 ||
        failed_check "the newer release archive could not be built" || return 1
    NEWER_ARCHIVE=$BUILD/newer-release/brivane-tools-$NEWER_VERSION.tar.gz
    [ -f "$NEWER_ARCHIVE" ] && [ -f "$NEWER_ARCHIVE.sha256" ] ||
        failed_check "no $NEWER_ARCHIVE with its .sha256" || return 1
    vm_log "newer release $NEWER_VERSION ready in $(($(date +%s) - t0)) s"

    # All three boot at once; then each is made ready as cases.sh's guests.
    for g in $FLEET_GUESTS; do
        name=${g%%:*}
        suite=${g#*:}
        vm_new "$name" "$suite" && vm_boot "$name" || return 1
    done
    for name in $(fleet_names); do
        vm_wait_ssh "$name" || return 1
        vm_ssh "$name" "mkdir -p /root/rel && tar -xzf - -C /root/rel && ln -s /root/rel/brivane-tools-$VERSION $REL" \
            <"$ARCHIVE" || failed_check "$name: the archive could not be unpacked" || return 1
        vm_ssh "$name" "cat >/root/guest-lists.sh && chmod +x /root/guest-lists.sh && /root/guest-lists.sh snapshot /root/before.lists" \
            <"$HERE/guest-lists.sh" || failed_check "$name: the file lists could not be taken" || return 1
        # The engine's user on the guest is a plain one with sudo.
        vm_ssh "$name" -u admin "test \"\$(id -u)\" != 0 && sudo -n true" ||
            failed_check "$name: admin is root or has no sudo" || return 1
        vm_log "$name: $(vm_ssh "$name" ". /etc/os-release && echo \"\$PRETTY_NAME, kernel \$(uname -r)\"")"
    done
    # What every image promises besides SSH.
    on_guests serial_login || return 1
    fleet_setup

    play 1 -e "brivane_tools_archive=$ARCHIVE" -e brivane_tools_state=present || return 1
    want_recap 1 some || return 1
    note_times 1 "present (install)"
    on_guests installed_as "$VERSION" "$REL" || return 1

    play 2 -e "brivane_tools_archive=$ARCHIVE" -e brivane_tools_state=present || return 1
    want_recap 2 0 || return 1
    note_times 2 "present again"

    # The upgrade with an X server running: the installer asks for a reboot
    # (status 5), and the play allows it.
    on_guests start_xserver || return 1
    on_guests unpack_newer || return 1
    ids=$(boot_ids)
    play 3 -e "brivane_tools_archive=$NEWER_ARCHIVE" -e brivane_tools_state=latest \
        -e brivane_tools_reboot=true || return 1
    want_recap 3 some || return 1
    note_times 3 "latest (upgrade and reboot)"
    grep -q "RUNNING HANDLER \[brivane_tools : Reboot the guest for Brivane Tools\]" "$VM_WORK/engine/play-3.out" ||
        failed_check "play 3 ran no reboot handler" || return 1
    for name in $(fleet_names); do
        grep -q "^changed: \[$name\]" "$VM_WORK/engine/play-3.out" &&
            sed -n '/RUNNING HANDLER/,$p' "$VM_WORK/engine/play-3.out" | grep -q "^changed: \[$name\]" ||
            failed_check "play 3: the handler did not reboot $name" || return 1
    done
    on_guests rebooted "$ids" || return 1
    on_guests installed_as "$NEWER_VERSION" "/root/rel-newer/brivane-tools-$NEWER_VERSION" || return 1

    play 4 -e "brivane_tools_archive=$NEWER_ARCHIVE" -e brivane_tools_state=absent || return 1
    want_recap 4 some || return 1
    note_times 4 "absent (removal)"
    on_guests check_removed || return 1
    vm_log "fleet: $(($(date +%s) - t0)) s in all"
}
