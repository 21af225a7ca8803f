/*
 * Keeps a dropdown as two parallel lists counted from 1, data values and text pointers, with a
 * selected index and a running sum of the text lengths. Inserts and removals touch both lists, so
 * that one index names the same entry in each. The entries travel through a request buffer, which
 * is also how they are cloned, and are turned into HTML options, with buffer growth estimated from
 * the length sum. A variant holds the caller's texts without owning them and turns text edits and
 * HTML output into no-ops. A list of owned dropdowns is sent and copied through the same buffer
 * format.
 */
#include "KRDropdownData.h"

#include "KRReqBuffer.h"
#include "KRReqBufferObjects.h"
#include "KRSortedTexts.h"
#include "KRString.h"
#include "USortedList.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// The smallest sizes, passed with a count to CheckCountFits before a read loop starts: 10 entries
// need at least 80 bytes.
constexpr unsigned int kMinEntryBytes = 4 + 4;     // data value and an empty text
constexpr unsigned int kMinDropdownBytes = 4 + 4;  // count and selected index

unsigned int TextLength(const CKRString* text)
{
    return text != nullptr ? text->GetLength() : 0;
}

// The low 32 bits of the items of a selection list (4-byte or
// pointer-sized items).
bool ListHoldsValue(const LList& list, uint32_t value)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        // Zeroed so that an item shorter than four bytes still gives the copy below defined bytes.
        unsigned char item[sizeof(uint64_t)] = {};
        unsigned int size = list.GetItemSize(i);
        if (size == 0 || size > sizeof(item) || !list.FetchItemAt(i, item))
            continue;
        uint32_t low = 0;
        // The first four bytes are the low half on a little-endian machine.
        std::memcpy(&low, item, sizeof(low));
        if (low == value)
            return true;
    }
    return false;
}

void AppendSignedDecimal(CKRString& out, uint32_t data)
{
    // The bits are taken as signed, so 0xFFFFFFFF is appended as -1.
    out += static_cast<int>(static_cast<int32_t>(data));
}
}  // namespace

// ---- construction and entries -----------------------------------------------------------

CKRDropdownData::CKRDropdownData() : CKRDropdownData(true) {}

// The flag settles ownership: when set, removing an entry deletes its text; when clear, the texts
// stay the caller's.
CKRDropdownData::CKRDropdownData(bool copies) : m_dataValues(sizeof(uint32_t)), m_bCopiesTexts(copies ? 1 : 0) {}

CKRDropdownData::~CKRDropdownData()
{
    RemoveAllEntries();
}

void CKRDropdownData::RemoveAllEntries()
{
    m_nSelectedIndex = -1;
    // RemoveItemsAt takes the number of items first and the starting index second.
    m_dataValues.RemoveItemsAt(m_dataValues.GetCount(), 1);
    // Each pointer is fetched before its slot goes. The unsigned counter stops at 0, where the
    // condition fails before it could wrap.
    for (unsigned int i = m_texts.GetCount(); i >= 1; --i) {
        CKRString* text = TextAt(static_cast<int>(i));
        m_texts.RemoveItemsAt(1, i);
        if (m_bCopiesTexts)
            delete text;
    }
    m_nTotalTextLength = 0;
}

void CKRDropdownData::ClearEntries()
{
    RemoveAllEntries();
}

CKRString* CKRDropdownData::TextAt(int index) const
{
    CKRString* text = nullptr;
    // Indexes below 1 are refused before the cast, which would turn -1 into a huge position. Null
    // for index 0 lets callers pass on a failed search result directly.
    if (index < 1 || !m_texts.FetchItemAt(static_cast<unsigned int>(index), &text))
        return nullptr;
    return text;
}

bool CKRDropdownData::RemoveEntryAt(int index)
{
    if (index < 1 || static_cast<unsigned int>(index) > GetCount())
        return false;
    if (index == m_nSelectedIndex)
        m_nSelectedIndex = -1;
    // Fetched before the slot is removed; the delete waits until the length has been read.
    CKRString* text = TextAt(index);
    m_dataValues.RemoveItemsAt(1, static_cast<unsigned int>(index));
    m_texts.RemoveItemsAt(1, static_cast<unsigned int>(index));
    // The minimum keeps the unsigned sum from wrapping: taking 8 from 5 gives 0.
    m_nTotalTextLength -= std::min(m_nTotalTextLength, TextLength(text));
    if (m_bCopiesTexts)
        delete text;
    return true;
}

