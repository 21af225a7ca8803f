// Changelists for the changelist file tests: a changelist that uses every
// item of the stored record, a plain one, and the record image of a
// changelist built field by field from the record's format tables for a
// given file version (the items of later versions left out), independent
// of the codec under test.
#pragma once

#include "../scm/ByteImage.h"

#include "CustomValue.h"
#include "SCMChangelist.h"
#include "SCMCustomFieldValue.h"

#include <memory>
#include <string>

namespace changelisttest
{
// In seconds, as Date writes it. A fixed value keeps the images the same on every run.
constexpr double kWhen = 63400000000.0;  // a date in 2009

// The offset keeps the dates within one changelist apart, so a date stored in the wrong place
// changes the bytes.
inline CVKDateTime When(double offset = 0)
{
    CVKDateTime when;
    when.SetBaseDateTimeFromDouble(kWhen + offset);
    return when;
}

// Writes whether the date is set and its seconds, then returns the image so that the caller can go
// on chaining items.
inline ByteImage& Date(ByteImage& image, const CVKBaseDateTime& when)
{
    return image.dt(when.IsDateTimeSet(), when.GetSeconds());
}

// A changelist with the record id, name, owner and branch and nothing else.
inline std::unique_ptr<CSCMChangelist> Plain(uint32_t id, const std::string& name, const std::string& owner = "ann",
                                             const std::string& branch = "Main")
{
    auto changelist = std::make_unique<CSCMChangelist>();
    changelist->m_nDBRecordID = id;
    changelist->m_strName = name.c_str();
    changelist->m_strOwner = owner.c_str();
    changelist->m_strBranchName = branch.c_str();
    // The date follows from the id, so two calls with the same arguments give changelists with
    // equal records. The tests rely on it when they build a changelist a second time to compare or
    // to move it.
    changelist->m_dtDate = When(id);
    return changelist;
}

// An attach action with every member set; the members of version 3 only
// when filled is 3 or more.
inline CSCMAttachAction* Attach(int seed, int filled)
{
    // A bare pointer, because the caller hands the action straight to a list.
    auto* action = new CSCMAttachAction;
    // The seed makes each action differ: seed 5 gives file5.c, defect record 105, defect number
    // -5, port 17005 and revision 45. The negative number shows that the item is stored with its
    // sign.
    const std::string tag = std::to_string(seed);
    action->m_strSCMFile = ("Main/src/file" + tag + ".c").c_str();
    action->m_nDefectRecordID = 100 + seed;
    action->m_nDefectNumber = -seed;
    action->m_KRDBConfig.SetConfigurationName(("Tracker " + tag).c_str());
    action->m_KRDBConfig.SetKRServerIP("10.0.0.9");
    action->m_KRDBConfig.SetKRServerPort(17000 + seed);
    action->m_KRDBConfig.SetKRDatabaseName("Defects");
    action->m_KRDBConfig.SetKRDatabaseID(3);
    action->m_strText1 = "first";
    action->m_strText2 = "second";
    action->m_nFixedRevision = 40 + seed;
    action->m_dtTimestamp = When(seed);
    action->m_strComment = "attached";
    if (filled >= 3) {
        action->SetChangelistID(900 + seed);
        action->m_strActionText = "on commit";
    }
    return action;
}

// A changelist using every item: events of types 1, 2, 3, 5 and 8, each
// with an attach action, a fix-defect action with an issue-tracker event
// and one without, and a changelist attach action. Items that only files
// of version 3 or 4 hold are set only when filled reaches that version;
// the others keep the defaults a reader gives them.
inline std::unique_ptr<CSCMChangelist> Rich(uint32_t id, int filled = 4)
{
    // The name holds two characters of two UTF-8 bytes each, so a length counted in characters
    // instead of bytes would come out two short.
    auto changelist = Plain(id, "Fix r\xC3\xA9sum\xC3\xA9 upload", "bob", "Release 2");
    changelist->m_strGroupingText = "group";
    // The flag is already that of a committed changelist, so the record fits a history without
    // further change.
    changelist->m_bPending = 0;

    // Fills what every event type stores. The seed passed in is the event's type number, so the
    // item name and the attach action tell which event they belong to.
    auto fillEvent = [filled](CSCMChangelistEvent& event, int seed) {
        event.m_strBranchName = "Release 2";
        event.m_strRepositoryPath = "Main/src";
        event.m_strItemName = ("item" + std::to_string(seed)).c_str();
        event.SetComment(("comment " + std::to_string(seed)).c_str());
        event.m_strGroupingText = "group";
        event.m_strExtraText = "extra";
        event.m_AttachActions.AddAttachActionToList(Attach(seed, filled));
    };

    auto* add = new CSCMChangelistAddEvent;
    fillEvent(*add, 1);
    // Flags 1 and 3 are set and flag 2 is left at its default, so that neighbours stored in the
    // wrong order can show in the bytes.
    add->m_bFlag1 = 1;
    add->m_bFlag3 = 1;
    // 200 fits the single byte it is stored in only when read as unsigned, while the second mode
    // is a negative 16-bit value.
    add->m_nFirstMode = 200;
    add->m_nSecondMode = -3;
    add->m_dtDate = When(5);
    add->m_bFlag5 = 1;
    add->m_strEventText = "added";
    if (filled >= 4) {
        // One text and one check box value, the two forms that ValueListImage can write.
        add->m_CustomFieldValues.AddCustomFieldValue(
            new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 11, CKRString("red")));
        add->m_CustomFieldValues.AddCustomFieldValue(
            new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeCheckBox, 12, int32_t{1}));
        add->m_strText = "add text";
        add->m_bFlag6 = 1;
        // Four different bytes with the top bit set, which shows up a wrong byte order or a
        // narrower type.
        add->m_nValue = 0xDEADBEEF;
    }
    changelist->AddEventToList(add);

    auto* remove = new CSCMChangelistRemoveEvent;
    fillEvent(*remove, 2);
    remove->m_bRecursive = 1;
    remove->m_bNotOnBranch = 1;
    changelist->AddEventToList(remove);

    auto* rename = new CSCMChangelistRenameEvent;
    fillEvent(*rename, 3);
    rename->m_strNewName = "renamed.c";
    // Set explicitly, so the packed flag byte of the event is 2 whatever the class's default is.
    rename->m_bFirstFlag = 0;
    rename->m_bNotOnBranch = 1;
    changelist->AddEventToList(rename);

    auto* checkIn = new CSCMChangelistCheckInEvent;
    fillEvent(*checkIn, 5);
    checkIn->m_bFlag2 = 1;
    checkIn->m_nMode = 7;
    checkIn->m_strText1 = "t1";
    checkIn->m_dtDate = When(9);
    checkIn->m_bFlag3 = 1;
    // Two of the flags are set and the others left alone, so a shift by one position changes the
    // image.
    checkIn->m_bFlags[1] = 1;
    checkIn->m_bFlags[3] = 1;
    checkIn->m_strEventText = "checked in";
    if (filled >= 3) {
        checkIn->m_nValue = 77;
        checkIn->m_strText2 = "t2";
        checkIn->m_strText3 = "t3";
    }
    changelist->AddEventToList(checkIn);

    // Type 8 has no items of its own; its image ends after the common part and the attach actions.
    auto* create = new CSCMChangelistCreateRepositoryEvent;
    fillEvent(*create, 8);
    changelist->AddEventToList(create);

    auto* fix = new CSCMFixDefectAction;
    fix->m_nDefectRecordID = 501;
    fix->m_nDefectNumber = 17;
    fix->m_strText1 = "fix one";
    fix->m_strText2 = "fix two";
    // The fix-defect record stores this id ahead of the configuration. The attach actions don't
    // store theirs, so Attach leaves it unset.
    fix->m_KRDBConfig.m_nDBRecordID = 4;
    fix->m_KRDBConfig.SetConfigurationName("Tracker");
    fix->m_KRDBConfig.SetKRServerIP("tracker.example");
    fix->m_KRDBConfig.SetKRServerPort(8080);
    fix->m_KRDBConfig.SetKRDatabaseName("Bugs");
    fix->m_KRDBConfig.SetKRDatabaseID(2);
    auto* event = new CKREvent;
    event->m_nDBRecordID = 61;
    event->m_nFirstValue = 1;
    event->m_nEventType = 0x12;
    event->m_nFirstUserID = 3;
    event->m_dtEventTime = When(11);
    event->m_strNotes = "fixed in build 12";
    // Negative, to check that the 16-bit value keeps its sign.
    event->m_nShortValueA = -2;
    event->m_dFirstNumber = 1.5;
    event->m_nSecondValue = 4;
    event->m_nTemporaryID = 5;
    event->m_strExtraText = "release notes";
    event->m_nShortValueB = 6;
    event->m_nThirdValue = 7;
    event->m_bFlag = 1;
    event->m_nSecondUserID = 8;
    event->m_nShortValueC = 9;
    // The ids go in one at a time, each behind the last, so the stored order is 21, 22.
    for (int user : {21, 22})
        event->m_UserIDList.InsertItemsAt(1, LArray::kLastIndex, &user);
    auto* value = new CCustomValue(31, "high");
    value->m_nDBRecordID = 30;
    event->m_CustomValues.AddValueToList(value);
    fix->SetKREvent(event);
    changelist->m_FixDefectActions.AddFixDefectActionToList(fix);

    // Without a tracker event the record holds a 0 marker and goes straight on to the next item, a
    // path the first action does not take.
    auto* bare = new CSCMFixDefectAction;
    bare->m_nDefectNumber = 18;
    changelist->m_FixDefectActions.AddFixDefectActionToList(bare);

    if (filled >= 3)
        changelist->m_AttachActions.AddAttachActionToList(Attach(9, filled));
    return changelist;
}

