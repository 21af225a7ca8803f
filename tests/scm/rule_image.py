#!/usr/bin/python3
"""Builds request-buffer bodies of rule lists, independently of the C++ code,
from the member tables of the rule classes: each rule is its i32 type code,
u32 field id and i32 category followed by the members of its class in table
order; a list is an i32 count followed by its rules.

    rule_image.py three    the list of an integer, a text and a history-match
                           rule, each with its default members
    rule_image.py every    one rule of every type 1 to 14 with the members
                           set to values of their own (the values below)

Prints the body as upper-case hex bytes separated by blanks.
"""
import struct
import sys

ALL_ONES = 0xFFFFFFFF


def u8(v):
    return struct.pack("<B", v)


def i16(v):
    return struct.pack("<h", v)


def u16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def f64(v):
    return struct.pack("<d", v)


def text(s):
    b = s.encode("utf-8")
    return u32(len(b)) + b


def date_time(seconds=None):
    # set byte, then the seconds since 0000-01-01 as a double
    return u8(0) + f64(0.0) if seconds is None else u8(1) + f64(seconds)


def string_list(items):
    return i32(len(items)) + b"".join(text(s) for s in items)


def id_array(ids):
    # item size, count, then each item as a 4-byte integer
    return u32(4) + u32(len(ids)) + b"".join(i32(v) for v in ids)


def rule(rule_type, field_id, category, members):
    return i32(rule_type) + u32(field_id) + i32(category) + members


def user_rule(field_id, users, mode, current, all_users):
    return rule(5, field_id, 0, string_list(users) + i16(mode) + u8(current) + u8(all_users))


def date_rule(field_id, start, through, mode, op, period, unit, amount, kind):
    return rule(6, field_id, 0, date_time(start) + date_time(through) + i16(mode) + i16(op) + i16(period) +
                i16(unit) + i32(amount) + i16(kind))


def history_rule(selected, all_actions, all_change, negation, author, date):
    selection = [1 if t in selected else 0 for t in range(1, 32)]
    members = u16(len(selection)) + bytes(selection) + u8(all_actions) + u8(all_change) + i16(negation)
    return rule(9, 0, 0, members + author + date)


def rule_list(rules):
    return i32(len(rules)) + b"".join(rules)


def three():
    integer = rule(2, ALL_ONES, 0, i32(0) + i32(0) + i16(0) + i16(1))
    text_rule = rule(1, ALL_ONES, 0, text("") + u8(1) + u8(0) + u8(0))
    history = history_rule(set(), 0, 0, 0, user_rule(ALL_ONES, [], 0, 0, 0),
                           date_rule(ALL_ONES, None, None, 0, 1, 0, 0, 0, 0))
    return rule_list([integer, text_rule, history])


def every():
    configuration = (u32(3) + u8(1) + u8(0) + text("Tracker") + text("10.0.0.1") + i32(8080) + text("Bugs") +
                     i32(2) + u32(5))
    return rule_list([
        rule(1, 4, 0, text("main*.c") + u8(0) + u8(1) + u8(1)),
        rule(2, 7, 0, i32(10) + i32(-20) + i16(1) + i16(4)),
        rule(3, 1003, 0, f64(2.5) + f64(-1.7e308) + i16(0) + i16(3)),
        rule(4, 1004, 0, string_list(["High", "Low"]) + i16(1) + u8(1)),
        user_rule(18, ["alice", "Bob"], 1, 1, 0),
        date_rule(1006, 63850000000.0, 63850086400.5, 1, 4, 3, 2, 7, 1),
        rule(7, 1007, 2, u8(1)),
        rule(8, 0, 0, u8(1) + u32(3) + text("Main/src") + u8(1)),
        history_rule({4, 8}, 0, 1, 1, user_rule(ALL_ONES, ["carol"], 0, 0, 0),
                     date_rule(ALL_ONES, None, None, 0, 1, 0, 1, 2, 3)),
        rule(10, 0, 0, u8(0) + u8(0) + id_array([4, 8]) + u8(1) + u8(0) + u8(1) + u8(1) + text("fix #12")),
        rule(11, 0, 0, u8(0) + u8(1) + u8(1) + text("REL_*")),
        rule(12, ALL_ONES, 0, i32(100) + i32(200) + u8(1) + i16(4) + configuration),
        rule(13, 16, 0, i32(0x1F) + u8(1)),
        rule(14, 5, 0, id_array([2, 3]) + i16(1) + u8(0)),
    ])


CASES = {"three": three, "every": every}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    print(" ".join("%02X" % b for b in CASES[sys.argv[1]]()))
