// Relational (dependent) fields: the choices of one drop-down field depend
// on the value of another. A CRelationalFieldRecord ties a parent field of
// a parent entity to a child field of a child entity and holds, per parent
// value (a field item record id), a CParentChildRule listing the child
// values that are excluded. Relationships chain: a child can be the parent
// of a further field. Carried by the item framework for the tracked-record
// side.
//
// Choices made here:
// - FindRootLevelParentFieldID takes at most as many steps as there are
//   relationships; a walk still going then is a cycle and gives 0.
// - A list reads into itself as it clears: relationships it does not own
//   are let go, not destroyed, and the list owns what it reads.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "LArray.h"

// Excluded child values (u32 record ids, in insertion order) for one
// parent value.
class CParentChildRule : public LList
{
public:
    CParentChildRule();
    explicit CParentChildRule(uint32_t parentRecordID);

    // The value is not among the excluded ones.
    bool IsChildRecordIDValid(uint32_t childRecordID) const;
    // Appends a value to the excluded ones; false when it could not be.
    bool AddExcludedChildRecID(uint32_t childRecordID);
    // The excluded value at a 1-based index, or 0.
    uint32_t GetExcludedChildRecIDAt(uint32_t index) const;

    // Parent value (u32), count (u32), each excluded value (u32).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored values (the list is not emptied first); false for
    // a count the bytes left cannot hold.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nParentRecordID;  // the parent value this rule is for; all ones = none
};

class CRelationalFieldRecord : public CItemWithDBRecordId
{
public:
    CRelationalFieldRecord() = default;
    ~CRelationalFieldRecord() override;
    CRelationalFieldRecord(const CRelationalFieldRecord&) = delete;
    CRelationalFieldRecord& operator=(const CRelationalFieldRecord&) = delete;

    // Record base form; parent and child entity (u32), parent and child
    // field (i32); rule count (u32); each rule.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    // Appends the stored rules to those present; false for a rule count or
    // an excluded-value count the bytes left cannot hold.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The same, telling whether every stored count could be read.
    bool ReadCheckedMembers(CKRReqBuffer& buffer);
    // A copy made through the stored form; the caller owns it.
    CRelationalFieldRecord* Clone() const;

    // The first rule for the parent value, or null.
    CParentChildRule* FindRuleFromParentRecordID(uint32_t parentRecordID) const;
    // True without a rule for the parent value, else the rule's answer.
    bool IsChildRecordIDValid(uint32_t parentRecordID, uint32_t childRecordID) const;
    // Appends the rule, which the relationship then owns; false (the
    // caller keeps it) when it could not be appended.
    bool AddParentChildRule(CParentChildRule* rule);
    // True when a rule for the value exists, else the result of appending
    // a new empty one.
    bool AddParentRecordIfNotPresent(uint32_t parentRecordID);
    // Excludes the child value in every rule, in rule order; false at the
    // first append that fails.
    bool AddExcludedChildRecIDToAllParents(uint32_t childRecordID);
    // Removes and destroys the first rule for the parent value.
    void RemoveRuleFromList(uint32_t parentRecordID);
    void EmptyListAndDeleteContents();
    // Back to a new record with fields 0 and no rules; the entities stay.
    void Reset();

    uint32_t GetRuleCount() const;
    // The rule at a 1-based index, or null.
    CParentChildRule* GetRuleAt(uint32_t index) const;

    uint32_t m_nParentEntity = 0;  // table or entity code of the parent field
    uint32_t m_nChildEntity = 0;   // table or entity code of the child field
    int32_t m_nParentFieldID = 0;  // field id of the parent field
    int32_t m_nChildFieldID = 0;   // field id of the child field
    LList m_Rules;                 // owned CParentChildRule*, at most one per parent value
};

class CRelationalFieldRecordList : public LList
{
public:
    CRelationalFieldRecordList() = default;
    ~CRelationalFieldRecordList() override;
    CRelationalFieldRecordList(const CRelationalFieldRecordList&) = delete;
    CRelationalFieldRecordList& operator=(const CRelationalFieldRecordList&) = delete;

    // u32 count, then each relationship.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Clear, then the stored relationships appended in order (the list
    // then owns them); false for a count the bytes left cannot hold.
    virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    // Destroys the relationships when the list owns them; removes the slots.
    void Clear() override;
    void EmptyListAndDeleteContents();
    // Destroys the relationship at a 1-based index; nothing for a bad one.
    void DeleteFieldRelationshipAtIndex(uint32_t index);
    // Relationships not marked for deletion ("live" below).
    uint32_t GetNonDeletedCount() const;
    // A live relationship has this parent entity and parent field.
    bool IsFieldAParent(uint32_t entity, int32_t fieldID) const;
    // The first live relationship with this child entity and child field.
    CRelationalFieldRecord* GetParentChildRelationFromChildID(uint32_t entity, int32_t fieldID) const;
    // Its parent field, or 0.
    int32_t FindParentIDFromChildID(uint32_t entity, int32_t fieldID) const;
    // The top of the chain of parents above the field (same entity); 0 when
    // the field has no parent, or when the chain runs in a cycle.
    int32_t FindRootLevelParentFieldID(uint32_t entity, int32_t fieldID) const;
    // A new list (caller owns it, not the relationships) of the live
    // relationships with this parent entity and field; null when none.
    LList* GetListOfImmediateChildren(uint32_t entity, int32_t fieldID) const;
    // A new list of 32-bit field ids (caller owns it): each live
    // relationship's parent field, once, when it has no parent of its own
    // in the entity; null when none.
    LList* GetListOfRootParentFieldIDs(uint32_t entity) const;
    // Clears target and makes it a non-owning list of every relationship
    // (live or not) whose parent or child entity is the entity.
    void GetSubListForEntity(CRelationalFieldRecordList& target, uint32_t entity) const;
    // The same as a new owning list of copies; the caller owns it.
    CRelationalFieldRecordList* GetSubListForEntity(uint32_t entity) const;
    // Relationships (live or not) between exactly these two entities.
    uint32_t GetSubListCount(uint32_t parentEntity, uint32_t childEntity) const;
    // A copy made through the stored form; the caller owns it.
    CRelationalFieldRecordList* Clone() const;

    // The relationship at a 1-based index, or null.
    CRelationalFieldRecord* GetRelationshipAt(uint32_t index) const;

    uint8_t m_bOwnsItems = 1;  // the list destroys its relationships
};
