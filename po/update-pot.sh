#!/bin/sh
# Writes po/install.pot from the sources' translatable texts (tr and N_) and
# merges it into every translation. Usage: po/update-pot.sh [SOURCE_ROOT]
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
find src -name '*.cc' | LC_ALL=C sort > po/.sources
xgettext --language=C++ --from-code=UTF-8 --keyword=tr --keyword=N_ \
    --add-comments=TRANSLATORS: --sort-by-file \
    --package-name="brivane-tools-installer" --msgid-bugs-address="" \
    --files-from=po/.sources -o po/install.pot
rm -f po/.sources
for po in po/*.po; do
    [ -e "$po" ] && msgmerge --quiet --update --backup=none "$po" po/install.pot
done
