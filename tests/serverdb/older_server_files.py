#!/usr/bin/python3
"""Writes server database files of the older format versions, independently
of the C++ code, from the files' format tables: a list file is its version
byte, its letter, an 11-byte request header ('g', u32 0, u16 0, u32 flags)
and the body; the mail queue and the server log are their version byte and
letter followed by framed records (u32 n, n bytes, u32 n) and a u32 0.

    older_server_files.py report-v1 PATH    a version-1 report file
    older_server_files.py triggers-v1 PATH  a version-1 trigger file
    older_server_files.py triggers-v2 PATH  a version-2 trigger file
    older_server_files.py mail-v1 PATH      a version-1 mail queue
    older_server_files.py log-v1 PATH       a version-1 server log

The values are those the tests of these files expect (see the functions).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scm"))
from rule_image import (ALL_ONES, date_rule, date_time, f64, i16, i32, rule, string_list, text, u8,  # noqa: E402
                        u32, user_rule)

UTF8_FLAG = 0x400
EVENT_TYPES = 31


def list_file(version, letter, body, flags=UTF8_FLAG):
    header = b"g" + u32(0) + bytes([0, 0]) + u32(flags)
    return bytes([version]) + letter.encode() + header + body


def framed_file(version, letter, bodies, sentinel=False):
    data = bytes([version]) + letter.encode() + (u32(0) if sentinel else b"")
    for body in bodies:
        data += u32(len(body)) + body + u32(len(body))
    return data + u32(0)


def text_rule(field_id, words, does, regex, case):
    return rule(1, field_id, 0, text(words) + u8(does) + u8(regex) + u8(case))


def no_dates():
    return date_rule(ALL_ONES, None, None, 0, 1, 0, 0, 0, 0)


def legacy_history_rule(selected, users):
    """History-match rule of a version-1 report file: u32 selection length,
    the selection, two flags, a bare list of user names, the date rule."""
    selection = bytes(1 if t in selected else 0 for t in range(1, EVENT_TYPES + 1)) if selected else b""
    return rule(9, 0, 0, u32(len(selection)) + selection + u8(0) + u8(1) + string_list(users) + no_dates())


def current_history_rule(selected, users):
    """The same in the current form: an i16 value and a whole user rule."""
    selection = bytes(1 if t in selected else 0 for t in range(1, EVENT_TYPES + 1)) if selected else b""
    return rule(9, 0, 0, u32(len(selection)) + selection + u8(1) + u8(0) + i16(1) +
                user_rule(ALL_ONES, users, 0, 0, 0) + no_dates())


def report_v1():
    """Two reports: history "Everyone" (id 3, a legacy history-match rule
    with no user names on check-in, then one with "ann" and "bob", presence
    byte 0) and trend "By week" (id 5, group-by 2, flag 0); next id 9."""
    history = (i32(0) + u32(3) + text("Everyone") + u8(1) + text("all users") +
               u32(2) + legacy_history_rule({6}, []) + legacy_history_rule(set(), ["ann", "bob"]) +
               i32(4) + bytes([1, 0, 1, 0]) + u32(4) + u32(1) + i32(77) + u8(0))
    trend = (i32(1) + u32(5) + text("By week") + u8(0) + text("") + u32(0) + i32(1) + i32(2) + u8(0))
    return list_file(1, "P", u32(2) + history + trend + u32(9))


def legacy_recipient(record_id, name, address, system, kind):
    return u8(0) + u32(record_id) + text(name) + text(address) + i16(system) + i16(kind)


def trigger_head(record_id, name, description):
    return u32(record_id) + text(name) + u32(0x10203) + text(description) + u8(4)


def triggers_v1():
    """"Mail on add" (id 1): rule text "*.doc", flags a 1 and b 0, after
    event 3, enabled, e-mail to Ann (SMTP) and Bob (other) with options
    1 0 1, marker 5 and three templates. "Run on remove" (id 2): rule "x*",
    before event 9, disabled, script "cleanup.sh" with one stored recipient
    that a script drops."""
    mail = (trigger_head(1, "Mail on add", "notify") + text("*.doc") + u8(1) + u8(0) +
            u8(1) + i16(3) + u8(1) + u8(7) +
            u8(1) + text("ignored") + u32(2) + legacy_recipient(11, "Ann", "ann@example.org", 1, 1) +
            legacy_recipient(12, "Bob", "bob@example.org", 3, 2) + bytes([1, 0, 1]) + u32(5) +
            text("S %QSCM_USER%") + text("B") + text("F %QSCM_FILE%"))
    script = (trigger_head(2, "Run on remove", "") + text("x*") + u8(0) + u8(1) +
              u8(0) + i16(9) + u8(0) + u8(0) +
              u8(0) + text("cleanup.sh") + u32(1) + legacy_recipient(13, "Cy", "cy@example.org", 1, 1) +
              bytes([0, 0, 0]) + u32(0xFFFFFFFE) + text("") + text("") + text(""))
    return list_file(1, "G", u32(2) + mail + script)


def recipient_v2(record_id, name, address, system, kind):
    # the record base, name, address, two i16 and the flag; no final u32
    return u32(record_id) + u8(0) + u8(0) + text(name) + text(address) + i16(system) + i16(kind) + u8(0)


def triggers_v2():
    """"Guard" (id 4): a text pre-condition "*.tmp" and a history-match
    trigger-when rule for "dee"; actions deny "No temp files", e-mail to
    Dee (marker -2), custom field 9 set to "done" (no setting in this
    version), an action of type 7, state 4 "Closed". Each action carries
    the older forms' u32 after its type."""
    actions = [
        i32(1) + u32(0xAAAA) + text("No temp files"),
        i32(4) + u32(0xBBBB) + u8(1) + i32(1) + recipient_v2(21, "Dee", "dee@example.org", 1, 1) +
        bytes([0, 1, 0]) + i32(-2) + text("") + text("") + text(""),
        i32(5) + u32(0xCCCC) + i32(1) + u32(9) + i32(0) + text("done"),
        i32(7) + u32(0xDDDD),
        i32(6) + u32(0xEEEE) + u32(4) + text("Closed"),
    ]
    guard = (trigger_head(4, "Guard", "keep out") + u8(0) + i16(6) + u8(1) + u8(0) +
             u32(1) + text_rule(4, "*.tmp", 1, 0, 0) + u32(1) + current_history_rule({6, 9}, ["dee"]) +
             u32(len(actions)) + b"".join(actions))
    return list_file(2, "G", u32(1) + guard)


