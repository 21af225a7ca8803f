#!/usr/bin/python3
"""Builds request-buffer bodies of the item framework's field classes and of
the server database location, independently of the C++ code, from the
member tables of the records (field order and wire type of each member).
The C++ tests build the same records member by member (FieldImageTest.cpp
names the fixture each mode describes).

    field_image.py MODE

MODE is one of the keys of MODES below. Prints the body as upper-case hex
bytes separated by blanks.
"""
import struct
import sys


def code(text):
    """A four-character code: the first character in the top byte."""
    return struct.unpack(">I", text.encode("ascii"))[0]


def u8(v):
    return struct.pack("<B", v)


def i16(v):
    return struct.pack("<h", v)


def u32(v):
    return struct.pack("<I", v)


def i32(v):
    return struct.pack("<i", v)


def string(text):
    data = text.encode("utf-8")
    return u32(len(data)) + data


def base(record_id, save=0, marked=0):
    """Record base: id, requires-save byte, marked-for-deletion byte."""
    return u32(record_id) + u8(save) + u8(marked)


def counted(items):
    """Counted list form: i32 count, then the items."""
    return i32(len(items)) + b"".join(items)


def slotted(slots):
    """Slotted form: count, then per slot a presence byte and the item."""
    out = i32(len(slots))
    for slot in slots:
        out += u8(0) if slot is None else u8(1) + slot
    return out


# ---------------------------------------------------------------- display names
# Display name: record base (the field code is the id), name.
def display_name(field, name, save=0):
    return base(code(field), save) + string(name)


# Lookup pair: search text, replacement text, field code (u32).
def lookup_pair(search, replacement, field):
    return string(search) + string(replacement) + u32(code(field))


# ---------------------------------------------------------------- item names
# Entry: record base, index value (u32), name, value-list id (u32).
def item_name(record_id, index, name, value_list, save=0, marked=0):
    return base(record_id, save, marked) + u32(index) + string(name) + u32(value_list)


# Edit entry: the entry, replacement-target byte, second flag byte,
# replacement index (u32), extra text.
def edit_obj(entry, target, second, replacement, extra):
    return entry + u8(target) + u8(second) + u32(replacement) + string(extra)


# Tracked list form: count, primary direction (i16), primary key (i32),
# secondary key (i32), entity type (u32), owns-items (u8), secondary
# direction (i16), items.
def tracked_list(items, entity, primary_key=0, primary_dir=1, secondary_key=-1, secondary_dir=1, owns=1):
    return (i32(len(items)) + i16(primary_dir) + i32(primary_key) + i32(secondary_key) + u32(entity) +
            u8(owns) + i16(secondary_dir) + b"".join(items))


# Entry list: value-list id (u32), keep-view byte, the tracked list form.
def item_name_list(value_list, keep_view, items, entity):
    return u32(value_list) + u8(keep_view) + tracked_list(items, entity)


# Edit list: its byte, then the entry list form.
def edit_list(flag, value_list, items, entity):
    return u8(flag) + item_name_list(value_list, 0, items, entity)


# Value-list name: record base, name.
def value_list_name(record_id, name):
    return base(record_id) + string(name)


# ---------------------------------------------------------------- field security
# Rule: table id (u32), field id (u32), mode (i16), restriction (i16).
def security_rule(table, field, mode, restriction):
    return u32(code(table)) + u32(field) + i16(mode) + i16(restriction)


# ---------------------------------------------------------------- relational rules
# Rule: parent value (u32), count (u32), excluded values (u32 each).
def parent_child_rule(parent, excluded):
    return u32(parent) + u32(len(excluded)) + b"".join(u32(v) for v in excluded)


# Relationship: record base, parent entity (u32), child entity (u32),
# parent field (i32), child field (i32), rule count (u32), rules.
def relationship(record_id, parent_entity, child_entity, parent_field, child_field, rules, marked=0):
    return (base(record_id, 0, marked) + u32(code(parent_entity)) + u32(code(child_entity)) +
            i32(parent_field) + i32(child_field) + u32(len(rules)) + b"".join(rules))


# ---------------------------------------------------------------- pre-version-7
# Definition: record base, position (i16), name, type (i16), option (i16),
# trailing value (i16), then the entry list form of its pop-up items.
def definition(record_id, position, name, field_type, option, items_form, trailing=255):
    return (base(record_id) + i16(position) + string(name) + i16(field_type) + i16(option) +
            i16(trailing) + items_form)


# Field default: field code (u32), required byte, default-allowed byte,
# value (u32).
def field_default(field, required, allowed, value):
    return u32(code(field)) + u8(required) + u8(allowed) + u32(value)


