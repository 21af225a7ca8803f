#include "ArchiveRecordWalker.h"

#include "ArchiveHeaderText.h"
#include "ArchiveScanWindow.h"

namespace {

constexpr unsigned int kValueLookahead = 4096;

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
    while (!m_win.Matches(pos, cszHeaderStartAndVersion, kHeaderStartAndVersionLength)) {
        if (!m_win.Ensure(pos, 1)) {
            m_pos = pos;
            return false;
        }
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
        if (m_win.Matches(pos, key, keyLength)) {
            valueOffset = pos + keyLength;
            return true;
        }
    }
    return false;
}
