#!/usr/bin/python3
"""An independent reader of the server options file "SCMOPTNS.SDB", written
from the file's format table: version byte, letter 'O', an 11-byte request
header, the options head, then the key list and the value list (each a
32-bit count and strings of a 32-bit length and UTF-8 bytes). Scrambled
values are descrambled from the scrambler's documented constants.

    options_file.py check-distinct PATH

checks a file written from the options record in which every member n
holds a value of its own (i16 1000+n, u16 40000+n, u32 70000+n, u8 n,
text "m<n>"), with the exclusions "*.obj;*.exe", c mapped to text, h to
binary, and the last update check 2007-12-01 13:45:00 GMT. Prints every
difference and exits 1 when there is one, else prints "ok".
"""
import struct
import sys

# The seventy keys in file order: key, kind, member number of the record.
KEYS = [
    ("EncryptTransactions", "F", 23), ("CompressArchiveFiles", "F", 24),
    ("MinimumCommentLength", "S", 25), ("UseGuiffyAutoMerge", "F", 26),
    ("JVMHeapSize", "S", 27), ("GuiffyIgnoreCase", "F", 28),
    ("GuiffyIgnoreWhitespace", "F", 29), ("GuiffyIgnoreBlankLines", "F", 30),
    ("GuiffyTabSize", "U32", 31), ("GuiffyIgnoreCol1Start", "U32", 32),
    ("GuiffyIgnoreCol1Stop", "U32", 33), ("GuiffyIgnoreCol2Start", "U32", 34),
    ("GuiffyIgnoreCol2Stop", "U32", 35), ("GuiffyIgnoreRegEx", "T", 36),
    ("SuperuserPasswd", "P", 37), ("LSAddress", "T", 38), ("LSPort", "U16", 39),
    ("LSPasswd", "P", 40), ("CacheRefreshRate", "S", 41),
    ("LogLevelEmailNotification", "S", 3), ("LogEmailNotificationAddress", "T", 4),
    ("LogEmailType", "S", 18), ("LogReturnEmailAddress", "T", 15),
    ("EnableMAPI", "F", 10), ("PauseMAPI", "F", 14), ("MAPIProfile", "T", 12),
    ("MAPIPassword", "P", 11), ("EnableSMTP", "F", 5), ("PauseSMTP", "F", 13),
    ("OneMsgPerSMTPConnection", "F", 6), ("SMTPHost", "T", 7),
    ("SMTPUsername", "T", 8), ("SMTPPassword", "P", 9),
    ("ReturnAddressOption", "S", 42), ("ReturnEmailName", "T", 43),
    ("ReturnEmailAddress", "T", 44), ("UTF8Encoding", "E", 47),
    ("UTF16Encoding", "E", 48), ("AddTextAsUTF8", "F", 45),
    ("UseUTF8ForAllText", "F", 46), ("ChangelistUseOption", "S", 49),
    ("RetainHistoricalChangelists", "F", 50), ("ExtToExclude", "X", None),
    ("ExtToMapAsText", "X", None), ("ExtToMapAsBinary", "X", None),
    ("ExtToMapAsMacBinary", "X", None), ("ExtToMapAsAaUTF8", "X", None),
    ("ExtToMapAsUTF16", "X", None), ("ThumbnailsEnabled", "F", 53),
    ("ThumbnailsX", "S", 54), ("ThumbnailsY", "S", 55),
    ("ThumbnailsCompressionLevel", "S", 56), ("EmailOnLoginFail", "F", 57),
    ("UpdateLastCheck", "D", 58), ("UpdateAvailableRelease", "T", 60),
    ("UpdateAvailableBetaRelease", "T", 61), ("UpdateReleaseNotes", "T", 62),
    ("UpdateErrorMessage", "T", 63), ("AutoUpdateEnabled", "F", 65),
    ("AutoUpdateInterval", "S", 66), ("AutoUpdateProductEnabled", "F", 67),
    ("AutoUpdateProductNotify", "S", 68), ("AutoUpdateBetaNotify", "F", 69),
    ("AutoUpdateSendToAddress", "T", 70), ("AutoUpdateSendToType", "S", 71),
    ("AutoUpdateReturnAddress", "T", 72), ("HyperlinkHostname", "T", 73),
    ("AllowStateChangeOnCheckin", "F", 74),
    ("MinCommentLengthForStateChange", "S", 75),
    ("AllowCheckinWithoutCheckout", "F", 76),
]
EXTENSIONS = {
    "ExtToExclude": "*.obj;*.exe", "ExtToMapAsText": "*.c", "ExtToMapAsBinary": "*.h",
    "ExtToMapAsMacBinary": "", "ExtToMapAsAaUTF8": "", "ExtToMapAsUTF16": "",
}
HEAD_LEVEL = 6
PASSWORD_LEVEL = 11

