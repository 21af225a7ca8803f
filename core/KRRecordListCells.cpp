/*
 * Moves record list cells between memory and a request buffer, and copies and deletes them. A cell
 * is a void pointer whose meaning depends on the numeric data type kept beside it, so writing,
 * reading, copying and deleting all turn that type into a kind first and then switch on the kind.
 * A plain cell carries its number in the pointer itself; object cells own a heap object that
 * reading or copying creates and DeleteCell frees. Phone cells go through two process-wide handler
 * tables, which have to be installed before such cells can be read.
 */
#include "KRRecordListCells.h"

#include "KRReqBuffer.h"
#include "VKDate.h"
#include "VKDateTime.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace krrecordlist
{

namespace
{

// Only the pointer is held, so an installed table has to outlive its use here. It is null until
// SetPhoneHandlers runs.
std::atomic<const KRRecordListCellHandlers*> g_phoneNumberHandlers{nullptr};
std::atomic<const KRRecordListCellHandlers*> g_phoneListHandlers{nullptr};

// Null means either that the kind needs no handlers or that none are installed, so callers ask
// only for the two phone kinds.
const KRRecordListCellHandlers* HandlersOf(KRRecordListCellKind kind)
{
    if (kind == KRRecordListCellKind::PhoneNumber)
        return PhoneNumberHandlers();
    if (kind == KRRecordListCellKind::PhoneList)
        return PhoneListHandlers();
    return nullptr;
}

// The u32 at the read position (the bytes are known to be there).
uint32_t PeekU32(const CKRReqBuffer& buffer, unsigned int offset)
{
    // The bytes are joined lowest first whatever the machine's own order, and the read position
    // stays put: hex 10 02 00 00 gives 0x210, or 528.
    const unsigned char* at = buffer.GetBufferPtr() + buffer.m_nPosition + offset;
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Throws the int 0 unless a string's form fits at offset from the position.
void CheckTextFits(const CKRReqBuffer& buffer, unsigned int offset)
{
    // The length field must be known to exist before PeekU32 may look at it, hence two checks.
    NeedBytes(buffer, uint64_t(offset) + 4);
    // The sum is made in 64 bits, so a length of 0xFFFFFFFF cannot wrap to a small number. At
    // offset 8 a length of 5 asks for 8 + 4 + 5 = 17 bytes.
    NeedBytes(buffer, uint64_t(offset) + 4 + PeekU32(buffer, offset));
}

// The same for an identifier array's form: item size and count, then the
// items.
void CheckIdentifiersFit(const CKRReqBuffer& buffer, unsigned int offset)
{
    NeedBytes(buffer, uint64_t(offset) + 8);
    const uint64_t itemSize = PeekU32(buffer, offset);
    const uint64_t count = PeekU32(buffer, offset + 4);
    // With an item size of 0 the product below is 0 for any count, so a huge count would pass the
    // size check.
    if (itemSize == 0 && count != 0)
        throw 0;
    // The product of two 32-bit numbers fits in 64 bits. At offset 4, three items of 4 bytes need
    // 4 + 8 + 12 = 24 bytes.
    NeedBytes(buffer, uint64_t(offset) + 8 + itemSize * count);
}

uint32_t ReadU32(CKRReqBuffer& buffer)
{
    NeedBytes(buffer, 4);
    unsigned int value = 0;
    buffer.GetDetail(&value);
    return value;
}

template <class DateType>
DateType* ReadDate(CKRReqBuffer& buffer)
{
    NeedBytes(buffer, 9);
    // The unique_ptr frees the date if the read throws; release then passes ownership to the
    // caller. The object cases in ReadObject follow the same pattern.
    auto date = std::make_unique<DateType>();
    date->ReadFromReqBuffer(buffer);
    return date.release();
}

// Reads the object of a present cell.
void* ReadObject(CKRReqBuffer& buffer, KRRecordListCellKind kind)
{
    switch (kind)
    {
    case KRRecordListCellKind::Text:
    {
        auto text = std::make_unique<CKRString>();
        ReadText(buffer, *text);
        return text.release();
    }
    case KRRecordListCellKind::Double:
    {
        NeedBytes(buffer, 8);
        auto value = std::make_unique<double>(0.0);
        buffer.GetDetail(value.get());
        return value.release();
    }
    case KRRecordListCellKind::ObjectStatus:
    {
        // Offset 4 skips the status value, which is written ahead of the identifiers.
        CheckIdentifiersFit(buffer, 4);
        auto status = std::make_unique<CObjectStatusColumn>();
        status->ReadFromReqBuffer(buffer);
        return status.release();
    }
    case KRRecordListCellKind::Date:
        return ReadDate<CVKDate>(buffer);
    case KRRecordListCellKind::DateTime:
        return ReadDate<CVKDateTime>(buffer);
    case KRRecordListCellKind::IdArray:
    {
        CheckIdentifiersFit(buffer, 0);
        auto ids = std::make_unique<CAdvDynamicArray>(4);
        ids->ReadFromReqBuffer(buffer);
        return ids.release();
    }
    case KRRecordListCellKind::CustomField:
    {
        // Two 4-byte numbers precede the text, so its length field sits at offset 8.
        CheckTextFits(buffer, 8);
        auto value = std::make_unique<CCustomFieldColumn>();
        value->ReadFromReqBuffer(buffer);
        return value.release();
    }
    case KRRecordListCellKind::PhoneNumber:
    case KRRecordListCellKind::PhoneList:
    {
        // Without the user directory's handlers the cell cannot be read.
        const KRRecordListCellHandlers* handlers = HandlersOf(kind);
        // Returning null instead would leave the cell's bytes unread, and the next cell would
        // start at the wrong place.
        if (handlers == nullptr)
            throw 0;
        return handlers->read(buffer);
    }
    case KRRecordListCellKind::None:
    case KRRecordListCellKind::Plain:
        break;
    }
    return nullptr;
}

// Needs a non-null cell of the class that belongs to kind. WriteCell has already written the
// presence byte and looked for the phone handlers.
void WriteObject(CKRReqBuffer& buffer, const void* cell, KRRecordListCellKind kind, int16_t textLimit)
{
    switch (kind)
    {
    case KRRecordListCellKind::Text:
        // Limits below 3 are passed on as 0. A negative one must not reach the cast, which would
        // turn -1 into a huge unsigned number.
        WriteColLengthLimitedString(buffer, *static_cast<const CKRString*>(cell),
                                    textLimit >= 3 ? static_cast<unsigned long>(textLimit) : 0);
        break;
    case KRRecordListCellKind::Double:
        buffer += *static_cast<const double*>(cell);
        break;
    case KRRecordListCellKind::ObjectStatus:
        static_cast<const CObjectStatusColumn*>(cell)->WriteToReqBuffer(buffer);
        break;
    case KRRecordListCellKind::Date:
    case KRRecordListCellKind::DateTime:
        static_cast<const CVKBaseDateTime*>(cell)->WriteToReqBuffer(buffer);
        break;
    case KRRecordListCellKind::IdArray:
        static_cast<const CAdvDynamicArray*>(cell)->WriteToReqBuffer(buffer);
        break;
    case KRRecordListCellKind::CustomField:
        static_cast<const CCustomFieldColumn*>(cell)->WriteToReqBuffer(buffer);
        break;
    case KRRecordListCellKind::PhoneNumber:
    case KRRecordListCellKind::PhoneList:
        HandlersOf(kind)->write(cell, buffer);
        break;
    case KRRecordListCellKind::None:
    case KRRecordListCellKind::Plain:
        break;
    }
}

} // namespace

const KRRecordListCellHandlers* PhoneNumberHandlers()
{
    return g_phoneNumberHandlers.load();
}

const KRRecordListCellHandlers* PhoneListHandlers()
{
    return g_phoneListHandlers.load();
}

// A phone cell is written, copied and destroyed by whichever table is installed at that moment, so
// change tables only while no cells made by the former ones are alive. Passing null uninstalls a
// table.
void SetPhoneHandlers(const KRRecordListCellHandlers* phoneNumber, const KRRecordListCellHandlers* phoneList)
{
    g_phoneNumberHandlers.store(phoneNumber);
    g_phoneListHandlers.store(phoneList);
}

void ReadText(CKRReqBuffer& buffer, CKRString& text)
{
    CheckTextFits(buffer, 0);
    buffer.GetDetail(text);
}

void NeedBytes(const CKRReqBuffer& buffer, uint64_t n)
{
    // n is 64 bits wide so that an oversized sum from the form checks is compared in full, not cut
    // down to a small one.
    if (buffer.GetBytesRemaining() < n)
        throw 0;
}

void WriteCell(CKRReqBuffer& buffer, const void* cell, uint32_t dataType, int16_t textLimit)
{
    const KRRecordListCellKind kind = KRRecordListCellKindOf(dataType);
    if (kind == KRRecordListCellKind::None)
        return;
    if (kind == KRRecordListCellKind::Plain)
    {
        // Plain cells have no presence byte, as zero is an ordinary value for them; ReadCell takes
        // the four bytes straight back.
        buffer += static_cast<unsigned int>(CKRRecordList::CellValue(cell));
        return;
    }
    const bool handled = (kind != KRRecordListCellKind::PhoneNumber && kind != KRRecordListCellKind::PhoneList) ||
                         HandlersOf(kind) != nullptr;
    const bool present = cell != nullptr && handled;
    // The presence byte goes out even when no object follows, which keeps the reader in step. A
    // null double is the single byte 0; a present one is read back as 1 + 8 = 9 bytes.
    buffer += static_cast<unsigned char>(present ? 1 : 0);
    if (present)
        WriteObject(buffer, cell, kind, textLimit);
}

// The caller owns the returned object and frees it with DeleteCell under the same data type.
void* ReadCell(CKRReqBuffer& buffer, uint32_t dataType)
{
    const KRRecordListCellKind kind = KRRecordListCellKindOf(dataType);
    if (kind == KRRecordListCellKind::None)
        return nullptr;
    if (kind == KRRecordListCellKind::Plain)
        return CKRRecordList::CellFromValue(ReadU32(buffer));
    NeedBytes(buffer, 1);
    unsigned char present = 0;
    buffer.GetDetail(&present);
    // Any non-zero byte counts as present.
    return present != 0 ? ReadObject(buffer, kind) : nullptr;
}

void* CopyCell(const void* cell, uint32_t dataType)
{
    const KRRecordListCellKind kind = KRRecordListCellKindOf(dataType);
    // The pointer bits are the value here, not an address, so they are handed back and never
    // followed.
    if (kind == KRRecordListCellKind::Plain)
        return const_cast<void*>(cell);
    if (cell == nullptr)
        return nullptr;
    switch (kind)
    {
    case KRRecordListCellKind::Text:
        return new CKRString(*static_cast<const CKRString*>(cell));
    case KRRecordListCellKind::Double:
        return new double(*static_cast<const double*>(cell));
    case KRRecordListCellKind::ObjectStatus:
    {
        // The constructor switches on sorting for the identifiers; the assignment then brings in
        // the value and the list.
        auto copy = std::make_unique<CObjectStatusColumn>();
        *copy = *static_cast<const CObjectStatusColumn*>(cell);
        return copy.release();
    }
    case KRRecordListCellKind::Date:
        return new CVKDate(*static_cast<const CVKDate*>(cell));
    case KRRecordListCellKind::DateTime:
        return new CVKDateTime(*static_cast<const CVKDateTime*>(cell));
    case KRRecordListCellKind::IdArray:
    {
        auto copy = std::make_unique<CAdvDynamicArray>(4);
        copy->CopyListFromList(static_cast<const CAdvDynamicArray*>(cell));
        return copy.release();
    }
    case KRRecordListCellKind::CustomField:
        return new CCustomFieldColumn(*static_cast<const CCustomFieldColumn*>(cell));
    case KRRecordListCellKind::PhoneNumber:
    case KRRecordListCellKind::PhoneList:
    {
        const KRRecordListCellHandlers* handlers = HandlersOf(kind);
        // Without handlers the copy becomes a null cell. Sharing the original pointer would give
        // one object two owners.
        return handlers != nullptr ? handlers->clone(cell) : nullptr;
    }
    case KRRecordListCellKind::None:
    case KRRecordListCellKind::Plain:
        break;
    }
    return nullptr;
}

// The data type must be the one the cell was made under: the void pointer carries no class, and
// deleting through the wrong one is undefined behaviour. Each class freed here must match what
// ReadObject and CopyCell create for that kind.
void DeleteCell(void* cell, uint32_t dataType)
{
    if (cell == nullptr)
        return;
    const KRRecordListCellKind kind = KRRecordListCellKindOf(dataType);
    switch (kind)
    {
    case KRRecordListCellKind::Text:
        delete static_cast<CKRString*>(cell);
        break;
    case KRRecordListCellKind::Double:
        delete static_cast<double*>(cell);
        break;
    case KRRecordListCellKind::ObjectStatus:
        delete static_cast<CObjectStatusColumn*>(cell);
        break;
    case KRRecordListCellKind::Date:
        delete static_cast<CVKDate*>(cell);
        break;
    case KRRecordListCellKind::DateTime:
        delete static_cast<CVKDateTime*>(cell);
        break;
    case KRRecordListCellKind::IdArray:
        delete static_cast<CAdvDynamicArray*>(cell);
        break;
    case KRRecordListCellKind::CustomField:
        delete static_cast<CCustomFieldColumn*>(cell);
        break;
    case KRRecordListCellKind::PhoneNumber:
    case KRRecordListCellKind::PhoneList:
        if (const KRRecordListCellHandlers* handlers = HandlersOf(kind))
            handlers->destroy(cell);
        break;
    // A plain cell is a number, so treating it as an address to free would corrupt the heap.
    case KRRecordListCellKind::None:
    case KRRecordListCellKind::Plain:
        break;
    }
}

// Decides by raw data type because the kind is too coarse: 2 and 21 are both texts, yet only 21 is
// listed, and of the phone lists 29 to 32 only 31 and 32 depend on removingEntry.
bool IsAlwaysDeleted(uint32_t dataType, bool removingEntry)
{
    switch (dataType)
    {
    case 16:
    case 21:
    case 42:
    case 43:
        return true;
    case 31:
    case 32:
        return removingEntry;
    default:
        return false;
    }
}

} // namespace krrecordlist

// The one place that ties data types to kinds, so the buffer form, copying and deletion of a type
// change together.
KRRecordListCellKind KRRecordListCellKindOf(uint32_t dataType)
{
    switch (dataType)
    {
    case 2:
    case 13:
    case 14:
    case 15:
    case 21:
    case 33:
        return KRRecordListCellKind::Text;
    case 4:
        return KRRecordListCellKind::Double;
    case 7:
    case 28:
        return KRRecordListCellKind::PhoneNumber;
    case 16:
        return KRRecordListCellKind::ObjectStatus;
    case kRecordListTypeNone:
        return KRRecordListCellKind::None;
    case 25:
        return KRRecordListCellKind::Date;
    case 26:
        return KRRecordListCellKind::DateTime;
    case 29:
    case 30:
    case 31:
    case 32:
        return KRRecordListCellKind::PhoneList;
    case 42:
        return KRRecordListCellKind::IdArray;
    case 43:
        return KRRecordListCellKind::CustomField;
    // Unlisted types are taken as 32-bit numbers and never freed, so a new type whose cells point
    // to objects needs its own case.
    default:
        return KRRecordListCellKind::Plain;
    }
}

// ------------------------------------------------------------ column values

CKRStatusColumnValue::~CKRStatusColumnValue() = default;

// The order is fixed by the reader, and ReadObject's size check also counts on four bytes ahead of
// the identifiers.
void CKRStatusColumnValue::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nValue);
    m_aIdentifiers.WriteToReqBuffer(buffer);
}

