/*
 * Checks how events are built from numeric type codes, described in words, copied, and turned into
 * request-buffer bytes and back. Expected bytes are laid out by hand with ByteImage and compared
 * with what WriteMembersToReqBuffer produces; EventHead supplies the common leading members, so a
 * test adds just what its own class writes. For reading, the expected image is put into a buffer
 * and read into another event. The last test runs the reader over cut and altered images.
 */
#include "SCMEvent.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "SCMCustomFieldValue.h"
#include "SCMKRDatabaseConfiguration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

std::string Describe(const CSCMEvent& event)
{
    CKRString text;
    event.GetDetailedEventDescription(text);
    return Text(text);
}

// Comparisons use the body of the buffer, so the images built by hand carry no buffer header.
ByteImage Written(const CSCMEvent& event)
{
    CKRReqBuffer buffer;
    event.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// The members every event writes, for an event built with default members
// apart from its type, author and version.
ByteImage EventHead(short type, const char* author = "", const char* version = "")
{
    // The order of the calls is the stored order. The closing 0xFFFFFFFF is what a default
    // changelist ID writes: BranchEventBytes sets m_nChangelistID to 7 and finds 7 in this place.
    return ByteImage().base().i16(type).str(author).dtUnset().str(version).str("").str("").str("").u32(0xFFFFFFFF);
}

std::unique_ptr<CSCMEvent> Make(short type)
{
    return std::unique_ptr<CSCMEvent>(CSCMEvent::ConstructEventOfType(type));
}

TEST(SCMEvent, CodesOutsideTheTableGiveAPlainUnknownEvent)
{
    // 32 is one past the last code that has a class, 0 and -1 lie below the first. The event built
    // carries type 0, not the code that was asked for.
    for (short code : {short(32), short(0), short(-1)})
    {
        auto event = Make(code);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(typeid(*event), typeid(CSCMEvent)) << code;
        EXPECT_EQ(event->m_nEventType, 0) << code;
        EXPECT_EQ(Describe(*event), "Unknown") << code;
    }
    // The filter text has its own fallback, "Unknown action", which differs from the "Unknown" of
    // the detailed description.
    EXPECT_STREQ(CSCMEvent::GetFilterDescription(static_cast<SCMEventType>(32)), "Unknown action");
}

TEST(SCMEvent, EveryCodeBuildsItsClassAndCloneKeepsIt)
{
    for (short code = 1; code <= 31; ++code)
    {
        auto event = Make(code);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->m_nEventType, code);
        EXPECT_NE(typeid(*event), typeid(CSCMEvent)) << code;
        // Values other than the defaults are set first; a clone that lost the author or the branch
        // name would otherwise look the same as its source.
        event->m_author = "ann";
        event->m_nDBRecordID = 5;
        event->m_bRequiresDbSave = 1;
        event->SetBranchName("B1");
        std::unique_ptr<CSCMEvent> copy(event->Clone());
        ASSERT_NE(copy, nullptr);
        // typeid of a dereferenced pointer gives the dynamic type, so this fails if a class
        // inherits Clone from its base and comes back as the base type.
        EXPECT_EQ(typeid(*copy), typeid(*event)) << code;
        EXPECT_EQ(Written(*copy), Written(*event)) << code;
    }
}

TEST(SCMEvent, BasicNamesUseTheLongNameOnlyWhenTheRowHasOne)
{
    // The rename row has both a long and a short name. The check-in row has one name, so asking
    // for the long one falls back to "Check in".
    EXPECT_STREQ(CSCMEvent::GetBasicDescription(SCMEventFileRenamed, true), "Rename file");
    EXPECT_STREQ(CSCMEvent::GetBasicDescription(SCMEventFileRenamed, false), "Rename");
    EXPECT_STREQ(CSCMEvent::GetBasicDescription(SCMEventCheckedIn, true), "Check in");
    EXPECT_STREQ(CSCMEvent::GetFilterDescription(SCMEventRepoDestroyed), "Destroyed repo");
}

