# probe.sh STAGING_DIR (run by the role on the guest, as sh -c's script)
#
# Prints, on one line, the installed state of Brivane Tools as the
# installer's --status --json tells it, read from the same files, so that
# a guest with nothing to change needs no archive:
#   {"installed": "<version>" | "" | null, "unfinished": true|false, "reboot_needed": true|false}
# "" is installed tools whose version cannot be read. Before that it clears
# the staging directory STAGING_DIR of what an interrupted run left there.
# Status 1, with the reason on stderr, when it cannot.
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
set -u

main() {
    local staging tools installed version unfinished reboot
    staging=$1
    tools=/usr/lib/brivane-tools
    rm -rf -- "$staging" || {
        echo "cannot clear the staging directory $staging" >&2
        exit 1
    }
    installed=null
    if [ -f "$tools/install" ]; then
        version=""
        # The first line, when it is a version: what the installer takes.
        if [ -f "$tools/VERSION" ] && [ -r "$tools/VERSION" ]; then
            IFS= read -r version <"$tools/VERSION" || :
        fi
        case $version in
            "" | *[!0-9A-Za-z.+~:_-]*) version="" ;;
        esac
        [ "${#version}" -le 64 ] || version=""
        installed="\"$version\""
    fi
    unfinished=false
    if [ -e "$tools/journal" ] || [ -L "$tools/journal" ] ||
       [ -e "$tools.unfinished" ] || [ -L "$tools.unfinished" ]; then
        unfinished=true
    fi
    reboot=false
    if [ -f /run/brivane-tools-reboot-needed ] && [ ! -L /run/brivane-tools-reboot-needed ]; then
        reboot=true
    fi
    printf '{"installed": %s, "unfinished": %s, "reboot_needed": %s}\n' \
        "$installed" "$unfinished" "$reboot"
}

main "$@"
