// The header block parser of CSCMArchiveObj (parseHeader): phase 1 reads
// the revision's own lines up to its first action, or, for a revision not
// asked for, only its "Delta Size" and closing marker; phase 2 reads the
// action groups and builds one history event per action.
#include "SCMArchiveObj.h"

#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRStringList.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace {

// Bytes a single value may take; a longer one is cut there.
constexpr unsigned int kTokenLookahead = 4096;
// A comment is searched for its terminator in the 5120 bytes after its
// key, a label in the 256 after its key.
constexpr unsigned int kCommentWindow = 5120;

// What follows a line feed inside a label or comment.
enum : int
{
    kNotTerminator = 0,
    kTerminator = 1,           // the text ends here
    kTerminatorEndsBlock = 2,  // the text ends and the closing marker follows
};
// Larger than the 4096 bytes a value looks ahead and the 5120 a comment is searched in, so a small
// work buffer does not set the block size.
constexpr unsigned int kMinimumParseBlock = 8192;

// Length of bytes up to the first NUL (stored texts end there).
size_t UpToNul(const char* bytes, size_t length)
{
    const void* nul = memchr(bytes, 0, length);
    return nul == nullptr ? length : static_cast<size_t>(static_cast<const char*>(nul) - bytes);
}

// Backs a cut of UTF-8 text up to a character start.
size_t BackToCharBoundary(const char* bytes, size_t length, size_t available)
{
    // With no byte held after the cut, bytes[length] must not be read, and the text is left as it
    // is.
    if (length >= available)
        return length;
    // A byte of the form 10xxxxxx continues a character. If the first byte cut off is one, the cut
    // lies inside a character and moves back to its start: for C3 A9 cut at length 1, byte 1 is
    // A9, so length drops to 0, where C3 ends the loop and the half character is gone.
    while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

// The first bytes of the keys and markers that a phase looks for; any
// other byte is passed over without comparing every key at it.
struct SLeadBytes
{
    // Indexed by the byte as an unsigned value; a plain char above 127 could be negative and index
    // before the table.
    bool lead[256] = {};
    SLeadBytes(std::initializer_list<const char*> keys)
    {
        for (const char* key : keys)
            lead[static_cast<unsigned char>(key[0])] = true;
    }
};

const SLeadBytes& Phase1Leads()
{
    // Must name each key that Phase1 compares. A key whose first byte is missing here is passed
    // over by NextLead, and its comparison is not reached.
    static const SLeadBytes leads{cszKeyCurrentVersion, cszKeyParentVersion, cszKeyRepoVersion,
                                  cszKeyPreviousVersion, cszKeyArchiveDate, cszKeyClientDate,
                                  cszKeyNextBranchNumber, cszKeyFileSize, cszKeyFileCRC,
                                  cszKeyVersionOffset, cszKeyVersionIndex, cszKeyDeltaSize,
                                  cszKeyDeltaCRC, cszKeyFileType, cszKeyDeltaFlagsAnyBlanks,
                                  cszKeyTextCRC, cszKeyActionLatin1, cszKeyAction,
                                  cszHeaderEndMarker};
    return leads;
}

const SLeadBytes& SkippingLeads()
{
    // Holds just the two strings compared while a block is being skipped, so the other keys of an
    // unwanted revision cost no comparison.
    static const SLeadBytes leads{cszHeaderEndMarker, cszKeyDeltaSize};
    return leads;
}

const SLeadBytes& Phase2Leads()
{
    // As in phase 1, a key added to the comparisons of Phase2 must be added here too.
    static const SLeadBytes leads{cszHeaderEndMarker, cszKeyActionLatin1, cszKeyAction,
                                  cszKeyAuthor, cszKeyActionDate, cszKeyActionBranchName,
                                  cszKeyActionBranchVer, cszKeyActionBranchAct, cszKeyChangeListID,
                                  cszKeyChangeListName, cszKeyLabels, cszKeyComments};
    return leads;
}

}  // namespace

