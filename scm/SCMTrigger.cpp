/*
 * Reads, writes, copies and queries triggers, and condenses a trigger list into two bit masks for
 * a fast test per event. A list read from a buffer hands each trigger to ReadMembersChecked, which
 * reads the plain values and then the two rule lists and the action list, in the order
 * WriteMembersToReqBuffer stores them. The two tables are constant and are searched by code or
 * display name, not indexed. The quick check keeps no link to the list it was built from, so
 * UpdateCheckWithNewTriggerList has to run again after triggers are added, removed, enabled,
 * disabled or given another event or phase.
 */
#include "SCMTrigger.h"

#include "SCMListForms.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <memory>
#include <new>

// Rows are found by their code, not their position: code 16 stands last. The size is repeated in
// the header, and a size larger than the number of rows written here would add rows with code 0
// and null names, which the search by display name would then compare.
const SCMTriggerEventRow gEventToStringList[19] = {
    {0, "(all)", "All"},
    {1, "(file version updated)", "FileVersionUpdated"},
    {2, "(new file)", "NewFile"},
    {3, "Add", "Add"},
    {4, "Add from branch", "AddFromBranch"},
    {5, "Attach to defect", "AttachToDefect"},
    {6, "Check in", "CheckIn"},
    {7, "Promote from", "PromoteFrom"},
    {8, "Rebase", "Rebase"},
    {9, "Remove", "Remove"},
    {10, "Rename file", "Rename"},
    {11, "Restore", "Restore"},
    {12, "Share broken", "ShareBroken"},
    {13, "Share created", "ShareCreated"},
    {14, "Label", "Label"},
    {15, "Commit changelist", "CommitChangelist"},
    {17, "State changed", "StateChanged"},
    {18, "Custom field changed", "CustomFieldChanged"},
    {16, "Check out", "CheckOut"},
};

// Never use a code as an index: code 29 stands at index 14, which puts code 14 at index 15. The
// macro is the environment name between percent signs, so the two columns have to change together.
const SCMTriggerFieldCodeRow gTriggerFieldCodeToStringList[27] = {
    {0, true, "QSCM_TRIGGERDESC", "%QSCM_TRIGGERDESC%", "%QSCM_TRIGGERDESC% - Trigger description"},
    {1, true, "QSCM_EVENT", "%QSCM_EVENT%", "%QSCM_EVENT% - Event that fired the trigger"},
    {2, true, "QSCM_BEFOREAFTER", "%QSCM_BEFOREAFTER%",
     "%QSCM_BEFOREAFTER% - The trigger fired before or after the event"},
    {3, true, "QSCM_DATE", "%QSCM_DATE%", "%QSCM_DATE% - The date"},
    {4, true, "QSCM_TIME", "%QSCM_TIME%", "%QSCM_TIME% - The time"},
    {5, true, "QSCM_USER", "%QSCM_USER%", "%QSCM_USER% - The user that caused event to occur"},
    {6, true, "QSCM_CLIENTIP", "%QSCM_CLIENTIP%", "%QSCM_CLIENTIP% - The IP address of the user"},
    {7, true, "QSCM_CLIENTMACHINE", "%QSCM_CLIENTMACHINE%", "%QSCM_CLIENTMACHINE% - The machine name of the user"},
    {8, true, "QSCM_MAINLINE", "%QSCM_MAINLINE%", "%QSCM_MAINLINE% - The mainline branch"},
    {9, true, "QSCM_BRANCH", "%QSCM_BRANCH%", "%QSCM_BRANCH% - The branch"},
    {10, true, "QSCM_BRANCHTYPE", "%QSCM_BRANCHTYPE%", "%QSCM_BRANCHTYPE% - The type of branch"},
    {11, false, "QSCM_REPOSITORY", "%QSCM_REPOSITORY%", "%QSCM_REPOSITORY% - The repository of the file"},
    {12, false, "QSCM_FILE", "%QSCM_FILE%", "%QSCM_FILE% - The file"},
    {13, false, "QSCM_FILEVERSION", "%QSCM_FILEVERSION%", "%QSCM_FILEVERSION% - The version of the file"},
    {29, false, "QSCM_FILELINK", "%QSCM_FILELINK%", "%QSCM_FILELINK% - A link to the file in Drevanta"},
    {14, false, "QSCM_LOCALFILE", "%QSCM_LOCALFILE%", "%QSCM_LOCALFILE% - The local file"},
    {15, false, "QSCM_COMMENT", "%QSCM_COMMENT%", "%QSCM_COMMENT% - Comments made on the event"},
    {16, true, "QSCM_SOURCEBRANCH", "%QSCM_SOURCEBRANCH%", "%QSCM_SOURCEBRANCH% - The source branch"},
    {17, false, "QSCM_DEFECTNUMBER", "%QSCM_DEFECTNUMBER%", "%QSCM_DEFECTNUMBER% - The Kelmaring Pro defect number"},
    {18, true, "QSCM_SHAREREPOSITORY", "%QSCM_SHAREREPOSITORY%",
     "%QSCM_SHAREREPOSITORY% - The source repository for the share"},
    {19, false, "QSCM_OLDFILENAME", "%QSCM_OLDFILENAME%", "%QSCM_OLDFILENAME% - The file's original name"},
    {20, false, "QSCM_PERMREMOVE", "%QSCM_PERMREMOVE%", "%QSCM_PERMREMOVE% - The file was permanently removed"},
    {21, true, "QSCM_NUMFILES", "%QSCM_NUMFILES%", "%QSCM_NUMFILES% - The number of files for this event"},
    {22, true, "QSCM_FILELIST", "%QSCM_FILELIST%", "%QSCM_FILELIST% - A list of files for this event"},
    {23, false, "QSCM_LABEL", "%QSCM_LABEL%", "%QSCM_LABEL% - The label name created on the file"},
    {24, true, "QSCM_CHANGELISTNAME", "%QSCM_CHANGELISTNAME%",
     "%QSCM_CHANGELISTNAME% - The name of the changelist that the file was committed as part of"},
    {25, true, "QSCM_CHANGELISTID", "%QSCM_CHANGELISTID%",
     "%QSCM_CHANGELISTID% - The ID # of the changelist that the file was committed as part of"},
};

