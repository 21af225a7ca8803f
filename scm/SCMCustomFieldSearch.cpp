/*
 * Carries search criteria for custom fields, one class per field type, between objects and a
 * request buffer. A record opens with the type code and field id of the base class, followed by
 * the members of the derived class. CreateCustomeFieldSearch picks the class for a code, and
 * ReadFromReqBuffer then fills the object. Clone and CopyFrom have no member lists of their own:
 * they write the source and read it back, so the read and the write of a class must name the same
 * members in the same order.
 */
#include "SCMCustomFieldSearch.h"

#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

namespace
{

using CF = CSCMCustomField;

// Overwrites target with every member of source through the stored form.
template <class T>
void CopySearch(T& target, const T& source)
{
    if (&target == &source)
        return;
    // The copy receives exactly what the stored form holds: a new member left out of the write or
    // the read would be lost in CopyFrom and Clone, without a compile error.
    SCMRecord::RoundTrip([&source](CKRReqBuffer& b) { source.WriteToReqBuffer(b); },
                         [&target](CKRReqBuffer& b) { target.ReadFromReqBuffer(b); });
}

// A new default T holding a copy of source; the caller owns it.
template <class T>
T* CloneSearch(const T& source)
{
    // T is the class whose Clone was called, so the copy has that same class; the defaults its
    // constructor sets are then overwritten by CopyFrom.
    T* copy = new T;
    copy->CopyFrom(source);
    return copy;
}

} // namespace

// --- CSCMCustomFieldSearch ---

CSCMCustomFieldSearch::CSCMCustomFieldSearch(CF::enumSCMCustomFieldType type, uint32_t fieldId)
    : m_nType(type), m_nFieldID(fieldId)
{
}

bool CSCMCustomFieldSearch::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Derived readers call this before touching their own members, and the type read replaces the
    // one set by the constructor. The result is true in every case, which is why they ignore it.
    m_nType = records::ReadI32(buffer);
    m_nFieldID = records::ReadU32(buffer);
    return true;
}

bool CSCMCustomFieldSearch::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nType);
    buffer += static_cast<unsigned int>(m_nFieldID);
    return true;
}

CSCMCustomFieldSearch* CSCMCustomFieldSearch::CreateCustomeFieldSearch(CF::enumSCMCustomFieldType type)
{
    // The caller owns the new object, which keeps its default members until a read or CopyFrom
    // fills it; a code outside 1..7 gives null.
    switch (type)
    {
    case CF::eSCMCFTypeText: return new CSCMCustomTextFieldSearch;
    case CF::eSCMCFTypeInteger: return new CSCMCustomIntFieldSearch;
    case CF::eSCMCFTypeFloat: return new CSCMCustomFloatFieldSearch;
    case CF::eSCMCFTypeList: return new CSCMCustomListFieldSearch;
    case CF::eSCMCFTypeUser: return new CSCMCustomSCMUserFieldSearch;
    case CF::eSCMCFTypeDateTime: return new CSCMCustomDateTimeFieldSearch;
    case CF::eSCMCFTypeCheckBox: return new CSCMCustomCheckBoxFieldSearch;
    default: return nullptr;
    }
}

// --- text ---

CSCMCustomTextFieldSearch::CSCMCustomTextFieldSearch() : CSCMCustomFieldSearch(CF::eSCMCFTypeText, kNewFieldID) {}

CSCMCustomTextFieldSearch::CSCMCustomTextFieldSearch(uint32_t fieldId, uint8_t firstFlag, uint8_t secondFlag,
                                                     const CKRString& text)
    : CSCMCustomFieldSearch(CF::eSCMCFTypeText, fieldId), m_bFirstFlag(firstFlag), m_bSecondFlag(secondFlag),
      m_strText(text)
{
}

bool CSCMCustomTextFieldSearch::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomFieldSearch::ReadFromReqBuffer(buffer);
    // Counted from the start of the record, the type is at byte 0, the id at 4, the flags at 8 and
    // 9, and the text begins at 10.
    m_bFirstFlag = records::ReadU8(buffer);
    m_bSecondFlag = records::ReadU8(buffer);
    buffer.GetDetail(m_strText);
    return true;
}

bool CSCMCustomTextFieldSearch::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomFieldSearch::WriteToReqBuffer(buffer);
    // Each flag goes out as one byte with its value unchanged; sent as an int it would push the
    // text three bytes further than the reader expects.
    buffer += static_cast<unsigned char>(m_bFirstFlag);
    buffer += static_cast<unsigned char>(m_bSecondFlag);
    buffer += m_strText;
    return true;
}

CSCMCustomTextFieldSearch* CSCMCustomTextFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomTextFieldSearch::CopyFrom(const CSCMCustomTextFieldSearch& other) { CopySearch(*this, other); }

// --- integer, float, date/time ---

namespace
{

// These overloads let one template body serve three operand types. They must stand above the
// templates: for int32_t and double, overloads declared later would not be found.
void WriteOperand(CKRReqBuffer& buffer, int32_t value) { buffer += static_cast<int>(value); }
void WriteOperand(CKRReqBuffer& buffer, double value) { buffer += value; }
void WriteOperand(CKRReqBuffer& buffer, const CVKDateTime& value) { buffer += value; }
void ReadOperand(CKRReqBuffer& buffer, int32_t& value) { value = records::ReadI32(buffer); }
void ReadOperand(CKRReqBuffer& buffer, double& value) { value = records::ReadDouble(buffer); }
void ReadOperand(CKRReqBuffer& buffer, CVKDateTime& value) { buffer.GetDetail(value); }

} // namespace

