/*
 * Helps rule classes read nested lists, compare operands and build summary text. The two readers
 * look ahead at the stored count, restore the position, and then let the container's own reader
 * start at the beginning of the form. The text helpers append to a string the caller is building,
 * so the order of calls sets the order of the words.
 */
#include "SCMRuleParts.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "RecordReadHelpers.h"

namespace SCMRuleParts
{

namespace
{

// Smallest stored string: its u32 byte count.
constexpr unsigned int kMinStringBytes = 4;

// Reads count values at the position without moving it.
template <class Peek>
auto PeekAt(CKRReqBuffer& buffer, Peek&& peek)
{
    const unsigned int position = buffer.m_nPosition;
    auto result = peek(buffer);
    buffer.m_nPosition = position;
    return result;
}

// The item at index read as a T (the list's item size), widened into value.
template <class T>
bool FetchItemAs(const LList& list, unsigned int index, int64_t& value)
{
    T item = 0;
    unsigned int size = sizeof(T);
    if (!list.FetchItemAt(index, &item, size))
        return false;
    value = item;
    return true;
}

} // namespace

bool ReadStringList(CKRReqBuffer& buffer, CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    const int32_t count = PeekAt(buffer, [](CKRReqBuffer& b) { return records::ReadI32(b); });
    // A count of -1 stands for an absent list: the list stays empty, and the four count bytes are
    // skipped by hand because the look-ahead put the position back.
    if (count == -1)
    {
        buffer.m_nPosition += 4;
        return true;
    }
    // The count itself stands before the strings. A negative count cannot
    // fit any more than a huge one.
    const uint64_t claimed = count < 0 ? UINT64_MAX : static_cast<uint64_t>(count);
    // The count is read again so that the test measures the bytes after it. Ten strings need at
    // least 40 bytes, so with 12 left the result is false, the list is empty and the position is
    // back at the count.
    const bool fits = PeekAt(buffer, [claimed](CKRReqBuffer& b) {
        records::ReadI32(b);
        return b.CheckCountFits(claimed, kMinStringBytes);
    });
    if (!fits)
        return false;
    list.ReadFromReqBuffer(buffer);
    return true;
}

bool ReadIdArray(CKRReqBuffer& buffer, CAdvDynamicArray& array)
{
    // A count of 0 is accepted whatever the item size. Otherwise item size 4 and count 3 need 12
    // bytes after the two leading values.
    const bool fits = PeekAt(buffer, [](CKRReqBuffer& b) {
        const uint32_t itemSize = records::ReadU32(b);
        const uint32_t count = records::ReadU32(b);
        if (count == 0)
            return true;
        return itemSize != 0 && b.CheckCountFits(count, itemSize);
    });
    // The array's own reader leaves it empty for a form that cannot fit.
    array.ReadFromReqBuffer(buffer);
    return fits;
}

bool FetchNumberAt(const LList& list, unsigned int index, int64_t& value)
{
    switch (list.GetItemSize(index))
    {
    case 2: return FetchItemAs<int16_t>(list, index, value);
    case 4: return FetchItemAs<int32_t>(list, index, value);
    case 8: return FetchItemAs<int64_t>(list, index, value);
    default: return false;
    }
}

bool HoldsId(const CAdvDynamicArray& array, uint32_t id)
{
    // Items are fetched as signed numbers: a 4-byte 0xFFFFFFFF arrives as -1, and the cast turns
    // it back into 0xFFFFFFFF before the comparison. Items of an unsupported size are passed over.
    for (unsigned int i = 1; i <= array.GetCount(); ++i)
    {
        int64_t value = 0;
        if (FetchNumberAt(array, i, value) && static_cast<uint32_t>(value) == id)
            return true;
    }
    return false;
}

void AppendIs(CKRString& text, bool negated)
{
    text += negated ? " [is not]" : " [is]";
}

void AppendInList(CKRString& text, bool inList)
{
    // The last bracket stays open; the caller appends the items and closes it.
    text += inList ? " [is in list] [" : " [is not in list] [";
}

void AppendComparison(CKRString& text, bool negated, int16_t op, const CKRString& first, const CKRString& second)
{
    // With op 4 and the texts 3 and 9 this appends " [is] [between] [3] and [9]"; for op 1 to 3
    // second is ignored.
    AppendIs(text, negated);
    switch (op)
    {
    case 1: text += " [equal to] ["; break;
    case 2: text += " [less than] ["; break;
    case 3: text += " [greater than] ["; break;
    default: text += " [between] ["; break;
    }
    text += first;
    text += "]";
    if (op == 4)
    {
        text += " and [";
        text += second;
        text += "]";
    }
}

void AppendMatch(CKRString& text, bool does, bool regularExpression, const CKRString& pattern, const char* emptyText,
                 bool matchCase)
{
    text += does ? " [does]" : " [does not]";
    text += regularExpression ? " [match regular expression] [" : " [match] [";
    if (pattern.IsEmpty())
        text += emptyText;
    else
        text += pattern;
    text += "]";
    if (matchCase)
        text += " [matching case]";
}

void AppendNames(CKRString& text, const CKRStringList& list, const char* emptyText)
{
    // The names are joined in a separate string because text may already have content, so testing
    // text itself would not show whether the list gave any names.
    CKRString names;
    list.MakeCommaStringFromElements(names, false, nullptr, nullptr);
    if (names.IsEmpty())
        text += emptyText;
    else
        text += names;
}

CKRString NumberText(double value)
{
    CKRString number;
    number = value;
    return number;
}

bool SameText(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, false) == 0;
}

bool SameStrings(const CKRStringList& a, const CKRStringList& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (unsigned int i = 1; i <= a.GetCount(); ++i)
    {
        // Position matters: the same names in another order are not equal. Two missing strings
        // count as equal, a missing and a present one do not.
        const CKRString* x = a.GetStringAt(i);
        const CKRString* y = b.GetStringAt(i);
        if (x == nullptr || y == nullptr ? x != y : !SameText(*x, *y))
            return false;
    }
    return true;
}

} // namespace SCMRuleParts
