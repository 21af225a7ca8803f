// The server database pass of CSCMAnalyzer: every file of the server
// database read in the run's mode (damage reported and, in repair,
// rewritten from what could be read), duplicate internal ids of security
// groups and users renumbered, the counts line, and with option a the
// mainline pass over every active mainline with the totals added up.
//
// Choices made here:
// - A file that exists but cannot be read (no permission, not a regular
//   file) is reported with the system's reason and counted unresolved in
//   analyze and repair alike; it is never called damaged, reinitialised or
//   replaced. A repair rewrites a damaged file only when its bytes could be
//   kept (path + ".bad") first.
// - A repair is worded as done only when its write succeeded; otherwise the
//   analyze wording stands and the finding is counted unresolved (also a
//   savepoint recovery of the users, groups or mainline list whose
//   write-back was refused).
// - A damaged trigger, report, filter, custom field, workflow or proxy
//   file is recovered from the copy with more whole records, as the users
//   and groups are: its savepoint ("~") when that reads whole and holds
//   more records than the damaged file still holds whole, otherwise what
//   could be read. A file whose records all read whole with bytes after
//   them keeps its records, newer than an older savepoint; a repair cuts
//   the bytes. A last record that zeros after it may have cut short does
//   not count as whole. A repair never turns the damaged file into the
//   savepoint: its bytes are kept as path + ".bad" and the savepoint stays
//   as it was.
// - Duplicate ids are found through a map of the ids met (the list is kept
//   in id order by the readers), not by comparing every pair.
// - What a conversion cut short left (its journals, the copy of a user
//   directory's tables it keeps) is named and counted unresolved in both
//   modes; the desktop window clears it.
#include "SCMAnalyzer.h"

#include "DbRepository.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRMailMessage.h"
#include "KRPrintableText.h"
#include "KRRegistry.h"
#include "SCMConversionLeftovers.h"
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

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const char* const cszReassignedDone =
    "Internal IDs were reassigned - security group assignments will need to be verified manually.";
const char* const cszReassignedPlanned =
    "Internal IDs will be reassigned - security group assignments will need to be verified manually.";

// One server list file of the pass's fixed order (after groups and users).
struct SServerFile
{
    const char* heading;       // line introducing the file
    const char* fileName;      // the file a repair rewrites
    const char* repairedText;  // the finding once repaired
    const char* plannedText;   // the finding in analyze mode
    // Reads the file; isOld (when the reader tells) is set for a file of an
    // older version of its format.
    std::function<bool(unsigned char& isOld)> read;
    // The repair: writes what was read (or the defaults); true when saved.
    std::function<bool()> repair;
    // Reads the savepoint at the path into the list; null for a file that
    // is not recovered from its savepoint.
    std::function<bool(const CKRString& savepoint)> readSavepoint = nullptr;
    // What may be lost by a recovery from the savepoint ("Some " + this +
    // " may be lost.").
    const char* lostWhat = nullptr;
    // The number of records the list holds (the copy with more whole
    // records is kept).
    std::function<unsigned int()> count = nullptr;
};

// The entries of a record list whose record id an earlier entry holds, in
// the order the duplicate check reports them: by the position of the id's
// first holder, then by position.
template <class Item, class Fetch>
std::vector<Item*> DuplicateIdEntries(unsigned int count, Fetch fetch)
{
    std::unordered_map<uint32_t, std::vector<Item*>> byId;
    std::vector<uint32_t> firstSeen;
    for (unsigned int i = 1; i <= count; ++i) {
        Item* item = fetch(i);
        if (item == nullptr)
            continue;
        auto& holders = byId[item->GetDBRecordID()];
        if (holders.empty())
            firstSeen.push_back(item->GetDBRecordID());
        holders.push_back(item);
    }
    std::vector<Item*> duplicates;
    for (uint32_t id : firstSeen) {
        const auto& holders = byId[id];
        duplicates.insert(duplicates.end(), holders.begin() + 1, holders.end());
    }
    return duplicates;
}

