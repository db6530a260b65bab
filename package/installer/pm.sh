#!/bin/sh
# The package-manager script: which distribution packages the tools need,
# and their installation.
#
#   pm.sh --check CODENAME
#   pm.sh --install CODENAME --logfile FILE
#
# The packages of a product code name are listed in packages/CODENAME.list
# beside this script. Standard output carries only the package list text:
# one line a package, "m NAME" for a mandatory one, then "o NAME" for an
# optional one.
#
# --check    lists the packages this system lacks, reading only the package
#            database; exit 0.
# --install  installs them without asking anything; whatever the package
#            manager says goes to FILE. Only a package the repositories
#            have by exactly the listed name is installed; the log names
#            each other one. Lists what it left uninstalled; exit 0 when
#            every mandatory package is in, 1 when not.
# Exit 123   another package manager holds the lock; the call may be repeated.
#            Also, for --check: the package database cannot be read, so that
#            what is missing cannot be told (for --install that is exit 1:
#            a retry would not help).
# Exit 124   no package manager this script knows: the list names what the
#            system visibly lacks (compiler, make, the kernel's build tree).
# Exit 2     bad arguments, an unknown code name or a broken package list
#            (the reason goes to FILE).
#
# Exit 1     also: the kernel release is not one word of the characters
#            releases are made of, so its build tree cannot be named.
#
# Nothing is written to standard error: the installer's screen is up while
# this runs, and its standard error goes straight to that screen.
#
# Nothing installed is removed or downgraded: a package that the package
# manager could install only so stays uninstalled, and the log says so.
#
# BRIVANE_PM_ROOT, when set, is put in front of the system files the script
# reads itself (os-release, the kernel's build tree), so that tests can stand
# in another system's files.

# The family functions and traps are called by name; local is in every
# shell this runs under (dash, bash, busybox).
# shellcheck disable=SC2317,SC3043
LOCKED=123
NO_PM=124
FAILED=1
BAD=2
# present's answer when the database cannot be read (never an exit code).
UNREADABLE=3
# Seconds a package manager may wait for another one's lock before it gives up.
LOCK_WAIT=10

# Package names are never patterns.
set -f
# The lock messages are matched in English.
LC_ALL=C
export LC_ALL

