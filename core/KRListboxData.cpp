/*
 * Holds list entries as three parallel arrays of ids, flags and texts, where one index, counted
 * from 1, names the same entry in each. The texts are heap objects owned through bare pointers, so
 * adding and clearing must keep the arrays in step and free each text once. Entries travel through
 * a request buffer as a count followed by id, flags and text, and cloning uses that same path. The
 * list can also be rendered as HTML options and have character sequences replaced in its texts.
 */
#include "KRListboxData.h"

#include "KRReqBuffer.h"
#include "KRReqBufferObjects.h"
#include "KRSortedTexts.h"
#include "KRString.h"

#include <cstring>
#include <memory>

namespace
{
// 10 bytes in all. ReadFromReqBuffer uses it to refuse a count the buffer cannot hold: 3 entries
// need at least 30 bytes.
constexpr unsigned int kMinEntryBytes = 4 + 2 + 4;  // id, flags and an empty text
}  // namespace

// The element sizes must match the types whose addresses are passed to the arrays later, uint32_t
// for ids and uint16_t for flags.
CKRListboxData::CKRListboxData() : m_ids(sizeof(uint32_t), 0), m_flags(sizeof(uint16_t), 0) {}

CKRListboxData::~CKRListboxData()
{
    ClearEntries();
}

void CKRListboxData::ClearEntries()
{
    m_ids.RemoveItemsAt(m_ids.GetCount(), 1);
    m_flags.RemoveItemsAt(m_flags.GetCount(), 1);
    // Going from the back, no removal shifts an entry still to come. The pointer is fetched before
    // its slot goes, since the array does not own the text.
    for (unsigned int i = m_texts.GetCount(); i >= 1; --i) {
        CKRString* text = TextAt(static_cast<int>(i));
        m_texts.RemoveItemsAt(1, i);
        delete text;
    }
}

CKRString* CKRListboxData::TextAt(int index) const
{
    CKRString* text = nullptr;
    // The test for values below 1 comes before the cast, which would turn -1 into 4294967295. The
    // pointer returned stays owned by the list.
    if (index < 1 || !m_texts.FetchItemAt(static_cast<unsigned int>(index), &text))
        return nullptr;
    return text;
}

// A negative index appends. Returns the new entry's index, or 0 when an insert failed; what was
// already inserted is then taken out again, so the arrays stay equally long.
int CKRListboxData::AddEntryAt(int index, uint32_t id, uint16_t flags, const CKRString& text)
{
    const unsigned int at = index < 0 ? LArray::kLastIndex : static_cast<unsigned int>(index);
    auto copy = std::make_unique<CKRString>(text);
    CKRString* pointer = copy.get();
    const unsigned int idIndex = m_ids.InsertItemsAt(1, at, &id);
    if (idIndex == 0)
        return 0;
    const unsigned int flagsIndex = m_flags.InsertItemsAt(1, at, &flags);
    if (flagsIndex == 0) {
        // Undone at the position the insert reported, because at may be the kLastIndex marker and
        // not a real position.
        m_ids.RemoveItemsAt(1, idIndex);
        return 0;
    }
    const unsigned int textIndex = m_texts.InsertItemsAt(1, at, &pointer);
    if (textIndex == 0) {
        m_ids.RemoveItemsAt(1, idIndex);
        m_flags.RemoveItemsAt(1, flagsIndex);
        return 0;
    }
    // Ownership passes to the list only after all three inserts; until then an early return frees
    // the copy.
    copy.release();
    return static_cast<int>(textIndex);
}

int CKRListboxData::AddEntryAt(int index, uint32_t id, uint16_t flags, const char* text)
{
    return AddEntryAt(index, id, flags, CKRString(text));
}

int CKRListboxData::AddEntrySortedByText(uint32_t id, uint16_t flags, const CKRString& text)
{
    // The place is worked out from the texts already held, and earlier entries are not sorted
    // here, so a list built this way should not be mixed with entries added at free positions.
    return AddEntryAt(static_cast<int>(SortedTextInsertIndex(m_texts, text)), id, flags, text);
}

int CKRListboxData::AddEntrySortedByText(uint32_t id, uint16_t flags, const char* text)
{
    return AddEntrySortedByText(id, flags, CKRString(text));
}

