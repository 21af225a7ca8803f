/*
 * Implements the definitions of custom fields: a shared part with type, name, code and order
 * number, and one class for each kind of field with its default and limits. Members travel through
 * a request buffer in layers: each class first lets its base write or read, then handles its own
 * members, so both directions must keep the same order. Clone and CopyFrom pass the concrete
 * object to the SCMRecord helpers. CreateCFValueFromDefault turns a stored default into a new
 * value tied to the field's record id, or gives null when there is nothing to create.
 */
#include "SCMCustomField.h"

#include "SCMCustomFieldValue.h"
#include "SCMRecordPattern.h"

namespace
{

// A field code appears in text as a macro, this prefix before it and one percent sign after it.
constexpr char kMacroPrefix[] = "%CF_";
// sizeof counts the terminating zero, so the prefix is 5 - 1 = 4 bytes.
constexpr unsigned int kMacroPrefixBytes = sizeof kMacroPrefix - 1;
constexpr char kEnvironmentPrefix[] = "CF_";

} // namespace

// --- CSCMCustomField ---

CSCMCustomField::CSCMCustomField(enumSCMCustomFieldType type) : m_nType(type), m_nOrderNumber(0) {}

// Takes no record id; that belongs to the base class and is filled there or by reading from a
// buffer.
CSCMCustomField::CSCMCustomField(enumSCMCustomFieldType type, const CKRString& name, const CKRString& fieldCode,
                                 uint32_t orderNumber)
    : m_nType(type), m_strName(name), m_strFieldCode(fieldCode), m_nOrderNumber(orderNumber)
{
}

// Writes the base members, then type, name, code and order number. A member added here needs its
// counterpart at the same place in ReadMembersFromReqBuffer, or everything after it, including the
// members of derived classes, is read from the wrong position.
void CSCMCustomField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<int>(m_nType);
    buffer += m_strName;
    buffer += m_strFieldCode;
    buffer += static_cast<unsigned int>(m_nOrderNumber);
}

void CSCMCustomField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    // The type read replaces the one set by the constructor.
    m_nType = static_cast<enumSCMCustomFieldType>(records::ReadI32(buffer));
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strFieldCode);
    m_nOrderNumber = records::ReadU32(buffer);
}

// A field code of Status gives "%CF_Status%". SetFieldCodeWithPrePostfix does the reverse.
CKRString CSCMCustomField::GetFieldCodeWithPrePostfix() const
{
    CKRString macro(kMacroPrefix);
    macro += m_strFieldCode;
    macro += '%';
    return macro;
}

// The macro without its percent signs: Status gives "CF_Status".
CKRString CSCMCustomField::GetFieldCodeForEnvironmentVariable() const
{
    CKRString name(kEnvironmentPrefix);
    name += m_strFieldCode;
    return name;
}

// Cuts the code out by position without comparing the prefix, so the argument must already have
// the macro's form. "%CF_Status%" has 11 bytes; skipping 4 and dropping the last leaves the 6
// bytes of "Status".
void CSCMCustomField::SetFieldCodeWithPrePostfix(const CKRString& macro)
{
    const unsigned int length = macro.GetLength();
    // Prefix and closing percent sign take 5 bytes, so up to that length no code is left and the
    // field code becomes empty. The test also protects the unsigned subtraction below: a length of
    // 3 would wrap round to a huge number.
    if (length <= kMacroPrefixBytes + 1)
    {
        m_strFieldCode.Empty();
        return;
    }
    m_strFieldCode = CKRString(CKRString::kConstructUTF8, macro.GetSafeStringPtr() + kMacroPrefixBytes,
                               length - kMacroPrefixBytes - 1);
}

const char* CSCMCustomField::GetCustomFieldFormatNameForType() const
{
    return GetCustomFieldFormatNameForType(m_nType);
}

// Takes an int so that a stored type number can be passed without a cast. An unknown type gives an
// empty text, never null, and the results are literals that must not be freed.
const char* CSCMCustomField::GetCustomFieldFormatNameForType(int type)
{
    switch (type)
    {
    case eSCMCFTypeText: return "Text";
    case eSCMCFTypeInteger: return "Integer";
    case eSCMCFTypeFloat: return "Float";
    case eSCMCFTypeList: return "List";
    case eSCMCFTypeUser: return "SCM User";
    case eSCMCFTypeDateTime: return "Date/Time";
    case eSCMCFTypeCheckBox: return "Check Box";
    default: return "";
    }
}

