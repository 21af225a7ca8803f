"""Journals in the layouts an older version of the system wrote, made from
a sample's journals by a writer that shares no code with the system: the
commit journal of a commit session ("~pending/session~journal", of an
archive directory or of a mainline's write of repository files) in the
layout without the staged copies' sums, and the merge journal of the
archive directory conflict repair ("<stem>_merge.jnl") in version 1,
without its closing sum.

Stored forms (integers little-endian, texts as a u32 length and bytes):
  commit journal, new layout: "QSCMJNL2", session id, u32 count, the
    names, u32 count of copies, per copy its path, u32 length and u32
    CRC-32, last the CRC-32 of every byte before it;
  commit journal, old layout: "QSCMJNL1", session id, u32 count, the
    names, last the CRC-32 of every byte before it;
  merge journal: the version byte (2, or 1 without the sum), the letter
    "j", the request-buffer details, and in version 2 the CRC-32 of every
    byte before it.
"""

import os
import struct
import zlib

NEW_MAGIC = b"QSCMJNL2"
OLD_MAGIC = b"QSCMJNL1"
SESSION_JOURNAL = "session~journal"
MERGE_JOURNAL_ENDING = "_merge.jnl"


class LayoutError(ValueError):
    """A journal that does not read whole in the layout expected."""


def _crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


class _Reader:
    def __init__(self, data, at):
        self.data = data
        self.at = at

    def number(self):
        if len(self.data) - self.at < 4:
            raise LayoutError("cut short")
        value = struct.unpack_from("<I", self.data, self.at)[0]
        self.at += 4
        return value

    def text(self):
        length = self.number()
        if len(self.data) - self.at < length:
            raise LayoutError("a text runs past the end")
        value = self.data[self.at:self.at + length]
        self.at += length
        return value


def _text(value):
    return struct.pack("<I", len(value)) + value


def read_session_journal(data):
    """(session id, names, copies) of a commit journal in the new layout;
    copies is a list of (path, length, crc)."""
    if len(data) < len(NEW_MAGIC) + 4 or not data.startswith(NEW_MAGIC):
        raise LayoutError("not a commit journal of the new layout")
    body, stored = data[:-4], struct.unpack("<I", data[-4:])[0]
    if _crc(body) != stored:
        raise LayoutError("its sum does not match")
    reader = _Reader(body, len(NEW_MAGIC))
    session = reader.text()
    names = [reader.text() for _ in range(reader.number())]
    copies = []
    for _ in range(reader.number()):
        path = reader.text()
        copies.append((path, reader.number(), reader.number()))
    if reader.at != len(body):
        raise LayoutError("bytes follow its last copy")
    return session, names, copies


def old_session_journal(session, names):
    """The commit journal of session over names in the old layout."""
    body = OLD_MAGIC + _text(session) + struct.pack("<I", len(names)) + b"".join(_text(n) for n in names)
    return body + struct.pack("<I", _crc(body))


def merge_journal_version_1(data):
    """A version-2 merge journal as version 1: the same details, no sum."""
    if len(data) < 6 or data[0] != 2 or data[1:2] != b"j":
        raise LayoutError("not a version-2 merge journal")
    body, stored = data[:-4], struct.unpack("<I", data[-4:])[0]
    if _crc(body) != stored:
        raise LayoutError("its sum does not match")
    return b"\x01" + body[1:]


def _rewrite(path, convert):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(convert(data))


def write_old_layouts(folder):
    """Rewrites every commit journal under folder in the old layout and
    every merge journal as version 1; returns the paths rewritten, sorted.
    Raises LayoutError when one does not read whole."""
    done = []
    for root, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if name == SESSION_JOURNAL and os.path.basename(root) == "~pending":
                _rewrite(path, lambda data: old_session_journal(*read_session_journal(data)[:2]))
            elif name.endswith(MERGE_JOURNAL_ENDING):
                _rewrite(path, merge_journal_version_1)
            else:
                continue
            done.append(path)
    return sorted(done)
