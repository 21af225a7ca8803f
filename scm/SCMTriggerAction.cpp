/*
 * Gives trigger actions their behaviour in memory and their stored form in a CKRReqBuffer. The
 * list writes a class code before each action; on reading, that code picks the class to build, and
 * the new object reads its type member through the base and the rest through its own
 * ReadOwnMembers. Write and read methods are pairs that must handle the same fields in the same
 * order and width. A false from a nested read passes up through the action to the list reader.
 * E-mail and custom field actions own their nested objects through unique_ptr, while the list
 * deletes its actions itself.
 */
#include "SCMTriggerAction.h"

#include "SCMListForms.h"
#include "SCMRecordPattern.h"
#include "SCMTrigger.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace
{

// A has-list or has-value byte.
bool ReadPresence(CKRReqBuffer& buffer)
{
    // The writers here put exactly 0 or 1, so a stored 2 reads as present and goes back out as 1.
    return records::ReadU8(buffer) != 0;
}

} // namespace

// --- CSCMTriggerAction ---

bool CSCMTriggerAction::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The type member is taken as stored, without a check against the class;
    // IsActionValidForTrigger and the list's phase checks later judge by this value.
    m_nType = records::ReadI32(buffer);
    return ReadOwnMembers(buffer);
}

// Writes the type member, which is not the class code that the list puts in front. Both are
// needed: the list reader uses up the first to choose a class, and ReadMembersFromReqBuffer
// expects the second.
void CSCMTriggerAction::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nType);
    WriteOwnMembers(buffer);
}

bool CSCMTriggerAction::IsActionValidForTrigger(const CSCMTrigger* trigger) const
{
    if (trigger == nullptr)
        return true;
    // The phase is read once as a flag, so deny and comment need it clear, and e-mail, custom
    // field and state need it set.
    const bool after = trigger->m_bAfterEvent != 0;
    switch (m_nType)
    {
    case eDeny:
    case eComment:
        return !after;
    case eScript:
        return true;
    case eEmail:
    case eCustomField:
    case eState:
        return after;
    // Reached when a stored type member lies outside 1 to 6, for example 9; such an action is
    // refused in both phases.
    default:
        return false;
    }
}

// --- deny, comment, script, state ---

void CSCMTriggerDenyAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_strMessage;
}

bool CSCMTriggerDenyAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strMessage);
    return true;
}

void CSCMTriggerCommentAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The flag goes out as one byte to match ReadU8 in ReadOwnMembers; a wider write would shift
    // the text that follows.
    buffer += static_cast<unsigned char>(m_bReplace);
    buffer += m_strText;
}

bool CSCMTriggerCommentAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_bReplace = records::ReadU8(buffer);
    buffer.GetDetail(m_strText);
    return true;
}

void CSCMTriggerScriptAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_strScript;
}

bool CSCMTriggerScriptAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strScript);
    return true;
}

void CSCMTriggerStateAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The id comes before the name, and both are stored as given: nothing here checks that they
    // belong to the same state.
    buffer += static_cast<unsigned int>(m_nStateID);
    buffer += m_strStateName;
}

bool CSCMTriggerStateAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_nStateID = records::ReadU32(buffer);
    buffer.GetDetail(m_strStateName);
    return true;
}

// --- CSCMTriggerEmailAction ---

const CKRString& CSCMTriggerEmailAction::GetBuiltInSubjectTemplate()
{
    static const CKRString text("%QSCM_USER% performed a %QSCM_EVENT% on %QSCM_NUMFILES% files");
    return text;
}

const CKRString& CSCMTriggerEmailAction::GetBuiltInBodyTemplate()
{
    static const CKRString text(
        "%QSCM_USER% (%QSCM_CLIENTIP% - %QSCM_CLIENTMACHINE%)\n"
        "performed a %QSCM_EVENT% on %QSCM_NUMFILES% files.\n"
        "This event took place on %QSCM_DATE% at %QSCM_TIME% in the branch %QSCM_BRANCH%.\n"
        "\n"
        "The following files were affected:\n"
        "%QSCM_FILELIST%\n"
        "\n"
        "-----------------------------------------------------------------------\n"
        "This message was sent to you from Drevanta SCM\n"
        "-----------------------------------------------------------------------\n");
    return text;
}

const CKRString& CSCMTriggerEmailAction::GetBuiltInFileListTemplate()
{
    static const CKRString text(
        "%QSCM_REPOSITORY%/%QSCM_FILE%\n"
        "   %QSCM_EVENT% %QSCM_DEFECTNUMBER%%QSCM_SOURCEBRANCH% - "
        "%QSCM_SHAREREPOSITORY%%QSCM_OLDFILENAME%%QSCM_LABEL%\n"
        "   Comment: %QSCM_COMMENT%\n");
    return text;
}

