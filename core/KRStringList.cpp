/*
 * Keeps lists of strings, and lists of such lists, as arrays of pointers whose indexes start at 1.
 * A string list owns its strings: a pointer handed in becomes the list's once the insertion
 * succeeds, while the other ways of adding store a fresh copy. Both kinds of list travel through a
 * request buffer as a count followed by the items, with -1 standing for a null list. Sorting goes
 * through shared comparator objects, which receive the addresses of the slots and not the strings
 * themselves.
 */
#include "KRStringList.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr unsigned int kMinStringBytes = 4;  // the count of an empty string
constexpr unsigned int kMinListBytes = 4;    // the count of an empty list

// An item is the address of a slot that holds the pointer, so the pointer has to be copied out
// before the string can be reached.
const CKRString* ItemString(const void* item)
{
    const CKRString* text;
    std::memcpy(&text, item, sizeof text);
    return text;
}

// Two null entries are equal, and a null never equals a string. The comparison respects case.
bool StringsEqual(const void* a, const void* b)
{
    const CKRString* x = ItemString(a);
    const CKRString* y = ItemString(b);
    if (!x || !y)
        return x == y;
    return x->Compare(*y, false) == 0;
}

// Reads a counted-list count; false for -1. A count that cannot fit in the
// bytes that remain reads as 0 (a strict buffer throws the int 0).
bool ReadListCount(CKRReqBuffer& buffer, unsigned int minItemBytes, int& count)
{
    buffer.GetDetail(&count);
    if (count == -1)
        return false;
    // A negative count other than -1 cannot fit any more than a huge one.
    uint64_t claimed = count < 0 ? UINT64_MAX / 8 : static_cast<uint64_t>(count);
    if (!buffer.CheckCountFits(claimed, minItemBytes))
        count = 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- CKRStringList

CKRStringList::CKRStringList() = default;

CKRStringList::~CKRStringList()
{
    EmptyListAndDeleteContents();
}

// Null means that the index could not be fetched or that the slot itself holds null; callers
// cannot tell the two apart.
CKRString* CKRStringList::StringAt(unsigned int index) const
{
    CKRString* text = nullptr;
    if (!FetchItemAt(index, &text))
        return nullptr;
    return text;
}

// Ownership passes to the list only when this returns true. After false the caller still has to
// delete the text, as the copying overloads below do.
bool CKRStringList::AddStringToList(CKRString* text)
{
    if (!text)
        return false;
    return InsertItemsAt(1, kLastIndex, &text) != 0;
}

bool CKRStringList::AddStringToList(const char* text)
{
    if (!text)
        return false;
    auto* copy = new CKRString(text);
    if (AddStringToList(copy))
        return true;
    delete copy;
    return false;
}

bool CKRStringList::AddStringToList(const unsigned char* utf8)
{
    if (!utf8)
        return false;
    auto* copy = new CKRString;
    copy->SetFromUTF8(utf8);
    if (AddStringToList(copy))
        return true;
    delete copy;
    return false;
}

bool CKRStringList::AddStringToList(const CKRString& text)
{
    auto* copy = new CKRString(text);
    if (AddStringToList(copy))
        return true;
    delete copy;
    return false;
}

// One entry that cannot be added makes the result false but does not stop the loop, and nothing
// already added is taken back. The text goes over as a C string, so a copy ends at the first NUL.
bool CKRStringList::AddStringListToList(const CKRStringList& other)
{
    bool all = true;
    for (unsigned int i = 1; i <= other.GetCount(); ++i) {
        const CKRString* text = other.GetStringAt(i);
        if (!text || !text->GetBufferPtr() || !AddStringToList(text->GetSafeStringPtr()))
            all = false;
    }
    return all;
}

const CKRString* CKRStringList::GetStringAt(unsigned int index) const
{
    return StringAt(index);
}

CKRString* CKRStringList::GetNonConstStringAt(unsigned int index)
{
    return StringAt(index);
}

// Finds the first match. *index is the position counted from 1 and is left untouched when nothing
// matches.
bool CKRStringList::IsStringInList(const unsigned char* utf8, bool ignoreCase, unsigned int* index) const
{
    if (!utf8)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CKRString* text = StringAt(i);
        if (text && text->Compare(utf8, ignoreCase) == 0) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

bool CKRStringList::IsStringInList(const CKRString& text, bool ignoreCase, unsigned int* index) const
{
    return IsStringInList(reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr()), ignoreCase, index);
}

bool CKRStringList::IsStringInList(const CKRString* text, bool ignoreCase, unsigned int* index) const
{
    return text ? IsStringInList(*text, ignoreCase, index) : false;
}

bool CKRStringList::IsStringInList(const char* text, bool ignoreCase, unsigned int* index) const
{
    if (!text)
        return false;
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Bytes that are not legal UTF-8 are taken as Latin-1 and converted before the search.
    if (CKRString::IsLegalUTF8String(bytes))
        return IsStringInList(bytes, ignoreCase, index);
    return IsStringInList(CKRString::fromLatin1(text), ignoreCase, index);
}

// Deletes the first match only; a null entry met before it ends the search with false. The text
// may be the list's own entry, since it is not used after the delete, but the caller's pointer is
// then dead.
bool CKRStringList::DeleteString(const CKRString* text, bool ignoreCase)
{
    if (!text)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CKRString* entry = StringAt(i);
        if (!entry)
            return false;
        if (entry->Compare(*text, ignoreCase) == 0) {
            RemoveItemsAt(1, i);
            delete entry;
            return true;
        }
    }
    return false;
}

