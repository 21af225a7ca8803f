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

class CSCMCustomIntFieldSearch : public CSCMCustomFieldSearch
{
public:
    CSCMCustomIntFieldSearch();
    CSCMCustomIntFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType, int32_t first,
                             int32_t second);
    // Base members, flag, search type, first and second operand (i32).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    CSCMCustomIntFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomIntFieldSearch& other);

    uint8_t m_bFlag = 1;
    int32_t m_nSearchType = 0;
    int32_t m_nFirst = 0;
    int32_t m_nSecond = 0;
};

class CSCMCustomFloatFieldSearch : public CSCMCustomFieldSearch
{
public:
    CSCMCustomFloatFieldSearch();
    CSCMCustomFloatFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType, double first,
                               double second);
    // Base members, flag, search type, first and second operand (doubles).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    CSCMCustomFloatFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomFloatFieldSearch& other);

    uint8_t m_bFlag = 1;
    int32_t m_nSearchType = 0;
    double m_dFirst = 0.0;
    double m_dSecond = 0.0;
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

class CSCMCustomDateTimeFieldSearch : public CSCMCustomFieldSearch
{
public:
    CSCMCustomDateTimeFieldSearch();
    CSCMCustomDateTimeFieldSearch(uint32_t fieldId, uint8_t flag, enumSCMCustomFieldSearchType searchType,
                                  const CVKDateTime& first, const CVKDateTime& second);
    // Base members, flag, search type, first and second date-time.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    CSCMCustomDateTimeFieldSearch* Clone() const override;
    void CopyFrom(const CSCMCustomDateTimeFieldSearch& other);

    uint8_t m_bFlag = 1;
    int32_t m_nSearchType = 0;
    CVKDateTime m_dtFirst;   // unset by default
    CVKDateTime m_dtSecond;  // unset by default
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
