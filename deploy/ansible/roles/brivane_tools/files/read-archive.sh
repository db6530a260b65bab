# read-archive.sh ARCHIVE (run by the role on the controller, as sh -c's script)
#
# Reads the release archive once for the whole play: prints its sha256
# checksum, its top directory (brivane-tools-<version>) and its version, a
# line each. What is not a release archive gets status 1 and a plain
# message on stdout, for the play to show.
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
set -u

fail() {
    printf '%s\n' "$*"
    exit 1
}

main() {
    local archive sum magic list tops top version
    archive=$1
    [ -f "$archive" ] || fail "There is no release archive $archive on the controller."
    [ -r "$archive" ] || fail "The release archive $archive cannot be read on the controller."
    sum=$(sha256sum <"$archive") || fail "The release archive $archive cannot be read on the controller."
    magic=$(od -An -tx1 -N2 <"$archive" | tr -d ' \n')
    [ "$magic" = 1f8b ] ||
        fail "$archive is not a release archive: it is no gzip-compressed tar file (brivane-tools-<version>.tar.gz)."
    list=$(tar -tzf "$archive" 2>/dev/null) ||
        fail "$archive is not a release archive: it is damaged or no tar file."
    tops=$(printf '%s\n' "$list" | sed 's|^\./||; s|/.*||' | sort -u)
    case $tops in
        brivane-tools-*) ;;
        *) fail "$archive is not a release archive: it does not hold one directory brivane-tools-<version>." ;;
    esac
    top=$tops
    case $top in
        *"
"* | *[!0-9A-Za-z.+~:_-]*)
            fail "$archive is not a release archive: it does not hold one directory brivane-tools-<version>." ;;
    esac
    printf '%s\n' "$list" | grep -qx "\(\./\)\{0,1\}$top/installer/setup" ||
        fail "$archive is not a release archive: it holds no $top/installer/setup."
    version=$(tar -xzOf "$archive" "$top/tools/usr/lib/brivane-tools/VERSION" 2>/dev/null |
        sed -n 1p)
    [ "$top" = "brivane-tools-$version" ] ||
        fail "$archive is not a release archive: its version ($version) is not that of $top."
    printf '%s\n%s\n%s\n' "${sum%% *}" "$top" "$version"
}

main "$@"