bool CKRStringList::DeleteString(const unsigned char* utf8, bool ignoreCase)
{
    if (!utf8)
        return false;
    CKRString text;
    text.SetFromUTF8(utf8);
    return DeleteString(&text, ignoreCase);
}

bool CKRStringList::DeleteString(const char* text, bool ignoreCase)
{
    if (!text)
        return false;
    CKRString copy(text);
    return DeleteString(&copy, ignoreCase);
}

bool CKRStringList::DeleteStringAt(unsigned int index)
{
    if (!ValidIndex(index))
        return false;
    // The pointer must be fetched before the slot goes, because afterwards the index names the
    // following item or none.
    CKRString* entry = StringAt(index);
    RemoveItemsAt(1, index);
    delete entry;
    return true;
}

// The strings are deleted first and the slots dropped after, so in between the slots hold dead
// pointers and must not be read. Counting down to 1 lets the unsigned index end the loop at 0,
// which is also why an empty list skips it.
void CKRStringList::EmptyListAndDeleteContents()
{
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete StringAt(i);
    RemoveItemsAt(GetCount(), 1);
}

// A deep copy that replaces what the other list held. Null entries are skipped, so the copy can be
// shorter and its indexes can shift. Without the self check the list would delete its own strings
// before copying them.
void CKRStringList::Clone(CKRStringList& other) const
{
    if (&other == this)
        return;
    other.EmptyListAndDeleteContents();
    other.AdjustAllocation(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        if (const CKRString* text = StringAt(i))
            other.AddStringToList(*text);
    }
}

// Adds to what the list already holds; it does not empty it first. False means the -1 of a null
// list was read.
bool CKRStringList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    if (!ReadListCount(buffer, kMinStringBytes, count))
        return false;
    AdjustAllocation(static_cast<unsigned int>(count));
    for (int i = 0; i < count; ++i) {
        auto* text = new CKRString;
        // When the buffer throws, only the string in hand is freed here. Those read before it are
        // in the list already and stay there.
        try {
            buffer.GetDetail(*text);
        } catch (...) {
            delete text;
            throw;
        }
        AddStringToList(text);
    }
    return true;
}

// The count goes out before the strings are looked at, so after false the buffer already holds the
// count and the strings before the null entry.
bool CKRStringList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CKRString* text = StringAt(i);
        if (!text)
            return false;
        buffer += *text;
    }
    return true;
}

// A null list is written as -1 and an empty one as 0, so the reader can tell them apart.
bool CKRStringList::WriteToReqBuffer(const CKRStringList* list, CKRReqBuffer& buffer)
{
    if (!list) {
        buffer += -1;
        return true;
    }
    return list->WriteToReqBuffer(buffer);
}

// Appends to out without clearing it and returns how many elements were used. A null separator
// means CR LF, and null entries are passed over.
int CKRStringList::MakeStringFromElements(CKRString& out, const char* separator, const char* leading,
                                          const char* trailing, bool includeEmpty, const char* lastSeparator) const
{
    if (!separator)
        separator = "\r\n";
    if (leading)
        out += leading;
    int used = 0;
    const CKRString* last = nullptr;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CKRString* text = StringAt(i);
        if (!text)
            continue;
        if (used > 0) {
            if (!includeEmpty && text->IsEmpty())
                continue;
            out += separator;
        }
        out += *text;
        ++used;
        last = text;
    }
    // The last separator is added to the normal one and does not replace it: "a, b, c" has length
    // 7, so "and " goes in at 7 - 1 = 6 and gives "a, b, and c". This has to come before the
    // trailing text, because the position is measured from the end of out.
    if (lastSeparator && used >= 2 && last)
        out.Insert(lastSeparator, out.GetLength() - last->GetLength());
    if (trailing)
        out += trailing;
    return used;
}

// The word replaces the comma only for exactly two non-empty strings: "a" and "b" give "a and b",
// but three give "a, b, c" even with useAnd.
int CKRStringList::MakeCommaStringFromElements(CKRString& out, bool useAnd, const char* leading,
                                               const char* trailing) const
{
    int nonEmpty = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CKRString* text = StringAt(i);
        if (text && !text->IsEmpty())
            ++nonEmpty;
    }
    const char* separator = (useAnd && nonEmpty == 2) ? " and " : ", ";
    return MakeStringFromElements(out, separator, leading, trailing, false, nullptr);
}

