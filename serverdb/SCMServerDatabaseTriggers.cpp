// "SCMTRIGS2.SDB": the server's triggers (versions 1 to 3; the oldest
// servers kept them in "SCMTRIGS.SDB"), with the form of a trigger action
// inside the file. A file below version 3 is written as version 3 to
// "SCMTRIGS2.SDB" when read; the older file stays where it is.
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"
#include "SCMServerListWrite.h"
#include "SCMServerRuleLists.h"

#include "SCMFieldValueRules.h"
#include "SCMTrigger.h"
#include "SCMTriggerAction.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// Converts the trigger list to and from its file body, including the rules and actions each
// trigger owns. ReadTriggerList picks the file, ReadTriggerListFile hands the body and its stored
// version to ReadTriggers, and that version decides the path: version 1 goes through the legacy
// rule and action readers, later ones through two rule lists and an action list. The writer knows
// the newest form alone, so an upgrade is a read in the old form followed by a normal write.
// Fields follow each other without markers, so each reader must consume exactly what its version
// stored.
const char* const kTriggersFileName = "SCMTRIGS2.SDB";
const char* const kOlderTriggersFileName = "SCMTRIGS.SDB";
constexpr char kTriggersLetter = 'G';
constexpr signed char kTriggersVersion = 3;
// Field id of the text rule that a version-1 trigger's rule text becomes.
constexpr uint32_t kLegacyRuleFieldID = 4;

// Stored flags that pass through here become 0 or 1, so a byte of 5 is kept as 1. Several other
// option bytes of a trigger are copied raw instead.
uint8_t Flag(uint8_t value)
{
    return value != 0 ? 1 : 0;
}

// --- recipients of an e-mail action ---

// The recipient form of a file of the version: the record base, name,
// address, type, second value and flag, and from version 3 on a u32.
CKRMailRecipient* ReadRecipient(CKRReqBuffer& buffer, signed char version)
{
    // The recipient is held by a unique_ptr until it is returned, so an exception in the middle of
    // a record frees it. The caller owns the returned pointer.
    auto recipient = std::make_unique<CKRMailRecipient>();
    if (version >= 3) {
        recipient->ReadMembersFromReqBuffer(buffer);
        return recipient.release();
    }
    // The qualified call reads the base part alone. The recipient's own reader would also take the
    // u32 that files below version 3 do not have, and so eat into the next record.
    recipient->CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(recipient->m_strName);
    buffer.GetDetail(recipient->m_strAddress);
    recipient->m_nMailSystem = records::ReadI16(buffer);
    recipient->m_nRecipientKind = records::ReadI16(buffer);
    recipient->m_bNotSendable = records::ReadU8(buffer);
    return recipient.release();
}

// Smallest recipient of an action: base, two empty strings, two i16, a flag.
constexpr unsigned int kSmallestRecipientBytes = 6 + 4 + 4 + 2 + 2 + 1;

// Reads the recipients, three options, the template marker and three texts, in the order
// WriteEmailMembers stores them. The recipient list is optional, and its absence can be stored in
// two ways: a zero lead byte, or a nonzero one followed by a count of -1.
void ReadEmailMembers(CKRReqBuffer& buffer, signed char version, CSCMTriggerEmailAction& action)
{
    if (records::ReadU8(buffer) != 0) {
        const int32_t count = records::ReadI32(buffer);
        if (count != -1) {
            // The sign is tested before the cast, since -2 would turn into 4294967294. The size
            // test then refuses a damaged count before the loop: at 19 bytes for the smallest
            // recipient, a count of 100 needs at least 1900 bytes.
            if (count < 0 || !buffer.CheckCountFits(static_cast<uint32_t>(count), kSmallestRecipientBytes))
                throw 0;
            auto recipients = std::make_unique<CKRMailRecipientList>();
            for (int32_t i = 0; i < count; ++i) {
                std::unique_ptr<CKRMailRecipient> recipient(ReadRecipient(buffer, version));
                // A recipient the list refuses is deleted by its unique_ptr and reading goes on,
                // because its bytes have already been consumed. Only a damaged count fails the
                // read here.
                if (recipients->AddRecipientToList(recipient.get()))
                    recipient.release();
            }
            action.SetEmailRecipientList(recipients.release());
        }
    }
    action.m_nOption1 = records::ReadU8(buffer);
    action.m_nOption2 = records::ReadU8(buffer);
    action.m_nOption3 = records::ReadU8(buffer);
    const int32_t marker = records::ReadI32(buffer);
    CKRString subject, body, fileList;
    // The three texts are in the file whatever the marker says, so they are read into locals
    // first. With the built-in marker they are then dropped, but skipping the reads would leave
    // the buffer short of the next action.
    buffer.GetDetail(subject);
    buffer.GetDetail(body);
    buffer.GetDetail(fileList);
    action.m_nTemplateMarker = marker;
    if (marker != CSCMTriggerEmailAction::kBuiltInTemplates) {
        action.SetEmailSubjectTemplate(subject);
        action.SetEmailBodyTemplate(body);
        action.SetEmailBodyFileListTemplate(fileList);
    }
}