// Makes no size check of its own; ReadObject does that before calling.
bool CKRStatusColumnValue::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    unsigned int value = 0;
    buffer.GetDetail(&value);
    m_nValue = value;
    m_aIdentifiers.ReadFromReqBuffer(buffer);
    return true;
}

void CKRStatusColumnValue::AssignFrom(const CKRStatusColumnValue& other)
{
    // Keeps the identifier list from being copied onto itself.
    if (&other == this)
        return;
    m_nValue = other.m_nValue;
    m_aIdentifiers.CopyListFromList(&other.m_aIdentifiers);
}

CObjectStatusColumn::CObjectStatusColumn()
{
    m_aIdentifiers.SetKeepSorted(true);
}

CObjectStatusColumn& CObjectStatusColumn::operator=(const CObjectStatusColumn& other)
{
    AssignFrom(other);
    return *this;
}

CKRCustomFieldColumnValue::~CKRCustomFieldColumnValue() = default;

// Number, number, text: ReadObject's check relies on exactly eight bytes before the text.
void CKRCustomFieldColumnValue::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nFirst);
    buffer += static_cast<int>(m_nSecond);
    buffer += m_strText;
}

bool CKRCustomFieldColumnValue::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    unsigned int first = 0;
    int second = 0;
    // Fields are consumed in the order they were written; swapping two reads would mix up the
    // values without any error.
    buffer.GetDetail(&first);
    buffer.GetDetail(&second);
    buffer.GetDetail(m_strText);
    m_nFirst = first;
    m_nSecond = second;
    return true;
}
