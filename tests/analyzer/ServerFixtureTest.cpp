// The sample server database of the fixture generator: it opens without a
// log line, is taken for a current server database (and its active
// mainline for a current mainline database), and every file reads back as
// the generator wrote it, through readers that write nothing.
#include "AnalyzerTestSupport.h"

#include "../serverdb/ServerFileFixtures.h"

#include "DbRepository.h"
#include "KRLogMessage.h"
#include "KRMailMessage.h"
#include "SCMAnalyzer.h"
#include "SCMCustomFieldList.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMNamedFilter.h"
#include "SCMOptions.h"
#include "SCMProxyServerItem.h"
#include "SCMReport.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMTrigger.h"
#include "SCMUserDetail.h"
#include "SCMWorkflow.h"
#include "ShadowFolder.h"

#ifndef QSCM_MKFIXTURE_PROGRAM
#error "QSCM_MKFIXTURE_PROGRAM must name the built qscmmkfixture"
#endif

namespace {

// Runs the fixture generator as a separate program into a scratch directory and checks the
// resulting folder in three ways: by searching its files for clear-text passwords, by letting the
// analyzer detect the database and mainline formats, and by reading the lists through one open
// server database. The two helpers turn strings and whole lists into plain text, so that one
// comparison covers a list's names, order and length. Order matters: the log capture starts before
// the first look at the folder, the first manifest precedes the opening, and the second follows
// the close.
std::string Str(const CKRString& text)
{
    return text.GetSafeStringPtr();
}

// The names a list holds, "name;" each.
template <class List, class Fetch>
std::string NamesOf(const List& list, Fetch fetch)
{
    std::string names;
    // Lists count from 1, so the last index is GetCount() itself. An empty list gives "", and two
    // groups give "Administrators;Developers;", so a missing, extra or reordered record changes
    // the text.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += Str(fetch(list, i)) + ";";
    return names;
}

}  // namespace