// --- CSCMCustomTextDefaultField ---

void CSCMCustomTextDefaultField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += m_strDefault;
}

void CSCMCustomTextDefaultField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strDefault);
}

// An empty text is the only sign of a missing default, so an empty default cannot be told apart
// from none.
bool CSCMCustomTextDefaultField::IsDefaultValueSet() const
{
    return !m_strDefault.IsEmpty();
}

// Zero leaves the default alone; it cannot bring back one that was cleared.
void CSCMCustomTextDefaultField::SetDefaultValueToNotSet(unsigned char notSet)
{
    if (notSet != 0)
        m_strDefault.Empty();
}

CSCMCustomFieldValue* CSCMCustomTextDefaultField::CreateCFValueFromDefault() const
{
    if (m_strDefault.IsEmpty())
        return nullptr;
    // The value gets its own copy of the text, so later changes to the default do not reach it.
    return new CSCMCustomFieldValue(m_valueType, GetDBRecordID(), new CKRString(m_strDefault));
}

// --- CSCMCustomTextField ---

CSCMCustomTextField::CSCMCustomTextField() : CSCMCustomTextDefaultField(eSCMCFTypeText) {}

CSCMCustomTextField::CSCMCustomTextField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                         const CKRString& defaultText, int maxLength, unsigned char)
    : CSCMCustomTextDefaultField(eSCMCFTypeText, name, fieldCode, orderNumber, defaultText), m_nMaxLength(maxLength)
{
}

// The maximum length follows the default text and is the last member of this form.
void CSCMCustomTextField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomTextDefaultField::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<int>(m_nMaxLength);
}

void CSCMCustomTextField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomTextDefaultField::ReadMembersFromReqBuffer(buffer);
    m_nMaxLength = records::ReadI32(buffer);
}

// Each concrete class has its own such pair, so that the helper works with the concrete type and
// not with a base class.
CSCMCustomTextField* CSCMCustomTextField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomTextField::CopyFrom(const CSCMCustomTextField& other) { SCMRecord::CopyMembers(*this, other); }

// --- CSCMCustomRangeField, CSCMCustomIntField, CSCMCustomFloatField ---

namespace
{

// Overloads that let one template serve both number types. The readers take a reference because
// C++ cannot choose an overload by its return type.
void WriteNumber(CKRReqBuffer& buffer, int32_t value) { buffer += static_cast<int>(value); }
void WriteNumber(CKRReqBuffer& buffer, double value) { buffer += value; }
void ReadNumber(CKRReqBuffer& buffer, int32_t& value) { value = records::ReadI32(buffer); }
void ReadNumber(CKRReqBuffer& buffer, double& value) { value = records::ReadDouble(buffer); }

} // namespace

// Default, minimum, maximum, then the flag as one byte. The default is written even when the flag
// marks it as not set, so the layout stays the same.
template <class Number, CSCMCustomField::enumSCMCustomFieldType Type>
void CSCMCustomRangeField<Number, Type>::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    WriteNumber(buffer, m_default);
    WriteNumber(buffer, m_minimum);
    WriteNumber(buffer, m_maximum);
    buffer += static_cast<unsigned char>(m_bDefaultNotSet);
}

template <class Number, CSCMCustomField::enumSCMCustomFieldType Type>
void CSCMCustomRangeField<Number, Type>::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    ReadNumber(buffer, m_default);
    ReadNumber(buffer, m_minimum);
    ReadNumber(buffer, m_maximum);
    m_bDefaultNotSet = records::ReadU8(buffer);
}

template <class Number, CSCMCustomField::enumSCMCustomFieldType Type>
CSCMCustomFieldValue* CSCMCustomRangeField<Number, Type>::CreateCFValueFromDefault() const
{
    if (!IsDefaultValueSet())
        return nullptr;
    // The type code comes from the template argument, not from m_nType, so it fits the int32_t or
    // double allocated here whatever type was read from a buffer.
    return new CSCMCustomFieldValue(Type, GetDBRecordID(), new Number(m_default));
}

// The member bodies are in this source file alone, so other files link against these two
// instantiations. A further number type needs its own line here and its own WriteNumber and
// ReadNumber overloads.
template class CSCMCustomRangeField<int32_t, CSCMCustomField::eSCMCFTypeInteger>;
template class CSCMCustomRangeField<double, CSCMCustomField::eSCMCFTypeFloat>;

