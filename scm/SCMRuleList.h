// CSCMRuleList: the owning list of the rules (SCMRule.h) of one named
// filter, report definition or trigger, in the order they were added until
// a caller sorts it by cost. It rebuilds each stored rule from its type code
// (AllocateObjectFromType), which the server database also uses for its own
// rule form. CSCMRuleListComparator orders rules by their speed weighting,
// so that cheap rules are tested before rules that need history events.
//
// Choices made here:
// - The reader stops with false, keeping the rules read before, at a type
//   code outside 1 to 14, at a rule count that cannot fit in the bytes left
//   and at a rule whose nested count cannot fit.
// - Removal and lookups find rules by identity or key, never through the
//   list's comparator, so a list sorted by cost still finds the right rule.
#pragma once

#include "SCMRule.h"

#include "KRReqBuffer.h"
#include "LArray.h"

#include <cstdint>

// Orders rule slots by the speed weighting of their rules.
class CSCMRuleListComparator : public LComparator
{
public:
    // a and b point to slots; 0 when either holds no rule, otherwise the
    // weighting of a's rule minus that of b's.
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    // One shared instance, created on first use and never deleted. A list
    // that sorts itself takes a new comparator of its own instead.
    static CSCMRuleListComparator* GetComparator();
};

class CSCMRuleList : public LList
{
public:
    CSCMRuleList() = default;
    // Deletes every rule.
    ~CSCMRuleList() override;

    // A new default rule of the class of type with the factory field id
    // (the caller owns it); null for any code outside 1 to 14.
    static CSCMRule* AllocateObjectFromType(int type);

    // Appends rule; the list owns it when this returns true. No test for
    // null or duplicates.
    bool AddRule(CSCMRule* rule);
    // Removes the first slot holding rule, deletes it and nulls the
    // caller's pointer; false for null or a rule not held.
    bool RemoveAndDeleteRule(CSCMRule*& rule);
    // The rule at a 1-based index; null for 0 or beyond the count.
    const CSCMRule* FetchRuleAt(unsigned int index) const;
    CSCMRule* FetchRuleAtNonConst(unsigned int index) const;
    // The first rule with that category and field id; null when none.
    const CSCMRule* FindRuleForID(int32_t category, uint32_t fieldID) const;
    // The first rule with that category and rule type; null when none.
    const CSCMRule* FindRuleForType(int32_t category, int32_t type) const;
    // Deletes the rules from the last to the first, then removes all slots.
    void EmptyListAndDeleteContents();

    // i32 count, then each rule's full form (beginning with its type); a
    // slot without a rule is left out and makes the result false.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The absent form (i32 -1) for null, else list's form.
    static bool WriteToReqBuffer(const CSCMRuleList* list, CKRReqBuffer& buffer);
    // Appends the stored rules to those held (the list is not emptied).
    // False for the count -1 (list unchanged) and for the damage named at
    // the top of this file; a strict buffer throws the int 0 instead.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Replaces the rules by copies of source's, through the stored form;
    // nothing when source is this list.
    void CopyFrom(const CSCMRuleList& source);
    // A new list (the caller owns it) filled by CopyFrom.
    CSCMRuleList* Clone() const;

    // True when other holds as many rules and, for each rule here, the first
    // rule of other with the same category and field id exists and equals
    // it by CompareRules. False for null.
    bool CompareRuleLists(const CSCMRuleList* other) const;

    // Orders the rules by cost: stores each rule's weighting, gives the list
    // a new comparator of its own and sorts it (not stable).
    void SortRulesBySpeedWeighting();
};
