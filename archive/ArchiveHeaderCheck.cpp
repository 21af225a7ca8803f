#include "ArchiveHeaderCheck.h"

#include "ArchiveHeaderText.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// A header longer than this is not a header (a comment takes at most 5120
// bytes, every other line far less).
constexpr unsigned int kLongestHeader = 64u << 10;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view v)
{
    return !v.empty() && std::all_of(v.begin(), v.end(), IsDigit);
}

// "%u" as written: at most 10 digits, no more than 0xFFFFFFFF.
bool IsUnsignedText(std::string_view v)
{
    if (!AllDigits(v) || v.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : v)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value <= 0xFFFFFFFFu;
}

bool IsSignedText(std::string_view v)
{
    if (!v.empty() && v.front() == '-')
        v.remove_prefix(1);
    return AllDigits(v) && v.size() <= 10;
}

// "%f" as written: digits, a point and digits.
bool IsDateText(std::string_view v)
{
    if (!v.empty() && v.front() == '-')
        v.remove_prefix(1);
    const size_t point = v.find('.');
    if (point == std::string_view::npos)
        return AllDigits(v);
    return AllDigits(v.substr(0, point)) && AllDigits(v.substr(point + 1));
}

// A revision number: dotted decimal, as 1.3 or 1.3.2.1.
bool IsRevisionText(std::string_view v)
{
    if (v.empty() || !IsDigit(v.front()) || !IsDigit(v.back()))
        return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

bool IsParentText(std::string_view v)
{
    return v == cszFirstParent || IsRevisionText(v);
}

bool IsOptionalRevisionText(std::string_view v)
{
    return v.empty() || IsParentText(v);
}

bool IsRepoVersionText(std::string_view v)
{
    return v == cszNullValue || IsSignedText(v);
}

bool IsOptionalNumberText(std::string_view v)
{
    return v.empty() || AllDigits(v);
}

bool IsFileTypeText(std::string_view v)
{
    return ArchiveFileTypeFromName(v.data(), v.size()) != kFileTypeUndetermined;
}

// Text of a group whose texts are UTF-8: well-formed, no control byte.
bool IsUTF8Text(std::string_view v)
{
    if (v.empty())
        return true;
    if (std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    return CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(v.data()),
                                        static_cast<unsigned int>(v.size()));
}

// Text of an older group (Latin-1): any byte but a control byte.
bool IsLatin1Text(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A line of a label's text: in a group whose texts are UTF-8 well-formed
// UTF-8 (the writer keeps any other byte of a label).
bool IsLabelText(std::string_view v, bool latin1)
{
    return latin1 || v.empty() ||
           CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(v.data()),
                                        static_cast<unsigned int>(v.size()));
}

bool IsTokenText(std::string_view v)
{
    return !v.empty() && v.find(' ') == std::string_view::npos && IsUTF8Text(v);
}

using ValueTest = bool (*)(std::string_view);

struct SKey
{
    const char* key;
    unsigned int length;
    ValueTest test;
};

#define QSCM_KEY(k, test) {k, KeyLength(k), test}

// The lines of a header before its first action.
const SKey kRevisionKeys[] = {
    QSCM_KEY(cszKeyCurrentVersion, IsRevisionText),
    QSCM_KEY(cszKeyParentVersion, IsParentText),
    QSCM_KEY(cszKeyRepoVersion, IsRepoVersionText),
    QSCM_KEY(cszKeyPreviousVersion, IsOptionalRevisionText),
    QSCM_KEY(cszKeyArchiveDate, IsDateText),
    QSCM_KEY(cszKeyClientDate, IsDateText),
    QSCM_KEY(cszKeyNextBranchNumber, IsOptionalNumberText),
    QSCM_KEY(cszKeyFileSize, IsUnsignedText),
    QSCM_KEY(cszKeyFileCRC, IsUnsignedText),
    QSCM_KEY(cszKeyVersionOffset, IsUnsignedText),
    QSCM_KEY(cszKeyVersionIndex, IsUnsignedText),
    QSCM_KEY(cszKeyDeltaSize, IsUnsignedText),
    QSCM_KEY(cszKeyDeltaCRC, IsUnsignedText),
    QSCM_KEY(cszKeyDeltaFlagsAnyBlanks, IsUnsignedText),
    QSCM_KEY(cszKeyFileType, IsFileTypeText),
    QSCM_KEY(cszKeyTextCRC, IsUnsignedText),
};

// The lines of an action group before its label and comment; the texts
// are checked by the group's kind.
const SKey kActionKeys[] = {
    QSCM_KEY(cszKeyAuthor, nullptr),
    QSCM_KEY(cszKeyActionDate, IsDateText),
    QSCM_KEY(cszKeyActionBranchName, nullptr),
    QSCM_KEY(cszKeyActionBranchVer, IsTokenText),
    QSCM_KEY(cszKeyActionBranchAct, IsUnsignedText),
    QSCM_KEY(cszKeyChangeListName, nullptr),
    QSCM_KEY(cszKeyChangeListID, IsSignedText),
};

#undef QSCM_KEY

bool StartsWith(std::string_view line, const char* key, unsigned int length)
{
    return line.size() >= length && memcmp(line.data(), key, length) == 0;
}

// The value after a key: leading blanks passed over, as the parser does.
std::string_view ValueAfter(std::string_view line, unsigned int keyLength)
{
    line.remove_prefix(keyLength);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

// Whether line is one of keys with a value that passes its test (a null
// test: free text of the group's kind); which key it is goes to index.
bool IsKeyLine(std::string_view line, const SKey* keys, size_t count, bool latin1, size_t* index = nullptr)
{
    for (size_t i = 0; i < count; ++i) {
        if (!StartsWith(line, keys[i].key, keys[i].length))
            continue;
        if (index != nullptr)
            *index = i;
        const std::string_view value = ValueAfter(line, keys[i].length);
        if (keys[i].test != nullptr)
            return keys[i].test(value);
        return latin1 ? IsLatin1Text(value) : IsUTF8Text(value);
    }
    return false;
}

// The action key a line begins with: 1 older (Latin-1), 2 current, 0 none.
int ActionKind(std::string_view line)
{
    if (StartsWith(line, cszKeyAction, KeyLength(cszKeyAction)))
        return 2;
    if (StartsWith(line, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1)))
        return 1;
    return 0;
}

// The offset in body of the first line that is not what it should be, or
// npos; body is a header's text after its opening marker line, up to its
// closing marker line. A header ends with the comment of its last action,
// so a body that ends elsewhere is at fault where it ends (its length).
// kind says what is wrong with the line: a line of the revision's fields
// that gives a field a second time is at fault too, as the parser takes
// one of two values that may disagree without a word.
size_t FirstFaultInHeader(std::string_view body, SArchiveLineFault::Kind& kind)
{
    static_assert(std::size(kRevisionKeys) <= 32);
    enum class State { Revision, Group, Label, Comment } state = State::Revision;
    bool latin1 = false;
    uint32_t given = 0;  // the revision fields met so far, one bit each
    kind = SArchiveLineFault::kBadLine;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        if (end == std::string_view::npos)
            return at;  // a header's last line ends with a line feed
        const std::string_view line = body.substr(at, end - at);
        const int action = ActionKind(line);
        bool good = true;
        if (action != 0 && state != State::Label) {
            latin1 = action == 1;
            good = IsSignedText(ValueAfter(line, action == 1 ? KeyLength(cszKeyActionLatin1) : KeyLength(cszKeyAction)));
            state = State::Group;
        } else if (state == State::Revision) {
            size_t key = 0;
            good = IsKeyLine(line, kRevisionKeys, std::size(kRevisionKeys), false, &key) &&
                   (at != 0 || StartsWith(line, cszKeyCurrentVersion, KeyLength(cszKeyCurrentVersion)));
            if (good && (given & (1u << key)) != 0) {
                kind = SArchiveLineFault::kRepeatedLine;
                return at;
            }
            given |= 1u << key;
        } else if (StartsWith(line, cszKeyComments, KeyLength(cszKeyComments)) && state != State::Comment) {
            state = State::Comment;
        } else if (state == State::Group) {
            if (StartsWith(line, cszKeyLabels, KeyLength(cszKeyLabels))) {
                state = State::Label;
                good = IsLabelText(ValueAfter(line, KeyLength(cszKeyLabels)), latin1);
            } else {
                good = IsKeyLine(line, kActionKeys, std::size(kActionKeys), latin1);
            }
        } else if (state == State::Label) {
            good = IsLabelText(line, latin1);
        }
        // A label's and a comment's further lines are their text; the
        // labels are taken into the label list, so they are checked.
        if (!good)
            return at;
        at = end + 1;
    }
    return state == State::Comment ? std::string_view::npos : body.size();
}

