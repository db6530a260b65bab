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
        # Said first, where nobody who publishes it can miss it.
        {
            echo "INCOMPLETE: the Debian archive did not serve the files debian/MISSING"
            echo "lists. Do not publish this archive: build it again where they can be"
            echo "fetched."
            echo
        } >"$stage/$top/README"
    fi
    cat "$readme" >>"$stage/$top/README"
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
