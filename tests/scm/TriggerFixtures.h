// Records for the trigger, named filter and report tests: the bytes the
// independent encoder trigger_image.py prints for a case, the trigger it
// calls "full-trigger" built through the classes, and reader helpers.
#pragma once

#include "SCMFieldValueRules.h"
#include "SCMTrigger.h"
#include "SCMUserDateTimeRules.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "WrittenForm.h"

#include <string>

namespace TriggerFixtures
{

// The bytes trigger_image.py prints for a case.
inline ByteImage EncoderImage(const std::string& which)
{
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/scm/trigger_image.py' " + which);
}

// Reads image into record with its checked reader (ReadMembersChecked, a
// list's ReadFromReqBuffer or an action's ReadMembersFromReqBuffer); the
// reader's answer.
template <class T>
bool ReadImage(T& record, const ByteImage& image, bool strict = false)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    buffer.m_bStrict = strict;
    if constexpr (requires { record.ReadMembersChecked(buffer); })
        return record.ReadMembersChecked(buffer);
    else if constexpr (requires { record.ReadFromReqBuffer(buffer); })
        return record.ReadFromReqBuffer(buffer);
    else
        return record.ReadMembersFromReqBuffer(buffer);
}

// Feeds every truncation and every flipped byte of a list form to a fresh
// List, which reads it and writes what it read.
template <class List>
void ReadEveryDamagedForm(const ByteImage& image)
{
    auto read = [](CKRReqBuffer& buffer) {
        List target;
        target.ReadFromReqBuffer(buffer);
        Written(target);
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

inline CKRMailRecipient* Recipient(uint32_t id, const char* name, const char* address, int16_t system, int16_t kind)
{
    auto* recipient = new CKRMailRecipient(name, address, system, kind);
    recipient->m_nDBRecordID = id;
    return recipient;
}

// The trigger of trigger_image.py "full-trigger".
inline void FillFullTrigger(CSCMTrigger& trigger)
{
    trigger.m_nDBRecordID = 7;
    trigger.m_bRequiresDbSave = 1;
    trigger.m_strName = "Notify";
    trigger.m_nValue = 0x12345678;
    trigger.m_strDescription = "On check in";
    trigger.m_nOptionA = 5;
    trigger.m_nEvent = eSCMTriggerEventCheckIn;
    trigger.m_nOptionB = 2;
    trigger.m_nOptionC = 3;

    auto* text = new CSCMTextRule(4);
    text->m_strText = "*.c";
    text->m_bMatchCase = 1;
    trigger.AddPreConditionRule(text);
    auto* user = new CSCMUserRule(18);
    user->m_users.AddStringToList("alice");
    trigger.AddTriggerWhenRule(user);

    auto* deny = new CSCMTriggerDenyAction;
    deny->m_strMessage = "Not now";
    trigger.AddAction(deny);
    auto* comment = new CSCMTriggerCommentAction;
    comment->m_bReplace = 1;
    comment->m_strText = "[checked]";
    trigger.AddAction(comment);
    auto* script = new CSCMTriggerScriptAction;
    script->m_strScript = "/usr/local/bin/notify %QSCM_FILE%";
    trigger.AddAction(script);

    auto* email = new CSCMTriggerEmailAction;
    email->AddEmailRecipient(Recipient(1, "Alice", "alice@example.org", 1, 1));
    email->AddEmailRecipient(Recipient(2, "Bob", "bob@example.org", 3, 2));
    email->m_nOption3 = 1;
    email->SetEmailSubjectTemplate("Subject %QSCM_USER%");
    email->SetEmailBodyTemplate("Body\n");
    email->SetEmailBodyFileListTemplate("%QSCM_FILE%\n");
    trigger.AddAction(email);

    auto* field = new CSCMTriggerCustomFieldAction;
    CVKDateTime saved;
    saved.SetBaseDateTimeFromDouble(63850000000.0);
    field->m_relativeDateTime.CopyFrom(
        CSCMDateTimeMediator(kSCMDTMediatorDateRelative, kSCMDTMediatorTimeNow, kSCMDTMediatorDays, 3, 15, &saved));
    CVKDateTime when;
    when.SetBaseDateTimeFromDouble(63851000000.0);
    field->SetCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeDateTime, 1004, when));
    trigger.AddAction(field);

    auto* state = new CSCMTriggerStateAction;
    state->m_nStateID = 12;
    state->m_strStateName = "Review";
    trigger.AddAction(state);
}

} // namespace TriggerFixtures