std::string Shown(std::string_view line)
{
    const size_t end = line.find('\n');
    line = line.substr(0, std::min({end, line.size(), SArchiveLineFault::kShownBytes}));
    return std::string(line);
}

void Note(SArchiveLineFault& fault, SArchiveLineFault::Kind kind, uint64_t offset, std::string_view text,
          const CKRString& revision)
{
    if (fault.found) {
        ++fault.more;
        return;
    }
    fault.found = true;
    fault.kind = kind;
    fault.offset = offset;
    fault.line = Shown(text);
    fault.revision = revision;
}

// The end of a data file segment's preamble before limit: just after its
// first NUL byte; kNone without one.
uint64_t PreambleEnd(CArchiveScanWindow& window, uint64_t limit)
{
    for (uint64_t pos = 0; pos < limit && window.Ensure(pos, 1);) {
        const char* at = window.At(pos);
        const size_t held = static_cast<size_t>(std::min<uint64_t>(window.Held(pos), limit - pos));
        if (const void* nul = memchr(at, '\0', held))
            return pos + static_cast<uint64_t>(static_cast<const char*>(nul) - at) + 1;
        pos += held;
    }
    return SArchiveBlock::kNone;
}

// The format version of a preamble, as the readers take it.
bool IsFormatVersionText(std::string_view v)
{
    return v == "0.3" || v == cszArchiveFormatVersion;
}

