/*
 * Fills a server directory with a small set of linked database files, using the server's own
 * writers. MakeServerFixture points one CSCMServerDatabase at the directory and passes it to the
 * helpers, which build their lists in memory and then write them. Records refer to each other by
 * fixed ids and by login: the groups and users share the ids 1 and 2, and the login "dev" returns
 * in the trigger and the proxy. A change to one of these therefore has to be made in each helper
 * that uses it. The first failure ends the run and leaves the files already written in place.
 */
#include "ServerFixture.h"

#include "DbRepository.h"
#include "KRFileSystem.h"
#include "KRLogMessage.h"
#include "KRLogSink.h"
#include "KRMailMessage.h"
#include "RepositoryDatabase.h"
#include "SCMCustomFieldList.h"
#include "SCMEvent.h"
#include "SCMFieldValueRules.h"
#include "SCMHistoryMatchRule.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMNamedFilter.h"
#include "SCMOptions.h"
#include "SCMProxyServerItem.h"
#include "SCMReport.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMTrigger.h"
#include "SCMUserDateTimeRules.h"
#include "SCMUserDetail.h"
#include "SCMWorkflow.h"
#include "ShadowFolder.h"

namespace {

// Every stored time of the sample: 2024-01-02 03:04:05 GMT.
CVKDateTime SampleTime(int secondsLater = 0)
{
    CVKDateTime time;
    time.SetDateTime(2024, 1, 2, 3, 4, 5);
    // The offset spaces out records that need distinct times: SampleTime(2) is 03:04:07, while the
    // default of 0 keeps the base time.
    time.IncrementBySeconds(secondsLater);
    return time;
}

// Creates both mainlines on disk and writes the list naming them last, so a failed creation
// returns before this function stores a list.
bool WriteMainlines(CSCMServerDatabase& db, const CKRString& directory)
{
    CDbRepositoryList list;
    const char* const names[] = {"Main", "Archive"};
    for (int i = 0; i < 2; ++i) {
        auto* entry = new CDbRepository;
        entry->m_nDBRecordID = static_cast<uint32_t>(i + 1);
        entry->m_strName = names[i];
        entry->m_strPath = names[i];
        entry->m_nOrder = static_cast<int16_t>(i + 1);
        // Main is active and Archive is not, which gives the sample one mainline of each kind.
        entry->m_bActive = i == 0 ? 1 : 0;
        list.AddDbRepositoryToList(entry);
        CKRString mainline;
        // The record keeps just the bare name, such as "Main"; the full path is worked out for
        // creating the directory. entry is read here after it was handed to the list, so the list
        // must keep that object alive.
        CSCMServerDatabase::BuildFullRepositoryPath(directory, true, entry->m_strPath, mainline);
        const CVKDateTime when = SampleTime();
        if (!kr_mkdir(mainline, true) ||
            !CRepositoryDatabase::CreateRepositoryWithDefaults(mainline, entry->m_strName, CKRString(), "admin", &when,
                                                               false))
            return false;
    }
    return db.WriteDbRepositoryList(list);
}

bool WriteGroupsAndUsers(CSCMServerDatabase& db)
{
    CSCMSecurityGroupList groups;
    CSCMCachedUserDetailList users;
    const char* const groupNames[] = {"Administrators", "Developers"};
    const char* const logins[] = {"admin", "dev"};
    const char* const passwords[] = {"admin-tracker-pw", "dev-tracker-pw"};
    for (int i = 0; i < 2; ++i) {
        // One id string serves both directions of the membership: group 1 lists user 1, and user 1
        // lists group 1. This works because each user belongs to the group with the same number;
        // any other membership needs separate strings for the two sides.
        const CKRString id(i == 0 ? "1" : "2");
        auto* group = new CSCMSecurityGroup;
        group->m_nDBRecordID = static_cast<uint32_t>(i + 1);
        group->m_strName = groupNames[i];
        group->m_aUserIDs.CopyListFromCommaSepString(id);
        // The groups differ in their rights, with five command ids for Administrators and two of
        // those for Developers.
        group->m_aCommandIDs.CopyListFromCommaSepString(i == 0 ? CKRString("1,2,3,4,5") : CKRString("1,2"));
        groups.AddSCMSecurityGroupToList(group);
        auto* user = new CSCMCachedUserDetail;
        user->m_nDBRecordID = static_cast<uint32_t>(i + 1);
        user->m_strLoginName = logins[i];
        user->m_strKRProUserName = logins[i];
        user->m_strKRProPassword = passwords[i];
        user->m_aSecurityGroupIDs.CopyListFromCommaSepString(id);
        users.AddSCMCachedUserDetailToList(user);
    }
    return db.WriteSCMSecurityGroupList(groups) && db.WriteSCMUserList(users);
}

bool WriteConfigurationsAndDefaults(CSCMServerDatabase& db)
{
    CSCMKRDatabaseConfigurationList configurations;
    auto* configuration = new CSCMKRDatabaseConfiguration;
    configuration->m_nDBRecordID = 1;
    configuration->SetConfigurationName("Tracker");
    configuration->SetKRDatabaseName("Bugs");
    configurations.AddKRDatabaseConfigurationToList(configuration);
    // Fields, states, workflows and filters come from the server's own default creators, so the
    // sample follows them when the defaults change.
    CSCMCustomFieldList fields;
    CSCMServerDatabase::CreateDefaultCustomFields(fields);
    CSCMStateList states;
    CSCMWorkflowList workflows;
    // One call fills both lists, and a single call below writes them, so states and workflows are
    // handled as a pair.
    CSCMServerDatabase::CreateDefaultStatesAndWorkflows(states, workflows);
    CSCMNamedFilterList filters;
    CSCMServerDatabase::CreateDefaultNamedFilters(filters);
    return db.WriteKRDatabaseConfigurationList(configurations) && db.WriteCustomFieldList(fields) &&
           db.WriteStateAndWorkflowLists(states, workflows) && db.WriteNamedFilterList(filters);
}

bool WriteReportsAndTriggers(CSCMServerDatabase& db)
{
    CSCMReportList reports;
    // The add calls for reports and triggers set the record ids themselves, unlike the groups and
    // users, whose ids are assigned by hand.
    auto* history = new CSCMHistoryReport("Recent check-ins", 1, "", 0);
    auto* checkIns = new CSCMHistoryMatchRule;
    checkIns->AddEventTypeToRule(SCMEventCheckedIn);
    history->m_rules.AddRule(checkIns);
    reports.AddReportAndSetRecordID(history);
    auto* trend = new CSCMTrendReport;
    trend->m_strName = "Weekly activity";
    trend->m_nGroupBy = 1;
    reports.AddReportAndSetRecordID(trend);

    CSCMTriggerList triggers;
    auto* trigger = new CSCMTrigger;
    trigger->m_strName = "Notify on check-in";
    trigger->m_nEvent = eSCMTriggerEventCheckIn;
    // The trigger gets one rule of each kind, a text pre-condition on "*.c" and a user rule for
    // "dev", followed by two actions, the comment before the e-mail.
    auto* sources = new CSCMTextRule(4);
    sources->m_strText = "*.c";
    trigger->AddPreConditionRule(sources);
    auto* developers = new CSCMUserRule(18);
    // The rule holds the login as text, not the user's id, so it has to match the login stored by
    // WriteGroupsAndUsers.
    developers->m_users.AddStringToList("dev");
    trigger->AddTriggerWhenRule(developers);
    auto* comment = new CSCMTriggerCommentAction;
    comment->m_strText = " [notified]";
    trigger->AddAction(comment);
    auto* email = new CSCMTriggerEmailAction;
    auto* recipient = new CKRMailRecipient("admin", "admin@example.org", 1, 1);
    recipient->m_nDBRecordID = 1;
    email->AddEmailRecipient(recipient);
    trigger->AddAction(email);
    triggers.AddTriggerAndSetRecordID(trigger);
    return db.WriteReportList(reports) && db.WriteTriggerList(triggers);
}

bool WriteProxiesAndShadowFolders(CSCMServerDatabase& db)
{
    CSCMProxyServerItemList proxies;
    auto* proxy = new CSCMProxyServerItem;
    proxy->m_strName = "branch-office";
    proxy->m_strItemText1 = "proxy-pw";
    proxy->m_defaultUsers.AddStringToList("dev");
    proxies.AddProxyServerItemAndSetRecordID(proxy);
    CShadowFolderList shadows;
    // Refers to the active mainline by its name. Nothing in this function creates the folder
    // /srv/shadow/Main; it is given as a path only.
    shadows.AddShadowFolder("/srv/shadow/Main", "Main", 0, eFileDateCurrent, eEOLFormatUnix, false);
    return db.WriteProxyServerList(proxies) && db.WriteShadowFolderList(shadows);
}

bool WriteMailAndLog(CSCMServerDatabase& db)
{
    for (int i = 0; i < 2; ++i) {
        CKRMailMessage message;
        // The id is asked for in each pass, after the previous message has been appended, rather
        // than fetched once for both.
        message.m_nDBRecordID = db.GetNextValidMailMessageID();
        message.m_strFirstText = "server@example.org";
        message.m_strSecondText = i == 0 ? "Check-in to Main" : "Label applied";
        message.m_strThirdText = "Sample message.";
        auto* recipient = new CKRMailRecipient("admin", "admin@example.org", 1, 1);
        recipient->m_nDBRecordID = 1;
        message.AddRecipient(recipient);
        if (!db.AppendNewMailMessageToQueue(message))
            return false;
    }
    const char* const entries[] = {"Server started.", "User admin logged in.", "Mail server not reachable."};
    // Runs parallel to entries, and the index is also the offset in seconds. The third entry,
    // "Mail server not reachable.", gets level 2 and the time 03:04:07.
    const int levels[] = {4, 4, 2};
    for (int i = 0; i < 3; ++i)
        if (!db.WriteSCMLogEntry(levels[i], SampleTime(i), entries[i], 0, "admin", CKRString()))
            return false;
    return true;
}

}  // namespace

bool MakeServerFixture(const CKRString& directory)
{
    // A missing directory is created; an existing one is used as it is, without being emptied.
    if (!kr_isdir(directory, 'r') && !kr_mkdir(directory, true))
        return false;
    CSCMServerDatabase db;
    // Has to come before the writes below, which get no directory of their own except for
    // WriteMainlines.
    db.SetServerDatabaseDir(directory);
    // Left as constructed, so the options file holds the defaults of CSCMOptions.
    const CSCMOptions options;
    return db.WriteSCMOptions(options) && WriteMainlines(db, directory) && WriteGroupsAndUsers(db) &&
           WriteConfigurationsAndDefaults(db) && WriteReportsAndTriggers(db) && WriteProxiesAndShadowFolders(db) &&
           WriteMailAndLog(db);
}