# What every part of the script shares: where it lies, the stand-in root,
# the log, its temporary directory, the package list and kernel release,
# the family found and its entries, and the last command's exit status.
here=${0%/*}
[ "$here" = "$0" ] && here=.
root=${BRIVANE_PM_ROOT:-}
logfile=/dev/null
work=
list=
release=
family=
tool=
entries=
rc=

# --- output and log ----------------------------------------------------------

# A record of this script's own in the log (descriptor 3), stamped like the
# installer's.
say() {
    # No log (--check as the installer runs it): no date to ask for.
    [ "$logfile" = /dev/null ] && return 0
    printf '%s: pm.sh: %s\n' "$(date +%Y-%m-%dT%T%z 2>/dev/null)" "$*" 2>/dev/null >&3
}

fail() {
    say "$2"
    exit "$1"
}

usage() {
    fail "$BAD" "usage: pm.sh --check CODENAME | --install CODENAME --logfile FILE (got: $*)"
}

# Runs a package manager command with no terminal input, its output going to
# $work/out and then to the log; its exit status in $rc. The output goes to a
# file, not through a pipe, and the command does not get the log's
# descriptor: whatever it leaves running holds neither, so this returns as
# soon as the command itself has ended.
run() {
    say "running: $*"
    rc=0
    "$@" </dev/null >"$work/out" 2>&1 3>&- || rc=$?
    cat "$work/out" 2>/dev/null >&3
    say "exit status $rc"
}

cleanup() {
    [ -n "$work" ] && rm -rf "$work" 2>/dev/null
}

make_work_dir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pm.XXXXXX" 2>/dev/null) ||
        fail "$FAILED" "cannot create a temporary directory in ${TMPDIR:-/tmp}"
    trap cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# --- the package list --------------------------------------------------------

# The list file's entries for one family as "CLASS PACKAGE PROBE" lines, the
# kernel placeholders filled in; exit status 1 and "! LINE" lines for the
# lines that make no sense. The family's first "kernel" line whose suffix
# ends the release names the kernel package (@KERNEL@), and the release is
# read without that suffix.
entries_of() {
    # The release through the environment: -v would read its backslashes.
    PM_RELEASE=$release awk -v family="$1" '
        BEGIN { uname = release = ENVIRON["PM_RELEASE"] }
        # The placeholder replaced by the text as it is: a release may hold
        # "&" or "\\", which gsub would read as the matched text.
        function fill(s, from, to,    i, out) {
            out = ""
            while ((i = index(s, from)) > 0) {
                out = out substr(s, 1, i - 1) to
                s = substr(s, i + length(from))
            }
            return out s
        }
        function ends_in(s, suffix) {
            return length(s) >= length(suffix) &&
                substr(s, length(s) - length(suffix) + 1) == suffix
        }
        { sub(/#.*/, "") }
        NF == 0 { next }
        $1 == "kernel" {
            if (NF != 4 || ($2 != "deb" && $2 != "redhat" && $2 != "suse")) {
                bad = bad "! " NR "\n"
            } else if ($2 == family && !matched && ($3 == "-" || ends_in(uname, $3))) {
                matched = 1
                kernel = $4
                if ($3 != "-") release = substr(uname, 1, length(uname) - length($3))
            }
            next
        }
        NF < 3 || NF > 4 || ($1 != "m" && $1 != "o") ||
        ($2 != "deb" && $2 != "redhat" && $2 != "suse" && $2 != "none") ||
        ($2 == "none") != (NF == 4) ||
        (NF == 4 && $4 !~ /^(command|file):./) {
            bad = bad "! " NR "\n"
            next
        }
        $2 != family { next }
        { n++; class[n] = $1; package[n] = $3; probe[n] = $4 }
        END {
            if (bad != "") {
                printf "%s", bad
                exit 1
            }
            version = release
            sub(/-[^-]*$/, "", version)
            flavour = release
            sub(/.*-/, "", flavour)
            for (i = 1; i <= n; i++) {
                p = package[i]
                q = probe[i]
                if ((p q) ~ /@KERNEL@/ && !matched) {
                    printf "! %s (no kernel line for %s)\n", "@KERNEL@", family
                    exit 1
                }
                p = fill(fill(fill(fill(p, "@RELEASE@", release), "@VERSION@", version), \
                    "@FLAVOUR@", flavour), "@KERNEL@", kernel)
                q = fill(fill(fill(fill(q, "@RELEASE@", release), "@VERSION@", version), \
                    "@FLAVOUR@", flavour), "@KERNEL@", kernel)
                print class[i], p, q
            }
        }' "$list" 2>/dev/null
}

# Sets $entries for the family, or ends the script over a broken list.
load_entries() {
    local lines
    if ! entries=$(entries_of "$1"); then
        lines=$(printf '%s\n' "$entries" | sed -n 's/^! //p' | tr '\n' ' ')
        fail "$BAD" "$list: cannot read it, or lines that make no sense: ${lines:-all}"
    fi
    [ -n "$entries" ] || fail "$BAD" "$list: no packages for the $1 family"
}

# Of the entries' packages, those the system has, one a line; status
# $UNREADABLE when the database cannot tell. The database is asked once for
# all of them.
present() {
    local package probe names
    if [ "$family" = none ]; then
        printf '%s\n' "$entries" | while read -r _ package probe; do
            # command -v says 127 for a name it does not know.
            case $probe in
                command:*) command -v "${probe#command:}" >/dev/null 2>&1 || continue ;;
                file:*) [ -e "$root${probe#file:}" ] || continue ;;
                *) continue ;;
            esac
            printf '%s\n' "$package"
        done
        return 0
    fi
    # The names read by the shell itself: a program the less for each check.
    names=
    while read -r _ package _; do
        names="$names $package"
    done <<EOF
$entries
EOF
    # shellcheck disable=SC2086  # one word a package; globbing is off
    pm installed $names </dev/null
}