// The offset of the first line of a data file segment's preamble (the
// bytes before its NUL, text) that is not a line the writer puts there:
// "SCM Version" first, then at most one "Original Name"; npos when it
// is all as written.
size_t FirstFaultInPreamble(std::string_view text)
{
    size_t at = 0;
    for (int line = 0; at < text.size(); ++line) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos || line > 1)
            return at;
        const std::string_view value = text.substr(at, end - at);
        const bool good = line == 0 ? StartsWith(value, cszKeySCMVersion, KeyLength(cszKeySCMVersion)) &&
                                          IsFormatVersionText(ValueAfter(value, KeyLength(cszKeySCMVersion)))
                                    : StartsWith(value, cszKeyOriginalName, KeyLength(cszKeyOriginalName)) &&
                                          IsUTF8Text(ValueAfter(value, KeyLength(cszKeyOriginalName)));
        if (!good)
            return at;
        at = end + 1;
    }
    return text.empty() ? 0 : std::string_view::npos;
}

// Checks the preamble of a data file segment whose first record starts at
// firstRecord.
void CheckPreamble(CArchiveScanWindow& window, uint64_t firstRecord, SArchiveLineFault& fault)
{
    const uint64_t end = PreambleEnd(window, firstRecord);
    if (end == SArchiveBlock::kNone || end - 1 > kLongestHeader) {
        Note(fault, SArchiveLineFault::kBadPreamble, 0, std::string_view(), CKRString());
        return;
    }
    if (!window.Ensure(0, static_cast<unsigned int>(end)))
        return;  // a read error, which the window keeps for the framing checks
    const std::string_view text(window.At(0), static_cast<size_t>(end - 1));
    const size_t inside = FirstFaultInPreamble(text);
    if (inside != std::string_view::npos)
        Note(fault, SArchiveLineFault::kBadPreamble, inside, text.substr(inside), CKRString());
}

