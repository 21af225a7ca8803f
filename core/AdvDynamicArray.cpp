/*
 * Numbers enter this array from another list, from delimited text or from a request buffer, and
 * leave as text or in buffer form. The list and text paths end in InsertItemsAt with one item at a
 * time, going through AddItemIfUnique first when duplicates are unwanted. Copying and comparing
 * are built on the buffer form, so WriteToReqBuffer and ReadFromReqBuffer must agree byte for
 * byte. Positions are 1-based, and 0 from a lookup means not found.
 */
#include "AdvDynamicArray.h"

#include "KRMemUtils.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

CAdvDynamicArray::CAdvDynamicArray(int itemSize) : LList(static_cast<unsigned int>(std::max(itemSize, 0)), 0)
{
    if (m_itemSize != 4)
        SetSharedComparator(LComparator::GetComparator());
    m_isSorted = false;
}

CAdvDynamicArray::CAdvDynamicArray(CKRReqBuffer& buffer) : CAdvDynamicArray(0)
{
    if (buffer.GetBufferPtr())
        ReadFromReqBuffer(buffer);
}

// The item size goes to the delegated constructor first because that constructor picks the
// comparator from it; the assignment then brings the items.
CAdvDynamicArray::CAdvDynamicArray(const CAdvDynamicArray& other)
    : CAdvDynamicArray(static_cast<int>(other.m_itemSize))
{
    *this = other;
}

void CAdvDynamicArray::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_itemSize;
    buffer += m_count;
    // The product is taken in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32
    // bits and be written as if there were no items.
    if (uint64_t(m_count) * m_itemSize == 0)
        return;
    // Sizes 2 and 4 go out number by number, while other sizes pass through this loop without
    // output and follow as one block. The reader takes count x item size bytes in one piece either
    // way.
    for (unsigned int i = 1; i <= m_count; ++i) {
        const void* item = GetItemPtr(i);
        if (m_itemSize == 2) {
            short value;
            std::memcpy(&value, item, 2);
            buffer += value;
        } else if (m_itemSize == 4) {
            int value;
            std::memcpy(&value, item, 4);
            buffer += value;
        }
    }
    if (m_itemSize != 2 && m_itemSize != 4)
        buffer.AddDetail(m_storage, m_count * m_itemSize);
}

void CAdvDynamicArray::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    ResetStorage(m_itemSize);
    unsigned int itemSize = 0, count = 0;
    buffer.GetDetail(&itemSize);
    buffer.GetDetail(&count);
    ResetStorage(itemSize);
    // A count of 0x40000000 with item size 4 makes 2^32 bytes, which 64 bits hold and the limit
    // refuses; in 32 bits it would become 0 and pass for an empty array.
    uint64_t bytes = uint64_t(count) * itemSize;
    bool fits = bytes <= UINT32_MAX && (itemSize > 0 || count == 0);
    if (!fits) {
        if (buffer.m_bStrict)
            throw 0;
        return;
    }
    if (!buffer.CheckCountFits(count, itemSize))
        return;
    // Zero bytes can mean just a zero count here, since an item size of 0 with items was refused
    // above.
    if (bytes == 0) {
        SetCountAfterChange(static_cast<int>(count));
        return;
    }
    // Storage must exist before the bytes are copied into it, and the count is set last, once the
    // items are in place.
    InternalAdjustAllocation(0, static_cast<unsigned int>(bytes));
    buffer.GetDetail(m_storage, static_cast<unsigned int>(bytes));
    SetCountAfterChange(static_cast<int>(count));
}

// The item size is part of the compared bytes, so an empty array of shorts differs from an empty
// array of ints.
bool CAdvDynamicArray::operator==(const CAdvDynamicArray& other) const
{
    CKRReqBuffer mine, theirs;
    WriteToReqBuffer(mine);
    other.WriteToReqBuffer(theirs);
    return mine.BufferCompare(theirs);
}

CAdvDynamicArray& CAdvDynamicArray::operator=(const CAdvDynamicArray& other)
{
    if (&other == this)
        return *this;
    CKRReqBuffer buffer;
    other.WriteToReqBuffer(buffer);
    // Back to the first byte after the buffer's header, where the item size was written, so that
    // reading starts there.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ReadFromReqBuffer(buffer);
    return *this;
}

void CAdvDynamicArray::AppendItemsOf(const LList& other)
{
    unsigned int otherSize = other.GetItemSize(1);
    // Room for the larger of the two item sizes; the extra byte keeps data() a usable address when
    // both are 0.
    std::vector<unsigned char> item(std::max(otherSize, m_itemSize) + 1, 0);
    for (unsigned int i = 1; i <= other.GetCount(); ++i) {
        if (other.FetchItemAt(i, item.data()))
            InsertItemsAt(1, kLastIndex, item.data(), otherSize ? otherSize : 0);
    }
}

