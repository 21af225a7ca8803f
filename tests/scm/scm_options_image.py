#!/usr/bin/python3
"""Builds the request-buffer body of a server options record, independently
of the C++ code, from the member table of the options record: number, wire
type and default of each of the 76 members in their order.

    scm_options_image.py default PASSWORD   the default record, with PASSWORD
                                            as the configured super-user password
    scm_options_image.py distinct           every member set to a value of its own:
                                            i16 1000+n, u16 40000+n, u32 70000+n,
                                            u8 n, string "m<n>", the date-time
                                            set to n*86400+0.25 seconds, the
                                            exclusions "*.obj;*.exe", the
                                            extension list c->2, h->3

Prints the body as upper-case hex bytes separated by blanks.
"""
import struct
import sys

# (number, wire type, default). "pw" is the configured password; "excl" the
# exclusions written as text; "extlist" the extension-to-type list; "dt" a
# date-time (set byte and double).
MEMBERS = [
    (1, "i16", 0), (2, "i16", 0), (3, "i16", 0), (4, "str", ""),
    (5, "u8", 0), (6, "u8", 0), (7, "str", ""), (8, "str", ""), (9, "str", ""),
    (10, "u8", 0), (11, "str", ""), (12, "str", ""), (13, "u8", 0), (14, "u8", 0),
    (15, "str", ""), (16, "u8", 0), (17, "u8", 1), (18, "i16", 1), (19, "u8", 0),
    (20, "u8", 1), (21, "str", ""), (22, "u8", 0), (23, "u8", 0), (24, "u8", 0),
    (25, "i16", 0), (26, "u8", 0), (27, "i16", 128), (28, "u8", 0), (29, "u8", 0),
    (30, "u8", 0), (31, "u32", 8), (32, "u32", 0), (33, "u32", 0), (34, "u32", 0),
    (35, "u32", 0), (36, "str", ""), (37, "pw", None), (38, "str", "localhost"),
    (39, "u16", 5100), (40, "str", ""), (41, "i16", 1), (42, "i16", 0),
    (43, "str", "Drevanta SCM"), (44, "str", ""), (45, "u8", 0), (46, "u8", 0),
    (47, "str", ""), (48, "str", ""), (49, "i16", 0), (50, "u8", 1),
    (51, "excl", ""), (52, "extlist", []), (53, "u8", 1), (54, "i16", 128),
    (55, "i16", 128), (56, "i16", 70), (57, "u8", 0), (58, "dt", None),
    (59, "str", ""), (60, "str", ""), (61, "str", ""), (62, "str", ""),
    (63, "str", ""), (64, "u8", 0), (65, "u8", 1), (66, "i16", 1), (67, "u8", 0),
    (68, "i16", 2), (69, "u8", 0), (70, "str", ""), (71, "i16", 0), (72, "str", ""),
    (73, "str", ""), (74, "u8", 1), (75, "i16", 0), (76, "u8", 0),
]


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def ext_list(items):
    out = struct.pack("<I", len(items))
    for extension, file_type in items:
        out += string(extension) + struct.pack("<i", file_type)
    return out


def encode(kind, value):
    if kind == "i16":
        return struct.pack("<h", value)
    if kind == "u16":
        return struct.pack("<H", value)
    if kind == "u32":
        return struct.pack("<I", value)
    if kind == "u8":
        return struct.pack("<B", value)
    if kind in ("str", "pw", "excl"):
        return string(value)
    if kind == "extlist":
        return ext_list(value)
    if kind == "dt":
        is_set, seconds = value
        return struct.pack("<Bd", 1 if is_set else 0, seconds)
    raise ValueError(kind)


def default_value(number, kind, default, password):
    if kind == "pw":
        return password
    if kind == "dt":
        return (False, 0.0)
    return default


def distinct_value(number, kind):
    return {
        "i16": 1000 + number,
        "u16": 40000 + number,
        "u32": 70000 + number,
        "u8": number,
        "str": "m%d" % number,
        "pw": "m%d" % number,
        "excl": "*.obj;*.exe",
        "extlist": [("c", 2), ("h", 3)],
        "dt": (True, number * 86400 + 0.25),
    }[kind]


def main(argv):
    assert [m[0] for m in MEMBERS] == list(range(1, 77))
    if len(argv) == 3 and argv[1] == "default":
        body = b"".join(encode(k, default_value(n, k, d, argv[2])) for n, k, d in MEMBERS)
    elif len(argv) == 2 and argv[1] == "distinct":
        body = b"".join(encode(k, distinct_value(n, k)) for n, k, _ in MEMBERS)
    else:
        sys.stderr.write(__doc__)
        return 2
    print(" ".join("%02X" % b for b in body))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
