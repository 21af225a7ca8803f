// The two files of the server database that hold length-framed records
// instead of one request buffer: the mail queue ("SCMMAIL.SDB") and the
// server log ("SCMERROR.SDB"). After a short header come records, each a
// u32 length n, n bytes of body (request-buffer details without header)
// and n again, then a u32 0 that ends the chain. This header holds what
// both share: a window that reads such a file in large blocks in either
// direction, the walk over the records, the crash-safe append and the
// image of a whole new file. Used by SCMServerDatabaseMailQueue.cpp and
// SCMServerDatabaseLog.cpp only.
//
// The append never leaves the file without its closing 0: the new record's
// body, trailing length and a new closing 0 are written behind the old
// closing 0 and synced, and only then does the old 0 become the record's
// length. Until that last four-byte write every reader ends where it ended
// before. A crash between the two leaves a record behind a closing 0 whose
// trailing length is in place, a crash before them a torn part of one; the
// next append finds the true closing 0 first (and the backward walk starts
// there) and drops what follows it. A failed write cuts the file back to
// its old length with its closing 0.
#pragma once

#include "KRFile.h"
#include "KRReqBuffer.h"

#include <cstdint>
#include <vector>

namespace serverdb {

// Reads an open file through a cached block, so that walking many small
// records costs few reads. The file's length is taken once.
class FileWindow
{
public:
    // Block of a walk over many records, and of a look at a file's end.
    static constexpr unsigned int kBlockSize = 256 * 1024;
    static constexpr unsigned int kSmallBlockSize = 4096;

    explicit FileWindow(CKRFile& file, unsigned int blockSize = kBlockSize);
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    uint64_t Length() const { return m_length; }
    // The count bytes at offset, valid until the next call; null when they
    // lie beyond the end or cannot be read. A backward walk asks with
    // backward set, which places a new block before the bytes asked for.
    const unsigned char* At(uint64_t offset, unsigned int count, bool backward = false);
    // The u32 at offset; false when it lies beyond the end.
    bool U32At(uint64_t offset, uint32_t& value, bool backward = false);

private:
    CKRFile& m_file;
    unsigned int m_blockSize;           // bytes read at a time (more when one request needs more)
    uint64_t m_length;                  // the file's length when the window was made
    uint64_t m_start = 0;               // file offset of m_block[0]
    std::vector<unsigned char> m_block; // the cached bytes
};

// One step of a forward walk over the records.
enum class RecordStep
{
    kRecord,     // a whole record: body and offset set
    kEnd,        // the closing 0
    kEndOfFile,  // fewer than four bytes left where a length should be
    kDamaged     // a length beyond the end of the file, or a trailing length that differs
};

// Walks the records of a file forwards from the first record's offset.
class FramedRecordWalk
{
public:
    FramedRecordWalk(FileWindow& window, unsigned int firstRecord) : m_window(window), m_position(firstRecord) {}
    // The next record's body bytes and the offset of its leading length.
    // checkTrailing false reads the trailing length without comparing it.
    RecordStep Next(const unsigned char*& body, uint32_t& length, unsigned int& recordAt, bool checkTrailing = true);
    // The offset of the next leading length: after kEnd, that of the
    // closing 0.
    uint64_t Position() const { return m_position; }

private:
    FileWindow& m_window;
    uint64_t m_position;  // offset of the next leading length
};

// What a visitor of the records (ForEachRecord) asks for next.
enum class Visit
{
    kNext,    // go on with the next record
    kStop,    // the walk is done
    kDamaged  // the body cannot be read: the walk ends as at a damaged record
};

// Walks the records forwards from the first record's offset, handing each
// to visit(body, length, recordAt), which returns a Visit. The step that
// ended the walk: kRecord when the visitor stopped it, kDamaged also when
// the visitor found a body damaged. checkTrailing as in Next.
template <class Visitor>
RecordStep ForEachRecord(FileWindow& window, unsigned int firstRecord, Visitor visit, bool checkTrailing = true)
{
    FramedRecordWalk walk(window, firstRecord);
    const unsigned char* body = nullptr;
    uint32_t length = 0;
    unsigned int recordAt = 0;
    RecordStep step;
    while ((step = walk.Next(body, length, recordAt, checkTrailing)) == RecordStep::kRecord) {
        const Visit next = visit(body, length, recordAt);
        if (next == Visit::kDamaged)
            return RecordStep::kDamaged;
        if (next == Visit::kStop)
            break;
    }
    return step;
}

// The offset of the closing 0 that ends the records of a file whose
// records start at firstRecord: the last four bytes, or the 0 in front of
// a record an interrupted append left behind; when neither is one (bytes
// of a torn write behind the closing 0), the 0 the records walked from the
// first one end at. False when no closing 0 ends whole records (a damaged
// or cut file).
bool FindClosingZero(FileWindow& window, unsigned int firstRecord, unsigned int& closingAt);

// What an append did.
enum class AppendResult
{
    kAppended,
    kNoClosingZero,  // the file does not end in a closing 0: nothing written
    kFailed          // a write failed: the file is as it was (or, when even
                     // the restore failed, the error says so)
};

// Appends one record with the body of `body` (its bytes after the
// request-buffer header) to a file open for reading and writing.
AppendResult AppendFramedRecord(CKRFile& file, unsigned int firstRecord, const CKRReqBuffer& body);

// The bytes of a new file: the header, the records added, the closing 0.
class FramedFileImage
{
public:
    explicit FramedFileImage(std::vector<unsigned char> header) : m_bytes(std::move(header)) {}
    // Adds a record whose body is the buffer's bytes after its header.
    void Add(const CKRReqBuffer& body);
    // The image with its closing 0.
    std::vector<unsigned char> Finish() const;
    bool HasRecords() const { return m_records != 0; }

private:
    std::vector<unsigned char> m_bytes;
    unsigned int m_records = 0;
};

// Loads a body into an empty buffer (behind its header) for strict
// reading; utf8 false reads its texts as 8-bit text.
void LoadBody(CKRReqBuffer& buffer, const unsigned char* body, uint32_t length, bool utf8);

// The u32 at bytes, little-endian.
uint32_t GetU32(const unsigned char* bytes);

}  // namespace serverdb