// Adds the level-5 lines of a read to the database file problems; a failed
// read counts at least one. Mends the readers could not write are
// unresolved.
void FoldServerFile(CSCMAnalyzer& engine, CSCMServerDatabase& server, bool failed)
{
    if (failed && engine.m_nLoggedProblems == 0)
        ++engine.m_nDatabaseFileProblems;
    else
        engine.m_nDatabaseFileProblems += engine.m_nLoggedProblems;
    engine.m_nLoggedProblems = 0;
    engine.m_nUnresolvedProblems += static_cast<int32_t>(server.TakeUnsavedRepairs());
}

// Reads one list file; a damaged one is reported and, in repair, rewritten
// from the copy with more whole records: its savepoint or what could be
// read.
void AnalyzeServerFile(CSCMAnalyzer& engine, CSCMServerDatabase& server, const SServerFile& file)
{
    CKRString text(file.heading);
    engine.UpdateReport(text, false);
    unsigned char isOld = 0;
    if (file.read(isOld)) {
        FoldServerFile(engine, server, false);
        return;
    }
    if (isOld != 0) {
        engine.m_nLoggedProblems = 0;  // an older format is no damage
        return;
    }
    const CKRString path = server.DbFilePath(file.fileName);
    // A file that could not be read is reported with the system's reason
    // (counted unresolved by the log sink) and never reinitialised.
    if (LogIfStoredFileCannotBeRead(path)) {
        FoldServerFile(engine, server, true);
        return;
    }
    const CSCMServerDatabase::DamagedRead read = CSCMServerDatabase::LastDamagedRead(path);
    const bool recovered =
        file.readSavepoint && CSCMServerDatabase::KeepCopyWithMoreRecords(path, file.count, file.readSavepoint, [&] {
            unsigned char ignored = 0;
            file.read(ignored);
        });
    bool repaired = false;
    CKRString keptAs;
    if (engine.m_bRepair) {
        const CSCMServerDatabase::SavepointKept keptSavepoint;
        repaired = CSCMServerDatabase::PreserveDamagedFile(path, keptAs) && file.repair();
        if (!repaired)
            ++engine.m_nUnresolvedProblems;
    }
    if (recovered) {
        text = repaired ? "Data recovered from last internal savepoint. Some "
                        : "Data will be recovered from last internal savepoint. Some ";
        text += file.lostWhat;
        text += " may be lost.";
    } else if (const char* kept = CSCMServerDatabase::RecordsKeptText(read, repaired)) {
        text = kept;
    } else {
        text = repaired ? file.repairedText : file.plannedText;
    }
    engine.UpdateReport(text, false);
    CSCMServerDatabase::LogLastRecordInDoubt(read, recovered, repaired);
    CSCMServerDatabase::LogDamagedFileKept(path, keptAs, !keptAs.IsEmpty());
    FoldServerFile(engine, server, true);
}

// Reads the files of the server database that the pass does not rewrite
// (the options, issue-tracker configurations, shadow folders and server
// log); a damaged one is reported and counted unresolved.
void CheckFilesOnlyRead(CSCMAnalyzer& engine, CSCMServerDatabase& server, int mode)
{
    CSCMOptions options;
    CSCMKRDatabaseConfigurationList configurations;
    CShadowFolderList shadowFolders;
    const std::pair<const char*, std::function<bool()>> checks[] = {
        {"SCMOPTNS.SDB", [&] { return server.ReadSCMOptions(options); }},
        {"KRDBCONF.SDB", [&] { return server.ReadKRDatabaseConfigurationList(configurations, mode); }},
        {"SCMSHADOWS.SDB", [&] { return server.ReadShadowFolderList(shadowFolders); }},
        {"SCMERROR.SDB", [&] { return server.IsSCMLogWhole(); }},
    };
    for (const auto& [name, read] : checks) {
        engine.m_nLoggedProblems = 0;
        const bool whole = read();
        if (!whole) {
            CKRString text("  ");
            text += server.DbFilePath(name);
            text += " is damaged; a repair does not rewrite it.";
            engine.UpdateReport(text, false);
            ++engine.m_nUnresolvedProblems;
        }
        FoldServerFile(engine, server, !whole);
    }
}