# The start of an awk program that has got[NAME] for each line of $HAVE.
# shellcheck disable=SC2016  # awk, not shell
have_set='BEGIN { n = split(ENVIRON["HAVE"], h, "\n"); for (i = 1; i <= n; i++) got[h[i]] = 1 }'

# The package list text of the entries the system lacks, mandatory first;
# status $UNREADABLE when the database cannot be read.
missing() {
    local have
    have=$(present) || return "$UNREADABLE"
    printf '%s\n' "$entries" | HAVE=$have awk "$have_set"'
        NF > 0 && !($2 in got) { line[$1] = line[$1] $1 " " $2 "\n" }
        END { printf "%s%s", line["m"], line["o"] }'
}

# Of the given packages, the ones still not installed, one a line; status
# $UNREADABLE when the database cannot be read.
still_missing() {
    local have
    have=$(pm installed "$@" </dev/null) || return "$UNREADABLE"
    printf '%s\n' "$@" | HAVE=$have awk "$have_set"' NF > 0 && !($1 in got)'
}

# Ends the script when the database cannot be read: a package it cannot
# tell about is neither installed nor missing. An installation has failed
# then: its 123 would have the installer wait for a lock nobody holds.
unreadable() {
    local code="$LOCKED"
    [ "$mode" = install ] && code=$FAILED
    fail "$code" "the package database cannot be read, so what is missing cannot be told"
}

# --- package-manager families ------------------------------------------------
# Each takes an operation:
#   installed PACKAGE...
#                     of the packages, those the database has installed, one
#                     a line; $UNREADABLE when it cannot be read (read only,
#                     one query for all)
#   query PACKAGE     ask the repositories for exactly that name
#   offered PACKAGE   after query: exit 0 when they have it, 1 when not, 2
#                     when the query failed
#   refresh           fetch the repositories' metadata anew
#   install PACKAGE...
#                     never removing nor downgrading an installed package
#   locked            after refresh or install: whether it failed because
#                     another package manager holds the lock
#   conflict          after install: whether it failed because it would have
#                     had to remove an installed package

pm() {
    "pm_$family" "$@"
}

# Debian, Ubuntu. apt-get fails at once when another one holds the lock,
# unless DPkg::Lock::Timeout lets it wait.
pm_deb() {
    local op="$1"
    shift
    case $op in
        installed)
            # Exit 1 is a name the database does not know (the others are
            # listed all the same); 2 (a corrupt status file, say) and
            # anything else is a database it cannot read. The status's third
            # word is the package's state.
            local status
            # shellcheck disable=SC2016  # a dpkg-query format, not shell
            status=$(dpkg-query -W -f='${Status} ${Package}\n' "$@" 2>/dev/null)
            case $? in
                0 | 1) printf '%s\n' "$status" | awk '$3 == "installed" { print $4 }' ;;
                *) return "$UNREADABLE" ;;
            esac
            ;;
        query)
            # apt-get reads a name it does not know as a pattern when it
            # holds "." or "+": only a name known as it is may reach it.
            run apt-cache pkgnames "$1"
            ;;
        offered)
            [ "$rc" = 0 ] || return 2
            grep -q -x -F -e "$1" "$work/out"
            ;;
        refresh)
            run apt-get -q -y -o DPkg::Lock::Timeout="$LOCK_WAIT" update
            ;;
        install)
            # Only the packages named and what they depend on: what one
            # recommends may be another kernel's build tree (dkms recommends
            # the distribution's own kernel headers). --no-remove makes a
            # transaction that would remove a package fail; a downgrade fails
            # it under -y unless allowed, which a configuration may do.
            run env DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none \
                apt-get -q -y -o DPkg::Lock::Timeout="$LOCK_WAIT" \
                -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
                -o APT::Get::allow-downgrades=false --no-remove \
                --no-install-recommends install "$@"
            ;;
        locked)
            [ "$rc" != 0 ] &&
                grep -q -e 'Could not get lock' -e 'is another process using it' "$work/out"
            ;;
        conflict)
            [ "$rc" != 0 ] && grep -q 'Packages need to be removed but remove is disabled' "$work/out"
            ;;
        interrupted)
            # dpkg cut off (a power cut, a kill) leaves packages unpacked
            # and not configured; apt-get then refuses every installation
            # until dpkg --configure -a has finished them.
            [ "$rc" != 0 ] && grep -q 'dpkg was interrupted' "$work/out"
            ;;
        finish)
            run env DEBIAN_FRONTEND=noninteractive dpkg --force-confdef --force-confold --configure -a
            ;;
    esac
}

