#!/bin/sh
# Extracts the sources' translatable texts (tr). Usage:
#   po/update-pot.sh [SOURCE_ROOT]           write po/install.pot and merge it
#                                            into every translation
#   po/update-pot.sh SOURCE_ROOT OUTPUT.pot  only write the extraction there
set -eu
root=${1:-$(dirname "$0")/..}
out=${2:-}
cd "$root"
sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
find src -name '*.cc' | LC_ALL=C sort > "$sources"
xgettext --language=C++ --from-code=UTF-8 --keyword=tr --keyword=tr_format \
    --add-comments=TRANSLATORS: --sort-by-file \
    --package-name="brivane-tools-installer" --msgid-bugs-address="" \
    --files-from="$sources" -o "${out:-po/install.pot}"
[ -n "$out" ] && exit 0
for po in po/*.po; do
    [ -e "$po" ] && msgmerge --quiet --update --backup=none "$po" po/install.pot
done