// Checks the closing block of a record that ends at end (just after its
// closing marker line): its opening marker line and the line naming the
// record's revision, as the writer puts them right before that line.
void CheckClosingBlock(CArchiveScanWindow& window, const SArchiveBlock& block, uint64_t end,
                       SArchiveLineFault& fault)
{
    std::string expected(cszTrailerStartLine);
    expected += cszKeyCurrentVersion;
    expected.append(block.revision.GetSafeStringPtr(), block.revision.GetLength());
    expected += '\n';
    expected += cszTrailerEndLine;
    const uint64_t start = end >= expected.size() ? end - expected.size() : SArchiveBlock::kNone;
    if (start != SArchiveBlock::kNone && start >= block.StoredStart() &&
        window.Matches(start, expected.data(), static_cast<unsigned int>(expected.size())))
        return;
    // The line shown: the one before the closing marker line.
    const uint64_t lineEnd = end - kMarkerLineLength;
    uint64_t lineStart = lineEnd > block.StoredStart() ? lineEnd - 1 : lineEnd;
    while (lineStart > block.StoredStart() && lineEnd - lineStart < SArchiveLineFault::kShownBytes &&
           window.Ensure(lineStart - 1, 1) && *window.At(lineStart - 1) != '\n')
        --lineStart;
    std::string_view shown;
    if (window.Ensure(lineStart, static_cast<unsigned int>(lineEnd - lineStart)))
        shown = std::string_view(window.At(lineStart), static_cast<size_t>(lineEnd - lineStart));
    Note(fault, SArchiveLineFault::kBadClosingLine, lineStart, shown, block.revision);
}

CKRString RevisionOf(std::string_view header)
{
    header.remove_prefix(kHeaderStartAndVersionLength);
    return CKRString(CKRString::kConstructUTF8, header.data(),
                     static_cast<unsigned int>(std::min(header.find('\n'), header.size())));
}

}  // namespace

bool IsRevisionHeaderValue(const char* key, std::string_view value)
{
    for (const SKey& known : kRevisionKeys)
        if (std::strcmp(known.key, key) == 0)
            return known.test(value);
    for (const SKey& known : kActionKeys)
        if (known.test != nullptr && std::strcmp(known.key, key) == 0)
            return known.test(value);
    return true;
}