# Fedora, RHEL and its rebuilds: $tool is dnf or yum. Both wait for the lock
# without end unless exit_on_lock is set; then dnf exits 200, yum says so.
# An rpm transaction lock held by something else fails the transaction.
pm_redhat() {
    local op="$1"
    shift
    case $op in
        installed)
            rpm_installed "$@"
            ;;
        query)
            # yum knows only the word, dnf the option as well.
            if [ "$tool" = yum ]; then
                run yum -q -y --setopt=exit_on_lock=1 list available "$1"
            else
                run dnf -q -y --setopt=exit_on_lock=1 list --available "$1"
            fi
            ;;
        offered)
            # "NAME.ARCH [EPOCH:]VERSION-RELEASE REPO" lines, a long
            # NAME.ARCH alone on a line of its own and the rest on the next;
            # a heading or a warning between them is none of these. The
            # package is asked for by its name or its full
            # NAME-VERSION-RELEASE.ARCH.
            case $rc in
                0) ;;
                1)
                    grep -q 'No matching Packages' "$work/out" && return 1
                    return 2
                    ;;
                *) return 2 ;;
            esac
            awk -v want="$1" '
                function is(nevra, vr,    name, arch) {
                    name = nevra
                    arch = nevra
                    sub(/.*\./, "", arch)
                    sub(/\.[^.]*$/, "", name)
                    sub(/^[0-9]*:/, "", vr)
                    return want == name || want == name "-" vr "." arch
                }
                NF == 3 && $1 ~ /\./ { if (is($1, $2)) found = 1; alone = ""; next }
                NF == 2 && alone != "" { if (is(alone, $1)) found = 1; alone = ""; next }
                NF == 1 && $1 ~ /\./ { alone = $1; next }
                { alone = "" }
                END { exit !found }' "$work/out"
            ;;
        refresh)
            run "$tool" -y --setopt=exit_on_lock=1 makecache
            ;;
        install)
            # Neither erases an installed package for a conflict unless told
            # to (dnf's --allowerasing), nor downgrades one for an install.
            run "$tool" -y --setopt=exit_on_lock=1 install "$@"
            ;;
        interrupted | finish)
            # The transaction of rpm is undone by the next one itself.
            return 1
            ;;
        conflict)
            [ "$rc" != 0 ] && grep -q -e ' conflicts with ' -e 'problem with installed package' "$work/out"
            ;;
        locked)
            # A lock file dnf cannot read exits 200 as well, but no other
            # package manager holds that one: retrying would never end.
            if grep -q 'Malformed lock file found' "$work/out"; then
                say "$tool's lock file is malformed: it stays until it is removed by hand"
                return 1
            fi
            [ "$rc" = 200 ] || {
                [ "$rc" != 0 ] && grep -q \
                    -e 'already locked by' \
                    -e 'exiting as configured by exit_on_lock' \
                    -e 'Failed to obtain rpm transaction lock' \
                    -e 'Failed to obtain the transaction lock' \
                    -e 'transaction lock on .*Resource temporarily unavailable' \
                    "$work/out"
            }
            ;;
    esac
}

