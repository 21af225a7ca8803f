/*
 * Maps window-relative positions to absolute file offsets for reading: seeks add m_windowOffset,
 * GetPosition subtracts it, and Read uses that position to clip requests to m_windowLength. The
 * end-of-file flag m_bEOF links these calls, since Read sets it and then returns 0 until it is
 * cleared, as SeekToBegin and SeekToEnd do. Both window fields must be set before Open, which
 * seeks to the window start. Operations that would change the file return false or 0 without
 * reaching the base class.
 */
#include "KRSubFile.h"

#include <unistd.h>

CKRSubFile::CKRSubFile() : CKRFile(CKRString()), m_windowOffset(0), m_windowLength(0) {}

CKRSubFile::~CKRSubFile() = default;

void CKRSubFile::Initialize(const CKRString& fileName)
{
    CKRFile::Initialize(fileName);
}

bool CKRSubFile::Open(int mode)
{
    // The mode is tested first, so any other mode is refused without opening the file.
    if (mode != 4 || !CKRFile::Open(4))
        return false;
    return SeekToBegin();
}

bool CKRSubFile::Open(CKRString&, int mode)
{
    // The name argument is ignored; the file named through Initialize is opened.
    return Open(mode);
}

bool CKRSubFile::OpenReadWrite()
{
    return false;
}

bool CKRSubFile::OpenReadWrite(const CKRString&)
{
    return false;
}

bool CKRSubFile::OpenReadWriteCreate()
{
    return false;
}

bool CKRSubFile::OpenReadOnly()
{
    return Open(4);
}

bool CKRSubFile::Exists()
{
    // Answers true without looking at the disk.
    return true;
}

bool CKRSubFile::Remove()
{
    return false;
}

bool CKRSubFile::SeekToBegin()
{
    m_bEOF = false;
    if (m_fd == kClosed)
        return false;
    return SeekDescriptor(static_cast<off_t>(m_windowOffset), SEEK_SET) >= 0;
}

bool CKRSubFile::Rename(const CKRString&, bool)
{
    return false;
}

uint64_t CKRSubFile::GetLength()
{
    return m_windowLength;
}

bool CKRSubFile::CreateTempFile(const CKRString&)
{
    return false;
}

bool CKRSubFile::CreateTempFile(const CKRString*)
{
    return false;
}

bool CKRSubFile::IsReadOnly()
{
    return true;
}

bool CKRSubFile::SetReadOnly()
{
    return false;
}

bool CKRSubFile::SetReadWrite()
{
    return false;
}

bool CKRSubFile::IsMemFile()
{
    return false;
}

bool CKRSubFile::IsSubFile()
{
    return true;
}

bool CKRSubFile::SeekTo(unsigned int position)
{
    return SeekToOffset(position);
}

bool CKRSubFile::SeekToOffset(uint64_t offset)
{
    // The offset is not checked against the window length; a position at or past the end shows up
    // in Read, which then returns 0.
    return CKRFile::SeekToOffset(m_windowOffset + offset);
}

bool CKRSubFile::SeekToEnd(int offset)
{
    m_bEOF = false;
    if (m_fd == kClosed)
        return false;
    // Signed 64-bit arithmetic lets a negative offset step back from the end: window offset 1000,
    // length 200 and offset -50 give 1150.
    const long long target = static_cast<long long>(m_windowOffset) + m_windowLength + offset;
    return SeekDescriptor(static_cast<off_t>(target < 0 ? 0 : target), SEEK_SET) >= 0;
}

bool CKRSubFile::CreateFromMemFile(CKRMemFile&, unsigned int*)
{
    return false;
}

bool CKRSubFile::CreateFromFile(CKRFile&, unsigned int*)
{
    return false;
}

int CKRSubFile::Read(void* destination, unsigned int count)
{
    if (m_fd == kClosed || m_bEOF)
        return 0;
    const int64_t position = GetPosition();
    // A position that is unknown, before the window or past its end leaves nothing to read.
    // Otherwise it is below the 32-bit window length, so the cast loses nothing.
    const unsigned int left = position < 0 || static_cast<uint64_t>(position) >= m_windowLength
                                  ? 0
                                  : m_windowLength - static_cast<unsigned int>(position);
    const unsigned int ask = count < left ? count : left;
    if (ask == 0) {
        m_bEOF = true;
        return 0;
    }
    const int got = CKRFile::Read(destination, ask);
    // Errors must leave here, because the casts below would turn a negative result into a huge
    // count.
    if (got < 0)
        return got;
    // The flag is set by a short read and also by one that ends exactly at the window's end. At
    // position 90 of 100, asking for 20 or for 10 returns 10 bytes and sets it both times.
    if (static_cast<unsigned int>(got) < count || static_cast<unsigned int>(got) == left)
        m_bEOF = true;
    return got;
}

int CKRSubFile::Write(const void*, unsigned int)
{
    return 0;
}

int CKRSubFile::Write(const CKRBuffer&, unsigned int)
{
    return 0;
}

int CKRSubFile::WriteString(const char*, unsigned int)
{
    return 0;
}

int CKRSubFile::WriteString(const CKRString&, unsigned int)
{
    return 0;
}

int64_t CKRSubFile::GetPosition()
{
    const int64_t position = CKRFile::GetPosition();
    // Without this test a failed query would have the window offset subtracted and no longer be
    // -1.
    if (position < 0)
        return -1;
    return position - static_cast<int64_t>(m_windowOffset);
}
