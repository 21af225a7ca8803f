// The two stored forms of a request buffer read from a file: the whole
// buffer (header and body) and the body alone behind the buffer's own
// header. Kept apart from the rest of the request buffer because only these
// two need the file layer.
//
// The storage asked for is capped at the bytes the file still holds from
// its position, so a damaged or hostile length never allocates more than
// the file could fill. Read in steps, a stored form is loaded only as far
// as the reads go, a step of at least 64 KB at a time: a file padded with
// gigabytes after its records costs what its records cost.
#include "KRReqBuffer.h"

#include "KRFile.h"

#include <algorithm>

namespace {

// The smaller of n and the bytes left in the file from its position.
unsigned int CappedByFile(CKRFile& file, unsigned int n)
{
    const int64_t position = file.GetPosition();
    const uint64_t length = file.GetLength();
    if (position < 0 || static_cast<uint64_t>(position) >= length)
        return 0;
    const uint64_t left = length - static_cast<uint64_t>(position);
    return n < left ? n : static_cast<unsigned int>(left);
}

// Bytes loaded per step of a reading in steps, unless a read needs more.
constexpr unsigned int kStepBytes = 64u << 10;

}  // namespace

bool CKRReqBuffer::LoadAhead(unsigned int n)
{
    const unsigned int loaded = m_nPosition < m_nUsedLength ? m_nUsedLength - m_nPosition : 0;
    if (loaded >= n)
        return true;
    if (m_pSource == nullptr || n - loaded > m_nSourceLeft)
        return false;
    const unsigned int want = std::min(std::max(n - loaded, kStepBytes), m_nSourceLeft);
    const uint64_t size = uint64_t(m_nUsedLength) + want + 1;
    if (size > UINT32_MAX || !EnsureStorage(static_cast<unsigned int>(size), true))
        return false;
    const int got = m_pSource->Read(m_pData + m_nUsedLength, want);
    if (got < 0)
        m_bSourceFailed = true;
    if (got <= 0 || static_cast<unsigned int>(got) < want) {
        // The file is shorter than it said, or failed: nothing more comes.
        m_nUsedLength += got > 0 ? static_cast<unsigned int>(got) : 0;
        m_nSourceLeft = 0;
        return m_nUsedLength - m_nPosition >= n;
    }
    m_nUsedLength += want;
    m_nSourceLeft -= want;
    return m_nUsedLength - m_nPosition >= n || LoadAhead(n);
}

int CKRReqBuffer::BeginReadingFromFile(CKRFile& file, unsigned int n, bool bodyOnly)
{
    DropFileSource();
    m_bSourceFailed = false;
    const unsigned int total = CappedByFile(file, n);
    if (!bodyOnly) {
        if (n < kHeaderSize)
            return 0;
        if (!EnsureStorage(kHeaderSize + 1, true))
            return 0;
        m_nPosition = 0;
        m_nUsedLength = 0;
    } else {
        if (!EnsureStorage(kHeaderSize + 1, true))
            return 0;
        m_nPosition = kHeaderSize;
        m_nUsedLength = kHeaderSize;
    }
    m_pSource = &file;
    m_nSourceLeft = total;
    // The whole form's header is taken at once: its version byte is checked.
    const bool header = bodyOnly || LoadAhead(std::min(kHeaderSize, total));
    m_nPosition = kHeaderSize;
    if (m_bSourceFailed) {
        DropFileSource();
        if (!bodyOnly)
            m_nUsedLength = 0;
        return -1;
    }
    if (bodyOnly)
        return static_cast<int>(total);
    if (!header || m_nUsedLength < kHeaderSize) {
        DropFileSource();
        return 0;
    }
    return m_pData[0] == 'g' ? static_cast<int>(total) : 0;
}

bool CKRReqBuffer::LoadRestFromFile(unsigned int limit)
{
    if (m_bSourceFailed)
        return false;
    if (m_pSource == nullptr || m_nSourceLeft == 0)
        return true;
    if (m_nSourceLeft > limit)
        return false;
    const unsigned int loaded = m_nPosition < m_nUsedLength ? m_nUsedLength - m_nPosition : 0;
    const uint64_t want = uint64_t(loaded) + m_nSourceLeft;
    return want <= UINT32_MAX && LoadAhead(static_cast<unsigned int>(want)) && m_nSourceLeft == 0 &&
           !m_bSourceFailed;
}

unsigned int CKRReqBuffer::EndReadingFromFile()
{
    const unsigned int unread = GetBytesRemaining();
    DropFileSource();
    return unread;
}

int CKRReqBuffer::LoadBufferFromFile(CKRFile& file, unsigned int n)
{
    DropFileSource();
    if (n < kHeaderSize)
        return 0;
    const unsigned int want = CappedByFile(file, n);
    if (!EnsureStorage((want > kHeaderSize ? want : kHeaderSize) + 1, false))
        return 0;
    const int got = want == 0 ? 0 : file.Read(m_pData, want);
    m_nPosition = kHeaderSize;
    if (got < 0) {
        m_nUsedLength = 0;
        return got;
    }
    m_nUsedLength = static_cast<unsigned int>(got);
    return got > 0 && m_pData[0] == 'g' ? got : 0;
}

int CKRReqBuffer::LoadDetailFromFile(CKRFile& file, unsigned int n)
{
    DropFileSource();
    const unsigned int want = CappedByFile(file, n);
    if (!EnsureStorage(kHeaderSize + want + 1, true))
        return 0;
    const int got = want == 0 ? 0 : file.Read(m_pData + kHeaderSize, want);
    m_nPosition = kHeaderSize;
    m_nUsedLength = kHeaderSize + (got > 0 ? static_cast<unsigned int>(got) : 0);
    return got;
}
