/*
 * Stores which child field values are excluded for each parent value, and answers lookups over a
 * set of such relationships. A relationship list holds relationships, each relationship holds
 * rules by pointer, and a rule holds plain ids; indexes start at 1 throughout. Reading and writing
 * run down these levels in the same field order, and copies are made by writing to a buffer and
 * reading back. Ownership decides the order of many steps: a list may own its relationships or
 * merely borrow them, as m_bOwnsItems tells, while a relationship deletes its own rules.
 */
#include "RelationalFieldRecord.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Smallest stored rule: the parent value and an empty count.
constexpr uint32_t kRuleMinBytes = 4 + 4;
// Smallest stored relationship: record base, four ids, an empty rule count.
constexpr uint32_t kRelationshipMinBytes = 6 + 4 * 4 + 4;

}  // namespace

// ---------------------------------------------------------------- rule

CParentChildRule::CParentChildRule()
    : CParentChildRule(kNewDBRecordID)
{
}

// The list keeps the four-byte ids themselves, not pointers, so a rule has nothing to delete item
// by item.
CParentChildRule::CParentChildRule(uint32_t parentRecordID)
    : LList(sizeof(uint32_t), 0),
      m_nParentRecordID(parentRecordID)
{
}

// The fetch copies the item into value. A failed fetch gives 0, so a stored 0 and a bad index look
// the same to the caller.
uint32_t CParentChildRule::GetExcludedChildRecIDAt(uint32_t index) const
{
    uint32_t value = 0;
    return FetchItemAt(index, &value) ? value : 0;
}

// Scans the whole list, so the cost grows with the excluded values. An empty rule accepts every
// child value.
bool CParentChildRule::IsChildRecordIDValid(uint32_t childRecordID) const
{
    for (uint32_t i = 1; i <= GetCount(); ++i)
        if (GetExcludedChildRecIDAt(i) == childRecordID)
            return false;
    return true;
}

// Does not look for duplicates: a value added twice is stored and written twice, which leaves the
// answer of IsChildRecordIDValid unchanged.
bool CParentChildRule::AddExcludedChildRecID(uint32_t childRecordID)
{
    return InsertItemsAt(1, kLastIndex, &childRecordID) != 0;
}

// ReadMembersFromReqBuffer relies on this exact order. A rule with three excluded values takes 4 +
// 4 + 3 * 4 = 20 bytes.
void CParentChildRule::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nParentRecordID);
    buffer += static_cast<unsigned int>(GetCount());
    for (uint32_t i = 1; i <= GetCount(); ++i)
        buffer += static_cast<unsigned int>(GetExcludedChildRecIDAt(i));
}

bool CParentChildRule::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nParentRecordID = records::ReadU32(buffer);
    const uint32_t count = records::ReadU32(buffer);
    // The check comes before the allocation, so a damaged count cannot size it. With 10 bytes
    // left, a count of 3 needs 12 and is refused; the parent id has already been replaced by then.
    if (!buffer.CheckCountFits(count, sizeof(uint32_t)))
        return false;
    AdjustAllocation(count, 0);
    for (uint32_t i = 0; i < count; ++i)
        AddExcludedChildRecID(records::ReadU32(buffer));
    return true;
}

// ---------------------------------------------------------------- relationship

CRelationalFieldRecord::~CRelationalFieldRecord()
{
    // m_Rules holds only pointers, so the rules have to be deleted here, while the list can still
    // be walked.
    EmptyListAndDeleteContents();
}

uint32_t CRelationalFieldRecord::GetRuleCount() const
{
    return m_Rules.GetCount();
}

CParentChildRule* CRelationalFieldRecord::GetRuleAt(uint32_t index) const
{
    return records::ItemAt<CParentChildRule>(m_Rules, index);
}

void CRelationalFieldRecord::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The base record goes first because ReadCheckedMembers reads it first; the order of all the
    // fields below must change in both places together.
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nParentEntity);
    buffer += static_cast<unsigned int>(m_nChildEntity);
    buffer += static_cast<int>(m_nParentFieldID);
    buffer += static_cast<int>(m_nChildFieldID);
    records::WriteCountedList(
        buffer, GetRuleCount(), [this](uint32_t i) { return GetRuleAt(i); },
        [](const CParentChildRule& rule, CKRReqBuffer& b) { rule.WriteMembersToReqBuffer(b); });
}