void WriteEmailMembers(CKRReqBuffer& buffer, const CSCMTriggerEmailAction& action)
{
    const CKRMailRecipientList* recipients = action.GetEmailRecipientList();
    buffer += static_cast<unsigned char>(recipients != nullptr ? 1 : 0);
    if (recipients != nullptr)
        recipients->WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned char>(action.m_nOption1);
    buffer += static_cast<unsigned char>(action.m_nOption2);
    buffer += static_cast<unsigned char>(action.m_nOption3);
    buffer += static_cast<int>(action.m_nTemplateMarker);
    // With built-in templates three empty strings take the place of the texts. They keep the
    // record in the fixed form ReadEmailMembers expects.
    const bool builtIn = action.m_nTemplateMarker == CSCMTriggerEmailAction::kBuiltInTemplates;
    buffer += builtIn ? CKRString() : action.GetEmailSubjectTemplate();
    buffer += builtIn ? CKRString() : action.GetEmailBodyTemplate();
    buffer += builtIn ? CKRString() : action.GetEmailBodyFileListTemplate();
}

// --- custom field action ---

void ReadCustomFieldMembers(CKRReqBuffer& buffer, signed char version, CSCMTriggerCustomFieldAction& action)
{
    // Below version 3 there is neither a relative date nor a byte telling whether a value follows,
    // so a value is taken to be there. From version 3 on, the byte can end the record early.
    bool hasValue = true;
    if (version >= 3) {
        action.m_relativeDateTime.ReadMembersFromReqBuffer(buffer);
        hasValue = records::ReadU8(buffer) != 0;
    }
    if (!hasValue)
        return;
    // Type, field id and presence lead the value; the bytes of a present
    // value of unknown type cannot be measured.
    const unsigned int start = buffer.m_nPosition;
    // A look ahead over 12 bytes: type, field id and presence. The position is then set back,
    // because ReadFromReqBuffer reads the same three values itself.
    const int32_t type = records::ReadI32(buffer);
    records::ReadU32(buffer);
    const int32_t presence = records::ReadI32(buffer);
    buffer.m_nPosition = start;
    // A presence of -1 means that no value bytes follow, so even an unknown type can be passed
    // over. In the other case its length is unknown and the read has to fail.
    if (presence != -1 && !CSCMCustomFieldValue::IsKnownType(type))
        throw 0;
    auto value = std::make_unique<CSCMCustomFieldValue>();
    // If the value cannot be read, the action is left without it and the unique_ptr frees the
    // object. Ownership passes to the action only on success.
    if (value->ReadFromReqBuffer(buffer))
        action.SetCustomFieldValue(value.release());
}

// Always writes the version 3 form: the relative date, then a byte for the presence of a value,
// then the value itself. The byte is what ReadCustomFieldMembers takes as hasValue.
void WriteCustomFieldMembers(CKRReqBuffer& buffer, const CSCMTriggerCustomFieldAction& action)
{
    action.m_relativeDateTime.WriteMembersToReqBuffer(buffer);
    const CSCMCustomFieldValue* value = action.GetStoredCustomFieldValue();
    buffer += static_cast<unsigned char>(value != nullptr ? 1 : 0);
    if (value != nullptr)
        value->WriteToReqBuffer(buffer);
}

// --- triggers ---

// The rule text and flags of a version-1 trigger as its one pre-condition.
CSCMRule* ReadLegacyRule(CKRReqBuffer& buffer)
{
    // The rule is built with the fixed field id because the old form stores just a text and two
    // flags. The caller takes ownership.
    auto rule = std::make_unique<CSCMTextRule>(kLegacyRuleFieldID);
    buffer.GetDetail(rule->m_strText);
    rule->m_bRegularExpression = Flag(records::ReadU8(buffer));
    rule->m_bMatchCase = Flag(records::ReadU8(buffer));
    return rule.release();
}