// Names what a conversion cut short left in the server directory, each a
// problem this pass cannot resolve: which of it the conversion made only
// its journals can tell, and the desktop window reads them.
void ReportConversionLeftovers(CSCMAnalyzer& engine)
{
    const std::vector<scmconversion::Leftover> leftovers =
        scmconversion::FindConversionLeftovers(engine.m_strDBDirectory);
    if (leftovers.empty())
        return;
    CKRString text("A conversion that was cut short left in the server database directory:");
    engine.UpdateReport(text, false);
    for (const scmconversion::Leftover& leftover : leftovers) {
        text = "  ";
        text += leftover.path;
        text += " - ";
        text += leftover.what;
        engine.UpdateReport(text, false);
        ++engine.m_nDatabaseFileProblems;
        ++engine.m_nUnresolvedProblems;
    }
    text = "  Opening this server database in the desktop window removes what the conversion can prove it made.";
    engine.UpdateReport(text, false);
}

// Gives each entry of the list whose id an earlier entry holds a free id,
// reports it and, in repair, writes the list.
template <class Item, class List, class Fetch, class Name, class Write>
void ReassignDuplicateIds(CSCMAnalyzer& engine, List& list, Fetch fetch, const char* message, Name name, Write write)
{
    const std::vector<Item*> duplicates = DuplicateIdEntries<Item>(list.GetCount(), fetch);
    if (duplicates.empty())
        return;
    // A list a reader gave back from a damaged file was never set up for new
    // ids: the next free id is taken from the ids it holds now.
    bool allGiven = list.InitializeNextAvailableRecID();
    for (Item* item : duplicates) {
        uint32_t id = 0;
        if (allGiven && list.GetNextAvailableRecordID(id))
            item->m_nDBRecordID = id;
        else
            allGiven = false;
        CKRString text(message);
        text += name(item);
        engine.UpdateReport(text, false);
        ++engine.m_nDatabaseFileProblems;
    }
    const bool written = engine.m_bRepair && allGiven && write();
    if (!allGiven || (engine.m_bRepair && !written))
        engine.m_nUnresolvedProblems += static_cast<int32_t>(duplicates.size());
    CKRString text(written ? cszReassignedDone : cszReassignedPlanned);
    engine.UpdateReport(text, false);
}

// Whether a stored mainline path names a directory of its own: its last
// component is neither "." nor ".." (which name the folder of all
// mainlines or the server database itself).
bool NamesOwnDirectory(const CKRString& stored)
{
    std::string path(stored.GetSafeStringPtr(), stored.GetLength());
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const size_t slash = path.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last != "." && last != "..";
}

// Whether the stored name and path of a mainline list entry are valid text.
bool IsValidEntry(const CDbRepository& mainline)
{
    return mainline.m_strName.IsValidText() && mainline.m_strPath.IsValidText();
}

// Reports each entry of the mainline list whose name or path is not valid
// text (damage no repair can undo: the text it had is not known). Such a
// mainline is not looked for.
void ReportEntriesNotValidText(CSCMAnalyzer& engine, const CDbRepositoryList& mainlines)
{
    for (unsigned int i = 1; i <= mainlines.GetCount(); ++i) {
        const CDbRepository* mainline = mainlines.FetchDbRepositoryAt(i);
        if (mainline == nullptr || IsValidEntry(*mainline))
            continue;
        for (const auto& [what, text] : {std::pair<const char*, const CKRString*>{"name", &mainline->m_strName},
                                         std::pair<const char*, const CKRString*>{"path", &mainline->m_strPath}}) {
            if (text->IsValidText())
                continue;
            CKRString line;
            line.SafeFormat("  Mainline list entry %u: its %s [", mainline->GetDBRecordID(), what);
            line += PrintableText(*text);
            line += "] is not valid text; the mainline is not analyzed.";
            engine.UpdateReport(line, false);
        }
        ++engine.m_nDatabaseFileProblems;
        ++engine.m_nUnresolvedProblems;
    }
}