// Writes what it reads straight into the fields of the CSCMArchiveObj and takes its bytes from the
// window. Positions are absolute 64-bit offsets, not indexes into the window, so they stay valid
// when other bytes are loaded. One object serves one block: Run starts Phase1, which hands over to
// Phase2 at the first action key.
class CSCMArchiveObj::HeaderParse
{
public:
    HeaderParse(CSCMArchiveObj& object, CArchiveScanWindow& window) : m_obj(object), m_win(window) {}

    // Runs both phases from start; stop receives the stop position.
    int Run(uint64_t start, uint64_t& stop)
    {
        // A parse that reads no value reports the position it started from.
        m_stop = start;
        const int result = Phase1(start);
        stop = m_stop;
        return result;
    }

private:
    bool At(uint64_t pos, const char* key, unsigned int length) { return m_win.Matches(pos, key, length); }
    // From pos (held), the first position whose byte is a lead, or the end
    // of the bytes held.
    uint64_t NextLead(uint64_t pos, const SLeadBytes& leads) const
    {
        // Loads nothing itself, so the caller must have ensured a byte at pos. When no lead is
        // found the result is the end of the held bytes, and the caller's next Ensure asks for
        // more.
        const unsigned char* at = reinterpret_cast<const unsigned char*>(m_win.At(pos));
        const unsigned int held = m_win.Held(pos);
        unsigned int i = 0;
        while (i < held && !leads.lead[at[i]])
            ++i;
        return pos + i;
    }

    // Reads the value at pos into text; returns the position after it.
    uint64_t Token(uint64_t pos, bool allowBlanks, CKRString::ConstructorType type, CKRString& text)
    {
        // The result is not tested, because close to the end of the data fewer bytes can be left
        // than asked for; the scan is bounded by what is held.
        m_win.Ensure(pos, kTokenLookahead);
        const size_t used = ScanHeaderToken(m_win.At(pos), m_win.Held(pos), allowBlanks, type, text);
        m_stop = pos + used;
        return m_stop;
    }
    // The raw value bytes at pos (no blanks); returns the position after it.
    uint64_t Raw(uint64_t pos, const char*& bytes, size_t& length)
    {
        m_win.Ensure(pos, kTokenLookahead);
        size_t start = 0;
        const size_t used = FindHeaderToken(m_win.At(pos), m_win.Held(pos), false, start, length);
        // Points into the window, not to a copy. Value therefore parses the bytes before anything
        // else is asked of the window.
        bytes = m_win.At(pos) + start;
        m_stop = pos + used;
        return m_stop;
    }
    // Reads the raw value at pos through parse(bytes, length).
    template <class Parse>
    uint64_t Value(uint64_t pos, Parse parse)
    {
        const char* bytes = nullptr;
        size_t length = 0;
        const uint64_t next = Raw(pos, bytes, length);
        parse(bytes, length);
        return next;
    }
    uint64_t Unsigned(uint64_t pos, uint32_t& field)
    {
        return Value(pos, [&field](const char* b, size_t n) { ParseUnsignedText(b, n, field); });
    }
    uint64_t Long(uint64_t pos, int32_t& field)
    {
        return Value(pos, [&field](const char* b, size_t n) { field = ParseLongText(b, n); });
    }
    uint64_t Date(uint64_t pos, double& field)
    {
        return Value(pos, [&field](const char* b, size_t n) { field = ParseDoubleText(b, n); });
    }

    int Phase1(uint64_t pos);
    int Phase2(uint64_t pos, int result);
    // The revision of a "Current Version" line: wanted or skipped.
    bool IsWanted(const CKRString& revision);
    // Reads a label or a comment at pos: the text up to the first line feed
    // at index maxBytes or before that terminator accepts, else maxBytes
    // (cut at a character boundary for UTF-8). Returns where the scan goes on.
    uint64_t FreeText(uint64_t pos, size_t maxBytes, bool latin1,
                      const std::function<int(const char*, size_t)>& terminator, CKRString& out, bool& endsBlock);
    uint64_t ReadLabel(uint64_t pos, bool latin1);
    // Reads the comment; endsBlock tells that the closing marker follows it.
    uint64_t ReadComment(uint64_t pos, bool latin1, bool& endsBlock);