unsigned int CSCMTriggerEmailAction::GetEmailRecipientCount() const
{
    return m_pRecipients ? m_pRecipients->GetCount() : 0;
}

CKRMailRecipient* CSCMTriggerEmailAction::GetEmailRecipientAt(unsigned int index) const
{
    return m_pRecipients ? m_pRecipients->GetRecipientAt(index) : nullptr;
}

bool CSCMTriggerEmailAction::EmailRecipientsContainsUser(const CKRString& name) const
{
    // Recipient indexes run from 1 to the count. Without a list the count is 0, so the loop does
    // not run and the answer is false.
    for (unsigned int i = 1; i <= GetEmailRecipientCount(); ++i)
    {
        const CKRMailRecipient* recipient = GetEmailRecipientAt(i);
        if (recipient != nullptr && recipient->m_strName.Compare(name, true) == 0)
            return true;
    }
    return false;
}

void CSCMTriggerEmailAction::SetEmailRecipientList(CKRMailRecipientList* list)
{
    // Passing the list already held must do nothing: reset would delete it and leave the action
    // pointing at freed memory.
    if (list != m_pRecipients.get())
        m_pRecipients.reset(list);
}

bool CSCMTriggerEmailAction::AddEmailRecipient(CKRMailRecipient* recipient)
{
    if (recipient == nullptr)
        return false;
    // The list is made only when the first recipient arrives, so an action that never had one is
    // stored with presence byte 0.
    if (!m_pRecipients)
    {
        m_pRecipients.reset(new (std::nothrow) CKRMailRecipientList);
        if (!m_pRecipients)
            return false;
    }
    return m_pRecipients->AddRecipientToList(recipient);
}

bool CSCMTriggerEmailAction::AddEmailRecipientAndSetRecordID(CKRMailRecipient* recipient)
{
    if (recipient == nullptr)
        return false;
    // The new id is worked out before recipient joins the list, so its own old id plays no part.
    // With ids 3 and 7 held, it gets 8.
    const uint32_t id = SCMRecord::NextRecordIDAfterHighest(GetEmailRecipientCount(),
                                                            [this](uint32_t i) { return GetEmailRecipientAt(i); });
    if (id == kNewDBRecordID)
        return false;
    // The id is set only after the check above, which keeps recipient unchanged when no id is
    // left.
    recipient->m_nDBRecordID = id;
    return AddEmailRecipient(recipient);
}

CKRString CSCMTriggerEmailAction::GetEmailSubjectTemplate() const
{
    return m_nTemplateMarker == kBuiltInTemplates ? GetBuiltInSubjectTemplate() : m_strSubjectTemplate;
}

CKRString CSCMTriggerEmailAction::GetEmailBodyTemplate() const
{
    return m_nTemplateMarker == kBuiltInTemplates ? GetBuiltInBodyTemplate() : m_strBodyTemplate;
}

CKRString CSCMTriggerEmailAction::GetEmailBodyFileListTemplate() const
{
    return m_nTemplateMarker == kBuiltInTemplates ? GetBuiltInFileListTemplate() : m_strFileListTemplate;
}

// Turns the built-in templates into stored ones before a setter changes one of them. Without this
// step, changing only the subject would move the marker off -2 and leave the body and file list on
// whatever their members hold. Once the marker is anything but -2 it returns at once, so texts set
// earlier are not overwritten.
void CSCMTriggerEmailAction::TakeBuiltInTemplates()
{
    if (m_nTemplateMarker != kBuiltInTemplates)
        return;
    m_nTemplateMarker = kStoredTemplates;
    m_strSubjectTemplate = GetBuiltInSubjectTemplate();
    m_strBodyTemplate = GetBuiltInBodyTemplate();
    m_strFileListTemplate = GetBuiltInFileListTemplate();
}

void CSCMTriggerEmailAction::SetEmailSubjectTemplate(const CKRString& text)
{
    // Must come before the assignment: on a built-in action it fills all three members, and would
    // overwrite the new subject if called after it.
    TakeBuiltInTemplates();
    m_strSubjectTemplate = text;
}

void CSCMTriggerEmailAction::SetEmailBodyTemplate(const CKRString& text)
{
    TakeBuiltInTemplates();
    m_strBodyTemplate = text;
}

void CSCMTriggerEmailAction::SetEmailBodyFileListTemplate(const CKRString& text)
{
    TakeBuiltInTemplates();
    m_strFileListTemplate = text;
}

void CSCMTriggerEmailAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The presence byte tells the reader whether a list follows. An empty list still counts as
    // present, so it stays distinct from no list.
    buffer += static_cast<unsigned char>(m_pRecipients ? 1 : 0);
    if (m_pRecipients)
        m_pRecipients->WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_nOption1);
    buffer += static_cast<unsigned char>(m_nOption2);
    buffer += static_cast<unsigned char>(m_nOption3);
    // The marker goes out as 32 unsigned bits, so -2 is stored as 4294967294; the cast to int32_t
    // in ReadOwnMembers turns it back into -2.
    buffer += static_cast<unsigned int>(m_nTemplateMarker);
    // The three members are written even while the marker is -2, because the reader takes three
    // strings whatever the marker says. They are the members themselves, not the built-in texts
    // that the getters would return.
    buffer += m_strSubjectTemplate;
    buffer += m_strBodyTemplate;
    buffer += m_strFileListTemplate;
}

bool CSCMTriggerEmailAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    // Drops any list from before, so that a stored absent list leaves the action with none.
    m_pRecipients.reset();
    if (ReadPresence(buffer))
    {
        // A stored list is always given a list, even one stored as absent.
        m_pRecipients.reset(new (std::nothrow) CKRMailRecipientList);
        if (!m_pRecipients)
            return false;
        // On failure the options, marker and templates are not read and keep their former values,
        // while the list made above stays with the action.
        if (!SCMRecord::ReadNestedList(buffer, [this](CKRReqBuffer& b) { return m_pRecipients->ReadFromReqBuffer(b); }))
            return false;
    }
    m_nOption1 = records::ReadU8(buffer);
    m_nOption2 = records::ReadU8(buffer);
    m_nOption3 = records::ReadU8(buffer);
    m_nTemplateMarker = static_cast<int32_t>(records::ReadU32(buffer));
    buffer.GetDetail(m_strSubjectTemplate);
    buffer.GetDetail(m_strBodyTemplate);
    buffer.GetDetail(m_strFileListTemplate);
    return true;
}

// --- CSCMTriggerCustomFieldAction ---

CSCMTriggerCustomFieldAction::CSCMTriggerCustomFieldAction()
    : CSCMTriggerAction(eCustomField),
      m_relativeDateTime(kSCMDTMediatorDateSaved, kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0, 0, nullptr)
{
}

void CSCMTriggerCustomFieldAction::SetCustomFieldValue(CSCMCustomFieldValue* value)
{
    if (value != m_pValue.get())
        m_pValue.reset(value);
}

// Refreshes a Date/Time value in place and returns it. The action keeps ownership, and the pointer
// lasts until the value is replaced by SetCustomFieldValue or a read. Values of other types are
// returned untouched.
CSCMCustomFieldValue* CSCMTriggerCustomFieldAction::GetCustomFieldValue()
{
    if (m_pValue && m_pValue->GetType() == CSCMCustomField::eSCMCFTypeDateTime)
    {
        std::unique_ptr<CVKDateTime> now(m_relativeDateTime.CreateDefaultValueFromSavedSettings());
        // Starts out holding no value and stays so when the setting yields no date-time or an
        // unset one, so an earlier result does not linger.
        CSCMCustomFieldValue::Value value;
        if (now && now->IsDateTimeSet())
            value = *now;
        // Copying into the held object keeps its address and field id; only the date-time changes.
        // GetStoredCustomFieldValue and WriteOwnMembers then see this latest result.
        m_pValue->CopyFrom(CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeDateTime, m_pValue->GetFieldID(), value));
    }
    return m_pValue.get();
}

void CSCMTriggerCustomFieldAction::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The relative setting is written for every field type, not just Date/Time, and the reader
    // takes it unconditionally too. The value follows as held, without being recomputed.
    m_relativeDateTime.WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(m_pValue ? 1 : 0);
    if (m_pValue)
        m_pValue->WriteToReqBuffer(buffer);
}

bool CSCMTriggerCustomFieldAction::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_relativeDateTime.ReadMembersFromReqBuffer(buffer);
    m_pValue.reset();
    if (!ReadPresence(buffer))
        return true;
    // Read into a local first, so a value of unknown type is destroyed on return and the action is
    // left with none.
    auto value = std::make_unique<CSCMCustomFieldValue>();
    value->ReadFromReqBuffer(buffer);
    // The bytes of a value of unknown type cannot be measured: what follows
    // would be read out of step.
    if (!CSCMCustomFieldValue::IsKnownType(value->GetType()))
        return false;
    m_pValue = std::move(value);
    return true;
}

// --- CSCMTriggerActionList ---

