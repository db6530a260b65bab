#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# check-layers.sh TREE
#
# Every file under TREE/src/<layer>/ includes headers of its own layer and of
# the layers below it only, in the order of the line "Layers, top to bottom"
# of TREE/README.md. A folder that the line does not name fails too, so a new
# folder has to take its place in the order.
set -eu

layer_order() {
    local readme line
    readme=$1
    line=$(grep -m 1 '^Layers, top to bottom' "$readme") || {
        echo "$readme: no line \"Layers, top to bottom: ...\"" >&2
        return 1
    }
    printf '%s\n' "${line#*:}" | tr -d '`.' | tr '>' ' '
}

check_includes() {
    local order
    order=$1
    # shellcheck disable=SC2016  # an awk program, not shell
    find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cc' \) | sort |
        xargs awk -v order="$order" '
        BEGIN {
            n = split(order, names, " ")
            for (i = 1; i <= n; i++) rank[names[i]] = i
        }
        FNR == 1 {
            split(FILENAME, parts, "/")
            layer = parts[2]
            if (!(layer in rank)) {
                printf "%s: folder %s is not in the layer order (%s)\n", FILENAME, layer, order
                bad = 1
            }
        }
        /^#include "/ {
            header = $2
            gsub(/"/, "", header)
            if (index(header, "/") == 0) next
            split(header, p, "/")
            if (!(p[1] in rank)) {
                printf "%s:%d: includes %s of a folder outside the layer order\n", FILENAME, FNR, header
                bad = 1
            } else if ((layer in rank) && rank[p[1]] < rank[layer]) {
                printf "%s:%d: includes %s, of a higher layer than %s\n", FILENAME, FNR, header, layer
                bad = 1
            }
        }
        END { exit bad }'
}

main() {
    local tree order
    [ "$#" -eq 1 ] || { echo "usage: check-layers.sh TREE" >&2; return 64; }
    tree=$1
    order=$(layer_order "$tree/README.md")
    cd "$tree/src"
    check_includes "$order"
}

main "$@"
