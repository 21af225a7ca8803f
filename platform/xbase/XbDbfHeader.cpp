/*
 * Builds a checked table header from a column list or from a file's bytes, and writes it back as
 * bytes. FromColumns and Decode both start from an empty header and take one column at a time,
 * testing it against those already accepted, while a running offset grows into the record length.
 * They share the same name and type rules. The encoders do no checking of their own: they rely on
 * the lengths and columns agreeing as those two leave them. After a failure the output header may
 * be partly filled and must not be used.
 */
#include "XbDbfHeader.h"

#include "XbBytes.h"
#include "XBase.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Ten characters is the limit because a descriptor has 11 bytes for the name and the last must
// stay zero. The casts matter: the ctype functions are undefined for negative char values.
bool ValidColumnName(const std::string& name)
{
    if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

std::string Upper(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Width and decimals a column of this type may have; the stored width of M
// columns is always 4. Empty text when valid, else the reason.
std::string CheckColumn(char type, uint32_t& width, uint32_t decimals)
{
    switch (type) {
    case 'C':
        if (width < 1 || width > 255 || decimals != 0)
            return "a C column is 1 to 255 bytes wide without decimals";
        return "";
    case 'N':
        // Decimals also need a point and a digit before it: width 5 allows 3 decimals (9.999),
        // while 4 are refused as 4 + 2 > 5.
        if (width < 1 || width > 20 || (decimals > 0 && decimals + 2 > width))
            return "an N column is 1 to 20 bytes wide with room for its decimals";
        return "";
    case 'L':
        if (width != 1 || decimals != 0)
            return "an L column is 1 byte wide";
        return "";
    case 'T':
        if (width != 8 || decimals != 0)
            return "a T column is 8 bytes wide";
        return "";
    case 'M':
        // This is why width is passed by reference: FromColumns takes over the 4 whatever length
        // the caller gave, and Decode compares it with the stored width.
        width = 4;
        return decimals == 0 ? "" : "an M column has no decimals";
    default:
        return std::string("the column type '") + type + "' is not supported";
    }
}

}  // namespace

int CXbDbfHeader::FromColumns(const FIELD4INFO* columns, CXbDbfHeader& out, std::string& error)
{
    out = CXbDbfHeader();
    if (columns == nullptr) {
        error = "No column list was given.";
        return kXbErrParameter;
    }
    // Columns of width 10, 5 and 1 get the offsets 1, 11 and 16, and the record length becomes 17.
    uint32_t offset = 1;
    // The list has no count; an entry with a null name ends it.
    for (const FIELD4INFO* info = columns; info->name != nullptr; ++info) {
        CXbColumn column;
        column.name = Upper(info->name);
        column.type = static_cast<char>(std::toupper(static_cast<unsigned char>(info->type)));
        column.width = info->len;
        column.decimals = info->dec;
        // The checks run in order and the first reason found is the one reported.
        std::string reason = ValidColumnName(column.name) ? "" : "the name is not a valid column name";
        if (reason.empty())
            reason = CheckColumn(column.type, column.width, column.decimals);
        if (reason.empty() && out.FindColumn(column.name.c_str()) >= 0)
            reason = "the name is used twice";
        if (reason.empty() && out.columns.size() == kMaxColumns)
            reason = "a table has at most 255 columns";
        if (!reason.empty()) {
            error = "Column " + std::string(info->name) + ": " + reason + ".";
            return kXbErrParameter;
        }
        column.offset = offset;
        offset += column.width;
        out.columns.push_back(column);
    }
    if (out.columns.empty()) {
        error = "A table needs at least one column.";
        return kXbErrParameter;
    }
    out.recordLength = offset;
    // Three columns give 32 + 96 + 1 + 263 = 392 bytes. At the limit, 255 columns of 255 bytes,
    // the header is 8456 bytes and the record 65026, so both fit their 16-bit fields.
    out.headerLength = kFixedSize + kDescriptorSize * static_cast<uint32_t>(out.columns.size()) + 1 + kBacklinkSize;
    return kXbSuccess;
}

bool CXbDbfHeader::HasMemo() const
{
    for (const CXbColumn& column : columns)
        if (column.type == 'M')
            return true;
    return false;
}

// Names are unique ignoring case, as both builders call this before adding a column, so the first
// match is the only one.
int CXbDbfHeader::FindColumn(const char* name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (strcasecmp(columns[i].name.c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Takes the full year: 2025 is stored as 125, and one byte reaches as far as 2155. Months count
// from 1.
void CXbDbfHeader::SetUpdated(int year, int month, int day)
{
    updated[0] = static_cast<uint8_t>(year - 1900);
    updated[1] = static_cast<uint8_t>(month);
    updated[2] = static_cast<uint8_t>(day);
}

// Kept apart from Encode so that the date, row count and change counter can be rewritten without
// the descriptors.
void CXbDbfHeader::EncodeFixed(uint8_t out[kFixedSize]) const
{
    std::memset(out, 0, kFixedSize);
    out[0] = kVersion;
    std::memcpy(out + 1, updated, 3);
    xb::PutLE32(out + 4, recordCount);
    xb::PutLE16(out + 8, static_cast<uint16_t>(headerLength));
    xb::PutLE16(out + 10, static_cast<uint16_t>(recordLength));
    xb::PutLE32(out + 20, changeCounter);
    out[28] = HasMemo() ? kFlagMemo : 0;
    out[29] = 0;  // no code page mark: text columns hold UTF-8
}

std::string CXbDbfHeader::Encode() const
{
    // Starting from zeros fills the name padding, the unused descriptor bytes and the backlink,
    // which are not written below.
    std::string bytes(headerLength, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    EncodeFixed(p);
    uint8_t* d = p + kFixedSize;
    for (const CXbColumn& column : columns) {
        std::memcpy(d, column.name.data(), column.name.size());
        d[11] = static_cast<uint8_t>(column.type);
        xb::PutLE32(d + 12, column.offset);
        d[16] = static_cast<uint8_t>(column.width);
        d[17] = static_cast<uint8_t>(column.decimals);
        d += kDescriptorSize;
    }
    *d = 0x0D;
    return bytes;
}

// Error codes are negative, so a positive result can only mean a byte count: the caller reads that
// much of the file and calls again.
int CXbDbfHeader::Decode(const uint8_t* bytes, size_t available, CXbDbfHeader& out, std::string& error)
{
    out = CXbDbfHeader();
    if (available < kFixedSize) {
        error = "the file is shorter than a table header";
        return kXbErrData;
    }
    if (bytes[0] != kVersion) {
        char text[64];
        std::snprintf(text, sizeof text, "its version (byte 0) is 0x%02X, not 0x30", bytes[0]);
        error = text;
        return kXbErrData;
    }
    std::memcpy(out.updated, bytes + 1, 3);
    out.recordCount = xb::GetLE32(bytes + 4);
    out.headerLength = xb::GetLE16(bytes + 8);
    out.recordLength = xb::GetLE16(bytes + 10);
    out.changeCounter = xb::GetLE32(bytes + 20);
    const uint32_t fixedAndEnd = kFixedSize + 1 + kBacklinkSize;
    // The fixed parts take 32 + 1 + 263 = 296 bytes, so the shortest header is 328. A length of
    // 392 leaves 96, three descriptors; 340 leaves 44 and is refused.
    if (out.headerLength < fixedAndEnd + kDescriptorSize ||
        (out.headerLength - fixedAndEnd) % kDescriptorSize != 0) {
        error = "its header length (bytes 8-9), " + std::to_string(out.headerLength) +
                ", does not fit whole column descriptors";
        return kXbErrData;
    }
    if (available < out.headerLength)
        return static_cast<int>(out.headerLength);
    const uint32_t count = (out.headerLength - fixedAndEnd) / kDescriptorSize;
    // The whole header is available by now, so this index lies within the bytes; for three columns
    // it is 128.
    if (count > kMaxColumns || bytes[kFixedSize + count * kDescriptorSize] != 0x0D) {
        error = "its column descriptors do not end (with 0x0D at byte " +
                std::to_string(kFixedSize + count * kDescriptorSize) + ") where its header length (bytes 8-9) says";
        return kXbErrData;
    }
    uint32_t offset = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = bytes + kFixedSize + i * kDescriptorSize;
        CXbColumn column;
        // A name that fills all 11 bytes has no terminating zero; it comes out with length 11 and
        // is refused below.
        const size_t nameLength = strnlen(reinterpret_cast<const char*>(d), 11);
        column.name.assign(reinterpret_cast<const char*>(d), nameLength);
        column.type = static_cast<char>(d[11]);
        column.offset = xb::GetLE32(d + 12);
        column.width = d[16];
        column.decimals = d[17];
        // CheckColumn may change its width argument, so it works on a copy. An M column stored
        // with width 10 passes it with 4, and the comparison afterwards catches the difference.
        uint32_t width = column.width;
        std::string reason;
        if (nameLength > 10 || !ValidColumnName(column.name))
            reason = "an invalid name";
        else if (out.FindColumn(column.name.c_str()) >= 0)
            reason = "a name used twice";
        else if (column.offset != offset)
            reason = "an offset that does not follow the columns before it";
        else
            reason = CheckColumn(column.type, width, column.decimals);
        if (reason.empty() && width != column.width)
            reason = "a width its type does not have";
        if (!reason.empty()) {
            // The message counts columns from 1: the second column is reported at bytes 64-95.
            const uint32_t at = kFixedSize + i * kDescriptorSize;
            error = "the descriptor of column " + std::to_string(i + 1) + " (bytes " + std::to_string(at) + "-" +
                    std::to_string(at + kDescriptorSize - 1) + ") has " + reason;
            return kXbErrData;
        }
        offset += column.width;
        out.columns.push_back(column);
    }
    // By now offset is the deletion flag's byte plus all the widths.
    if (out.recordLength != offset) {
        error = "its record length (bytes 10-11), " + std::to_string(out.recordLength) +
                ", is not the sum of the column widths, " + std::to_string(offset);
        return kXbErrData;
    }
    // Only the memo bit is compared; other bits set in byte 28 do not make the header fail.
    if (((bytes[28] & kFlagMemo) != 0) != out.HasMemo()) {
        error = "its memo flag (byte 28) does not match its memo columns";
        return kXbErrData;
    }
    return kXbSuccess;
}
