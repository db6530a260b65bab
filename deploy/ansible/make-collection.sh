#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# make-collection.sh DEPLOY_DIR OUT_DIR PRODUCT_VERSION
#
# Builds the fleet collection brivane.guest_tools from the role in
# DEPLOY_DIR/ansible (its tasks, defaults, handlers, meta and files; its
# filter plugins go to the collection's plugins/filter) and the collection's
# own files in DEPLOY_DIR/ansible/collection, into
# OUT_DIR/brivane-guest_tools-VERSION.tar.gz with ansible-galaxy; the role's
# tasks there name the filters by the collection's name. The
# collection's version is the product's with the package revision as build
# metadata (1.0.0-1 gives 1.0.0+1), since collections take semantic
# versions, in which "-1" would make a pre-release.
set -eu

fail() {
    echo "make-collection.sh: $*" >&2
    exit 1
}

main() {
    local deploy out version cversion stage role
    [ $# -eq 3 ] || fail "usage: make-collection.sh DEPLOY_DIR OUT_DIR PRODUCT_VERSION"
    deploy=$1
    out=$2
    version=$3
    case $version in
        *-*) cversion=${version%-*}+${version##*-} ;;
        *) cversion=$version ;;
    esac
    role=$deploy/ansible/roles/brivane_tools
    [ -d "$role/tasks" ] || fail "no role in $role"
    stage=$out/collection-stage
    rm -rf "$stage"
    mkdir -p "$stage/roles/brivane_tools" "$stage/plugins/filter"
    cp -R "$deploy/ansible/collection/meta" "$deploy/ansible/collection/playbooks" \
        "$deploy/ansible/collection/README.md" "$deploy/ansible/collection/CHANGELOG.md" "$stage/"
    sed "s|@COLLECTION_VERSION@|$cversion|" "$deploy/ansible/collection/galaxy.yml.in" \
        > "$stage/galaxy.yml"
    for part in defaults files handlers meta tasks vars; do
        cp -R "$role/$part" "$stage/roles/brivane_tools/"
    done
    cp "$role"/filter_plugins/*.py "$stage/plugins/filter/"
    # A collection's role finds the collection's filters by their full
    # names only, and none of its own filter_plugins.
    sed -i 's/\(brivane_tools_archive_info\|brivane_tools_version_compare\)/brivane.guest_tools.\1/g' \
        "$stage"/roles/brivane_tools/tasks/*.yml "$stage"/roles/brivane_tools/vars/*.yml
    ! grep -rq "[^.]brivane_tools_\(archive_info\|version_compare\)" "$stage/roles" ||
        fail "a filter of the role is left without its collection's name"
    rm -f "$out/brivane-guest_tools-$cversion.tar.gz"
    ANSIBLE_HOME=$out/collection-stage.ansible ANSIBLE_NOCOLOR=1 \
        ansible-galaxy collection build --force --output-path "$out" "$stage" >/dev/null ||
        fail "ansible-galaxy could not build the collection from $stage"
    rm -rf "$stage" "$out/collection-stage.ansible"
    [ -f "$out/brivane-guest_tools-$cversion.tar.gz" ] ||
        fail "ansible-galaxy made no $out/brivane-guest_tools-$cversion.tar.gz"
}

main "$@"
