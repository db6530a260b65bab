#!/bin/sh
# The package-manager script: which distribution packages the tools need,
# and their installation.
#
#   pm.sh --check CODENAME
#   pm.sh --plan CODENAME [--logfile FILE]
#   pm.sh --install CODENAME --logfile FILE [--lock-wait SECONDS]
#   pm.sh --left CODENAME [--logfile FILE]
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
# --lock-wait  bounds the whole wait of --install for another package
#            manager's lock: each package manager call gets what is left of
#            SECONDS (0 to 86400), so that the call returns 123 within them.
#            Without it each call waits at most LOCK_WAIT seconds.
# --plan     asks the package manager what installing the packages --check
#            lists would do, without doing it (apt-get's simulation, dnf's
#            answer no, zypper's dry run), with the same options --install
#            gives it. Like --install it fetches the repositories' metadata
#            anew when a package is not in them. Its standard output is the
#            plan, one record a line, fields apart by one blank:
#              package CLASS NAME VERSION
#                        a package that would be installed; CLASS is m or o
#                        for one the list asks for (mandatory, optional), d
#                        for a new one that comes as a dependency, u for an
#                        installed one upgraded as a dependency
#              absent CLASS NAME [RELEASE]
#                        a package of the list that the repositories do not
#                        have by that name (CLASS m or o); RELEASE, the
#                        running kernel's, when it is that kernel's build
#                        tree
#              size DOWNLOAD DISK
#                        bytes to download, and bytes of disk space the
#                        installation takes (last but one line)
#              cache DIRECTORY
#                        where the package manager keeps what it downloads
#                        (the last line)
#            Nothing missing: "size 0 0" and the cache line only. Exit 0
#            with a plan; 1 when there is none (a package manager that has
#            no such question, or fails it): standard output is empty then,
#            and the log says why.
#            What --install installed is added to the record
#            /var/lib/brivane-tools/packages, one line a package: "a NAME"
#            for one the list asks for, "d NAME" for one that came only as a
#            dependency. On apt's systems the dependencies are marked as
#            installed automatically (apt-mark auto) and the ones asked for
#            as installed by hand (apt-mark manual), so that a later
#            apt-get autoremove may take the dependencies once nothing needs
#            them.
# --left     after the tools' removal: of the record's packages asked for,
#            those still installed that nothing outside the record needs,
#            "stays NAME" a line, then "how COMMAND" with the package
#            manager's command that removes them (and the dependencies only
#            they need). Removes nothing; forgets what is no longer
#            installed. Nothing recorded: no output. Exit 0, or 1 when the
#            database cannot be read.
# Exit 123   another package manager holds the lock; the call may be repeated.
#            Also, for --check: the package database cannot be read, so that
#            what is missing cannot be told (for --install and --plan that
#            is exit 1: a retry would not help).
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
# Seconds a package manager may wait for another one's lock before it gives
# up, at each call; with --lock-wait, the end of the whole wait instead.
LOCK_WAIT=10
lock_deadline=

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
    fail "$BAD" "usage: pm.sh --check CODENAME | --plan CODENAME [--logfile FILE] | --install CODENAME --logfile FILE [--lock-wait SECONDS] | --left CODENAME [--logfile FILE] (got: $*)"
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

# The seconds the next package manager call may wait for another one's lock:
# LOCK_WAIT, or what is left until the deadline of --lock-wait (0 once it
# has passed).
lock_wait() {
    local now
    if [ -z "$lock_deadline" ]; then
        printf '%s\n' "$LOCK_WAIT"
        return
    fi
    now=$(date +%s 2>/dev/null) || now=$lock_deadline
    if [ "$now" -ge "$lock_deadline" ]; then
        printf '0\n'
    else
        printf '%s\n' "$((lock_deadline - now))"
    fi
}