// The inherited signature has no result, so a failed read goes unreported here. Callers that must
// know the outcome, such as the list's own read, use ReadCheckedMembers.
void CRelationalFieldRecord::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    ReadCheckedMembers(buffer);
}

bool CRelationalFieldRecord::ReadCheckedMembers(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nParentEntity = records::ReadU32(buffer);
    m_nChildEntity = records::ReadU32(buffer);
    m_nParentFieldID = records::ReadI32(buffer);
    m_nChildFieldID = records::ReadI32(buffer);
    // A stored rule takes at least 8 bytes, so 40 bytes left can hold no more than 5 rules. The
    // callbacks in turn reserve room, create a rule, read it and append it; the reading callback
    // passes on a rule's own refusal of its excluded-value count.
    return records::ReadUnsignedCountedList(
        buffer, kRuleMinBytes, [this](uint32_t count) { m_Rules.AdjustAllocation(count, 0); },
        [](CKRReqBuffer&) { return std::make_unique<CParentChildRule>(); },
        [](CParentChildRule& rule, CKRReqBuffer& b) { return rule.ReadMembersFromReqBuffer(b); },
        [this](CParentChildRule* rule) { return AddParentChildRule(rule); });
}

// The rules are rebuilt as new objects from the stored form, so the copy and the source can be
// changed or destroyed independently.
CRelationalFieldRecord* CRelationalFieldRecord::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

CParentChildRule* CRelationalFieldRecord::FindRuleFromParentRecordID(uint32_t parentRecordID) const
{
    for (uint32_t i = 1; i <= GetRuleCount(); ++i) {
        CParentChildRule* rule = GetRuleAt(i);
        if (rule && rule->m_nParentRecordID == parentRecordID)
            return rule;
    }
    return nullptr;
}

// A parent value without a rule restricts nothing. If the only rule is for parent 7 and excludes
// 3, then (7, 3) is false, while (7, 4) and (8, 3) are true.
bool CRelationalFieldRecord::IsChildRecordIDValid(uint32_t parentRecordID, uint32_t childRecordID) const
{
    const CParentChildRule* rule = FindRuleFromParentRecordID(parentRecordID);
    return !rule || rule->IsChildRecordIDValid(childRecordID);
}

bool CRelationalFieldRecord::AddParentChildRule(CParentChildRule* rule)
{
    return records::AppendItem(m_Rules, rule);
}

// Looking first keeps the list at one rule per parent value, which the searches that stop at the
// first match depend on.
bool CRelationalFieldRecord::AddParentRecordIfNotPresent(uint32_t parentRecordID)
{
    if (FindRuleFromParentRecordID(parentRecordID))
        return true;
    auto rule = std::make_unique<CParentChildRule>(parentRecordID);
    if (!AddParentChildRule(rule.get()))
        return false;
    // Ownership passes to the list only once the append has succeeded; on the failure path above,
    // the unique_ptr still destroys the rule.
    rule.release();
    return true;
}

// Touches only the rules present now: a rule added later starts empty, and with no rules the
// result is true though nothing was stored. After a failure the earlier rules keep the new value.
bool CRelationalFieldRecord::AddExcludedChildRecIDToAllParents(uint32_t childRecordID)
{
    for (uint32_t i = 1; i <= GetRuleCount(); ++i) {
        CParentChildRule* rule = GetRuleAt(i);
        if (rule && !rule->AddExcludedChildRecID(childRecordID))
            return false;
    }
    return true;
}

void CRelationalFieldRecord::RemoveRuleFromList(uint32_t parentRecordID)
{
    for (uint32_t i = 1; i <= GetRuleCount(); ++i) {
        CParentChildRule* rule = GetRuleAt(i);
        if (rule && rule->m_nParentRecordID == parentRecordID) {
            // The slot goes before the object, so the list never holds a pointer to a destroyed
            // rule. Removal shifts the later indexes, which is harmless because the loop ends
            // here.
            m_Rules.RemoveItemsAt(1, i);
            delete rule;
            return;
        }
    }
}

