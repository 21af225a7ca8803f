// Definitions of custom fields: the typed properties (an owner, a due date,
// a priority) that an administrator attaches to the files of a mainline.
// CSCMCustomField holds what every definition has (name, field code, order
// number, type); one subclass per field type adds the type's default value
// and limits and can make a value holding that default. The server database
// and each mainline keep their definitions in a CSCMCustomFieldList
// (SCMCustomFieldList.h); a definition's record id is the field id that
// every value of the field carries.
//
// Choices made here:
// - SetFieldCodeWithPrePostfix is the inverse of GetFieldCodeWithPrePostfix:
//   it drops the four bytes of "%CF_" and the closing '%'.
// - CopyFrom of a list definition replaces its items instead of adding the
//   copied items to those it holds (its reader adds, as lists are read into
//   new definitions).
// - The date/time definition's flag byte is carried, never interpreted.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "KRStringList.h"
#include "SCMDateTimeMediator.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRReqBuffer;
class CSCMCustomFieldValue;

class CSCMCustomField : public CItemWithDBRecordId
{
public:
    // Field types; an i32 in every stored form. Fixed int type, so that a
    // stored code outside the list is still a valid value of the type.
    enum enumSCMCustomFieldType : int
    {
        eSCMCFTypeText = 1,
        eSCMCFTypeInteger = 2,
        eSCMCFTypeFloat = 3,
        eSCMCFTypeList = 4,
        eSCMCFTypeUser = 5,
        eSCMCFTypeDateTime = 6,
        eSCMCFTypeCheckBox = 7
    };

    CSCMCustomField(const CSCMCustomField&) = delete;
    CSCMCustomField& operator=(const CSCMCustomField&) = delete;

    // The record base, then type (i32), name, field code, order number (u32);
    // each subclass writes its own members after these.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new definition of the same class equal in every member; the caller
    // owns it.
    virtual CSCMCustomField* Clone() const = 0;
    // Whether the definition has a default value (each type's rule).
    virtual bool IsDefaultValueSet() const = 0;
    // Marks the default as missing (see each type for what the argument does).
    virtual void SetDefaultValueToNotSet(unsigned char notSet) = 0;
    // A new value of this field holding the default (the caller owns it);
    // null when there is none.
    virtual CSCMCustomFieldValue* CreateCFValueFromDefault() const = 0;

    // "%CF_" + field code + "%": the macro of the field.
    CKRString GetFieldCodeWithPrePostfix() const;
    // "CF_" + field code: the environment-variable name of the field.
    CKRString GetFieldCodeForEnvironmentVariable() const;
    // Takes the field code out of its macro form: the text without its first
    // four bytes and its last byte; empty for a text of five bytes or fewer.
    void SetFieldCodeWithPrePostfix(const CKRString& macro);
    // "Text", "Integer", "Float", "List", "SCM User", "Date/Time",
    // "Check Box"; empty for any other type.
    const char* GetCustomFieldFormatNameForType() const;
    static const char* GetCustomFieldFormatNameForType(int type);

    enumSCMCustomFieldType GetType() const { return m_nType; }
    const CKRString& GetName() const { return m_strName; }
    const CKRString& GetFieldCode() const { return m_strFieldCode; }
    uint32_t GetOrderNumber() const { return m_nOrderNumber; }

    // Smallest stored form of the members above.
    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 4 + 4;

    enumSCMCustomFieldType m_nType;  // field type; stored as read, so it may differ from the class
    CKRString m_strName;             // display name; searched ignoring case
    CKRString m_strFieldCode;        // short identifier; searched case-sensitively
    uint32_t m_nOrderNumber;         // display position among the fields

protected:
    CSCMCustomField(enumSCMCustomFieldType type, const CKRString& name, const CKRString& fieldCode,
                    uint32_t orderNumber);
    explicit CSCMCustomField(enumSCMCustomFieldType type);
};

// The text, list and user definitions: a default text, where the empty
// text means no default.
class CSCMCustomTextDefaultField : public CSCMCustomField
{
public:
    // Base members, then the default text; each class adds its own after it.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The default text is not empty.
    bool IsDefaultValueSet() const override;
    // Non-zero empties the default text.
    void SetDefaultValueToNotSet(unsigned char notSet) override;
    // A value of the class's type holding a copy of the default text.
    CSCMCustomFieldValue* CreateCFValueFromDefault() const override;

    CKRString m_strDefault;  // default text, item or user name; empty = none

protected:
    explicit CSCMCustomTextDefaultField(enumSCMCustomFieldType type) : CSCMCustomField(type), m_valueType(type) {}
    CSCMCustomTextDefaultField(enumSCMCustomFieldType type, const CKRString& name, const CKRString& fieldCode,
                               uint32_t orderNumber, const CKRString& defaultText)
        : CSCMCustomField(type, name, fieldCode, orderNumber), m_strDefault(defaultText), m_valueType(type)
    {
    }

private:
    enumSCMCustomFieldType m_valueType;  // the class's type, whatever the stored type member says
};

class CSCMCustomTextField : public CSCMCustomTextDefaultField
{
public:
    CSCMCustomTextField();
    // The last argument is not kept: an empty default text means no default.
    CSCMCustomTextField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                        const CKRString& defaultText, int maxLength, unsigned char defaultNotSet);

    // Base members, the default text, then the maximum length (i32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CSCMCustomTextField* Clone() const override;
    void CopyFrom(const CSCMCustomTextField& other);

    int32_t m_nMaxLength = 255; // longest text, in UTF-8 bytes
};