int CKRDropdownData::InsertEntry(int index, uint32_t data, CKRString* text)
{
    // A negative index means the end of the list.
    const unsigned int at = index < 0 ? LArray::kLastIndex : static_cast<unsigned int>(index);
    const unsigned int dataIndex = m_dataValues.InsertItemsAt(1, at, &data);
    if (dataIndex == 0)
        return 0;
    const unsigned int textIndex = m_texts.InsertItemsAt(1, at, &text);
    if (textIndex == 0) {
        // Undoes the first insert, so that both lists keep the same count and the same order.
        m_dataValues.RemoveItemsAt(1, dataIndex);
        return 0;
    }
    m_nTotalTextLength += TextLength(text);
    return static_cast<int>(textIndex);
}

int CKRDropdownData::AddEntry(uint32_t data, const CKRString& text)
{
    return AddEntryAt(-1, data, text);
}

int CKRDropdownData::AddEntryAt(int index, uint32_t data, const CKRString& text)
{
    // The copy belongs to the unique_ptr until the insert succeeds; on failure it is deleted here
    // and 0 is returned.
    auto copy = std::make_unique<CKRString>(text);
    const int at = InsertEntry(index, data, copy.get());
    if (at != 0)
        copy.release();
    return at;
}

int CKRDropdownData::SortedInsertIndex(const CKRString& text) const
{
    // Just the text list is consulted; data values play no part in the order.
    return static_cast<int>(SortedTextInsertIndex(m_texts, text));
}

int CKRDropdownData::AddEntrySortedByText(uint32_t data, const CKRString& text)
{
    return AddEntryAt(SortedInsertIndex(text), data, text);
}

int CKRDropdownData::AddEntry(uint32_t data, const char* text)
{
    return AddEntry(data, CKRString(text));
}

int CKRDropdownData::AddEntryAt(int index, uint32_t data, const char* text)
{
    return AddEntryAt(index, data, CKRString(text));
}

int CKRDropdownData::AddEntrySortedByText(uint32_t data, const char* text)
{
    return AddEntrySortedByText(data, CKRString(text));
}

bool CKRDropdownData::GetEntryAt(int index, uint32_t* data, CKRString& text) const
{
    bool gotData = false;
    if (data != nullptr)
        gotData = GetEntryDataAt(index, data);
    const CKRString* stored = TextAt(index);
    if (stored != nullptr)
        text = *stored;
    // When data is asked for, the result tells whether the data was found; with a null data
    // pointer it tells whether a text was. Without a stored text, the caller's text keeps its old
    // value.
    return data != nullptr ? gotData : stored != nullptr;
}

bool CKRDropdownData::GetEntryDataAt(int index, uint32_t* data) const
{
    return data != nullptr && index >= 1 && m_dataValues.FetchItemAt(static_cast<unsigned int>(index), data);
}

bool CKRDropdownData::GetEntryTextPtrAt(int index, const CKRString** text) const
{
    // The result tells whether the index is in range, not whether a text is stored there, so
    // callers must still test the pointer. The pointer stays owned by whoever owns the entry's
    // text.
    if (text == nullptr)
        return false;
    *text = TextAt(index);
    return index >= 1 && static_cast<unsigned int>(index) <= GetCount();
}

unsigned int CKRDropdownData::GetCount() const
{
    return m_texts.GetCount();
}

// ---- transfer and copies ------------------------------------------------------------------

bool CKRDropdownData::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The order is count, selected index, then data and text for each entry; ReadFromReqBuffer
    // relies on exactly this order.
    buffer += static_cast<int>(GetCount());
    buffer += static_cast<int>(m_nSelectedIndex);
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        uint32_t data = 0;
        GetEntryDataAt(static_cast<int>(i), &data);
        buffer += static_cast<unsigned int>(data);
        const CKRString* text = TextAt(static_cast<int>(i));
        // A null text is sent as an empty one, so that the reader still finds a text for each
        // entry.
        buffer += text != nullptr ? *text : CKRString();
    }
    return true;
}