// Pass null for id or flags when they are not wanted. A stored null text gives true and leaves
// text as it was.
bool CKRListboxData::GetEntryAt(int index, uint32_t* id, uint16_t* flags, CKRString& text) const
{
    if (index < 1)
        return false;
    const unsigned int at = static_cast<unsigned int>(index);
    if (id != nullptr && !m_ids.FetchItemAt(at, id))
        return false;
    if (flags != nullptr && !m_flags.FetchItemAt(at, flags))
        return false;
    CKRString* stored = nullptr;
    if (!m_texts.FetchItemAt(at, &stored))
        return false;
    if (stored != nullptr)
        text = *stored;
    return true;
}

bool CKRListboxData::SetTextAt(int, const CKRString&)
{
    return false;
}

// Order and widths must mirror ReadFromReqBuffer. The casts pick the buffer's operator for each
// width, so changing one changes the format.
bool CKRListboxData::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        uint32_t id = 0;
        uint16_t flags = 0;
        CKRString text;
        GetEntryAt(static_cast<int>(i), &id, &flags, text);
        buffer += static_cast<unsigned int>(id);
        buffer += static_cast<unsigned short>(flags);
        buffer += text;
    }
    return true;
}

bool CKRListboxData::WriteToReqBuffer(const CKRListboxData* listbox, CKRReqBuffer& buffer)
{
    return WriteObjectOrNull(listbox, buffer);
}

// Entries are appended to those already held, so start from an empty list for an exact copy, as
// Clone does.
bool CKRListboxData::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    buffer.GetDetail(&count);
    // Checked before the loop, so a negative or oversized count adds no entries at all.
    if (count < 0 || !buffer.CheckCountFits(static_cast<uint64_t>(count), kMinEntryBytes))
        return false;
    for (int i = 0; i < count; ++i) {
        unsigned int id = 0;
        unsigned short flags = 0;
        CKRString text;
        buffer.GetDetail(&id);
        buffer.GetDetail(&flags);
        buffer.GetDetail(text);
        AddEntryAt(-1, id, flags, text);
    }
    return true;
}

// Copies by writing and reading back, which gives the clone texts of its own. A new field is
// therefore cloned only once both buffer methods handle it. The caller owns the result.
CKRListboxData* CKRListboxData::Clone() const
{
    auto copy = std::make_unique<CKRListboxData>();
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    // Reading has to start at the first byte after the header, where the count was written.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    copy->ReadFromReqBuffer(buffer);
    return copy.release();
}

void CKRListboxData::GenerateHTML(CKRString& out, bool onlySelected) const
{
    out.Empty();
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        uint32_t id = 0;
        uint16_t flags = 0;
        CKRString text;
        GetEntryAt(static_cast<int>(i), &id, &flags, text);
        // The whole value is compared, not one bit: flags of 3 do not count as selected.
        const bool selected = flags == 1;
        if (onlySelected && !selected)
            continue;
        out += "<option value =";
        // Written as a signed number, so an id of 0xFFFFFFFF appears as -1.
        out += static_cast<int>(static_cast<int32_t>(id));
        // When only selected entries are listed, the mark is left out, as it would stand on every
        // option.
        out += selected && !onlySelected ? " selected>" : ">";
        // Works on the local copy, so the stored text is unchanged.
        text.XtoE();
        out += text;
        out += "</option>\r";
    }
}

bool CKRListboxData::ReplaceCharSequence(const char* from, const char* to, bool wholeTextOnly)
{
    bool result = wholeTextOnly;
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CKRString* text = TextAt(static_cast<int>(i));
        // In whole-text mode only a text equal to from, byte for byte, is handled; a null from is
        // compared as an empty text.
        if (text == nullptr || (wholeTextOnly && std::strcmp(text->GetSafeStringPtr(), from != nullptr ? from : "") != 0))
            continue;
        result = text->ReplaceCharSequence(from, to);
    }
    return result;
}

bool CKRListboxData::ReplaceCharSequence(const CKRString& from, const CKRString& to, bool wholeTextOnly)
{
    return ReplaceCharSequence(from.GetSafeStringPtr(), to.GetSafeStringPtr(), wholeTextOnly);
}

CKRReqBuffer& operator+=(CKRReqBuffer& buffer, const CKRListboxData& listbox)
{
    listbox.WriteToReqBuffer(buffer);
    return buffer;
}

bool GetDetail(CKRReqBuffer& buffer, CKRListboxData& listbox)
{
    return listbox.ReadFromReqBuffer(buffer);
}

bool GetDetail(CKRReqBuffer& buffer, CKRListboxData** out)
{
    return ReadNewObject(buffer, out);
}
