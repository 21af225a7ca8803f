// CXbDbfHeader: the one reader and writer of the data file's header (DBF in
// its Visual FoxPro form, version byte 0x30): the 32-byte table header, one
// 32-byte descriptor per column, the terminator 0x0D and the 263-byte
// backlink. A header is trusted only when every field of it agrees with the
// others: the header length with the columns, the record length with their
// widths, each column's offset with the ones before it, the memo flag with
// the memo columns. FORMAT.md gives the byte tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FIELD4INFO;

struct CXbColumn
{
    std::string name;  // as stored: upper case, 1..10 characters
    char type = 'C';   // C, N, L, T or M
    uint32_t offset = 0;  // within the row; the deletion flag is byte 0
    uint32_t width = 0;
    uint32_t decimals = 0;
};

class CXbDbfHeader
{
public:
    static constexpr uint8_t kVersion = 0x30;
    static constexpr uint32_t kFixedSize = 32;
    static constexpr uint32_t kDescriptorSize = 32;
    static constexpr uint32_t kBacklinkSize = 263;
    static constexpr uint32_t kMaxColumns = 255;
    static constexpr uint8_t kFlagMemo = 0x02;
    static constexpr uint8_t kEndOfFile = 0x1A;

    // The header of a new table with the given columns; 0, or
    // kXbErrParameter with the reason in error.
    static int FromColumns(const FIELD4INFO* columns, CXbDbfHeader& out, std::string& error);
    // Reads a header from the first bytes of a data file (at least
    // kFixedSize; more when the caller has them). 0; kXbErrData when the
    // header is at odds with itself; a positive number of bytes when more
    // of the file is needed to decide.
    static int Decode(const uint8_t* bytes, size_t available, CXbDbfHeader& out, std::string& error);

    // The whole header (HeaderLength bytes) and its fixed first 32 bytes.
    std::string Encode() const;
    void EncodeFixed(uint8_t out[kFixedSize]) const;

    uint64_t RowOffset(uint32_t recordNumber) const
    {
        return headerLength + static_cast<uint64_t>(recordNumber - 1) * recordLength;
    }
    // Length of a data file holding recordCount rows, end mark included.
    uint64_t FileLength() const { return RowOffset(recordCount + 1) + 1; }
    bool HasMemo() const;
    // Index of the column (name compared ignoring case), or -1.
    int FindColumn(const char* name) const;
    // Sets the date of the last change (year, month, day of the GMT date).
    void SetUpdated(int year, int month, int day);

    std::vector<CXbColumn> columns;
    uint32_t recordCount = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint32_t changeCounter = 0;  // stamped into the index files (bytes 20-23)
    uint8_t updated[3] = {0, 1, 1};  // YY (since 1900), MM, DD
};