// ---- the record image from the format tables ------------------------------------

inline void Configuration(ByteImage& image, const CSCMKRDatabaseConfiguration& configuration)
{
    // The configuration's own record id is not written here, because just one of the two callers
    // stores it; RecordImage adds it for the fix-defect actions.
    image.str(configuration.GetConfigurationName().GetSafeStringPtr())
        .str(configuration.GetKRServerIP().GetSafeStringPtr())
        .i32(configuration.GetKRServerPort())
        .str(configuration.GetKRDatabaseName().GetSafeStringPtr())
        .i32(configuration.GetKRDatabaseID());
}

inline void AttachImage(ByteImage& image, const CSCMAttachAction& action, int version)
{
    image.str(action.m_strSCMFile.GetSafeStringPtr()).i32(action.m_nDefectRecordID).i32(action.m_nDefectNumber);
    Configuration(image, action.m_KRDBConfig);
    image.str(action.m_strText1.GetSafeStringPtr()).str(action.m_strText2.GetSafeStringPtr()).i32(action.m_nFixedRevision);
    Date(image, action.m_dtTimestamp).str(action.m_strComment.GetSafeStringPtr());
    // An image for version 2 would end before these three items. For version 3 and later they are
    // written even when the action has only defaults in them.
    if (version >= 3)
        image.u32(action.m_nChangelistID).str(action.m_strActionText.GetSafeStringPtr()).u8(action.m_bInChangelist);
}

