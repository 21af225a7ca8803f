/*
 * Implements the file interface on a growable buffer, with a position and a length in place of a
 * descriptor. Reads, writes and seeks keep position <= length <= storage size, and the
 * subtractions and copies below rely on that. Emptying through Open resets only the length and
 * keeps the storage for reuse, while Remove frees it. The end-of-file flag is set as soon as a
 * read reaches the last byte and is cleared by opening, closing or a successful seek. The two
 * loaders empty this file first, fill it and leave it rewound for reading.
 */
#include "KRMemFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr unsigned int kDefaultGrowStep = 512;

}  // namespace

CKRMemFile::CKRMemFile() : CKRMemFile(CKRString("MemoryFile")) {}

CKRMemFile::CKRMemFile(const CKRString& fileName)
    : CKRFile(fileName), m_position(0), m_length(0), m_growStep(kDefaultGrowStep)
{
}

CKRMemFile::~CKRMemFile() = default;

void CKRMemFile::Initialize(const CKRString&)
{
    m_position = 0;
    m_bEOF = false;
}

void CKRMemFile::Close()
{
    m_position = 0;
    m_bEOF = false;
}

bool CKRMemFile::Open(int mode)
{
    m_position = 0;
    m_bEOF = false;
    // Mode 20 (0x14) masks to 0x10 and empties the file; 22 (0x16) masks to 0x12 and 4 to 0, so
    // both keep the contents.
    if ((mode & 0x12) == 0x10)
        m_length = 0;
    return true;
}

bool CKRMemFile::Open(CKRString&, int mode)
{
    return Open(mode);
}

bool CKRMemFile::OpenReadWrite()
{
    return Open(22);
}

bool CKRMemFile::OpenReadWrite(const CKRString& fileName)
{
    m_fileName = fileName;
    return OpenReadWrite();
}

bool CKRMemFile::OpenReadWriteCreate()
{
    return Open(20);
}

bool CKRMemFile::OpenReadOnly()
{
    return Open(4);
}

bool CKRMemFile::Exists()
{
    return true;
}

bool CKRMemFile::Remove()
{
    m_position = 0;
    m_length = 0;
    m_storage.FreeBuffer();
    return true;
}

bool CKRMemFile::SeekToBegin()
{
    m_position = 0;
    m_bEOF = false;
    return true;
}

bool CKRMemFile::Rename(const CKRString&, bool)
{
    return false;
}

uint64_t CKRMemFile::GetLength()
{
    return m_length;
}

bool CKRMemFile::CreateTempFile(const CKRString&)
{
    return true;
}

bool CKRMemFile::CreateTempFile(const CKRString*)
{
    return true;
}

bool CKRMemFile::IsReadOnly()
{
    return false;
}

bool CKRMemFile::SetReadOnly()
{
    return true;
}

bool CKRMemFile::SetReadWrite()
{
    return true;
}

bool CKRMemFile::IsMemFile()
{
    return true;
}

bool CKRMemFile::IsSubFile()
{
    return false;
}

bool CKRMemFile::SeekTo(unsigned int position)
{
    m_position = position < m_length ? position : m_length;
    m_bEOF = false;
    return true;
}

bool CKRMemFile::SeekToOffset(uint64_t offset)
{
    // The comparison is made in 64 bits before narrowing, so an offset above 4 GB lands at the end
    // instead of wrapping to a small position.
    m_position = offset < m_length ? static_cast<unsigned int>(offset) : m_length;
    m_bEOF = false;
    return true;
}

bool CKRMemFile::SeekToEnd(int offset)
{
    // The offset counts back from the end: with length 20, -5 gives position 15 and -21 is
    // refused. Widening to long long first lets even INT_MIN be negated without overflow.
    if (offset > 0 || static_cast<unsigned int>(-static_cast<long long>(offset)) > m_length)
        return false;
    m_position = m_length - static_cast<unsigned int>(-static_cast<long long>(offset));
    m_bEOF = false;
    return true;
}

