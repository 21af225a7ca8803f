// CArchiveRecordWalker: walks the revision blocks of an archive info file or
// of one segment of an archive data file. A data record is passed over by
// its stored "Delta Size": the walk jumps from the header's closing marker
// over exactly that many stored bytes when the record's trailer stands
// there, so stored content that happens to hold marker lines is never
// taken for a block. Where the trailer is not found (an info file, which
// has no stored bytes, or a record whose size is damaged) the walk goes on
// byte by byte after the closing marker.
//
// Used by the data file's lister and measuring scan, the info file's
// revision list and the in-place header value rewrite.
#pragma once

#include "KRString.h"

#include <cstdint>

class CArchiveScanWindow;

// One block found by the walker.
struct SArchiveBlock
{
    static constexpr uint64_t kNone = UINT64_MAX;

    uint64_t start = 0;              // offset of its opening marker line
    CKRString revision;              // its "Current Version" value
    uint64_t headerEnd = kNone;      // offset of its closing marker line, kNone without one
    uint64_t scanEnd = 0;            // where the search for its header keys ends
    bool hasDeltaSize = false;
    uint32_t deltaSize = 0;          // its first "Delta Size" value
    bool hasDeltaCRC = false;
    uint32_t deltaCRC = 0;           // its first "Delta CRC" value
    bool framedByTrailer = false;    // a data record whose trailer follows its stored bytes

    // The first stored byte (after the closing marker line); kNone without one.
    uint64_t StoredStart() const { return headerEnd == kNone ? kNone : headerEnd + 27; }
};

class CArchiveRecordWalker
{
public:
    // The walk starts at offset start of the window's file. With
    // storedBytes (a data file segment) each record's stored bytes are
    // passed over by its "Delta Size"; an info file has none.
    CArchiveRecordWalker(CArchiveScanWindow& window, bool storedBytes, uint64_t start = 0);

    // True when the window's file is a data file segment: its preamble ends
    // with a NUL byte before the first block.
    static bool IsDataFile(CArchiveScanWindow& window);

    // From now on hidden records are found too, each as a block of its
    // own.
    void IncludeHiddenRecords() { m_hidden = true; }

    CArchiveRecordWalker(const CArchiveRecordWalker&) = delete;
    CArchiveRecordWalker& operator=(const CArchiveRecordWalker&) = delete;

    // Finds the next block; false at the end of the file (or after a read
    // error, which the window keeps).
    bool Next(SArchiveBlock& block);
    // The offset of the value after the first occurrence of key in the
    // block's header (after its "Current Version" line); false without one.
    bool FindInHeader(const SArchiveBlock& block, const char* key, unsigned int keyLength, uint64_t& valueOffset);

private:
    // Reads a "%u" value at offset into value; true when it is a number.
    bool ReadUnsigned(uint64_t offset, uint32_t& value);

    CArchiveScanWindow& m_win;  // the file being walked
    bool m_storedBytes;         // records carry stored bytes and a trailer
    uint64_t m_pos;             // where the search for the next block starts
    bool m_hidden = false;      // hidden records are blocks too
};

// The end of the record of a data file segment that begins with block:
// just after its trailer's closing marker line. The trailer is looked for
// right after the stored bytes when the record's size is confirmed there,
// else from the first stored byte on (a damaged record). False when it has
// none.
bool FindArchiveRecordEnd(CArchiveScanWindow& window, const SArchiveBlock& block, uint64_t& end);
// Where the records of a data file segment end: just after the trailer of
// its last record, hidden records included (a repair hides a record, it
// does not remove it); 0 when there is none or the last has no trailer.
uint64_t FindArchiveRecordsEnd(CArchiveScanWindow& window);
// Where the revision blocks of an info file end: just after the closing
// marker line of its last block; 0 when it has none or the last is not
// closed.
uint64_t FindArchiveInfoBlocksEnd(CArchiveScanWindow& window);