# Drop-down: i32 count, i32 selected index, per entry data (u32) and text.
def dropdown(selected, entries):
    return i32(len(entries)) + i32(selected) + b"".join(u32(d & 0xFFFFFFFF) + string(t) for d, t in entries)


# Row: the field default, title, drop-down, state (i16).
def default_row(default, title, drop, state):
    return default + string(title) + drop + i16(state)


# ---------------------------------------------------------------- location
# Location: type (i16), name, user name, password, extra text 1,
# directory, vendor (i16), host name, port, extra text 2.
def location(db_type, name, user, password, extra1, directory, vendor, host, port, extra2):
    return (i16(db_type) + string(name) + string(user) + string(password) + string(extra1) +
            string(directory) + i16(vendor) + string(host) + string(port) + string(extra2))


OPEN = item_name(7, 1, "Open", 3)
CLOSED = item_name(9, 2, "Closed", 3, save=1)
EDIT_KEPT = edit_obj(item_name(4, 1, "Kept", 3), 1, 0, 0, "")
EDIT_GONE = edit_obj(item_name(5, 2, "Gone", 3, marked=1), 0, 1, 1, "extra")
RULE_ADD = security_rule("dfct", 7, 1, 2)
RULE_VIEW = security_rule("tstc", 9, 2, 2)
REL_A = relationship(12, "dfct", "dfct", 1, 2,
                     [parent_child_rule(7, [3, 4]), parent_child_rule(8, [])])
REL_B = relationship(13, "dfct", "devt", 2, 3, [], marked=1)
POPUP_ITEMS = item_name_list(0, 1, [OPEN, CLOSED], 0)
DEF_POPUP = definition(5, 1, "Priority", 1, 1, POPUP_ITEMS)
DEF_EDITBOX = definition(6, 2, "Ticket", 2, 2, item_name_list(0, 1, [], 0))
DEF_EDIT = definition(8, 3, "Area", 1, 1, edit_list(1, 0, [EDIT_KEPT, EDIT_GONE], 0))
DEFAULT_PRIO = field_default("prio", 1, 1, 7)
DEFAULT_DATE = field_default("date", 0, 1, 1)
ROW_PRIO = default_row(DEFAULT_PRIO, "Priority",
                       dropdown(0, [(0, "<unchecked>"), (1, "<checked>")]), 3)
ROW_DATE = default_row(DEFAULT_DATE, "Date", dropdown(0, [(-4, "<blank>")]), 0)

MODES = {
    "display_name": display_name("summ", "Title", save=1),
    "display_name_list": counted([display_name("desc", "Details"), display_name("summ", "Title")]),
    "lookup_list": u32(2) + lookup_pair("Summary", "Title", "summ") + lookup_pair("Title", "Heading", "summ"),
    "item_name": OPEN,
    "item_name_list": item_name_list(3, 1, [OPEN, CLOSED], code("dfct")),
    "edit_obj": EDIT_GONE,
    "edit_list": edit_list(1, 3, [EDIT_KEPT, EDIT_GONE], code("dfct")),
    "value_list_name": value_list_name(3, "Status"),
    "value_list_name_list": counted([value_list_name(3, "Status"), value_list_name(4, "Area")]),
    "security_rule": RULE_ADD,
    "security_list": slotted([RULE_ADD, RULE_VIEW]),
    "security_list_gap": slotted([RULE_ADD, None, RULE_VIEW]),
    "security_list_empty": slotted([]),
    "parent_child_rule": parent_child_rule(7, [3, 4]),
    "relationship": REL_A,
    "relationship_list": u32(2) + REL_A + REL_B,
    "definition": DEF_POPUP,
    "definition_edit": DEF_EDIT,
    "definition_list": counted([DEF_POPUP, DEF_EDITBOX]),
    "field_default": DEFAULT_PRIO,
    "field_default_list": slotted([DEFAULT_PRIO, DEFAULT_DATE]),
    "field_default_list_gap": slotted([DEFAULT_PRIO, None, DEFAULT_DATE]),
    "default_row": ROW_PRIO,
    "default_row_list": slotted([ROW_PRIO, ROW_DATE]),
    "location": location(4, "scm", "admin", "Pw-Loc-1", "e1", "/srv/db", 3, "db.example.com", "5432", "e2"),
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in MODES:
        sys.stderr.write("usage: field_image.py " + " | ".join(MODES) + "\n")
        return 2
    print(" ".join("%02X" % b for b in MODES[sys.argv[1]]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
