/*
 * Supplies the state and default answers shared by the tables, and converts lists of record ids to
 * and from text. The defaults suit a table without cursors or parent ids; a concrete table
 * overrides what it supports. The text helpers are static and touch no table state.
 * Blank-separated text is parsed word by word through ReadUnsigned32, while comma-separated text
 * goes through two CAdvDynamicArray objects.
 */
#include "TblGeneric.h"

#include "AdvDynamicArray.h"
#include "KRLogSink.h"
#include "LArray.h"

#include <cctype>

// The next id starts at 0xFFFFFFFF, above kMaxRecordID, so it cannot be taken for a usable record
// id.
CTblGeneric::CTblGeneric()
    : m_nLastErrorNum(0),
      m_bOpen(0),
      m_bInitialized(0),
      m_nNextRecordID(0xFFFFFFFF),
      m_nMaxRecordID(kMaxRecordID),
      m_nMinRecordID(kMinRecordID),
      m_bWrapped(0),
      m_bDBConversionMode(0),
      m_nProjectID(0)
{
}

CTblGeneric::~CTblGeneric() = default;

void CTblGeneric::ClearLastError()
{
    m_strLastError.Empty();
    m_nLastErrorNum = 0;
}

void CTblGeneric::FreeCursor() {}

bool CTblGeneric::LastMoveFailed()
{
    return false;
}

void CTblGeneric::SetTableWasWrittenToFlag() {}

bool CTblGeneric::SeekToFirstParentID(unsigned int, bool*)
{
    // The flag behind the pointer is not written, so a caller has to test the return value first.
    return false;
}

bool CTblGeneric::SeekToNextParentID(unsigned int, bool*)
{
    return false;
}

void CTblGeneric::SetAllDefaults() {}

void CTblGeneric::RecallCurrentRecord() {}

unsigned int CTblGeneric::GetProjectID()
{
    return m_nProjectID;
}

void CTblGeneric::SetProjectID(unsigned int id)
{
    m_nProjectID = id;
}

unsigned int CTblGeneric::GetParentRecordID()
{
    return 0xFFFFFFFF;
}

// ---------------------------------------------------------------- list texts

void CTblGeneric::ConvertArrayToDelimitedString(const LList* list, CKRString& out, short maximum)
{
    out.Empty();
    const unsigned int count = list == nullptr ? 0 : list->GetCount();
    for (unsigned int index = 1; index <= count; ++index) {
        uint32_t value = 0;
        unsigned int size = sizeof value;
        if (!list->FetchItemAt(index, &value, size))
            continue;
        // Testing the text rather than the index avoids a leading or doubled blank when an item
        // could not be fetched.
        if (!out.IsEmpty())
            out += " ";
        out += CKRString::fromUInt(value);
    }
    // A negative maximum becomes 0; converted directly, -1 would turn into 4294967295 and lift the
    // limit. With maximum 4, "5 12 7" is cut to "5 12".
    const unsigned int limit = maximum < 0 ? 0 : static_cast<unsigned int>(maximum);
    if (out.TruncateAfterByte(limit))
        LogMessage(3, "A delimited string field was truncated while being saved to the database.", 0, nullptr,
                   nullptr);
}

namespace {

// Reads a number at text as "%lu" reads one on a 32-bit system (white
// space, a sign, digits; a minus sign negates modulo 2^32), except that a
// number beyond 32 bits is refused. True with the value when digits came
// and the number fits.
bool ReadUnsigned32(const char* text, uint32_t& value)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    uint64_t magnitude = 0;
    bool digits = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        digits = true;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
        // Checked after each digit, so the 64-bit product cannot overflow however long the digits
        // run. 4294967295 passes, 4294967296 is refused, and value is left unwritten.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (!digits)
        return false;
    // "-1" gives 0xFFFFFFFF, the negation modulo 2^32.
    value = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

}  // namespace

LList* CTblGeneric::ConvertDelimitedStringToLList(const CKRString& text, LList* list)
{
    if (list == nullptr || text.IsEmpty())
        return list;
    const char* p = text.GetSafeStringPtr();
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        uint32_t value = 0;
        // Parsing stops at the first non-digit, so "12x" adds 12. A zero counts only when the word
        // itself starts with '0': "0" is added, "-0" is not.
        if (ReadUnsigned32(p, value) && (value != 0 || *p == '0'))
            list->InsertItemsAt(1, LArray::kLastIndex, &value, sizeof value);
        // Moves past the whole word even when it was refused; otherwise its remaining digits would
        // be read as another number.
        while (*p != '\0' && *p != ' ')
            ++p;
    }
    return list;
}

CAdvDynamicArray* CTblGeneric::ConvertDelimitedStringToArray(const CKRString& text)
{
    // Empty text gives an empty array, not null, so the caller has an object to delete in either
    // case.
    auto* array = new CAdvDynamicArray(4);
    ConvertDelimitedStringToLList(text, array);
    return array;
}

bool CTblGeneric::MakeCommaSepListValuesUnique(CKRString& text)
{
    if (text.IsEmpty())
        return true;
    // Taken before the text is emptied and rebuilt. "3,5,3" has length 5 and becomes "3,5" with
    // length 3, so the answer is false.
    const unsigned int length = text.GetLength();
    CAdvDynamicArray all(4);
    all.CopyListFromCommaSepString(text);
    CAdvDynamicArray unique(4);
    unique.AddListItemsIfUnique(&all);
    text.Empty();
    unique.CopyListToCommaSepString(text);
    return text.GetLength() == length;
}

// ---------------------------------------------------------------- CTblWUserIDTblGeneric

CTblWUserIDTblGeneric::~CTblWUserIDTblGeneric() = default;
