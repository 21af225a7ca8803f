#!/usr/bin/python3
"""Builds request-buffer bodies of triggers, trigger actions, named filters
and report definitions, independently of the C++ code, from the member
tables of their classes (rules come from rule_image.py, written the same
way).

    trigger_image.py new-trigger     a trigger as its constructor leaves it
    trigger_image.py full-trigger    a trigger with a pre-condition rule, a
                                     trigger-when rule and one action of each
                                     of the six types (the values below)
    trigger_image.py email-default   a default e-mail action's members
    trigger_image.py reports         a report list of a default history and a
                                     default trend report
    trigger_image.py filters         a named filter list of a public filter
                                     without rules and a private one with a
                                     user rule

Prints the body as upper-case hex bytes separated by blanks.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rule_image import ALL_ONES, date_time, f64, i16, i32, rule, rule_list, text, u8, u32, user_rule  # noqa: E402


def base(record_id=ALL_ONES, requires_save=0, marked=0):
    return u32(record_id) + u8(requires_save) + u8(marked)


# --- trigger actions: the type member, then the class's members ---

def deny(message):
    return i32(1) + text(message)


def comment(replace, words):
    return i32(2) + u8(replace) + text(words)


def script(command):
    return i32(3) + text(command)


def recipient(record_id, name, address, mail_system, kind):
    # record base, name, address, i16 mail system, i16 second value, flag byte, u32
    return base(record_id) + text(name) + text(address) + i16(mail_system) + i16(kind) + u8(0) + u32(0)


def email(recipients=None, options=(1, 0, 0), marker=-2, templates=("", "", "")):
    members = i32(4)
    if recipients is None:
        members += u8(0)
    else:
        members += u8(1) + i32(len(recipients)) + b"".join(recipients)
    members += bytes(options) + u32(marker & ALL_ONES)
    return members + b"".join(text(t) for t in templates)


def custom_field(setting, value=None):
    # the relative setting: date type, time type, relative option, amount,
    # minutes, then its date-time; a has-value byte and the value
    date_type, time_type, option, amount, minutes, saved = setting
    members = i32(5) + i32(date_type) + i32(time_type) + i32(option) + i32(amount) + i32(minutes) + date_time(saved)
    if value is None:
        return members + u8(0)
    return members + u8(1) + value


def date_value(field_id, seconds):
    # custom field value: type 6, field id, presence 0, the date-time
    return i32(6) + u32(field_id) + i32(0) + date_time(seconds)


def state(state_id, name):
    return i32(6) + u32(state_id) + text(name)


def action_list(actions):
    # each entry: the type code the list writes, then the action's members
    return i32(len(actions)) + b"".join(a[:4] + a for a in actions)


# --- triggers ---

def trigger(record=base(), name="", value=ALL_ONES, description="", option_a=0, after=1, event=1, enabled=1,
            option_b=0, option_c=0, pre=(), when=(), actions=()):
    return (record + text(name) + u32(value) + text(description) + u8(option_a) + u8(after) + i16(event) +
            u8(enabled) + u8(option_b) + u8(option_c) + rule_list(list(pre)) + rule_list(list(when)) +
            action_list(list(actions)))


def new_trigger():
    return trigger()


def full_trigger():
    pre = [rule(1, 4, 0, text("*.c") + u8(1) + u8(0) + u8(1))]
    when = [user_rule(18, ["alice"], 0, 0, 0)]
    actions = [
        deny("Not now"),
        comment(1, "[checked]"),
        script("/usr/local/bin/notify %QSCM_FILE%"),
        email([recipient(1, "Alice", "alice@example.org", 1, 1), recipient(2, "Bob", "bob@example.org", 3, 2)],
              (1, 0, 1), -1, ("Subject %QSCM_USER%", "Body\n", "%QSCM_FILE%\n")),
        custom_field((1, 2, 0, 3, 15, 63850000000.0), date_value(1004, 63851000000.0)),
        state(12, "Review"),
    ]
    return trigger(base(7, 1, 0), "Notify", 0x12345678, "On check in", 5, 1, 6, 1, 2, 3, pre, when, actions)


# --- report definitions: the shared members, then the kind's ---

def report(report_type, members, name="", flag=1, words="", rules=(), report_format=2):
    return (base() + text(name) + u8(flag) + text(words) + rule_list(list(rules)) + i32(report_type) +
            i32(report_format) + members)


def history_members():
    ids = u32(4) + u32(0)  # item size, count
    return bytes([1, 1, 1, 1]) + ids + bytes([0, 1, 1, 1, 1, 1]) + u32(100) + i32(3) + u8(1)


def trend_members():
    return i32(0) + u8(1)


def reports():
    entries = [(0, report(0, history_members())), (1, report(1, trend_members()))]
    return u32(len(entries)) + b"".join(i32(code) + body for code, body in entries)


# --- named filters ---

def named_filter(record, name, owner, public, recursive, rules):
    return record + text(name) + u32(owner) + u8(public) + u8(recursive) + rule_list(rules)


def filters():
    return i32(2) + named_filter(base(1), "Everything", ALL_ONES, 1, 0, []) + named_filter(
        base(2), "Mine", 7, 0, 1, [user_rule(18, [], 0, 1, 0)])


CASES = {
    "new-trigger": new_trigger,
    "full-trigger": full_trigger,
    "email-default": email,
    "reports": reports,
    "filters": filters,
}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    print(" ".join("%02X" % b for b in CASES[sys.argv[1]]()))
