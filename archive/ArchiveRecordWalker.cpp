#include "ArchiveRecordWalker.h"

#include "ArchiveHeaderText.h"
#include "ArchiveScanWindow.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned int kValueLookahead = 4096;

// The first bytes of what a header scan looks for: the end line, a start
// line and the delta size and CRC keys.
static_assert(sizeof(cszHiddenHeaderStartAndVersion) == sizeof(cszHeaderStartAndVersion));
static_assert(cszHeaderEndLine[0] == '*' && cszHeaderStartLine[0] == '/' && cszKeyDeltaSize[0] == 'D' &&
              cszKeyDeltaCRC[0] == 'D');
inline bool IsHeaderLead(char c)
{
    return c == '*' || c == '/' || c == 'D';
}

}  // namespace

CArchiveRecordWalker::CArchiveRecordWalker(CArchiveScanWindow& window, bool storedBytes, uint64_t start)
    : m_win(window), m_storedBytes(storedBytes), m_pos(start)
{
}

bool CArchiveRecordWalker::IsDataFile(CArchiveScanWindow& window)
{
    for (uint64_t pos = 0; window.Ensure(pos, 1); ++pos) {
        if (*window.At(pos) == '\0')
            return true;
        if (window.Matches(pos, cszHeaderStartLine, kMarkerLineLength))
            return false;
    }
    return false;
}

bool CArchiveRecordWalker::ReadUnsigned(uint64_t offset, uint32_t& value)
{
    m_win.Ensure(offset, kValueLookahead);
    size_t start = 0;
    size_t length = 0;
    FindHeaderToken(m_win.At(offset), m_win.Held(offset), false, start, length);
    return ParseUnsignedText(m_win.At(offset) + start, length, value);
}

bool CArchiveRecordWalker::Next(SArchiveBlock& block)
{
    uint64_t pos = m_pos;
    // The next header start: only a '/' can begin it, so the bytes up to
    // the next one are passed over in one step.
    for (;;) {
        // A hole of a sparse file holds only zero bytes, which begin no
        // header: it is passed over unread.
        if (!m_win.FindLead(pos, cszHeaderStartAndVersion[0])) {
            m_pos = pos;
            return false;
        }
        if (m_win.Matches(pos, cszHeaderStartAndVersion, kHeaderStartAndVersionLength) ||
            (m_hidden && m_win.Matches(pos, cszHiddenHeaderStartAndVersion, kHeaderStartAndVersionLength)))
            break;
        ++pos;
    }
    block = SArchiveBlock();
    block.start = pos;
    pos += kHeaderStartAndVersionLength;
    m_win.Ensure(pos, kValueLookahead);
    pos += ScanHeaderToken(m_win.At(pos), m_win.Held(pos), false, CKRString::kConstructUTF8, block.revision);

    for (;; ++pos) {
        if (!m_win.Ensure(pos, 1)) {
            block.scanEnd = pos;
            m_pos = pos;
            return true;
        }
        // Bytes that cannot begin the end line, a start line or one of the
        // two keys are passed over in one step.
        const char* at = m_win.At(pos);
        const unsigned int held = m_win.Held(pos);
        unsigned int skip = 0;
        while (skip < held && !IsHeaderLead(at[skip]))
            ++skip;
        if (skip == held) {
            pos += held - 1;  // the loop's step moves on to the next block
            continue;
        }
        pos += skip;
        if (m_win.Matches(pos, cszHeaderEndLine, kMarkerLineLength)) {
            block.headerEnd = pos;
            block.scanEnd = pos;
            break;
        }
        if (m_win.Matches(pos, cszHeaderStartLine, kMarkerLineLength)) {
            // The next block begins before this one was closed.
            block.scanEnd = pos;
            m_pos = pos;
            return true;
        }
        if (!block.hasDeltaSize && m_win.Matches(pos, cszKeyDeltaSize, KeyLength(cszKeyDeltaSize)))
            block.hasDeltaSize = ReadUnsigned(pos + KeyLength(cszKeyDeltaSize), block.deltaSize);
        else if (!block.hasDeltaCRC && m_win.Matches(pos, cszKeyDeltaCRC, KeyLength(cszKeyDeltaCRC)))
            block.hasDeltaCRC = ReadUnsigned(pos + KeyLength(cszKeyDeltaCRC), block.deltaCRC);
    }

    m_pos = block.StoredStart();
    if (m_storedBytes && block.hasDeltaSize) {
        const uint64_t trailer = block.StoredStart() + block.deltaSize;
        if (m_win.Matches(trailer, cszTrailerStartLine, kMarkerLineLength)) {
            block.framedByTrailer = true;
            m_pos = trailer + kMarkerLineLength;
        }
    }
    return true;
}

bool CArchiveRecordWalker::FindInHeader(const SArchiveBlock& block, const char* key, unsigned int keyLength,
                                        uint64_t& valueOffset)
{
    for (uint64_t pos = block.start + kHeaderStartAndVersionLength; pos < block.scanEnd; ++pos) {
        if (!m_win.Ensure(pos, 1))
            return false;
        // Up to the next byte that can begin the key, within the header.
        const char* at = m_win.At(pos);
        const uint64_t span = std::min<uint64_t>(m_win.Held(pos), block.scanEnd - pos);
        const void* lead = memchr(at, key[0], static_cast<size_t>(span));
        if (lead == nullptr) {
            pos += span - 1;
            continue;
        }
        pos += static_cast<unsigned int>(static_cast<const char*>(lead) - at);
        if (m_win.Matches(pos, key, keyLength)) {
            valueOffset = pos + keyLength;
            return true;
        }
    }
    return false;
}

bool FindArchiveRecordEnd(CArchiveScanWindow& window, const SArchiveBlock& block, uint64_t& end)
{
    if (block.headerEnd == SArchiveBlock::kNone)
        return false;
    uint64_t pos = block.framedByTrailer ? block.StoredStart() + block.deltaSize : block.StoredStart();
    // Only the trailer's lead byte can begin its end line: the bytes up to
    // the next one are passed over in one step, a hole of a sparse file
    // unread.
    for (; window.FindLead(pos, cszTrailerEndLine[0]); ++pos) {
        if (window.Matches(pos, cszTrailerEndLine, kMarkerLineLength)) {
            end = pos + kMarkerLineLength;
            return true;
        }
    }
    return false;
}

uint64_t FindArchiveRecordsEnd(CArchiveScanWindow& window)
{
    CArchiveRecordWalker walker(window, true);
    walker.IncludeHiddenRecords();
    SArchiveBlock block;
    uint64_t end = 0;
    while (walker.Next(block)) {
        if (!FindArchiveRecordEnd(window, block, end))
            end = 0;
    }
    return end;
}

uint64_t FindArchiveInfoBlocksEnd(CArchiveScanWindow& window)
{
    CArchiveRecordWalker walker(window, false);
    SArchiveBlock block;
    uint64_t end = 0;
    while (walker.Next(block))
        end = block.headerEnd == SArchiveBlock::kNone ? 0 : block.StoredStart();
    return end;
}