void CAdvDynamicArray::CopyListFromList(const LList* other)
{
    // Clearing comes before the null test, so a null list empties this array, whereas
    // AppendListFromList leaves it unchanged for null.
    Clear();
    if (!other)
        return;
    AdjustAllocation(other->GetCount());
    AppendItemsOf(*other);
}

void CAdvDynamicArray::AppendListFromList(const LList* other)
{
    if (!other || other->GetCount() == 0)
        return;
    AdjustAllocation(other->GetCount());
    AppendItemsOf(*other);
}

bool CAdvDynamicArray::AddItemIfUnique(const void* item)
{
    if (FetchIndexOf(item) != 0)
        return false;
    return InsertItemsAt(1, kLastIndex, item) != 0;
}

// Items added here count for the lookups that follow, so repeats inside other collapse too:
// holding 1 and given 1,2,2, the array becomes 1,2 and the result is 1.
unsigned int CAdvDynamicArray::AddListItemsIfUnique(const LList* other)
{
    if (!other)
        return 0;
    std::vector<unsigned char> item(std::max(other->GetItemSize(1), m_itemSize) + 1, 0);
    unsigned int added = 0;
    for (unsigned int i = 1; i <= other->GetCount(); ++i) {
        if (other->FetchItemAt(i, item.data()) && AddItemIfUnique(item.data()))
            ++added;
    }
    return added;
}

bool CAdvDynamicArray::SetListItemsPreserveOrder(const LList* other)
{
    if (!other)
        return false;
    bool changed = false;
    // Going backwards, a removal shifts just the items already visited. Holding 3,1,2 and given
    // 2,4,3, it drops 1, keeps 3,2 and then appends 4, giving 3,2,4. A list that differs in order
    // alone changes nothing and returns false.
    for (unsigned int i = m_count; i >= 1; --i) {
        if (other->FetchIndexOf(GetItemPtr(i), m_itemSize) == 0) {
            RemoveItemsAt(1, i);
            changed = true;
        }
    }
    if (AddListItemsIfUnique(other) > 0)
        changed = true;
    return changed;
}

void CAdvDynamicArray::AddNumbersFromText(const CKRString& text, const char* delimiters, bool uniqueOnly)
{
    if (text.IsEmpty() || !delimiters || (m_itemSize != 2 && m_itemSize != 4))
        return;
    // strtok_r overwrites delimiters with zero bytes, so it works on a copy and the caller's text
    // stays intact.
    std::string copy(text.GetSafeStringPtr(), text.GetLength());
    char* state = nullptr;
    for (char* field = strtok_r(copy.data(), delimiters, &state); field;
         field = strtok_r(nullptr, delimiters, &state)) {
        unsigned char item[4];
        if (m_itemSize == 2) {
            // The low 16 bits of the 32-bit value are kept: "65535" is stored as -1 and "70000" as
            // 4464.
            auto value = static_cast<int16_t>(StrToLong32(field, nullptr));
            std::memcpy(item, &value, 2);
        } else {
            uint32_t value = StrToULong32(field, nullptr);
            std::memcpy(item, &value, 4);
        }
        if (uniqueOnly)
            AddItemIfUnique(item);
        else
            InsertItemsAt(1, kLastIndex, item);
    }
}

void CAdvDynamicArray::CopyListFromCommaSepString(const CKRString& text)
{
    AddNumbersFromText(text, ",", false);
}

void CAdvDynamicArray::CopyUniqueListItemsFromStringUsingStrTokDelimsAndSort(const CKRString& text,
                                                                           const char* delimiters)
{
    SetKeepSorted(true);
    AddNumbersFromText(text, delimiters, true);
}

void CAdvDynamicArray::CopyListToCommaSepString(CKRString& out) const
{
    if ((m_itemSize != 2 && m_itemSize != 4) || m_count == 0)
        return;
    std::string text;
    // The longest short, "-32768", takes 6 characters and the longest int, "-2147483648", takes
    // 11; one more is for the comma.
    text.reserve(size_t(m_count) * (m_itemSize == 2 ? 7 : 12));
    for (unsigned int i = 1; i <= m_count; ++i) {
        if (i > 1)
            text += ',';
        if (m_itemSize == 2) {
            int16_t value;
            std::memcpy(&value, GetItemPtr(i), 2);
            text += std::to_string(value);
        } else {
            // Read as signed, so a stored 0xFFFFFFFF is written as "-1".
            int32_t value;
            std::memcpy(&value, GetItemPtr(i), 4);
            text += std::to_string(value);
        }
    }
    out.Append(text.c_str());
}
