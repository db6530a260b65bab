#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# cuts.sh: the power cuts on booted guests, sourced by run-vm-tests.sh after
# guest.sh and cases.sh (whose checks they use). They read, beside what
# cases.sh reads:
#   VM_CUTS        how many power cuts test_power_cuts makes in all
#   VM_GUESTS      how many guests it spreads them over, at once
#   VM_CUT_WINDOW  "LOW HIGH": every cut falls in an installation, LOW to
#                  HIGH seconds after its start, each followed by the
#                  removal (for a hunt aimed at one part of the run);
#                  unset, the cuts go in turn to an installation, an upgrade
#                  and a removal (see cut_guest)
#
# The upgrade goes from the build's archive to one of the same sources for
# the next version, made as the fleet tests make theirs
# (tests/deploy/make-newer-release.sh, in BUILD/newer-release).

# Where the newer archive is unpacked in a guest.
NEWER_REL=/root/rel/newer

# The version after VERSION, as the build names the fleet tests' newer
# release: the number after the last "-" one more, or "-1" added.
newer_version() {
    local base n
    base=${VERSION%-*}
    n=${VERSION##*-}
    case $n in
        "$VERSION" | '' | *[!0-9]*) echo "$VERSION-1" ;;
        *) echo "$base-$((n + 1))" ;;
    esac
}

# Makes (or brings up to date) the newer release archive; sets
# NEWER_VERSION and NEWER_ARCHIVE.
make_newer_archive() {
    local dir
    NEWER_VERSION=$(newer_version)
    dir=$(dirname "$ARCHIVE")/newer-release
    NEWER_ARCHIVE=$dir/brivane-tools-$NEWER_VERSION.tar.gz
    "$HERE/../deploy/make-newer-release.sh" "$HERE/../.." "$dir" "$NEWER_VERSION" >/dev/null ||
        failed_check "the newer release $NEWER_VERSION could not be made" || return 1
    [ -f "$NEWER_ARCHIVE" ] || failed_check "no $NEWER_ARCHIVE"
}

# as_newer COMMAND...: COMMAND (a function of cases.sh) with the newer
# release's installer and version in place of the build's.
as_newer() {
    local REL VERSION
    REL=$NEWER_REL
    VERSION=$NEWER_VERSION
    "$@"
}

# record_cut_state NAME: what a power cut left in guest NAME, before any
# run touches it, in /root/after-cut for show_log: the tools' tree, its
# journal, dkms's tree of the module, dpkg's view, the log's end.
record_cut_state() {
    # shellcheck disable=SC2016  # the guest's shell expands it
    vm_ssh "$1" '{
        echo "== after the cut: the tools tree"; ls -la '"$TOOLS_DIR $TOOLS_DIR.unfinished"' 2>&1
        for f in '"$TOOLS_DIR/journal $TOOLS_DIR.unfinished/journal"'; do [ ! -e "$f" ] || { echo "== $f"; cat -A "$f"; }; done
        echo "== dkms"; ls -lR /var/lib/dkms/brivane-tools /usr/src/brivane-tools-* 2>&1 | head -n 40
        ! command -v dkms >/dev/null || dkms status 2>&1
        echo "== dpkg --audit"; dpkg --audit 2>&1
        echo "== the log before the next run"; tail -n 25 /var/log/brivane-tools-install.log | cat -v
    } >/root/after-cut 2>&1; sync' || :
}

