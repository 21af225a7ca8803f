#!/usr/bin/python3
"""Builds the request-buffer body of a user-directory user, a server user
detail and a cached user detail, independently of the C++ code, from the
member tables of the three records (field order and wire type of each
member). The record is the fixture user FIXTURE below, which the C++ tests
build member by member.

    user_image.py vkuser | detail | cached

Prints the body as upper-case hex bytes separated by blanks.
"""
import struct
import sys

# Wire types: u8, u32, i32, str, dt (set byte + double), base (record id,
# requires-save byte, marked-for-deletion byte), notes (a string whose CR LF
# become LF when the notes line-end flag is set), and the nested forms.
VKUSER = [
    ("base", "base"), ("first", "str"), ("last", "str"), ("login", "str"),
    ("password", "str"), ("notes", "notes"), ("customer", "u8"),
    ("last_logout", "dt"), ("company", "str"), ("address", "str"),
    ("active", "u8"), ("outside_change", "u8"), ("rights", "str"),
    ("password_changed", "dt"), ("password_must_change", "u8"),
    ("directory_server", "u32"), ("user_number", "i32"),
    ("phones", "phones"), ("emails", "emails"), ("old_passwords", "oldpw"),
    ("old_names", "strlist"), ("last_modify", "dt"),
    ("can_change_password", "u8"), ("single_sign_on", "u8"),
    ("initials", "str"),
]
DETAIL = VKUSER + [
    ("kp_user", "str"), ("kp_password", "str"), ("group_ids", "ids"),
    ("working_dirs", "workdirs"),
]
CACHED = DETAIL + [
    ("cached_dt1", "dt"), ("cached_dt2", "dt"), ("cached_byte", "u8"),
    ("cached_text", "str"),
]

FIXTURE = {
    "base": (42, 1, 0),
    "first": "Ann", "last": "Lee", "login": "alee", "password": "Pw-Fixture-1",
    "notes": "line1\r\nline2", "notes_lf": True, "customer": 1,
    "last_logout": (True, 63000000000.5), "company": "Acme",
    "address": "1 Road\r\nTown", "active": 1, "outside_change": 0,
    "rights": "2,3", "password_changed": (True, 63100000000.0),
    "password_must_change": 1, "directory_server": 7, "user_number": -3,
    # (base, user id, type, number)
    "phones": [((5, 0, 0), 42, 2, "555-1234"),
               ((0xFFFFFFFF, 0, 0), 42, 5, "0170")],
    # (base, user id, type, address)
    "emails": [((9, 0, 1), 42, 1, "ann@example.com")],
    # (base, user id, password, last used)
    "old_passwords": [((11, 1, 0), 42, "Old-Secret-2", (True, 63050000000.0))],
    "old_names": ["annl", "a.lee"],
    "last_modify": (True, 63200000000.0),
    "can_change_password": 0, "single_sign_on": 1, "initials": "Q",
    "kp_user": "ann.kp", "kp_password": "Kp-Secret-3", "group_ids": [3, 5],
    # (repository path, branch id, machine, directory, recursive)
    "working_dirs": [("Main/src", 0, "PC1", "C:\\w", 1),
                     ("Main/doc", 2, "pc2", "/home/ann/doc", 0)],
    "cached_dt1": (True, 63300000000.25), "cached_dt2": (False, 0.0),
    "cached_byte": 7, "cached_text": "cached",
}


def u8(v):
    return struct.pack("<B", v)


def u32(v):
    return struct.pack("<I", v)


def i32(v):
    return struct.pack("<i", v)


def string(text):
    data = text.encode("utf-8")
    return u32(len(data)) + data


def date_time(value):
    is_set, seconds = value
    return u8(1 if is_set else 0) + struct.pack("<d", seconds)


def base(value):
    record_id, requires_save, marked = value
    return u32(record_id) + u8(requires_save) + u8(marked)


def counted(items, encode):
    return i32(len(items)) + b"".join(encode(item) for item in items)


def encode(kind, value, record):
    if kind == "base":
        return base(value)
    if kind == "u8":
        return u8(value)
    if kind == "u32":
        return u32(value)
    if kind == "i32":
        return i32(value)
    if kind == "str":
        return string(value)
    if kind == "notes":
        return string(value.replace("\r\n", "\n") if record["notes_lf"] else value)
    if kind == "dt":
        return date_time(value)
    if kind in ("phones", "emails"):
        return counted(value, lambda e: base(e[0]) + u32(e[1]) + u32(e[2]) + string(e[3]))
    if kind == "oldpw":
        return counted(value, lambda e: base(e[0]) + u32(e[1]) + string(e[2]) + date_time(e[3]))
    if kind == "strlist":
        return counted(value, string)
    if kind == "ids":
        return u32(4) + u32(len(value)) + b"".join(u32(v) for v in value)
    if kind == "workdirs":
        return counted(value, lambda w: string(w[0]) + u32(w[1]) + string(w[2]) + string(w[3]) + u8(w[4]))
    raise ValueError(kind)


def body(table, record):
    return b"".join(encode(kind, record[name], record) for name, kind in table)


def main():
    tables = {"vkuser": VKUSER, "detail": DETAIL, "cached": CACHED}
    data = body(tables[sys.argv[1]], FIXTURE)
    print(" ".join("%02X" % b for b in data))


if __name__ == "__main__":
    main()
