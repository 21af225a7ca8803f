#!/usr/bin/python3
"""Writes a mainline database directory from a JSON description, byte by
byte from the stored-format tables of the repository database files (base
file, object files, unique-name, label and security files). It shares no
code with the system it tests: the analyzer tests read what it writes.

usage: mainline_writer.py DESCRIPTION.json FOLDER

The description:
  {"name": "Main", "date": 63900000000.0,
   "repositories": [{"path": "", "files": [FILE, ...]},
                    {"path": "src", "files": [...]}, ...],
   "branches": [{"id": 1, "name": "dev", "root": "src"}]}
Repositories are listed parents first; the n-th gets the archive directory
"aaaaaaaa" counted up n - 1 times. A FILE is
  {"name": "a.c", "versions": 3, "flags": 0, "inherited": false,
   "shared": ["Main/x/b.c"], "archiveName": "", "removed": false,
   "current": "3", "inBranches": true}
(all but "name" optional). A branch copies the repositories below its root
with the files marked inBranches.
"""

import json
import os
import struct
import sys

GLOBAL_LIST_BRANCH = 0xFFFFFFFE
NEW_RECORD = 0xFFFFFFFF


class Body:
    """A request-buffer body: little-endian values, strings as u32 length
    and UTF-8 bytes, date-times as a set byte and a double."""

    def __init__(self):
        self.data = bytearray()

    def u8(self, v):
        self.data += struct.pack("<B", v)

    def i16(self, v):
        self.data += struct.pack("<h", v)

    def u16(self, v):
        self.data += struct.pack("<H", v)

    def u32(self, v):
        self.data += struct.pack("<I", v & 0xFFFFFFFF)

    def text(self, s):
        raw = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        self.u32(len(raw))
        self.data += raw

    def date(self, seconds):
        self.u8(1)
        self.data += struct.pack("<d", seconds)


def request_header():
    # 'g', request id 0, request type 0, flags 0x400 (strings are UTF-8)
    return b"g" + struct.pack("<IHI", 0, 0, 0x400)


def whole_file(version, letter, body):
    return bytes([version]) + letter.encode() + request_header() + bytes(body.data)


def body_only_file(version, letter, body):
    return bytes([version]) + letter.encode() + bytes(body.data)


def next_unique(name):
    chars = list(name)
    i = len(chars) - 1
    while True:
        if i == 1 or chars[i] < "a":
            chars.insert(i + 1, "a")
            return "".join(chars)
        if chars[i] < "z":
            chars[i] = chr(ord(chars[i]) + 1)
            return "".join(chars)
        chars[i] = "a"
        i -= 1


def write_file_record(b, record_id, f, date):
    versions = f.get("versions", 1)
    flags = f.get("flags", 0)
    b.u32(record_id)
    b.u8(1 if f.get("removed") else 0)
    b.u32(flags)
    b.text(f["name"])
    b.text(f.get("current", str(versions)))
    b.date(date)
    b.date(date)
    b.u32(100 * versions)
    b.i16(0)  # file type
    b.i16(0)  # second attribute byte
    b.u32(versions)
    for v in range(1, versions + 1):
        b.u32(v)                       # local version number
        b.u32(0x1000 + v)              # version CRC
        b.text("1.%d" % v)             # internal version
        b.date(date)
        b.u16(0x1 if f.get("inherited") else 0)
        b.text("")                     # alternate version
        b.u32(NEW_RECORD)              # source version id
        b.text("")                     # spare text
        b.u32(NEW_RECORD)              # promote source id
        b.u32(1)                       # workflow state id
    b.u32(0)  # no checkouts
    shared = f.get("shared", []) if flags & 0x6 else []
    b.u32(len(shared))
    for path in shared:
        b.text(path)
    if f.get("archiveName"):
        b.u8(1)
        b.text(f["archiveName"])
        b.date(date)
    else:
        b.u8(0)
    b.u32(0)  # no custom field values
    b.u32(1)  # workflow state id


