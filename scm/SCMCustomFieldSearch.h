// Custom field searches: a criterion on one custom field (the field, a
// flag, a search type and one or two operands), one class per field type.
// They travel in request buffers inside filter requests; nothing in the
// system evaluates them, so their flags and search types are carried as
// whoever built them set them.
#pragma once

#include "SCMCustomField.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMCustomFieldSearch
{
public:
    // Search type codes; carried, never interpreted here.
    enum enumSCMCustomFieldSearchType : int
    {
    };

    // Field id of a search not yet tied to a field.
    static constexpr uint32_t kNewFieldID = 0xFFFFFFFF;

    virtual ~CSCMCustomFieldSearch() = default;
    CSCMCustomFieldSearch(const CSCMCustomFieldSearch&) = delete;
    CSCMCustomFieldSearch& operator=(const CSCMCustomFieldSearch&) = delete;

    // Type (i32) and field id (u32); each class reads and writes its own
    // members after these. True.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // A new search of the same class equal in every member; the caller owns it.
    virtual CSCMCustomFieldSearch* Clone() const = 0;

    // A new default search of the class for the type code (the caller owns
    // it); null for a code outside 1..7.
    static CSCMCustomFieldSearch* CreateCustomeFieldSearch(CSCMCustomField::enumSCMCustomFieldType type);

    int32_t m_nType;      // field type of the searched field
    uint32_t m_nFieldID;  // record id of the field's definition; all ones = none

protected:
    CSCMCustomFieldSearch(CSCMCustomField::enumSCMCustomFieldType type, uint32_t fieldId);
};

class CSCMCustomTextFieldSearch : public CSCMCustomFieldSearch
{
public:
    CSCMCustomTextFieldSearch();
    CSCMCustomTextFieldSearch(uint32_t fieldId, uint8_t firstFlag, uint8_t secondFlag, const CKRString& text);
    // Base members, first flag, second flag, text.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    CSCMCustomTextFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomTextFieldSearch& other);

    uint8_t m_bFirstFlag = 0;
    uint8_t m_bSecondFlag = 1;
    CKRString m_strText;  // the text searched for
};

// The integer, float and date/time searches: a flag, a search type and two
// operands.
template <class Operand, CSCMCustomField::enumSCMCustomFieldType Type>
class CSCMCustomOperandPairFieldSearch : public CSCMCustomFieldSearch
{
public:
    // Base members, flag, search type (i32), first and second operand (i32,
    // double or date-time).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlag = 1;
    int32_t m_nSearchType = 0;
    Operand m_first{};   // 0, or an unset date-time
    Operand m_second{};

protected:
    CSCMCustomOperandPairFieldSearch() : CSCMCustomFieldSearch(Type, kNewFieldID) {}
    CSCMCustomOperandPairFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType,
                                     const Operand& first, const Operand& second)
        : CSCMCustomFieldSearch(Type, fieldId), m_bFlag(flag), m_nSearchType(searchType), m_first(first),
          m_second(second)
    {
    }
};

class CSCMCustomIntFieldSearch : public CSCMCustomOperandPairFieldSearch<int32_t, CSCMCustomField::eSCMCFTypeInteger>
{
public:
    CSCMCustomIntFieldSearch() = default;
    CSCMCustomIntFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType, int32_t first,
                             int32_t second)
        : CSCMCustomOperandPairFieldSearch(fieldId, flag, searchType, first, second)
    {
    }
    CSCMCustomIntFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomIntFieldSearch& other);
};

class CSCMCustomFloatFieldSearch : public CSCMCustomOperandPairFieldSearch<double, CSCMCustomField::eSCMCFTypeFloat>
{
public:
    CSCMCustomFloatFieldSearch() = default;
    CSCMCustomFloatFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType, double first,
                               double second)
        : CSCMCustomOperandPairFieldSearch(fieldId, flag, searchType, first, second)
    {
    }
    CSCMCustomFloatFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomFloatFieldSearch& other);
};

class CSCMCustomDateTimeFieldSearch
    : public CSCMCustomOperandPairFieldSearch<CVKDateTime, CSCMCustomField::eSCMCFTypeDateTime>
{
public:
    CSCMCustomDateTimeFieldSearch() = default;
    CSCMCustomDateTimeFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType,
                                  const CVKDateTime& first, const CVKDateTime& second)
        : CSCMCustomOperandPairFieldSearch(fieldId, flag, searchType, first, second)
    {
    }
    CSCMCustomDateTimeFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomDateTimeFieldSearch& other);
};

// The list and user searches: a flag and a text (the list item, the user
// name).
class CSCMCustomTextOperandFieldSearch : public CSCMCustomFieldSearch
{
public:
    // Base members, flag, text.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint8_t m_bFlag = 1;
    CKRString m_strText;

protected:
    CSCMCustomTextOperandFieldSearch(CSCMCustomField::enumSCMCustomFieldType type, uint32_t fieldId, uint8_t flag,
                                     const CKRString& text);
};

class CSCMCustomListFieldSearch : public CSCMCustomTextOperandFieldSearch
{
public:
    CSCMCustomListFieldSearch();
    CSCMCustomListFieldSearch(uint32_t fieldId, uint8_t flag, const CKRString& item);
    CSCMCustomListFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomListFieldSearch& other);
};

class CSCMCustomSCMUserFieldSearch : public CSCMCustomTextOperandFieldSearch
{
public:
    CSCMCustomSCMUserFieldSearch();
    CSCMCustomSCMUserFieldSearch(uint32_t fieldId, uint8_t flag, const CKRString& userName);
    CSCMCustomSCMUserFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomSCMUserFieldSearch& other);
};

class CSCMCustomCheckBoxFieldSearch : public CSCMCustomFieldSearch
{
public:
    CSCMCustomCheckBoxFieldSearch();
    CSCMCustomCheckBoxFieldSearch(uint32_t fieldId, uint8_t flag);
    // Base members, flag.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    CSCMCustomCheckBoxFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomCheckBoxFieldSearch& other);

    uint8_t m_bFlag = 1;
};