bool CKRDropdownData::WriteToReqBuffer(const CKRDropdownData* dropdown, CKRReqBuffer& buffer)
{
    return WriteObjectOrNull(dropdown, buffer);
}

bool CKRDropdownData::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    buffer.GetDetail(&count);
    if (count < 0)
        return false;
    int selected = -1;
    buffer.GetDetail(&selected);
    // Nothing in this object has changed yet, so a refusal here leaves its entries and selection
    // as they were.
    if (!buffer.CheckCountFits(static_cast<uint64_t>(count), kMinEntryBytes))
        return false;
    m_nSelectedIndex = selected;
    // Entries are added behind those already held; nothing is cleared first.
    for (int i = 0; i < count; ++i) {
        unsigned int data = 0;
        CKRString text;
        buffer.GetDetail(&data);
        buffer.GetDetail(text);
        AddEntry(data, text);
    }
    return true;
}

void CKRDropdownData::AppendDropdownData(const CKRDropdownData* other)
{
    if (other == nullptr)
        return;
    // Entries are placed one by one by their text, not added as a block, and the other dropdown's
    // selection is not taken over.
    for (unsigned int i = 1; i <= other->GetCount(); ++i) {
        uint32_t data = 0;
        const CKRString* text = nullptr;
        other->GetEntryDataAt(static_cast<int>(i), &data);
        other->GetEntryTextPtrAt(static_cast<int>(i), &text);
        AddEntrySortedByText(data, text != nullptr ? *text : CKRString());
    }
}

CKRDropdownData* CKRDropdownData::Clone() const
{
    // The unique_ptr deletes the copy if filling it fails; on success the caller becomes its
    // owner.
    auto copy = std::make_unique<CKRDropdownData>();
    if (!Clone(*copy))
        return nullptr;
    return copy.release();
}

bool CKRDropdownData::Clone(CKRDropdownData& target) const
{
    // Needed because reading adds to what is there, and the target's old entries would otherwise
    // stay in front.
    target.ClearEntries();
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    // Reading must begin at the entry count, the first field written after the header.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    return target.ReadFromReqBuffer(buffer);
}

// ---- lookups ------------------------------------------------------------------------------

int CKRDropdownData::FindIndexOfData(uint32_t data) const
{
    // Searches from the front, so the first of several equal values wins: with 7, 9, 7 a search
    // for 7 gives 1. No match gives 0.
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        uint32_t value = 0;
        if (GetEntryDataAt(static_cast<int>(i), &value) && value == data)
            return static_cast<int>(i);
    }
    return 0;
}

int CKRDropdownData::FindIndexOfText(const CKRString& text) const
{
    // Searches from the back, so the last of several equal texts wins: with "a", "b", "a" a search
    // for "a" gives 3.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CKRString* stored = TextAt(static_cast<int>(i));
        if (stored != nullptr && CompareStrings(*stored, text) == 0)
            return static_cast<int>(i);
    }
    return 0;
}

int CKRDropdownData::FindIndexOfText(const char* text) const
{
    return FindIndexOfText(CKRString(text));
}

bool CKRDropdownData::GetTextForData(uint32_t data, CKRString& text) const
{
    // A value that is not found gives index 0, for which TextAt answers null; text is then left
    // alone.
    const CKRString* stored = TextAt(FindIndexOfData(data));
    if (stored == nullptr)
        return false;
    text = *stored;
    return true;
}

bool CKRDropdownData::GetTextForUnswappedData(uint32_t data, CKRString& text) const
{
    // Reverses the byte order: 0x11223344 yields 0x11, 0x2200, 0x330000 and 0x44000000, joined to
    // 0x44332211.
    const uint32_t swapped = (data >> 24) | ((data >> 8) & 0xFF00u) | ((data << 8) & 0xFF0000u) | (data << 24);
    return GetTextForData(swapped, text);
}