void CRelationalFieldRecord::EmptyListAndDeleteContents()
{
    // Counting down to 1 is sound for an unsigned index: an empty list skips the loop, and the
    // step from 1 to 0 ends it. The slots hold dead pointers until the removal below.
    for (uint32_t i = GetRuleCount(); i >= 1; --i)
        delete GetRuleAt(i);
    m_Rules.RemoveItemsAt(m_Rules.GetCount(), 1);
}

void CRelationalFieldRecord::Reset()
{
    CItemWithDBRecordId::Clear();
    m_nParentFieldID = 0;
    m_nChildFieldID = 0;
    EmptyListAndDeleteContents();
}

// ---------------------------------------------------------------- list

CRelationalFieldRecordList::~CRelationalFieldRecordList()
{
    // Goes through Clear rather than deleting directly, so a borrowed sub-list leaves the
    // relationships to their real owner.
    Clear();
}

CRelationalFieldRecord* CRelationalFieldRecordList::GetRelationshipAt(uint32_t index) const
{
    return records::ItemAt<CRelationalFieldRecord>(*this, index);
}

void CRelationalFieldRecordList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList<CRelationalFieldRecord>(this, buffer);
}

bool CRelationalFieldRecordList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Clear must run under the old ownership flag. Setting the flag first would make a borrowing
    // list delete relationships that belong to another list.
    Clear();
    m_bOwnsItems = 1;
    return records::ReadUnsignedCountedList(
        buffer, kRelationshipMinBytes, [this](uint32_t count) { AdjustAllocation(count, 0); },
        [](CKRReqBuffer&) { return std::make_unique<CRelationalFieldRecord>(); },
        [](CRelationalFieldRecord& item, CKRReqBuffer& b) { return item.ReadCheckedMembers(b); },
        [this](CRelationalFieldRecord* item) { return records::AppendItem(*this, item); });
}

void CRelationalFieldRecordList::Clear()
{
    if (m_bOwnsItems)
        EmptyListAndDeleteContents();
    else
        RemoveItemsAt(GetCount(), 1);
}

// Does not consult m_bOwnsItems, so call it directly only on a list that owns its relationships;
// Clear makes that choice.
void CRelationalFieldRecordList::EmptyListAndDeleteContents()
{
    for (uint32_t i = GetCount(); i >= 1; --i)
        delete GetRelationshipAt(i);
    RemoveItemsAt(GetCount(), 1);
}

void CRelationalFieldRecordList::DeleteFieldRelationshipAtIndex(uint32_t index)
{
    if (index == 0 || index > GetCount())
        return;
    // The pointer is fetched before the slot is removed, since afterwards the index names the next
    // relationship or none. Deletes whatever the ownership flag says.
    CRelationalFieldRecord* relationship = GetRelationshipAt(index);
    RemoveItemsAt(1, index);
    delete relationship;
}

uint32_t CRelationalFieldRecordList::GetNonDeletedCount() const
{
    uint32_t live = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && !r->m_bMarkedForDeletion)
            ++live;
    }
    return live;
}

bool CRelationalFieldRecordList::IsFieldAParent(uint32_t entity, int32_t fieldID) const
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && !r->m_bMarkedForDeletion && r->m_nParentEntity == entity && r->m_nParentFieldID == fieldID)
            return true;
    }
    return false;
}

CRelationalFieldRecord* CRelationalFieldRecordList::GetParentChildRelationFromChildID(uint32_t entity,
                                                                                     int32_t fieldID) const
{
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && !r->m_bMarkedForDeletion && r->m_nChildEntity == entity && r->m_nChildFieldID == fieldID)
            return r;
    }
    return nullptr;
}

// 0 stands for no parent, and the walk up the chain and the search for roots both use it as their
// stop sign.
int32_t CRelationalFieldRecordList::FindParentIDFromChildID(uint32_t entity, int32_t fieldID) const
{
    const CRelationalFieldRecord* r = GetParentChildRelationFromChildID(entity, fieldID);
    return r ? r->m_nParentFieldID : 0;
}

