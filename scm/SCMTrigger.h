// Triggers: server-side rules that carry out actions when an event happens
// (before or after it) and their conditions hold. CSCMTrigger holds a
// trigger's texts, phase, event and flags, its two rule lists (SCMRuleList.h)
// and its actions (SCMTriggerAction.h); CSCMTriggerList holds all triggers of
// a server in insertion order; CSCMTriggerQuickCheck answers in one test
// whether any enabled trigger can fire for an event. The vocabulary tables
// name the trigger events and the field codes, the macros such as
// "%QSCM_USER%" that actions put into their texts. The server database's
// trigger file builds and reads triggers through these classes; the analyzer
// reads that file into a CSCMTriggerList.
//
// Choices made here:
// - Reading a trigger appends the stored rules and actions to those it
//   holds (so CopyFrom appends); a nested list stored as absent (-1) reads
//   as no items.
// - The trigger list reader stops with false, keeping the triggers read
//   before, at a count that cannot fit in the bytes left and at a trigger
//   whose rules or actions cannot be read whole.
// - Record ids are handed out above the highest id held; triggers with the
//   new-record id are passed over, and when the highest id leaves no room
//   the add is refused instead of wrapping to 0.
// - Event codes pick their mask bit by their low five bits, also when
//   negative.
#pragma once

#include "SCMRuleList.h"
#include "SCMTriggerAction.h"

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

// The events a trigger reacts to (an i16 in every stored form). 0, 1 and 2
// stand for groups of events; the quick check knows their members.
enum enumSCMTriggerEvent : int16_t
{
    eSCMTriggerEventAll = 0,
    eSCMTriggerEventFileVersionUpdated = 1,  // check in, promote from, rebase, remove, restore
    eSCMTriggerEventNewFile = 2,             // add, add from branch, share created
    eSCMTriggerEventAdd = 3,
    eSCMTriggerEventAddFromBranch = 4,
    eSCMTriggerEventAttachToDefect = 5,
    eSCMTriggerEventCheckIn = 6,
    eSCMTriggerEventPromoteFrom = 7,
    eSCMTriggerEventRebase = 8,
    eSCMTriggerEventRemove = 9,
    eSCMTriggerEventRename = 10,
    eSCMTriggerEventRestore = 11,
    eSCMTriggerEventShareBroken = 12,
    eSCMTriggerEventShareCreated = 13,
    eSCMTriggerEventLabel = 14,
    eSCMTriggerEventCommitChangelist = 15,
    eSCMTriggerEventCheckOut = 16,
    eSCMTriggerEventStateChanged = 17,
    eSCMTriggerEventCustomFieldChanged = 18
};

// One row of the event table: code, display name, internal name.
struct SCMTriggerEventRow
{
    int16_t code;
    const char* displayName;
    const char* internalName;
};
// The 19 rows, in lookup order.
extern const SCMTriggerEventRow gEventToStringList[19];

// One row of the field code table: code, usable in the e-mail body (codes
// of one file's values are not), environment name, macro, description.
struct SCMTriggerFieldCodeRow
{
    int16_t code;
    bool usableInBody;
    const char* environmentName;
    const char* macro;
    const char* description;
};
// The 27 rows, in lookup order (codes 0 to 25 and 29).
extern const SCMTriggerFieldCodeRow gTriggerFieldCodeToStringList[27];

class CSCMTrigger : public CItemWithDBRecordId
{
public:
    // A new enabled post-trigger on event 1 with empty texts and lists.
    CSCMTrigger() = default;
    // Destroys the rules and actions.
    ~CSCMTrigger() override = default;
    CSCMTrigger(const CSCMTrigger&) = delete;
    CSCMTrigger& operator=(const CSCMTrigger&) = delete;

    // The record base, name, value (u32), description, option byte A,
    // after-event flag, event (i16), enabled flag, option bytes B and C,
    // the pre-condition and trigger-when rule lists, the action list.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // As ReadMembersFromReqBuffer; false when a rule or action list cannot
    // be read whole (the items read before stay).
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // Replaces the texts and values by other's and appends copies of its
    // rules and actions to those held; nothing when other is this trigger.
    void CopyFrom(const CSCMTrigger& other);
    // A new trigger (the caller owns it) equal in every member.
    CSCMTrigger* Clone() const;

    // The display name of the first event row with code; null when none.
    static const char* GetEventNameGUIForEventEnum(short code);
    const char* GetEventNameGUI() const { return GetEventNameGUIForEventEnum(m_nEvent); }
    // The code of the first event row whose display name equals name's
    // Latin-1 form ignoring case; 0 (all events) when none does.
    static short GetEventEnumForGUIEventName(const CKRString& name);
    void SetEventByGUIName(const CKRString& name) { m_nEvent = GetEventEnumForGUIEventName(name); }

