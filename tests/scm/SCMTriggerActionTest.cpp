/*
 * Tests trigger actions and the list that holds them: their stored bytes, the email templates and
 * recipients, which action types suit triggers before or after an event, and a date value computed
 * from the clock. Most checks write an object to bytes or read it from a hand-built image, then
 * compare. An action carries its own type number besides the type the list stores for it, and
 * several tests depend on that difference. Lists own the actions added to them, so the tests pass
 * in new or released objects.
 */
#include "SCMTriggerAction.h"

#include "SCMTrigger.h"

#include "DamagedInput.h"
#include "TriggerFixtures.h"
#include "WrittenForm.h"

#include "KRClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace TriggerFixtures;

namespace
{

const std::string kSubject = "%QSCM_USER% performed a %QSCM_EVENT% on %QSCM_NUMFILES% files";
const std::string kRule(71, '-');
// Built from kRule, so kRule has to be defined above it: objects like these in one file are
// initialised in the order of their definitions.
const std::string kBody = "%QSCM_USER% (%QSCM_CLIENTIP% - %QSCM_CLIENTMACHINE%)\n"
                          "performed a %QSCM_EVENT% on %QSCM_NUMFILES% files.\n"
                          "This event took place on %QSCM_DATE% at %QSCM_TIME% in the branch %QSCM_BRANCH%.\n\n"
                          "The following files were affected:\n%QSCM_FILELIST%\n\n" +
                          kRule + "\nThis message was sent to you from Drevanta SCM\n" + kRule + "\n";
const std::string kFileLine = "%QSCM_REPOSITORY%/%QSCM_FILE%\n"
                              "   %QSCM_EVENT% %QSCM_DEFECTNUMBER%%QSCM_SOURCEBRANCH% - "
                              "%QSCM_SHAREREPOSITORY%%QSCM_OLDFILENAME%%QSCM_LABEL%\n"
                              "   Comment: %QSCM_COMMENT%\n";

// The factory gives null for types outside 1 to 6. A deny action with its type number overwritten
// then stands in, so code that goes by the number can be tested with unknown types too.
std::unique_ptr<CSCMTriggerAction> ActionOfType(int32_t type)
{
    std::unique_ptr<CSCMTriggerAction> action(CSCMTriggerActionList::AllocateObjectFromType(type));
    if (!action)
    {
        action = std::make_unique<CSCMTriggerDenyAction>();
        action->m_nType = type;  // a type the factory does not build
    }
    return action;
}

TEST(SCMTriggerEmailAction, DefaultFormAndBuiltInTemplates)
{
    CSCMTriggerEmailAction email;
    // The type 4 comes first, then a 0 byte for "no recipient list". The marker 0xFFFFFFFE is -2,
    // which means the built-in templates are in use, so the three stored texts are empty.
    const ByteImage expected =
        ByteImage().i32(4).u8(0).raw({1, 0, 0}).u32(0xFFFFFFFE).str("").str("").str("");
    EXPECT_EQ(Written(email), expected);
    EXPECT_EQ(EncoderImage("email-default"), expected);

    // ReadersOnTwoThreads compares against the same three lengths, so a change to a template has
    // to be made there as well.
    ASSERT_EQ(kSubject.size(), 61u);
    ASSERT_EQ(kBody.size(), 429u);
    ASSERT_EQ(kFileLine.size(), 167u);
    EXPECT_EQ(Text(email.GetEmailSubjectTemplate()), kSubject);
    EXPECT_EQ(Text(email.GetEmailBodyTemplate()), kBody);
    EXPECT_EQ(Text(email.GetEmailBodyFileListTemplate()), kFileLine);

    // Read back, the action is still on the built-in templates.
    CSCMTriggerEmailAction read;
    // Set to another value first, so that the -2 below can only come from the read.
    read.m_nTemplateMarker = 0;
    ASSERT_TRUE(ReadImage(read, expected));
    EXPECT_EQ(read.m_nTemplateMarker, -2);
    EXPECT_EQ(Text(read.GetEmailBodyTemplate()), kBody);
    EXPECT_EQ(read.GetEmailRecipientList(), nullptr);
}

TEST(SCMTriggerEmailAction, SettingOneTemplateStoresAllThree)
{
    CSCMTriggerEmailAction email;
    // Moves the marker from -2 to -1. From then on the action's own texts count, so the other two
    // templates must be filled with the built-in text or they would turn empty.
    email.SetEmailBodyTemplate("Body only");
    EXPECT_EQ(email.m_nTemplateMarker, -1);
    EXPECT_EQ(Text(email.GetEmailSubjectTemplate()), kSubject);
    EXPECT_EQ(Text(email.GetEmailBodyTemplate()), "Body only");
    EXPECT_EQ(Text(email.GetEmailBodyFileListTemplate()), kFileLine);

    // The marker is already -1, so this call changes the subject alone and does not put the
    // built-in body back.
    email.SetEmailSubjectTemplate("New subject");
    EXPECT_EQ(Text(email.GetEmailSubjectTemplate()), "New subject");
    EXPECT_EQ(Text(email.GetEmailBodyTemplate()), "Body only");
    EXPECT_EQ(Text(email.GetEmailBodyFileListTemplate()), kFileLine);
    EXPECT_EQ(Written(email),
              ByteImage().i32(4).u8(0).raw({1, 0, 0}).u32(0xFFFFFFFF).str("New subject").str("Body only").str(kFileLine));

    // A changed copy never reaches the built-in text of another action.
    CKRString copy = email.GetEmailBodyFileListTemplate();
    copy += "changed";
    EXPECT_EQ(Text(CSCMTriggerEmailAction().GetEmailBodyFileListTemplate()), kFileLine);
}

// Two threads read the built-in templates at once, through separate actions
// and through one shared action, as server threads firing triggers do. The
// texts are made once and never written again; the ThreadSanitizer program
// tests/tsan/TriggerTemplateReaders.cpp runs the same readers under TSan.
TEST(SCMTriggerEmailAction, ReadersOnTwoThreads)
{
    CSCMTriggerEmailAction shared;
    // Both threads add to this counter, so it has to be atomic. It is compared with 0 once they
    // have finished.
    std::atomic<int> wrong{0};
    auto reader = [&] {
        CSCMTriggerEmailAction own;
        for (int i = 0; i < 2000; ++i)
        {
            const CKRString subject = own.GetEmailSubjectTemplate();
            const CKRString body = shared.GetEmailBodyTemplate();
            // Even passes read through the thread's own action and odd passes through the shared
            // one, so the file line is read both ways.
            const CKRString line = (i % 2 == 0 ? own : shared).GetEmailBodyFileListTemplate();
            if (subject.GetLength() != 61 || body.GetLength() != 429 || line.GetLength() != 167)
                ++wrong;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // The reader captures the locals by reference, so both threads must end before the counter is
    // checked and before the shared action goes out of scope.
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SCMTriggerEmailAction, Recipients)
{
    CSCMTriggerEmailAction email;
    EXPECT_EQ(email.GetEmailRecipientCount(), 0u);
    EXPECT_EQ(email.GetEmailRecipientAt(1), nullptr);
    EXPECT_FALSE(email.AddEmailRecipient(nullptr));
    // Neither the reads nor the refused null recipient create a list.
    EXPECT_EQ(email.GetEmailRecipientList(), nullptr);
    ASSERT_TRUE(email.AddEmailRecipient(Recipient(4, "Alice Smith", "a@example.org", 1, 1)));
    // The whole name must match, without regard to case; the first name alone is not enough.
    EXPECT_TRUE(email.EmailRecipientsContainsUser("alice SMITH"));
    EXPECT_FALSE(email.EmailRecipientsContainsUser("Alice"));
    EXPECT_EQ(email.GetEmailRecipientAt(2), nullptr);

    // A stored list is given a list even when stored as absent.
    CSCMTriggerEmailAction read;
    // The byte 1 says that a list follows, and the list itself is then stored as absent. The
    // action ends up with an empty list and not with null, as it would after a 0 byte.
    ASSERT_TRUE(ReadImage(read, ByteImage().i32(4).u8(1).absent().raw({1, 0, 0}).i32(-2).str("").str("").str("")));
    ASSERT_NE(read.GetEmailRecipientList(), nullptr);
    EXPECT_EQ(read.GetEmailRecipientCount(), 0u);
    EXPECT_EQ(read.m_nTemplateMarker, -2);

    email.SetEmailRecipientList(nullptr);
    EXPECT_EQ(email.GetEmailRecipientCount(), 0u);
}

TEST(SCMTriggerAction, ValidityAndListTestsByType)
{
    struct Row
    {
        int32_t type;
        bool validBefore;
        bool validAfter;
        // The list tests are not simply the reverse of validity. Type 0 suits no trigger yet is
        // reported only for pre triggers, and types 7 and -1 suit none and are reported by neither
        // test. Type 3 suits both kinds.
        bool invalidForPre;  // DoesListContainActionsInvalidForPreTriggers of a list holding it
        bool invalidForPost;
    };
    const Row rows[] = {
        {0, false, false, true, false}, {1, true, false, false, true}, {2, true, false, false, true},
        {3, true, true, false, false},  {4, false, true, true, false}, {5, false, true, true, false},
        {6, false, true, true, false},  {7, false, false, false, false}, {-1, false, false, false, false},
    };
    CSCMTrigger before;
    before.m_bAfterEvent = 0;
    // Left at its defaults, a trigger counts as one that runs after the event, so only the other
    // one needs its flag changed.
    CSCMTrigger after;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        std::unique_ptr<CSCMTriggerAction> action = ActionOfType(row.type);
        EXPECT_EQ(action->IsActionValidForTrigger(&before), row.validBefore);
        EXPECT_EQ(action->IsActionValidForTrigger(&after), row.validAfter);
        EXPECT_TRUE(action->IsActionValidForTrigger(nullptr));
        CSCMTriggerActionList list;
        // The list takes the action over here, so the validity checks that use the pointer have to
        // come first.
        ASSERT_TRUE(list.AddTriggerAction(action.release()));
        EXPECT_EQ(list.DoesListContainActionsInvalidForPreTriggers(), row.invalidForPre);
        EXPECT_EQ(list.DoesListContainActionsInvalidForPostTriggers(), row.invalidForPost);
        const std::unique_ptr<CSCMTriggerAction> built(CSCMTriggerActionList::AllocateObjectFromType(row.type));
        EXPECT_EQ(built != nullptr, row.type >= 1 && row.type <= 6);
    }
}

TEST(SCMTriggerActionList, ListForms)
{
    // A deny action in a list: the list's code, the action's type, its message.
    CSCMTriggerActionList denies;
    auto* deny = new CSCMTriggerDenyAction;
    deny->m_strMessage = "No";
    denies.AddTriggerAction(deny);
    EXPECT_EQ(Written(denies), ByteImage().i32(1).i32(1).i32(1).str("No"));

    // The types 6, 7, 2: one state action, then the read stops.
    const ByteImage sixSevenTwo = ByteImage()
                                      .i32(3)
                                      .i32(6).i32(6).u32(12).str("Review")
                                      .i32(7).i32(7).str("?")
                                      .i32(2).i32(2).u8(0).str("text");
    CSCMTriggerActionList list;
    list.AddTriggerAction(new CSCMTriggerScriptAction);  // the reader appends
    // Type 7 cannot be built, so the read stops there and returns false. The state action read
    // before it stays, and the type 2 entry behind it is not reached.
    EXPECT_FALSE(ReadImage(list, sixSevenTwo));
    // The script action held beforehand plus the state action, which therefore sits at position 2.
    ASSERT_EQ(list.GetCount(), 2u);
    const auto* state = dynamic_cast<const CSCMTriggerStateAction*>(list.FetchTriggerActionAt(2));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->m_nStateID, 12u);

    // The two type copies differ (1 by the list, 7 in the members): a deny
    // action of type 7, valid for no trigger, reported by neither list test,
    // written back as it was read.
    const ByteImage differing = ByteImage().i32(1).i32(1).i32(7).str("msg");
    CSCMTriggerActionList odd;
    ASSERT_TRUE(ReadImage(odd, differing));
    const CSCMTriggerAction* action = odd.FetchTriggerActionAt(1);
    ASSERT_NE(dynamic_cast<const CSCMTriggerDenyAction*>(action), nullptr);
    EXPECT_EQ(action->m_nType, 7);
    CSCMTrigger before, after;
    before.m_bAfterEvent = 0;
    EXPECT_FALSE(action->IsActionValidForTrigger(&before));
    EXPECT_FALSE(action->IsActionValidForTrigger(&after));
    EXPECT_FALSE(odd.DoesListContainActionsInvalidForPreTriggers());
    EXPECT_FALSE(odd.DoesListContainActionsInvalidForPostTriggers());
    EXPECT_EQ(Written(odd), differing);

    CSCMTriggerActionList absent;
    EXPECT_FALSE(ReadImage(absent, ByteImage().absent()));
    EXPECT_EQ(absent.GetCount(), 0u);

    CSCMTriggerAction* held = list.FetchTriggerActionAtNonConst(1);
    // The pointer is taken by reference and set to null once its action is deleted, so the caller
    // is not left with a dangling one.
    list.RemoveAndDeleteAction(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    // Lives on the stack, so deleting it would be an error. An action the list does not hold is
    // left alone, and the caller's pointer keeps its value.
    CSCMTriggerStateAction stranger;
    CSCMTriggerAction* notHeld = &stranger;
    list.RemoveAndDeleteAction(notHeld);
    EXPECT_EQ(notHeld, &stranger);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(SCMTriggerCustomFieldAction, DateTimeValueIsComputedOnEveryCall)
{
    // The clock counts microseconds: 1700000000 seconds times 1000000. The product does not fit in
    // 32 bits, hence the int64_t factor.
    const int64_t start = int64_t{1700000000} * 1000000;
    int64_t now = start;
    // The source reads now by reference, so changing the variable moves the clock. The previous
    // source is kept because this one must not outlast the local it refers to.
    const KRClockSource previous = KRSetClockSource([&now] { return now; });

    CSCMTriggerCustomFieldAction action;
    EXPECT_EQ(action.GetCustomFieldValue(), nullptr);
    action.m_relativeDateTime.CopyFrom(
        CSCMDateTimeMediator(kSCMDTMediatorDateToday, kSCMDTMediatorTimeNow, kSCMDTMediatorDays, 0, 0, nullptr));
    // The action takes over the new value. Its own date does not matter, because each call to
    // GetCustomFieldValue sets it again from the relative setting.
    action.SetCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeDateTime, 1004, CVKDateTime()));

    const CSCMCustomFieldValue* first = action.GetCustomFieldValue();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetDateTimeValue(), nullptr);
    // The seconds are copied out before the next call because that call returns the same object
    // with a newer date. Comparing through both pointers afterwards would give a difference of 0.
    const double firstSeconds = first->GetDateTimeValue()->GetSeconds();
    now += int64_t{60} * 1000000;
    const CSCMCustomFieldValue* second = action.GetCustomFieldValue();
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->GetFieldID(), 1004u);
    EXPECT_DOUBLE_EQ(second->GetDateTimeValue()->GetSeconds() - firstSeconds, 60.0);

    // A setting that gives no date leaves the value without one.
    CSCMCustomFieldValue* kept = action.GetCustomFieldValue();
    action.m_relativeDateTime.CopyFrom(CSCMDateTimeMediator(static_cast<enumSCMDTMediatorDateType>(9),
                                                            kSCMDTMediatorTimeNow, kSCMDTMediatorDays, 0, 0, nullptr));
    EXPECT_EQ(action.GetCustomFieldValue(), kept);
    // The object is the same as before, but the date from the earlier call has been cleared and
    // does not linger.
    EXPECT_FALSE(kept->HasValue());

    // Other field types are handed out as held.
    action.SetCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 1005, CKRString("fixed")));
    EXPECT_EQ(Text(*action.GetCustomFieldValue()->GetTextValue()), "fixed");
    KRSetClockSource(previous);
}

