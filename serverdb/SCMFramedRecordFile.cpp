#include "SCMFramedRecordFile.h"

#include <algorithm>

namespace serverdb {

uint32_t GetU32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

namespace {

void PutU32(unsigned char* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void AppendU32(std::vector<unsigned char>& bytes, uint32_t value)
{
    unsigned char four[4];
    PutU32(four, value);
    bytes.insert(bytes.end(), four, four + 4);
}

// The body bytes of a request buffer: everything after its header.
const unsigned char* BodyOf(const CKRReqBuffer& buffer, uint32_t& length)
{
    length = buffer.GetLength() - CKRReqBuffer::kHeaderSize;
    return buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize;
}

bool WriteAt(CKRFile& file, unsigned int offset, const unsigned char* bytes, unsigned int count)
{
    return file.SeekTo(offset) && file.Write(bytes, count) == static_cast<int>(count);
}

}  // namespace

// ---- FileWindow ----

FileWindow::FileWindow(CKRFile& file, unsigned int blockSize)
    : m_file(file), m_blockSize(blockSize), m_length(file.GetLength())
{
}

const unsigned char* FileWindow::At(uint64_t offset, unsigned int count, bool backward)
{
    if (offset + count > m_length)
        return nullptr;
    if (offset >= m_start && offset + count <= m_start + m_block.size())
        return m_block.data() + (offset - m_start);
    const uint64_t size = std::max<uint64_t>(m_blockSize, count);
    uint64_t start = offset;
    if (backward)
        start = offset + count > size ? offset + count - size : 0;
    const uint64_t end = std::min<uint64_t>(start + size, m_length);
    m_block.resize(static_cast<size_t>(end - start));
    m_start = start;
    size_t got = 0;
    if (!m_file.SeekToOffset(start)) {
        m_block.clear();
        return nullptr;
    }
    while (got < m_block.size()) {
        const int n = m_file.Read(m_block.data() + got, static_cast<unsigned int>(m_block.size() - got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    m_block.resize(got);
    if (offset + count > m_start + m_block.size())
        return nullptr;
    return m_block.data() + (offset - m_start);
}

bool FileWindow::U32At(uint64_t offset, uint32_t& value, bool backward)
{
    const unsigned char* bytes = At(offset, 4, backward);
    if (bytes == nullptr)
        return false;
    value = GetU32(bytes);
    return true;
}

// ---- FramedRecordWalk ----

RecordStep FramedRecordWalk::Next(const unsigned char*& body, uint32_t& length, unsigned int& recordAt,
                                  bool checkTrailing)
{
    if (!m_window.U32At(m_position, length))
        return RecordStep::kEndOfFile;
    if (length == 0)
        return RecordStep::kEnd;
    // The body and its trailing length must lie inside the file before
    // anything of that size is touched.
    const uint64_t bodyAt = m_position + 4;
    if (length > m_window.Length() || bodyAt + length + 4 > m_window.Length())
        return RecordStep::kDamaged;
    const unsigned char* bytes = m_window.At(bodyAt, length + 4);
    if (bytes == nullptr)
        return RecordStep::kDamaged;
    if (checkTrailing && GetU32(bytes + length) != length)
        return RecordStep::kDamaged;
    body = bytes;
    recordAt = static_cast<unsigned int>(m_position);
    m_position = bodyAt + length + 4;
    return RecordStep::kRecord;
}

// ---- closing zero and append ----

namespace {

// Whether the records end at `at`: no records at all, or a last record
// whose trailing length sits just before `at` and whose leading length
// matches it. A 0 that merely happens to stand at the end of a cut file
// fails this.
bool RecordsEndAt(FileWindow& window, unsigned int firstRecord, uint64_t at)
{
    if (at == firstRecord)
        return true;
    uint32_t trailing = 0;
    if (at < firstRecord + 8ull || !window.U32At(at - 4, trailing, true) || trailing == 0 ||
        at < firstRecord + 8ull + trailing)
        return false;
    uint32_t leading = 0;
    return window.U32At(at - 8 - trailing, leading, true) && leading == trailing;
}

}  // namespace

namespace {

// The closing 0 the records walked forward from the first one end at.
bool WalkToClosingZero(FileWindow& window, unsigned int firstRecord, unsigned int& closingAt)
{
    FramedRecordWalk walk(window, firstRecord);
    const unsigned char* body = nullptr;
    uint32_t length = 0;
    unsigned int recordAt = 0;
    RecordStep step;
    while ((step = walk.Next(body, length, recordAt)) == RecordStep::kRecord) {
    }
    if (step != RecordStep::kEnd)
        return false;
    closingAt = static_cast<unsigned int>(walk.Position());
    return true;
}

}  // namespace

bool FindClosingZero(FileWindow& window, unsigned int firstRecord, unsigned int& closingAt)
{
    // Positions are 32-bit: the end of a longer file is never looked at.
    if (window.Length() > UINT32_MAX)
        return WalkToClosingZero(window, firstRecord, closingAt);
    const unsigned int length = static_cast<unsigned int>(window.Length());
    uint32_t last = 1;
    if (length < firstRecord + 4)
        return false;
    if (!window.U32At(length - 4, last, true) || last != 0)
        return WalkToClosingZero(window, firstRecord, closingAt);
    // An interrupted append: a whole record with its trailing length behind
    // a closing 0, where a committed record has its own length.
    uint32_t trailing = 0;
    if (length >= firstRecord + 12 && window.U32At(length - 8, trailing, true) && trailing != 0 &&
        static_cast<uint64_t>(length) >= 12ull + trailing + firstRecord) {
        const uint64_t leadingAt = static_cast<uint64_t>(length) - 12 - trailing;
        uint32_t leading = 1;
        if (window.U32At(leadingAt, leading, true) && leading == 0 && RecordsEndAt(window, firstRecord, leadingAt)) {
            closingAt = static_cast<unsigned int>(leadingAt);
            return true;
        }
    }
    if (!RecordsEndAt(window, firstRecord, length - 4))
        return WalkToClosingZero(window, firstRecord, closingAt);
    closingAt = length - 4;
    return true;
}

AppendResult AppendFramedRecord(CKRFile& file, unsigned int firstRecord, const CKRReqBuffer& body)
{
    unsigned int closingAt = 0;
    {
        // Only the last record is looked at: a small block will do.
        FileWindow window(file, FileWindow::kSmallBlockSize);
        if (!FindClosingZero(window, firstRecord, closingAt))
            return AppendResult::kNoClosingZero;
    }
    const unsigned int end = closingAt + 4;
    uint32_t length = 0;
    const unsigned char* bytes = BodyOf(body, length);
    std::vector<unsigned char> tail(bytes, bytes + length);
    AppendU32(tail, length);
    AppendU32(tail, 0);
    unsigned char lengthBytes[4];
    PutU32(lengthBytes, length);
    const bool written = (file.GetLength() == end || file.SetLength(end)) &&
                         WriteAt(file, end, tail.data(), static_cast<unsigned int>(tail.size())) &&
                         file.Flush() == 0 && WriteAt(file, closingAt, lengthBytes, 4);
    if (written)
        return AppendResult::kAppended;
    // Back to the old length with the old closing 0, keeping the reason.
    const CKRString reason = file.GetErrorText();
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (WriteAt(file, closingAt, zero, 4))
        file.SetLength(end);
    file.m_errorText = reason;
    return AppendResult::kFailed;
}

// ---- images and bodies ----

void FramedFileImage::Add(const CKRReqBuffer& body)
{
    uint32_t length = 0;
    const unsigned char* bytes = BodyOf(body, length);
    AppendU32(m_bytes, length);
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    AppendU32(m_bytes, length);
    ++m_records;
}

std::vector<unsigned char> FramedFileImage::Finish() const
{
    std::vector<unsigned char> image(m_bytes);
    AppendU32(image, 0);
    return image;
}

void LoadBody(CKRReqBuffer& buffer, const unsigned char* body, uint32_t length, bool utf8)
{
    buffer.SetUTF8Encoded(utf8);
    buffer.AddDetail(body, length);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    buffer.m_bStrict = true;
}

}  // namespace serverdb