// The integer and float definitions: a default value, a minimum and a
// maximum (stored and copied, not enforced) and a default-not-set byte.
template <class Number, CSCMCustomField::enumSCMCustomFieldType Type>
class CSCMCustomRangeField : public CSCMCustomField
{
public:
    // Base members, then default, minimum, maximum (i32 or double) and the
    // default-not-set byte.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The default-not-set byte is 0.
    bool IsDefaultValueSet() const override { return m_bDefaultNotSet == 0; }
    // The default-not-set byte becomes the argument (0 marks the default set).
    void SetDefaultValueToNotSet(unsigned char notSet) override { m_bDefaultNotSet = notSet; }
    CSCMCustomFieldValue* CreateCFValueFromDefault() const override;

    Number m_default{};             // default value
    Number m_minimum;               // stored and copied, not enforced
    Number m_maximum;               // stored and copied, not enforced
    uint8_t m_bDefaultNotSet = 1;   // non-zero: no default

protected:
    CSCMCustomRangeField(Number minimum, Number maximum)
        : CSCMCustomField(Type), m_minimum(minimum), m_maximum(maximum)
    {
    }
    CSCMCustomRangeField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber, Number defaultValue,
                         Number minimum, Number maximum, unsigned char defaultNotSet)
        : CSCMCustomField(Type, name, fieldCode, orderNumber), m_default(defaultValue), m_minimum(minimum),
          m_maximum(maximum), m_bDefaultNotSet(defaultNotSet)
    {
    }
};

class CSCMCustomIntField : public CSCMCustomRangeField<int32_t, CSCMCustomField::eSCMCFTypeInteger>
{
public:
    // Default 0, minimum -2147483647, maximum 2147483647, no default.
    CSCMCustomIntField();
    CSCMCustomIntField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber, int defaultValue,
                       int minimum, int maximum, unsigned char defaultNotSet);
    CSCMCustomIntField* Clone() const override;
    void CopyFrom(const CSCMCustomIntField& other);
};

class CSCMCustomFloatField : public CSCMCustomRangeField<double, CSCMCustomField::eSCMCFTypeFloat>
{
public:
    // Default 0.0, minimum -1.7e308, maximum 1.7e308, no default.
    CSCMCustomFloatField();
    CSCMCustomFloatField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber, double defaultValue,
                         double minimum, double maximum, unsigned char defaultNotSet);
    CSCMCustomFloatField* Clone() const override;
    void CopyFrom(const CSCMCustomFloatField& other);
};

class CSCMCustomListField : public CSCMCustomTextDefaultField
{
public:
    CSCMCustomListField();
    // The items are copied; the last argument is not kept.
    CSCMCustomListField(const CKRString& name, const CKRString& fieldCode, const CKRStringList& items,
                        uint32_t orderNumber, const CKRString& defaultItem, unsigned char defaultNotSet);

    // Base members, the default item, then the items (u32 count, then each
    // text; a missing entry as the empty text). Reading adds the items read
    // to those held.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CSCMCustomListField* Clone() const override;
    // Every member of other, its items in place of these.
    void CopyFrom(const CSCMCustomListField& other);

    CKRStringList m_items;  // the items offered, in order
};

class CSCMCustomSCMUserField : public CSCMCustomTextDefaultField
{
public:
    CSCMCustomSCMUserField();
    CSCMCustomSCMUserField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                           const CKRString& defaultUser, unsigned char defaultNotSet);

    // Base members and the default user name.
    CSCMCustomSCMUserField* Clone() const override;
    void CopyFrom(const CSCMCustomSCMUserField& other);
};

class CSCMCustomDateTimeField : public CSCMCustomField
{
public:
    CSCMCustomDateTimeField();
    // The five settings and the date-time go into the mediator; the last
    // argument is not kept (an unset date-time means no default).
    CSCMCustomDateTimeField(const CKRString& name, const CKRString& fieldCode, const CVKDateTime& defaultValue,
                            enumSCMDTMediatorDateType dateType, enumSCMDTMediatorTimeType timeType,
                            enumSCMDTMediatorRelativeOption relativeOption, int32_t amount, int32_t minutes,
                            uint32_t orderNumber, unsigned char flag, unsigned char defaultNotSet);

    // Base members, then the flag byte and the mediator (five i32 settings
    // and its date-time).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CSCMCustomDateTimeField* Clone() const override;
    void CopyFrom(const CSCMCustomDateTimeField& other);
    // The mediator's date-time is set.
    bool IsDefaultValueSet() const override;
    // Non-zero unsets the mediator's date-time (its settings stay).
    void SetDefaultValueToNotSet(unsigned char notSet) override;
    // The date-time the mediator's settings give now; null when none.
    CSCMCustomFieldValue* CreateCFValueFromDefault() const override;

    const CSCMDateTimeMediator& GetMediator() const { return m_mediator; }

    uint8_t m_nFlag = 0;               // carried unchanged
    CSCMDateTimeMediator m_mediator;   // how the default date-time is formed
};

class CSCMCustomCheckBoxField : public CSCMCustomField
{
public:
    CSCMCustomCheckBoxField();
    CSCMCustomCheckBoxField(const CKRString& name, const CKRString& fieldCode, uint32_t orderNumber,
                            bool defaultChecked, unsigned char defaultNotSet);

    // Base members, then the default-checked byte.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CSCMCustomCheckBoxField* Clone() const override;
    void CopyFrom(const CSCMCustomCheckBoxField& other);
    // Always true: unchecked is a default too.
    bool IsDefaultValueSet() const override;
    // Clears the default-checked byte whatever the argument.
    void SetDefaultValueToNotSet(unsigned char notSet) override;
    // A value holding 1 when checked by default; null otherwise.
    CSCMCustomFieldValue* CreateCFValueFromDefault() const override;

    uint8_t m_bDefaultChecked = 0;  // 1: new files have the box checked
};
