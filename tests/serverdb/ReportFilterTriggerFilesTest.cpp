// The report ("SCMREPORTS.SDB"), named filter ("SCMFILTERS.SDB") and
// trigger ("SCMTRIGS2.SDB", formerly "SCMTRIGS.SDB") files: older versions
// written by an independent Python writer from the format tables are read
// and rewritten in the current version (and only reported in analysis
// mode 1), current files round-trip, and damage is refused.
#include "ServerFileFixtures.h"

#include "../scm/TriggerFixtures.h"

#include "SCMFieldValueRules.h"
#include "SCMHistoryMatchRule.h"
#include "SCMNamedFilter.h"
#include "SCMReport.h"
#include "SCMServerDatabase.h"
#include "SCMTrigger.h"

#include <memory>

using namespace serverdbtest;

namespace {

// Gives a std::string, which compares by content and is printed in full when a check fails.
std::string Str(const CKRString& text)
{
    return text.GetSafeStringPtr();
}

// Every name is followed by a semicolon, so two names give "ann;bob;" and an empty list gives an
// empty text. Positions count from 1.
std::string Names(const CKRStringList& list)
{
    std::string names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += Str(*list.GetStringAt(i)) + ";";
    return names;
}

// The cast is to a reference, so a rule of another type throws std::bad_cast and fails the test
// instead of being read as the wrong class. The caller names the expected type, as in
// RuleAt<CSCMTextRule>(rules, 1).
template <class Rule>
const Rule& RuleAt(const CSCMRuleList& rules, unsigned int index)
{
    const CSCMRule* rule = rules.FetchRuleAt(index);
    EXPECT_NE(rule, nullptr);
    return dynamic_cast<const Rule&>(*rule);
}

// The same lookup for the actions of a trigger; a wrong action type throws as well.
template <class Action>
const Action& ActionAt(const CSCMTrigger& trigger, unsigned int index)
{
    const CSCMTriggerAction* action = trigger.m_actions.FetchTriggerActionAt(index);
    EXPECT_NE(action, nullptr);
    return dynamic_cast<const Action&>(*action);
}

// Two trigger lists are compared through the bytes they are stored as. The helper leaves
// "written.SDB" in the test directory and overwrites it on each call, so a manifest of that
// directory must not be taken before a call and compared after it.
std::string WrittenTriggers(const CSCMTriggerList& list, const ScratchDir& dir)
{
    unsigned int crc = 0;
    EXPECT_TRUE(CSCMServerDatabase::WriteTriggerListFile(S(dir / "written.SDB"), list, crc, false));
    return ReadWhole(dir / "written.SDB");
}

// The reports of older_server_files.py "report-v1", as any version holds them.
void ExpectOlderReports(const CSCMReportList& list)
{
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
    ASSERT_EQ(list.GetCount(), 2u);
    const auto& history = dynamic_cast<const CSCMHistoryReport&>(*list.FetchReportAt(1));
    EXPECT_EQ(history.GetDBRecordID(), 3u);
    EXPECT_EQ(Str(history.m_strName), "Everyone");
    EXPECT_EQ(Str(history.m_strText), "all users");
    EXPECT_EQ(history.m_nReportFormat, 4);
    EXPECT_EQ(history.m_options1To4, (std::array<uint8_t, 4>{1, 0, 1, 0}));
    EXPECT_EQ(history.m_ids.GetCount(), 1u);
    // Presence byte 0: the trailing options keep their constructor values.
    EXPECT_EQ(history.m_options5To10, (std::array<uint8_t, 6>{0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(history.m_nNumber1, 100u);
    ASSERT_EQ(history.m_rules.GetCount(), 2u);
    const auto& everyone = RuleAt<CSCMHistoryMatchRule>(history.m_rules, 1);
    ASSERT_EQ(everyone.GetSelection().size(), 31u);
    EXPECT_EQ(everyone.GetSelection()[5], 1) << "check-in, event type 6";
    EXPECT_EQ(everyone.m_bAllChangeActions, 1);
    EXPECT_EQ(everyone.m_authorRule.m_bAllUsers, 1) << "an empty legacy list means all users";
    EXPECT_EQ(everyone.m_authorRule.m_bCurrentUser, 0);
    EXPECT_EQ(Names(everyone.m_authorRule.m_users), "");
    const auto& named = RuleAt<CSCMHistoryMatchRule>(history.m_rules, 2);
    EXPECT_TRUE(named.GetSelection().empty());
    EXPECT_EQ(named.m_authorRule.m_bAllUsers, 0);
    EXPECT_EQ(Names(named.m_authorRule.m_users), "ann;bob;");

    const auto& trend = dynamic_cast<const CSCMTrendReport&>(*list.FetchReportAt(2));
    EXPECT_EQ(trend.GetDBRecordID(), 5u);
    EXPECT_EQ(trend.m_bFlag, 0);
    EXPECT_EQ(trend.m_nGroupBy, 2);
    EXPECT_EQ(trend.m_bTrendFlag, 0);
    // The next ID is taken from the file and not worked out from the reports: their IDs are 3 and
    // 5, which would give 6.
    EXPECT_EQ(list.m_nNextRecordID, 9u);
}

}  // namespace

TEST(ReportFile, VersionOneIsReadAndRewrittenAsVersionTwo)
{
    ScratchDir dir;
    const std::string path = dir / "SCMREPORTS.SDB";
    WriteOlderFile("report-v1", path);
    const std::string older = ReadWhole(path);
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMReportList list;
    {
        LogCapture log;
        // The ordinary read does not upgrade; it refuses version 1, so the file has to go through
        // the call with the upgrade argument first.
        EXPECT_FALSE(db.ReadReportList(list));
        EXPECT_TRUE(log.Has(2, "Old DB file format - SCMREPORTS.SDB")) << log.Dump();
    }
    unsigned int crc = 0;
    {
        LogCapture log;
        const Manifest before = ManifestOf(dir.path());
        // With the upgrade allowed and mode 1, the list is converted in memory and the file is
        // left alone. The list must already hold the same reports as after the real upgrade below.
        ASSERT_TRUE(CSCMServerDatabase::ReadReportListFile(S(path), list, crc, true, 1));
        EXPECT_EQ(ManifestOf(dir.path()), before) << "analysis wrote the file";
        EXPECT_TRUE(log.Has(4, path + " will be upgraded to the current file format.")) << log.Dump();
        ExpectOlderReports(list);
    }
    // Mode 0 does the rewrite: the old bytes move to the savepoint and version 2 takes their
    // place.
    ASSERT_TRUE(CSCMServerDatabase::ReadReportListFile(S(path), list, crc, true, 0));
    ExpectOlderReports(list);
    EXPECT_EQ(ReadWhole(path + "~"), older) << "the older file is the savepoint";
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(S(path)), 2);
    CSCMReportList current;
    // The same call that refused the file at the start now accepts it, and must find the same
    // reports.
    ASSERT_TRUE(db.ReadReportList(current));
    ExpectOlderReports(current);
}

TEST(ReportFile, ReportsRoundTripAndAnUnknownTypeIsDamage)
{
    ScratchDir dir;
    CSCMReportList list;
    auto* history = new CSCMHistoryReport("Full", 1, "", 0);
    // The first of these values decides whether the trailing options are stored at all. It is 1
    // here, so the odd values given below have to come back.
    history->m_options5To10 = {1, 0, 0, 1, 0, 1};
    history->m_nNumber1 = 555;
    history->m_nNumber2 = -4;
    history->m_nOption11 = 0;
    list.AddReportAndSetRecordID(history);
    auto* bare = new CSCMHistoryReport("Bare", 0, "", 0);
    // With the first value 0, the 555 set next is not stored, and the report comes back with the
    // constructor's 100.
    bare->m_options5To10[0] = 0;
    bare->m_nNumber1 = 555;
    list.AddReportAndSetRecordID(bare);
    auto* trend = new CSCMTrendReport;
    trend->m_nGroupBy = 3;
    trend->m_bTrendFlag = 0;
    list.AddReportAndSetRecordID(trend);
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    ASSERT_TRUE(db.WriteReportList(list));

    CSCMReportList back;
    ASSERT_TRUE(db.ReadReportList(back));
    ASSERT_EQ(back.GetCount(), 3u);
    const auto& full = dynamic_cast<const CSCMHistoryReport&>(*back.FetchReportAt(1));
    // The list was given the pointer, but the report is still alive here, so the original can
    // serve as the expected value.
    EXPECT_EQ(full.m_options5To10, history->m_options5To10);
    EXPECT_EQ(full.m_nNumber1, 555u);
    EXPECT_EQ(full.m_nNumber2, -4);
    EXPECT_EQ(full.m_nOption11, 0);
    EXPECT_EQ(dynamic_cast<const CSCMHistoryReport&>(*back.FetchReportAt(2)).m_nNumber1, 100u)
        << "without the presence byte the trailing options are not stored";
    const auto& trendBack = dynamic_cast<const CSCMTrendReport&>(*back.FetchReportAt(3));
    EXPECT_EQ(trendBack.m_nGroupBy, 3);
    EXPECT_EQ(trendBack.m_bTrendFlag, 0);
    EXPECT_EQ(back.m_nNextRecordID, list.m_nNextRecordID);

    // A report of type 2: nothing tells where it ends.
    CKRReqBuffer body;
    // A count of one, then the type 2, an ID and a name. The entry carries no length, so the
    // reader cannot skip a type it does not know and has to give up on the file.
    body += static_cast<unsigned int>(1);
    body += static_cast<int>(2);
    body += static_cast<unsigned int>(1);
    body += CKRString("odd");
    WriteWhole(dir / "SCMREPORTS.SDB", Framed(2, 'P', body));
    LogCapture log;
    EXPECT_FALSE(db.ReadReportList(back));
    EXPECT_NE(log.Dump().find("CSCMServerDatabase::ReadReportListFile"), std::string::npos) << log.Dump();
}

TEST(NamedFilterFile, DefaultsRoundTripMissingFileAndRepeatedNames)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMNamedFilterList list;
    // Put in so that the empty list after the read proves something: the missing file counts as a
    // success and clears what was there.
    auto* old = new CSCMNamedFilter;
    old->m_strName = "old";
    list.AddSCMNamedFilterToList(old, true);
    // A missing file empties the list; the defaults are not created.
    ASSERT_TRUE(db.ReadNamedFilterList(list));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(ManifestOf(dir.path()).empty());

    // This filter must be gone afterwards: creating the defaults replaces the contents of the
    // list, and the three filters read back do not include it.
    auto* stale = new CSCMNamedFilter;
    stale->m_strName = "stale";
    list.AddSCMNamedFilterToList(stale, true);
    CSCMServerDatabase::CreateDefaultNamedFilters(list);
    ASSERT_TRUE(db.WriteNamedFilterList(list));
    CSCMNamedFilterList back;
    ASSERT_TRUE(db.ReadNamedFilterList(back));
    ASSERT_EQ(back.GetCount(), 3u);
    std::string seen;
    for (unsigned int i = 1; i <= back.GetCount(); ++i) {
        const CSCMNamedFilter* filter = back.FetchSCMNamedFilterAt(i);
        EXPECT_EQ(filter->m_bPublic, 1);
        ASSERT_EQ(filter->m_rules.GetCount(), 1u);
        seen += Str(filter->m_strName) + "#" + std::to_string(filter->GetDBRecordID()) + ":";
        // The pointer form of the cast gives null for another type, so it sorts the filters: the
        // first default has a file status rule, the other two a user rule.
        if (const auto* status = dynamic_cast<const CSCMLocalFileStatusRule*>(filter->m_rules.FetchRuleAt(1))) {
            EXPECT_EQ(status->m_nFieldID, 16u);
            EXPECT_EQ(status->m_nStatusMask, 1u);
            EXPECT_EQ(status->m_bInList, 0);
            seen += "status;";
        } else {
            const auto& user = RuleAt<CSCMUserRule>(filter->m_rules, 1);
            EXPECT_EQ(user.m_nFieldID, 18u);
            // The two digits are the current user flag and the all users flag: "01" is any user,
            // for all checked out files, and "10" is the current user.
            seen += "user " + std::to_string(user.m_bCurrentUser) + std::to_string(user.m_bAllUsers) + ";";
        }
    }
    // One text covers the names, their order, the record IDs 1 to 3 and the kind of rule in each
    // filter.
    EXPECT_EQ(seen, "Files That Are Not Current#1:status;Checked Out Files#2:user 01;"
                    "Files Checked Out By Me#3:user 10;");

    // Two public filters whose names differ only in case: the second is dropped.
    CKRReqBuffer body;
    body += static_cast<unsigned int>(2);
    for (const char* name : {"Mine", "MINE"}) {
        // The second letter tells the two names apart, "Mine" getting ID 1 and "MINE" ID 2, so the
        // IDs do not clash and the name alone causes the drop.
        body += static_cast<unsigned int>(name[1] == 'i' ? 1 : 2);
        body += CKRString(name);
        body += static_cast<unsigned int>(0xFFFFFFFF);
        body += static_cast<unsigned char>(1);
        body += static_cast<unsigned int>(0);
    }
    WriteWhole(dir / "SCMFILTERS.SDB", Framed(1, 'F', body));
    ASSERT_TRUE(db.ReadNamedFilterList(back));
    // The file says two filters and both are whole, yet the read succeeds with one; a repeated
    // name is not treated as damage.
    ASSERT_EQ(back.GetCount(), 1u);
    EXPECT_EQ(Str(back.FetchSCMNamedFilterAt(1)->m_strName), "Mine");
}

TEST(TriggerFile, VersionOneInTheOlderFileIsConvertedBesideIt)
{
    ScratchDir dir;
    // The file goes under the older name, and there is no SCMTRIGS2.SDB yet, so the read has to
    // fall back to it.
    WriteOlderFile("triggers-v1", dir / "SCMTRIGS.SDB");
    const std::string older = ReadWhole(dir / "SCMTRIGS.SDB");
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMTriggerList analysed;
    {
        LogCapture log;
        // Mode 1 returns the converted triggers without writing them; they are kept for comparison
        // with those of the real conversion.
        ASSERT_TRUE(db.ReadTriggerList(analysed, 1));
        EXPECT_FALSE(dbtest::Exists(dir / "SCMTRIGS2.SDB")) << "analysis wrote the file";
        EXPECT_TRUE(log.Has(4, dir / "SCMTRIGS.SDB will be upgraded to the current file format.")) << log.Dump();
    }
    CSCMTriggerList list;
    ASSERT_TRUE(db.ReadTriggerList(list, 0));
    ASSERT_EQ(list.GetCount(), 2u);
    // Compares the stored forms, so the list shown by the analysis must match the one from the
    // conversion in everything that is written to a file.
    EXPECT_EQ(WrittenTriggers(list, dir), WrittenTriggers(analysed, dir));

    const CSCMTrigger& mail = *list.FetchTriggerAt(1);
    EXPECT_EQ(Str(mail.m_strName), "Mail on add");
    EXPECT_EQ(mail.m_nValue, 0x10203u);
    EXPECT_EQ(Str(mail.m_strDescription), "notify");
    EXPECT_EQ(mail.m_nOptionA, 4);
    EXPECT_EQ(mail.m_bAfterEvent, 1);
    EXPECT_EQ(mail.m_nEvent, 3);
    EXPECT_EQ(mail.m_nOptionB, 7);
    // Version 1 rules arrive among the preconditions; the list of rules for when the trigger fires
    // stays empty.
    ASSERT_EQ(mail.m_preConditionRules.GetCount(), 1u);
    EXPECT_EQ(mail.m_triggerWhenRules.GetCount(), 0u);
    const auto& rule = RuleAt<CSCMTextRule>(mail.m_preConditionRules, 1);
    EXPECT_EQ(rule.m_nFieldID, 4u);
    EXPECT_EQ(Str(rule.m_strText), "*.doc");
    EXPECT_EQ(rule.m_bRegularExpression, 1);
    EXPECT_EQ(rule.m_bMatchCase, 0);
    ASSERT_EQ(mail.m_actions.GetCount(), 1u);
    const auto& email = ActionAt<CSCMTriggerEmailAction>(mail, 1);
    ASSERT_EQ(email.GetEmailRecipientCount(), 2u);
    EXPECT_EQ(Str(email.GetEmailRecipientAt(1)->m_strAddress), "ann@example.org");
    EXPECT_EQ(email.GetEmailRecipientAt(2)->m_nDBRecordID, 12u);
    EXPECT_EQ(email.GetEmailRecipientAt(2)->m_nMailSystem, 3);
    EXPECT_EQ(email.m_nOption3, 1);
    // The marker here is not the built-in one, so the subject and file list texts checked next are
    // the trigger's own.
    EXPECT_EQ(email.m_nTemplateMarker, 5);
    EXPECT_EQ(Str(email.GetEmailSubjectTemplate()), "S %QSCM_USER%");
    EXPECT_EQ(Str(email.GetEmailBodyFileListTemplate()), "F %QSCM_FILE%");

    const CSCMTrigger& script = *list.FetchTriggerAt(2);
    EXPECT_EQ(script.m_bAfterEvent, 0);
    EXPECT_EQ(script.m_bEnabled, 0);
    EXPECT_EQ(RuleAt<CSCMTextRule>(script.m_preConditionRules, 1).m_bMatchCase, 1);
    ASSERT_EQ(script.m_actions.GetCount(), 1u) << "the stored recipients of a script are dropped";
    EXPECT_EQ(Str(ActionAt<CSCMTriggerScriptAction>(script, 1).m_strScript), "cleanup.sh");

    // The current file beside the older one, which stays as it was; later
    // reads take the current file.
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(S(dir / "SCMTRIGS2.SDB")), 3);
    EXPECT_EQ(ReadWhole(dir / "SCMTRIGS.SDB"), older);
    // Taken after the comparison above, which left its own file in the directory, and checked
    // before the next comparison writes that file again.
    const Manifest before = ManifestOf(dir.path());
    CSCMTriggerList again;
    ASSERT_TRUE(db.ReadTriggerList(again, 0));
    EXPECT_EQ(ManifestOf(dir.path()), before);
    EXPECT_EQ(WrittenTriggers(again, dir), WrittenTriggers(list, dir));
}

