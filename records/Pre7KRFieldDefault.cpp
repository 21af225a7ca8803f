/*
 * Keeps a required flag, a default-allowed flag and a default value per field code, and moves them
 * to and from a request buffer. The default list answers its per-field questions through one
 * lookup, GetFieldDefaultFor, and copies itself by way of its stored form, so a value left out of
 * that form would not reach the copy. Rows wrap the same entry with a title, a drop-down and a
 * state for a grid. Reads take the values in the exact order the matching writes put them, so the
 * two must change together.
 */
#include "Pre7KRFieldDefault.h"

#include <memory>

#include "KRReqBuffer.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

// ---------------------------------------------------------------- entry

CPre7KRFieldDefault::CPre7KRFieldDefault(uint32_t fieldCode, uint8_t required, uint8_t defaultAllowed,
                                         uint32_t defaultValue)
    : m_nFieldCode(fieldCode),
      m_bRequired(required),
      m_bDefaultAllowed(defaultAllowed),
      m_nDefaultValue(defaultValue)
{
}

CPre7KRFieldDefault* CPre7KRFieldDefault::Clone() const
{
    // Copies through the constructor rather than the buffer, so a member added to the class has to
    // be passed here too, or the clone keeps its initial value.
    return new CPre7KRFieldDefault(m_nFieldCode, m_bRequired, m_bDefaultAllowed, m_nDefaultValue);
}

bool CPre7KRFieldDefault::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The casts select the buffer operator by type and so fix the stored widths: 4 + 1 + 1 + 4 =
    // 10 bytes for an entry.
    buffer += static_cast<unsigned int>(m_nFieldCode);
    buffer += static_cast<unsigned char>(m_bRequired);
    buffer += static_cast<unsigned char>(m_bDefaultAllowed);
    buffer += static_cast<unsigned int>(m_nDefaultValue);
    return true;
}

bool CPre7KRFieldDefault::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The result does not report a short buffer: the read helpers yield 0 for what they cannot
    // read, and true is still returned.
    m_nFieldCode = records::ReadU32(buffer);
    m_bRequired = records::ReadU8(buffer);
    m_bDefaultAllowed = records::ReadU8(buffer);
    m_nDefaultValue = records::ReadU32(buffer);
    return true;
}

bool CPre7KRFieldDefault::CanEditRequired() const
{
    return true;
}

// ---------------------------------------------------------------- list

uint32_t CPre7KRFieldDefaultList::GetCount() const
{
    return m_Entries.GetCount();
}

CPre7KRFieldDefault* CPre7KRFieldDefaultList::GetFieldDefaultByIndex(uint32_t index) const
{
    return m_Entries.At(index);
}

CPre7KRFieldDefault* CPre7KRFieldDefaultList::GetFieldDefaultFor(uint32_t fieldCode) const
{
    // Searching from the end makes the latest entry win when a code occurs twice, which can happen
    // because ReadFromReqBuffer appends without looking for existing codes.
    return m_Entries.At(
        m_Entries.FindLast([fieldCode](const CPre7KRFieldDefault& entry) { return entry.m_nFieldCode == fieldCode; }));
}

void CPre7KRFieldDefaultList::SetFieldDefault(uint32_t fieldCode, uint8_t required, uint8_t defaultAllowed,
                                              uint32_t defaultValue)
{
    // Updating in place keeps the entry's slot and avoids a second entry for the code. With
    // duplicates, the last one changes, the same one the lookups return.
    if (CPre7KRFieldDefault* entry = GetFieldDefaultFor(fieldCode)) {
        entry->m_bRequired = required;
        entry->m_bDefaultAllowed = defaultAllowed;
        entry->m_nDefaultValue = defaultValue;
        return;
    }
    // The unique_ptr owns the entry until Append accepts it; releasing earlier would leak the
    // entry when Append refuses.
    auto entry = std::make_unique<CPre7KRFieldDefault>(fieldCode, required, defaultAllowed, defaultValue);
    if (m_Entries.Append(entry.get()))
        entry.release();
}