TEST(ServerFixture, GeneratedDirectoryOpensIsDetectedAndReadsBack)
{
    ScratchDir scratch;
    const std::string server = scratch.path() + "/SCMServDb";
    // An assertion, since every later check needs the generated folder.
    ASSERT_EQ(RunProgram(QSCM_MKFIXTURE_PROGRAM, {"--server", server}, scratch.path()).exitCode, 0);
    const CKRString dir(server.c_str());
    // This text is also the end of "dev-tracker-pw", which the user list must give back below. The
    // two checks together show that the password is stored, but not in readable form.
    EXPECT_FALSE(serverdbtest::AnyFileContains(server, "tracker-pw")) << "a password stored in clear";
    EXPECT_FALSE(serverdbtest::AnyFileContains(server, "proxy-pw")) << "a password stored in clear";

    // Must exist before the analyzer and the database touch the folder, or a line they log would
    // escape the check for an empty log at the end.
    serverdbtest::LogCapture log;
    CSCMAnalyzer engine;
    EXPECT_EQ(engine.SetDBDirectory(dir, nullptr), 0);
    EXPECT_TRUE(engine.m_bIsServerDB);
    EXPECT_EQ(Str(engine.m_strDBFormat), "Current");
    CKRString mainline;
    CSCMServerDatabase::BuildFullRepositoryPath(dir, true, "Main", mainline);
    // Starts at a value that is not the expected one: if the call left it untouched, the check for
    // 0 would fail. The format variable below does the same.
    int32_t version = -7;
    EXPECT_EQ(engine.DetermineDBTypeInDir(mainline, nullptr, &version, nullptr), kAnalyzerDbMainline);
    EXPECT_EQ(version, 0);

    // Taken after the detection and before the database opens, so the final comparison covers
    // opening, reading and closing.
    const serverdbtest::Manifest before = serverdbtest::ManifestOf(server);
    CSCMServerDatabase db;
    // The directory has to be set before the tables open; the list readers below take no path of
    // their own.
    ASSERT_TRUE(db.SetServerDatabaseDir(dir));
    int format = -7;
    ASSERT_TRUE(CSCMServerDatabase::GetServerDBInfoForDirectory(dir, format));
    EXPECT_EQ(format, 0);
    ASSERT_TRUE(db.OpenDatabaseTables());

    CSCMOptions options;
    EXPECT_TRUE(db.ReadSCMOptions(options));
    CDbRepositoryList mainlines;
    ASSERT_TRUE(db.ReadDbRepositoryList(mainlines, 1));
    // The count is asserted, not just expected, because the loop dereferences each fetched entry.
    ASSERT_EQ(mainlines.GetCount(), 2u);
    std::string entries;
    for (unsigned int i = 1; i <= mainlines.GetCount(); ++i) {
        const CDbRepository* entry = mainlines.FetchDbRepositoryAt(i);
        entries += Str(entry->m_strName) + (entry->m_bActive != 0 ? " active;" : " inactive;");
    }
    EXPECT_EQ(entries, "Main active;Archive inactive;");

    CSCMSecurityGroupList groups;
    ASSERT_TRUE(db.ReadSCMSecurityGroupList(groups, 1));
    EXPECT_EQ(NamesOf(groups, [](const auto& l, unsigned int i) { return l.FetchSCMSecurityGroupAt(i)->m_strName; }),
              "Administrators;Developers;");
    CSCMCachedUserDetailList users;
    ASSERT_TRUE(db.ReadSCMUserList(users, 1));
    ASSERT_EQ(users.GetCount(), 2u);
    EXPECT_EQ(Str(users.FetchSCMCachedUserDetailAt(1)->m_strLoginName), "admin");
    EXPECT_EQ(Str(users.FetchSCMCachedUserDetailAt(2)->m_strKRProPassword), "dev-tracker-pw");
    CSCMKRDatabaseConfigurationList configurations;
    ASSERT_TRUE(db.ReadKRDatabaseConfigurationList(configurations, 1));
    ASSERT_EQ(configurations.GetCount(), 1u);
    EXPECT_EQ(Str(configurations.GetKRDatabaseConfiguration(1)->GetConfigurationName()), "Tracker");

    CSCMCustomFieldList fields;
    ASSERT_TRUE(db.ReadCustomFieldList(fields, nullptr, 1));
    EXPECT_EQ(NamesOf(fields, [](const auto& l, unsigned int i) { return l.FetchCustomFieldAt(i)->GetName(); }),
              "Owner;Assigned;Due Date;");
    CSCMStateList states;
    CSCMWorkflowList workflows;
    // One call fills both lists.
    ASSERT_TRUE(db.ReadStateAndWorkflowLists(states, workflows, nullptr, 1));
    EXPECT_EQ(states.GetCount(), 7u);
    EXPECT_EQ(NamesOf(workflows, [](const auto& l, unsigned int i) { return l.FetchWorkflowAt(i)->m_strName; }),
              "General Workflow;");
    CSCMNamedFilterList filters;
    ASSERT_TRUE(db.ReadNamedFilterList(filters));
    EXPECT_EQ(filters.GetCount(), 3u);
    CSCMReportList reports;
    ASSERT_TRUE(db.ReadReportList(reports, 1));
    EXPECT_EQ(NamesOf(reports, [](const auto& l, unsigned int i) { return l.FetchReportAt(i)->m_strName; }),
              "Recent check-ins;Weekly activity;");
    EXPECT_EQ(reports.FetchReportAt(1)->m_rules.GetCount(), 1u);
    CSCMTriggerList triggers;
    ASSERT_TRUE(db.ReadTriggerList(triggers, 1));
    ASSERT_EQ(triggers.GetCount(), 1u);
    const CSCMTrigger& trigger = *triggers.FetchTriggerAt(1);
    EXPECT_EQ(Str(trigger.m_strName), "Notify on check-in");
    // Only the sum is fixed: 1 + 1 and 0 + 2 rules would both pass.
    EXPECT_EQ(trigger.m_preConditionRules.GetCount() + trigger.m_triggerWhenRules.GetCount(), 2u);
    EXPECT_EQ(trigger.m_actions.GetCount(), 2u);
    EXPECT_TRUE(trigger.HasEmailAction());
    CSCMProxyServerItemList proxies;
    ASSERT_TRUE(db.ReadProxyServerList(proxies));
    ASSERT_EQ(proxies.GetCount(), 1u);
    EXPECT_EQ(Str(proxies.FetchProxyServerItemAt(1)->m_strName), "branch-office");
    EXPECT_EQ(Str(proxies.FetchProxyServerItemAt(1)->m_strItemText1), "proxy-pw");
    CShadowFolderList shadows;
    ASSERT_TRUE(db.ReadShadowFolderList(shadows));
    ASSERT_EQ(shadows.GetCount(), 1u);
    EXPECT_EQ(Str(shadows.FetchShadowFolderAt(1)->m_strServerPath), "/srv/shadow/Main");

    CKRMailMessageList mail;
    ASSERT_TRUE(db.ReadMailMessagesList(mail, 1));
    ASSERT_EQ(mail.GetCount(), 2u);
    EXPECT_EQ(Str(mail.GetMessageAt(2)->m_strSecondText), "Label applied");
    EXPECT_EQ(db.GetNextValidMailMessageID(), 3u);
    CKRLogMessageList logEntries;
    ASSERT_TRUE(db.ReadAllSCMLogEntries(&logEntries));
    ASSERT_EQ(logEntries.GetCount(), 3u);
    EXPECT_EQ(Str(logEntries.FetchLogMessageAt(3)->m_strMessage), "Mail server not reachable.");

    // Checked before the close, so a line logged while closing is not counted.
    EXPECT_EQ(log.Dump(), "") << "the sample must open and read without a report";
    // Closing comes before the second manifest, so a change made by the close would show up as a
    // difference.
    db.CloseDatabaseTables();
    serverdbtest::Manifest after = serverdbtest::ManifestOf(server);
    // The lock file is dropped from this side only, so the first manifest must not contain one.
    after.erase("SCMSRVR.LCK");
    EXPECT_EQ(after, before) << "reading the sample changed it";
}