TEST(SCMEvent, DetailedDescriptions)
{
    CSCMEventAddedFromBranch added;
    added.SetBranchName("B1");
    EXPECT_EQ(Describe(added), "Added from branch B1");
    // The version part appears once a version is set; without it the text ends after the branch
    // name.
    added.SetBranchVersion("3");
    EXPECT_EQ(Describe(added), "Added from branch B1, Branch version 3");

    CSCMEventPromotedFromBranchWithMerge promoted;
    promoted.SetBranchName("dev");
    promoted.SetBranchVersion("7");
    EXPECT_EQ(Describe(promoted), "Promoted from branch dev with merge, version 7");

    CSCMEventRollbackFile rolledBack;
    rolledBack.SetBranchVersion("4");
    EXPECT_EQ(Describe(rolledBack), "File rolled back to version 4");

    // The type numbers 0 and 2 come out as Workspace and Snapshot, and the last argument is the
    // previous owner. "bob", the first argument, does not appear in the text.
    CSCMEventBranchTypeChange typeChange("bob", 0, 2, CVKDateTime(), "", "ann");
    EXPECT_EQ(Describe(typeChange), "Branch type changed from Workspace to Snapshot (prev. branch owner ann )");

    CSCMEventLabeled labeled;
    labeled.m_label = "Release 1";
    EXPECT_EQ(Describe(labeled), "Labeled \"Release 1\"");

    CSCMEventFileRenamed renamed("ann", "a.c", "b.c", "", nullptr, "2");
    EXPECT_EQ(Describe(renamed), "Renamed from a.c to b.c");
    // No date was given to the constructor, yet the event comes out with its date set, unlike a
    // default-built event, whose image holds an unset date.
    EXPECT_TRUE(renamed.m_date.IsDateTimeSet());

    // The text is made from the second and third names; the first one, "ann", is left out.
    CSCMEventBranchOwnerChange owner("ann", "bob", "eve", CVKDateTime(), "");
    EXPECT_EQ(Describe(owner), "Branch owner changed from bob to eve");

    // A check-in has no details to add, so the detailed description is just its basic name.
    EXPECT_EQ(Describe(CSCMEventCheckedIn()), "Check in");
}

TEST(SCMEvent, RollbackDescriptionsByAction)
{
    struct Case
    {
        short type;
        unsigned int action;
        const char* text;
    };
    // The action picks the sentence and the event type picks its ending, rebase or promote. All
    // cases get version 6, but it shows up for actions 5 and 6 alone; 9 has no sentence of its own
    // and takes the "Unknown changes" one.
    const Case cases[] = {
        {SCMEventRollbackRebase, 0, "Rebased flag was reset during a rollback rebase."},
        {SCMEventRollbackPromote, 0, "Promoted flag was reset during a rollback promote."},
        {SCMEventRollbackRebase, 1, "Removed during a rollback rebase."},
        {SCMEventRollbackRebase, 2, "Force fully removed during a rollback rebase."},
        {SCMEventRollbackPromote, 4, "Restored during a rollback promote."},
        {SCMEventRollbackRebase, 5, "Changes made to version 6 were automatically rolled back during a rollback rebase."},
        {SCMEventRollbackPromote, 6, "Changes made to version 6 were manually rolled back during a rollback promote."},
        {SCMEventRollbackRebase, 9, "Unknown changes were rolled back during a rollback rebase."},
    };
    for (const Case& c : cases)
    {
        auto event = Make(c.type);
        event->SetBranchAction(c.action);
        event->SetBranchVersion("6");
        EXPECT_EQ(Describe(*event), c.text) << c.type << "/" << c.action;
    }
}

TEST(SCMEvent, RollbackActionIsStoredAsItsLowByte)
{
    CSCMEventRollbackRebase event;
    // 300 is 256 + 44, so the single byte written is 44. What is read back is 44 too: the upper
    // part is lost in storage.
    event.SetBranchAction(300);
    event.SetBranchName("main");
    event.SetBranchVersion("2");
    const ByteImage expected = EventHead(SCMEventRollbackRebase).u8(44).str("main").str("2");
    EXPECT_EQ(Written(event), expected);

    CKRReqBuffer buffer;
    // FillBuffer leaves the buffer ready for reading, so the read can follow without setting the
    // position.
    expected.FillBuffer(buffer);
    CSCMEventRollbackRebase read;
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.m_nAction, 44u);
    EXPECT_EQ(Text(read.m_branchName), "main");
}

TEST(SCMEvent, BranchEventBytes)
{
    CSCMEventAddedFromBranch event;
    event.m_author = "ann";
    event.m_version = "12";
    event.m_date.SetBaseDateTimeFromDouble(86400.0);
    event.m_nChangelistID = 7;
    event.SetBranchName("B1");
    event.SetBranchVersion("3");
    // The head is spelled out here, with the literal type number 3, so a renumbered enumerator or
    // a moved member shows up even if EventHead were changed along with it.
    const ByteImage expected = ByteImage()
                                   .base()
                                   .i16(3)
                                   .str("ann")
                                   .dt(true, 86400.0)
                                   .str("12")
                                   .str("")
                                   .str("")
                                   .str("")
                                   .u32(7)
                                   .str("B1")
                                   .str("3");
    EXPECT_EQ(Written(event), expected);
}