TEST(TriggerFile, VersionTwoActionsAreReadAndRewrittenWithTheCurrentParts)
{
    ScratchDir dir;
    // This time the old version sits under the current name, so the upgrade has to replace the
    // file itself rather than write one beside it.
    WriteOlderFile("triggers-v2", dir / "SCMTRIGS2.SDB");
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMTriggerList list;
    ASSERT_TRUE(db.ReadTriggerList(list, 0));
    ASSERT_EQ(list.GetCount(), 1u);
    const CSCMTrigger& guard = *list.FetchTriggerAt(1);
    EXPECT_EQ(Str(RuleAt<CSCMTextRule>(guard.m_preConditionRules, 1).m_strText), "*.tmp");
    EXPECT_EQ(Names(RuleAt<CSCMHistoryMatchRule>(guard.m_triggerWhenRules, 1).m_authorRule.m_users), "dee;");
    // The file holds an action of a type the reader drops. The read still succeeds, and the
    // actions after it close up, so the positions 1 to 4 below have no gap.
    ASSERT_EQ(guard.m_actions.GetCount(), 4u) << "the action of type 7 yields nothing";
    EXPECT_EQ(Str(ActionAt<CSCMTriggerDenyAction>(guard, 1).m_strMessage), "No temp files");
    const auto& email = ActionAt<CSCMTriggerEmailAction>(guard, 2);
    ASSERT_EQ(email.GetEmailRecipientCount(), 1u);
    EXPECT_EQ(Str(email.GetEmailRecipientAt(1)->m_strName), "Dee");
    // This email action comes back with the built-in templates, unlike the version 1 trigger,
    // which brought its own.
    EXPECT_EQ(email.m_nTemplateMarker, CSCMTriggerEmailAction::kBuiltInTemplates);
    const CSCMCustomFieldValue* value = ActionAt<CSCMTriggerCustomFieldAction>(guard, 3).GetStoredCustomFieldValue();
    // Stops the test before the pointer is used; an action can have no stored value, as the last
    // test shows.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetFieldID(), 9u);
    ASSERT_NE(value->GetTextValue(), nullptr);
    EXPECT_EQ(Str(*value->GetTextValue()), "done");
    const auto& state = ActionAt<CSCMTriggerStateAction>(guard, 4);
    EXPECT_EQ(state.m_nStateID, 4u);
    EXPECT_EQ(Str(state.m_strStateName), "Closed");

    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(S(dir / "SCMTRIGS2.SDB")), 3);
    CSCMTriggerList current;
    ASSERT_TRUE(db.ReadTriggerList(current, 0));
    // Reads the upgraded file and writes it again: identical bytes show that the upgrade left
    // nothing for a second pass to change.
    EXPECT_EQ(WrittenTriggers(current, dir), ReadWhole(dir / "SCMTRIGS2.SDB"));
    EXPECT_EQ(WrittenTriggers(current, dir), WrittenTriggers(list, dir));
}

