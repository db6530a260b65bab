#!/bin/sh
# Fails when a translatable text of the sources is missing from po/install.pot
# (or the template holds texts the sources no longer have), and when a
# translation leaves any text of the template untranslated or fuzzy.
set -eu
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
po/update-pot.sh . "$work/current.pot"
status=0
if ! msgcmp --use-untranslated po/install.pot "$work/current.pot" 2>"$work/err"; then
    echo "po/install.pot lacks texts of the sources (run: ninja -C build pot):"
    cat "$work/err"; status=1
fi
if ! msgcmp --use-untranslated "$work/current.pot" po/install.pot 2>"$work/err"; then
    echo "po/install.pot holds texts the sources no longer have (run: ninja -C build pot):"
    cat "$work/err"; status=1
fi
for po in po/*.po; do
    if ! msgcmp --use-untranslated "$po" po/install.pot 2>"$work/err"; then
        echo "$po lacks texts of the template:"; cat "$work/err"; status=1
    fi
    untranslated=$(msgattrib --untranslated --no-obsolete "$po" | grep -c '^msgid ' || true)
    fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid ' || true)
    # msgattrib prints the header entry too when anything is left.
    if [ "$untranslated" -gt 0 ] || [ "$fuzzy" -gt 0 ]; then
        echo "$po: untranslated or fuzzy texts:"
        msgattrib --untranslated --no-obsolete "$po"; msgattrib --only-fuzzy --no-obsolete "$po"
        status=1
    fi
    msgfmt --check -o /dev/null "$po" || status=1
done
[ $status = 0 ] && echo "catalogue: template current, translations complete"
exit $status