CSCMTriggerActionList::~CSCMTriggerActionList()
{
    // Runs while the LList base is still whole, since the contents are reached through its count
    // and items.
    EmptyListAndDeleteContents();
}

// Maps a class code to a new object whose type member starts out equal to that code. A new action
// class needs its case here, or its stored form cannot be read back. Null can also mean that
// memory ran out.
CSCMTriggerAction* CSCMTriggerActionList::AllocateObjectFromType(int type)
{
    switch (type)
    {
    case CSCMTriggerAction::eDeny: return new (std::nothrow) CSCMTriggerDenyAction;
    case CSCMTriggerAction::eComment: return new (std::nothrow) CSCMTriggerCommentAction;
    case CSCMTriggerAction::eScript: return new (std::nothrow) CSCMTriggerScriptAction;
    case CSCMTriggerAction::eEmail: return new (std::nothrow) CSCMTriggerEmailAction;
    case CSCMTriggerAction::eCustomField: return new (std::nothrow) CSCMTriggerCustomFieldAction;
    case CSCMTriggerAction::eState: return new (std::nothrow) CSCMTriggerStateAction;
    default: return nullptr;
    }
}

bool CSCMTriggerActionList::AddTriggerAction(CSCMTriggerAction* action)
{
    return action != nullptr && records::AppendItem(*this, action);
}

const CSCMTriggerAction* CSCMTriggerActionList::FetchTriggerActionAt(unsigned int index) const
{
    return FetchTriggerActionAtNonConst(index);
}

CSCMTriggerAction* CSCMTriggerActionList::FetchTriggerActionAtNonConst(unsigned int index) const
{
    // Index 0 is refused because positions start at 1; with three actions held, 1 to 3 are
    // accepted and 4 gives null.
    if (index == 0 || index > GetCount())
        return nullptr;
    return records::ItemAt<CSCMTriggerAction>(*this, index);
}

void CSCMTriggerActionList::RemoveAndDeleteAction(CSCMTriggerAction*& action)
{
    if (action == nullptr)
        return;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (records::ItemAt<CSCMTriggerAction>(*this, i) == action)
        {
            // The slot goes before the object is deleted, so the list does not hold a dangling
            // pointer. The return that follows matters too, as the positions have changed and
            // action is now null.
            RemoveItemsAt(1, i);
            delete action;
            action = nullptr;
            return;
        }
}

void CSCMTriggerActionList::EmptyListAndDeleteContents()
{
    // The unsigned index stops at 0 and does not wrap; an empty list skips the loop.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete records::ItemAt<CSCMTriggerAction>(*this, i);
    RemoveItemsAt(GetCount(), 1);
}

// Goes by the type member, as IsActionValidForTrigger does, not by the class. Script, deny and
// comment do not count, and one offending action is enough for true.
bool CSCMTriggerActionList::DoesListContainActionsInvalidForPreTriggers() const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMTriggerAction* action = FetchTriggerActionAt(i))
            switch (action->m_nType)
            {
            case 0:
            case CSCMTriggerAction::eEmail:
            case CSCMTriggerAction::eCustomField:
            case CSCMTriggerAction::eState:
                return true;
            default:
                break;
            }
    return false;
}

bool CSCMTriggerActionList::DoesListContainActionsInvalidForPostTriggers() const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMTriggerAction* action = FetchTriggerActionAt(i);
            action != nullptr && (action->m_nType == CSCMTriggerAction::eDeny || action->m_nType == CSCMTriggerAction::eComment))
            return true;
    return false;
}

bool CSCMTriggerActionList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchTriggerActionAt(i); },
                                     [](const CSCMTriggerAction& action, CKRReqBuffer& b) {
                                         // The class code, not the type member, goes in front. A
                                         // deny action whose type member was read as 9 is written
                                         // as 1 and then 9, so the factory can still build it.
                                         b += static_cast<int>(action.GetClassType());
                                         action.WriteMembersToReqBuffer(b);
                                     });
}

bool CSCMTriggerActionList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // An entry takes at least 12 bytes, so a count of 9 cannot fit in 100 bytes. The callbacks
    // build an action from its code, let it read its members and append it through
    // AddTriggerAction.
    return SCMRecord::ReadCheckedList(
        buffer, kMinEntryBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer& b) { return std::unique_ptr<CSCMTriggerAction>(AllocateObjectFromType(records::ReadI32(b))); },
        [](CSCMTriggerAction& action, CKRReqBuffer& b) { return action.ReadMembersFromReqBuffer(b); },
        [this](CSCMTriggerAction* action) { return AddTriggerAction(action); });
}