# run, with only the command and its status in the log: for an answer that
# is data to read (the metadata of dozens of packages), not a report.
ask() {
    say "running: $*"
    rc=0
    "$@" </dev/null >"$work/out" 2>&1 3>&- || rc=$?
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

# The list file's entries for one family as "CLASS PACKAGE PROBE" lines
# ("CLASS PACKAGE - kernel" for the running kernel's package of a family
# with a package manager), the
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
                # The packages of the running kernel are marked for the
                # plan, where no probe takes the place.
                kind = ""
                if (family != "none" && package[i] ~ /@(RELEASE|VERSION|FLAVOUR|KERNEL)@/)
                    kind = "- kernel"
                print class[i], p, q kind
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
    [ "$mode" != check ] && code=$FAILED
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
#   simulate PACKAGE...
#                     what install would do, without doing it: "a NAME
#                     VERSION" for a package asked for, "d NAME VERSION" for
#                     a new dependency, "u NAME VERSION" for an upgraded one,
#                     then "size DOWNLOAD DISK" in bytes; "x NAME" for a
#                     package asked for that the simulation finds nobody
#                     offers; status 1 when the package manager cannot tell
#   cache             the directory of the downloaded packages
#   interrupted       after install: whether it was refused because an
#                     earlier run of the package manager was cut off
#   finish            finishes that run
#   damaged           the packages such a run left half-unpacked, which
#                     finishing cannot mend, one a line
#   reinstall PACKAGE...
#                     installs those anew from the repositories

pm() {
    case $family in
        redhat | suse) pm_rpm "$@" ;;
        *) "pm_$family" "$@" ;;
    esac
}

# The families on rpm (Red Hat's, SUSE's) read its database alike, and
# neither has a cut-off transaction to finish or half-unpacked packages to
# install anew: rpm's next one undoes it itself. The rest is their package
# manager's own (redhat_pm, suse_pm).
pm_rpm() {
    local op="$1"
    case $op in
        installed)
            shift
            rpm_installed "$@"
            ;;
        interrupted | finish | damaged | reinstall)
            return 1
            ;;
        *)
            "${family}_pm" "$@"
            ;;
    esac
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
            run apt-get -q -y -o DPkg::Lock::Timeout="$(lock_wait)" update
            ;;
        install)
            # Only the packages named and what they depend on: what one
            # recommends may be another kernel's build tree (dkms recommends
            # the distribution's own kernel headers). --no-remove makes a
            # transaction that would remove a package fail; a downgrade fails
            # it under -y unless allowed, which a configuration may do.
            # shellcheck disable=SC2086  # the options are words; globbing is off
            run env DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none \
                apt-get -q -y -o DPkg::Lock::Timeout="$(lock_wait)" $deb_install_options \
                install "$@"
            ;;
        locked)
            [ "$rc" != 0 ] &&
                grep -q -e 'Could not get lock' -e 'is another process using it' "$work/out"
            ;;
        conflict)
            [ "$rc" != 0 ] && grep -q 'Packages need to be removed but remove is disabled' "$work/out"
            ;;
        simulate)
            deb_simulate "$@"
            ;;
        cache)
            # shellcheck disable=SC2016  # apt-config's shell form, not ours
            eval "$(apt-config shell cache Dir::Cache::archives/d 2>/dev/null)"
            printf '%s\n' "${cache:-/var/cache/apt/archives/}"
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
        damaged)
            # dpkg cut off while it unpacked a package leaves it marked for
            # reinstallation ("reinstreq") or half-installed: dpkg
            # --configure -a cannot finish it, and every later dpkg run
            # that configures it or what depends on it fails.
            # shellcheck disable=SC2016  # a dpkg-query format, not shell
            dpkg-query -W -f='${Status} ${binary:Package}\n' 2>/dev/null |
                awk '$2 == "reinstreq" || $3 == "half-installed" { print $4 }'
            ;;
        reinstall)
            # From the repositories, as they are: what dpkg left unfinished
            # of those packages is replaced whole, and nothing is removed.
            # shellcheck disable=SC2086  # the options are words; globbing is off
            run env DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none \
                apt-get -q -y -o DPkg::Lock::Timeout="$(lock_wait)" $deb_install_options \
                install --reinstall "$@"
            ;;
    esac
}

# The options of apt-get's install, for the installation and its simulation
# alike.
deb_install_options='-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold
-o APT::Get::allow-downgrades=false --no-remove --no-install-recommends'

