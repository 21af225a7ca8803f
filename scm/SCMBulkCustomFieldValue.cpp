/*
 * Turns one requested change to a custom field into the new value for one file, and carries such
 * changes, singly or as counted lists, through request buffers. The option picks the source of the
 * result: the value carried here, the field's default, the clock, or a mix of the carried text and
 * the file's current text. An option that does not suit the value's type falls back to the carried
 * value. Copying one change writes it to a buffer and reads it back, so a new member reaches
 * copies only when both the writer and the reader handle it. A list owns its entries and copies
 * itself by cloning them.
 */
#include "SCMBulkCustomFieldValue.h"

#include "SCMCustomField.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"

#include <cstdint>
#include <memory>
#include <new>

namespace
{

using CF = CSCMCustomField;

// The first n bytes of text, the cut moved forward to the end of a UTF-8
// character; the whole text when n is not below its length.
CKRString CutTo(const CKRString& text, int64_t n)
{
    // Comparing in 64 bits before the cast below lets a large maximum through without truncation.
    // The callers pass n only after checking that it is above 0; a negative n would turn into a
    // huge unsigned count.
    if (n >= static_cast<int64_t>(text.GetLength()))
        return text;
    std::unique_ptr<CKRString> cut(text.SubStr(0, static_cast<unsigned int>(n)));
    // The substring arrives as an object to be deleted here, and a null one becomes the empty
    // text.
    return cut ? *cut : CKRString();
}

// The text maximum of a text definition (0, no maximum, for any other
// definition and for a maximum below 0).
int64_t TextMaximum(const CSCMCustomField* field)
{
    const auto* text = dynamic_cast<const CSCMCustomTextField*>(field);
    // A cast of a null field gives null, so callers may pass a missing definition and get 0, no
    // maximum.
    return text != nullptr && text->m_nMaxLength > 0 ? text->m_nMaxLength : 0;
}

CSCMCustomFieldValue* NewText(CF::enumSCMCustomFieldType type, uint32_t fieldId, const CKRString& text)
{
    return new CSCMCustomFieldValue(type, fieldId, new CKRString(text));
}

CSCMCustomFieldValue* NewCheckBox(uint32_t fieldId, bool checked)
{
    // A check box keeps its state in the pointer itself, with no object behind it: 1 for checked,
    // null for unchecked. Clearing a check box therefore builds the same value as unchecking it.
    return new CSCMCustomFieldValue(CF::eSCMCFTypeCheckBox, fieldId, reinterpret_cast<void*>(intptr_t(checked ? 1 : 0)));
}

// The default of field as a value of the given type and field id (the
// caller owns it); null when the field has none or is not of the class the
// type names. A text, list or user default is taken even when empty.
CSCMCustomFieldValue* DefaultValueOf(const CSCMCustomField& field, CF::enumSCMCustomFieldType type, uint32_t fieldId)
{
    // The type says which class to expect and the cast confirms it, so a definition of another
    // class gives null instead of being misread. Each object created here passes to the new value.
    switch (type)
    {
    case CF::eSCMCFTypeText:
    case CF::eSCMCFTypeList:
    case CF::eSCMCFTypeUser:
    {
        const auto* text = dynamic_cast<const CSCMCustomTextDefaultField*>(&field);
        return text != nullptr ? NewText(type, fieldId, text->m_strDefault) : nullptr;
    }
    case CF::eSCMCFTypeInteger:
    {
        const auto* integer = dynamic_cast<const CSCMCustomIntField*>(&field);
        // The separate test keeps a default of 0 apart from no default at all, which the number
        // alone could not show.
        return integer != nullptr && integer->IsDefaultValueSet()
                   ? new CSCMCustomFieldValue(type, fieldId, new int32_t(integer->m_default))
                   : nullptr;
    }
    case CF::eSCMCFTypeFloat:
    {
        const auto* real = dynamic_cast<const CSCMCustomFloatField*>(&field);
        return real != nullptr && real->IsDefaultValueSet()
                   ? new CSCMCustomFieldValue(type, fieldId, new double(real->m_default))
                   : nullptr;
    }
    case CF::eSCMCFTypeDateTime:
    {
        const auto* date = dynamic_cast<const CSCMCustomDateTimeField*>(&field);
        CVKDateTime* when = date != nullptr ? date->GetMediator().CreateDefaultValueFromSavedSettings() : nullptr;
        return when != nullptr ? new CSCMCustomFieldValue(type, fieldId, when) : nullptr;
    }
    case CF::eSCMCFTypeCheckBox:
    {
        const auto* box = dynamic_cast<const CSCMCustomCheckBoxField*>(&field);
        // A check box has no "default not set" state, so an unchecked default is a real result and
        // not a reason to fall back.
        return box != nullptr ? NewCheckBox(fieldId, box->m_bDefaultChecked != 0) : nullptr;
    }
    default:
        return nullptr;
    }
}

} // namespace

