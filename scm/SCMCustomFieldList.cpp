/*
 * Keeps an owning, ordered list of custom field definitions of mixed classes, hands out their ids
 * and order numbers, and moves them to and from a request buffer. The stored type code drives the
 * reading: CreateCustomeFieldItem turns it into a default object of the right class, which then
 * reads its own members. Positions are 1-based, and the find and fetch calls return the list's own
 * objects, so those pointers die when the list is emptied.
 */
#include "SCMCustomFieldList.h"

#include "SCMCustomFieldValue.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"

#include <algorithm>
#include <memory>
#include <new>

namespace
{

using Type = CSCMCustomField::enumSCMCustomFieldType;

// The order of two definitions by order number for USortedList::SortBy;
// context points at the ascending flag.
CompareResult CompareOrderNumbers(void* a, void* b, void* context)
{
    const bool ascending = *static_cast<const bool*>(context);
    // Descending order swaps the operands instead of negating the result, so equal numbers compare
    // equal both ways; for 2 and 5 descending, 5 is compared with 2.
    const auto* first = static_cast<const CSCMCustomField*>(ascending ? a : b);
    const auto* second = static_cast<const CSCMCustomField*>(ascending ? b : a);
    return CompareULongIntegers(first->m_nOrderNumber, second->m_nOrderNumber);
}

} // namespace

CSCMCustomFieldList::~CSCMCustomFieldList()
{
    EmptyListAndDeleteContents();
}

CSCMCustomField* CSCMCustomFieldList::CreateCustomeFieldItem(Type type)
{
    // The code can come straight from stored data, so any int can arrive here; the null for an
    // unlisted one is what makes ReadFromReqBuffer stop.
    switch (type)
    {
    case CSCMCustomField::eSCMCFTypeText: return new CSCMCustomTextField;
    case CSCMCustomField::eSCMCFTypeInteger: return new CSCMCustomIntField;
    case CSCMCustomField::eSCMCFTypeFloat: return new CSCMCustomFloatField;
    case CSCMCustomField::eSCMCFTypeList: return new CSCMCustomListField;
    case CSCMCustomField::eSCMCFTypeUser: return new CSCMCustomSCMUserField;
    case CSCMCustomField::eSCMCFTypeDateTime: return new CSCMCustomDateTimeField;
    case CSCMCustomField::eSCMCFTypeCheckBox: return new CSCMCustomCheckBoxField;
    default: return nullptr;
    }
}

void CSCMCustomFieldList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMCustomField>(*this);
}

bool CSCMCustomFieldList::AddCustomField(CSCMCustomField* field)
{
    return SCMOwnedList::Append(*this, field);
}

bool CSCMCustomFieldList::AddCustomFieldIfUnique(CSCMCustomField* field)
{
    // The null test has to come first because the id is read through field. Two definitions that
    // both still carry the new-record id count as duplicates here. On false the caller still owns
    // field.
    if (field == nullptr || FindCustomFieldWithFieldID(field->GetDBRecordID()) != nullptr)
        return false;
    return AddCustomField(field);
}

bool CSCMCustomFieldList::AddCustomFieldAndSetRecordID(CSCMCustomField* field)
{
    // The id is worked out from the list before field joins it, so whatever id field brought along
    // has no effect.
    const uint32_t id = GetNextFieldID();
    if (field == nullptr || id == kNewDBRecordID)
        return false;
    field->m_nDBRecordID = id;
    return AddCustomFieldIfUnique(field);
}

uint32_t CSCMCustomFieldList::GetNextFieldID() const
{
    // Ids 1000 and 1004 give 1005, so gaps are not filled; a highest id of 3 gives 1000. With
    // 0x7FFFFFFF held the result reaches the limit and becomes the new-record id, which
    // AddCustomFieldAndSetRecordID takes as no id left.
    const uint32_t next = std::max(kFirstFieldID, SCMRecord::NextRecordIDAfterHighest(GetCount(), [this](uint32_t i) {
                                       return FetchCustomFieldAt(i);
                                   }));
    return next >= kFieldIDLimit ? kNewDBRecordID : next;
}

uint32_t CSCMCustomFieldList::GetNextOrderNumber() const
{
    // Order numbers 1, 7 and 3 move next from 1 to 2, then to 8, where it stays.
    uint32_t next = 1;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMCustomField* field = FetchCustomFieldAt(i);
        if (field != nullptr && next <= field->m_nOrderNumber)
            next = field->m_nOrderNumber + 1;
    }
    return next;
}