# apt-get's simulation: an "Inst NAME [OLD] (VERSION ...)" line a package it
# would unpack. Its sizes are not in the simulation: the download is what
# --print-uris would fetch (what the cache has already is not fetched), the
# disk space the Installed-Size (KiB) of each new version less that of the
# version it replaces.
deb_simulate() {
    local plan asked versions download upgraded old
    # shellcheck disable=SC2086  # the options are words; globbing is off
    run apt-get -q -s $deb_install_options install "$@"
    [ "$rc" = 0 ] || return 1
    asked=$(printf '%s\n' "$@")
    plan=$(ASKED=$asked awk '
        BEGIN { n = split(ENVIRON["ASKED"], a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
        $1 != "Inst" { next }
        {
            name = $2
            old = ""
            if ($3 ~ /^\[/) { old = substr($3, 2, length($3) - 2); v = $4 } else v = $3
            sub(/^\(/, "", v)
            bare = name
            sub(/:.*/, "", bare)
            kind = (name in want || bare in want) ? "a" : old != "" ? "u" : "d"
            print kind, name, v, old
        }' "$work/out")
    # shellcheck disable=SC2086
    ask apt-get -qq --print-uris $deb_install_options install "$@"
    [ "$rc" = 0 ] || return 1
    download=$(awk '$1 ~ /^\047/ && $3 ~ /^[0-9]+$/ { s += $3 } END { printf "%.0f", s }' "$work/out")
    versions=$(printf '%s\n' "$plan" | awk 'NF >= 3 { print $2 "=" $3 }')
    # shellcheck disable=SC2086  # NAME=VERSION words
    [ -n "$versions" ] && ask apt-cache show --no-all-versions $versions
    [ "$rc" = 0 ] || return 1
    upgraded=$(printf '%s\n' "$plan" | awk 'NF == 4 { print $2 }')
    old=
    # shellcheck disable=SC2016,SC2086  # a dpkg-query format; one word a package
    [ -n "$upgraded" ] &&
        old=$(dpkg-query -W -f='${Package}:${Architecture} ${Package} ${Installed-Size}\n' \
            $upgraded 2>/dev/null)
    PLAN=$plan OLD=$old awk -v download="$download" '
        BEGIN {
            n = split(ENVIRON["OLD"], o, "\n")
            for (i = 1; i <= n; i++) {
                split(o[i], f, " ")
                old[f[1]] = old[f[2]] = f[3]
            }
        }
        /^Installed-Size: / { disk += $2 }
        END {
            n = split(ENVIRON["PLAN"], p, "\n")
            for (i = 1; i <= n; i++) {
                split(p[i], f, " ")
                if (f[1] == "") continue
                print f[1], f[2], f[3]
                if (f[4] != "") disk -= old[f[2]]
            }
            printf "size %s %.0f\n", download, disk * 1024
        }' "$work/out"
}

# Fedora, RHEL and its rebuilds: $tool is dnf or yum. Both wait for the lock
# without end unless exit_on_lock is set; then dnf exits 200, yum says so.
# An rpm transaction lock held by something else fails the transaction.
redhat_pm() {
    local op="$1"
    shift
    case $op in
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
        conflict)
            [ "$rc" != 0 ] && grep -q -e ' conflicts with ' -e 'problem with installed package' "$work/out"
            ;;
        simulate)
            redhat_simulate "$@"
            ;;
        cache)
            printf '%s\n' "/var/cache/$tool"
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

# dnf's transaction summary when told to answer no: its table has a section
# a kind of change ("Installing:", "Installing dependencies:", "Installing
# weak dependencies:", "Upgrading:"), in it a row a package, "NAME ARCH
# VERSION REPOSITORY SIZE", a long NAME alone on a line and the rest on the
# next. The exact sizes are asked of the repositories' metadata for those
# builds. yum has no such query: no plan.
redhat_simulate() {
    local plan builds
    [ "$tool" = dnf ] || {
        say "yum cannot tell what an installation would do without doing it"
        return 1
    }
    run dnf -y --setopt=exit_on_lock=1 install --assumeno "$@"
    # Answering no is exit 1 and "Operation aborted."; nothing to do, 0.
    case $rc in
        0) ;;
        1) grep -q '^Operation aborted' "$work/out" || return 1 ;;
        *) return 1 ;;
    esac
    plan=$(ASKED=$(printf '%s\n' "$@") awk '
        BEGIN { n = split(ENVIRON["ASKED"], a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
        function row(name, arch, vr,    e, bare) {
            e = vr
            sub(/^[0-9]*:/, "", e)
            kind = section
            if (name in want || name "-" e "." arch in want || name "." arch in want) kind = "a"
            print kind, name, vr, name "-" vr "." arch
        }
        /^Installing:$/ { section = "d"; next }
        /^Installing dependencies:$/ || /^Installing weak dependencies:$/ { section = "d"; next }
        /^Upgrading:$/ { section = "u"; next }
        /^[A-Z]/ { section = ""; alone = ""; next }
        section == "" { next }
        NF >= 5 { row($1, $2, $3); alone = ""; next }
        NF == 1 && alone == "" { alone = $1; next }
        NF >= 4 && alone != "" { row(alone, $1, $2); alone = ""; next }
        { alone = "" }' "$work/out")
    [ -n "$plan" ] || {
        printf 'size 0 0\n'
        return 0
    }
    builds=$(printf '%s\n' "$plan" | awk '{ print $4 }')
    # shellcheck disable=SC2086  # one word a build; globbing is off
    ask dnf -q --setopt=exit_on_lock=1 repoquery --available \
        --qf '%{name}-%{evr}.%{arch} %{downloadsize} %{installsize}' $builds
    [ "$rc" = 0 ] || return 1
    PLAN=$plan awk '
        !seen[$1]++ && NF == 3 { size[$1] = $2; disk[$1] = $3 }
        END {
            n = split(ENVIRON["PLAN"], p, "\n")
            for (i = 1; i <= n; i++) {
                split(p[i], f, " ")
                if (!(f[4] in size)) exit 1
                print f[1], f[2], f[3]
                d += size[f[4]]
                s += disk[f[4]]
            }
            printf "size %.0f %.0f\n", d, s
        }' "$work/out"
}

# SUSE. zypper waits ZYPP_LOCK_TIMEOUT seconds for the lock, then exits 7.
suse_pm() {
    local op="$1"
    shift
    case $op in
        query)
            run env ZYPP_LOCK_TIMEOUT="$(lock_wait)" zypper --non-interactive search \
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
            run env ZYPP_LOCK_TIMEOUT="$(lock_wait)" zypper --non-interactive refresh
            ;;
        install)
            # zypper asks how to solve a conflict, which a non-interactive
            # one answers by cancelling, unless its configuration forces a
            # resolution for install (forceResolutionCommands), which then
            # removes what is in the way whatever --no-force-resolution
            # says: its configuration is given with that setting put back.
            zypper_config
            run env ZYPP_LOCK_TIMEOUT="$(lock_wait)" zypper --non-interactive \
                --config "$work/zypper.conf" install --auto-agree-with-licenses \
                --no-force-resolution --no-allow-downgrade "$@"
            ;;
        simulate)
            suse_simulate "$@"
            ;;
        cache)
            printf '%s\n' /var/cache/zypp/packages
            ;;
        locked)
            [ "$rc" = 7 ]
            ;;
        conflict)
            [ "$rc" != 0 ] && grep -q 'deinstallation of ' "$work/out"
            ;;
    esac
}