uint32_t CPre7KRFieldDefaultList::GetFieldDefaultValueFor(uint32_t fieldCode) const
{
    const CPre7KRFieldDefault* entry = GetFieldDefaultFor(fieldCode);
    // A result of 0 can mean a stored 0 or no entry; GetFieldDefaultFor tells the two apart.
    return entry ? entry->m_nDefaultValue : 0;
}

bool CPre7KRFieldDefaultList::IsFieldRequired(uint32_t fieldCode) const
{
    const CPre7KRFieldDefault* entry = GetFieldDefaultFor(fieldCode);
    // The flag is compared with exactly 1, so a stored byte of 2 counts as not required.
    return entry && entry->m_bRequired == 1;
}

bool CPre7KRFieldDefaultList::IsDefaultValueAllowedFor(uint32_t fieldCode, uint32_t* value) const
{
    const CPre7KRFieldDefault* entry = GetFieldDefaultFor(fieldCode);
    if (!entry)
        return false;
    // The value is handed out before the flag is tested, so a false result can still come with a
    // value. Without an entry, *value keeps what the caller put there.
    if (value)
        *value = entry->m_nDefaultValue;
    return entry->m_bDefaultAllowed == 1;
}

bool CPre7KRFieldDefaultList::DeleteFieldDefaultForFieldCode(uint32_t fieldCode)
{
    // Removes all duplicates, not just the last; otherwise an older entry of the same code would
    // become the one found by the lookups.
    return m_Entries.RemoveMatching(
        [fieldCode](const CPre7KRFieldDefault& entry) { return entry.m_nFieldCode == fieldCode; });
}

void CPre7KRFieldDefaultList::ClearList()
{
    m_Entries.Clear();
}

void CPre7KRFieldDefaultList::CopyFromList(const CPre7KRFieldDefaultList* source)
{
    // Without this test, ClearList would empty the source before it could be copied. A null source
    // is accepted and leaves the list empty.
    if (source == this)
        return;
    ClearList();
    if (source)
        records::CopyListThroughBuffer(*source, *this);
}

CPre7KRFieldDefaultList* CPre7KRFieldDefaultList::Clone() const
{
    auto copy = std::make_unique<CPre7KRFieldDefaultList>();
    copy->CopyFromList(this);
    return copy.release();
}

void CPre7KRFieldDefaultList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    m_Entries.Write(buffer);
}

bool CPre7KRFieldDefaultList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Read as signed so that a negative count, such as -1, ends here as a successful empty read
    // instead of turning into 4294967295 in the cast below.
    const int32_t count = records::ReadI32(buffer);
    return count <= 0 || m_Entries.Read(buffer, static_cast<uint32_t>(count), true);
}

// ---------------------------------------------------------------- row

CPre7KRFieldDefaultRow::CPre7KRFieldDefaultRow(uint32_t fieldCode, uint8_t required, uint8_t defaultAllowed,
                                               uint32_t defaultValue, const CKRString& title, CKRLookup* lookup)
    : m_FieldDefault(fieldCode, required, defaultAllowed, defaultValue),
      m_strTitle(title),
      m_pLookup(lookup)
{
    // No entries exist yet, so this finds nothing, and it is not run again when entries are added
    // later. The Init functions are not called from here.
    m_Dropdown.SetSelectedIndex(m_Dropdown.FindIndexOfData(defaultValue));
}

void CPre7KRFieldDefaultRow::InitDateDrop(CKRDropdownData& dropdown)
{
    dropdown.AddEntry(0, CKRString::fromLatin1("<not set>"));
    dropdown.AddEntry(1, CKRString::fromLatin1("<current date>"));
}

void CPre7KRFieldDefaultRow::InitBlankDrop(CKRDropdownData& dropdown)
{
    // The data is unsigned, so -4 is held as 4294967292; a default value must be stored as that
    // same 32-bit number to match this entry.
    dropdown.AddEntry(static_cast<uint32_t>(-4), CKRString::fromLatin1("<blank>"));
}

