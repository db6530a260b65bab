#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# install-build-environment.sh ENVIRONMENT
#
# Installs, with apt-get, every Debian package that ENVIRONMENT (the source
# archive's build-environment.txt: "PACKAGE VERSION" a line) names, at
# exactly that version, so that the release built from the source archive
# is the same bytes. Run as root, after apt-get update, on Debian 12. When
# the configured archive no longer serves one of those versions it installs
# nothing and stops with status 1, naming each such package with the
# versions that are served, and saying where superseded versions are kept.
# Status 2 for a wrong call.
set -eu

fail() {
    echo "install-build-environment.sh: $*" >&2
    exit 1
}

# The versions of package $1 that apt can install, blank-separated.
served_versions() {
    apt-cache madison "$1" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); printf "%s ", $2 }'
}

main() {
    local environment package version served missing wanted preferences name source status
    if [ $# -ne 1 ] || [ "${1#-}" != "$1" ]; then
        echo "usage: install-build-environment.sh ENVIRONMENT (the source archive's build-environment.txt)" >&2
        return 2
    fi
    environment=$1
    [ -f "$environment" ] || fail "no such file: $environment"
    missing=
    wanted=
    while read -r package version; do
        [ -n "$package" ] || continue
        case $package in "#"*) continue ;; esac
        [ -n "$version" ] || fail "no version for $package in $environment"
        served=$(served_versions "$package")
        served=${served% }
        case " $served " in
            *" $version "*) wanted="$wanted $package=$version" ;;
            *) missing="$missing
  $package $version (served: ${served:-none})" ;;
        esac
    done <"$environment"
    if [ -n "$missing" ]; then
        cat >&2 <<EOF
install-build-environment.sh: the Debian archive that apt is configured with
no longer serves these versions, with which the release was built:$missing
Nothing was installed. Debian's snapshot archive keeps superseded versions
(https://snapshot.debian.org/): add a line such as
  deb [check-valid-until=no] https://snapshot.debian.org/archive/debian/YYYYMMDDT000000Z/ bookworm main
(and its debian-security counterpart, for security updates), with a time at
which those versions were current, to the apt sources, run apt-get update
and this script again. Built with other versions the release still works,
but its bytes differ from the release's.
EOF
        return 1
    fi
    [ -n "$wanted" ] || fail "$environment names no package"
    # The other packages of the same sources at the same versions too (a
    # development package asks for its library at exactly its own version),
    # through preferences of this call only.
    preferences=$(mktemp) || fail "no temporary file"
    for name in $wanted; do
        package=${name%%=*}
        version=${name#*=}
        source=$(apt-cache show "$name" 2>/dev/null | sed -n 's/^Source: \([^ ]*\).*/\1/p' | head -n 1)
        printf 'Package: %s src:%s\nPin: version %s\nPin-Priority: 1001\n\n' \
            "$package" "${source:-$package}" "$version" >>"$preferences"
    done
    status=0
    # shellcheck disable=SC2086  # one word a package
    DEBIAN_FRONTEND=noninteractive apt-get -o Dir::Etc::Preferences="$preferences" install -y -q \
        --no-install-recommends --allow-downgrades $wanted || status=$?
    rm -f "$preferences"
    [ "$status" -eq 0 ] || fail "apt-get could not install the recorded versions"
}

main "$@"