// The one action of a version-1 trigger: a script, or e-mail to the
// recipients stored with it (a script's recipients are read and dropped).
void ReadLegacyActionBlock(CKRReqBuffer& buffer, CSCMTrigger& trigger)
{
    // This byte selects which action the trigger gets, not which fields are stored. The command,
    // recipients, options and texts are read in both cases.
    const bool email = records::ReadU8(buffer) != 0;
    CKRString command;
    buffer.GetDetail(command);
    if (!email) {
        auto script = std::make_unique<CSCMTriggerScriptAction>();
        script->m_strScript = command;
        trigger.AddAction(script.release());
    }
    // The e-mail action is built for a script trigger too, as a place to read the remaining fields
    // into. Returning after the script would leave those bytes to be read as the next trigger.
    auto action = std::make_unique<CSCMTriggerEmailAction>();
    const uint32_t count = records::ReadU32(buffer);
    if (!buffer.CheckCountFits(count, serverdb::kSmallestDeletedFirstRecipientBytes))
        throw 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Version 1 triggers store recipients in a form of their own, so ReadRecipient cannot be
        // used here, and the size check above uses the minimum that belongs to this form.
        std::unique_ptr<CKRMailRecipient> recipient = serverdb::ReadDeletedFirstRecipient(buffer, false);
        if (action->AddEmailRecipient(recipient.get()))
            recipient.release();
    }
    action->m_nOption1 = records::ReadU8(buffer);
    action->m_nOption2 = records::ReadU8(buffer);
    action->m_nOption3 = records::ReadU8(buffer);
    action->m_nTemplateMarker = records::ReadI32(buffer);
    CKRString subject, body, fileList;
    buffer.GetDetail(subject);
    buffer.GetDetail(body);
    buffer.GetDetail(fileList);
    // Unlike ReadEmailMembers, this sets the texts whatever the marker is. If the marker is the
    // built-in one, WriteEmailMembers stores empty strings instead of them.
    action->SetEmailSubjectTemplate(subject);
    action->SetEmailBodyTemplate(body);
    action->SetEmailBodyFileListTemplate(fileList);
    // For a script trigger the action is not handed over and is destroyed here, together with the
    // recipients it collected.
    if (email)
        trigger.AddAction(action.release());
}

// Smallest action: its type and, at most, nothing else.
constexpr unsigned int kSmallestActionBytes = 4;

// The count is checked against the bytes left before any action is read. An action that comes back
// null or that the list refuses is dropped without failing the read, whereas a trigger refused by
// its list ends it.
void ReadActions(CKRReqBuffer& buffer, signed char version, CSCMTriggerActionList& actions)
{
    const uint32_t count = records::ReadU32(buffer);
    if (!buffer.CheckCountFits(count, kSmallestActionBytes))
        throw 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<CSCMTriggerAction> action(
            CSCMServerDatabase::ReadOneCSCMTriggerActionFromBuffer(buffer, version, kTriggersLetter));
        if (action && actions.AddTriggerAction(action.get()))
            action.release();
    }
}

void ReadTriggers(CKRReqBuffer& buffer, signed char version, CSCMTriggerList& list)
{
    // The list is replaced, not merged: what it held before is gone even if the read fails later.
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto trigger = std::make_unique<CSCMTrigger>();
        trigger->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(trigger->m_strName);
        trigger->m_nValue = records::ReadU32(buffer);
        buffer.GetDetail(trigger->m_strDescription);
        trigger->m_nOptionA = records::ReadU8(buffer);
        // In version 1 the rule text and its flags sit between option A and the after-event byte,
        // so they must be read at this point. The rule waits in a unique_ptr until the remaining
        // fields are read and is attached further down.
        std::unique_ptr<CSCMRule> legacyRule(version == 1 ? ReadLegacyRule(buffer) : nullptr);
        trigger->m_bAfterEvent = records::ReadU8(buffer);
        trigger->m_nEvent = records::ReadI16(buffer);
        trigger->m_bEnabled = records::ReadU8(buffer);
        trigger->m_nOptionB = records::ReadU8(buffer);
        if (version == 1) {
            ReadLegacyActionBlock(buffer, *trigger);
            trigger->AddPreConditionRule(legacyRule.release());
        } else {
            // Pre-conditions, trigger-when rules and actions are read in that order into locals,
            // and the trigger gets them once all three have been read. The locals end with this
            // block, so the setters must take over the contents and not keep the addresses.
            CSCMRuleList preConditions, triggerWhen;
            CSCMTriggerActionList actions;
            serverdb::ReadRules(buffer, version, kTriggersLetter, preConditions);
            serverdb::ReadRules(buffer, version, kTriggersLetter, triggerWhen);
            ReadActions(buffer, version, actions);
            trigger->SetPreConditionRules(&preConditions);
            trigger->SetTriggerWhenRules(&triggerWhen);
            trigger->SetActionList(&actions);
        }
        // The trigger still belongs to the unique_ptr here, so a refusal deletes it while the
        // exception ends the read. Release comes after acceptance.
        if (!list.AddTrigger(trigger.get()))
            throw 1;
        trigger.release();
    }
}

