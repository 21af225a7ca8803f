#include "SCMCustomField.h"

#include "SCMCustomFieldValue.h"
#include "SCMRecordPattern.h"


namespace
{

constexpr char kMacroPrefix[] = "%CF_";
constexpr unsigned int kMacroPrefixBytes = sizeof kMacroPrefix - 1;
constexpr char kEnvironmentPrefix[] = "CF_";

// A new value of the field (the caller owns it) holding a copy of text;
// null for an empty text, which means no default.
CSCMCustomFieldValue* NewTextValue(CSCMCustomField::enumSCMCustomFieldType type, uint32_t fieldId,
                                   const CKRString& text)
{
    if (text.IsEmpty())
        return nullptr;
    return new CSCMCustomFieldValue(type, fieldId, new CKRString(text));
}

// Empties text when notSet is non-zero.
void ClearWhenNotSet(CKRString& text, unsigned char notSet)
{
    if (notSet != 0)
        text.Empty();
}

} // namespace

// --- CSCMCustomField ---

CSCMCustomField::CSCMCustomField(enumSCMCustomFieldType type) : m_nType(type), m_nOrderNumber(0) {}

CSCMCustomField::CSCMCustomField(enumSCMCustomFieldType type, const CKRString& name, const CKRString& fieldCode,
                                 uint32_t orderNumber)
    : m_nType(type), m_strName(name), m_strFieldCode(fieldCode), m_nOrderNumber(orderNumber)
{
}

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
    m_nType = static_cast<enumSCMCustomFieldType>(records::ReadI32(buffer));
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strFieldCode);
    m_nOrderNumber = records::ReadU32(buffer);
}

CKRString CSCMCustomField::GetFieldCodeWithPrePostfix() const
{
    CKRString macro(kMacroPrefix);
    macro += m_strFieldCode;
    macro += '%';
    return macro;
}

CKRString CSCMCustomField::GetFieldCodeForEnvironmentVariable() const
{
    CKRString name(kEnvironmentPrefix);
    name += m_strFieldCode;
    return name;
}

void CSCMCustomField::SetFieldCodeWithPrePostfix(const CKRString& macro)
{
    const unsigned int length = macro.GetLength();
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

// --- CSCMCustomTextField ---

CSCMCustomTextField::CSCMCustomTextField() : CSCMCustomField(eSCMCFTypeText) {}

CSCMCustomTextField::CSCMCustomTextField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                         const CKRString& defaultText, int maxLength, unsigned char)
    : CSCMCustomField(eSCMCFTypeText, name, fieldCode, orderNumber), m_strDefault(defaultText), m_nMaxLength(maxLength)
{
}

void CSCMCustomTextField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += m_strDefault;
    buffer += static_cast<int>(m_nMaxLength);
}

void CSCMCustomTextField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strDefault);
    m_nMaxLength = records::ReadI32(buffer);
}

CSCMCustomTextField* CSCMCustomTextField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomTextField::CopyFrom(const CSCMCustomTextField& other) { SCMRecord::CopyMembers(*this, other); }
bool CSCMCustomTextField::IsDefaultValueSet() const { return !m_strDefault.IsEmpty(); }
void CSCMCustomTextField::SetDefaultValueToNotSet(unsigned char notSet) { ClearWhenNotSet(m_strDefault, notSet); }

CSCMCustomFieldValue* CSCMCustomTextField::CreateCFValueFromDefault() const
{
    return NewTextValue(eSCMCFTypeText, GetDBRecordID(), m_strDefault);
}

// --- CSCMCustomIntField ---

CSCMCustomIntField::CSCMCustomIntField() : CSCMCustomField(eSCMCFTypeInteger) {}

CSCMCustomIntField::CSCMCustomIntField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                       int defaultValue, int minimum, int maximum, unsigned char defaultNotSet)
    : CSCMCustomField(eSCMCFTypeInteger, name, fieldCode, orderNumber), m_nDefault(defaultValue), m_nMinimum(minimum),
      m_nMaximum(maximum), m_bDefaultNotSet(defaultNotSet)
{
}

void CSCMCustomIntField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<int>(m_nDefault);
    buffer += static_cast<int>(m_nMinimum);
    buffer += static_cast<int>(m_nMaximum);
    buffer += static_cast<unsigned char>(m_bDefaultNotSet);
}

void CSCMCustomIntField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    m_nDefault = records::ReadI32(buffer);
    m_nMinimum = records::ReadI32(buffer);
    m_nMaximum = records::ReadI32(buffer);
    m_bDefaultNotSet = records::ReadU8(buffer);
}

CSCMCustomIntField* CSCMCustomIntField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomIntField::CopyFrom(const CSCMCustomIntField& other) { SCMRecord::CopyMembers(*this, other); }
bool CSCMCustomIntField::IsDefaultValueSet() const { return m_bDefaultNotSet == 0; }
void CSCMCustomIntField::SetDefaultValueToNotSet(unsigned char notSet) { m_bDefaultNotSet = notSet; }

CSCMCustomFieldValue* CSCMCustomIntField::CreateCFValueFromDefault() const
{
    if (!IsDefaultValueSet())
        return nullptr;
    return new CSCMCustomFieldValue(eSCMCFTypeInteger, GetDBRecordID(), new int32_t(m_nDefault));
}

// --- CSCMCustomFloatField ---

CSCMCustomFloatField::CSCMCustomFloatField() : CSCMCustomField(eSCMCFTypeFloat) {}

CSCMCustomFloatField::CSCMCustomFloatField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                                           double defaultValue, double minimum, double maximum,
                                           unsigned char defaultNotSet)
    : CSCMCustomField(eSCMCFTypeFloat, name, fieldCode, orderNumber), m_dDefault(defaultValue), m_dMinimum(minimum),
      m_dMaximum(maximum), m_bDefaultNotSet(defaultNotSet)
{
}

