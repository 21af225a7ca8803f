/*
 * Keeps typed phone numbers as fixed-size entries stored by value in an LArray. Changes go through
 * a local Entry: it is fetched or built, then inserted or assigned back as a whole. Positions
 * start at 1, and the loops over entries simply run until FetchEntryAt fails. The list can be
 * filtered by type into another list, and written to or rebuilt from a request buffer.
 */
#include "VKPhoneList.h"

#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Smallest stored entry: the type byte and an empty number's length.
constexpr unsigned int kMinEntryBytes = 1 + 4;

unsigned int TextLength(const char* text)
{
    return text != nullptr ? static_cast<unsigned int>(std::strlen(text)) : 0;
}

} // namespace

CVKPhoneList::CVKPhoneList() : LArray(sizeof(Entry))
{
}

CVKPhoneList& CVKPhoneList::operator=(const CVKPhoneList& other)
{
    if (&other == this)
        return *this;
    Clear();
    if (other.GetCount() > 0)
        AdjustAllocation(other.GetCount());
    Entry entry{};
    for (unsigned int i = 1; other.FetchEntryAt(i, entry); ++i)
        InsertItemsAt(1, kLastIndex, &entry);
    return *this;
}

CVKPhoneList::Entry CVKPhoneList::MakeEntry(uint32_t type, const char* number, unsigned int length)
{
    Entry entry{};
    entry.type = type;
    SetNumber(entry, number, length);
    return entry;
}

void CVKPhoneList::SetNumber(Entry& entry, const char* number, unsigned int length)
{
    // Clearing the whole field first leaves no tail of a longer earlier number. It also supplies
    // the zero byte that TextLength relies on, as long as the field is longer than
    // kMaxNumberBytes; longer input is cut there.
    std::memset(entry.number, 0, sizeof entry.number);
    if (number != nullptr)
        std::memcpy(entry.number, number, std::min(length, kMaxNumberBytes));
}

bool CVKPhoneList::FetchEntryAt(unsigned int index, Entry& entry) const
{
    return FetchItemAt(index, &entry);
}

void CVKPhoneList::AddPhoneNumber(PhoneNumType type, const char* number, unsigned int index)
{
    const Entry entry = MakeEntry(type, number, TextLength(number));
    InsertItemsAt(1, index, &entry);
}

bool CVKPhoneList::UpdateNumberAt(unsigned int index, const char* number)
{
    Entry entry{};
    if (!FetchEntryAt(index, entry))
        return false;
    return UpdateTypeAndNumberAt(index, static_cast<PhoneNumType>(entry.type), number);
}

bool CVKPhoneList::UpdateTypeAt(unsigned int index, PhoneNumType type)
{
    Entry entry{};
    if (!FetchEntryAt(index, entry))
        return false;
    entry.type = type;
    AssignItemsAt(1, index, &entry);
    return true;
}

bool CVKPhoneList::UpdateTypeAndNumberAt(unsigned int index, PhoneNumType type, const char* number)
{
    Entry entry{};
    if (!FetchEntryAt(index, entry))
        return false;
    // The fetch above only proves that the index exists; the entry is rebuilt from scratch, and a
    // null number is stored as an empty one.
    entry = MakeEntry(type, number, TextLength(number));
    AssignItemsAt(1, index, &entry);
    return true;
}

unsigned int CVKPhoneList::GetNextIndexForType(PhoneNumType type, unsigned int from) const
{
    Entry entry{};
    // from is itself searched, and 0 counts as 1. With types 1, 2, 1, looking for type 1 from 1
    // gives 1, from 2 gives 3 and from 4 gives 0, so a walk continues at the last result plus 1.
    for (unsigned int i = std::max(from, 1u); FetchEntryAt(i, entry); ++i)
        if (entry.type == type)
            return i;
    return 0;
}

unsigned int CVKPhoneList::GetCountForType(PhoneNumType type) const
{
    unsigned int count = 0;
    Entry entry{};
    for (unsigned int i = 1; FetchEntryAt(i, entry); ++i)
        count += entry.type == type ? 1 : 0;
    return count;
}

unsigned int CVKPhoneList::CopyItemsOfTypeFrom(PhoneNumType type, const CVKPhoneList& other)
{
    // Collected first, so that copying a list into itself ends.
    std::vector<Entry> copies;
    Entry entry{};
    for (unsigned int i = 1; other.FetchEntryAt(i, entry); ++i)
        if (entry.type == type)
            copies.push_back(entry);
    for (const Entry& copy : copies)
        InsertItemsAt(1, kLastIndex, &copy);
    return static_cast<unsigned int>(copies.size());
}

bool CVKPhoneList::GetFieldDataPtr(PhoneNumType type, void** data, unsigned int* kind, const CVKLookup&) const
{
    // Nothing needs filtering when every entry has the type, which also holds for an empty list (0
    // == 0). The caller then gets this list itself and must not delete it.
    if (GetCountForType(type) == GetCount())
    {
        *data = const_cast<CVKPhoneList*>(this);
        *kind = kFieldDataThisList;
        return true;
    }
    // Here the caller receives a separate list and has to delete it; kind is what tells the two
    // cases apart. Until the release, the unique_ptr frees the list if copying throws.
    auto filtered = std::make_unique<CVKPhoneList>();
    filtered->CopyItemsOfTypeFrom(type, *this);
    *data = filtered.release();
    *kind = kFieldDataNewList;
    return true;
}

unsigned int CVKPhoneList::FindIndexOfNumberContaining(const char* text, PhoneNumType type) const
{
    if (text == nullptr)
        return 0;
    Entry entry{};
    for (unsigned int i = 1; FetchEntryAt(i, entry); ++i)
    {
        if (type != 0 && entry.type != type)
            continue;
        return std::strstr(entry.number, text) != nullptr ? i : 0;
    }
    return 0;
}

void CVKPhoneList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(GetCount());
    Entry entry{};
    for (unsigned int i = 1; FetchEntryAt(i, entry); ++i)
    {
        // Only the low byte is stored, so a type has to stay within 0 to 255 to read back
        // unchanged.
        buffer += static_cast<unsigned char>(entry.type & 0xFF);
        buffer.AddDetailWithLen(entry.number, TextLength(entry.number));
    }
}

bool CVKPhoneList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    Clear();
    const uint32_t count = records::ReadU32(buffer);
    // Tested before AdjustAllocation, so that a damaged count is refused before room is requested
    // for it. The list is already empty by then.
    if (!buffer.CheckCountFits(count, kMinEntryBytes))
        return false;
    if (count > 0)
        AdjustAllocation(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t type = records::ReadU8(buffer);
        const uint32_t length = records::ReadU32(buffer);
        // A failure here leaves the entries read so far in the list.
        if (!buffer.CheckCountFits(length, 1))
            return false;
        std::vector<char> bytes(length);
        if (length > 0)
            buffer.GetDetail(bytes.data(), length);
        // The number was taken from the buffer at its full stored length, even if MakeEntry cuts
        // it, so the next entry is read from the right place.
        const Entry entry = MakeEntry(type, bytes.data(), length);
        InsertItemsAt(1, kLastIndex, &entry);
    }
    return true;
}
