#!/usr/bin/python3
# Independent encoder of the report objects' request-buffer bodies, written
# from the format tables (little-endian, unaligned): prints one line per
# case, "<case> <hex>", for ReportFormsTest.cpp to compare with its own.
import datetime
import struct


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def i16(v): return struct.pack('<h', v)
def u32(v): return struct.pack('<I', v)
def i32(v): return struct.pack('<i', v)
def text(s): b = s.encode('utf-8'); return u32(len(b)) + b


def date(y, mo, d, h=0, mi=0, s=0):
    # Seconds since 0000-01-01 00:00:00 (year 0 a leap year of 366 days).
    days = datetime.date(y, mo, d).toordinal() - 1 + 366
    return u8(1) + struct.pack('<d', days * 86400.0 + h * 3600 + mi * 60 + s)


def unset(): return u8(0) + struct.pack('<d', 0.0)


def counts(values):  # values: {type: count}
    return b''.join(u16(values.get(t, 0)) for t in range(32))


def event(type_, author, when, version, comment, label):
    # i16 type code, then the record base (u32 id, u8 save, u8 deleted), the
    # type, author, date, version, comment, label, changelist name and id.
    return (i16(type_) + u32(7) + u8(0) + u8(0) + i16(type_) + text(author) + when + text(version) +
            text(comment) + text(label) + text('') + u32(0xFFFFFFFF))


cases = {}
cases['counts'] = counts({0: 9, 1: 1, 4: 65535, 8: 3, 31: 2})
cases['filter'] = (b''.join(u8(1 if t in (4, 8) else 0) for t in range(32)) + i32(2) + text('Alice') + text('bob') +
                   date(2009, 3, 1) + unset())
cases['trend_user'] = (u32(0) + i16(1) + i16(0) + i16(0) + u32(2) + counts({4: 2}) + text('Alice') +
                       counts({8: 1}) + text('bob'))
cases['trend_day'] = (u32(1) + i16(1) + i16(0) + i16(0) + u32(2) + counts({4: 1}) + date(2009, 3, 5, 9) +
                      counts({4: 2}) + date(2009, 3, 2, 8))
cases['trend_week'] = (u32(2) + i16(1) + i16(0) + i16(0) + u32(1) + counts({1: 1}) + date(2009, 3, 1) +
                       date(2009, 3, 7))
cases['trend_month'] = (u32(3) + i16(1) + i16(0) + i16(0) + u32(1) + counts({1: 1}) + date(2009, 2, 1) +
                        date(2009, 2, 28, 23, 59, 59))
cases['history'] = (u32(2) + i32(1) + text('Main') + text('') + i32(0) + i16(0) +
                    i32(3) + text('a.txt') + text('Main/src/a.txt') + i32(1) +
                    event(4, 'ann', date(2009, 3, 4, 10), '2', 'fix', 'REL') + i16(5))
cases['label_tree'] = (text('Main') + u32(1) + text('a.txt') + text('b.txt') + text('3') + u32(1) +
                       text('Main/src') + u32(0) + u32(0))
for name, body in cases.items():
    print(name, body.hex())