bool CKRDropdownData::GetDataForText(const CKRString& text, uint32_t* data) const
{
    const int index = FindIndexOfText(text);
    // With no match the caller's data is not written.
    return index != 0 && GetEntryDataAt(index, data);
}

// ---- changes ------------------------------------------------------------------------------

bool CKRDropdownData::SetTextAt(int index, const CKRString& text)
{
    CKRString* stored = TextAt(index);
    if (stored == nullptr)
        return false;
    // The old length leaves the sum before the text is overwritten, as it cannot be read
    // afterwards. The text is changed in place, so pointers given out by GetEntryTextPtrAt still
    // point to it.
    m_nTotalTextLength -= std::min(m_nTotalTextLength, stored->GetLength());
    *stored = text;
    m_nTotalTextLength += stored->GetLength();
    return true;
}

bool CKRDropdownData::SetTextAt(int, const char*) const
{
    // The form for C texts changes nothing, whatever the arguments.
    return false;
}

bool CKRDropdownData::SetDataAt(int index, uint32_t data)
{
    // The range is tested here because the outcome of AssignItemsAt is not looked at.
    if (index < 1 || static_cast<unsigned int>(index) > m_dataValues.GetCount())
        return false;
    m_dataValues.AssignItemsAt(1, static_cast<unsigned int>(index), &data);
    return true;
}

// Runs an edit on each stored text and keeps the length sum right around it: with a sum of 20, a
// text that grows from 5 to 9 gives 15, then 24. Edits that change a length belong in here, since
// ReallocHTMLStr depends on the sum.
template <class Edit>
void CKRDropdownData::EditEveryText(Edit&& edit)
{
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CKRString* text = TextAt(static_cast<int>(i));
        if (text == nullptr)
            continue;
        m_nTotalTextLength -= std::min(m_nTotalTextLength, text->GetLength());
        edit(*text);
        m_nTotalTextLength += text->GetLength();
    }
}

void CKRDropdownData::XtoE()
{
    EditEveryText([](CKRString& text) { text.XtoE(); });
}

void CKRDropdownData::EtoX()
{
    EditEveryText([](CKRString& text) { text.EtoX(); });
}

void CKRDropdownData::CR_LFtoCR()
{
    EditEveryText([](CKRString& text) { text.CR_LFtoCR(); });
}

void CKRDropdownData::ReplaceCharSequence(const CKRString& find, const CKRString& replace)
{
    ReplaceCharSequence(find.GetSafeStringPtr(), replace.GetSafeStringPtr());
}

void CKRDropdownData::ReplaceCharSequence(const char* find, const char* replace)
{
    // The pointers are captured, not copied, so both must stay valid until the last text is done.
    EditEveryText([find, replace](CKRString& text) { text.ReplaceCharSequence(find, replace); });
}

// ---- HTML ---------------------------------------------------------------------------------

unsigned int CKRDropdownData::ReallocHTMLStr(CKRString& out, unsigned int startLength, unsigned int index) const
{
    const unsigned int count = GetCount();
    // Also guards the division by count below.
    if (count == 0)
        return 1;
    uint64_t average = 0;
    // Before the first entry the mean text length is the estimate; later it is the mean output per
    // entry passed so far, which includes the markup.
    if (index <= 1)
        average = m_nTotalTextLength / count;
    else
        average = (out.GetLength() - std::min(out.GetLength(), startLength)) / (index - 1);
    // The entry at index is not written yet and counts as remaining: of 10 entries at index 5, 6
    // remain.
    const uint64_t remaining = count >= index - 1 ? count - (index - 1) : 0;
    // With those 6 remaining, 400 bytes written since the start and a buffer of 420, the average
    // is 400 / 4 = 100 and the wanted size 600 + 420 + 1 = 1021. The sum is made in 64 bits, so it
    // cannot wrap before the limit test.
    const uint64_t wanted = remaining * average + out.GetBufferSize() + 1;
    if (wanted <= 0x7FFFFFFE)
        out.GrowTo(static_cast<unsigned int>(wanted), true);
    // Read back because the growth may have been skipped or have failed. The threshold lies one
    // average entry before the end, 921 for a size of 1021, so the next estimate comes before the
    // buffer is full. An average above the size gives 0.
    const uint64_t size = out.GetBufferSize();
    return static_cast<unsigned int>(size > average ? size - average : 0);
}