# cut_run NAME MODE SECONDS ACTION: starts installer/setup --unattended
# (ACTION "install" with the build's release, "upgrade" with the newer
# one) or --unattended --remove (ACTION "remove", the newer release's) in
# the guest and cuts its power SECONDS after the start (MODE "at"), or
# SECONDS after the tools' script ended (MODE "after-script": the version's
# VERSION in place and no journal, for an installation or upgrade; the
# tools' directory gone, for a removal). Prints how long the run had gone.
cut_run() {
    local name mode delay action args dir want start waited
    name=$1
    mode=$2
    delay=$3
    action=$4
    args=--unattended
    dir=$REL
    want=$VERSION
    case $action in
        upgrade) dir=$NEWER_REL want=$NEWER_VERSION ;;
        remove) dir=$NEWER_REL args="--unattended --remove" ;;
    esac
    vm_ssh "$name" "cd $dir && { LC_ALL=C setsid nohup ./installer/setup $args </dev/null >/root/cut.out 2>&1 & }" ||
        failed_check "the run could not be started" || return 1
    start=$(date +%s.%N)
    if [ "$mode" = after-script ]; then
        waited=0
        while [ "$waited" -lt 600 ]; do
            if [ "$action" = remove ]; then
                vm_ssh "$name" -t 10 "test ! -e $TOOLS_DIR" && break
            else
                vm_ssh "$name" -t 10 "test \"\$(cat $TOOLS_DIR/VERSION 2>/dev/null)\" = $want && test ! -e $TOOLS_DIR/journal" && break
            fi
            sleep 0.2
            waited=$((waited + 1))
        done
    fi
    sleep "$delay"
    vm_cut "$name"
    vm_log "$name: power cut during the $action $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s after its start ($mode $delay)"
}

# A random number of tenths of a second in [LOW, HIGH] seconds (whole
# numbers), as seconds.
random_delay() {
    local r tenths
    r=$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
    tenths=$(($1 * 10 + r % (($2 - $1) * 10 + 1)))
    echo "$((tenths / 10)).$((tenths % 10))"
}

# after_cut NAME ACTION: the guest booted again after a cut of ACTION; the
# next run of the same completes it (status 3, nothing to do, when the cut
# came after the run had ended) and leaves the tools installed whole, in
# the version the action installs, or removed with the file lists as
# before the first installation. Sets LAST_RUN to that run's seconds.
after_cut() {
    local g action start status
    g=$1
    action=$2
    # Under TCG on a busy host the guest's kernel has been seen to stall
    # for minutes early in a boot, before anything of the tools runs: such
    # a boot is cut and tried once more.
    if ! { vm_boot "$g" && vm_wait_ssh "$g"; }; then
        vm_log "$g: the boot after the cut did not answer; cut and booted once more"
        vm_cut "$g"
        vm_boot "$g" && vm_wait_ssh "$g" || return 1
    fi
    record_cut_state "$g"
    start=$(date +%s)
    case $action in
        install) status=$(setup_status "$g" --unattended) ;;
        upgrade) status=$(as_newer setup_status "$g" --unattended) ;;
        remove) status=$(as_newer setup_status "$g" --unattended --remove) ;;
    esac
    LAST_RUN=$(($(date +%s) - start))
    want_status "$status" 0 3 5 || show_log "$g" || return 1
    case $action in
        install) check_installed "$g" && check_module "$g" loaded ;;
        upgrade) as_newer check_installed "$g" && as_newer check_module "$g" loaded ;;
        remove) as_newer check_removed "$g" ;;
    esac
}