    CSCMArchiveObj& m_obj;
    CArchiveScanWindow& m_win;
    uint64_t m_stop = 0;  // end of the last value read
};

// A revision is wanted when it is the one set on the object or one still in the list m_versions.
// Either way its number is stored in m_newRevisionNum, which tells the caller which revision was
// found.
bool CSCMArchiveObj::HeaderParse::IsWanted(const CKRString& revision)
{
    if (revision.Compare(m_obj.getRevisionNum()) == 0) {
        m_obj.m_newRevisionNum = revision;
        return true;
    }
    CKRStringList* wanted = m_obj.m_versions;
    unsigned int index = 0;
    if (wanted == nullptr || !wanted->IsStringInList(revision, false, &index))
        return false;
    m_obj.m_newRevisionNum = revision;
    // Each match uses up one entry. With 1.2 and 1.5 listed, the block of 1.2 leaves 1.5, and the
    // block of 1.5 empties the list.
    wanted->DeleteStringAt(index);
    if (wanted->GetCount() == 0) {
        // The object owns the list. The pointer must be cleared with it, since the next header
        // tests it for null and a later delete would otherwise free it twice.
        delete wanted;
        m_obj.m_versions = nullptr;
    }
    return true;
}

// Walks the block one lead byte at a time and stores the value behind each key it recognises. A
// "Current Version" line that is not wanted switches the same loop to skipping, where it looks for
// the closing marker and one delta size.
int CSCMArchiveObj::HeaderParse::Phase1(uint64_t pos)
{
    // Becomes kArchiveOK only through a wanted "Current Version" line; Phase2 receives this result
    // and returns it when the block ends properly.
    int result = kHeaderSkipped;
    bool skipping = false;
    bool skippedDeltaSize = false;
    CSCMArchiveObj& o = m_obj;
    CKRString text;
    while (m_win.Ensure(pos, 1)) {
        const uint64_t lead = NextLead(pos, skipping ? SkippingLeads() : Phase1Leads());
        if (lead != pos) {
            // The new position may be the end of the held bytes, so the loop goes back through
            // Ensure before anything is compared there.
            pos = lead;
            continue;
        }
        if (skipping) {
            if (At(pos, cszHeaderEndMarker, kMarkerLength)) {
                // A skipped block stops after its closing marker, unlike a block read to its end
                // by Phase2.
                m_stop = pos + kMarkerLength;
                return kHeaderSkipped;
            }
            // Only the first one counts. The labels and comments of a skipped block are scanned as
            // well, and the same words in them must not replace the size already read.
            if (!skippedDeltaSize && At(pos, cszKeyDeltaSize, KeyLength(cszKeyDeltaSize))) {
                skippedDeltaSize = true;
                pos = Unsigned(pos + KeyLength(cszKeyDeltaSize), o.m_deltaSize);
                continue;
            }
            // A lead byte that begins no key must be stepped over, or NextLead would return the
            // same position again and the loop would not end.
            ++pos;
            continue;
        }
        if (At(pos, cszKeyCurrentVersion, KeyLength(cszKeyCurrentVersion))) {
            pos = Token(pos + KeyLength(cszKeyCurrentVersion), false, CKRString::kConstructUTF8, text);
            if (IsWanted(text)) {
                result = kArchiveOK;
            } else {
                result = kHeaderSkipped;
                skipping = true;
            }
        } else if (At(pos, cszKeyParentVersion, KeyLength(cszKeyParentVersion))) {
            pos = Token(pos + KeyLength(cszKeyParentVersion), false, CKRString::kConstructUTF8, o.m_parentRevisionNum);
        } else if (At(pos, cszKeyRepoVersion, KeyLength(cszKeyRepoVersion))) {
            pos = Token(pos + KeyLength(cszKeyRepoVersion), false, CKRString::kConstructUTF8, o.m_repoVersion);
        } else if (At(pos, cszKeyPreviousVersion, KeyLength(cszKeyPreviousVersion))) {
            pos = Token(pos + KeyLength(cszKeyPreviousVersion), false, CKRString::kConstructUTF8,
                        o.m_previousRevisionNum);
        } else if (At(pos, cszKeyArchiveDate, KeyLength(cszKeyArchiveDate))) {
            pos = Date(pos + KeyLength(cszKeyArchiveDate), o.m_archiveDate);
        } else if (At(pos, cszKeyClientDate, KeyLength(cszKeyClientDate))) {
            pos = Date(pos + KeyLength(cszKeyClientDate), o.m_clientDate);
        } else if (At(pos, cszKeyNextBranchNumber, KeyLength(cszKeyNextBranchNumber))) {
            pos = Token(pos + KeyLength(cszKeyNextBranchNumber), false, CKRString::kConstructUTF8, o.m_nextBranchNum);
        } else if (At(pos, cszKeyFileSize, KeyLength(cszKeyFileSize))) {
            pos = Unsigned(pos + KeyLength(cszKeyFileSize), o.m_fileSize);
        } else if (At(pos, cszKeyFileCRC, KeyLength(cszKeyFileCRC))) {
            pos = Unsigned(pos + KeyLength(cszKeyFileCRC), o.m_fileCRC);
        } else if (At(pos, cszKeyVersionOffset, KeyLength(cszKeyVersionOffset))) {
            pos = Unsigned(pos + KeyLength(cszKeyVersionOffset), o.m_versionOffset);
        } else if (At(pos, cszKeyVersionIndex, KeyLength(cszKeyVersionIndex))) {
            pos = Unsigned(pos + KeyLength(cszKeyVersionIndex), o.m_versionIndex);
        } else if (At(pos, cszKeyDeltaSize, KeyLength(cszKeyDeltaSize))) {
            pos = Unsigned(pos + KeyLength(cszKeyDeltaSize), o.m_deltaSize);
        } else if (At(pos, cszKeyDeltaCRC, KeyLength(cszKeyDeltaCRC))) {
            pos = Unsigned(pos + KeyLength(cszKeyDeltaCRC), o.m_deltaCRC);
        } else if (At(pos, cszKeyFileType, KeyLength(cszKeyFileType))) {
            pos = Value(pos + KeyLength(cszKeyFileType),
                        [&o](const char* b, size_t n) { o.m_fileType = ArchiveFileTypeFromName(b, n); });
        } else if (At(pos, cszKeyDeltaFlagsAnyBlanks, KeyLength(cszKeyDeltaFlagsAnyBlanks))) {
            pos = Unsigned(pos + KeyLength(cszKeyDeltaFlagsAnyBlanks), o.m_deltaFlags);
        } else if (At(pos, cszKeyTextCRC, KeyLength(cszKeyTextCRC))) {
            pos = Unsigned(pos + KeyLength(cszKeyTextCRC), o.m_textCRC);
        } else if (At(pos, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1)) ||
                   At(pos, cszKeyAction, KeyLength(cszKeyAction))) {
            // Passes the position of the action key itself, not of its value: Phase2 has to see
            // which of the two keys it is to choose the encoding.
            return Phase2(pos, result);
        } else if (At(pos, cszHeaderEndMarker, kMarkerLength)) {
            // A header ends with the comment of its last action; one without
            // any action is not read on into the next block.
            return kHeaderMalformed;
        } else {
            ++pos;
        }
    }
    return result;
}