CSCMCustomField* CSCMCustomFieldList::FindCustomFieldWithFieldName(const CKRString& name) const
{
    return SCMOwnedList::FindFirst<CSCMCustomField>(*this, [&](const CSCMCustomField& f) { return f.m_strName.Compare(name, true) == 0; });
}

CSCMCustomField* CSCMCustomFieldList::FindCustomFieldWithFieldCode(const CKRString& code) const
{
    return SCMOwnedList::FindFirst<CSCMCustomField>(*this, [&](const CSCMCustomField& f) { return f.m_strFieldCode.Compare(code) == 0; });
}

CSCMCustomField* CSCMCustomFieldList::FindCustomFieldWithFieldID(unsigned int fieldId, unsigned int* index) const
{
    return SCMOwnedList::FindFirst<CSCMCustomField>(
        *this, [fieldId](const CSCMCustomField& f) { return f.GetDBRecordID() == fieldId; }, index);
}

const CSCMCustomField* CSCMCustomFieldList::FetchCustomFieldAt(unsigned int index) const
{
    return FetchCustomFieldAtNonConst(index);
}

CSCMCustomField* CSCMCustomFieldList::FetchCustomFieldAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMCustomField>(*this, index);
}

void CSCMCustomFieldList::GetDeletedCustomFields(CSCMCustomFieldList& deleted) const
{
    SCMOwnedList::CloneMarkedForDeletion<CSCMCustomField>(deleted, *this);
}

CSCMCustomFieldValueList* CSCMCustomFieldList::GetDefaultFieldValueList() const
{
    auto values = std::make_unique<CSCMCustomFieldValueList>();
    // A check box is built directly because CreateCFValueFromDefault gives null for an unchecked
    // one; its 0 or 1 travels in the pointer argument itself, not as an address.
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMCustomField* field = FetchCustomFieldAt(i);
        if (field == nullptr)
            continue;
        // Unchecked is a default value too: a check box always gives one.
        if (const auto* box = dynamic_cast<const CSCMCustomCheckBoxField*>(field))
            values->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeCheckBox,
                                                                 field->GetDBRecordID(),
                                                                 reinterpret_cast<void*>(intptr_t(box->m_bDefaultChecked != 0))));
        else
            values->AddCustomFieldValue(field->CreateCFValueFromDefault());
    }
    return values.release();
}

void CSCMCustomFieldList::SortByOrderNumber(bool ascending)
{
    SortBy(CompareOrderNumbers, &ascending);
}

void CSCMCustomFieldList::CopyFrom(const CSCMCustomFieldList& source)
{
    SCMOwnedList::ReplaceWithClones<CSCMCustomField>(*this, source);
}

CSCMCustomFieldList* CSCMCustomFieldList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMCustomFieldList;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

bool CSCMCustomFieldList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The type code precedes the members, which hold the type again, because a reader must pick
    // the class before it can read them.
    records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchCustomFieldAt(i); },
                              [](const CSCMCustomField& field, CKRReqBuffer& b) {
                                  b += static_cast<int>(field.m_nType);
                                  field.WriteMembersToReqBuffer(b);
                              });
    return true;
}

bool CSCMCustomFieldList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // A definition takes at least 4 + 22 + 1 = 27 bytes; testing the count against that keeps
    // AdjustAllocation from reserving for a count the buffer cannot hold. The old definitions are
    // already gone when this returns false.
    if (records::ReadListCount(buffer, kMinStoredBytes, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    // A definition whose own type member disagrees with the code in front
    // of it would be written back under the wrong class: the read stops.
    Type code = static_cast<Type>(0);
    // The first two callbacks share code: one stores the code read and makes the object, the other
    // compares it after the members have overwritten m_nType. A code 2 followed by members saying
    // 3 ends the read with false; definitions added earlier stay in the list.
    return records::ReadRecords(
        buffer, count,
        [&code](CKRReqBuffer& b) {
            code = static_cast<Type>(records::ReadI32(b));
            return std::unique_ptr<CSCMCustomField>(CreateCustomeFieldItem(code));
        },
        [&code](CSCMCustomField& field, CKRReqBuffer& b) {
            field.ReadMembersFromReqBuffer(b);
            return field.m_nType == code;
        },
        [this](CSCMCustomField* field) { return AddCustomField(field); });
}