int64_t CKRMemFile::GetPosition()
{
    return static_cast<int64_t>(m_position);
}

const char* CKRMemFile::GetContents() const
{
    return reinterpret_cast<const char*>(m_storage.GetBufferPtr());
}

bool CKRMemFile::GrowTo(unsigned int size)
{
    // The old bytes need keeping only when some of them are valid.
    return m_storage.GrowTo(size, m_length != 0);
}

bool CKRMemFile::GrowForWrite(unsigned int needed)
{
    const unsigned long long capacity = m_storage.GetBufferSize();
    // With 2000 bytes of storage and 2001 needed, the step gives 2513 but half as much again gives
    // 3000, which wins; with no storage and 10 needed the result is 522. The sums are 64-bit, so
    // they cannot wrap before the cap is applied.
    unsigned long long target = static_cast<unsigned long long>(needed) + m_growStep;
    if (capacity + capacity / 2 > target)
        target = capacity + capacity / 2;
    if (target > 0xFFFFFFFFull)
        target = 0xFFFFFFFFull;
    // The spare room is a speed-up only: when it cannot be had, exactly
    // what the write needs will do.
    return m_storage.GrowTo(static_cast<unsigned int>(target), true) || m_storage.GrowTo(needed, true);
}

void CKRMemFile::StealContentsFrom(CKRMemFile& other)
{
    // Without this test, Remove would free the very contents that are to be taken.
    if (&other == this)
        return;
    Remove();
    m_storage.StealContentsFrom(other.m_storage);
    m_length = other.m_length;
    m_position = other.m_position;
    m_growStep = other.m_growStep;
    // The storage has moved away, so the other's length and position must go to 0 or they would
    // describe bytes it no longer holds.
    other.m_length = 0;
    other.m_position = 0;
}

int CKRMemFile::Read(void* destination, unsigned int count)
{
    const char* data = GetContents();
    if (data == nullptr) {
        m_bEOF = true;
        return 0;
    }
    // Cannot underflow, since the position never passes the length. At position 8 of 10, a request
    // for 5 bytes returns 2.
    const unsigned int available = m_length - m_position;
    const unsigned int take = count < available ? count : available;
    if (take > 0)
        memcpy(destination, data + m_position, take);
    m_position += take;
    // The flag goes up when the last byte has been read, not on the next attempt, so a read of
    // exactly the remaining bytes sets it too.
    if (m_position >= m_length)
        m_bEOF = true;
    return static_cast<int>(take);
}

int CKRMemFile::Read(CKRBuffer& destination, unsigned int count)
{
    // The buffer's old contents are about to be overwritten, so growing it need not preserve them.
    if (!destination.GrowTo(count, false)) {
        SetError(kFileMemoryError);
        return 0;
    }
    return Read(destination.GetBufferPtr(), count);
}

int CKRMemFile::Write(const void* data, unsigned int count)
{
    if (data == nullptr)
        return 0;
    if (count == 0)
        return 0;
    // Position and length are 32-bit; a write ending past 0xFFFFFFFF is refused whole, before end
    // below could wrap.
    if (static_cast<unsigned long long>(m_position) + count > 0xFFFFFFFFull) {
        SetError(kFileMemoryError);
        return 0;
    }
    const unsigned int end = m_position + count;
    if (end > m_storage.GetBufferSize() && !GrowForWrite(end)) {
        SetError(kFileMemoryError);
        return 0;
    }
    memcpy(reinterpret_cast<char*>(m_storage.GetBufferPtr()) + m_position, data, count);
    m_position = end;
    // Overwriting bytes in the middle leaves the length alone; only a write past the old end
    // extends it.
    if (m_position > m_length)
        m_length = m_position;
    return static_cast<int>(count);
}