void CKRStringList::FillListFromDelimetedString(const CKRString& text, const char* delimiters)
{
    if (text.IsEmpty() || !delimiters)
        return;
    // strtok_r writes NULs into its input, so it works on a copy. Each character of delimiters
    // splits by itself and runs of them yield no empty strings: "a,,b;c" split at ",;" gives a, b
    // and c.
    std::string copy(text.GetSafeStringPtr(), text.GetLength());
    char* state = nullptr;
    for (char* token = strtok_r(copy.data(), delimiters, &state); token;
         token = strtok_r(nullptr, delimiters, &state))
        AddStringToList(static_cast<const char*>(token));
}

void CKRStringList::SortAscending()
{
    // The mark may stem from a sort in the other order, so it is cleared before the comparator
    // changes.
    m_isSorted = false;
    SetSharedComparator(CKRStringListAscendingComparator::GetComparator());
    Sort();
}

void CKRStringList::SortDescending()
{
    m_isSorted = false;
    SetSharedComparator(CKRStringListDescendingComparator::GetComparator());
    Sort();
}

// ---------------------------------------------------------------- CKRStringListList

CKRStringListList::CKRStringListList() = default;

// The ownership flag is consulted only here. The explicit delete methods free the lists whatever
// it says.
CKRStringListList::~CKRStringListList()
{
    if (m_bOwnsLists)
        EmptyListAndDeleteContents();
}

// Stores the pointer itself, not a copy. After false the list still belongs to the caller.
bool CKRStringListList::AddStringListToList(CKRStringList* list)
{
    if (!list)
        return false;
    return InsertItemsAt(1, kLastIndex, &list) != 0;
}

CKRStringList* CKRStringListList::GetStringListAt(unsigned int index) const
{
    CKRStringList* list = nullptr;
    if (!FetchItemAt(index, &list))
        return nullptr;
    return list;
}

bool CKRStringListList::DeleteStringListAt(unsigned int index)
{
    if (!ValidIndex(index))
        return false;
    CKRStringList* list = GetStringListAt(index);
    RemoveItemsAt(1, index);
    delete list;
    return true;
}

// Deleting each list also deletes its strings, through that list's destructor.
void CKRStringListList::EmptyListAndDeleteContents()
{
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete GetStringListAt(i);
    RemoveItemsAt(GetCount(), 1);
}

bool CKRStringListList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    if (!ReadListCount(buffer, kMinListBytes, count))
        return false;
    AdjustAllocation(static_cast<unsigned int>(count));
    for (int i = 0; i < count; ++i) {
        auto* list = new CKRStringList;
        try {
            // The result is ignored on purpose of the count: a nested -1 still adds a list, so a
            // null entry comes back as an empty one.
            list->ReadFromReqBuffer(buffer);
        } catch (...) {
            delete list;
            throw;
        }
        AddStringListToList(list);
    }
    return true;
}

// Unlike a null string in a string list, a null list here is no failure: it is written as -1.
bool CKRStringListList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        if (!CKRStringList::WriteToReqBuffer(GetStringListAt(i), buffer))
            return false;
    }
    return true;
}

bool CKRStringListList::WriteToReqBuffer(const CKRStringListList* list, CKRReqBuffer& buffer)
{
    if (!list) {
        buffer += -1;
        return true;
    }
    return list->WriteToReqBuffer(buffer);
}

// Copies by writing to a buffer and reading it back, so null entries arrive as empty lists. Lists
// already in other are kept. The position must be set back to just past the header, or reading
// would not start at the count.
void CKRStringListList::Clone(CKRStringListList& other) const
{
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    other.ReadFromReqBuffer(buffer);
}

// ---------------------------------------------------------------- comparators

int CKRStringListAscendingComparator::Compare(const void* a, const void* b, unsigned int, unsigned int) const
{
    return CompareStrings(ItemString(a), ItemString(b));
}

bool CKRStringListAscendingComparator::IsEqualTo(const void* a, const void* b, unsigned int, unsigned int) const
{
    return StringsEqual(a, b);
}

// Created at the first call and never deleted, so lists may keep pointing to it until the process
// ends.
CKRStringListAscendingComparator* CKRStringListAscendingComparator::GetComparator()
{
    static auto* shared = new CKRStringListAscendingComparator;
    return shared;
}

// Negating the ascending result reverses the order, while equal strings still give 0.
int CKRStringListDescendingComparator::Compare(const void* a, const void* b, unsigned int, unsigned int) const
{
    return -CompareStrings(ItemString(a), ItemString(b));
}

bool CKRStringListDescendingComparator::IsEqualTo(const void* a, const void* b, unsigned int, unsigned int) const
{
    return StringsEqual(a, b);
}

CKRStringListDescendingComparator* CKRStringListDescendingComparator::GetComparator()
{
    static auto* shared = new CKRStringListDescendingComparator;
    return shared;
}
