#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# pack-source.sh ARCHIVE TOP SOURCE_DIR LIST DEBIAN_DIR README ENVIRONMENT MTIME
#
# Packs the corresponding source of the release into ARCHIVE (.tar.xz), with
# ARCHIVE.sha256 beside it for sha256sum -c: below the directory TOP, the
# README and ENVIRONMENT (the build's Debian packages and versions) as
# README and build-environment.txt, the project's files that LIST names
# (source-files.sh) from SOURCE_DIR in TOP's project directory, and in
# debian/ every .dsc that DEBIAN_DIR/DSC names with the files it names
# (fetch-debian-sources.sh), and MISSING when the archive did not serve
# them all. Reproducibly: names sorted, owner 0/0, every time MTIME, xz on
# one thread (the Debian tarballs in it are compressed already).
set -eu

fail() {
    echo "pack-source.sh: $*" >&2
    exit 1
}

main() {
    local archive top source list debian readme environment mtime stage project dsc file
    [ $# -eq 8 ] ||
        fail "usage: pack-source.sh ARCHIVE TOP SOURCE_DIR LIST DEBIAN_DIR README ENVIRONMENT MTIME"
    archive=$1
    top=$2
    source=$3
    list=$4
    debian=$5
    readme=$6
    environment=$7
    mtime=$8
    stage=$archive.stage
    project=${top%-source}
    rm -rf "$stage"
    mkdir -p "$stage/$top/$project" "$stage/$top/debian" || fail "cannot write $stage"
    if [ -s "$debian/MISSING" ]; then
        # Said first, where nobody who publishes it can miss it, with
        # exactly what is missing; the rest of the README then says so too.
        {
            echo "INCOMPLETE: the Debian archive did not serve these source files when this"
            echo "archive was packed, so they are not in debian/ (debian/MISSING lists them"
            echo "too, each with the reason):"
            echo
            sed 's/^/  /' "$debian/MISSING"
            echo
            echo "Do not publish this archive. To complete it, fetch each file listed into"
            echo "debian/: with deb-src lines of the Debian archive (or, for a version it"
            echo "no longer serves, of Debian's snapshot archive, https://snapshot.debian.org/),"
            echo "apt-get source --download-only SOURCE=VERSION fetches a source package"
            echo "whole; dpkg-source -x FILE.dsc then checks every file against the .dsc's"
            echo "checksums. Then remove debian/MISSING and this notice. Or pack the archive"
            echo "again where the Debian archive serves them all."
            echo
        } >"$stage/$top/README"
        # The listing's lines of the sources with missing files say so.
        sed -n 's/^\([^_:]*\)_.*/\1/p' "$debian/MISSING" | sort -u >"$stage/incomplete"
        awk 'NR == FNR { gone[$1] = 1; next }
             /^This archive is the complete corresponding source of/ {
                 sub(/the complete corresponding source/, "the corresponding source, but for the files listed above,")
             }
             /^                          [^ ]+ [^ ]+$/ && ($1 in gone) { $0 = $0 "  (INCOMPLETE: files missing, see above)" }
             { print }' "$stage/incomplete" "$readme" >>"$stage/$top/README"
        rm -f "$stage/incomplete"
    else
        cat "$readme" >>"$stage/$top/README"
    fi
    cp "$environment" "$stage/$top/build-environment.txt"
    sed 's/^[0-9a-f]*  //' "$list" | (cd "$source" && tar -cf - --no-recursion --verbatim-files-from -T -) |
        tar -xf - -C "$stage/$top/$project" || fail "cannot copy the sources of $source"
    while IFS= read -r dsc; do
        [ -f "$debian/files/$dsc" ] || continue
        cp "$debian/files/$dsc" "$stage/$top/debian/"
        awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $3; next } { on = 0 }' \
            "$debian/files/$dsc" | while IFS= read -r file; do
            [ ! -f "$debian/files/$file" ] || cp "$debian/files/$file" "$stage/$top/debian/"
        done
    done <"$debian/DSC"
    [ ! -s "$debian/MISSING" ] || cp "$debian/MISSING" "$stage/$top/debian/MISSING"
    tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mode=u+rwX,go+rX,go-w --mtime="@$mtime" -C "$stage" "$top" |
        xz -0 -T1 >"$archive.new" || fail "cannot pack $archive"
    mv "$archive.new" "$archive"
    (cd "$(dirname "$archive")" && sha256sum "$(basename "$archive")") >"$archive.sha256.new"
    mv "$archive.sha256.new" "$archive.sha256"
    rm -rf "$stage"
}

main "$@"
