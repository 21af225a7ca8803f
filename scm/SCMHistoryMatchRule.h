// CSCMHistoryMatchRule (rule type 9): selects history events. An event
// passes when its type is among the selected actions (or all actions, or
// the change actions, or with the negation the actions not selected), its
// author passes an embedded user rule and its date an embedded date-time
// rule (SCMUserDateTimeRules.h). History and trend reports ask
// CanAnyEventPassRule before gathering events, thin event lists with
// RemoveEventsNotPassingRule and test single events with DoesEventPassRule;
// the server database stores the selection through the byte-array form.
//
// Choices made here:
// - RemoveEventsNotPassingRule reads the clock once and judges every event
//   of the list against that one moment; it compacts the list in one pass.
#pragma once

#include "SCMRule.h"
#include "SCMUserDateTimeRules.h"

#include "SCMEvent.h"

#include <cstdint>
#include <vector>

class CKRBuffer;
class CSCMEventList;
class LList;

class CSCMHistoryMatchRule : public CSCMRule
{
public:
    // Entries of a new selection: one per event type 1 to 31.
    static constexpr unsigned int kDefaultEntryCount = 31;

    // Field id 0, a selection of 31 clear entries, both flags 0, negation
    // 0, default embedded rules.
    CSCMHistoryMatchRule();

    // Frees the buffer's storage; then, when a selection exists, fills the
    // buffer with one byte (0 or 1) per entry.
    void GetEventMaskToByteArray(CKRBuffer& bytes) const;
    // Drops the selection; a non-empty buffer makes 31 entries from its
    // first bytes (non-zero: selected), an empty one leaves no selection.
    void SetEventMaskFromByteArray(const CKRBuffer& bytes);
    // Selects type (making 31 clear entries first when there is no
    // selection); nothing for a type outside 1 to the entry count.
    void AddEventTypeToRule(SCMEventType type);
    // Clears type when it lies in 1 to the entry count.
    void RemoveEventTypeFromRule(SCMEventType type);
    // Clears every entry, then selects each code of list in order (items of
    // 2, 4 or 8 bytes); a null list only clears.
    void SetEventTypesToRuleFromList(const LList* list);
    // Clears every entry (nothing when there is no selection).
    void ClearEventTypesFromRule();
    // The entry of type; false without a selection or outside its entries.
    bool IsEventSelectedInRule(SCMEventType type) const;

    // All actions, else the change actions, else the selected ones; turned
    // round by the negation.
    bool IsEventTypeIncludedInRule(SCMEventType type) const;
    // False for null. An event of a type that is not included still counts
    // as included when the labeled entry (8) says so and it carries a
    // label. An included event passes when its author passes the author
    // rule and then its date the date rule.
    bool DoesEventPassRule(const CSCMEvent* event) const;
    // Deletes every event of list that does not pass (and empty slots); the
    // others keep their order.
    void RemoveEventsNotPassingRule(CSCMEventList& list) const;
    // Whether the type settings let any event through (the embedded rules
    // are not consulted).
    bool CanAnyEventPassRule() const;
    // True for the types the summary lists: 1 to 6, 8 to 16, 20, 23, 27 to 31.
    static bool IsEventReportable(int type);
    // True for the change actions: 1, 4, 5, 6, 10, 13, 14, 27, 28, 29.
    static bool IsChangeAction(int type);
    // True unless only the change actions are taken (not negated) and the
    // author rule names nobody or all users.
    bool DoesRuleNeedFileHistoryEventList() const override;
    // The author rule's summary after "where user", " and has performed an
    // action that [", "is in list] [" or "is not in list] [", the actions
    // ("<all actions>", "<all change actions>", the short names of the
    // selected reportable types separated by ", ", or "<no actions>"),
    // "] where date", and the date rule's summary with times of day. The
    // prefix is not used.
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    // The entries of the selection: index i - 1 for event type i, each 0 or
    // 1; empty when the rule has no selection.
    const std::vector<uint8_t>& GetSelection() const { return m_selection; }

    uint8_t m_bAllActions = 0;        // every event type included
    uint8_t m_bAllChangeActions = 0;  // exactly the change actions included
    int16_t m_nNegation = 0;          // not 0: the types not selected are included
    CSCMUserRule m_authorRule;        // tests the event's author
    CSCMDateTimeRule m_dateRule;      // tests the event's date

protected:
    // The selection (u16 count and one byte per entry), the two flags, the
    // negation, then both embedded rules in their full forms.
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    // False when the selection or an embedded rule's count cannot fit.
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    // The flags, the negation and both embedded rules; not the selection.
    bool CompareMembers(const CSCMRule& other) const override;

private:
    // The test of DoesEventPassRule with the date rule's "now" given.
    bool Passes(const CSCMEvent& event, const CVKDateTime& nowLocal) const;
    // Whether type lies in 1 to the entry count.
    bool HasEntry(int type) const;

    std::vector<uint8_t> m_selection;  // entry per event type; empty: none
};