int CSCMArchiveObj::HeaderParse::Phase2(uint64_t pos, int result)
{
    CSCMArchiveObj& o = m_obj;
    // A header-only read ends here with the fields of phase 1 filled in. No event is built, and
    // the stop stays after the last value read before the first action.
    if (o.m_headerOnly)
        return result;
    // Both are set by the first pass of the loop, which starts on an action key, and again by each
    // later action key, so one block can hold groups of either encoding.
    bool latin1 = false;
    CKRString::ConstructorType kind = CKRString::kConstructUTF8;
    while (m_win.Ensure(pos, 1)) {
        const uint64_t lead = NextLead(pos, Phase2Leads());
        if (lead != pos) {
            pos = lead;
            continue;
        }
        // A proper closing marker is taken together with the comment before it, so one met here
        // follows an action without a comment.
        if (At(pos, cszHeaderEndMarker, kMarkerLength))
            return kHeaderMalformed;
        const bool oldGroup = At(pos, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1));
        if (oldGroup || At(pos, cszKeyAction, KeyLength(cszKeyAction))) {
            latin1 = oldGroup;
            kind = latin1 ? CKRString::kConstructLatin1 : CKRString::kConstructUTF8;
            pos = Long(pos + (oldGroup ? KeyLength(cszKeyActionLatin1) : KeyLength(cszKeyAction)), o.m_action);
            // A group need not have these lines. Without the reset, an action lacking them would
            // keep the branch and change list of the action before it.
            o.m_actionBranchName.Empty();
            o.m_actionBranchVersion.Empty();
            o.m_changeListName.Empty();
            o.m_changeListID = -1;
        } else if (At(pos, cszKeyAuthor, KeyLength(cszKeyAuthor))) {
            pos = Token(pos + KeyLength(cszKeyAuthor), true, kind, o.m_author);
        } else if (At(pos, cszKeyActionDate, KeyLength(cszKeyActionDate))) {
            pos = Date(pos + KeyLength(cszKeyActionDate), o.m_actionDate);
        } else if (At(pos, cszKeyActionBranchName, KeyLength(cszKeyActionBranchName))) {
            pos = Token(pos + KeyLength(cszKeyActionBranchName), true, kind, o.m_actionBranchName);
        } else if (At(pos, cszKeyActionBranchVer, KeyLength(cszKeyActionBranchVer))) {
            pos = Token(pos + KeyLength(cszKeyActionBranchVer), false, CKRString::kConstructUTF8,
                        o.m_actionBranchVersion);
        } else if (At(pos, cszKeyActionBranchAct, KeyLength(cszKeyActionBranchAct))) {
            int32_t value = 0;
            pos = Long(pos + KeyLength(cszKeyActionBranchAct), value);
            // The text is read as a signed number and keeps its bits: -1 becomes 4294967295.
            o.m_actionBranchAction = static_cast<uint32_t>(value);
        } else if (At(pos, cszKeyChangeListID, KeyLength(cszKeyChangeListID))) {
            pos = Long(pos + KeyLength(cszKeyChangeListID), o.m_changeListID);
        } else if (At(pos, cszKeyChangeListName, KeyLength(cszKeyChangeListName))) {
            pos = Token(pos + KeyLength(cszKeyChangeListName), true, kind, o.m_changeListName);
        } else if (At(pos, cszKeyLabels, KeyLength(cszKeyLabels))) {
            // A label that ends properly leaves pos on the comments key, which the next pass
            // reads.
            pos = ReadLabel(pos + KeyLength(cszKeyLabels), latin1);
        } else if (At(pos, cszKeyComments, KeyLength(cszKeyComments))) {
            bool endsBlock = false;
            pos = ReadComment(pos + KeyLength(cszKeyComments), latin1, endsBlock);
            // The comment closes a group, so the event is built here, once the other fields of the
            // action are in. A group without a comment adds none.
            o.addEventForParsedAction();
            if (endsBlock) {
                // This is the start of the closing marker, not the position after it.
                m_stop = pos;
                return result;
            }
        } else {
            ++pos;
        }
    }
    // The text ended without a closing marker.
    return kHeaderMalformed;
}