TEST(TriggerFile, NoFileReadsAsNothingAndWritesNothing)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMTriggerList list;
    // The trigger is there to show that a missing file leaves the list alone. Named filters behave
    // differently: there a missing file empties the list.
    list.AddTriggerAndSetRecordID(new CSCMTrigger);
    EXPECT_TRUE(db.ReadTriggerList(list, 0));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_TRUE(ManifestOf(dir.path()).empty());
}

// Every action form of the current version survives a write and a read;
// the edge forms: built-in templates, no recipient list, a value object
// holding no value.
TEST(TriggerFile, ActionFormsRoundTrip)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMTriggerList list;
    auto* full = new CSCMTrigger;
    // The shared fixture fills a trigger with a full set of parts, so the byte comparison below
    // covers them in one go.
    TriggerFixtures::FillFullTrigger(*full);
    list.AddTrigger(full);
    ASSERT_TRUE(db.WriteTriggerList(list));
    CSCMTriggerList back;
    ASSERT_TRUE(db.ReadTriggerList(back, 0));
    // The list read back is written once more and must match the file it came from, so a part lost
    // in reading would show.
    EXPECT_EQ(WrittenTriggers(back, dir), ReadWhole(dir / "SCMTRIGS2.SDB"));
    // The fifth action carries a date relative to the time of the event; its amount and minutes
    // are checked by value as well as through the bytes.
    const auto& fieldBack = ActionAt<CSCMTriggerCustomFieldAction>(*back.FetchTriggerAt(1), 5);
    EXPECT_EQ(fieldBack.m_relativeDateTime.GetRelativeAmount(), 3);
    EXPECT_EQ(fieldBack.m_relativeDateTime.GetMinutes(), 15);

    auto* edges = new CSCMTrigger;
    auto* builtIn = new CSCMTriggerEmailAction;
    builtIn->AddEmailRecipient(TriggerFixtures::Recipient(3, "Eve", "eve@example.org", 1, 1));
    edges->AddAction(builtIn);
    // An email action that never had a recipient added. It must come back with a null recipient
    // list, not with an empty one.
    edges->AddAction(new CSCMTriggerEmailAction);
    auto* field = new CSCMTriggerCustomFieldAction;
    // A value object of the text type for field 9 with nothing in it. The action is stored, but
    // the read gives it no value object at all.
    field->SetCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 9, CSCMCustomFieldValue::Value()));
    edges->AddAction(field);
    CSCMTriggerList edgeList;
    edgeList.AddTriggerAndSetRecordID(edges);
    ASSERT_TRUE(db.WriteTriggerList(edgeList));
    // A fresh action supplies the built-in subject, and that text must not occur in the file; the
    // marker is enough to bring it back on reading.
    EXPECT_EQ(ReadWhole(dir / "SCMTRIGS2.SDB").find(Str(CSCMTriggerEmailAction().GetEmailSubjectTemplate())),
              std::string::npos)
        << "built-in templates are not stored";
    // The list still holds the full trigger from the first half. The read replaces it, so position
    // 1 is now the trigger with the edge forms.
    ASSERT_TRUE(db.ReadTriggerList(back, 0));
    const CSCMTrigger& read = *back.FetchTriggerAt(1);
    EXPECT_EQ(ActionAt<CSCMTriggerEmailAction>(read, 1).m_nTemplateMarker,
              CSCMTriggerEmailAction::kBuiltInTemplates);
    EXPECT_EQ(ActionAt<CSCMTriggerEmailAction>(read, 1).GetEmailRecipientCount(), 1u);
    EXPECT_EQ(ActionAt<CSCMTriggerEmailAction>(read, 2).GetEmailRecipientList(), nullptr);
    EXPECT_EQ(ActionAt<CSCMTriggerCustomFieldAction>(read, 3).GetStoredCustomFieldValue(), nullptr)
        << "a value stored as absent gives the action no value";
}