void CKRDropdownData::GenerateHTML(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues)
{
    GenerateOptions(out, selectedText, onlySelected, withValues, nullptr);
}

void CKRDropdownData::GenerateHTMLnoValues(CKRString& out, CKRString* selectedText, bool onlySelected)
{
    GenerateHTML(out, selectedText, onlySelected, false);
}

void CKRDropdownData::GenerateHTMLwithOptionGroup(CKRString& out, CKRString* selectedText, bool onlySelected,
                                                  bool withValues, uint32_t groupData)
{
    GenerateOptions(out, selectedText, onlySelected, withValues, &groupData);
}

void CKRDropdownData::GenerateOptions(CKRString& out, CKRString* selectedText, bool onlySelected, bool withValues,
                                      const uint32_t* groupData)
{
    // This changes the stored texts themselves, not a copy, so the effect outlasts the call.
    XtoE();
    if (selectedText != nullptr)
        selectedText->Empty();
    out.Empty();
    const unsigned int count = GetCount();
    if (count == 0)
        return;
    const unsigned int startLength = out.GetLength();
    unsigned int threshold = ReallocHTMLStr(out, startLength, 1);
    bool groupOpen = false;
    for (unsigned int i = 1; i <= count; ++i) {
        const CKRString* text = TextAt(static_cast<int>(i));
        if (text == nullptr)
            continue;
        const bool selected = static_cast<int>(i) == m_nSelectedIndex;
        // This stands before the group test, so with onlySelected a group heading is skipped too,
        // unless it is the selected entry.
        if (onlySelected && !selected)
            continue;
        // Tested before an entry is added; the new estimate uses the output of the entries passed
        // so far.
        if (out.GetLength() > threshold)
            threshold = ReallocHTMLStr(out, startLength, i);
        uint32_t data = 0;
        GetEntryDataAt(static_cast<int>(i), &data);
        // An entry whose data equals the group value is a heading: its text becomes the label of a
        // group and it makes no option. A heading first closes the group before it, so groups do
        // not nest. With heading A, entry x, heading B, entry y, the result is group A holding x,
        // then group B holding y.
        if (groupData != nullptr && data == *groupData) {
            if (groupOpen)
                out += "</optgroup>";
            out += "<optgroup label=\"";
            out += *text;
            out += "\">";
            groupOpen = true;
            continue;
        }
        if (withValues) {
            out += "<option value =";
            AppendSignedDecimal(out, data);
        } else {
            out += "<option";
        }
        // selectedText receives the text as XtoE left it, the same form that goes into the output.
        if (selected) {
            out += " selected>";
            if (selectedText != nullptr)
                *selectedText = *text;
        } else {
            out += ">";
        }
        out += *text;
        out += "</option>\r";
    }
    // The last group has no later heading to close it.
    if (groupOpen)
        out += "</optgroup>";
}

void CKRDropdownData::GenerateHTML(CKRString& out, const LList& selected, bool)
{
    // The unnamed flag has no effect: values are written either way, and no style is passed.
    out.Empty();
    GenerateAndAppendHTML(out, selected, nullptr, true);
}