uint64_t CSCMArchiveObj::HeaderParse::FreeText(uint64_t pos, size_t maxBytes, bool latin1,
                                               const std::function<int(const char*, size_t)>& terminator,
                                               CKRString& out, bool& endsBlock)
{
    endsBlock = false;
    // Room for the longest text, its line feed and the marker line behind it, so that the
    // terminator can still be recognised after a text of full length.
    m_win.Ensure(pos, static_cast<unsigned int>(maxBytes) + 1 + kMarkerLineLength);
    const size_t held = m_win.Held(pos);
    const char* text = m_win.At(pos);
    // These values stand if no terminator is found. With maxBytes 5119 and 6000 bytes held, the
    // text is 5119 bytes and the scan goes on at pos + 5120; with 300 held, both are 300.
    size_t length = std::min(held, maxBytes);
    uint64_t next = pos + std::min(held, maxBytes + 1);
    bool found = false;
    // Index maxBytes is included because a text of exactly maxBytes bytes has its line feed there.
    for (size_t i = 0; i <= maxBytes && i < held && !found; ++i) {
        if (text[i] != '\n')
            continue;
        // A line feed is part of the text unless an accepted key or marker follows. In "a\nb\n"
        // before the closing marker, the one at index 1 is kept and the one at index 3 ends the
        // text: length 3, next pos + 4.
        const int kind = terminator(text + i + 1, held - i - 1);
        if (kind != kNotTerminator) {
            length = i;
            next = pos + i + 1;
            endsBlock = kind == kTerminatorEndsBlock;
            found = true;
        }
    }
    // In Latin-1 each byte is a character, so a cut at any length is good; a text that ended at
    // its line feed was not cut.
    if (!found && !latin1)
        length = BackToCharBoundary(text, length, held);
    // Shortens only the stored text. The scan position was fixed above, so bytes after a NUL are
    // passed over, not parsed as keys.
    length = UpToNul(text, length);
    out = CKRString(latin1 ? CKRString::kConstructLatin1 : CKRString::kConstructUTF8, text,
                    static_cast<unsigned int>(length));
    m_stop = next;
    return next;
}