// The mainline pass over every active mainline of the list, the counts
// added up and left as the run's counters for the summary.
int AnalyzeAllMainlines(CSCMAnalyzer& engine, const CDbRepositoryList& mainlines)
{
    engine.m_nTotalProblems = engine.GetProblemSum();
    engine.m_nTotalWarnings = engine.m_nWarnings;
    engine.m_nTotalUnresolvedProblems = engine.m_nUnresolvedProblems;

    CKRRegistry registry(0, CKRRegistryInd::kLocationUndecided, nullptr);
    registry.Init();
    CKRString repoDirectory;
    registry.GetProperty("ApplicationRepoDbDirectory", repoDirectory, 0);
    const CKRString serverDirectory(engine.m_strDBDirectory);
    const SCMAnalyzerCallback callback = engine.m_pfnCallback;

    int result = 0;
    for (unsigned int i = 1; i <= mainlines.GetCount() && result == 0; ++i) {
        const CDbRepository* mainline = mainlines.FetchDbRepositoryAt(i);
        if (mainline == nullptr || mainline->m_bActive == 0 || !IsValidEntry(*mainline))
            continue;  // an entry that is not valid text was reported with the list
        if (!NamesOwnDirectory(mainline->m_strPath)) {
            CKRString text;
            text.SafeFormat("\nMainline path [%s] names no directory of its own: the mainline is skipped.",
                            mainline->m_strPath.GetSafeStringPtr());
            engine.m_nTotalProblems += 1;
            engine.m_nTotalUnresolvedProblems += 1;
            if (engine.UpdateReport(text, false) == 1)
                result = 1;
            continue;
        }
        CKRString directory;
        if (repoDirectory.IsEmpty())
            CSCMServerDatabase::BuildFullRepositoryPath(serverDirectory, true, mainline->m_strPath, directory);
        else
            CSCMServerDatabase::BuildFullRepositoryPath(repoDirectory, false, mainline->m_strPath, directory);
        CKRString text("\nActive mainline directory: ");
        text += directory;
        if (engine.UpdateReport(text, false) == 1) {
            result = 1;
            break;
        }
        if (engine.SetDBDirectory(directory, callback) == -1) {
            result = -1;
            break;
        }
        if (engine.m_nDBFormatVersion != 0) {
            // "Cannot be analyzed" (or why its base file cannot be read) was
            // reported. An older format is left to its upgrade; a format
            // that is no format is damage nothing here mends, and a
            // mainline left unread is never part of a clean run.
            if (engine.m_nDBFormatVersion != 1) {
                engine.m_nTotalProblems += 1;
                engine.m_nTotalUnresolvedProblems += 1;
            }
            continue;
        }
        result = engine.AnalyzeRepoDB();
        ++engine.m_nMainlinesAnalyzed;
        engine.m_nTotalProblems += engine.GetProblemSum();
        engine.m_nTotalWarnings += engine.m_nWarnings;
        engine.m_nTotalUnresolvedProblems += engine.m_nUnresolvedProblems;
        engine.m_nTotalUnresolvedArchiveProblems += engine.m_nUnresolvedArchiveProblems;
        engine.m_nTotalOldProblems += engine.m_nOldProblems;
    }

    engine.SetDBDirectory(serverDirectory, nullptr);
    engine.m_pfnCallback = callback;
    engine.ClearSummaryStats();
    engine.m_nArchiveConflictProblems = engine.m_nTotalProblems;
    engine.m_nWarnings = engine.m_nTotalWarnings;
    engine.m_nUnresolvedProblems = engine.m_nTotalUnresolvedProblems;
    engine.m_nUnresolvedArchiveProblems = engine.m_nTotalUnresolvedArchiveProblems;
    engine.m_nOldProblems = engine.m_nTotalOldProblems;
    return result;
}

}  // namespace

