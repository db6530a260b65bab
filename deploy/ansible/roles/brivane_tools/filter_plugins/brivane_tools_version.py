# The order of the tools' versions, [epoch:]upstream[-revision], as the
# installer itself compares them (the order of Debian's package versions,
# which the releases follow), so that the role tells an older archive from
# a newer one on the controller, without the archive on the guest.
#
#   "{{ installed | brivane_tools_version_compare(archive) }}"
#
# gives -1, 0 or 1 as the first version sorts before, with or after the
# second.

from __future__ import annotations

import re

from ansible.errors import AnsibleFilterError

_VERSION = re.compile(r"^(?:([0-9]+):)?([0-9A-Za-z.+~:_-]+?)(?:-([0-9A-Za-z.+~_]+))?$")


def _order(c: str) -> int:
    # "~" before the end, the end before letters, letters before the rest.
    if c == "~":
        return -1
    if c.isalpha():
        return ord(c)
    return ord(c) + 256


def _compare_part(a: str, b: str) -> int:
    while a or b:
        # The non-digit prefixes, character by character; the end of one
        # counts as 0.
        na = re.match(r"[^0-9]*", a).group(0)
        nb = re.match(r"[^0-9]*", b).group(0)
        for i in range(max(len(na), len(nb))):
            oa = _order(na[i]) if i < len(na) else 0
            ob = _order(nb[i]) if i < len(nb) else 0
            if oa != ob:
                return -1 if oa < ob else 1
        a, b = a[len(na):], b[len(nb):]
        da = re.match(r"[0-9]*", a).group(0)
        db = re.match(r"[0-9]*", b).group(0)
        ia, ib = int(da or "0"), int(db or "0")
        if ia != ib:
            return -1 if ia < ib else 1
        a, b = a[len(da):], b[len(db):]
    return 0


def _split(version) -> tuple[int, str, str]:
    m = _VERSION.match(str(version)) if isinstance(version, str) else None
    if not m:
        raise AnsibleFilterError(f"{version!r} is not a version of Brivane Tools")
    return int(m.group(1) or "0"), m.group(2), m.group(3) or "0"


def brivane_tools_version_compare(a, b) -> int:
    ea, ua, ra = _split(a)
    eb, ub, rb = _split(b)
    if ea != eb:
        return -1 if ea < eb else 1
    return _compare_part(ua, ub) or _compare_part(ra, rb)


class FilterModule:
    def filters(self):
        return {"brivane_tools_version_compare": brivane_tools_version_compare}
