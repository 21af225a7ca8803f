#!/usr/bin/python3
"""Reads a committed changelist file and prints every stored item, one
"key=value" line each, in the order the file holds them.

Written from the format tables of the committed file and of the changelist
record alone (version 4): the file is the version byte 4, the letter 'C',
then per record u32 L, L body bytes, u32 L again, and a closing u32 0.
Integers are little-endian; a text is a u32 byte count and UTF-8 bytes; a
date-time is a set byte and a double; doubles are printed as the hex of
their 64 bits. Usage: committed_changelists.py FILE
"""
import struct
import sys


class Record:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("record ends early at %d" % self.pos)
        piece = self.data[self.pos:self.pos + n]
        self.pos += n
        return piece

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))[0]

    def u8(self):
        return self.unpack("B")

    def i16(self):
        return self.unpack("h")

    def i32(self):
        return self.unpack("i")

    def u32(self):
        return self.unpack("I")

    def f64(self):
        return "%016x" % self.unpack("Q")

    def text(self):
        return self.take(self.u32()).decode("utf-8")

    def date(self):
        is_set = self.u8()
        return "%d:%s" % (is_set, self.f64())


def items(out, key, record, layout):
    for name, kind in layout:
        out.append("%s.%s=%s" % (key, name, getattr(record, kind)()))


CONFIGURATION = [("config", "text"), ("address", "text"), ("port", "i32"), ("database", "text"),
                 ("databaseId", "i32")]
ATTACH = ([("file", "text"), ("defectRecordId", "i32"), ("defectNumber", "i32")] + CONFIGURATION +
          [("text2", "text"), ("text3", "text"), ("fixedRevision", "i32"), ("timestamp", "date"),
           ("comment", "text"), ("changelistId", "u32"), ("text4", "text"), ("flag", "u8")])
PREFIX = [("textA", "text"), ("textB", "text"), ("textC", "text"), ("comment", "text"), ("textD", "text"),
          ("textE", "text")]
ADD_HEAD = [("flag1", "u8"), ("flag2", "u8"), ("flag3", "u8"), ("mode", "u8"), ("value5", "i16"),
            ("date", "date"), ("flag7", "u8"), ("flag8", "u8"), ("ownText", "text")]
ADD_TAIL = [("text9", "text"), ("flag10", "u8"), ("value11", "u32")]
CHECK_IN = [("flag1", "u8"), ("flag2", "u8"), ("mode", "u8"), ("text4", "text"), ("date", "date"),
            ("flag6", "u8"), ("flag9", "u8"), ("flag10", "u8"), ("flag11", "u8"), ("flag12", "u8"),
            ("ownText", "text"), ("value13", "u32"), ("text7", "text"), ("text8", "text")]
TRACKER_EVENT = [("recordId", "u32"), ("id1", "u32"), ("typeId", "u32"), ("id3", "u32"), ("date", "date"),
                 ("notes", "text"), ("value1", "i16"), ("timeSpent", "f64"), ("value2", "u32"), ("id2", "u32"),
                 ("text2", "text"), ("value3", "i16"), ("value4", "u32"), ("flag", "u8"), ("value5", "u32"),
                 ("value6", "i16")]
FIX_DEFECT = ([("defectRecordId", "i32"), ("defectNumber", "i32"), ("text1", "text"), ("text2", "text"),
               ("configRecordId", "u32")] + CONFIGURATION)
CHANGELIST = [("recordId", "u32"), ("name", "text"), ("branch", "text"), ("user", "text"), ("text4", "text"),
              ("pending", "u8"), ("date", "date")]


def attach_list(out, key, record):
    count = record.u32()
    out.append("%s.attachCount=%d" % (key, count))
    for i in range(count):
        items(out, "%s.attach%d" % (key, i), record, ATTACH)


def value_list(out, key, record):
    count = record.u32()
    out.append("%s.valueCount=%d" % (key, count))
    for i in range(count):
        value_type = record.i32()
        field = record.u32()
        if value_type in (1, 4, 5):
            value = record.text()
        elif value_type in (2, 7):
            value = record.i32()
        elif value_type == 3:
            value = record.f64()
        elif value_type == 6:
            value = record.date()
        else:
            raise ValueError("value type %d" % value_type)
        out.append("%s.value%d=%d/%d/%s" % (key, i, value_type, field, value))


def event(out, key, record):
    event_type = record.i16()
    out.append("%s.type=%d" % (key, event_type))
    if event_type not in (1, 2, 3, 5, 8):
        return
    items(out, key, record, PREFIX)
    attach_list(out, key, record)
    if event_type == 1:
        items(out, key, record, ADD_HEAD)
        value_list(out, key, record)
        items(out, key, record, ADD_TAIL)
    elif event_type == 2:
        items(out, key, record, [("mask", "u8"), ("reserved", "u8")])
    elif event_type == 3:
        items(out, key, record, [("newName", "text"), ("mask", "u8")])
    elif event_type == 5:
        items(out, key, record, CHECK_IN)


def changelist(out, key, record):
    items(out, key, record, CHANGELIST)
    count = record.u32()
    out.append("%s.eventCount=%d" % (key, count))
    for i in range(count):
        event(out, "%s.event%d" % (key, i), record)
    count = record.u32()
    out.append("%s.fixCount=%d" % (key, count))
    for i in range(count):
        fix_key = "%s.fix%d" % (key, i)
        items(out, fix_key, record, FIX_DEFECT)
        present = record.i16()
        out.append("%s.eventPresent=%d" % (fix_key, present))
        if present:
            event_key = fix_key + ".event"
            items(out, event_key, record, TRACKER_EVENT)
            item_size = record.i32()
            ids = [record.i32() if item_size == 4 else record.i16() for _ in range(record.i32())]
            out.append("%s.ids=%s" % (event_key, ",".join(str(i) for i in ids)))
            count = record.u32()
            out.append("%s.customCount=%d" % (event_key, count))
            for j in range(count):
                out.append("%s.custom%d=%d/%d/%s" % (event_key, j, record.u32(), record.u32(), record.text()))
    attach_list(out, key, record)
    if record.pos != len(record.data):
        raise ValueError("%d bytes after the record" % (len(record.data) - record.pos))


def main(path):
    data = open(path, "rb").read()
    if data[:2] != b"\x04C":
        raise ValueError("not a version 4 committed changelist file")
    out = []
    pos = 2
    index = 0
    while True:
        (length,) = struct.unpack_from("<I", data, pos)
        if length == 0:
            if pos + 4 != len(data):
                raise ValueError("bytes after the closing 0")
            break
        body = data[pos + 4:pos + 4 + length]
        (trailing,) = struct.unpack_from("<I", data, pos + 4 + length)
        if trailing != length or len(body) != length:
            raise ValueError("record %d is not framed by equal lengths" % index)
        changelist(out, "cl%d" % index, Record(body))
        pos += 8 + length
        index += 1
    out.append("records=%d" % index)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
