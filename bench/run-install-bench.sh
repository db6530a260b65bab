#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# Times the tools' own script (the package's `install`) installing, upgrading
# and removing a tools tree of each size, in the test sandbox (root needed):
# /usr/lib, /usr/sbin and /run are overlays there, so the machine's own
# /usr/lib/brivane-tools and lock are never touched. With strace on the
# machine, a second, untimed round counts the programs each run starts
# (execve) and the processes it makes (fork, vfork, clone).
#
#   bench/run-install-bench.sh [--sizes 30,300,3000] [--runs 3] [--script FILE]...
#                              [--fs ext4|tmpfs|tmp] [--no-count]
#
# --script times another version of the script (by default the build's
# package/install) against the same trees; given more than once, the
# versions take turns in each run, on the same file system, and each gets
# its table. --fs says where the sandbox's
# /usr/lib and /usr/sbin write to: a fresh ext4 file system in an image
# (the default: a guest's disk with default mount options), a tmpfs (the
# script's own cost, without the disk's), or the directory for temporary
# files as it is. --no-count leaves the counting round out. The file systems are mounted in a mount namespace of the
# benchmark's own and go with it. Times are the medians of the runs.
set -eu
NL='
'

usage() {
    echo "usage: run-install-bench.sh [--sizes N,N,...] [--runs N] [--script FILE]... [--fs ext4|tmpfs|tmp] [--no-count]" >&2
    exit 2
}

# Writes a package root at $1: the script $2 as install, and a tools tree of
# $3 files beside it. The tree has the package's own files' places (a program
# in /usr/sbin, the tools' directory with bin/), the rest spread over
# directories of 30 files, a quarter of them programs.
make_package() {
    local root="$1" script="$2" count="$3" tree i dir progs
    tree=$root/tools
    mkdir -p "$tree/usr/sbin" "$tree/usr/lib/brivane-tools/bin"
    cp "$script" "$root/install"
    chmod 755 "$root/install"
    printf '#!/bin/sh\necho "Brivane Tools bench"\n' > "$tree/usr/sbin/brivane-tools-info"
    printf '#!/bin/sh\necho "Brivane Tools bench"\n' > "$tree/usr/lib/brivane-tools/bin/brivane-tools-info"
    printf 'bench\n' > "$tree/usr/lib/brivane-tools/VERSION"
    chmod 755 "$tree/usr/sbin/brivane-tools-info" "$tree/usr/lib/brivane-tools/bin/brivane-tools-info"
    i=3
    progs=
    while [ "$i" -lt "$count" ]; do
        dir=$tree/usr/lib/brivane-tools/share/part-$((i / 30))
        [ -d "$dir" ] || mkdir -p "$dir"
        printf 'file %d of the bench tree\n' "$i" > "$dir/file-$i"
        [ $((i % 4)) = 0 ] && progs="$progs $dir/file-$i"
        i=$((i + 1))
    done
    # The names hold no blanks.
    # shellcheck disable=SC2086
    [ -z "$progs" ] || chmod 755 $progs
}

# Nanoseconds since the epoch.
now() { date +%s%N; }

# The median of the numbers on standard input.
median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# Runs "$@" and prints its time in milliseconds; fails when it fails.
timed() {
    local start end
    start=$(now)
    "$@" > "$LOGS/last.out" 2>&1 || { cat "$LOGS/last.out" >&2; return 1; }
    end=$(now)
    echo $(((end - start) / 1000000))
}

# "PROGRAMS FORKS" for one run of "$@" under strace: the execve calls that
# succeeded (a shell's failed tries along PATH left out), and the processes
# made.
counted() {
    local out="$LOGS/strace.out"
    strace -f -c -o "$out" -e trace=execve,fork,vfork,clone,clone3 "$@" > "$LOGS/last.out" 2>&1 ||
        { cat "$LOGS/last.out" >&2; return 1; }
    awk '
        $NF ~ /^(execve|fork|vfork|clone|clone3)$/ && $4 ~ /^[0-9]+$/ {
            n = $4 - (NF == 6 ? $5 : 0)
            if ($NF == "execve") programs += n; else forks += n
        }
        END { printf "%d %d\n", programs, forks }' "$out"
}

# Inside the sandbox: for each package under $1 (pkg-N-K, the script K of
# $5 of them), the runs, the scripts taking turns, a line each: "K N
# INSTALL_MS UPGRADE_MS REMOVE_MS" and, with strace, the counts.
inside() {
    local work="$1" runs="$2" sizes="$3" count="$4" scripts="$5" n i k ins up rem
    local tools=/usr/lib/brivane-tools/install
    LOGS=$work/logs
    mkdir -p "$LOGS"
    for n in $(echo "$sizes" | tr , ' '); do
        k=1
        while [ "$k" -le "$scripts" ]; do
            : > "$LOGS/ins-$k" && : > "$LOGS/up-$k" && : > "$LOGS/rem-$k"
            k=$((k + 1))
        done
        i=0
        while [ "$i" -lt "$runs" ]; do
            k=1
            while [ "$k" -le "$scripts" ]; do
                cd "$work/pkg-$n-$k"
                timed ./install --install >> "$LOGS/ins-$k"
                timed ./install --install >> "$LOGS/up-$k"
                timed "$tools" --remove >> "$LOGS/rem-$k"
                [ ! -e /usr/lib/brivane-tools ] ||
                    { echo "the removal left /usr/lib/brivane-tools" >&2; return 1; }
                k=$((k + 1))
            done
            i=$((i + 1))
        done
        k=1
        while [ "$k" -le "$scripts" ]; do
            ins=$(median < "$LOGS/ins-$k")
            up=$(median < "$LOGS/up-$k")
            rem=$(median < "$LOGS/rem-$k")
            printf 'time %s %s %s %s %s\n' "$k" "$n" "$ins" "$up" "$rem"
            if [ "$count" = yes ] && command -v strace >/dev/null; then
                cd "$work/pkg-$n-$k"
                printf 'count %s %s %s %s %s\n' "$k" "$n" "$(counted ./install --install)" \
                    "$(counted ./install --install)" "$(counted "$tools" --remove)"
            fi
            k=$((k + 1))
        done
    done
}