CSCMBulkCustomFieldValue::CSCMBulkCustomFieldValue() = default;

CSCMBulkCustomFieldValue::CSCMBulkCustomFieldValue(CF::enumSCMCustomFieldType type, unsigned int fieldId, void* value,
                                                   eSCMBulkChangeOption option)
    : CSCMCustomFieldValue(type, fieldId, value), m_nBulkChangeOption(option)
{
}

bool CSCMBulkCustomFieldValue::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Only an unknown type with value bytes stops the read, because the start of the option cannot
    // be found after it. The option and the search text then keep what they held.
    if (ReadValue(buffer) == ReadOutcome::UnknownTypeWithValue)
        return false;
    // Any code is accepted here. Those without a case of their own reach the default branch of
    // GetResultingValueObjectFromCurrent and act as "set value".
    m_nBulkChangeOption = records::ReadI32(buffer);
    buffer.GetDetail(m_strSearchText);
    return true;
}

bool CSCMBulkCustomFieldValue::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The base form must come first and the option before the search text, since ReadFromReqBuffer
    // takes them in that order.
    CSCMCustomFieldValue::WriteToReqBuffer(buffer);
    buffer += static_cast<int>(m_nBulkChangeOption);
    buffer += m_strSearchText;
    return true;
}

CSCMBulkCustomFieldValue* CSCMBulkCustomFieldValue::Clone() const
{
    auto* copy = new (std::nothrow) CSCMBulkCustomFieldValue;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

void CSCMBulkCustomFieldValue::CopyFrom(const CSCMBulkCustomFieldValue& other)
{
    if (&other == this)
        return;
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadFromReqBuffer(b); });
}

CSCMCustomFieldValue* CSCMBulkCustomFieldValue::GetResultingValueObjectFromCurrent(CSCMCustomFieldValue* current,
                                                                                   const CSCMCustomField* field) const
{
    const CF::enumSCMCustomFieldType type = GetType();
    const uint32_t fieldId = GetFieldID();
    // The given value alone: type, field id and value, no option.
    auto given = [this] {
        // The qualified call bypasses the override, which would also write the option and search
        // text that a plain value's reader does not take.
        auto* copy = new CSCMCustomFieldValue;
        SCMRecord::RoundTrip([this](CKRReqBuffer& b) { CSCMCustomFieldValue::WriteToReqBuffer(b); },
                             [copy](CKRReqBuffer& b) { copy->ReadFromReqBuffer(b); });
        return copy;
    };
    const CKRString* givenText = GetTextValue();
    // The current text counts only when the field's definition is known as well. Without either,
    // prepending and appending give the carried text alone.
    const CKRString* currentText = current != nullptr && field != nullptr ? current->GetTextValue() : nullptr;
    const int64_t maximum = TextMaximum(field);

    switch (m_nBulkChangeOption)
    {
    case eSCMBulkChangeSetDefault:
    {
        // The default is used only when the field's type equals this value's type. An integer
        // field with a default of 0 gives 0; one without a default gives the carried value.
        CSCMCustomFieldValue* fieldDefault =
            field != nullptr && field->GetType() == type ? DefaultValueOf(*field, type, fieldId) : nullptr;
        return fieldDefault != nullptr ? fieldDefault : given();
    }
    case eSCMBulkChangeSetCurrentDate:
    {
        if (type != CF::eSCMCFTypeDateTime)
            return given();
        auto* now = new CVKDateTime;
        now->SetWithCurrentDateTime();
        return new CSCMCustomFieldValue(type, fieldId, now);
    }
    case eSCMBulkChangeSetChecked:
        return type == CF::eSCMCFTypeCheckBox ? NewCheckBox(fieldId, true) : given();
    case eSCMBulkChangeClear:
        return new CSCMCustomFieldValue(type, fieldId, nullptr);
    case eSCMBulkChangePrepend:
    {
        if (type != CF::eSCMCFTypeText)
            return given();
        CKRString text = givenText != nullptr ? *givenText : CKRString();
        // The length is taken before the current text is added, because the room left depends on
        // the carried text alone. With a maximum of 10, "abc" before "12345678" leaves 7 and gives
        // "abc1234567". A carried text that fills or exceeds the maximum is returned whole,
        // without the current text.
        const int64_t length = text.GetLength();
        if (currentText != nullptr && (maximum == 0 || maximum > length))
            text += maximum == 0 ? *currentText : CutTo(*currentText, maximum - length);
        return NewText(type, fieldId, text);
    }
    case eSCMBulkChangeAppend:
    {
        if (type != CF::eSCMCFTypeText || givenText == nullptr)
            return given();
        const int64_t length = givenText->GetLength();
        if (currentText == nullptr || (maximum != 0 && maximum <= length))
            return NewText(type, fieldId, *givenText);
        // The current text gives way here too, losing its end and not its start: with a maximum of
        // 10, "12345678" followed by "abc" becomes "1234567abc".
        CKRString text = maximum == 0 ? *currentText : CutTo(*currentText, maximum - length);
        text += *givenText;
        return NewText(type, fieldId, text);
    }
    case eSCMBulkChangeReplace:
    {
        if (type != CF::eSCMCFTypeText)
            return given();
        if (givenText == nullptr || m_strSearchText.IsEmpty() || currentText == nullptr)
            return NewText(type, fieldId, CKRString());
        CKRString replaced(*currentText);
        replaced.ReplaceCharSequence(m_strSearchText.GetSafeStringPtr(), givenText->GetSafeStringPtr());
        // The current value receives the whole replaced text, while the returned value is cut to
        // the maximum. With a maximum of 5, replacing "X" by "1234" in "aXb" stores "a1234b" in
        // the current value and returns "a1234". A non-null currentText guarantees that current is
        // not null.
        current->CopyFrom(CSCMCustomFieldValue(current->GetType(), current->GetFieldID(), new CKRString(replaced)));
        return NewText(type, fieldId, maximum == 0 ? replaced : CutTo(replaced, maximum));
    }
    default:
        return given();
    }
}

