/*
 * Maps field codes to the names shown for them, and rewrites default field names inside a text.
 * Compare orders the name list by record id, which holds the field code, and GetDisplayName
 * searches by that same order, so the two have to change together. An added name passes to its
 * list only once it is stored there. Clone goes through the stored form, so a member missing from
 * the write and read pair is missing from copies too.
 */
#include "FieldDisplayName.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored display name: the record base form and an empty name.
constexpr uint32_t kDisplayNameMinBytes = 6 + 4;
// Smallest stored pair: two empty strings and the field code.
constexpr uint32_t kLookupItemMinBytes = 4 + 4 + 4;

}  // namespace

// ---------------------------------------------------------------- name

CFieldDisplayName::CFieldDisplayName(uint32_t fieldCode, const CKRString& displayName)
    : m_strDisplayName(displayName)
{
    m_nDBRecordID = fieldCode;
}

void CFieldDisplayName::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    if (!buffer.GetBufferPtr())
        return;
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strDisplayName;
}

void CFieldDisplayName::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    if (!buffer.GetBufferPtr())
        return;
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strDisplayName);
}

CFieldDisplayName* CFieldDisplayName::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

const char* CFieldDisplayName::GetFieldCode(CKRString& code) const
{
    const uint32_t c = GetDBRecordID();
    // For 'summ', 0x73756D6D, the shifts give 0x73, 0x75, 0x6D, 0x6D, that is s, u, m, m. The
    // array has no terminating zero, so its size of 6 is passed along. The returned pointer
    // belongs to code and lasts only while that string is unchanged.
    const char text[6] = {'%', static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                          static_cast<char>(c), '%'};
    code = CKRString::fromLatin1(text, sizeof text);
    code.MakeUpper();
    return code.GetSafeStringPtr();
}

// ---------------------------------------------------------------- list

CFieldDisplayNameList::~CFieldDisplayNameList()
{
    EmptyListAndDeleteContents();
}

CFieldDisplayName* CFieldDisplayNameList::GetItemAt(uint32_t index) const
{
    return records::ItemAt<CFieldDisplayName>(*this, index);
}

CompareResult CFieldDisplayNameList::Compare(void* a, void* b)
{
    // The comparison is unsigned, as in GetDisplayName: 0x80000000 comes after 0x7FFFFFFF. A
    // signed one would sort high codes first and the search would miss them.
    return CompareULongIntegers(static_cast<CFieldDisplayName*>(a)->GetDBRecordID(),
                                static_cast<CFieldDisplayName*>(b)->GetDBRecordID());
}

unsigned int CFieldDisplayNameList::AddDisplayName(uint32_t fieldCode, const CKRString& name)
{
    auto item = std::make_unique<CFieldDisplayName>(fieldCode, name);
    // Index 0 means the list did not take the item; the unique_ptr then still owns it and deletes
    // it.
    const unsigned int index = Insert(item.get());
    if (index != 0)
        item.release();
    return index;
}

unsigned int CFieldDisplayNameList::AddDisplayNameUnsorted(uint32_t fieldCode, const CKRString& name)
{
    auto item = std::make_unique<CFieldDisplayName>(fieldCode, name);
    // An appended item is the last one, so its 1-based index is the new count. Codes added out of
    // order can be missed: with 30, 10, 20, a search for 30 looks at index 2, then 3, and ends
    // with null although 30 is at index 1.
    const unsigned int index = records::AppendItem(*this, item.get()) ? GetCount() : 0;
    if (index != 0)
        item.release();
    return index;
}