# cut_guest NAME CUTS: one guest's share of the power cuts. They go in
# turn to an installation of the build's release (the first one while apt
# installs the packages the tools need), its upgrade to the newer release
# and the removal of that, so that each finds the state the one before
# left: the first round each at a random moment of the whole run (its
# length as the guest's last complete run of it took), the next in the
# seconds after the tools' script ended, and so on. After each the guest
# boots again and the next run completes (see after_cut); a guest whose
# last cut left the tools installed has them removed at the end, and
# checked.
cut_guest() {
    local g cuts i action mode delay round installed len_install len_upgrade len_remove
    g=$1
    cuts=$2
    guest_ready "$g" bookworm || return 1
    vm_ssh "$g" "mkdir -p /root/rel-newer && tar -xzf - -C /root/rel-newer && ln -s /root/rel-newer/brivane-tools-$NEWER_VERSION $NEWER_REL && sync" \
        <"$NEWER_ARCHIVE" || failed_check "the newer archive could not be unpacked in the guest" || return 1
    # A whole run's seconds on these guests under TCG (after the first
    # installation: without apt's part), until one is measured: about 55
    # for an installation, 70 for an upgrade, 25 for a removal on a busy
    # 15-core machine.
    len_install=50
    len_upgrade=60
    len_remove=20
    installed=
    i=0
    while [ "$i" -lt "$cuts" ]; do
        if [ -n "${VM_CUT_WINDOW:-}" ]; then
            action=install
            mode="at"
            # shellcheck disable=SC2086  # two numbers
            delay=$(random_delay $VM_CUT_WINDOW)
        else
            case $((i % 3)) in
                0) action=install ;;
                1) action=upgrade ;;
                2) action=remove ;;
            esac
            round=$((i / 3))
            mode="at"
            [ $((round % 2)) = 0 ] || mode=after-script
            if [ "$i" = 0 ]; then
                delay=$(random_delay 3 40)
            elif [ "$mode" = after-script ]; then
                delay=$(random_delay 0 4)
            else
                case $action in
                    install) delay=$(random_delay 0 "$len_install") ;;
                    upgrade) delay=$(random_delay 0 "$len_upgrade") ;;
                    remove) delay=$(random_delay 0 "$len_remove") ;;
                esac
            fi
        fi
        i=$((i + 1))
        cut_run "$g" "$mode" "$delay" "$action" || return 1
        after_cut "$g" "$action" || return 1
        # The longest complete run of each seen, as its length.
        case $action in
            # The first also installed the packages the tools need.
            install) [ "$i" = 1 ] || [ "$LAST_RUN" -le "$len_install" ] || len_install=$LAST_RUN ;;
            upgrade) [ "$LAST_RUN" -le "$len_upgrade" ] || len_upgrade=$LAST_RUN ;;
            remove) [ "$LAST_RUN" -le "$len_remove" ] || len_remove=$LAST_RUN ;;
        esac
        installed=$action
        if [ -n "${VM_CUT_WINDOW:-}" ]; then
            want_status "$(setup_status "$g" --unattended --remove)" 0 5 || return 1
            check_removed "$g" || return 1
            installed=remove
        fi
    done
    case $installed in
        install)
            want_status "$(setup_status "$g" --unattended --remove)" 0 5 || return 1
            check_removed "$g" ;;
        upgrade)
            want_status "$(as_newer setup_status "$g" --unattended --remove)" 0 5 || return 1
            as_newer check_removed "$g" ;;
    esac
}

# The power cut at VM_CUTS moments spread over VM_GUESTS guests at once.
test_power_cuts() {
    local n per extra pids pid status cuts
    make_newer_archive || return 1
    vm_log "power cuts: $VERSION installed, upgraded to $NEWER_VERSION and removed"
    per=$((VM_CUTS / VM_GUESTS))
    extra=$((VM_CUTS % VM_GUESTS))
    pids=
    n=0
    while [ "$n" -lt "$VM_GUESTS" ]; do
        n=$((n + 1))
        cuts=$per
        [ "$n" -gt "$extra" ] || cuts=$((per + 1))
        [ "$cuts" -gt 0 ] || continue
        # Each guest in a shell of its own, which kills its qemu as it ends.
        (trap vm_cleanup EXIT; cut_guest "cut$n" "$cuts") 2>"$VM_WORK/cut$n.log" &
        pids="$pids $!"
    done
    status=0
    for pid in $pids; do
        wait "$pid" || status=1
    done
    n=0
    while [ "$n" -lt "$VM_GUESTS" ]; do
        n=$((n + 1))
        [ ! -f "$VM_WORK/cut$n.log" ] || sed "s/^/cut$n: /" "$VM_WORK/cut$n.log" >&2
    done
    return "$status"
}