# zypper's dry run of the same install, in its XML form: the summary's
# download-size and space-usage-diff are bytes, and each package to install
# or upgrade is a solvable element of its list. A package asked for as
# NAME=EDITION is the solvable NAME.
suse_simulate() {
    local package none rest
    zypper_config
    suse_dry_run "$@"
    # An edition that no package provides is not found by the name's
    # search: the dry run says so, and is asked again without it.
    if [ "$rc" = 104 ]; then
        none=
        rest=
        for package; do
            if grep -q -F "No provider of &apos;$package&apos; found." "$work/out"; then
                none="$none$package "
            else
                rest="$rest$package "
            fi
        done
        [ -n "$none" ] || return 1
        # shellcheck disable=SC2086  # one word a package; globbing is off
        printf 'x %s\n' $none
        # shellcheck disable=SC2086
        set -- $rest
        if [ $# -eq 0 ]; then
            printf 'size 0 0\n'
            return 0
        fi
        suse_dry_run "$@"
    fi
    [ "$rc" = 0 ] || return 1
    ASKED=$(printf '%s\n' "$@") awk '
        BEGIN {
            n = split(ENVIRON["ASKED"], a, "\n")
            for (i = 1; i <= n; i++) { sub(/=.*/, "", a[i]); want[a[i]] = 1 }
        }
        function attr(line, key,    v) {
            if (!match(line, " " key "=\"[^\"]*\"")) return ""
            v = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
            return v
        }
        /<install-summary / { summary = 1; download = attr($0, "download-size"); disk = attr($0, "space-usage-diff") }
        /<to-install>/ { section = "d" }
        /<to-upgrade>/ { section = "u" }
        /<\/to-install>|<\/to-upgrade>/ { section = "" }
        section != "" && /<solvable / && attr($0, "type") == "package" {
            name = attr($0, "name")
            print (name in want ? "a" : section), name, attr($0, "edition")
        }
        END {
            if (!summary || download !~ /^[0-9]+$/ || disk !~ /^-?[0-9]+$/) exit 1
            printf "size %s %s\n", download, disk
        }' "$work/out"
}

suse_dry_run() {
    run env ZYPP_LOCK_TIMEOUT="$LOCK_WAIT" zypper --non-interactive --xmlout \
        --config "$work/zypper.conf" install --dry-run --auto-agree-with-licenses \
        --no-force-resolution --no-allow-downgrade "$@"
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
# (dpkg's "interrupted") is tried again once that run is finished; one that
# fails while packages are left half-unpacked by such a run (which
# finishing cannot mend) is tried again once those are installed anew.
step() {
    local damaged
    pm "$@"
    if [ "$1" = install ] && pm interrupted; then
        say "an earlier run of the package manager was cut off; finishing it first"
        pm finish
        pm "$@"
    fi
    if [ "$1" = install ] && [ "$rc" != 0 ] && ! pm locked &&
       damaged=$(pm damaged </dev/null) && [ -n "$damaged" ]; then
        # shellcheck disable=SC2086  # one word a package; globbing is off
        say "a run of the package manager was cut off while it unpacked:" $damaged "(left half-installed); installing them again"
        # shellcheck disable=SC2086
        pm reinstall $damaged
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

# --- the plan ----------------------------------------------------------------

# The plan of installing the missing packages ($left, the package list text)
# on standard output, in the records --plan documents; status 123 when the
# lock stopped a query, 1 when the package manager could not tell.
plan() {
    local have sim
    # shellcheck disable=SC2046  # one word a package; globbing is off
    have=$(exactly_offered $(printf '%s\n' "$left" | awk 'NF == 2 { print $2 }')) || return
    sim=
    if [ -n "$have" ]; then
        # shellcheck disable=SC2086
        sim=$(pm simulate $have) || {
            say "no plan: the package manager could not tell what the installation would do"
            return "$FAILED"
        }
    else
        sim="size 0 0"
    fi
    # An asked-for package is named by the manager as the list has it, or
    # by its bare name (of NAME=EDITION, NAME-VERSION-RELEASE.ARCH or
    # NAME:ARCH); its class is the list's.
    printf '%s\n' "$sim" | HAVE=$have LEFT=$left RELEASE=$(uname -r 2>/dev/null) \
        KERNEL=$(printf '%s\n' "$entries" | awk '$4 == "kernel" { print $2 }') awk '
        BEGIN {
            n = split(ENVIRON["LEFT"], l, "\n")
            for (i = 1; i <= n; i++) {
                split(l[i], f, " ")
                if (f[2] == "") continue
                k++
                class[k] = f[1]
                name[k] = f[2]
            }
            m = split(ENVIRON["HAVE"], h, "\n")
            for (i = 1; i <= m; i++) offered[h[i]] = 1
            m = split(ENVIRON["KERNEL"], h, "\n")
            for (i = 1; i <= m; i++) kernel[h[i]] = 1
        }
        function class_of(p,    i, c) {
            for (i = 1; i <= k; i++) if (name[i] == p) return class[i]
            for (i = 1; i <= k; i++) {
                c = substr(name[i], length(p) + 1, 1)
                if (index(name[i], p) == 1 && (c == "-" || c == "=" || c == "." || c == ":"))
                    return class[i]
            }
            return "m"
        }
        $1 == "a" { print "package", class_of($2), $2, $3; next }
        $1 == "d" || $1 == "u" { print "package", $1, $2, $3; next }
        $1 == "x" { delete offered[$2]; next }
        $1 == "size" { size = $0 }
        END {
            for (i = 1; i <= k; i++) {
                if (name[i] in offered) continue
                print "absent", class[i], name[i] (name[i] in kernel ? " " ENVIRON["RELEASE"] : "")
            }
            print size
        }'
    printf 'cache %s\n' "$(pm cache)"
}

# --- the record of what was installed ----------------------------------------

# Gets the file system of each path on the disk (a sync of all of them when
# this sync cannot name one): the record's data before the rename that puts
# it in place, and the rename after, so that a power cut leaves the old
# record or the new one, never an empty file.
durable() {
    sync -f "$@" 2>/dev/null || sync
}

# Where the packages installed for the tools are recorded.
record_file() {
    printf '%s\n' "$root/var/lib/brivane-tools/packages"
}

# Every package the database has installed, one name a line.
all_installed() {
    if [ "$family" = deb ]; then
        # shellcheck disable=SC2016  # a dpkg-query format, not shell
        dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null | awk '$3 == "installed" { print $4 }'
    else
        rpm -qa --qf '%{NAME}\n' 2>/dev/null
    fi
}

# Adds the packages installed since $1 (the names installed before) to the
# record: the list's own ($2, names) as asked for, the rest as dependencies.
# The file is replaced whole, never written through a link.
record_installed() {
    local new file dir tmp asked deps
    new=$(all_installed | BEFORE=$1 ASKED=$2 awk '
        BEGIN {
            n = split(ENVIRON["BEFORE"], b, "\n"); for (i = 1; i <= n; i++) had[b[i]] = 1
            k = split(ENVIRON["ASKED"], a, "[ \n]")
        }
        # A package is asked for by its name, or as NAME=EDITION, NAME:ARCH,
        # NAME.ARCH or NAME-VERSION...
        function asked(p,    i, c) {
            for (i = 1; i <= k; i++) {
                if (a[i] == p) return 1
                if (index(a[i], p) != 1) continue
                c = substr(a[i], length(p) + 1, 2)
                if (c ~ /^[=:.]/ || c ~ /^-[0-9]/) return 1
            }
            return 0
        }
        NF == 1 && !($1 in had) { print (asked($1) ? "a" : "d"), $1 }')
    [ -n "$new" ] || return 0
    file=$(record_file)
    dir=${file%/*}
    if ! { mkdir -p "$dir" 2>/dev/null && [ -d "$dir" ] && [ ! -L "$dir" ]; }; then
        say "cannot record the packages installed in $file"
        return 0
    fi
    tmp=$dir/.packages.$$
    if ! {
        {
            [ -f "$file" ] && [ ! -L "$file" ] && cat "$file" 2>/dev/null
            printf '%s\n' "$new"
        } | awk 'NF == 2 && ($1 == "a" || $1 == "d") && !seen[$2]++' >"$tmp" 2>/dev/null &&
            chmod 644 "$tmp" 2>/dev/null && durable "$tmp" &&
            mv -f "$tmp" "$file" 2>/dev/null && durable "$dir"
    }; then
        rm -f "$tmp" 2>/dev/null
        say "cannot record the packages installed in $file"
        return 0
    fi
    say "recorded in $file: $(printf '%s' "$new" | tr '\n' ' ')"
    if [ "$family" = deb ]; then
        asked=$(printf '%s\n' "$new" | awk '$1 == "a" { print $2 }')
        deps=$(printf '%s\n' "$new" | awk '$1 == "d" { print $2 }')
        # shellcheck disable=SC2086  # one word a package; globbing is off
        [ -n "$deps" ] && run apt-mark auto $deps
        # shellcheck disable=SC2086
        [ -n "$asked" ] && run apt-mark manual $asked
    fi
    return 0
}

# Whether removing the recorded package $1 alone would remove, or break,
# only packages of the record ($recorded, names): then nothing else needs it.
removable() {
    local others
    case $family in
        deb)
            ask apt-get -s -q remove "$1"
            [ "$rc" = 0 ] || return 1
            others=$(awk '$1 == "Remv" { print $2 }' "$work/out")
            ;;
        *)
            ask rpm -e --test "$1"
            [ "$rc" = 0 ] && return 0
            # "NAME is needed by (installed) N-V-R.A": the needing ones' names.
            # shellcheck disable=SC2046  # one word a package; globbing is off
            others=$(rpm -q --qf '%{NAME}\n' $(awk '/is needed by/ { print $NF }' "$work/out") 2>/dev/null)
            [ -n "$others" ] || return 1
            ;;
    esac
    printf '%s\n' "$others" | RECORDED=$recorded awk '
        BEGIN { n = split(ENVIRON["RECORDED"], r, "\n"); for (i = 1; i <= n; i++) ours[r[i]] = 1 }
        NF > 0 { sub(/:.*/, "", $1); if (!($1 in ours)) bad = 1 }
        END { exit bad }'
}

# --left: what stays of the record, and how to remove it.
left_behind() {
    local file have recorded names package stays
    file=$(record_file)
    [ -f "$file" ] && [ ! -L "$file" ] || return 0
    names=$(awk 'NF == 2 { print $2 }' "$file" 2>/dev/null)
    [ -n "$names" ] || return 0
    # shellcheck disable=SC2086  # one word a package; globbing is off
    have=$(pm installed $names </dev/null) || unreadable
    recorded=$have
    make_work_dir
    stays=
    # shellcheck disable=SC2013  # one word a name
    for package in $(HAVE=$have awk "$have_set"' $1 == "a" && ($2 in got) { print $2 }' "$file"); do
        if removable "$package"; then
            stays="$stays $package"
        else
            say "$package stays: another package needs it"
        fi
    done
    # What is gone is forgotten.
    HAVE=$have awk "$have_set"' NF == 2 && ($2 in got)' "$file" >"$file.new" 2>/dev/null &&
        mv -f "$file.new" "$file" 2>/dev/null
    [ -s "$file" ] || rm -f "$file" 2>/dev/null
    [ -n "$stays" ] || return 0
    # shellcheck disable=SC2086
    printf 'stays %s\n' $stays
    case $family in
        deb) printf 'how apt-get remove%s && apt-get autoremove\n' "$stays" ;;
        redhat) printf 'how %s remove%s\n' "$tool" "$stays" ;;
        suse) printf 'how zypper remove --clean-deps%s\n' "$stays" ;;
    esac
    say "left installed for the tools:$stays"
}

