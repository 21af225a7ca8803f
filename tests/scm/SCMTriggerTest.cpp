/*
 * Checks triggers, the lists that hold them and the event masks built from those lists, using byte
 * images from a separate encoder and tables of expected values. A test builds its triggers through
 * NewTrigger, FillFullTrigger or by hand, drives one group of calls, then compares written bytes,
 * members or positions. Triggers, actions, rules and recipients go into lists as raw pointers and
 * belong to the list from then on, so the tests do not delete them. Positions in these lists start
 * at 1, and a position past the end gives null.
 */
#include "SCMTrigger.h"

#include "DamagedInput.h"
#include "TriggerFixtures.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace TriggerFixtures;

namespace
{

// The caller must hand the returned trigger to a list, which takes it over. The first argument
// chooses the side of the event: 0 for before, 1 for after.
CSCMTrigger* NewTrigger(uint8_t after, int16_t event, uint8_t enabled = 1)
{
    auto* trigger = new CSCMTrigger;
    trigger->m_bAfterEvent = after;
    trigger->m_nEvent = event;
    trigger->m_bEnabled = enabled;
    return trigger;
}

TEST(SCMTrigger, ImagesAgreeWithTheIndependentEncoder)
{
    CSCMTrigger fresh;
    CSCMTrigger full;
    FillFullTrigger(full);
    // Two extremes go through the same steps: a trigger with nothing set and one with its members
    // and lists filled. Both pairs deduce to the same type, which the braced list needs.
    for (const auto& [which, built] : {std::pair{"new-trigger", &fresh}, std::pair{"full-trigger", &full}})
    {
        SCOPED_TRACE(which);
        const ByteImage expected = EncoderImage(which);
        // Stops the test when the encoder gives an empty or stunted image, as the comparisons
        // below would then say little about the trigger.
        ASSERT_GT(expected.size(), 30u);
        EXPECT_EQ(Written(*built), expected);

        // Reading the encoder's bytes and writing them back compares the whole form at once, so a
        // member read at the wrong place or width shows up without being named here.
        CSCMTrigger read;
        EXPECT_TRUE(ReadImage(read, expected, true));
        EXPECT_EQ(Written(read), expected);
        std::unique_ptr<CSCMTrigger> clone(built->Clone());
        EXPECT_EQ(Written(*clone), expected);
    }
    EXPECT_EQ(full.m_actions.GetCount(), 6u);
}

TEST(SCMTrigger, EventAndFieldCodeLookups)
{
    struct NameRow
    {
        const char* name;
        short code;
    };
    // Case is ignored but spacing is not: "CHECK OUT" gives 16, "CheckOut" gives 0. A result of 0
    // is ambiguous, since it answers an unknown name and is also the code shown as "(all)" below.
    for (const NameRow& row : {NameRow{"CHECK OUT", 16}, NameRow{"CheckOut", 0}, NameRow{"", 0},
                               NameRow{"rename FILE", 10}, NameRow{"(new file)", 2}, NameRow{"Custom field changed", 18}})
        EXPECT_EQ(CSCMTrigger::GetEventEnumForGUIEventName(row.name), row.code) << row.name;

    struct CodeRow
    {
        short code;
        const char* displayName;  // null: no row
    };
    // Code 18 is the highest used in the rows above, so 19 and -1 probe both sides of the range.
    // Both must give null, which callers have to expect.
    for (const CodeRow& row : {CodeRow{16, "Check out"}, CodeRow{0, "(all)"}, CodeRow{17, "State changed"},
                               CodeRow{19, nullptr}, CodeRow{-1, nullptr}})
    {
        const char* name = CSCMTrigger::GetEventNameGUIForEventEnum(row.code);
        // Null becomes the text "(null)" on both sides because building a std::string from a null
        // pointer is undefined.
        EXPECT_EQ(name == nullptr ? std::string("(null)") : std::string(name),
                  row.displayName == nullptr ? std::string("(null)") : std::string(row.displayName))
            << row.code;
    }

    struct FieldRow
    {
        short code;
        bool inBody;
        const char* macro;  // null: the text stays as it was
        const char* environment;
        const char* description;
    };
    // Codes 26 and -3 have no row: they may not be used in a body and leave the caller's strings
    // alone.
    const FieldRow fields[] = {
        {29, false, "%QSCM_FILELINK%", "QSCM_FILELINK", "%QSCM_FILELINK% - A link to the file in Drevanta"},
        {22, true, "%QSCM_FILELIST%", "QSCM_FILELIST", "%QSCM_FILELIST% - A list of files for this event"},
        {12, false, "%QSCM_FILE%", "QSCM_FILE", "%QSCM_FILE% - The file"},
        {0, true, "%QSCM_TRIGGERDESC%", "QSCM_TRIGGERDESC", "%QSCM_TRIGGERDESC% - Trigger description"},
        {26, false, nullptr, nullptr, nullptr},
        {-3, false, nullptr, nullptr, nullptr},
    };
    for (const FieldRow& row : fields)
    {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(CSCMTrigger::GetCanFieldCodeBeUsedInBodyForEnum(row.code), row.inBody);
        // The strings start as "kept" so that an output left untouched can be told from one that
        // was cleared.
        CKRString macro("kept"), environment("kept"), description("kept");
        // The function returns the very string it was given, which is why addresses are compared.
        // The call also fills macro for the check further down.
        EXPECT_EQ(&CSCMTrigger::GetFieldCodeForEnum(row.code, macro), &macro);
        CSCMTrigger::GetFieldCodeEnvNameForEnum(row.code, environment);
        CSCMTrigger::GetFieldCodeDescriptionForEnum(row.code, description);
        EXPECT_EQ(Text(macro), row.macro ? row.macro : "kept");
        EXPECT_EQ(Text(environment), row.environment ? row.environment : "kept");
        EXPECT_EQ(Text(description), row.description ? row.description : "kept");
    }

    CSCMTrigger trigger;
    // The event is found whatever the case, and the name read back is the table's spelling, not
    // the text passed in: "share CREATED" becomes code 13, then "Share created".
    trigger.SetEventByGUIName("share CREATED");
    EXPECT_EQ(trigger.m_nEvent, 13);
    EXPECT_STREQ(trigger.GetEventNameGUI(), "Share created");
}

TEST(SCMTrigger, QuickCheckMasks)
{
    // Builds a mask from bit positions: {0, 1, 7} gives 1 + 2 + 128 = 0x83. The unsigned 1u
    // matters for position 31, which a signed 1 could not be shifted to cleanly.
    auto bits = [](std::initializer_list<int> positions) {
        uint32_t mask = 0;
        for (int p : positions)
            mask |= 1u << p;
        return mask;
    };
    struct Row
    {
        int16_t event;
        uint8_t enabled;
        uint8_t after;
        uint32_t before;  // expected masks
        uint32_t afterMask;
    };
    // An enabled trigger sets bit 0, its own event's bit and those of related events: 7 also sets
    // bit 1, and 1 also sets 6, 7, 8, 9 and 11. Event 0 sets all 32 bits, and a disabled trigger
    // sets none. Codes outside 0 to 31 wrap: 40 lands on bit 8 and -1 on bit 31. The after flag
    // decides which of the two masks receives the bits; the other stays 0.
    const Row rows[] = {
        {7, 1, 0, bits({0, 1, 7}), 0},
        {7, 1, 1, 0, bits({0, 1, 7})},
        {0, 0, 1, 0, 0},
        {0, 1, 0, 0xFFFFFFFF, 0},
        {1, 1, 1, 0, bits({0, 1, 6, 7, 8, 9, 11})},
        {2, 1, 1, 0, bits({0, 2, 3, 4, 13})},
        {13, 1, 1, 0, bits({0, 2, 13})},
        {11, 1, 0, bits({0, 1, 11}), 0},
        {5, 1, 0, bits({0, 5}), 0},
        {40, 1, 0, bits({0, 8}), 0},
        {-1, 1, 0, bits({0, 31}), 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.event);
        CSCMTriggerList list;
        list.AddTrigger(NewTrigger(row.after, row.event, row.enabled));
        CSCMTriggerQuickCheck check;
        // An update that merged into the old mask instead of starting afresh would leave stray
        // bits of this pattern behind.
        check.m_nBeforeMask = 0x5A5A5A5A;  // replaced by the update
        check.UpdateCheckWithNewTriggerList(list);
        EXPECT_EQ(check.m_nBeforeMask, row.before);
        EXPECT_EQ(check.m_nAfterMask, row.afterMask);
    }

    // An enabled before-trigger on 7 (promote from).
    CSCMTriggerList list;
    list.AddTrigger(NewTrigger(0, 7));
    CSCMTriggerQuickCheck check;
    check.UpdateCheckWithNewTriggerList(list);
    // The before mask is 0x83 here, so event 1 is reported although the only trigger is on 7. A
    // yes is therefore a hint that the list is worth searching, not proof of a trigger on that
    // exact event.
    EXPECT_TRUE(check.TriggerExistsForEvent(false, 1));
    EXPECT_TRUE(check.TriggerExistsForEvent(false, 7));
    EXPECT_TRUE(check.TriggerExistsForEvent(false, 39));  // 39 mod 32 = 7
    EXPECT_FALSE(check.TriggerExistsForEvent(true, 7));
    EXPECT_FALSE(check.TriggerExistsForEvent(false, 8));
    check.ClearChecks();
    EXPECT_FALSE(check.TriggerExistsForEvent(false, 7));
}

TEST(SCMTrigger, CopyFromAppendsRulesAndActions)
{
    CSCMTrigger source;
    FillFullTrigger(source);
    CSCMTrigger target;
    // The pointer is kept so that the test can show, after the copy, that position 1 still holds
    // the same object and not a rebuilt one.
    auto* first = new CSCMTriggerScriptAction;
    first->m_strScript = "first";
    target.AddAction(first);
    target.AddAction(new CSCMTriggerStateAction);
    target.m_strName = "old";

    // Plain members are replaced while the lists grow: the target's two actions stay in front and
    // the source's six follow, making 8. Position 3 is thus the source's first action. Code that
    // wants an exact copy must start from an empty trigger.
    target.CopyFrom(source);
    EXPECT_EQ(Text(target.m_strName), "Notify");
    EXPECT_EQ(target.GetDBRecordID(), 7u);
    ASSERT_EQ(target.m_actions.GetCount(), 8u);
    EXPECT_EQ(target.m_actions.FetchTriggerActionAt(1), first);
    EXPECT_EQ(target.m_actions.FetchTriggerActionAt(3)->m_nType, CSCMTriggerAction::eDeny);
    EXPECT_EQ(target.m_preConditionRules.GetCount(), 1u);

    // Appending a trigger's lists to themselves would turn 8 actions into 16, so copying from
    // itself has to be caught first.
    target.CopyFrom(target);  // nothing for itself
    EXPECT_EQ(target.m_actions.GetCount(), 8u);
}

TEST(SCMTrigger, SetListsMoveEveryItemAndLeaveTheCallersListEmpty)
{
    CSCMTrigger trigger;
    trigger.AddAction(new CSCMTriggerDenyAction);
    CSCMTriggerActionList given;
    given.AddTriggerAction(new CSCMTriggerScriptAction);
    given.AddTriggerAction(new CSCMTriggerStateAction);
    // Despite its name the call appends: the deny action stays at position 1 and the two given
    // ones follow. The given list must end up empty, or two lists would own the same actions.
    trigger.SetActionList(&given);
    EXPECT_EQ(given.GetCount(), 0u);
    ASSERT_EQ(trigger.m_actions.GetCount(), 3u);
    EXPECT_EQ(trigger.m_actions.FetchTriggerActionAt(2)->m_nType, CSCMTriggerAction::eScript);
    EXPECT_EQ(trigger.m_actions.FetchTriggerActionAt(3)->m_nType, CSCMTriggerAction::eState);

    CSCMRuleList rules;
    // Type 2 goes in before type 1 so that the check on position 1 can tell kept order from
    // sorting by type.
    rules.AddRule(CSCMRuleList::AllocateObjectFromType(2));
    rules.AddRule(CSCMRuleList::AllocateObjectFromType(1));
    trigger.SetTriggerWhenRules(&rules);
    // Null is accepted. Passing the trigger its own list must change nothing either, as the count
    // of 2 below confirms.
    trigger.SetPreConditionRules(nullptr);
    trigger.SetTriggerWhenRules(&trigger.m_triggerWhenRules);
    EXPECT_EQ(rules.GetCount(), 0u);
    ASSERT_EQ(trigger.m_triggerWhenRules.GetCount(), 2u);
    EXPECT_EQ(trigger.m_triggerWhenRules.FetchRuleAt(1)->GetRuleType(), 2);

    trigger.EmptyAllListsAndDeleteContents();
    EXPECT_EQ(trigger.m_actions.GetCount() + trigger.m_triggerWhenRules.GetCount(), 0u);
}

TEST(SCMTrigger, ActionQuestions)
{
    auto comment = [](uint8_t replace, const char* text) {
        auto* action = new CSCMTriggerCommentAction;
        action->m_bReplace = replace;
        action->m_strText = text;
        return action;
    };
    struct Row
    {
        std::vector<CSCMTriggerAction*> actions;
        const char* expected;
    };
    // The first comment action decides and later ones are ignored: "fix" gains " [auto]", and
    // "later" never replaces it. Other kinds of action are passed over, so the comment after the
    // script still works. The actions are handed to a trigger in the loop, so a row serves only
    // once.
    Row rows[] = {
        {{new CSCMTriggerDenyAction}, "fix"},
        {{comment(0, " [auto]"), comment(1, "later")}, "fix [auto]"},
        {{new CSCMTriggerScriptAction, comment(1, "replaced")}, "replaced"},
    };
    for (Row& row : rows)
    {
        CSCMTrigger trigger;
        for (CSCMTriggerAction* action : row.actions)
            trigger.AddAction(action);
        CKRString text("fix");
        trigger.PerformCommentChange(text);
        EXPECT_EQ(Text(text), row.expected);
    }

    CSCMTrigger before;
    // On a before-trigger the e-mail actions count as invalid, leaving deny and script as the 2
    // valid ones out of 4.
    before.m_bAfterEvent = 0;
    auto* first = new CSCMTriggerEmailAction;
    first->AddEmailRecipient(Recipient(1, "a", "a@x", 1, 1));
    auto* second = new CSCMTriggerEmailAction;
    second->AddEmailRecipient(Recipient(1, "b", "b@x", 1, 1));
    second->AddEmailRecipient(Recipient(2, "c", "c@x", 1, 1));
    before.AddAction(new CSCMTriggerDenyAction);
    before.AddAction(first);
    before.AddAction(new CSCMTriggerScriptAction);
    before.AddAction(second);
    // Recipients are summed over all e-mail actions, 1 + 2 = 3. The id 1 occurs in both actions
    // and is still counted twice, and invalid actions are included.
    EXPECT_EQ(before.GetEmailRecipientCount(), 3u);
    EXPECT_TRUE(before.HasEmailAction());
    EXPECT_TRUE(before.GetIsRunScript());
    EXPECT_EQ(before.GetValidActionCount(), 2u);
    // The pointers first and second must not be used after this call. The script action moves up
    // from position 3 to 2.
    before.RemoveAndDeleteInvalidActions();
    ASSERT_EQ(before.m_actions.GetCount(), 2u);
    EXPECT_EQ(before.m_actions.FetchTriggerActionAt(1)->m_nType, CSCMTriggerAction::eDeny);
    EXPECT_EQ(before.m_actions.FetchTriggerActionAt(2)->m_nType, CSCMTriggerAction::eScript);
    EXPECT_FALSE(before.HasEmailAction());
}

TEST(SCMTriggerList, CountsTriggersEnabledOrNot)
{
    CSCMTriggerList list;
    list.AddTrigger(NewTrigger(0, 6, 0));
    list.AddTrigger(NewTrigger(0, 6, 1));
    CSCMTrigger* mailing = NewTrigger(1, 6, 0);
    mailing->AddAction(new CSCMTriggerEmailAction);
    list.AddTrigger(mailing);
    list.AddTrigger(NewTrigger(1, 0, 0));
    // Starting at 9 shows that the three counts are overwritten and not added to.
    unsigned int before = 9, withEmail = 9, withoutEmail = 9;
    list.GetVariousTriggerNumbers(before, withEmail, withoutEmail);
    EXPECT_EQ(before, 2u);
    EXPECT_EQ(withEmail, 1u);
    EXPECT_EQ(withoutEmail, 1u);
    EXPECT_FALSE(list.AddTrigger(nullptr));
    EXPECT_EQ(list.FetchTriggerAt(5), nullptr);
}

// One more than the highest id held, new records passed over, never 0: the
// same rule for triggers and for the recipients of an e-mail action.
TEST(SCMTriggerList, NextRecordIDs)
{
    struct Row
    {
        std::vector<uint32_t> held;
        std::optional<uint32_t> next;  // none: the add is refused
    };
    // The order held does not matter: {3, 7} and {7, 3} both give 8. The value 0xFFFFFFFF marks a
    // new record and is skipped, so {3, 0xFFFFFFFF} gives 4. After 0xFFFFFFFE the next number
    // would be that mark itself, hence the refusal.
    const Row rows[] = {
        {{}, 1},
        {{3, 7}, 8},
        {{7, 3}, 8},
        {{3, 0xFFFFFFFF}, 4},
        {{0xFFFFFFFF}, 1},
        {{0}, 1},
        {{5, 0xFFFFFFFE}, std::nullopt},
    };
    for (const Row& row : rows)
    {
        CSCMTriggerList triggers;
        CSCMTriggerEmailAction email;
        for (uint32_t id : row.held)
        {
            triggers.AddTrigger(NewTrigger(1, 1));
            // The plain add leaves the ids to the test. The count is also the position of the
            // trigger just added.
            triggers.FetchTriggerAt(triggers.GetCount())->m_nDBRecordID = id;
            email.AddEmailRecipient(Recipient(id, "r", "r@x", 1, 1));
        }
        // A refused object still belongs to the caller, so it stays in a unique_ptr until the
        // outcome is known. On success release() gives it up, as the list owns it by then and a
        // second delete would follow otherwise.
        auto trigger = std::make_unique<CSCMTrigger>();
        auto recipient = std::make_unique<CKRMailRecipient>();
        const bool triggerAdded = triggers.AddTriggerAndSetRecordID(trigger.get());
        const bool recipientAdded = email.AddEmailRecipientAndSetRecordID(recipient.get());
        EXPECT_EQ(triggerAdded, row.next.has_value());
        EXPECT_EQ(recipientAdded, row.next.has_value());
        if (row.next)
        {
            EXPECT_EQ(trigger.release()->GetDBRecordID(), *row.next);
            EXPECT_EQ(recipient.release()->GetDBRecordID(), *row.next);
        }
        else
        {
            // A refused add must leave the id unassigned, so the record can still be added
            // elsewhere as new.
            EXPECT_TRUE(trigger->IsNewDBRecordID());
            EXPECT_TRUE(recipient->IsNewDBRecordID());
        }
    }
}

TEST(SCMTriggerList, ListFormCopyAndDamage)
{
    CSCMTriggerList list;
    auto* full = new CSCMTrigger;
    FillFullTrigger(*full);
    list.AddTrigger(full);
    list.AddTrigger(new CSCMTrigger);
    const ByteImage image = Written(list);
    // The list form is a four-byte count followed by the triggers in list order, with nothing
    // between them.
    EXPECT_EQ(image, ByteImage().i32(2).append(EncoderImage("full-trigger")).append(EncoderImage("new-trigger")));

    CSCMTriggerList read;
    read.AddTrigger(new CSCMTrigger);  // emptied by the read
    ASSERT_TRUE(ReadImage(read, image));
    EXPECT_EQ(Written(read), image);

    CSCMTriggerList copy;
    // Copying a list replaces its contents, unlike copying a trigger: appending would write a
    // count of 3 here.
    copy.AddTrigger(new CSCMTrigger);
    copy.CopyFrom(list);
    EXPECT_EQ(Written(copy), image);
    std::unique_ptr<CSCMTriggerList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), image);

    // The list is emptied even when the read fails, so the two triggers from the earlier read are
    // gone.
    EXPECT_FALSE(ReadImage(read, ByteImage().absent()));
    EXPECT_EQ(read.GetCount(), 0u);
    // The count claims 0x10000000 triggers while the body holds one, and the read has to refuse
    // it.
    EXPECT_FALSE(ReadImage(read, ByteImage().i32(0x10000000).append(EncoderImage("new-trigger"))));

    // A trigger whose action list holds an unknown type ends the read; the
    // trigger before it stays.
    ByteImage damaged = ByteImage().i32(2).append(EncoderImage("new-trigger"));
    const ByteImage fresh = EncoderImage("new-trigger");
    // The last four bytes of an empty trigger are its action count of 0. They are cut off and
    // replaced by a count of 1 and an action of the unknown type 9.
    damaged.append(fresh.Prefix(fresh.size() - 4)).i32(1).i32(9).i32(9).i32(0);
    EXPECT_FALSE(ReadImage(read, damaged));
    EXPECT_EQ(read.GetCount(), 1u);

    // Starting from the sound image of both triggers lets the damage reach the full trigger's
    // rules and actions, not just the count.
    ReadEveryDamagedForm<CSCMTriggerList>(image);
}

} // namespace