# Scrambler constants.
MIN_LEVEL, MAX_LEVEL = 1, 16
AMOUNTS = [0, 3, -1, 2, -3, 1, -2]
FILLER_INTERVAL = 5


def source_bit(j):
    return (7 * j + 3) % 32


def descramble(text, level):
    if len(text) < 2:
        return ""
    level = max(MIN_LEVEL, min(MAX_LEVEL, level))
    key = level + (ord(text[-1]) - ord("K")) % 10
    work = []
    for g in range((len(text) + 6) // 8):
        permuted = 0
        for t in range(8):
            at = g * 8 + t
            nibble = (ord(text[at]) - ord("A")) & 0xF if at < len(text) - 1 else 0
            permuted |= nibble << (4 * t)
        word = 0
        for j in range(32):
            word |= ((permuted >> j) & 1) << source_bit(j)
        work += [b for b in word.to_bytes(4, "little") if b != 0]
    fillers = set()
    at, moved = 0, 0
    while at < len(work):
        if moved % FILLER_INTERVAL == 0 and at + 1 < len(work):
            fillers.add(at + 1)
            at += 1
        at += 1
        moved += 1
    out = bytearray()
    kept = 0
    for at in range(len(work) - 1, -1, -1):
        if at in fillers:
            continue
        byte = work[at]
        if 0x20 <= byte <= 0x7E:
            byte -= key + AMOUNTS[kept % len(AMOUNTS)]
            if byte < 0x20:
                byte += 95
            elif byte > 0x7E:
                byte -= 95
        out.append(byte)
        kept += 1
    return out.decode("utf-8").strip()


class Body:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("body ends early")
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += size
        return value

    def string(self):
        length = self.take("<I")
        if self.at + length > len(self.data):
            raise ValueError("string runs past the end")
        text = self.data[self.at:self.at + length].decode("utf-8")
        self.at += length
        return text

    def strings(self):
        return [self.string() for _ in range(self.take("<i"))]


def expected_value(kind, member, key):
    if kind == "X":
        return EXTENSIONS[key]
    if kind == "D":
        return "2007120113:45:00"
    return {"F": str(member), "S": str(1000 + member), "U16": str(40000 + member),
            "U32": str(70000 + member), "T": "m%d" % member, "E": "m%d" % member,
            "P": "m%d" % member}[kind]


def check_distinct(path):
    data = open(path, "rb").read()
    problems = []
    if data[0:2] != b"\x02O":
        problems.append("frame %r" % data[0:2])
    if data[2:13] != bytes([0x67, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0]):
        problems.append("request header %s" % data[2:13].hex())
    body = Body(data[13:])
    head = [body.take("<h"), body.take("<h"), body.take("<B"), body.take("<B"),
            body.take("<B"), body.take("<B")]
    scrambled_head = body.string()
    head.append(descramble(scrambled_head, HEAD_LEVEL))
    head.append(body.take("<B"))
    if head != [1001, 1002, 17, 16, 19, 20, "m21", 22]:
        problems.append("head %r" % head)
    keys, values = body.strings(), body.strings()
    if body.at != len(body.data):
        problems.append("%d bytes after the value list" % (len(body.data) - body.at))
    if keys != [k for k, _, _ in KEYS]:
        problems.append("keys %r" % keys)
    if len(values) != len(keys):
        problems.append("%d values for %d keys" % (len(values), len(keys)))
    for (key, kind, member), value in zip(KEYS, values):
        if kind == "P":
            if not value or not all("A" <= c <= "T" for c in value) or "m%d" % member in value:
                problems.append("%s is not scrambled: %r" % (key, value))
            value = descramble(value, PASSWORD_LEVEL)
        want = expected_value(kind, member, key)
        if value != want:
            problems.append("%s = %r, expected %r" % (key, value, want))
    if not all("A" <= c <= "T" for c in scrambled_head):
        problems.append("head text is not scrambled")
    for problem in problems:
        print(problem)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check-distinct":
        sys.exit(check_distinct(sys.argv[2]))
    sys.stderr.write(__doc__)
    sys.exit(2)