inline void AttachListImage(ByteImage& image, const CSCMAttachActionList& list, int version)
{
    // The count comes first and is written for an empty list too, as a reader needs it to know
    // where the next item starts.
    image.u32(list.GetCount());
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        AttachImage(image, *list.GetAttachAction(i), version);
}

inline void ValueListImage(ByteImage& image, const CSCMCustomFieldValueList& values)
{
    image.u32(values.GetCount());
    for (unsigned int i = 1; i <= values.GetCount(); ++i) {
        const CSCMCustomFieldValue& value = *values.FetchCustomFieldValueAt(i);
        image.i32(value.GetType()).u32(value.GetFieldID());
        // The form of the value follows from whether it has a text, not from the type number
        // written just before.
        if (value.GetTextValue() != nullptr)
            image.str(value.GetTextValue()->GetSafeStringPtr());
        else
            image.i32(value.GetCheckBoxValue());  // the fixtures hold texts and check boxes only
    }
}

inline void EventImage(ByteImage& image, const CSCMChangelistEvent& event, int version)
{
    const int32_t type = event.GetType();
    image.i16(static_cast<int16_t>(type));
    // Any other type is stored as its number alone, with no common part after it.
    if (type != 1 && type != 2 && type != 3 && type != 5 && type != 8)
        return;
    // The order of this list is the order in the file; changing it changes every event's image.
    for (const CKRString* text : {&event.m_strBranchName, &event.m_strRepositoryPath, &event.m_strItemName,
                                  &event.GetComment(), &event.m_strGroupingText, &event.m_strExtraText})
        image.str(text->GetSafeStringPtr());
    AttachListImage(image, event.m_AttachActions, version);
    if (type == 1) {
        // Casting to a reference throws if the type number and the class disagree, so a mismatch
        // fails the test instead of reading the wrong members.
        const auto& add = dynamic_cast<const CSCMChangelistAddEvent&>(event);
        image.u8(add.m_bFlag1).u8(add.m_bFlag2).u8(add.m_bFlag3).u8(static_cast<uint8_t>(add.m_nFirstMode));
        image.i16(static_cast<int16_t>(add.m_nSecondMode));
        Date(image, add.m_dtDate).u8(add.m_bFlag4).u8(add.m_bFlag5).str(add.m_strEventText.GetSafeStringPtr());
        // In a version 3 image the event ends with its text, and a reader of such a file has to
        // supply defaults for these items.
        if (version >= 4) {
            ValueListImage(image, add.m_CustomFieldValues);
            image.str(add.m_strText.GetSafeStringPtr()).u8(add.m_bFlag6).u32(add.m_nValue);
        }
    } else if (type == 2) {
        const auto& remove = dynamic_cast<const CSCMChangelistRemoveEvent&>(event);
        // Three flags share one byte: with recursive and not-on-branch set and the first flag
        // clear it is 2 + 4 = 6. A zero byte follows.
        image.u8(static_cast<uint8_t>(remove.m_bFirstFlag | remove.m_bRecursive << 1 | remove.m_bNotOnBranch << 2)).u8(0);
    } else if (type == 3) {
        const auto& rename = dynamic_cast<const CSCMChangelistRenameEvent&>(event);
        image.str(rename.m_strNewName.GetSafeStringPtr()).u8(static_cast<uint8_t>(rename.m_bFirstFlag | rename.m_bNotOnBranch << 1));
    } else if (type == 5) {
        const auto& checkIn = dynamic_cast<const CSCMChangelistCheckInEvent&>(event);
        image.u8(checkIn.m_bFlag1).u8(checkIn.m_bFlag2).u8(static_cast<uint8_t>(checkIn.m_nMode));
        image.str(checkIn.m_strText1.GetSafeStringPtr());
        Date(image, checkIn.m_dtDate).u8(checkIn.m_bFlag3);
        // Unlike the packed flags of the remove and rename events, each of these takes a whole
        // byte.
        for (uint8_t flag : checkIn.m_bFlags)
            image.u8(flag);
        image.str(checkIn.m_strEventText.GetSafeStringPtr());
        if (version >= 3)
            image.u32(checkIn.m_nValue).str(checkIn.m_strText2.GetSafeStringPtr()).str(checkIn.m_strText3.GetSafeStringPtr());
    }
}

