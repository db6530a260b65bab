# What the role works out on the controller, without a process of its own:
#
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

import hashlib
import re
import tarfile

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


_VERSION_CHARS = re.compile(r"^[0-9A-Za-z.+~:_-]{1,64}$")


def brivane_tools_archive_info(path) -> dict:
    """What the release archive at `path` on the controller holds: its
    sha256 checksum, its top directory (brivane-tools-<version>) and the
    version its VERSION file names; or, for what is no release archive, a
    plain message under "error"."""
    path = str(path)

    def fail(why: str) -> dict:
        return {"error": f"{path} is not a release archive: {why}."}

    try:
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            head = f.read(2)
            f.seek(0)
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except FileNotFoundError:
        return {"error": f"There is no release archive {path} on the controller."}
    except OSError as e:
        return {"error": f"The release archive {path} cannot be read on the controller: {e.strerror}."}
    if head != b"\x1f\x8b":
        return fail("it is no gzip-compressed tar file (brivane-tools-<version>.tar.gz)")
    try:
        with tarfile.open(path, "r:gz") as tar:
            members = tar.getmembers()
            names = [m.name[2:] if m.name.startswith("./") else m.name for m in members]
            tops = {n.split("/", 1)[0] for n in names if n not in ("", ".")}
            if len(tops) != 1:
                return fail("it does not hold one directory brivane-tools-<version>")
            top = tops.pop()
            if not top.startswith("brivane-tools-") or not _VERSION_CHARS.match(top[14:]):
                return fail("it does not hold one directory brivane-tools-<version>")
            by_name = dict(zip(names, members))
            setup = by_name.get(f"{top}/installer/setup")
            if setup is None or not setup.isfile():
                return fail(f"it holds no {top}/installer/setup")
            member = by_name.get(f"{top}/tools/usr/lib/brivane-tools/VERSION")
            reader = tar.extractfile(member) if member is not None and member.isfile() else None
            version = reader.read(256).decode("ascii", "replace").split("\n", 1)[0] if reader else ""
    except (tarfile.TarError, OSError, EOFError, ValueError):
        return fail("it is damaged or no tar file")
    if top != f"brivane-tools-{version}":
        return fail(f"its version ({version}) is not that of {top}")
    return {"sha256": digest.hexdigest(), "top": top, "version": version}


class FilterModule:
    def filters(self):
        return {
            "brivane_tools_version_compare": brivane_tools_version_compare,
            "brivane_tools_archive_info": brivane_tools_archive_info,
        }