# SUSE. zypper waits ZYPP_LOCK_TIMEOUT seconds for the lock, then exits 7.
pm_suse() {
    local op="$1"
    shift
    case $op in
        installed)
            rpm_installed "$@"
            ;;
        query)
            run env ZYPP_LOCK_TIMEOUT="$LOCK_WAIT" zypper --non-interactive search \
                --match-exact --type package "${1%%=*}"
            ;;
        offered)
            # The table's second column is the name; an edition is the
            # install's to find.
            case $rc in
                0) ;;
                104) return 1 ;;
                *) return 2 ;;
            esac
            awk -F '|' -v want="${1%%=*}" '
                { gsub(/^ +| +$/, "", $2) }
                $2 == want { found = 1 }
                END { exit !found }' "$work/out"
            ;;
        refresh)
            run env ZYPP_LOCK_TIMEOUT="$LOCK_WAIT" zypper --non-interactive refresh
            ;;
        install)
            # zypper asks how to solve a conflict, which a non-interactive
            # one answers by cancelling, unless its configuration forces a
            # resolution for install (forceResolutionCommands), which then
            # removes what is in the way whatever --no-force-resolution
            # says: its configuration is given with that setting put back.
            zypper_config
            run env ZYPP_LOCK_TIMEOUT="$LOCK_WAIT" zypper --non-interactive \
                --config "$work/zypper.conf" install --auto-agree-with-licenses \
                --no-force-resolution --no-allow-downgrade "$@"
            ;;
        locked)
            [ "$rc" = 7 ]
            ;;
        interrupted | finish)
            # The transaction of rpm is undone by the next one itself.
            return 1
            ;;
        conflict)
            [ "$rc" != 0 ] && grep -q 'deinstallation of ' "$work/out"
            ;;
    esac
}

# zypper's own configuration as $work/zypper.conf, with forceResolutionCommands
# at its default, which forces a resolution only for remove: the later
# setting wins.
zypper_config() {
    local conf=/etc/zypp/zypper.conf
    {
        [ -f "$conf" ] && [ -r "$conf" ] && cat "$conf" 2>/dev/null
        printf '\n[solver]\nforceResolutionCommands = remove\n'
    } >"$work/zypper.conf"
}

# Of the packages, those rpm's database has, one a line (status $UNREADABLE
# when it cannot be read), asked once for all. A package is asked for as rpm
# reads a name: NAME, NAME.ARCH, NAME-VERSION, NAME-VERSION-RELEASE or that
# with .ARCH; NAME=EDITION wants that version-release of NAME or a build of
# it (EDITION.N). rpm says "package NAME is not installed" for a name it does
# not have, and also for every name when it cannot open the database, which
# it says in "error:" lines besides: only found packages and "not installed"
# lines are an answer.
rpm_installed() {
    local out package names
    names=
    for package; do
        names="$names ${package%%=*}"
    done
    # shellcheck disable=SC2086  # one word a package; globbing is off
    out=$(rpm -q --qf '=%{NAME} %{VERSION} %{RELEASE} %{ARCH}\n' $names 2>&1)
    # shellcheck disable=SC2016  # awk, not shell
    printf '%s\n' "$out" | WANTED=$(printf '%s\n' "$@") awk -v unreadable="$UNREADABLE" '
        BEGIN {
            n = split(ENVIRON["WANTED"], want, "\n")
            for (i = 1; i <= n; i++) {
                name[i] = want[i]
                edition[i] = ""
                if ((e = index(want[i], "=")) > 0) {
                    name[i] = substr(want[i], 1, e - 1)
                    edition[i] = substr(want[i], e + 1)
                }
                asked[name[i]] = 1
            }
        }
        /^=/ && NF == 4 { found[++k] = substr($0, 2); next }
        /^package [^ ]* is not installed$/ && ($2 in asked) { next }
        { bad = 1 }
        END {
            if (bad) exit unreadable
            for (i = 1; i <= n; i++) {
                for (j = 1; j <= k; j++) {
                    split(found[j], f, " ")
                    l = name[i]
                    vr = f[2] "-" f[3]
                    if (l != f[1] && l != f[1] "." f[4] && l != f[1] "-" f[2] &&
                        l != f[1] "-" vr && l != f[1] "-" vr "." f[4])
                        continue
                    if (edition[i] != "" && vr != edition[i] && index(vr, edition[i] ".") != 1)
                        continue
                    print want[i]
                    break
                }
            }
        }'
}

# --- detection ---------------------------------------------------------------

have() {
    command -v "$1" >/dev/null 2>&1
}