void CheckInfoFileLines(const char* bytes, size_t length, SArchiveLineFault& fault)
{
    const std::string_view file(bytes, length);
    const std::string_view start(cszHeaderStartAndVersion, kHeaderStartAndVersionLength);
    const std::string_view close(cszHeaderEndLine, kMarkerLineLength);
    size_t at = 0;
    bool preamble = true;  // the lines before the first block
    while (at < file.size()) {
        if (file.compare(at, start.size(), start) != 0) {
            const size_t end = file.find('\n', at);
            const std::string_view line = file.substr(at, end == std::string_view::npos ? file.size() - at : end - at);
            const bool known = preamble && end != std::string_view::npos &&
                               ((StartsWith(line, cszKeySCMVersion, KeyLength(cszKeySCMVersion)) &&
                                 IsFormatVersionText(ValueAfter(line, KeyLength(cszKeySCMVersion)))) ||
                                (StartsWith(line, cszKeyOriginalName, KeyLength(cszKeyOriginalName)) &&
                                 IsUTF8Text(ValueAfter(line, KeyLength(cszKeyOriginalName)))));
            if (known) {
                at = end + 1;
                continue;
            }
            // Bytes that belong to no block, up to the next block.
            Note(fault, SArchiveLineFault::kStrayBytes, at, line, CKRString());
            const size_t next = file.find(start, at + 1);
            at = next == std::string_view::npos ? file.size() : next;
            continue;
        }
        preamble = false;
        const CKRString revision = RevisionOf(file.substr(at));
        const size_t bodyStart = at + kMarkerLineLength;
        // The block ends at its closing marker, on a line of its own, before
        // the next block begins.
        const size_t next = file.find(start, bodyStart);
        const size_t end = next == std::string_view::npos ? file.size() : next;
        const std::string_view span = file.substr(0, end);
        size_t closeAt = span.find(close, bodyStart);
        while (closeAt != std::string_view::npos && file[closeAt - 1] != '\n')
            closeAt = span.find(close, closeAt + 1);
        SArchiveLineFault::Kind kind = SArchiveLineFault::kBadLine;
        if (closeAt == std::string_view::npos) {
            const size_t inside = FirstFaultInHeader(file.substr(bodyStart, end - bodyStart), kind);
            const size_t offset = bodyStart + (inside == std::string_view::npos ? end - bodyStart : inside);
            Note(fault, SArchiveLineFault::kUnclosedBlock, offset, file.substr(offset), revision);
            at = end;
            continue;
        }
        const size_t inside = FirstFaultInHeader(file.substr(bodyStart, closeAt - bodyStart), kind);
        if (inside != std::string_view::npos)
            Note(fault, kind, bodyStart + inside, file.substr(bodyStart + inside), revision);
        at = closeAt + close.size();
    }
}

void CheckDataFileLines(CArchiveScanWindow& window, SArchiveLineFault& fault)
{
    // Hidden records are walked too, so that their bytes are never taken
    // for bytes of no record; their headers are not checked.
    CArchiveRecordWalker walker(window, true);
    walker.IncludeHiddenRecords();
    SArchiveBlock block;
    uint64_t previousEnd = SArchiveBlock::kNone;  // the end of the record (or preamble) before, when known
    bool first = true;
    while (walker.Next(block)) {
        if (first) {
            previousEnd = PreambleEnd(window, block.start);
            CheckPreamble(window, block.start, fault);
        }
        first = false;
        // The preamble and the records follow one another: bytes between
        // the end of one and the start of the next record belong to no
        // record (a hole of zeros, say).
        if (previousEnd != SArchiveBlock::kNone && block.start > previousEnd) {
            const bool first = !fault.found;
            Note(fault, SArchiveLineFault::kStrayBytes, previousEnd, std::string_view(), block.revision);
            if (first)
                fault.strayBytes = block.start - previousEnd;
        }
        uint64_t end = 0;
        previousEnd = FindArchiveRecordEnd(window, block, end) ? end : SArchiveBlock::kNone;
        if (block.headerEnd == SArchiveBlock::kNone ||
            window.Matches(block.start, cszHiddenHeaderStartAndVersion, kHeaderStartAndVersionLength))
            continue;
        if (previousEnd != SArchiveBlock::kNone)
            CheckClosingBlock(window, block, previousEnd, fault);
        const uint64_t bodyStart = block.start + kMarkerLineLength;
        const uint64_t bodyLength = block.headerEnd - bodyStart;
        if (bodyLength > kLongestHeader || !window.Ensure(bodyStart, static_cast<unsigned int>(bodyLength))) {
            Note(fault, SArchiveLineFault::kBadLine, bodyStart, std::string_view(), block.revision);
            continue;
        }
        const std::string_view body(window.At(bodyStart), static_cast<size_t>(bodyLength));
        SArchiveLineFault::Kind kind = SArchiveLineFault::kBadLine;
        const size_t inside = FirstFaultInHeader(body, kind);
        if (inside != std::string_view::npos)
            Note(fault, kind, bodyStart + inside, body.substr(inside), block.revision);
    }
}