# --- main --------------------------------------------------------------------

# Sets $mode, $codename and $logfile from the arguments, or ends the script.
read_arguments() {
    local given logarg wrong waitarg
    given="$*"
    logarg=
    wrong=
    while [ $# -gt 0 ]; do
        case $1 in
            --check | --plan | --install | --left)
                if [ -n "$mode" ] || [ $# -lt 2 ]; then
                    wrong=yes
                else
                    mode=${1#--}
                    codename=$2
                    shift
                fi
                ;;
            --lock-wait)
                # Digits only, at most the installer's longest wait; leading
                # zeros are read as decimal.
                case ${2:-} in
                    '' | *[!0-9]*) wrong=yes ;;
                    *)
                        waitarg=$(printf '%s' "$2" | sed 's/^0*//')
                        waitarg=${waitarg:-0}
                        if [ -n "$lock_deadline" ] || [ ${#waitarg} -gt 5 ] ||
                            [ "$waitarg" -gt 86400 ]; then
                            wrong=yes
                        else
                            lock_deadline=$(($(date +%s) + waitarg))
                        fi
                        ;;
                esac
                [ $# -ge 2 ] && shift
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
    local mode='' codename='' left status before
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
        [ "$mode" = plan ] && fail "$FAILED" "no plan: no package manager found"
        load_entries none
        left=$(missing)
        say "no package manager found; the system lacks: $(printf '%s' "$left" | tr '\n' ' ')"
        [ -n "$left" ] && printf '%s\n' "$left"
        exit "$NO_PM"
    fi
    load_entries "$family"
    say "$mode $codename with $tool (kernel $release)"
    if [ "$mode" = left ]; then
        left_behind
        exit 0
    fi

    left=$(missing) || unreadable
    if [ "$mode" = plan ]; then
        make_work_dir
        # The plan goes out whole or not at all.
        left=$(plan)
        status=$?
        case $status in
            0) printf '%s\n' "$left" ;;
            "$LOCKED") say "another package manager holds the lock" ;;
        esac
        exit "$status"
    fi
    if [ "$mode" = check ] || [ -z "$left" ]; then
        say "missing: $(printf '%s' "${left:-nothing}" | tr '\n' ' ')"
        [ -n "$left" ] && printf '%s\n' "$left"
        exit 0
    fi

    make_work_dir
    before=$(all_installed)
    # shellcheck disable=SC2046  # one word a package; globbing is off
    install_packages $(printf '%s\n' "$left" | awk '{ print $2 }')
    status=$?
    record_installed "$before" "$(printf '%s\n' "$left" | awk '{ print $2 }')"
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