# The distribution's own and related IDs from os-release, the first of the
# two that is there. Only a regular file is read, and only its first 64 KiB:
# a FIFO would never give an end, nor /dev/zero a line.
os_ids() {
    local f
    for f in "$root/etc/os-release" "$root/usr/lib/os-release"; do
        [ -e "$f" ] || [ -L "$f" ] || continue
        if [ ! -f "$f" ] || [ ! -r "$f" ]; then
            say "${f#"$root"}: not a readable regular file; not read"
            continue
        fi
        dd if="$f" bs=65536 count=1 2>/dev/null |
            sed -n -e "s/[\"']//g" -e 's/^ID=//p' -e 's/^ID_LIKE=//p' 2>/dev/null
        return
    done
}

# Sets $family and $tool, or leaves $family empty. The distribution's own
# package manager goes first: another one may be installed beside it.
detect() {
    local ids order candidate
    family=
    tool=
    ids=" $(os_ids | tr '\n' ' ') "
    case $ids in
        *" suse "* | *" opensuse"* | *" sles "* | *" sled "*) order="zypper apt dnf yum" ;;
        *" fedora "* | *" rhel "* | *" centos "*) order="dnf yum apt zypper" ;;
        *) order="apt dnf yum zypper" ;;
    esac
    for candidate in $order; do
        case $candidate in
            apt) have apt-get && have dpkg-query && family=deb tool=apt-get ;;
            dnf | yum) have "$candidate" && have rpm && family=redhat tool=$candidate ;;
            zypper) have zypper && have rpm && family=suse tool=zypper ;;
        esac
        [ -n "$family" ] && return
    done
}

# --- installation ------------------------------------------------------------

# One refresh or install; status 123 when the lock stopped it. An install
# that would have removed a package is named in the log. An install that
# the package manager refuses because an earlier run of it was cut off
# (dpkg's "interrupted") is tried again once that run is finished.
step() {
    pm "$@"
    if [ "$1" = install ] && pm interrupted; then
        say "an earlier run of the package manager was cut off; finishing it first"
        pm finish
        pm "$@"
    fi
    if pm locked; then
        say "another package manager holds the lock"
        return "$LOCKED"
    fi
    if [ "$1" = install ] && pm conflict; then
        shift
        say "not installed: $*: installing would remove an installed package (a conflict), and nothing installed is removed"
    fi
    return 0
}

# Of the given packages (after "say" or "quiet"), the ones the repositories
# have by exactly that name, one a line; with "say" the log tells why each
# other one is left out. Status 123 when the lock stopped a query.
offered() {
    local tell package
    tell=$1
    shift
    for package; do
        step query "$package" || return
        pm offered "$package"
        case $?:$tell in
            0:*) printf '%s\n' "$package" ;;
            1:say) say "$package: no package of this name in the configured repositories" ;;
            *:say) say "$package: the repositories could not be asked for it" ;;
        esac
    done
}

# Of the given packages, the ones the repositories have by exactly that
# name, one a line; the metadata is fetched anew when one is not there (a
# fresh system may have none yet), and what is not there even then is named
# in the log.
# Status 123 when the lock stopped it.
exactly_offered() {
    local have absent more package
    have=$(offered quiet "$@") || return
    absent=
    for package; do
        printf '%s\n' "$have" | grep -q -x -F -e "$package" || absent="$absent $package"
    done
    if [ -n "$absent" ]; then
        step refresh || return
        # shellcheck disable=SC2086  # one word a package; globbing is off
        more=$(offered say $absent) || return
        have=$(printf '%s\n%s\n' "$have" "$more" | grep .)
    fi
    [ -n "$have" ] && printf '%s\n' "$have"
    return 0
}