def mail_body_v1(record_id, deleted, attempts, recipients):
    """Version-1 body: no second time and no status text."""
    body = u32(record_id) + u8(deleted) + i16(attempts) + date_time(63850000000.0)
    body += text("from@example.org") + text("Subject %d" % record_id) + text("Body") + text("") + u8(1) + u8(0)
    body += u32(len(recipients))
    for rid, name, deleted_flag in recipients:
        body += u8(deleted_flag) + u32(rid) + text(name) + text(name.lower() + "@example.org") + i16(1) + i16(1) + u8(0)
    return body


def mail_v1():
    """Messages 1 (live, to Ann) and 2 (deleted), 3 (live, to Bob; Cy deleted)."""
    return framed_file(1, "M", [mail_body_v1(1, 0, 0, [(1, "Ann", 0)]), mail_body_v1(2, 1, 0, [(1, "Ann", 0)]),
                                mail_body_v1(3, 0, 2, [(1, "Bob", 0), (2, "Cy", 1)])])


def log_v1():
    """Two entries of levels 2 and 4, one second apart, "first" and "second"."""
    bodies = []
    for n, (level, words) in enumerate([(2, "first"), (4, "second")]):
        bodies.append(i32(level) + date_time(63850000000.0 + n) + text(words) + i32(n) + text("u") +
                      text("") + text("\r\n"))
    return framed_file(1, "L", bodies, sentinel=True)


CASES = {"report-v1": report_v1, "triggers-v1": triggers_v1, "triggers-v2": triggers_v2, "mail-v1": mail_v1,
         "log-v1": log_v1}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as out:
        out.write(CASES[sys.argv[1]]())