# Prints the table of the script $2 from the lines inside() wrote.
report() {
    awk -v k="$2" '
        function per(ms, n) { return sprintf("%.2f", ms / n) }
        $1 == "time" && $2 == k {
            n[++rows] = $3; t[$3] = sprintf("%8d %7s %8d %7s %8d %7s", $4, per($4, $3),
                $5, per($5, $3), $6, per($6, $3))
        }
        $1 == "count" && $2 == k { c[$3] = sprintf("  %6d/%-6d %6d/%-6d %6d/%-6d", $4, $5, $6, $7, $8, $9) }
        END {
            printf "%6s %8s %7s %8s %7s %8s %7s", "files", "install", "ms/file",
                "upgrade", "ms/file", "remove", "ms/file"
            if (length(c)) printf "  %-13s %-13s %-13s", "programs/forks: install", "upgrade", "remove"
            printf "\n"
            for (i = 1; i <= rows; i++) printf "%6d %s%s\n", n[i], t[n[i]], c[n[i]]
        }' "$1"
}

# In a mount namespace of its own: mounts the file system $1 (ext4 or
# tmpfs) on $2/fs and runs the sandbox there with the rest of the arguments
# for inside().
mounted() {
    local fs="$1" work="$2" here="$3"
    shift 3
    mkdir "$work/fs"
    if [ "$fs" = ext4 ]; then
        truncate -s 2G "$work/ext4.img"
        mkfs.ext4 -q -F "$work/ext4.img"
        mount -o loop "$work/ext4.img" "$work/fs"
    else
        mount -t tmpfs tmpfs "$work/fs"
    fi
    mkdir "$work/fs/sandbox"
    "$here/tests/sandbox/sandbox-run" "$work/fs/sandbox" /bin/sh "$here/bench/run-install-bench.sh" \
        --inside "$work" "$@"
}

main() {
    local here build sizes=30,300,3000 runs=3 scripts="" script fs=ext4 count=yes work status n k
    case ${1:-} in
        --inside)
            shift
            inside "$@"
            return ;;
        --mounted)
            shift
            mounted "$@"
            return ;;
    esac
    while [ $# -gt 0 ]; do
        case $1 in
            --sizes) [ $# -ge 2 ] || usage; sizes=$2; shift 2 ;;
            --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
            --script) [ $# -ge 2 ] || usage; scripts="$scripts$2$NL"; shift 2 ;;
            --fs) [ $# -ge 2 ] || usage; fs=$2; shift 2 ;;
            --no-count) count=no; shift ;;
            *) usage ;;
        esac
    done
    case $sizes in '' | *[!0-9,]* | ,* | *, | *,,*) usage ;; esac
    case $runs in '' | *[!0-9]* | 0) usage ;; esac
    case $fs in ext4 | tmpfs | tmp) ;; *) usage ;; esac
    [ "$(id -u)" = 0 ] || { echo "run-install-bench.sh: the sandbox needs root" >&2; exit 1; }
    here=$(cd "$(dirname "$0")/.." && pwd -P)
    if [ -z "$scripts" ]; then
        build=${BUILD_DIR:-$here/build-bench}
        cmake -S "$here" -B "$build" -G Ninja >/dev/null
        ninja -C "$build" package_tree >/dev/null
        scripts=$build/package/install$NL
    fi
    # The scripts' paths are split at line ends alone.
    IFS=$NL
    for script in $scripts; do
        [ -f "$script" ] || { echo "run-install-bench.sh: no script at $script" >&2; exit 1; }
    done
    unset IFS
    work=$(mktemp -d "${TMPDIR:-/tmp}/install-bench.XXXXXX")
    mkdir "$work/sandbox"
    k=0
    IFS=$NL
    for script in $scripts; do
        # The list is split already; make_package splits at blanks.
        unset IFS
        k=$((k + 1))
        for n in $(echo "$sizes" | tr , ' '); do
            make_package "$work/pkg-$n-$k" "$script" "$n"
        done
    done
    status=0
    if [ "$fs" = tmp ]; then
        "$here/tests/sandbox/sandbox-run" "$work/sandbox" /bin/sh "$here/bench/run-install-bench.sh" \
            --inside "$work" "$runs" "$sizes" "$count" "$k" > "$work/results" || status=$?
    else
        unshare --mount --propagation private /bin/sh "$here/bench/run-install-bench.sh" \
            --mounted "$fs" "$work" "$here" "$runs" "$sizes" "$count" "$k" > "$work/results" || status=$?
    fi
    if [ "$status" = 0 ]; then
        k=0
        IFS=$NL
        for script in $scripts; do
            k=$((k + 1))
            echo "the tools' script $script on $fs, $runs run(s) a size; times in ms (medians)"
            report "$work/results" "$k"
        done
        unset IFS
    fi
    rm -rf "$work"
    return "$status"
}

main "$@"