    // Whether the first field code row with code may be used in the e-mail
    // body; false when none has it.
    static bool GetCanFieldCodeBeUsedInBodyForEnum(short code);
    // Set text to the macro, environment name or description of the first
    // field code row with code and return it; text unchanged when none.
    static CKRString& GetFieldCodeForEnum(short code, CKRString& text);
    static CKRString& GetFieldCodeEnvNameForEnum(short code, CKRString& text);
    static CKRString& GetFieldCodeDescriptionForEnum(short code, CKRString& text);

    // Move every rule or action of list, in order, to the end of the
    // trigger's list; list is left with only its empty slots and stays the
    // caller's. Nothing for null or for the trigger's own list.
    void SetPreConditionRules(CSCMRuleList* list);
    void SetTriggerWhenRules(CSCMRuleList* list);
    void SetActionList(CSCMTriggerActionList* list);
    // Append, the trigger owning the item from then on; null is ignored.
    void AddPreConditionRule(CSCMRule* rule);
    void AddTriggerWhenRule(CSCMRule* rule);
    void AddAction(CSCMTriggerAction* action);
    // Empties the three lists, destroying their items.
    void EmptyAllListsAndDeleteContents();

    // The recipients of all e-mail actions together.
    unsigned int GetEmailRecipientCount() const;
    // Whether an action is an e-mail action, respectively a script action.
    bool HasEmailAction() const;
    bool GetIsRunScript() const;
    // Applies the first comment action to an operation's comment: it
    // becomes the action's text (replace flag set) or gets the text
    // appended. Unchanged without a comment action.
    void PerformCommentChange(CKRString& comment) const;
    // The number of actions valid for this trigger.
    unsigned int GetValidActionCount() const;
    // Removes and destroys, last first, each action not valid for it.
    void RemoveAndDeleteInvalidActions();

    // Smallest stored form: base, name, value, description, the seven bytes
    // of flags and event, three empty list counts.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4 + 4 + 7 + 4 + 4 + 4;

    CKRString m_strName;                 // the trigger's name
    uint32_t m_nValue = 0xFFFFFFFF;      // carried unchanged
    CKRString m_strDescription;          // the trigger's description
    uint8_t m_nOptionA = 0;              // carried unchanged
    uint8_t m_bAfterEvent = 1;           // 1 after the event (post-trigger), 0 before it
    int16_t m_nEvent = eSCMTriggerEventFileVersionUpdated;  // an enumSCMTriggerEvent code
    uint8_t m_bEnabled = 1;              // only enabled triggers take part in the quick check
    uint8_t m_nOptionB = 0;              // carried unchanged
    uint8_t m_nOptionC = 0;              // carried unchanged (the trigger file leaves it out)
    CSCMRuleList m_preConditionRules;    // the trigger's pre-conditions
    CSCMRuleList m_triggerWhenRules;     // when it fires
    CSCMTriggerActionList m_actions;     // what it does, in order
};

class CSCMTriggerList : public CItemWithDBRecordIdList
{
public:
    CSCMTriggerList() = default;
    // Destroys the triggers.
    ~CSCMTriggerList() override;

    // A new default trigger; the caller owns it.
    CItemWithDBRecordId* CreateNewItem() override;
    // Appends trigger (owned from then on when true); false for null.
    bool AddTrigger(CSCMTrigger* trigger);
    // Gives trigger one more than the highest record id held (1 for an
    // empty list), then AddTrigger. False, with trigger unchanged and still
    // the caller's, for null and when no id is left below the new-record id.
    bool AddTriggerAndSetRecordID(CSCMTrigger* trigger);
    // The trigger at a 1-based index; null outside 1..count.
    CSCMTrigger* FetchTriggerAt(unsigned int index) const;
    // Counts every trigger, enabled or not: before-triggers, after-triggers
    // with an e-mail action, other after-triggers.
    void GetVariousTriggerNumbers(unsigned int& before, unsigned int& afterWithEmail,
                                  unsigned int& afterWithoutEmail) const;

    // i32 count, then each trigger's members; an empty slot is left out and
    // makes the result false.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // Empties the list, then reads the count and the triggers. False for
    // the count -1 and for the damage named at the top of this file.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // Empties this list, then appends a clone of each trigger of source.
    void CopyFrom(const CSCMTriggerList& source);
    // A new list (the caller owns it) of clones of these triggers.
    CSCMTriggerList* Clone() const;
};

// Two masks, before and after the event: bit n is set when an enabled
// trigger of that phase fires for event code n.
class CSCMTriggerQuickCheck
{
public:
    CSCMTriggerQuickCheck() = default;

    // Both masks 0.
    void ClearChecks();
    // Rebuilds both masks from the enabled triggers of list.
    void UpdateCheckWithNewTriggerList(const CSCMTriggerList& list);
    // Whether the bit of code (its low five bits) is set in the mask of the
    // phase: the after mask for after true, else the before mask.
    bool TriggerExistsForEvent(bool after, short code) const;

    // The bits a trigger on event code sets: every bit for 0, the member
    // events of the groups 1 and 2 and their group, bit 0 for any event.
    static uint32_t GetEventMask(short code);

    uint32_t m_nBeforeMask = 0;  // triggers before the event
    uint32_t m_nAfterMask = 0;   // triggers after the event
};