CKRString* CFieldDisplayNameList::GetDisplayName(uint32_t fieldCode) const
{
    // lo and hi lie just outside the slots still in question, so an empty list starts at 0 and 1
    // and skips the loop. With codes 10, 20, 30, a search for 25 reads slot 2 (lo = 2), then slot
    // 3 (hi = 3), and stops.
    uint32_t lo = 0;
    uint32_t hi = GetCount() + 1;
    while (lo + 1 < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        CFieldDisplayName* item = GetItemAt(mid);
        if (!item)
            break;
        const uint32_t code = item->GetDBRecordID();
        if (code == fieldCode)
            return &item->m_strDisplayName;
        if (code > fieldCode)
            hi = mid;
        else
            lo = mid;
    }
    // Bounds that have met mean an ordinary miss; bounds still apart mean the loop broke off at a
    // null item.
    if (lo + 1 >= hi)
        return nullptr;
    // A slot could not be read: the order is not to be trusted.
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CFieldDisplayName* item = GetItemAt(i);
        if (item && item->GetDBRecordID() == fieldCode)
            return &item->m_strDisplayName;
    }
    return nullptr;
}

const CKRString& CFieldDisplayNameList::GetSafeDisplayName(uint32_t fieldCode) const
{
    static const CKRString empty;
    const CKRString* name = GetDisplayName(fieldCode);
    return name ? *name : empty;
}

void CFieldDisplayNameList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CFieldDisplayName>(*this);
}

bool CFieldDisplayNameList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CFieldDisplayName>(this, buffer);
}

bool CFieldDisplayNameList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The smallest item is 10 bytes, so a count of 5 with 40 bytes left is refused. Names go in
    // through Insert, so a list stored out of order is sorted again on reading.
    return records::ReadCountedList<CFieldDisplayName>(buffer, kDisplayNameMinBytes,
                                                       [this](CFieldDisplayName* item) { return Insert(item) != 0; });
}

CFieldDisplayNameList* CFieldDisplayNameList::Clone() const
{
    auto copy = std::make_unique<CFieldDisplayNameList>();
    records::CopyListThroughBuffer(*this, *copy);
    return copy.release();
}

// ---------------------------------------------------------------- lookup pairs

void CFieldDisplayNameLookupItem::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strSearchText;
    buffer += m_strReplacementText;
    buffer += static_cast<unsigned int>(m_nFieldCode);
}

void CFieldDisplayNameLookupItem::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strSearchText);
    buffer.GetDetail(m_strReplacementText);
    m_nFieldCode = records::ReadU32(buffer);
}

CFieldDisplayNameLookupList::~CFieldDisplayNameLookupList()
{
    EmptyListAndDeleteContents();
}

CFieldDisplayNameLookupItem* CFieldDisplayNameLookupList::GetItemAt(uint32_t index) const
{
    return records::ItemAt<CFieldDisplayNameLookupItem>(*this, index);
}

void CFieldDisplayNameLookupList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CFieldDisplayNameLookupItem>(*this);
}

void CFieldDisplayNameLookupList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList<CFieldDisplayNameLookupItem>(this, buffer);
}

bool CFieldDisplayNameLookupList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Pairs are appended, not inserted by order, because their sequence decides what
    // ReplaceRenamableFieldsInCTTString produces. At 12 bytes for the smallest pair, a count of 4
    // needs at least 48 bytes.
    return records::ReadUnsignedCountedList(
        buffer, kLookupItemMinBytes, [this](uint32_t count) { AdjustAllocation(count, 0); },
        [](CKRReqBuffer&) { return std::make_unique<CFieldDisplayNameLookupItem>(); },
        [](CFieldDisplayNameLookupItem& item, CKRReqBuffer& b) { item.ReadMembersFromReqBuffer(b); },
        [this](CFieldDisplayNameLookupItem* item) { return records::AppendItem(*this, item); });
}

void CFieldDisplayNameLookupList::ReplaceRenamableFieldsInCTTString(CKRString& text) const
{
    // Since the pairs run one after another, two names cannot be swapped: with A to B and then B
    // to A, the text "A B" becomes "B B" and then "A A". The field code plays no part, and a null
    // item is skipped.
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CFieldDisplayNameLookupItem* item = GetItemAt(i);
        if (item)
            text.ReplaceCharSequence(item->m_strSearchText.GetSafeStringPtr(),
                                     item->m_strReplacementText.GetSafeStringPtr(), 0);
    }
}