uint64_t CSCMArchiveObj::HeaderParse::ReadLabel(uint64_t pos, bool latin1)
{
    CKRString label;
    bool endsBlock = false;
    const uint64_t next = FreeText(
        pos, kMaxLabelBytes, latin1,
        [](const char* after, size_t left) {
            // Only a comments key ends a label, so endsBlock stays false here and is not returned.
            return BytesBeginWith(after, left, cszKeyComments, KeyLength(cszKeyComments)) ? kTerminator
                                                                                         : kNotTerminator;
        },
        label, endsBlock);
    m_obj.setLabel(label);
    return next;
}

uint64_t CSCMArchiveObj::HeaderParse::ReadComment(uint64_t pos, bool latin1, bool& endsBlock)
{
    CKRString comment;
    const uint64_t next = FreeText(
        pos, kCommentWindow - 1, latin1,
        [](const char* after, size_t left) {
            if (BytesBeginWith(after, left, cszHeaderEndMarker, kMarkerLength))
                return kTerminatorEndsBlock;
            // Either key can follow, whatever the encoding of this group, because the next group
            // has its own.
            if (BytesBeginWith(after, left, cszKeyAction, KeyLength(cszKeyAction)) ||
                BytesBeginWith(after, left, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1)))
                return kTerminator;
            return kNotTerminator;
        },
        comment, endsBlock);
    m_obj.setComment(comment);
    return next;
}

int CSCMArchiveObj::parseHeader(CKRFile& file, uint64_t& position, char* buffer, int length, CKRBuffer& work)
{
    // Cleared for each header, because a block without these lines would otherwise show the values
    // of the one parsed before. Fields not cleared here keep their earlier value in that case.
    m_textCRC = 0;
    m_deltaFlags = 0;
    m_versionIndex = 0;
    uint64_t stop = position;
    int result = kHeaderSkipped;
    if (buffer != nullptr) {
        // The buffer holds the bytes from position on; a negative length counts as empty.
        CArchiveScanWindow window(buffer, length > 0 ? static_cast<unsigned int>(length) : 0, position);
        HeaderParse parse(*this, window);
        result = parse.Run(position, stop);
    } else {
        // A 4096-byte work buffer gives blocks of 8192 bytes, one of 65536 keeps its size.
        const unsigned int blockSize = std::max(work.GetBufferSize(), kMinimumParseBlock);
        CArchiveScanWindow window(file, work, blockSize);
        if (!window.Valid())
            return kArchiveNoMemory;
        HeaderParse parse(*this, window);
        result = parse.Run(position, stop);
    }
    // The file is moved to the stop position even when the header came from the buffer, so file
    // and position agree for whoever reads on.
    position = stop;
    file.SeekToOffset(position);
    return result;
}