// --- CSCMBulkCustomFieldValueList ---

CSCMBulkCustomFieldValueList::~CSCMBulkCustomFieldValueList()
{
    EmptyListAndDeleteContents();
}

bool CSCMBulkCustomFieldValueList::AddBulkCustomFieldValue(CSCMBulkCustomFieldValue* value)
{
    // Null counts as success but is not stored, so adding through this method never puts a null
    // entry in the list.
    return value == nullptr || SCMOwnedList::Append(*this, value);
}

const CSCMBulkCustomFieldValue* CSCMBulkCustomFieldValueList::FetchBulkCustomFieldValueAt(unsigned int index) const
{
    return FetchBulkCustomFieldValueAtNonConst(index);
}

CSCMBulkCustomFieldValue* CSCMBulkCustomFieldValueList::FetchBulkCustomFieldValueAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMBulkCustomFieldValue>(*this, index);
}

void CSCMBulkCustomFieldValueList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMBulkCustomFieldValue>(*this);
}

void CSCMBulkCustomFieldValueList::CopyFrom(const CSCMBulkCustomFieldValueList& source)
{
    SCMOwnedList::ReplaceWithClones<CSCMBulkCustomFieldValue>(*this, source);
}

CSCMBulkCustomFieldValueList* CSCMBulkCustomFieldValueList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMBulkCustomFieldValueList;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

bool CSCMBulkCustomFieldValueList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Emptying comes before the count is read, so a refused count leaves an empty list and not the
    // old entries.
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // The smallest form of a bulk value limits the count to what the remaining bytes could hold,
    // before any space is reserved for it. The constant must not exceed the real minimum, or valid
    // lists would be refused.
    if (records::ReadListCount(buffer, kMinBulkValueBytes, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CSCMBulkCustomFieldValue>(); },
        [](CSCMBulkCustomFieldValue& value, CKRReqBuffer& b) { return value.ReadFromReqBuffer(b); },
        [this](CSCMBulkCustomFieldValue* value) { return AddBulkCustomFieldValue(value); });
}

bool CSCMBulkCustomFieldValueList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchBulkCustomFieldValueAt(i); },
                              [](const CSCMBulkCustomFieldValue& value, CKRReqBuffer& b) { value.WriteToReqBuffer(b); });
    return true;
}