inline void TrackerEventImage(ByteImage& image, const CKREvent& event)
{
    image.u32(event.m_nDBRecordID).u32(event.m_nFirstValue).u32(event.m_nEventType).u32(event.m_nFirstUserID);
    Date(image, event.m_dtEventTime).str(event.m_strNotes.GetSafeStringPtr()).i16(event.m_nShortValueA);
    image.f64(event.m_dFirstNumber).u32(event.m_nSecondValue).u32(event.m_nTemporaryID);
    image.str(event.m_strExtraText.GetSafeStringPtr()).i16(event.m_nShortValueB).u32(event.m_nThirdValue);
    image.u8(event.m_bFlag).u32(event.m_nSecondUserID).i16(event.m_nShortValueC);
    const unsigned int ids = event.m_UserIDList.GetCount();
    image.i32(4).i32(static_cast<int32_t>(ids));
    for (unsigned int i = 1; i <= ids; ++i) {
        // FetchItemAt copies the item to the address it is given, so each id passes through a
        // local before it is written.
        int32_t id = 0;
        event.m_UserIDList.FetchItemAt(i, &id);
        image.i32(id);
    }
    image.u32(event.m_CustomValues.GetCount());
    for (unsigned int i = 1; i <= event.m_CustomValues.GetCount(); ++i) {
        const CCustomValue& value = *event.m_CustomValues.FindByIndex(i);
        image.u32(value.m_nDBRecordID).u32(value.m_nCustomFieldRecordID).str(value.m_strValue.GetSafeStringPtr());
    }
}

