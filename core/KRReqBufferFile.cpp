// The two stored forms of a request buffer read from a file: the whole
// buffer (header and body) and the body alone behind the buffer's own
// header. Kept apart from the rest of the request buffer because only these
// two need the file layer.
//
// The storage asked for is capped at the bytes the file still holds from
// its position, so a damaged or hostile length never allocates more than
// the file could fill.
#include "KRReqBuffer.h"

#include "KRFile.h"

namespace {

// The smaller of n and the bytes left in the file from its position.
unsigned int CappedByFile(CKRFile& file, unsigned int n)
{
    const int position = file.GetPosition();
    const unsigned int length = file.GetLength();
    if (position < 0 || static_cast<unsigned int>(position) >= length)
        return 0;
    const unsigned int left = length - static_cast<unsigned int>(position);
    return n < left ? n : left;
}

}  // namespace

int CKRReqBuffer::LoadBufferFromFile(CKRFile& file, unsigned int n)
{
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
    const unsigned int want = CappedByFile(file, n);
    if (!EnsureStorage(kHeaderSize + want + 1, true))
        return 0;
    const int got = want == 0 ? 0 : file.Read(m_pData + kHeaderSize, want);
    m_nPosition = kHeaderSize;
    m_nUsedLength = kHeaderSize + (got > 0 ? static_cast<unsigned int>(got) : 0);
    return got;
}