def object_file(node, branch_id, record_id, name, date, files):
    b = Body()
    b.u32(record_id)
    b.u8(0)
    b.text(name)
    b.u32(branch_id)
    b.text(node["archive"])
    b.text("")      # comment
    b.u32(0)        # flags
    b.u8(1)         # use the parent's integration settings
    b.u8(1)         # integration settings in force: first setting,
    b.text("")      # database name,
    b.u32(1)        # last setting
    b.date(date)
    b.u8(1)         # workflow kind: inherit (no workflow id follows)
    b.u32(len(files))
    for number, f in enumerate(files, 1):
        write_file_record(b, number, f, date)
    b.u32(len(node["children"]))
    for child in node["children"]:
        b.u32(NEW_RECORD)
        b.u32(branch_id)
        b.text(child["name"])
        b.text(child["archive"])
    return whole_file(8, "r", b)


def object_path(folder, node, branch_id):
    suffix = "" if branch_id == 0 else "_%d" % branch_id
    return os.path.join(folder, node["archive"], node["archive"] + suffix + ".rpo")


def write_tree(folder, node, branch_id, name, record_id, date, files_of):
    with open(object_path(folder, node, branch_id), "wb") as out:
        out.write(object_file(node, branch_id, record_id, name, date, files_of(node)))
    for child in node["children"]:
        write_tree(folder, child, branch_id, child["name"], NEW_RECORD, date, files_of)


def main():
    description = json.load(open(sys.argv[1]))
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    name = description["name"]
    date = description.get("date", 63900000000.0)

    nodes = {}
    archive = "aaaaaaaa"
    for repo in description["repositories"]:
        path = repo["path"]
        node = {"path": path, "name": path.split("/")[-1] if path else name, "archive": archive,
                "files": repo.get("files", []), "children": []}
        nodes[path] = node
        if path:
            parent = path.rsplit("/", 1)[0] if "/" in path else ""
            nodes[parent]["children"].append(node)
        os.makedirs(os.path.join(folder, archive, "data"), exist_ok=True)
        last = archive
        archive = next_unique(archive)
    root = nodes[""]

    write_tree(folder, root, 0, name, 0, date, lambda n: n["files"])
    write_tree(folder, root, GLOBAL_LIST_BRANCH, name, 0, date, lambda n: [])
    for branch in description.get("branches", []):
        top = nodes[branch["root"]]
        write_tree(folder, top, branch["id"], name + "/" + branch["root"], NEW_RECORD, date,
                   lambda n: [f for f in n["files"] if f.get("inBranches", True)])

    b = Body()
    b.u32(1 + len(description.get("branches", [])))
    records = [(0, name, name, root["archive"])]
    for branch in description.get("branches", []):
        records.append((branch["id"], branch["name"], name + "/" + branch["root"], nodes[branch["root"]]["archive"]))
    for record_id, branch_name, root_path, root_archive in records:
        b.u32(record_id)
        b.u8(0)                 # deleted
        b.text(branch_name)
        b.i16(1)                # baseline
        b.u32(0)                # owner
        b.u32(0)                # parent branch
        b.text(root_path)
        b.text(root_archive)
        b.date(date)
        b.date(date)
        b.text("")              # comment
        b.u32(0)                # flags
    stem = os.path.join(folder, name)
    with open(stem + "_base.rpo", "wb") as out:
        out.write(whole_file(12, "b", b))

    b = Body()
    b.text(last)
    with open(stem + "_uniq.rpo", "wb") as out:
        out.write(body_only_file(1, "u", b))
    b = Body()
    b.u32(0)                    # no labels
    with open(stem + "_lbls.rpo", "wb") as out:
        out.write(body_only_file(2, "l", b))
    b = Body()
    b.u32(0)                    # no branch with overrides
    b.u32(0)                    # no branch using the defaults
    with open(stem + "_security.rpo", "wb") as out:
        out.write(body_only_file(2, "s", b))


if __name__ == "__main__":
    main()