// The count comes from the collected actions rather than from the list. It must equal the number
// of records written, since ReadActions loops by it.
void WriteActions(CKRReqBuffer& buffer, const CSCMTriggerActionList& actions)
{
    const auto held = serverdb::RecordsToWrite(actions.GetCount(),
                                               [&actions](unsigned int i) { return actions.FetchTriggerActionAt(i); });
    buffer += static_cast<unsigned int>(held.size());
    for (const CSCMTriggerAction* action : held)
        CSCMServerDatabase::WriteOneCSCMTriggerActionToBuffer(action, buffer, kTriggersLetter);
}

}  // namespace

// Reads the type, creates the matching object and fills it in the form of the given version. It
// returns null for a type that the list class cannot create, and otherwise an object the caller
// owns. The members of an unknown type are not skipped, as their length is not stored.
CSCMTriggerAction* CSCMServerDatabase::ReadOneCSCMTriggerActionFromBuffer(CKRReqBuffer& buffer, signed char version,
                                                                          char /*letter*/)
{
    const int32_t type = records::ReadI32(buffer);
    std::unique_ptr<CSCMTriggerAction> action(CSCMTriggerActionList::AllocateObjectFromType(type));
    // Read before the null test, so that the header is consumed for an unknown type as well: 8
    // bytes below version 3, 4 bytes from version 3 on.
    if (version < 3)
        records::ReadU32(buffer);  // a value of the older forms, not kept
    if (!action)
        return nullptr;
    // The casts below are unchecked and rely on AllocateObjectFromType having returned the class
    // that belongs to the type number.
    switch (type) {
    case CSCMTriggerAction::eDeny:
        buffer.GetDetail(static_cast<CSCMTriggerDenyAction&>(*action).m_strMessage);
        break;
    case CSCMTriggerAction::eComment: {
        auto& comment = static_cast<CSCMTriggerCommentAction&>(*action);
        comment.m_bReplace = Flag(records::ReadU8(buffer));
        buffer.GetDetail(comment.m_strText);
        break;
    }
    case CSCMTriggerAction::eScript:
        buffer.GetDetail(static_cast<CSCMTriggerScriptAction&>(*action).m_strScript);
        break;
    case CSCMTriggerAction::eEmail:
        ReadEmailMembers(buffer, version, static_cast<CSCMTriggerEmailAction&>(*action));
        break;
    case CSCMTriggerAction::eCustomField:
        ReadCustomFieldMembers(buffer, version, static_cast<CSCMTriggerCustomFieldAction&>(*action));
        break;
    // Every type that can be created but has no case above is treated as a state action. A new
    // action class needs its own case here and its own branch in the writer, or it would be cast
    // to the wrong type.
    default: {
        auto& state = static_cast<CSCMTriggerStateAction&>(*action);
        state.m_nStateID = records::ReadU32(buffer);
        buffer.GetDetail(state.m_strStateName);
        break;
    }
    }
    return action.release();
}