int CSCMAnalyzer::AnalyzeServerDB()
{
    ClearTotals();
    ClearSummaryStats();
    CSCMServerDatabase server;
    server.SetServerDatabaseDir(m_strDBDirectory);
    m_nDBFormatVersion = -1;
    int format = -1;
    CSCMServerDatabase::GetServerDBInfoForDirectory(m_strDBDirectory, format);
    m_nDBFormatVersion = format;
    if (m_nDBFormatVersion != 0 || !server.OpenDatabaseTables(nullptr)) {
        CKRString text("\nError opening database.");
        UpdateReport(text, false);
        return -1;
    }
    m_bDatabaseOpened = true;
    m_nLoggedProblems = 0;
    CKRString text("\nAnalyzing server database files... ");
    UpdateReport(text, false);
    const int mode = m_bRepair ? 2 : 1;
    // Before any file is read, or recovered from its savepoint.
    CheckCutSavepoints(m_strDBDirectory, false);

    CDbRepositoryList mainlines;
    ReadMainlineList(server, mainlines, mode);
    FoldServerFile(*this, server, false);
    ReportEntriesNotValidText(*this, mainlines);

    text = "Analyzing security group file... ";
    UpdateReport(text, false);
    CSCMSecurityGroupList groups;
    server.ReadSCMSecurityGroupList(groups, mode);
    FoldServerFile(*this, server, false);
    ReassignDuplicateIds<CSCMSecurityGroup>(
        *this, groups, [&](unsigned int i) { return groups.FetchSCMSecurityGroupAt(i); },
        "  Security group record with duplicate internal id found : ",
        [](const CSCMSecurityGroup* g) { return g->m_strName; }, [&] { return server.WriteSCMSecurityGroupList(groups); });

    CSCMCachedUserDetailList users;
    server.ReadSCMUserList(users, mode);
    FoldServerFile(*this, server, false);
    text = "Analyzing user detail file... ";
    UpdateReport(text, false);
    ReassignDuplicateIds<CSCMCachedUserDetail>(
        *this, users, [&](unsigned int i) { return users.FetchSCMCachedUserDetailAt(i); },
        "  User detail record with duplicate internal id found : ",
        [](const CSCMCachedUserDetail* u) { return u->m_strLoginName; }, [&] { return server.WriteSCMUserList(users); });

    CKRMailMessageList mail;
    CSCMTriggerList triggers;
    CSCMReportList reports;
    CSCMNamedFilterList filters;
    CSCMCustomFieldList customFields;
    CSCMStateList states;
    CSCMWorkflowList workflows;
    CSCMProxyServerItemList proxies;
    unsigned int unusedCRC = 0;  // a savepoint's CRC is not remembered
    const SServerFile files[] = {
        // Without a savepoint that reads, the queue is emptied: nothing of
        // an invalid queue is read into the list.
        {"Analyzing mail queue... ", "SCMMAIL.SDB", "The invalid mail queue was removed.",
         "The mail queue is invalid and will be removed.  Any pending messages will be lost.",
         [&](unsigned char&) { return server.ReadMailMessagesList(mail, mode); },
         [&] { return server.WriteMailMessagesList(mail); },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadMailMessagesListFile(savepoint, mail, false, false,
                                                                 CSCMServerDatabase::kMailQueueLimit, 0, nullptr);
         },
         "pending messages", [&] { return mail.GetCount(); }},
        {"Analyzing triggers... ", "SCMTRIGS2.SDB",
         "Reintializing with any data recovered from corrupt file.  Some trigger information may be lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some trigger information may be "
         "lost.",
         [&](unsigned char&) { return server.ReadTriggerList(triggers, mode); },
         [&] { return server.WriteTriggerList(triggers); },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadTriggerListFile(savepoint, triggers, unusedCRC, false, 1);
         },
         "trigger information", [&] { return triggers.GetCount(); }},
        {"Analyzing reports... ", "SCMREPORTS.SDB",
         "Reintializing with any data recovered from corrupt file.  Some reports may have been lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some reports may be lost.",
         [&](unsigned char&) { return server.ReadReportList(reports, mode); },
         [&] { return server.WriteReportList(reports); },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadReportListFile(savepoint, reports, unusedCRC, false, 1);
         },
         "reports", [&] { return reports.GetCount(); }},
        {"Analyzing filters... ", "SCMFILTERS.SDB",
         "Reintializing with any data recovered from corrupt file.  Some filters may have been lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some filters may be lost.",
         [&](unsigned char&) { return server.ReadNamedFilterList(filters); },
         [&] { return server.WriteNamedFilterList(filters); },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadNamedFilterListFile(savepoint, filters, unusedCRC, false);
         },
         "filters", [&] { return filters.GetCount(); }},
        {"Analyzing customfields... ", "SCMCUSTF.SDB",
         "Reintializing with any data recovered from corrupt file.  Some custom field definitions may have been lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some custom field definitions may be "
         "lost.",
         [&](unsigned char& isOld) { return server.ReadCustomFieldList(customFields, &isOld, mode); },
         [&] {
             if (customFields.GetCount() == 0)
                 CSCMServerDatabase::CreateDefaultCustomFields(customFields);
             return server.WriteCustomFieldList(customFields);
         },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadCustomFieldListFile(savepoint, customFields, unusedCRC, false, 1);
         },
         "custom field definitions", [&] { return customFields.GetCount(); }},
        {"Analyzing workflow... ", "SCMWKFLW.SDB",
         "Reintializing with any data recovered from corrupt file.  Some state or workflow definitions may have been "
         "lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some state or workflow definitions "
         "may be lost.",
         [&](unsigned char& isOld) { return server.ReadStateAndWorkflowLists(states, workflows, &isOld, mode); },
         [&] {
             if (states.GetCount() == 0 && workflows.GetCount() == 0)
                 CSCMServerDatabase::CreateDefaultStatesAndWorkflows(states, workflows);
             return server.WriteStateAndWorkflowLists(states, workflows);
         },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadWorkflowListFile(savepoint, states, workflows, unusedCRC, false, 1);
         },
         "state or workflow definitions", [&] { return states.GetCount() + workflows.GetCount(); }},
        {"Analyzing proxy server definitions... ", "SCMPROXY.SDB",
         "Reintializing with any data recovered from corrupt file.  Some proxy definitions may have been lost.",
         "File will be reinitialized with any data recovered from corrupt file.  Some proxy definitions may be lost.",
         [&](unsigned char&) { return server.ReadProxyServerList(proxies); },
         [&] { return server.WriteProxyServerList(proxies); },
         [&](const CKRString& savepoint) {
             return CSCMServerDatabase::ReadProxyServerListFile(savepoint, proxies, unusedCRC, false);
         },
         "proxy definitions", [&] { return proxies.GetCount(); }},
    };
    for (const SServerFile& file : files)
        AnalyzeServerFile(*this, server, file);
    CheckFilesOnlyRead(*this, server, mode);
    ReportConversionLeftovers(*this);

    text.Format(256, "\n%d mainline branches defined.\n%d users defined.\n%d security groups defined.",
                static_cast<int>(mainlines.GetCount()), static_cast<int>(users.GetCount()),
                static_cast<int>(groups.GetCount()));
    UpdateReport(text, false);
    return m_bAnalyzeAllMainlines ? AnalyzeAllMainlines(*this, mainlines) : 0;
}

