/*
 * Slides a block-sized view over a file, so that scans can search it without loading it whole.
 * Refill moves the view to an asked offset, and FindLead searches view by view, passing sparse
 * holes with NextData. A window over bytes in memory has no file and cannot refill. A failed seek
 * or read shortens m_fileLength, so scans stop there as at the file's end, and m_readError tells
 * the two apart.
 */
#include "ArchiveScanWindow.h"

#include "KRFile.h"

#include <cerrno>
#include <cstring>

CArchiveScanWindow::CArchiveScanWindow(CKRFile& file, CKRBuffer& storage, unsigned int blockSize)
    : m_file(&file), m_data(nullptr), m_base(0), m_held(0), m_blockSize(blockSize),
      m_fileLength(file.GetLength()), m_readError(0)
{
    if (storage.GrowTo(blockSize, false))
        m_data = reinterpret_cast<const char*>(storage.GetBufferPtr());
}

CArchiveScanWindow::CArchiveScanWindow(const char* bytes, unsigned int length, uint64_t base)
    : m_file(nullptr), m_data(bytes), m_base(base), m_held(length), m_blockSize(length),
      m_fileLength(base + length), m_readError(0)
{
}

uint64_t CArchiveScanWindow::NextData(uint64_t offset) const
{
    if (m_file == nullptr || offset >= m_fileLength)
        return offset;
    const uint64_t data = m_file->NextDataOffset(offset);
    return data < m_fileLength ? data : m_fileLength;
}

bool CArchiveScanWindow::FindLead(uint64_t& offset, char lead)
{
    while (Ensure(offset, 1)) {
        const char* at = At(offset);
        const unsigned int held = Held(offset);
        if (const void* found = memchr(at, lead, held)) {
            offset += static_cast<uint64_t>(static_cast<const char*>(found) - at);
            return true;
        }
        // The lead must not be the zero byte: the bytes of a hole are passed over unread, so a
        // zero in one would be missed.
        offset = NextData(offset + held);
    }
    return false;
}

bool CArchiveScanWindow::Refill(uint64_t offset, unsigned int need)
{
    const uint64_t end = offset + need;
    if (m_file == nullptr || m_data == nullptr || offset >= m_fileLength) {
        return false;
    }
    // Held already up to the end of the file: nothing more can come.
    if (offset >= m_base && m_base + m_held >= m_fileLength)
        return end <= m_fileLength;
    const uint64_t left = m_fileLength - offset;
    const unsigned int wanted = left < m_blockSize ? static_cast<unsigned int>(left) : m_blockSize;
    char* target = const_cast<char*>(m_data);
    // Emptied before the seek, so that a failed one leaves no old bytes counted at the new base.
    m_held = 0;
    m_base = offset;
    if (!m_file->SeekToOffset(offset)) {
        m_readError = EINVAL;
        m_fileLength = offset;
        return false;
    }
    unsigned int got = 0;
    while (got < wanted) {
        const int n = m_file->Read(target + got, wanted - got);
        if (n < 0) {
            m_readError = errno != 0 ? errno : EIO;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<unsigned int>(n);
    }
    m_held = got;
    if (got < wanted)
        m_fileLength = offset + got;  // the file ended early (or a read failed)
    // A need above m_blockSize fails here even when the file holds that many bytes, since one
    // refill reads at most a block.
    return end <= m_base + m_held;
}

bool OpenArchiveFileReadOnly(CKRFile& file)
{
    // The open refuses what is not a regular file itself (a FIFO opens
    // without waiting for a writer and is closed again at once); such a
    // file is reported as an invalid argument, whatever its kind.
    if (file.OpenReadOnly())
        return true;
    if (errno == EISDIR || errno == EINVAL) {
        errno = EINVAL;
        file.m_errorText = strerror(EINVAL);
    }
    return false;
}

unsigned int ArchiveScanBlockSize(uint64_t fileLength, unsigned int margin, unsigned int minimum)
{
    // With margin 64 and minimum 4096, a 1000-byte file gets 4096 and a 100000-byte one 32768. A
    // minimum above 32768 wins over that cap.
    uint64_t size = fileLength + margin;
    if (size > 32768)
        size = 32768;
    if (size < minimum)
        size = minimum;
    return static_cast<unsigned int>(size);
}