// Null writes nothing at all, not even a type, so a caller that stores a count must not count null
// entries. The form is that of version 3, without the extra u32 that older actions carry after the
// type.
void CSCMServerDatabase::WriteOneCSCMTriggerActionToBuffer(const CSCMTriggerAction* action, CKRReqBuffer& buffer,
                                                           char /*letter*/)
{
    if (action == nullptr)
        return;
    // The type the members below belong to, so that a reader reads them in step.
    buffer += static_cast<int>(action->GetClassType());
    // The branch is chosen by class while the reader chooses by type number, so GetClassType must
    // agree with the class for the members to be read back correctly.
    if (const auto* deny = dynamic_cast<const CSCMTriggerDenyAction*>(action)) {
        buffer += deny->m_strMessage;
    } else if (const auto* comment = dynamic_cast<const CSCMTriggerCommentAction*>(action)) {
        buffer += static_cast<unsigned char>(Flag(comment->m_bReplace));
        buffer += comment->m_strText;
    } else if (const auto* script = dynamic_cast<const CSCMTriggerScriptAction*>(action)) {
        buffer += script->m_strScript;
    } else if (const auto* email = dynamic_cast<const CSCMTriggerEmailAction*>(action)) {
        WriteEmailMembers(buffer, *email);
    } else if (const auto* field = dynamic_cast<const CSCMTriggerCustomFieldAction*>(action)) {
        WriteCustomFieldMembers(buffer, *field);
    } else if (const auto* state = dynamic_cast<const CSCMTriggerStateAction*>(action)) {
        buffer += static_cast<unsigned int>(state->m_nStateID);
        buffer += state->m_strStateName;
    }
}

bool CSCMServerDatabase::ReadTriggerListFile(const CKRString& path, CSCMTriggerList& list,
                                             unsigned int& rememberedCRC, bool allowOld, int analysisMode)
{
    // The writing lambda receives its target from the helper instead of reusing path, because path
    // may name the older file. It writes the list that the reading lambda has just filled, so a
    // version 1 rule text goes out as an ordinary pre-condition rule.
    return serverdb::ReadOptionalDbFileAndUpgrade(
        path, kTriggersFileName, kTriggersLetter, kTriggersVersion, allowOld, rememberedCRC, "ReadTriggerListFile", analysisMode,
        [&list](CKRReqBuffer& buffer, signed char stored) { ReadTriggers(buffer, stored, list); },
        [&](const CKRString& target) { return WriteTriggerListFile(target, list, rememberedCRC, false); });
}

bool CSCMServerDatabase::WriteTriggerListFile(const CKRString& path, const CSCMTriggerList& list,
                                              unsigned int& rememberedCRC, bool /*flag*/)
{
    // The whole body is built in memory first. An exception from any record is logged and becomes
    // a false result before WriteDbFile has been reached.
    try {
        CKRReqBuffer buffer;
        const auto triggers =
            serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchTriggerAt(i); });
        buffer += static_cast<unsigned int>(triggers.size());
        for (const CSCMTrigger* trigger : triggers) {
            // Field order and widths match what ReadTriggers expects for version 2 and later, for
            // example the event as 16 bits. Adding or widening a field needs a new version number
            // and a branch in the reader.
            buffer += static_cast<unsigned int>(trigger->GetDBRecordID());
            buffer += trigger->m_strName;
            buffer += static_cast<unsigned int>(trigger->m_nValue);
            buffer += trigger->m_strDescription;
            buffer += static_cast<unsigned char>(trigger->m_nOptionA);
            buffer += static_cast<unsigned char>(trigger->m_bAfterEvent);
            buffer += static_cast<short>(trigger->m_nEvent);
            buffer += static_cast<unsigned char>(trigger->m_bEnabled);
            buffer += static_cast<unsigned char>(trigger->m_nOptionB);
            serverdb::WriteRules(trigger->m_preConditionRules, buffer, kTriggersLetter);
            serverdb::WriteRules(trigger->m_triggerWhenRules, buffer, kTriggersLetter);
            WriteActions(buffer, trigger->m_actions);
        }
        return WriteDbFile(path, kTriggersVersion, kTriggersLetter, buffer, rememberedCRC, false, false,
                           "WriteTriggerListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteTriggerListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadTriggerList(CSCMTriggerList& list, int analysisMode)
{
    CKRString path = DbFilePath(kTriggersFileName);
    // The older name is used only if the current file is missing and the older one exists. With
    // both present the older is ignored; with neither, path keeps the current name and the missing
    // file is left to the helper.
    if (serverdb::IsMissing(path)) {
        const CKRString older = DbFilePath(kOlderTriggersFileName);
        if (!serverdb::IsMissing(older))
            path = older;
    }
    // The CRC slot is that of the current file, even when the older one is being read.
    return ReadTriggerListFile(path, list, RememberedCRC(kTriggersFile), true, analysisMode);
}

bool CSCMServerDatabase::WriteTriggerList(const CSCMTriggerList& list)
{
    // Saves go to the current name whichever file the list came from, so the next ReadTriggerList
    // finds this file first.
    return WriteTriggerListFile(DbFilePath(kTriggersFileName), list, RememberedCRC(kTriggersFile), false);
}