# Installs the packages: only those the repositories have by exactly that
# name, since a package manager may read another as a pattern or as
# something a package provides and install what nobody asked for. All in
# one transaction first; what is still missing then once more after the
# metadata is fetched anew; and at last one by one, so that a package that
# cannot be had keeps none of the others out. What came of it is read back
# from the database afterwards.
install_packages() {
    local now package
    now=$(exactly_offered "$@") || return
    # shellcheck disable=SC2086  # one word a package; globbing is off
    set -- $now
    [ $# -eq 0 ] && return 0
    step install "$@" || return
    now=$(still_missing "$@") || return
    # shellcheck disable=SC2086
    set -- $now
    [ $# -eq 0 ] && return 0
    step refresh || return
    step install "$@" || return
    now=$(still_missing "$@") || return
    # shellcheck disable=SC2086
    set -- $now
    [ $# -le 1 ] && return 0
    for package; do
        step install "$package" || return
    done
    return 0
}

# --- main --------------------------------------------------------------------

# Sets $mode, $codename and $logfile from the arguments, or ends the script.
read_arguments() {
    local given logarg wrong
    given="$*"
    logarg=
    wrong=
    while [ $# -gt 0 ]; do
        case $1 in
            --check | --install)
                if [ -n "$mode" ] || [ $# -lt 2 ]; then
                    wrong=yes
                else
                    mode=${1#--}
                    codename=$2
                    shift
                fi
                ;;
            --logfile)
                if [ -n "$logarg" ] || [ $# -lt 2 ] || [ -z "$2" ]; then
                    wrong=yes
                else
                    logarg=$2
                    shift
                fi
                ;;
            *)
                wrong=yes
                ;;
        esac
        shift
    done
    # The log is root's: never appended through a link planted at its path,
    # nor into anything but a regular file, which is made sure of before it
    # is opened (a FIFO would block the opening). It is opened once.
    if [ -n "$logarg" ] && [ ! -L "$logarg" ] &&
        { [ -f "$logarg" ] || [ ! -e "$logarg" ]; } &&
        (: >>"$logarg") 2>/dev/null && [ -f "$logarg" ] && [ ! -L "$logarg" ]; then
        logfile=$logarg
        { command exec 3>>"$logfile"; } 2>/dev/null || logfile=/dev/null
    fi
    if [ -n "$wrong" ] || [ -z "$mode" ] || { [ "$mode" = install ] && [ -z "$logarg" ]; }; then
        usage "$given"
    fi
}

main() {
    local mode='' codename='' left status
    exec 3>/dev/null
    read_arguments "$@"
    case $codename in
        '' | *[!A-Za-z0-9_-]*) fail "$BAD" "not a product code name: $codename" ;;
    esac
    list=$here/packages/$codename.list
    if [ ! -f "$list" ] || [ ! -r "$list" ]; then
        fail "$BAD" "no package list for $codename: $list"
    fi

    # The release goes into package names: one word of what releases are
    # made of (letters, digits and ._+~-), or no build tree can be named.
    release=$(uname -r 2>/dev/null)
    case $release in
        '' | *[!A-Za-z0-9._+~-]*)
            fail "$FAILED" "the kernel release \"$(printf '%s' "$release" | tr -c 'A-Za-z0-9._+~-' '?')\" is not one word of letters, digits and ._+~- (? marks what is not), so the kernel's build tree cannot be named"
            ;;
    esac

    detect
    if [ -z "$family" ]; then
        family=none
        load_entries none
        left=$(missing)
        say "no package manager found; the system lacks: $(printf '%s' "$left" | tr '\n' ' ')"
        [ -n "$left" ] && printf '%s\n' "$left"
        exit "$NO_PM"
    fi
    load_entries "$family"
    say "$mode $codename with $tool (kernel $release)"

    left=$(missing) || unreadable
    if [ "$mode" = check ] || [ -z "$left" ]; then
        say "missing: $(printf '%s' "${left:-nothing}" | tr '\n' ' ')"
        [ -n "$left" ] && printf '%s\n' "$left"
        exit 0
    fi

    make_work_dir
    # shellcheck disable=SC2046  # one word a package; globbing is off
    install_packages $(printf '%s\n' "$left" | awk '{ print $2 }')
    status=$?
    [ "$status" = "$UNREADABLE" ] && unreadable
    left=$(missing) || unreadable
    say "left uninstalled: $(printf '%s' "${left:-nothing}" | tr '\n' ' ')"
    [ -n "$left" ] && printf '%s\n' "$left"
    [ "$status" = "$LOCKED" ] && exit "$LOCKED"
    case $left in
        m*) exit "$FAILED" ;;
    esac
    exit 0
}

main "$@"