void CKRDropdownData::GenerateAndAppendHTML(CKRString& out, const LList& selected, const int* style, bool withValues)
{
    // Earlier contents of out are dropped, so the result holds the options of this dropdown alone.
    out.Empty();
    const unsigned int count = GetCount();
    if (count == 0)
        return;
    XtoE();
    const unsigned int startLength = out.GetLength();
    unsigned int threshold = ReallocHTMLStr(out, startLength, 1);
    // A selection list with items replaces the selected index altogether. It is matched by data
    // value, not by position, so several options can be marked, including two entries with equal
    // data. An empty list falls back to m_nSelectedIndex.
    const bool bySelectionList = selected.GetCount() > 0;
    for (unsigned int i = 1; i <= count; ++i) {
        const CKRString* text = TextAt(static_cast<int>(i));
        if (text == nullptr)
            continue;
        if (out.GetLength() > threshold)
            threshold = ReallocHTMLStr(out, startLength, i);
        uint32_t data = 0;
        GetEntryDataAt(static_cast<int>(i), &data);
        if (withValues) {
            out += "<option value=\"";
            AppendSignedDecimal(out, data);
            out += "\"";
        } else {
            out += "<option";
        }
        // A null style, or a value other than 2, adds no attribute.
        if (style != nullptr && *style == 2)
            out += " style=\"color: #666666\"";
        const bool isSelected =
            bySelectionList ? ListHoldsValue(selected, data) : static_cast<int>(i) == m_nSelectedIndex;
        out += isSelected ? " selected>" : ">";
        out += *text;
        out += "</option>\r";
    }
}

// ---- the variant over the caller's texts --------------------------------------------------

CKRDropdownData_UsingPtrs::CKRDropdownData_UsingPtrs() : CKRDropdownData(false) {}

CKRDropdownData_UsingPtrs::~CKRDropdownData_UsingPtrs()
{
    // The base destructor makes the same call again; by then no texts are left to visit.
    RemoveAllEntries();
}

void CKRDropdownData_UsingPtrs::ClearEntries()
{
    RemoveAllEntries();
}

int CKRDropdownData_UsingPtrs::AddEntryAt(int index, uint32_t data, const CKRString& text)
{
    // Stores the address of the caller's text, which must therefore outlive the entry. The cast
    // just fits the pointer to the list's type; the editing methods of this class leave the texts
    // alone.
    return InsertEntry(index, data, const_cast<CKRString*>(&text));
}

int CKRDropdownData_UsingPtrs::FindIndexOfData(uint32_t data) const
{
    // Searches from the back, unlike the base class: with 7, 9, 7 a search for 7 gives 3, not 1.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        uint32_t value = 0;
        if (GetEntryDataAt(static_cast<int>(i), &value) && value == data)
            return static_cast<int>(i);
    }
    return 0;
}

bool CKRDropdownData_UsingPtrs::ReadFromReqBuffer(CKRReqBuffer&)
{
    // The base reader adds texts from a local variable, whose address would dangle in a list that
    // keeps pointers. The buffer is left unread.
    return false;
}

int CKRDropdownData_UsingPtrs::FindIndexOfText(const char*) const
{
    return 0;
}

bool CKRDropdownData_UsingPtrs::SetTextAt(int, const CKRString&)
{
    // The texts are the caller's, so none is overwritten.
    return false;
}

bool CKRDropdownData_UsingPtrs::SetTextAt(int, const char*) const
{
    return false;
}

// The base versions run XtoE over the stored texts, which here would alter the caller's. The
// output arguments are not even emptied, so callers find their old contents there.
void CKRDropdownData_UsingPtrs::GenerateHTML(CKRString&, CKRString*, bool, bool) {}
void CKRDropdownData_UsingPtrs::GenerateHTMLwithOptionGroup(CKRString&, CKRString*, bool, bool, uint32_t) {}
void CKRDropdownData_UsingPtrs::GenerateHTMLnoValues(CKRString&, CKRString*, bool) {}
void CKRDropdownData_UsingPtrs::GenerateHTML(CKRString&, const LList&, bool) {}
void CKRDropdownData_UsingPtrs::GenerateAndAppendHTML(CKRString&, const LList&, const int*, bool) {}
// The edits do nothing, for the same reason of ownership.
void CKRDropdownData_UsingPtrs::XtoE() {}
void CKRDropdownData_UsingPtrs::EtoX() {}
void CKRDropdownData_UsingPtrs::CR_LFtoCR() {}
void CKRDropdownData_UsingPtrs::ReplaceCharSequence(const CKRString&, const CKRString&) {}
void CKRDropdownData_UsingPtrs::ReplaceCharSequence(const char*, const char*) {}

CKRDropdownData* CKRDropdownData_UsingPtrs::Clone() const
{
    return nullptr;
}