void CPre7KRFieldDefaultRow::InitDateTimeDrop(CKRDropdownData& dropdown)
{
    dropdown.AddEntry(0, CKRString::fromLatin1("<not set>"));
    dropdown.AddEntry(1, CKRString::fromLatin1("<current date/time>"));
}

void CPre7KRFieldDefaultRow::InitYesNoDrop(CKRDropdownData& dropdown)
{
    dropdown.AddEntry(0, CKRString::fromLatin1("<unchecked>"));
    dropdown.AddEntry(1, CKRString::fromLatin1("<checked>"));
}

bool CPre7KRFieldDefaultRow::IsRequiredCheckboxEnabled() const
{
    return m_FieldDefault.CanEditRequired();
}

void CPre7KRFieldDefaultRow::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    m_FieldDefault.WriteToReqBuffer(buffer);
    buffer += m_strTitle;
    m_Dropdown.WriteToReqBuffer(buffer);
    buffer += static_cast<short>(m_nState);
}

bool CPre7KRFieldDefaultRow::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The entry and title are overwritten before the drop-down is checked, so a false result
    // leaves a partly read row with its old state. Such a row should be discarded.
    m_FieldDefault.ReadFromReqBuffer(buffer);
    buffer.GetDetail(m_strTitle);
    if (!m_Dropdown.ReadFromReqBuffer(buffer))
        return false;
    m_nState = records::ReadI16(buffer);
    return true;
}

// ---------------------------------------------------------------- row list

bool CPre7KRFieldDefaultRowList::AddToList(CPre7KRFieldDefaultRow* row)
{
    // The null test comes first so that a null row never becomes a slot. Ownership passes only on
    // true.
    return row && m_Rows.Append(row);
}

uint32_t CPre7KRFieldDefaultRowList::GetCount() const
{
    return m_Rows.GetCount();
}

CPre7KRFieldDefaultRow* CPre7KRFieldDefaultRowList::GetFieldDefaultRowByIndex(uint32_t index) const
{
    return m_Rows.At(index);
}

CPre7KRFieldDefaultRow* CPre7KRFieldDefaultRowList::GetFieldDefaultFor(uint32_t fieldCode)
{
    // Matches on the code inside the embedded entry; the last row wins, and the three setters
    // below act on that same row.
    return m_Rows.At(m_Rows.FindLast(
        [fieldCode](const CPre7KRFieldDefaultRow& row) { return row.m_FieldDefault.m_nFieldCode == fieldCode; }));
}

bool CPre7KRFieldDefaultRowList::SetRequiredFor(uint32_t fieldCode, uint8_t required)
{
    CPre7KRFieldDefaultRow* row = GetFieldDefaultFor(fieldCode);
    // The result says whether a row was found, not whether its value changed.
    if (row)
        row->m_FieldDefault.m_bRequired = required;
    return row != nullptr;
}

bool CPre7KRFieldDefaultRowList::SetTitleFor(uint32_t fieldCode, const CKRString& title)
{
    CPre7KRFieldDefaultRow* row = GetFieldDefaultFor(fieldCode);
    if (row)
        row->m_strTitle = title;
    return row != nullptr;
}

bool CPre7KRFieldDefaultRowList::SetFieldDefaultFor(uint32_t fieldCode, uint32_t defaultValue)
{
    CPre7KRFieldDefaultRow* row = GetFieldDefaultFor(fieldCode);
    if (row)
        row->m_FieldDefault.m_nDefaultValue = defaultValue;
    return row != nullptr;
}

void CPre7KRFieldDefaultRowList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    m_Rows.Write(buffer);
}

bool CPre7KRFieldDefaultRowList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The count is taken from the buffer while the arguments are evaluated, so Read starts at the
    // first presence byte. Unlike the default list, the count is unsigned: a stored -1 is a huge
    // count here, not an empty list.
    return m_Rows.Read(buffer, records::ReadU32(buffer), false);
}