namespace
{

// The first row of a table with that code; null when none.
template <class Row, size_t N>
const Row* FindRow(const Row (&table)[N], short code)
{
    for (const Row& row : table)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Sets text to the Latin-1 field of the first field code row with code.
CKRString& SetFromFieldCodeRow(short code, CKRString& text, const char* SCMTriggerFieldCodeRow::*field)
{
    // The member pointer picks the column, so one lookup serves macro, environment name and
    // description. A caller that must notice an unknown code has to clear text first, because the
    // old content stays.
    if (const SCMTriggerFieldCodeRow* row = FindRow(gTriggerFieldCodeToStringList, code))
        text.SetFromLatin1(row->*field);
    return text;
}

// Moves every item of source, in order, to the end of the target that add
// appends to; an item add refuses and every empty slot stay in source.
template <class T, class Add>
void MoveItems(LList& source, Add&& add)
{
    // The index moves on only when an item stays, since a removal shifts the next item into slot
    // i. For A, empty, B: A goes from slot 1, the empty slot is passed, B goes from slot 2, and
    // the empty slot alone remains. The count is read anew on each pass because it shrinks.
    for (unsigned int i = 1; i <= source.GetCount();)
    {
        T* item = records::ItemAt<T>(source, i);
        // The target takes the item before the source lets go of it, so a refused item still has
        // an owner. The arguments are the number of slots, then the position.
        if (item != nullptr && add(item))
            source.RemoveItemsAt(1, i);
        else
            ++i;
    }
}

// Reads a nested rule list, appending to list.
bool ReadRules(CKRReqBuffer& buffer, CSCMRuleList& list)
{
    return SCMRecord::ReadNestedList(buffer, [&list](CKRReqBuffer& b) { return list.ReadFromReqBuffer(b); });
}

// The first action of class T, null when none.
template <class T>
const T* FirstActionOf(const CSCMTriggerActionList& actions)
{
    // An empty slot needs no test of its own, because dynamic_cast of a null pointer gives null.
    // Classes derived from T match too.
    for (unsigned int i = 1; i <= actions.GetCount(); ++i)
        if (const T* action = dynamic_cast<const T*>(actions.FetchTriggerActionAt(i)))
            return action;
    return nullptr;
}

} // namespace

// --- CSCMTrigger ---

void CSCMTrigger::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The order and the casts are the stored format: the event takes two bytes and the five flags
    // and options one each, the seven bytes counted in kMinStoredBytes. A change here needs the
    // same change in ReadMembersChecked and in that constant.
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += static_cast<unsigned int>(m_nValue);
    buffer += m_strDescription;
    buffer += static_cast<unsigned char>(m_nOptionA);
    buffer += static_cast<unsigned char>(m_bAfterEvent);
    buffer += static_cast<short>(m_nEvent);
    buffer += static_cast<unsigned char>(m_bEnabled);
    buffer += static_cast<unsigned char>(m_nOptionB);
    buffer += static_cast<unsigned char>(m_nOptionC);
    m_preConditionRules.WriteToReqBuffer(buffer);
    m_triggerWhenRules.WriteToReqBuffer(buffer);
    m_actions.WriteToReqBuffer(buffer);
}