bool CKRDropdownData_UsingPtrs::Clone(CKRDropdownData&) const
{
    // The target keeps the entries it had.
    return false;
}

int CKRDropdownData_UsingPtrs::AddEntry(uint32_t, const char*)
{
    // Nothing is added: a CKRString built here from the C text would be gone after the call,
    // leaving its address in the list.
    return 0;
}

int CKRDropdownData_UsingPtrs::AddEntryAt(int, uint32_t, const char*)
{
    return 0;
}

int CKRDropdownData_UsingPtrs::AddEntrySortedByText(uint32_t, const char*)
{
    return 0;
}

// ---- the list -----------------------------------------------------------------------------

CKRDropdownDataList::~CKRDropdownDataList()
{
    EmptyListAndDeleteContents();
}

CKRDropdownDataList& CKRDropdownDataList::operator=(const CKRDropdownDataList& other)
{
    // Without this test the list would be emptied before its items could be written.
    if (this == &other)
        return *this;
    EmptyListAndDeleteContents();
    CKRReqBuffer buffer;
    // Going through the buffer gives this list new dropdowns of its own; copied pointers would be
    // deleted by both lists.
    other.WriteItemsToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ReadItemsFromReqBuffer(buffer);
    return *this;
}

bool CKRDropdownDataList::AddDropdownDataToList(CKRDropdownData* dropdown)
{
    // On success the list owns the dropdown and will delete it; on false it is still the caller's.
    return InsertItemsAt(1, kLastIndex, &dropdown) != 0;
}

CKRDropdownData* CKRDropdownDataList::FetchDropdownDataAt(unsigned int index) const
{
    CKRDropdownData* dropdown = nullptr;
    return FetchItemAt(index, &dropdown) ? dropdown : nullptr;
}

void CKRDropdownDataList::EmptyListAndDeleteContents()
{
    // The slots are removed together after the loop, so the indexes do not shift while it runs. A
    // null item is harmless to delete.
    for (unsigned int i = 1; i <= GetCount(); ++i)
        delete FetchDropdownDataAt(i);
    RemoveItemsAt(GetCount(), 1);
}

bool CKRDropdownDataList::WriteItemsToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(GetCount());
    bool all = true;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        const CKRDropdownData* dropdown = FetchDropdownDataAt(i);
        if (dropdown == nullptr)
            all = false;
        else
            dropdown->WriteToReqBuffer(buffer);
    }
    return all;
}

bool CKRDropdownDataList::WriteItemsToReqBuffer(const CKRDropdownDataList* list, CKRReqBuffer& buffer)
{
    if (list == nullptr) {
        // A count of -1 stands for a null list; ReadItemsFromReqBuffer answers it with false and
        // adds nothing.
        buffer += -1;
        return true;
    }
    return list->WriteItemsToReqBuffer(buffer);
}

bool CKRDropdownDataList::ReadItemsFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    buffer.GetDetail(&count);
    // Refused before the first item is made. Each dropdown takes at least 8 bytes, so a count of 3
    // needs 24.
    if (count < 0 || !buffer.CheckCountFits(static_cast<uint64_t>(count), kMinDropdownBytes))
        return false;
    for (int i = 0; i < count; ++i) {
        auto dropdown = std::make_unique<CKRDropdownData>();
        dropdown->ReadFromReqBuffer(buffer);
        // Ownership moves just when the list has taken the pointer; otherwise the unique_ptr
        // deletes the dropdown.
        if (AddDropdownDataToList(dropdown.get()))
            dropdown.release();
    }
    return true;
}

// ---- request-buffer forms -----------------------------------------------------------------

CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRDropdownData& dropdown)
{
    dropdown.WriteToReqBuffer(buffer);
    return buffer;
}

bool GetDetail(CKRReqBuffer& buffer, CKRDropdownData& dropdown)
{
    return dropdown.ReadFromReqBuffer(buffer);
}

bool GetDetail(CKRReqBuffer& buffer, CKRDropdownData** out)
{
    return ReadNewObject(buffer, out);
}
