#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# Times the fleet role (deploy/ansible) against a hand-written play of three
# tasks (copy the archive, unpack it, run installer/setup --unattended), side
# by side, at each number of guests, through the engine's chroot
# connection: a first run (the tools installed on every guest) and a second
# one (nothing to do). As root, in the test sandbox: every guest is an
# overlay of the fleet test root (build/test-roots/fleet, made by the
# fleet_root_made test) of its own, with the fleet tests' package-manager
# stand-ins, mounted in a mount namespace of the benchmark's own, which
# ends with it.
#
#   bench/run-fleet-bench.sh [--guests 1,4,16,32] [--runs 3] [--forks 16] [--build DIR]
#
# With BENCH_PROFILE=1 in the environment, the slowest tasks of every run
# go to standard error. Each figure is the median of --runs runs, each on fresh guests, in
# milliseconds of the whole ansible-playbook run; the ratios are the role's
# time over the play's.
set -eu

usage() {
    echo "usage: run-fleet-bench.sh [--guests N,N,...] [--runs N] [--forks N] [--build DIR]" >&2
    exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd -P)

# Nanoseconds since the epoch.
now() { date +%s%N; }

# The median of the numbers on standard input.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# Makes the guests 1..$1 under $WORK/guests, each an overlay of the fleet
# root with the stand-ins, and their inventory $WORK/inventory.
make_guests() {
    local count="$1" i g upper
    rm -rf "$WORK/guests"
    mkdir -p "$WORK/guests"
    printf '[guests]\n' > "$WORK/inventory"
    i=1
    while [ "$i" -le "$count" ]; do
        g=$WORK/guests/g$i
        upper=$g.upper
        mkdir -p "$g" "$upper/opt/brivane-test/bin" "$upper/opt/brivane-test/pm-state" "$g.work"
        for fake in apt-get apt-cache dpkg-query uname fake-pm-lib.sh; do
            cp "$here/tests/fixtures/pm/$fake" "$upper/opt/brivane-test/bin/"
        done
        printf '#!/bin/sh\ncat /opt/brivane-test/pm-state/processes\n' > "$upper/opt/brivane-test/bin/ps"
        chmod 755 "$upper"/opt/brivane-test/bin/*
        printf 'init\nsshd\n' > "$upper/opt/brivane-test/pm-state/processes"
        printf 'gcc 4:12.2.0-3\nmake 4.3-4.1\nlinux-headers-6.1.0-13-amd64 6.1.55-1\ndkms 3.0.10-8\n' \
            > "$upper/opt/brivane-test/pm-state/available"
        mount -t overlay overlay -o "lowerdir=$ROOT,upperdir=$upper,workdir=$g.work" "$g"
        mount --rbind /proc "$g/proc"
        printf 'g%d ansible_connection=community.general.chroot ansible_host=%s ' "$i" "$g" \
            >> "$WORK/inventory"
        printf 'ansible_python_interpreter=/usr/bin/python3 ansible_become=false\n' >> "$WORK/inventory"
        i=$((i + 1))
    done
}

drop_guests() {
    local g
    for g in "$WORK"/guests/g*; do
        case $g in *.upper | *.work) continue ;; esac
        umount -R "$g"
    done
    rm -rf "$WORK/guests"
}

# Runs the playbook $1 (extra variables $2, JSON) and prints its time in
# milliseconds; fails when it fails.
timed_play() {
    local start end
    start=$(now)
    env HOME="$WORK/home" ANSIBLE_CONFIG="$WORK/ansible.cfg" ANSIBLE_HOME="$WORK/home/.ansible" \
        ANSIBLE_LOCAL_TEMP="$WORK/home/tmp" ANSIBLE_ROLES_PATH="$here/deploy/ansible/roles" \
        ANSIBLE_NOCOLOR=1 ${BENCH_PROFILE:+ANSIBLE_CALLBACKS_ENABLED=ansible.posix.profile_tasks} \
        PATH="/opt/brivane-test/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
        FAKE_PM_STATE=/opt/brivane-test/pm-state FAKE_UNAME_R=6.1.0-13-amd64 \
        ansible-playbook -i "$WORK/inventory" "$1" -e "$2" > "$WORK/last.out" 2>&1 ||
        { cat "$WORK/last.out" >&2; return 1; }
    end=$(now)
    [ -z "${BENCH_PROFILE:-}" ] || grep -E ' -+ [0-9.]+s$' "$WORK/last.out" | head -n 12 >&2
    echo $(((end - start) / 1000000))
}

# The three-task play an administrator might write instead of the role.
write_plain_play() {
    cat > "$WORK/plain.yml" <<EOF
- name: Brivane Tools, by hand
  hosts: guests
  gather_facts: false
  tasks:
    - name: Copy the archive
      ansible.builtin.copy:
        src: "$ARCHIVE"
        dest: /root/brivane-tools.tar.gz
        mode: "0600"
    - name: Unpack it
      ansible.builtin.unarchive:
        src: /root/brivane-tools.tar.gz
        dest: /root
        remote_src: true
    - name: Run the installer
      ansible.builtin.command:
        argv: [/root/$TOP/installer/setup, --unattended]
      register: run
      changed_when: run.rc in [0, 5]
      failed_when: run.rc not in [0, 3, 5]
EOF
}

inside() {
    local guests runs forks n kind round f s
    guests=$1 runs=$2 forks=$3
    printf '[defaults]\nretry_files_enabled = False\nforks = %s\n' "$forks" > "$WORK/ansible.cfg"
    mkdir -p "$WORK/home"
    write_plain_play
    local role_vars
    role_vars="{\"brivane_tools_archive\": \"$ARCHIVE\"}"
    printf 'guests  what  first-run(ms)  second-run(ms)\n'
    for n in $(echo "$guests" | tr , ' '); do
        for kind in plain role; do
            : > "$WORK/first"
            : > "$WORK/second"
            round=0
            while [ "$round" -lt "$runs" ]; do
                make_guests "$n"
                if [ "$kind" = plain ]; then
                    timed_play "$WORK/plain.yml" '{}' >> "$WORK/first"
                    timed_play "$WORK/plain.yml" '{}' >> "$WORK/second"
                else
                    timed_play "$here/deploy/ansible/playbook.yml" "$role_vars" >> "$WORK/first"
                    timed_play "$here/deploy/ansible/playbook.yml" "$role_vars" >> "$WORK/second"
                fi
                drop_guests
                round=$((round + 1))
            done
            f=$(median < "$WORK/first")
            s=$(median < "$WORK/second")
            printf '%s %s %s %s\n' "$n" "$kind" "$f" "$s" | tee -a "$WORK/table"
        done
    done
    printf '\nguests  play first  role first  ratio  play second  role second  ratio\n'
    awk '
        $2 == "plain" { pf[$1] = $3; ps[$1] = $4; order[++k] = $1 }
        $2 == "role" { rf[$1] = $3; rs[$1] = $4 }
        END {
            for (i = 1; i <= k; i++) {
                n = order[i]
                printf "%6d  %10d  %10d  %5.2f  %11d  %11d  %5.2f\n", n, pf[n], rf[n], rf[n] / pf[n],
                    ps[n], rs[n], rs[n] / ps[n]
            }
        }' "$WORK/table"
}

main() {
    local guests=1,4,16,32 runs=3 forks=16 build="$here/build"
    if [ "${1:-}" = --inside ]; then
        shift
        WORK=$1 ROOT=$2 ARCHIVE=$3 TOP=$4
        shift 4
        inside "$@"
        return
    fi
    while [ $# -gt 0 ]; do
        case $1 in
            --guests) [ $# -ge 2 ] || usage; guests=$2; shift 2 ;;
            --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
            --forks) [ $# -ge 2 ] || usage; forks=$2; shift 2 ;;
            --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
            *) usage ;;
        esac
    done
    [ "$(id -u)" = 0 ] || { echo "run-fleet-bench.sh: run it as root (for the sandbox)" >&2; exit 1; }
    local root archive top work status
    root=$build/test-roots/fleet
    [ -x "$root/usr/bin/python3" ] || { echo "run-fleet-bench.sh: no fleet root in $root" >&2; exit 1; }
    set -- "$build"/brivane-tools-*[0-9].tar.gz
    if [ $# -ne 1 ] || [ ! -f "$1" ]; then
        echo "run-fleet-bench.sh: no release archive in $build" >&2
        exit 1
    fi
    archive=$1
    top=$(basename "$archive" .tar.gz)
    work=$(mktemp -d /var/tmp/brivane-fleet-bench.XXXXXX)
    mkdir "$work/sandbox"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores" >&2
    status=0
    "$here/tests/sandbox/sandbox-run" "$work/sandbox" /bin/sh "$here/bench/run-fleet-bench.sh" \
        --inside "$work" "$root" "$archive" "$top" "$guests" "$runs" "$forks" || status=$?
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    rm -rf "$work"
    return "$status"
}

main "$@"
