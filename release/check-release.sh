#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# check-release.sh ARCHIVE SOURCE_ARCHIVE
#
# The step before publishing: the release archive and its corresponding
# source verify against their .sha256 files beside them, and the source
# archive is complete (it holds no debian/MISSING, its README does not begin
# "INCOMPLETE"). Status 0 when both may be published; 1, saying why and
# naming every missing file, when not; 2 for a wrong call. The build itself
# goes on with an incomplete source archive (it warns); this step does not.
set -eu

fail() {
    echo "check-release.sh: $*" >&2
    exit 1
}

# The archive $1 verifies against $1.sha256.
verifies() {
    [ -f "$1.sha256" ] || fail "no $1.sha256"
    (cd "$(dirname "$1")" && sha256sum -c --quiet --strict "$(basename "$1").sha256") >/dev/null 2>&1 ||
        fail "$1 does not verify against $1.sha256"
}

main() {
    local archive source top
    if [ $# -ne 2 ]; then
        echo "usage: check-release.sh ARCHIVE SOURCE_ARCHIVE" >&2
        return 2
    fi
    archive=$1
    source=$2
    [ -f "$archive" ] || fail "no release archive $archive"
    [ -f "$source" ] || fail "no source archive $source"
    verifies "$archive"
    verifies "$source"
    top=$(tar -tJf "$source" | sed -n '1s,/.*,,p')
    [ -n "$top" ] || fail "$source holds nothing"
    if tar -tJf "$source" | grep -qx "$top/debian/MISSING"; then
        {
            echo "check-release.sh: the corresponding source $source is incomplete; do not"
            echo "publish the release. These files are missing from its debian/:"
            tar -xJOf "$source" "$top/debian/MISSING" | sed 's/^/  /'
            echo "Build again where the Debian archive serves them (its README says how to"
            echo "complete the archive by hand)."
        } >&2
        return 1
    fi
    tar -xJOf "$source" "$top/README" | head -n 1 | grep -q '^INCOMPLETE' &&
        fail "the README of $source begins INCOMPLETE; do not publish the release"
    echo "check-release.sh: $(basename "$archive") and $(basename "$source") verify, and the source is complete"
}

main "$@"