template <class Operand, CF::enumSCMCustomFieldType Type>
bool CSCMCustomOperandPairFieldSearch<Operand, Type>::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMCustomFieldSearch::ReadFromReqBuffer(buffer);
    m_bFlag = records::ReadU8(buffer);
    m_nSearchType = records::ReadI32(buffer);
    // Both operands are stored whatever the search type is, so a reader need not examine it to
    // find the end of the record. An integer record takes 4 + 4 + 1 + 4 + 4 + 4 = 21 bytes, a
    // double one 29.
    ReadOperand(buffer, m_first);
    ReadOperand(buffer, m_second);
    return true;
}

template <class Operand, CF::enumSCMCustomFieldType Type>
bool CSCMCustomOperandPairFieldSearch<Operand, Type>::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomFieldSearch::WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bFlag);
    buffer += static_cast<int>(m_nSearchType);
    WriteOperand(buffer, m_first);
    WriteOperand(buffer, m_second);
    return true;
}

// The member bodies are visible only in this source file, so the three forms are instantiated
// here, below the bodies; a further operand type needs its own line or its users will not link.
template class CSCMCustomOperandPairFieldSearch<int32_t, CF::eSCMCFTypeInteger>;
template class CSCMCustomOperandPairFieldSearch<double, CF::eSCMCFTypeFloat>;
template class CSCMCustomOperandPairFieldSearch<CVKDateTime, CF::eSCMCFTypeDateTime>;

CSCMCustomIntFieldSearch* CSCMCustomIntFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomIntFieldSearch::CopyFrom(const CSCMCustomIntFieldSearch& other) { CopySearch(*this, other); }
CSCMCustomFloatFieldSearch* CSCMCustomFloatFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomFloatFieldSearch::CopyFrom(const CSCMCustomFloatFieldSearch& other) { CopySearch(*this, other); }
CSCMCustomDateTimeFieldSearch* CSCMCustomDateTimeFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomDateTimeFieldSearch::CopyFrom(const CSCMCustomDateTimeFieldSearch& other) { CopySearch(*this, other); }

// --- list and user ---

CSCMCustomTextOperandFieldSearch::CSCMCustomTextOperandFieldSearch(CF::enumSCMCustomFieldType type, uint32_t fieldId,
                                                                   uint8_t flag, const CKRString& text)
    : CSCMCustomFieldSearch(type, fieldId), m_bFlag(flag), m_strText(text)
{
}

bool CSCMCustomTextOperandFieldSearch::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // List and user criteria share one layout, flag then text; only the leading type code, 4 or 5,
    // tells their records apart.
    CSCMCustomFieldSearch::ReadFromReqBuffer(buffer);
    m_bFlag = records::ReadU8(buffer);
    buffer.GetDetail(m_strText);
    return true;
}

bool CSCMCustomTextOperandFieldSearch::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomFieldSearch::WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bFlag);
    buffer += m_strText;
    return true;
}

// A default criterion has no field yet, flag 1 and an empty item; the user class below starts the
// same way under its own type code.
CSCMCustomListFieldSearch::CSCMCustomListFieldSearch()
    : CSCMCustomTextOperandFieldSearch(CF::eSCMCFTypeList, kNewFieldID, 1, CKRString())
{
}

CSCMCustomListFieldSearch::CSCMCustomListFieldSearch(uint32_t fieldId, uint8_t flag, const CKRString& item)
    : CSCMCustomTextOperandFieldSearch(CF::eSCMCFTypeList, fieldId, flag, item)
{
}

CSCMCustomListFieldSearch* CSCMCustomListFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomListFieldSearch::CopyFrom(const CSCMCustomListFieldSearch& other) { CopySearch(*this, other); }

CSCMCustomSCMUserFieldSearch::CSCMCustomSCMUserFieldSearch()
    : CSCMCustomTextOperandFieldSearch(CF::eSCMCFTypeUser, kNewFieldID, 1, CKRString())
{
}

CSCMCustomSCMUserFieldSearch::CSCMCustomSCMUserFieldSearch(uint32_t fieldId, uint8_t flag, const CKRString& userName)
    : CSCMCustomTextOperandFieldSearch(CF::eSCMCFTypeUser, fieldId, flag, userName)
{
}

CSCMCustomSCMUserFieldSearch* CSCMCustomSCMUserFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomSCMUserFieldSearch::CopyFrom(const CSCMCustomSCMUserFieldSearch& other) { CopySearch(*this, other); }

// --- check box ---

CSCMCustomCheckBoxFieldSearch::CSCMCustomCheckBoxFieldSearch()
    : CSCMCustomFieldSearch(CF::eSCMCFTypeCheckBox, kNewFieldID)
{
}

CSCMCustomCheckBoxFieldSearch::CSCMCustomCheckBoxFieldSearch(uint32_t fieldId, uint8_t flag)
    : CSCMCustomFieldSearch(CF::eSCMCFTypeCheckBox, fieldId), m_bFlag(flag)
{
}

bool CSCMCustomCheckBoxFieldSearch::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The flag byte is the whole operand, so a check box record has a fixed size of 4 + 4 + 1 = 9
    // bytes.
    CSCMCustomFieldSearch::ReadFromReqBuffer(buffer);
    m_bFlag = records::ReadU8(buffer);
    return true;
}

bool CSCMCustomCheckBoxFieldSearch::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMCustomFieldSearch::WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_bFlag);
    return true;
}

CSCMCustomCheckBoxFieldSearch* CSCMCustomCheckBoxFieldSearch::Clone() const { return CloneSearch(*this); }
void CSCMCustomCheckBoxFieldSearch::CopyFrom(const CSCMCustomCheckBoxFieldSearch& other) { CopySearch(*this, other); }