int CKRMemFile::Write(const CKRBuffer& data, unsigned int count)
{
    // Refuses a count larger than the buffer, which would read past its end; nothing is written
    // then.
    if (count > data.GetBufferSize())
        return 0;
    return Write(data.GetBufferPtr(), count);
}

unsigned int CKRMemFile::GetCRC32(bool, CKRBuffer*, unsigned int* textCRCOut)
{
    // An empty file gives the start value of the checksum.
    if (m_length == 0)
        return 0xFFFFFFFF;
    unsigned int crc = 0xFFFFFFFF;
    baseCRC32(GetContents(), static_cast<int>(m_length), crc);
    if (textCRCOut != nullptr) {
        unsigned int textCRC = 0xFFFFFFFF;
        textcrcContext state = kTextCRCOrdinary;
        baseTextCRC32(GetContents(), static_cast<int>(m_length), state, textCRC);
        *textCRCOut = textCRC;
    }
    return crc;
}

unsigned int CKRMemFile::GetTextCRC32(CKRBuffer*)
{
    unsigned int textCRC = 0xFFFFFFFF;
    if (m_length == 0)
        return textCRC;
    textcrcContext state = kTextCRCOrdinary;
    return baseTextCRC32(GetContents(), static_cast<int>(m_length), state, textCRC);
}

int CKRMemFile::WriteString(const char* text, unsigned int minWidth)
{
    return WritePadded(text, minWidth);
}

int CKRMemFile::WriteString(const CKRString& text, unsigned int minWidth)
{
    return WriteString(text.GetSafeStringPtr(), minWidth);
}

int CKRMemFile::ReadString(CKRString& line)
{
    line = "";
    const char* data = GetContents();
    if (data == nullptr) {
        m_bEOF = true;
        return 0;
    }
    // Once the end has been reached, further calls give an empty line and 0 until a seek, Open or
    // Close clears the flag.
    if (m_bEOF)
        return 0;
    const unsigned int start = m_position;
    while (m_position < m_length) {
        // The newline is consumed and belongs to the bytes handed on: in "ab\ncd" the first call
        // takes 3 bytes, the second takes 2 and sets the end flag.
        if (data[m_position++] == '\n')
            break;
    }
    if (m_position >= m_length)
        m_bEOF = true;
    if (m_position == start)
        return 0;
    SetLineFromBytes(line, data + start, m_position - start);
    return static_cast<int>(line.GetLength());
}

bool CKRMemFile::CreateFromFile(CKRFile& source, unsigned int* crcOut)
{
    // The source is opened before this file is emptied, so a source that cannot be opened leaves
    // the present contents in place.
    if (!source.Open(4))
        return false;
    Open(16);
    bool ok = false;
    // One read takes at most INT_MAX bytes: a larger file is never taken
    // for its first bytes.
    const uint64_t wholeLength = source.GetLength();
    const unsigned int length = static_cast<unsigned int>(std::min<uint64_t>(wholeLength, INT_MAX));
    if (wholeLength == 0) {
        ok = true;
    } else if (wholeLength > INT_MAX || !GrowTo(length)) {
        SetError(kFileMemoryError);
    } else if (source.Read(m_storage.GetBufferPtr(), length) == static_cast<int>(length)) {
        // The length is set only after a complete read; until then it stays 0 from the Open above,
        // so a failed load shows no partial contents.
        m_length = length;
        m_position = length;
        ok = true;
    }
    Close();
    source.Close();
    if (crcOut != nullptr)
        *crcOut = GetCRC32(false, nullptr, nullptr);
    return ok;
}

bool CKRMemFile::CreateFromMemFile(CKRMemFile& source, unsigned int* crcOut)
{
    Open(16);
    const unsigned int length = static_cast<unsigned int>(source.GetLength());  // a memory file's fits
    if (length == 0)
        return true;
    const bool ok = Write(source.GetContents(), length) == static_cast<int>(length);
    Close();
    if (crcOut != nullptr)
        *crcOut = source.GetCRC32(false, nullptr, nullptr);
    return ok;
}