TEST(SCMTriggerActionList, DamagedFormsAreReadSafely)
{
    CSCMTrigger full;
    FillFullTrigger(full);
    const ByteImage image = Written(full.m_actions);
    CSCMTriggerActionList read;
    ASSERT_TRUE(ReadImage(read, image, true));
    // Reading and writing again must give the same bytes, which shows that the image is sound
    // before damaged forms of it are tried below.
    EXPECT_EQ(Written(read), image);

    // A custom field value of unknown type cannot be measured: the read stops.
    const ByteImage unknownValue =
        ByteImage().i32(1).i32(5).i32(5).i32(0).i32(0).i32(0).i32(0).i32(0).dtUnset().u8(1).i32(9).u32(1).i32(0).str("x");
    CSCMTriggerActionList stopped;
    EXPECT_FALSE(ReadImage(stopped, unknownValue));
    EXPECT_EQ(stopped.GetCount(), 0u);
    // A recipient count beyond the bytes left stops it as well.
    CSCMTriggerActionList huge;
    // 0x7FFFFFFF is the largest positive 32-bit count, so a check for negative counts alone would
    // let it through.
    EXPECT_FALSE(ReadImage(huge, ByteImage().i32(1).i32(4).i32(4).u8(1).i32(0x7FFFFFFF).raw({1, 0, 0}).i32(-2)));

    ReadEveryDamagedForm<CSCMTriggerActionList>(image);
}

} // namespace