// The lower bound is one above the smallest int32_t, which keeps the range symmetric around zero.
CSCMCustomIntField::CSCMCustomIntField() : CSCMCustomRangeField(-2147483647, 2147483647) {}

CSCMCustomIntField::CSCMCustomIntField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                       int defaultValue, int minimum, int maximum, unsigned char defaultNotSet)
    : CSCMCustomRangeField(name, fieldCode, orderNumber, defaultValue, minimum, maximum, defaultNotSet)
{
}

CSCMCustomIntField* CSCMCustomIntField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomIntField::CopyFrom(const CSCMCustomIntField& other) { SCMRecord::CopyMembers(*this, other); }

// The bounds lie just inside the range of a double, whose largest value is about 1.797e308.
CSCMCustomFloatField::CSCMCustomFloatField() : CSCMCustomRangeField(-1.7e308, 1.7e308) {}

CSCMCustomFloatField::CSCMCustomFloatField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                           double defaultValue, double minimum, double maximum,
                                           unsigned char defaultNotSet)
    : CSCMCustomRangeField(name, fieldCode, orderNumber, defaultValue, minimum, maximum, defaultNotSet)
{
}

CSCMCustomFloatField* CSCMCustomFloatField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomFloatField::CopyFrom(const CSCMCustomFloatField& other) { SCMRecord::CopyMembers(*this, other); }

// --- CSCMCustomListField ---

CSCMCustomListField::CSCMCustomListField() : CSCMCustomTextDefaultField(eSCMCFTypeList) {}

CSCMCustomListField::CSCMCustomListField(const CKRString& name, const CKRString& fieldCode, const CKRStringList& items,
                                         uint32_t orderNumber, const CKRString& defaultItem, unsigned char)
    : CSCMCustomTextDefaultField(eSCMCFTypeList, name, fieldCode, orderNumber, defaultItem)
{
    // Clone fills its argument: the items go from the parameter into the member.
    items.Clone(m_items);
}

void CSCMCustomListField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomTextDefaultField::WriteMembersToReqBuffer(buffer);
    const unsigned int count = m_items.GetCount();
    buffer += count;
    // List positions count from 1, so the loop runs up to and including count.
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CKRString* item = m_items.GetStringAt(i);
        // The count is already written, so a missing item goes out as an empty text; skipping it
        // would leave the reader one text short.
        buffer += item != nullptr ? *item : CKRString();
    }
}

void CSCMCustomListField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomTextDefaultField::ReadMembersFromReqBuffer(buffer);
    // Reads the count and the texts in one call, so the loop in WriteMembersToReqBuffer has to
    // keep to the form this call expects.
    m_items.ReadFromReqBuffer(buffer);
}

CSCMCustomListField* CSCMCustomListField::Clone() const { return SCMRecord::CloneMembers(*this); }

void CSCMCustomListField::CopyFrom(const CSCMCustomListField& other)
{
    // Must come before the list is emptied, since copying a field to itself would otherwise
    // destroy the items to be copied.
    if (&other == this)
        return;
    // Clears the old items first so that none of them remain beside the copied ones.
    m_items.EmptyListAndDeleteContents();
    SCMRecord::CopyMembers(*this, other);
}

// --- CSCMCustomSCMUserField ---

CSCMCustomSCMUserField::CSCMCustomSCMUserField() : CSCMCustomTextDefaultField(eSCMCFTypeUser) {}

CSCMCustomSCMUserField::CSCMCustomSCMUserField(const CKRString& name, const CKRString& fieldCode,
                                               uint32_t orderNumber, const CKRString& defaultUser, unsigned char)
    : CSCMCustomTextDefaultField(eSCMCFTypeUser, name, fieldCode, orderNumber, defaultUser)
{
}

CSCMCustomSCMUserField* CSCMCustomSCMUserField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomSCMUserField::CopyFrom(const CSCMCustomSCMUserField& other) { SCMRecord::CopyMembers(*this, other); }

// --- CSCMCustomDateTimeField ---

CSCMCustomDateTimeField::CSCMCustomDateTimeField()
    : CSCMCustomField(eSCMCFTypeDateTime),
      m_mediator(kSCMDTMediatorDateSaved, kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0, 0, nullptr)
{
}