void CSCMCustomFloatField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += m_dDefault;
    buffer += m_dMinimum;
    buffer += m_dMaximum;
    buffer += static_cast<unsigned char>(m_bDefaultNotSet);
}

void CSCMCustomFloatField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    m_dDefault = records::ReadDouble(buffer);
    m_dMinimum = records::ReadDouble(buffer);
    m_dMaximum = records::ReadDouble(buffer);
    m_bDefaultNotSet = records::ReadU8(buffer);
}

CSCMCustomFloatField* CSCMCustomFloatField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomFloatField::CopyFrom(const CSCMCustomFloatField& other) { SCMRecord::CopyMembers(*this, other); }
bool CSCMCustomFloatField::IsDefaultValueSet() const { return m_bDefaultNotSet == 0; }
void CSCMCustomFloatField::SetDefaultValueToNotSet(unsigned char notSet) { m_bDefaultNotSet = notSet; }

CSCMCustomFieldValue* CSCMCustomFloatField::CreateCFValueFromDefault() const
{
    if (!IsDefaultValueSet())
        return nullptr;
    return new CSCMCustomFieldValue(eSCMCFTypeFloat, GetDBRecordID(), new double(m_dDefault));
}

// --- CSCMCustomListField ---

CSCMCustomListField::CSCMCustomListField() : CSCMCustomField(eSCMCFTypeList) {}

CSCMCustomListField::CSCMCustomListField(const CKRString& name, const CKRString& fieldCode, const CKRStringList& items,
                                         uint32_t orderNumber, const CKRString& defaultItem, unsigned char)
    : CSCMCustomField(eSCMCFTypeList, name, fieldCode, orderNumber), m_strDefault(defaultItem)
{
    items.Clone(m_items);
}

void CSCMCustomListField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += m_strDefault;
    const unsigned int count = m_items.GetCount();
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CKRString* item = m_items.GetStringAt(i);
        buffer += item != nullptr ? *item : CKRString();
    }
}

void CSCMCustomListField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strDefault);
    m_items.ReadFromReqBuffer(buffer);
}

CSCMCustomListField* CSCMCustomListField::Clone() const { return SCMRecord::CloneMembers(*this); }

void CSCMCustomListField::CopyFrom(const CSCMCustomListField& other)
{
    if (&other == this)
        return;
    m_items.EmptyListAndDeleteContents();
    SCMRecord::CopyMembers(*this, other);
}

bool CSCMCustomListField::IsDefaultValueSet() const { return !m_strDefault.IsEmpty(); }
void CSCMCustomListField::SetDefaultValueToNotSet(unsigned char notSet) { ClearWhenNotSet(m_strDefault, notSet); }

CSCMCustomFieldValue* CSCMCustomListField::CreateCFValueFromDefault() const
{
    return NewTextValue(eSCMCFTypeList, GetDBRecordID(), m_strDefault);
}

// --- CSCMCustomSCMUserField ---

CSCMCustomSCMUserField::CSCMCustomSCMUserField() : CSCMCustomField(eSCMCFTypeUser) {}

CSCMCustomSCMUserField::CSCMCustomSCMUserField(const CKRString& name, const CKRString& fieldCode,
                                               uint32_t orderNumber, const CKRString& defaultUser, unsigned char)
    : CSCMCustomField(eSCMCFTypeUser, name, fieldCode, orderNumber), m_strDefault(defaultUser)
{
}

void CSCMCustomSCMUserField::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomField::WriteMembersToReqBuffer(buffer);
    buffer += m_strDefault;
}

void CSCMCustomSCMUserField::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomField::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strDefault);
}

CSCMCustomSCMUserField* CSCMCustomSCMUserField::Clone() const { return SCMRecord::CloneMembers(*this); }
void CSCMCustomSCMUserField::CopyFrom(const CSCMCustomSCMUserField& other) { SCMRecord::CopyMembers(*this, other); }
bool CSCMCustomSCMUserField::IsDefaultValueSet() const { return !m_strDefault.IsEmpty(); }
void CSCMCustomSCMUserField::SetDefaultValueToNotSet(unsigned char notSet) { ClearWhenNotSet(m_strDefault, notSet); }

CSCMCustomFieldValue* CSCMCustomSCMUserField::CreateCFValueFromDefault() const
{
    return NewTextValue(eSCMCFTypeUser, GetDBRecordID(), m_strDefault);
}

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
bool CSCMCustomDateTimeField::IsDefaultValueSet() const { return m_mediator.GetSavedValue().IsDateTimeSet(); }

void CSCMCustomDateTimeField::SetDefaultValueToNotSet(unsigned char notSet)
{
    if (notSet == 0)
        return;
    const CSCMDateTimeMediator unset(m_mediator.GetDateType(), m_mediator.GetTimeType(), m_mediator.GetRelativeOption(),
                                     m_mediator.GetRelativeAmount(), m_mediator.GetMinutes(), nullptr);
    m_mediator.CopyFrom(unset);
}

CSCMCustomFieldValue* CSCMCustomDateTimeField::CreateCFValueFromDefault() const
{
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
bool CSCMCustomCheckBoxField::IsDefaultValueSet() const { return true; }
void CSCMCustomCheckBoxField::SetDefaultValueToNotSet(unsigned char) { m_bDefaultChecked = 0; }

CSCMCustomFieldValue* CSCMCustomCheckBoxField::CreateCFValueFromDefault() const
{
    if (m_bDefaultChecked == 0)
        return nullptr;
    return new
        CSCMCustomFieldValue(eSCMCFTypeCheckBox, GetDBRecordID(), reinterpret_cast<void*>(intptr_t(1)));
}
