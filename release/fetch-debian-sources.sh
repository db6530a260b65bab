#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# fetch-debian-sources.sh DIR SOURCE=VERSION...
#
# Fetches the Debian source packages (each .dsc and the files it names) into
# DIR/files with apt-get source, from the Debian archive of this machine's
# release, through an apt configuration and state of its own in DIR/apt:
# this machine's sources and lists stay as they are. Files already in
# DIR/files whose checksums the .dsc confirms are kept. What the archive
# does not serve is listed in DIR/MISSING, one "FILE: REASON" a line (empty
# when nothing is missing), and said on standard error; the development
# build goes on, and the source archive carries that list and says so first
# in its README. Status 1 only for a wrong call or a DIR that cannot be
# written: the step before publishing (check-release.sh, the release-check
# target) is the one that fails while anything is missing.
set -eu

MIRROR=http://deb.debian.org/debian
SECURITY=http://deb.debian.org/debian-security
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

fail() {
    echo "fetch-debian-sources.sh: $*" >&2
    exit 1
}

# This machine's Debian release by its code name.
codename() {
    local name
    name=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null | tr -d '"')
    [ -n "$name" ] || name=bookworm
    printf '%s\n' "$name"
}

# The private apt configuration: deb-src lines of the release, its updates
# and its security archive, lists and cache below DIR/apt.
setup_apt() {
    local apt name
    apt=$1/apt
    name=$(codename)
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/preferences.d" ||
        fail "cannot write $apt"
    {
        printf 'deb-src [signed-by=%s] %s %s main\n' "$KEYRING" "$MIRROR" "$name"
        printf 'deb-src [signed-by=%s] %s %s-updates main\n' "$KEYRING" "$MIRROR" "$name"
        printf 'deb-src [signed-by=%s] %s %s-security main\n' "$KEYRING" "$SECURITY" "$name"
    } >"$apt/sources.list"
}

# apt-get with the private configuration.
apt_private() {
    local apt
    apt=$1/apt
    shift
    apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts" \
        -o Dir::Etc::Preferences="$apt/preferences" -o Dir::Etc::PreferencesParts="$apt/preferences.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" \
        -o APT::Sandbox::User=root "$@"
}

# The files a .dsc names, with their SHA-256 sums, as sha256sum -c reads them.
dsc_sums() {
    awk '/^Checksums-Sha256:/ { on = 1; next }
         on && /^ / { print $1 "  " $3; next }
         { on = 0 }' "$1"
}

# Whether the .dsc $2 in directory $1 and all the files it names are there
# and match.
fetched_whole() {
    [ -f "$1/$2" ] && [ -n "$(dsc_sums "$1/$2")" ] &&
        (cd "$1" && dsc_sums "$2" | sha256sum -c --quiet --strict >/dev/null 2>&1)
}

main() {
    local dir files want name version dsc updated out reason file
    [ $# -ge 1 ] || fail "usage: fetch-debian-sources.sh DIR SOURCE=VERSION..."
    dir=$1
    shift
    files=$dir/files
    mkdir -p "$files" || fail "cannot write $files"
    : >"$dir/MISSING.new" || fail "cannot write $dir"
    : >"$dir/DSC.new" || fail "cannot write $dir"
    setup_apt "$dir"
    want=
    for name in "$@"; do
        case $name in
            ?*=?*) ;;
            *) fail "not SOURCE=VERSION: $name" ;;
        esac
        version=${name#*=}
        dsc="${name%%=*}_${version#*:}.dsc"
        printf '%s\n' "$dsc" >>"$dir/DSC.new"
        fetched_whole "$files" "$dsc" || want="$want $name"
    done
    if [ -n "$want" ]; then
        if ! updated=$(apt_private "$dir" update 2>&1); then
            reason="no Debian archive: $(printf '%s\n' "$updated" | grep -m1 '^[EW]:' || echo 'apt-get update failed')"
        else
            reason=
            # Run in DIR/files, where apt-get source puts what it fetches.
            # shellcheck disable=SC2086  # one word a package
            out=$(cd "$files" && apt_private "$dir" source --download-only $want 2>&1) || true
        fi
        for name in $want; do
            version=${name#*=}
            dsc="${name%%=*}_${version#*:}.dsc"
            if [ -n "$reason" ]; then
                printf '%s: %s\n' "$dsc" "$reason" >>"$dir/MISSING.new"
            elif [ ! -f "$files/$dsc" ]; then
                printf '%s: %s\n' "$dsc" \
                    "$(printf '%s\n' "$out" | grep -m1 "^E:.*${name%%=*}" ||
                        printf '%s\n' "$updated" | grep -m1 "^[EW]:" ||
                        printf '%s\n' "$out" | grep -m1 "^E:" || echo 'not fetched')" \
                    >>"$dir/MISSING.new"
            else
                dsc_sums "$files/$dsc" | while read -r _ file; do
                    if [ ! -f "$files/$file" ]; then
                        printf '%s: %s\n' "$file" \
                            "$(printf '%s\n' "$out" | grep -m1 "Failed to fetch.*/$file" |
                                sed -e 's/.*\/'"$file"' *//' -e 's/ *\[IP:.*//' -e 's/  */ /g' ||
                                true)" >>"$dir/MISSING.new"
                    fi
                done
                fetched_whole "$files" "$dsc" ||
                    [ -n "$(sed -n "/^${name%%=*}_/p" "$dir/MISSING.new")" ] ||
                    printf '%s: %s\n' "$dsc" "checksums do not match" >>"$dir/MISSING.new"
            fi
        done
    fi
    mv "$dir/MISSING.new" "$dir/MISSING"
    mv "$dir/DSC.new" "$dir/DSC"
    if [ -s "$dir/MISSING" ]; then
        echo "fetch-debian-sources.sh: the Debian archive did not serve these source files; the source archive is incomplete, do not publish it:" >&2
        sed 's/^/  /' "$dir/MISSING" >&2
    fi
    return 0
}

main "$@"
