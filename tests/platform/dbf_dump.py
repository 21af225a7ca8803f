#!/usr/bin/python3
# Reads xBase tables with dbfread, an independent reader of the format, and
# prints each in the canonical form the tests compare with the kit's view:
#   TABLE <path>
#   FIELDS <name>,<name>,...
#   L|<value>|<value>...   one line per live row, in file order
#   D|<value>|<value>...   then one line per deleted row
# A value is "-" for None, T/F for a logical, the 16-character form
# YYYYMMDDhh:mm:ss for a date-time, else the hex of its UTF-8 text (memos
# that dbfread gives as bytes: the hex of the bytes).
import datetime
import sys

from dbfread import DBF


def token(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "T" if value else "F"
    if isinstance(value, datetime.datetime):
        text = "%04d%02d%02d%02d:%02d:%02d" % (value.year, value.month, value.day,
                                               value.hour, value.minute, value.second)
        return text.encode().hex()
    if isinstance(value, bytes):
        return value.hex()
    return str(value).encode("utf-8").hex()


for path in sys.argv[1:]:
    print("TABLE " + path)
    try:
        table = DBF(path, encoding="utf-8", char_decode_errors="strict")
        print("FIELDS " + ",".join(table.field_names))
        for kind, rows in (("L", table.records), ("D", table.deleted)):
            for row in rows:
                print(kind + "|" + "|".join(token(v) for v in row.values()))
    except Exception as error:  # a table dbfread cannot read is reported, not hidden
        print("ERROR " + type(error).__name__ + ": " + str(error))