// With relationships 10 to 20 and 20 to 30 in one entity, field 30 finds 20, then 10, then 0, and
// returns 10. With 10 to 20 and 20 to 10, all three permitted lookups find a parent and the result
// is 0.
int32_t CRelationalFieldRecordList::FindRootLevelParentFieldID(uint32_t entity, int32_t fieldID) const
{
    // Without a cycle every step up uses another relationship, so the walk
    // ends within count + 1 lookups.
    int32_t root = 0;
    int32_t current = fieldID;
    // The 64-bit step still passes the largest 32-bit count, so the comparison always ends the
    // loop.
    for (uint64_t step = 0; step <= GetCount(); ++step) {
        const int32_t parent = FindParentIDFromChildID(entity, current);
        if (parent == 0)
            return root;
        root = parent;
        current = parent;
    }
    return 0;
}

// The result borrows the relationships, so it must not be used after this list destroys them.
LList* CRelationalFieldRecordList::GetListOfImmediateChildren(uint32_t entity, int32_t fieldID) const
{
    auto children = std::make_unique<LList>();
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && !r->m_bMarkedForDeletion && r->m_nParentEntity == entity && r->m_nParentFieldID == fieldID)
            records::AppendItem(*children, r);
    }
    return children->GetCount() != 0 ? children.release() : nullptr;
}

LList* CRelationalFieldRecordList::GetListOfRootParentFieldIDs(uint32_t entity) const
{
    auto roots = std::make_unique<LList>(sizeof(int32_t), 0);
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (!r || r->m_bMarkedForDeletion)
            continue;
        int32_t field = r->m_nParentFieldID;
        // An index of 0 from FetchIndexOf means not yet listed. For 10 to 20, 10 to 21 and 20 to
        // 30 in one entity, 10 is added once, and 20 is left out because its parent is 10.
        if (FindParentIDFromChildID(entity, field) == 0 && roots->FetchIndexOf(&field) == 0)
            roots->InsertItemsAt(1, LArray::kLastIndex, &field);
    }
    return roots->GetCount() != 0 ? roots.release() : nullptr;
}

void CRelationalFieldRecordList::GetSubListForEntity(CRelationalFieldRecordList& target, uint32_t entity) const
{
    // Clearing the target would empty the source when both are the same list.
    if (&target == this)
        return;
    target.Clear();
    // Lowered only after Clear, so relationships the target owned are still destroyed. From here
    // on it shares pointers with this list and must not be used beyond their lifetime.
    target.m_bOwnsItems = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && (r->m_nParentEntity == entity || r->m_nChildEntity == entity))
            records::AppendItem(target, r);
    }
}

CRelationalFieldRecordList* CRelationalFieldRecordList::GetSubListForEntity(uint32_t entity) const
{
    auto copy = std::make_unique<CRelationalFieldRecordList>();
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (!r || (r->m_nParentEntity != entity && r->m_nChildEntity != entity))
            continue;
        std::unique_ptr<CRelationalFieldRecord> clone(r->Clone());
        // A copy that could not be appended stays with its unique_ptr and is destroyed, so the
        // result then lacks that relationship.
        if (records::AppendItem(*copy, clone.get()))
            clone.release();
    }
    return copy.release();
}

// Direction counts: a relationship from entity 1 to entity 2 is not counted when asked for parent
// 2 and child 1.
uint32_t CRelationalFieldRecordList::GetSubListCount(uint32_t parentEntity, uint32_t childEntity) const
{
    uint32_t count = 0;
    for (uint32_t i = 1; i <= GetCount(); ++i) {
        const CRelationalFieldRecord* r = GetRelationshipAt(i);
        if (r && r->m_nParentEntity == parentEntity && r->m_nChildEntity == childEntity)
            ++count;
    }
    return count;
}

// Reading sets the ownership flag, so the copy owns its relationships even when this list only
// borrows its own.
CRelationalFieldRecordList* CRelationalFieldRecordList::Clone() const
{
    auto copy = std::make_unique<CRelationalFieldRecordList>();
    records::CopyThroughBuffer(*this, *copy);
    return copy.release();
}