CSCMCustomDateTimeField::CSCMCustomDateTimeField(const CKRString& name, const CKRString& fieldCode,
                                                 const CVKDateTime& defaultValue, enumSCMDTMediatorDateType dateType,
                                                 enumSCMDTMediatorTimeType timeType,
                                                 enumSCMDTMediatorRelativeOption relativeOption, int32_t amount,
                                                 int32_t minutes, uint32_t orderNumber, unsigned char flag,
                                                 unsigned char)
    : CSCMCustomField(eSCMCFTypeDateTime, name, fieldCode, orderNumber), m_nFlag(flag),
      m_mediator(dateType, timeType, relativeOption, amount, minutes, &defaultValue)
{
}

void CSCMCustomDateTimeField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_nFlag);
    m_mediator.WriteMembersToReqBuffer(buffer);
}

void CSCMCustomDateTimeField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    m_nFlag = records::ReadU8(buffer);
    m_mediator.ReadMembersFromReqBuffer(buffer);
}

CSCMCustomDateTimeField* CSCMCustomDateTimeField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomDateTimeField::CopyFrom(const CSCMCustomDateTimeField& other) { SCMRecord::CopyMembers(*this, other); }
// Looks at the saved date-time alone; the relative settings of the mediator do not count.
bool CSCMCustomDateTimeField::IsDefaultValueSet() const { return m_mediator.GetSavedValue().IsDateTimeSet(); }

void CSCMCustomDateTimeField::SetDefaultValueToNotSet(unsigned char notSet)
{
    if (notSet == 0)
        return;
    // Rebuilds the mediator from its own settings with null as the saved value, so the date is
    // dropped while date type, time type and relative settings stay.
    const CSCMDateTimeMediator unset(m_mediator.GetDateType(), m_mediator.GetTimeType(), m_mediator.GetRelativeOption(),
                                     m_mediator.GetRelativeAmount(), m_mediator.GetMinutes(), nullptr);
    m_mediator.CopyFrom(unset);
}

CSCMCustomFieldValue* CSCMCustomDateTimeField::CreateCFValueFromDefault() const
{
    // The mediator decides whether there is a default; IsDefaultValueSet is not asked. A date-time
    // it returns is handed on without a copy.
    CVKDateTime* value = m_mediator.CreateDefaultValueFromSavedSettings();
    if (value == nullptr)
        return nullptr;
    return new CSCMCustomFieldValue(eSCMCFTypeDateTime, GetDBRecordID(), value);
}

// --- CSCMCustomCheckBoxField ---

CSCMCustomCheckBoxField::CSCMCustomCheckBoxField() : CSCMCustomField(eSCMCFTypeCheckBox) {}

CSCMCustomCheckBoxField::CSCMCustomCheckBoxField(const CKRString& name, const CKRString& fieldCode,
                                                 uint32_t orderNumber, bool defaultChecked, unsigned char)
    : CSCMCustomField(eSCMCFTypeCheckBox, name, fieldCode, orderNumber), m_bDefaultChecked(defaultChecked ? 1 : 0)
{
}

void CSCMCustomCheckBoxField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bDefaultChecked);
}

void CSCMCustomCheckBoxField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    m_bDefaultChecked = records::ReadU8(buffer);
}

CSCMCustomCheckBoxField* CSCMCustomCheckBoxField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomCheckBoxField::CopyFrom(const CSCMCustomCheckBoxField& other) { SCMRecord::CopyMembers(*this, other); }
// Unchecked is a default too, so a check box has one in either state.
bool CSCMCustomCheckBoxField::IsDefaultValueSet() const { return true; }
// Clearing the default means unchecking the box, whatever the argument.
void CSCMCustomCheckBoxField::SetDefaultValueToNotSet(unsigned char) { m_bDefaultChecked = 0; }

// Null stands for an unchecked default here, although IsDefaultValueSet gives true. Any nonzero
// byte read from a buffer counts as checked.
CSCMCustomFieldValue* CSCMCustomCheckBoxField::CreateCFValueFromDefault() const
{
    if (m_bDefaultChecked == 0)
        return nullptr;
    // The pointer argument carries the number 1 itself, not an address, so it must not be
    // dereferenced or deleted; the type code tells the two apart.
    return new
        CSCMCustomFieldValue(eSCMCFTypeCheckBox, GetDBRecordID(), reinterpret_cast<void*>(intptr_t(1)));
}