void CSCMTrigger::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The override returns nothing, so a damaged nested list goes unreported here; callers that
    // need to know use ReadMembersChecked.
    ReadMembersChecked(buffer);
}

bool CSCMTrigger::ReadMembersChecked(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    m_nValue = records::ReadU32(buffer);
    buffer.GetDetail(m_strDescription);
    m_nOptionA = records::ReadU8(buffer);
    m_bAfterEvent = records::ReadU8(buffer);
    m_nEvent = records::ReadI16(buffer);
    m_bEnabled = records::ReadU8(buffer);
    m_nOptionB = records::ReadU8(buffer);
    m_nOptionC = records::ReadU8(buffer);
    // The lists are read left to right as they were written, and the first failure stops the rest,
    // since the buffer no longer stands at a known list start. The plain values above have been
    // overwritten by then. Items are appended, so reading into a used trigger calls for
    // EmptyAllListsAndDeleteContents first.
    return ReadRules(buffer, m_preConditionRules) && ReadRules(buffer, m_triggerWhenRules) &&
           SCMRecord::ReadNestedList(buffer, [this](CKRReqBuffer& b) { return m_actions.ReadFromReqBuffer(b); });
}

void CSCMTrigger::CopyFrom(const CSCMTrigger& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CSCMTrigger* CSCMTrigger::Clone() const
{
    // The copy starts as a default trigger with empty lists, so the appending done by the member
    // copy yields equal lists here.
    return SCMRecord::CloneMembers(*this);
}

const char* CSCMTrigger::GetEventNameGUIForEventEnum(short code)
{
    const SCMTriggerEventRow* row = FindRow(gEventToStringList, code);
    return row != nullptr ? row->displayName : nullptr;
}

short CSCMTrigger::GetEventEnumForGUIEventName(const CKRString& name)
{
    const char* latin1 = name.GetLatin1Ptr();
    // Only display names are compared: "check in" gives 6, but the internal name "Rename" matches
    // no row, as the display name is "Rename file". An unmatched name thus turns into the code for
    // all events, and SetEventByGUIName stores it without any sign of failure.
    for (const SCMTriggerEventRow& row : gEventToStringList)
        if (CKRString::stricmpLatin1(row.displayName, latin1) == 0)
            return row.code;
    return eSCMTriggerEventAll;
}

bool CSCMTrigger::GetCanFieldCodeBeUsedInBodyForEnum(short code)
{
    const SCMTriggerFieldCodeRow* row = FindRow(gTriggerFieldCodeToStringList, code);
    return row != nullptr && row->usableInBody;
}

CKRString& CSCMTrigger::GetFieldCodeForEnum(short code, CKRString& text)
{
    return SetFromFieldCodeRow(code, text, &SCMTriggerFieldCodeRow::macro);
}

CKRString& CSCMTrigger::GetFieldCodeEnvNameForEnum(short code, CKRString& text)
{
    return SetFromFieldCodeRow(code, text, &SCMTriggerFieldCodeRow::environmentName);
}

CKRString& CSCMTrigger::GetFieldCodeDescriptionForEnum(short code, CKRString& text)
{
    return SetFromFieldCodeRow(code, text, &SCMTriggerFieldCodeRow::description);
}

void CSCMTrigger::SetPreConditionRules(CSCMRuleList* list)
{
    // The trigger's own list has to be kept out: each pass would append the item at the end and
    // remove it from the front, so the count would never shrink and the loop would not end. The
    // two setters below need the test for the same reason.
    if (list != nullptr && list != &m_preConditionRules)
        MoveItems<CSCMRule>(*list, [this](CSCMRule* rule) { return m_preConditionRules.AddRule(rule); });
}

void CSCMTrigger::SetTriggerWhenRules(CSCMRuleList* list)
{
    if (list != nullptr && list != &m_triggerWhenRules)
        MoveItems<CSCMRule>(*list, [this](CSCMRule* rule) { return m_triggerWhenRules.AddRule(rule); });
}

void CSCMTrigger::SetActionList(CSCMTriggerActionList* list)
{
    if (list != nullptr && list != &m_actions)
        MoveItems<CSCMTriggerAction>(*list, [this](CSCMTriggerAction* action) { return m_actions.AddTriggerAction(action); });
}

void CSCMTrigger::AddPreConditionRule(CSCMRule* rule)
{
    // A refused rule is destroyed, so the caller must not touch the pointer after the call,
    // whatever the outcome. The Set methods differ: there a refused item stays in the caller's
    // list.
    if (rule != nullptr && !m_preConditionRules.AddRule(rule))
        delete rule;
}

void CSCMTrigger::AddTriggerWhenRule(CSCMRule* rule)
{
    if (rule != nullptr && !m_triggerWhenRules.AddRule(rule))
        delete rule;
}

void CSCMTrigger::AddAction(CSCMTriggerAction* action)
{
    if (action != nullptr && !m_actions.AddTriggerAction(action))
        delete action;
}

void CSCMTrigger::EmptyAllListsAndDeleteContents()
{
    // Only the lists are emptied; texts, event and flags keep their values.
    m_preConditionRules.EmptyListAndDeleteContents();
    m_triggerWhenRules.EmptyListAndDeleteContents();
    m_actions.EmptyListAndDeleteContents();
}

unsigned int CSCMTrigger::GetEmailRecipientCount() const
{
    unsigned int count = 0;
    // Sums over the actions without comparing recipients, so one named in two e-mail actions
    // counts twice.
    for (unsigned int i = 1; i <= m_actions.GetCount(); ++i)
        if (const auto* email = dynamic_cast<const CSCMTriggerEmailAction*>(m_actions.FetchTriggerActionAt(i)))
            count += email->GetEmailRecipientCount();
    return count;
}

bool CSCMTrigger::HasEmailAction() const
{
    return FirstActionOf<CSCMTriggerEmailAction>(m_actions) != nullptr;
}

bool CSCMTrigger::GetIsRunScript() const
{
    return FirstActionOf<CSCMTriggerScriptAction>(m_actions) != nullptr;
}

void CSCMTrigger::PerformCommentChange(CKRString& comment) const
{
    // Later comment actions have no effect. With the comment "Fix" and the action text " done",
    // the result is "Fix done", or " done" when the replace flag is set.
    const CSCMTriggerCommentAction* action = FirstActionOf<CSCMTriggerCommentAction>(m_actions);
    if (action == nullptr)
        return;
    if (action->m_bReplace != 0)
        comment = action->m_strText;
    else
        comment += action->m_strText;
}

unsigned int CSCMTrigger::GetValidActionCount() const
{
    unsigned int count = 0;
    // Each action is asked again on every call with this trigger as the context; no result is
    // kept.
    for (unsigned int i = 1; i <= m_actions.GetCount(); ++i)
        if (const CSCMTriggerAction* action = m_actions.FetchTriggerActionAt(i);
            action != nullptr && action->IsActionValidForTrigger(this))
            ++count;
    return count;
}

void CSCMTrigger::RemoveAndDeleteInvalidActions()
{
    // The test is the exact opposite of the one in GetValidActionCount, so the actions counted
    // there are the ones that stay.
    records::RemoveAndDeleteMatching<CSCMTriggerAction>(
        m_actions, [this](const CSCMTriggerAction& action) { return !action.IsActionValidForTrigger(this); });
}

// --- CSCMTriggerList ---

CSCMTriggerList::~CSCMTriggerList()
{
    EmptyListAndDeleteContents();
}

CItemWithDBRecordId* CSCMTriggerList::CreateNewItem()
{
    return new (std::nothrow) CSCMTrigger;
}

bool CSCMTriggerList::AddTrigger(CSCMTrigger* trigger)
{
    return trigger != nullptr && records::AppendItem(*this, trigger);
}

bool CSCMTriggerList::AddTriggerAndSetRecordID(CSCMTrigger* trigger)
{
    if (trigger == nullptr)
        return false;
    // Gaps are not filled: with ids 4 and 9 held the next is 10, not 5.
    const uint32_t id = SCMRecord::NextRecordIDAfterHighest(GetCount(), [this](uint32_t i) { return FetchTriggerAt(i); });
    // Has to come before the assignment, so that a trigger refused for lack of ids keeps its own.
    if (id == kNewDBRecordID)
        return false;
    trigger->m_nDBRecordID = id;
    return AddTrigger(trigger);
}

CSCMTrigger* CSCMTriggerList::FetchTriggerAt(unsigned int index) const
{
    // The cast is unchecked, so nothing but CSCMTrigger objects may be put into this list, also
    // through the base class.
    return static_cast<CSCMTrigger*>(GetItemAt(index));
}

void CSCMTriggerList::GetVariousTriggerNumbers(unsigned int& before, unsigned int& afterWithEmail,
                                               unsigned int& afterWithoutEmail) const
{
    before = afterWithEmail = afterWithoutEmail = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMTrigger* trigger = FetchTriggerAt(i);
        if (trigger == nullptr)
            continue;
        // The phase is tested first, so a before-trigger with an e-mail action counts only as
        // before. Each trigger lands in exactly one of the three numbers.
        if (trigger->m_bAfterEvent == 0)
            ++before;
        else if (trigger->HasEmailAction())
            ++afterWithEmail;
        else
            ++afterWithoutEmail;
    }
}