TEST(SCMEvent, StateChangeBytesAndDefaults)
{
    CSCMEventStateChanged event;
    // The 16-bit member defaults to 1, while the numbers around it default to 0.
    EXPECT_EQ(Written(event), EventHead(SCMEventStateChanged).u32(0).str("").i16(1).u32(0).str(""));
}

TEST(SCMEvent, CustomFieldEventWritesPresenceBytes)
{
    CSCMEventCustomFieldChanged event;
    auto* values = new CSCMCustomFieldValueList;
    values->AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1003, new int32_t(42)));
    // The list is still used below through the raw pointer, so the event has to keep this very
    // object alive. The test does not delete it.
    event.SetNewValues(values);

    CKRReqBuffer listBuffer;
    values->WriteToReqBuffer(listBuffer);
    // The new values come first, as presence byte 1 and the list; the missing old values are the
    // single byte 0.
    const ByteImage expected =
        EventHead(SCMEventCustomFieldChanged).u8(1).append(ByteImage::BodyOf(listBuffer)).u8(0);
    EXPECT_EQ(Written(event), expected);

    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    CSCMEventCustomFieldChanged read;
    read.SetOldValues(new CSCMCustomFieldValueList);  // replaced by the absent list read
    read.ReadMembersFromReqBuffer(buffer);
    ASSERT_NE(read.GetNewValues(), nullptr);
    EXPECT_EQ(read.GetNewValues()->GetCount(), 1u);
    EXPECT_EQ(read.GetOldValues(), nullptr);
    // Nothing may be left over: a reader that stopped early would shift whatever follows the event
    // in a buffer.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
}

TEST(SCMEvent, CopyFromIgnoresAnotherType)
{
    CSCMEventCheckedIn checkIn;
    checkIn.m_author = "ann";
    CSCMEventPromoted promoted;
    // The types differ, so the whole copy is skipped, even for members both classes share, such as
    // the author.
    promoted.CopyFrom(checkIn);
    EXPECT_TRUE(promoted.m_author.IsEmpty());
    CSCMEventCheckedIn other;
    other.CopyFrom(checkIn);
    EXPECT_EQ(Text(other.m_author), "ann");
}

TEST(SCMEvent, DefectDetailsFromTheComment)
{
    CSCMEventAttachedToDefect event;
    // The comment is a list of "key: value" pieces parted by semicolons. A defect number is not a
    // record ID, so the ID becomes 0xFFFFFFFF below, overwriting the 0 it started with, and the
    // absent keys leave empty strings and a database ID of -1.
    event.m_comment = "Defect Number: 42;Server Port: 99";
    EXPECT_EQ(Text(event.ReadDefectNumberFromComments()), "42");
    unsigned int id = 0;
    CSCMKRDatabaseConfiguration* config = nullptr;
    ASSERT_TRUE(event.ReadDefectDataFromComments(id, config));
    // The configuration comes back through a pointer that the caller has to free.
    std::unique_ptr<CSCMKRDatabaseConfiguration> owned(config);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(config->GetKRServerPort(), 99);
    EXPECT_TRUE(config->GetKRServerIP().IsEmpty());
    EXPECT_TRUE(config->GetKRDatabaseName().IsEmpty());
    EXPECT_EQ(config->GetKRDatabaseID(), -1);

    // Blanks after a semicolon and before a value are skipped: "   Bugs" gives "Bugs".
    event.m_comment = "Defect RecordID: 17; Server Address: host;Database Name:   Bugs";
    event.ReadDefectIDFromComments(id);
    EXPECT_EQ(id, 17u);
    ASSERT_TRUE(event.ReadKRDBConfigFromComments(config));
    EXPECT_EQ(Text(config->GetKRServerIP()), "host");
    EXPECT_EQ(Text(config->GetKRDatabaseName()), "Bugs");
}

TEST(SCMEvent, EveryTruncationOfAStoredEventIsSurvived)
{
    CSCMEventCustomFieldChanged event;
    auto* values = new CSCMCustomFieldValueList;
    values->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 1001, new CKRString("x")));
    event.SetNewValues(values);
    // The old values get a clone, so the event never holds one list twice.
    event.SetOldValues(values->Clone());
    // A new event is made for every damaged image, so nothing read from one carries over to the
    // next. The result is not looked at; the read just has to come to an end.
    const auto read = [](CKRReqBuffer& buffer) { CSCMEventCustomFieldChanged().ReadMembersFromReqBuffer(buffer); };
    ReadEveryTruncation(Written(event), read);
    ReadEveryFlippedByte(Written(event), read);
}

} // namespace
