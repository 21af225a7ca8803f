#!/usr/bin/python3
"""Builds request-buffer bodies of the user directory's records and of the
record list, independently of the C++ code, from the member tables of the
records (field order and wire type of each member): a user-directory user,
a server user detail and a cached user detail (the fixture user FIXTURE
below), a list of two users, the password rules, both options records, a
log message, a directory server, and record lists. The C++ tests build the
same records member by member.

    user_image.py vkuser | detail | cached | userlist | password_rules |
                  lsdb_options | server_options | log_message | ldap_server |
                  recordlist_empty | recordlist | recordlist_phone

Prints the body as upper-case hex bytes separated by blanks.

    user_image.py forms32 <folder>

Rewrites the data files (*.KRT) of a user directory folder in the forms the
original 32-bit writer stored: its long had 32 bits, so an unsigned value
from 2147483648 up in a numeric column (4294967295, "none") was stored as
its signed form, right-aligned ("        -1"). Every other byte stays. Then
reads every table back with dbfread, an independent reader, checks that it
gives each such column the signed value and every other column as before,
and prints "<columns rewritten> <tables>".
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


# A second, plain user for the two-user list.
SECOND = {
    "base": (43, 0, 0),
    "first": "Bob", "last": "Ng", "login": "bng", "password": "Pw-Second-6",
    "notes": "", "notes_lf": False, "customer": 0,
    "last_logout": (False, 0.0), "company": "", "address": "", "active": 0,
    "outside_change": 1, "rights": "1,2,3", "password_changed": (True, 63150000000.0),
    "password_must_change": 0, "directory_server": 0xFFFFFFFF, "user_number": 0,
    "phones": [], "emails": [], "old_passwords": [], "old_names": [],
    "last_modify": (False, 0.0), "can_change_password": 1, "single_sign_on": 0,
    "initials": "",
}


def i16(v):
    return struct.pack("<h", v)


def u16(v):
    return struct.pack("<H", v)


def f64(v):
    return struct.pack("<d", v)


def fields(pairs):
    """Encodes (wire type, value) pairs in order."""
    simple = {"u8": u8, "i16": i16, "u16": u16, "u32": u32, "i32": i32,
              "str": string, "dt": date_time, "base": base, "f64": f64}
    return b"".join(simple[kind](value) for kind, value in pairs)


# Password rules: four minimums (i32), two name flags (u8), expiry days,
# reuse option and reuse days (i16).
PASSWORD_RULES = [("i32", 8), ("i32", 2), ("i32", 1), ("i32", 1), ("u8", 1),
                  ("u8", 0), ("i16", 90), ("i16", 2), ("i16", 30)]

# The user directory's options: levels, start-up bytes, port (written
# unsigned), communication password, warnings, directory-server support
# (written unsigned), synchronisation frequency and time, rename flag, then
# the password rules.
LSDB_OPTIONS = [("i16", 3), ("i16", 2), ("u8", 1), ("u8", 0), ("u8", 1),
                ("u16", 50000), ("str", "Comm-Secret-4"), ("u8", 0), ("u8", 1),
                ("u32", 0x80000001), ("i16", 15), ("dt", (True, 63400000000.0)),
                ("u8", 0)] + PASSWORD_RULES

# The user-directory server's options in the order of their form: members
# 1-6, 17, 7-9, 11-16, 18-29, 31-41, 10, 42-47, 49, 50, 48. Member 30 is
# not part of it.
SERVER_OPTIONS = [
    ("i16", 30), ("i16", 1), ("i16", 2), ("i16", 3), ("str", "admin@example.com"),
    ("u8", 1), ("u8", 1), ("str", "smtp.example.com"), ("str", "smtp-user"),
    ("str", "Smtp-Secret-7"), ("u8", 0), ("str", "Mapi-Secret-8"), ("str", "mapi"),
    ("str", "Welcome"), ("u8", 1), ("u8", 0), ("str", "return@example.com"),
    ("u8", 1), ("u8", 0), ("i16", 4), ("i16", 20), ("u8", 1), ("str", "Ls-Secret-9"),
    ("i16", 3), ("str", "m26"), ("u8", 1), ("str", "m28"), ("str", "m29"),
    ("str", "m31"), ("u8", 7), ("str", "m33"), ("u8", 1), ("i16", 12), ("u8", 0),
    ("i16", -4), ("u8", 1), ("str", "sender@example.com"), ("i16", 2),
    ("str", "reply@example.com"), ("u16", 587), ("u8", 1), ("str", "pop.example.com"),
    ("i16", 995), ("i16", 5), ("i16", 30), ("str", "tracker"),
    ("str", "Track-Secret-10"), ("u8", 1), ("str", "account"),
]

# A message of the user directory's log: record base, date-time, level,
# text, error number, user name.
LOG_MESSAGE = [("base", (17, 0, 1)), ("dt", (True, 63500000000.75)), ("i16", 4),
               ("str", "Login failed: \u00e4"), ("i32", -2), ("str", "alee")]

# A directory server after the tracked-item base.
LDAP_SERVER = [
    ("base", (3, 1, 0)), ("u32", 2), ("u8", 0), ("str", "Main LDAP"),
    ("str", "dc=example,dc=com"), ("str", "ldap1"), ("i16", 636), ("str", "ldap2"),
    ("i16", 389), ("u8", 1), ("u8", 0), ("str", "svc"),
    ("str", "cn=svc,dc=example,dc=com"), ("str", "Bind-Secret-5"), ("u8", 1),
    ("str", "sAMAccountName"), ("str", "mail"), ("str", "example.com"), ("u32", 1),
    ("u32", 5),
]

# Record lists. Codes are four characters, stored as a little-endian u32 of
# the characters read most significant first.
def code(text):
    return int.from_bytes(text.encode("ascii"), "big")


ELLIPSIS = "\u2026\u200f"


def text_cell(text, limit=0):
    """A text cell: presence byte, then the text cut to limit characters
    (limit - 2 characters and the two-character ellipsis) when the limit is
    3 or more."""
    if text is None:
        return u8(0)
    if limit >= 3 and len(text) > limit - 2:
        text = text[:limit - 2] + ELLIPSIS
    return u8(1) + string(text)


def record_list(columns, settings, rows, web_code):
    out = i32(len(columns))
    for entity, field, data_type, title in columns:
        out += u32(code(entity)) + u32(field) + u32(data_type) + string(title)
    out += u32(code(web_code)) + u16(settings[0]) + u16(settings[1])
    out += i32(settings[2]) + i32(settings[3])
    out += i32(len(rows))
    for (record_id, entity, flags, access, state, folder), cells in rows:
        out += u32(record_id) + u32(code(entity)) + u32(flags) + i32(access)
        out += u32(state) + u32(folder) + i32(len(cells)) + b"".join(cells)
    return out


def record_list_cells():
    """Text cells cut at limit 10, a null and an empty text, type 20
    carrying nothing, a plain value, a double, a date-time, a column of
    another record kind (nothing carried), and a row without cells."""
    columns = [("dfct", 1, 2, "Title"), ("dfct", 2, 13, "Note"), ("dfct", 3, 20, "None"),
               ("dfct", 4, 1, "Plain"), ("dfct", 5, 4, "Double"), ("dfct", 6, 26, "When"),
               ("tstc", 7, 2, "Foreign"), ("task", 8, 33, "Task text")]
    rows = [
        ((10, "dfct", 1, -1, 3, 0xFFFFFFFF),
         [text_cell("Hello World!", 10), text_cell(None), b"", u32(77),
          u8(1) + f64(2.5), u8(1) + date_time((True, 63600000000.0)), b"",
          text_cell("\u00e4bc", 10)]),
        ((11, "dfct", 0, 0, 0xFFFFFFFF, 12),
         [text_cell(""), text_cell("x", 10), b"", u32(0xFFFFFFFF), u8(0), u8(0), b"",
          text_cell(None)]),
        ((12, "dfct", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF), []),
    ]
    return record_list(columns, (2, 3, 7, -5), rows, "dfct")


def phone_list_cell(entries):
    """Entry count, then per entry the low byte of the type and its 33-byte
    number field (text, terminator, zero fill) with the length 33."""
    out = u8(1) + u32(len(entries))
    for phone_type, number in entries:
        field = number.encode("ascii")[:32].ljust(33, b"\0")
        out += u8(phone_type & 0xFF) + u32(33) + field
    return out


def record_list_phone():
    columns = [("lsus", 1, 29, "Phones"), ("lsus", 2, 7, "Work"), ("lsus", 3, 30, "None")]
    phone = base((5, 0, 0)) + u32(42) + u32(1) + string("555-1234")
    rows = [((42, "lsus", 0, 0, 0xFFFFFFFF, 0xFFFFFFFF),
             [phone_list_cell([(1, "555-1234"), (0x105, "0170-" + "9" * 27)]),
              u8(1) + phone, u8(0)])]
    return record_list(columns, (1, 1, 0, -1), rows, "lsus")


def forms32(folder):
    """The 32-bit writer's forms of every numeric column; see the top."""
    import glob
    import os
    from dbfread import DBF

    paths = sorted(glob.glob(os.path.join(folder, "*.KRT")))
    before = {p: [dict(r) for r in DBF(p, raw=True, load=True).records] for p in paths}
    rewritten = {}
    live = {}  # the file rows dbfread gives as records, in order
    for path in paths:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        rows, header, length = struct.unpack_from("<IHH", data, 4)
        columns = []
        at, offset = 32, 1
        while at + 32 <= header and data[at] != 0x0D:
            name = data[at:at + 11].split(b"\0")[0].decode("ascii")
            kind, width = chr(data[at + 11]), data[at + 16]
            columns.append((name, kind, offset, width))
            offset += width
            at += 32
        live[path] = [r for r in range(rows) if data[header + r * length] != ord("*")]
        for row in range(rows):
            start = header + row * length
            for name, kind, offset, width in columns:
                text = data[start + offset:start + offset + width].decode("ascii", "replace").strip()
                if kind != "N" or not text.isdigit() or not 2**31 <= int(text) < 2**32:
                    continue
                signed = str(int(text) - 2**32).rjust(width).encode("ascii")
                data[start + offset:start + offset + width] = signed
                rewritten[(path, row, name)] = int(text) - 2**32
        with open(path, "wb") as f:
            f.write(data)
    # dbfread reads the signed values where they were written, and every
    # other column as it was.
    for path in paths:
        table = DBF(path, load=True)
        raw = DBF(path, raw=True, load=True)
        for row, values, old, now in zip(live[path], table.records, before[path], raw.records):
            for name in values:
                if (path, row, name) in rewritten:
                    assert values[name] == rewritten[(path, row, name)], (path, row, name, values[name])
                else:
                    assert now[name] == old[name], (path, row, name)
    print(len(rewritten), len(paths))


def main():
    if sys.argv[1] == "forms32":
        forms32(sys.argv[2])
        return
    tables = {"vkuser": VKUSER, "detail": DETAIL, "cached": CACHED}
    mode = sys.argv[1]
    if mode in tables:
        data = body(tables[mode], FIXTURE)
    elif mode == "userlist":
        data = i32(2) + body(VKUSER, FIXTURE) + body(VKUSER, SECOND)
    elif mode == "recordlist_empty":
        data = record_list([], (1, 1, 0, -1), [], "\0\0\0\0")
    elif mode == "recordlist":
        data = record_list_cells()
    elif mode == "recordlist_phone":
        data = record_list_phone()
    else:
        data = fields({"password_rules": PASSWORD_RULES, "lsdb_options": LSDB_OPTIONS,
                       "server_options": SERVER_OPTIONS, "log_message": LOG_MESSAGE,
                       "ldap_server": LDAP_SERVER}[mode])
    print(" ".join("%02X" % b for b in data))


if __name__ == "__main__":
    main()