bool CSCMTriggerList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchTriggerAt(i); },
                                     [](const CSCMTrigger& trigger, CKRReqBuffer& b) { trigger.WriteMembersToReqBuffer(b); });
}

bool CSCMTriggerList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // The smallest trigger takes 37 bytes, so 370 bytes left allow a count of at most 10. Each
    // trigger goes through ReadMembersChecked, because the plain override would hide a broken rule
    // or action list and reading would go on from a wrong position.
    return SCMRecord::ReadCheckedList(
        buffer, CSCMTrigger::kMinStoredBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMTrigger>(); },
        [](CSCMTrigger& trigger, CKRReqBuffer& b) { return trigger.ReadMembersChecked(b); },
        [this](CSCMTrigger* trigger) { return AddTrigger(trigger); });
}

void CSCMTriggerList::CopyFrom(const CSCMTriggerList& source)
{
    SCMOwnedList::ReplaceWithClones<CSCMTrigger>(*this, source);
}

CSCMTriggerList* CSCMTriggerList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

// --- CSCMTriggerQuickCheck ---

void CSCMTriggerQuickCheck::ClearChecks()
{
    m_nBeforeMask = 0;
    m_nAfterMask = 0;
}

uint32_t CSCMTriggerQuickCheck::GetEventMask(short code)
{
    // Bit 0 is part of every mask, so asking the quick check about code 0 tells whether the phase
    // has an enabled trigger at all.
    constexpr uint32_t kAnyEvent = 1u << eSCMTriggerEventAll;
    switch (code)
    {
    case eSCMTriggerEventAll:
        return 0xFFFFFFFF;
    case eSCMTriggerEventFileVersionUpdated:
        // Bits 0, 1, 6, 7, 8, 9 and 11: any event, the group itself and its five members. A new
        // member needs its bit here and its case in the list below.
        return 0x00000BC3;
    case eSCMTriggerEventNewFile:
        // Bits 0, 2, 3, 4 and 13: any event, the group itself and its three members.
        return 0x0000201D;
    case eSCMTriggerEventAdd:
    case eSCMTriggerEventAddFromBranch:
    case eSCMTriggerEventShareCreated:
        // The group bit makes a question about code 2 find a trigger on one member. Add gives bits
        // 0, 2 and 3, which is 0x0D.
        return kAnyEvent | (1u << eSCMTriggerEventNewFile) | (1u << code);
    case eSCMTriggerEventCheckIn:
    case eSCMTriggerEventPromoteFrom:
    case eSCMTriggerEventRebase:
    case eSCMTriggerEventRemove:
    case eSCMTriggerEventRestore:
        // The same for group 1: check in gives bits 0, 1 and 6, which is 0x43.
        return kAnyEvent | (1u << eSCMTriggerEventFileVersionUpdated) | (1u << code);
    default:
        // Keeping the low five bits holds the shift within 0 to 31, as a larger or negative one is
        // undefined. Label, code 14, gives 0x4001; code -1 sets bit 31.
        return kAnyEvent | (1u << (static_cast<uint16_t>(code) & 31u));
    }
}

void CSCMTriggerQuickCheck::UpdateCheckWithNewTriggerList(const CSCMTriggerList& list)
{
    // Old bits have to go first, since the loop only adds bits and a removed trigger would
    // otherwise still be reported.
    ClearChecks();
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        const CSCMTrigger* trigger = list.FetchTriggerAt(i);
        if (trigger == nullptr || trigger->m_bEnabled == 0)
            continue;
        (trigger->m_bAfterEvent != 0 ? m_nAfterMask : m_nBeforeMask) |= GetEventMask(trigger->m_nEvent);
    }
}

bool CSCMTriggerQuickCheck::TriggerExistsForEvent(bool after, short code) const
{
    const uint32_t mask = after ? m_nAfterMask : m_nBeforeMask;
    // The shift binds tighter than the &, so the wanted bit is moved to the bottom and then
    // isolated. Codes 32 apart share a bit. True means only that an enabled trigger covers the
    // event; its rules are not looked at here.
    return (mask >> (static_cast<uint16_t>(code) & 31u) & 1u) != 0;
}