// The record of changelist as a file of that version stores it.
inline ByteImage RecordImage(const CSCMChangelist& changelist, int version)
{
    // The changelist's contents and the version are independent of each other. Rich(5) as version
    // 3 drops the items of version 4, while Rich(5, 3) as version 4 writes them with their
    // defaults.
    ByteImage image;
    image.u32(changelist.m_nDBRecordID);
    // Name, branch, owner, grouping text: the branch is stored ahead of the owner, the reverse of
    // the order in which Plain takes them.
    for (const CKRString* text : {&changelist.m_strName, &changelist.m_strBranchName, &changelist.m_strOwner,
                                  &changelist.m_strGroupingText})
        image.str(text->GetSafeStringPtr());
    image.u8(changelist.m_bPending);
    Date(image, changelist.m_dtDate);
    image.u32(changelist.GetEventCount());
    for (unsigned int i = 1; i <= changelist.GetEventCount(); ++i)
        EventImage(image, *changelist.GetEventAt(i), version);
    const CSCMFixDefectActionList& fixes = changelist.m_FixDefectActions;
    image.u32(fixes.GetCount());
    for (unsigned int i = 1; i <= fixes.GetCount(); ++i) {
        const CSCMFixDefectAction& fix = *fixes.GetFixDefectAction(i);
        image.i32(fix.m_nDefectRecordID).i32(fix.m_nDefectNumber);
        image.str(fix.m_strText1.GetSafeStringPtr()).str(fix.m_strText2.GetSafeStringPtr());
        image.u32(fix.m_KRDBConfig.m_nDBRecordID);
        Configuration(image, fix.m_KRDBConfig);
        // A 16-bit marker tells a reader whether a tracker event follows. It has to be written in
        // both cases, or the next action would be read as an event.
        image.i16(fix.GetKREvent() != nullptr ? 1 : 0);
        if (fix.GetKREvent() != nullptr)
            TrackerEventImage(image, *fix.GetKREvent());
    }
    // In a version 2 image even the count is missing, not just the actions, so the record would
    // end with the fix-defect actions.
    if (version >= 3)
        AttachListImage(image, changelist.m_AttachActions, version);
    return image;
}
}  // namespace changelisttest
