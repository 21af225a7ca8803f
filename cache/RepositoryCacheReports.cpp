// The history reports of the repository cache: CreateHistoryReport (events
// selected by a CEventFilter) and GenerateHistoryReport (selected by a
// CSCMHistoryMatchRule, following a stored report definition) share one
// walk over a file, a repository, or a repository and everything below it.
//
// Choices made here:
// - No progress text is worked out: nothing would deliver it.
#include "EventTypeCount.h"
#include "HistoryReportLineList.h"
#include "RepositoryCacheReportWalk.h"

#include "KRStringList.h"
#include "OwnedListForm.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMCmdStatusText.h"
#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"
#include "SCMNewSecurity.h"
#include "SCMReport.h"

#include <functional>
#include <string>
#include <new>

namespace
{
// How one history report selects and what it leaves out.
struct HistorySelection
{
    // Works in place on the list it is given, so callers test GetCount() afterwards to learn
    // whether anything was selected.
    std::function<void(CSCMEventList&)> select;  // drops the events not selected
    // Worked out once from the filter or rule before the run; when false, Run answers 172 without
    // looking the path up.
    bool canAnyPass;                             // some event can be selected
    bool ownEvents;                              // the branch's and repositories' own events
    // Files' lines and destroyed items' lines count as something given, as do the repository's own
    // events that stay on its line. The branch line is not affected.
    bool omitEmpty;                              // drop repositories that gave nothing
    bool limited;                                // 202 past the report size limit
};

// One history report run: the statuses and lines of CreateHistoryReport /
// GenerateHistoryReport after their own first checks.
class CHistoryReportRun
{
public:
    // The run keeps references to the cache, security, selection and lines, so all of them must
    // outlive it. Both callers meet this by using a temporary run inside the lambda that holds the
    // selection.
    CHistoryReportRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, uint32_t branchID,
                      const CSCMNewSecurity& security, const HistorySelection& selection, CHistoryReportLineList& lines)
        : m_cache(cache), m_walk(cache, frame, branchID), m_security(security), m_selection(selection),
          m_lines(lines)
    {
    }

    // Takes the lock first, then tries the path as a file, as a repository and last as a destroyed
    // item. On a refusal, lines already added stay in the caller's list.
    int Run(const CKRString& path, bool recursive);

private:
    int FileReport(CRepositoryFile& file);
    int RepositoryReport(CRepositoryObj& repository, bool recursive);
    int DestroyedItemReport(const CKRString& path);
    // The lines of the repository at path: its own line and events, its
    // files' lines, its destroyed items' lines.
    int VisitRepository(const CKRString& path);
    int FileLines(const CKRString& path, CRepositoryObj*& repository, bool& madeLines);
    int DestroyedLines(const CKRString& path, CSCMEventList& destroyed, bool& madeLines);
    bool CanView(const CKRString& path) const
    {
        return m_security.CanUserDo(path, m_walk.BranchID(), reportcommands::kViewFileHistory);
    }
    bool PastLimit() const { return m_selection.limited && m_lines.GetCount() > m_cache.m_nReportSizeLimit; }

    CRepositoryCache& m_cache;
    CReportWalk m_walk;
    const CSCMNewSecurity& m_security;
    const HistorySelection& m_selection;
    CHistoryReportLineList& m_lines;
};

int CHistoryReportRun::Run(const CKRString& path, bool recursive)
{
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    if (m_walk.Branch() == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    if (!m_selection.canAnyPass)
        return m_walk.Refuse(172);
    if (CRepositoryFile* file = m_cache.FindRepositoryFile(path, m_walk.BranchID()))
        return FileReport(*file);
    if (CRepositoryObj* repository = m_cache.FindRepositoryObj(path, m_walk.BranchID()))
        return RepositoryReport(*repository, recursive);
    // Reached only when neither a file nor a repository in the branch answers to the path, so an
    // existing item wins over a destroyed one of the same path.
    return DestroyedItemReport(path);
}

int CHistoryReportRun::FileReport(CRepositoryFile& file)
{
    CKRString repositoryPath;
    // The parent is needed twice: for the path the view right is checked on, and for the
    // repository line above the file's line.
    if (file.m_pParent == nullptr || !file.BuildRepositoryPathString(repositoryPath, false))
        return m_walk.Refuse(cachestatus::kGeneralError);
    if (!CanView(repositoryPath))
        return m_walk.Refuse(5);
    CSCMEventList events;
    m_cache.GetFileEventList(events, &file, true, true);
    m_selection.select(events);
    // A file without selected events is a success that adds nothing, not even the branch line.
    if (events.GetCount() == 0)
        return cachestatus::kOK;
    const CSCMBranch* branch = m_walk.Branch();
    if (branch == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    CHistoryReportLine* line = nullptr;
    // The order of the calls is the order of the report: branch, repository, file. The || chain
    // stops at the first line that can't be added, and line is set only when all three succeed.
    if (m_lines.AddBranchTypeLine(*branch) == nullptr || m_lines.AddRepoTypeLine(*file.m_pParent) == nullptr ||
        (line = m_lines.AddFileTypeLine(file)) == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    line->StealEventsFromList(events);
    return cachestatus::kOK;
}

int CHistoryReportRun::RepositoryReport(CRepositoryObj& repository, bool recursive)
{
    // A start the user may not view refuses the whole report with 5, whereas repositories below it
    // that may not be viewed are just left out by AppendSubRepositoryToList.
    const CKRString start = CReportWalk::PathOf(repository);
    if (!CanView(start))
        return m_walk.Refuse(5);
    // Paths are kept rather than record pointers because the locks are released before the visits,
    // and a record may be gone by the time its turn comes.
    CKRStringList paths;
    paths.AddStringToList(start);
    if (recursive) {
        CVKGrowList below;
        if (m_cache.AppendSubRepositoryToList(&repository, m_security, m_walk.BranchID(), true, below) !=
            cachestatus::kOK)
            return m_walk.Refuse(cachestatus::kMemoryFailure);
        // The pointers in below are turned into paths here, while the lock they were collected
        // under is still held.
        for (unsigned int i = 1; i <= below.GetCount(); ++i)
            if (!paths.AddStringToList(CReportWalk::PathOf(*records::ItemAt<CRepositoryObj>(below, i))))
                return m_walk.Refuse(cachestatus::kMemoryFailure);
    }
    const CSCMBranch* branch = m_walk.Branch();
    if (branch == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    // Added once, before the first repository, and kept even when no event is selected.
    CHistoryReportLine* branchLine = m_lines.AddBranchTypeLine(*branch);
    if (branchLine == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    if (m_selection.ownEvents) {
        CSCMEventList events;
        if (!m_cache.m_database.ReadSCMEventListForBranch(m_walk.BranchID(), events, 0))
            return m_walk.Refuse(cachestatus::kDatabaseError);
        m_selection.select(events);
        branchLine->StealEventsFromList(events);
    }
    // From here on VisitRepository takes the lock for itself, so a long recursive report does not
    // hold it from start to end.
    m_walk.ReleaseLocks();
    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= paths.GetCount(); ++i)
        status = VisitRepository(*paths.GetStringAt(i));
    return status;
}

int CHistoryReportRun::VisitRepository(const CKRString& path)
{
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    CRepositoryObj* repository = m_cache.FindRepositoryObj(path, m_walk.BranchID());
    // A repository that vanished after the paths were collected is skipped without an error, and
    // the walk goes on with the next path.
    if (repository == nullptr) {
        m_walk.ReleaseLocksIfHeldLongerThan(2);
        return cachestatus::kOK;
    }
    // The line has to precede those of its files, so it is added before it is known whether the
    // repository gives anything, and taken out again below if not.
    CHistoryReportLine* line = m_lines.AddRepoTypeLine(*repository);
    if (line == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    // Receives all the repository's own events at first. Once the line has taken the others, the
    // destroyed-item events are left for DestroyedLines. Without ownEvents it stays empty, so no
    // destroyed items are listed either.
    CSCMEventList destroyed;
    if (m_selection.ownEvents) {
        if (!m_cache.m_database.ReadSCMEventListForRepo(*repository, destroyed, 0))
            return m_walk.Refuse(cachestatus::kDatabaseError);
        m_selection.select(destroyed);
        line->StealNonDestroyedEventsFromList(destroyed);
    }
    // Read after the move, so it covers only the events on the repository's own line. A repository
    // whose single selected event is a destroyed file has false here, but DestroyedLines sets
    // madeLines and the line stays.
    const bool ownEventsKept = line->m_events.GetCount() != 0;
    bool madeLines = false;
    int status = FileLines(path, repository, madeLines);
    if (status == cachestatus::kOK)
        status = DestroyedLines(path, destroyed, madeLines);
    if (status == cachestatus::kOK && m_selection.omitEmpty && !madeLines && !ownEventsKept) {
        // The repository's line is the last one when nothing followed it.
        if (!m_lines.DeleteLastLine())
            status = m_walk.Refuse(cachestatus::kGeneralError);
    }
    m_walk.ReleaseLocksIfHeldLongerThan(2);
    return status;
}

// repository is a reference to the caller's pointer because RefreshBeforeFile can replace it
// during the walk. madeLines is only ever set to true here, so the caller must start it at false.
int CHistoryReportRun::FileLines(const CKRString& path, CRepositoryObj*& repository, bool& madeLines)
{
    // Positions start at 1, and the count is read again on each pass from whatever record
    // repository then points to.
    for (unsigned int position = 1; position <= repository->m_files.GetCount(); ++position) {
        CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(position);
        if (file == nullptr)
            continue;
        if (const int refused = m_walk.RefreshBeforeFile(path, repository, position, file); refused != 0)
            return refused;
        // No file after the refresh ends this repository's files without an error; lines already
        // made stay, and the destroyed items still follow.
        if (file == nullptr)
            break;
        CSCMEventList events;
        m_cache.GetFileEventList(events, file, true, true);
        m_selection.select(events);
        if (events.GetCount() != 0) {
            CHistoryReportLine* line = m_lines.AddFileTypeLine(*file);
            if (line == nullptr)
                return m_walk.Refuse(cachestatus::kMemoryFailure);
            line->StealEventsFromList(events);
            madeLines = true;
        }
        // Counts all lines in the list, branch and repository lines included. With a limit of 3, a
        // branch, a repository and two file lines make 4, and 4 > 3 answers 202; exactly 3 still
        // passes.
        if (PastLimit())
            return m_walk.Refuse(202);
    }
    return cachestatus::kOK;
}

// Empties destroyed from the front, which keeps the events' order. Each event taken out belongs to
// this method until a line accepts it, so every other way out has to delete it.
int CHistoryReportRun::DestroyedLines(const CKRString& path, CSCMEventList& destroyed, bool& madeLines)
{
    while (destroyed.GetCount() != 0) {
        CSCMEvent* event = destroyed.FetchSCMEventAt(1);
        destroyed.RemoveItemsAt(1, 1);
        if (event == nullptr)
            continue;
        const short type = event->m_nEventType;
        if (type != SCMEventFileDestroyed && type != SCMEventRepoDestroyed) {
            delete event;
            continue;
        }
        // The cast is valid only because the type check above lets just the two destroyed types
        // through. name refers into the event, so it must not be used once the event is deleted.
        const CKRString& name = static_cast<const CSCMEventDestroyed*>(event)->m_destroyedName;
        // For path "Main/app" and name "old.c" this gives "Main/app/old.c".
        CKRString itemPath(path);
        itemPath += '/';
        itemPath += name;
        CHistoryReportLine* line = type == SCMEventFileDestroyed ? m_lines.AddFileTypeLine(name, itemPath, 0)
                                                                 : m_lines.AddRepoTypeLine(name, itemPath);
        // With no line, or a line that did not take the event, nothing else owns it and it is
        // deleted here.
        if (line == nullptr || !line->m_events.AddSCMEventToList(event, false)) {
            delete event;
            return m_walk.Refuse(cachestatus::kMemoryFailure);
        }
        madeLines = true;
    }
    return cachestatus::kOK;
}

// The item has no record of its own any more, so its line is made from the path's text, below the
// lines of the branch and of the parent that DestroyedItemEvents supplies.
int CHistoryReportRun::DestroyedItemReport(const CKRString& path)
{
    CRepositoryObj* parent = nullptr;
    CSCMEventList events;
    if (const int refused = m_walk.DestroyedItemEvents(path, m_security, parent, events); refused != 0)
        return refused;
    // The line of the destroyed item is named after the path's last part.
    const std::string text(path.GetSafeStringPtr(), path.GetLength());
    // In "Main/app/old.c" the last slash is at 8, so the name starts at 9: "old.c". Without a
    // slash, rfind gives npos, npos + 1 wraps to 0 and the whole path is the name.
    const CKRString name(text.substr(text.rfind('/') + 1).c_str());
    const CSCMBranch* branch = m_walk.Branch();
    if (branch == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    CHistoryReportLine* line = nullptr;
    if (m_lines.AddBranchTypeLine(*branch) == nullptr || m_lines.AddRepoTypeLine(*parent) == nullptr ||
        (line = m_lines.AddRepoTypeLine(name, path)) == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    line->StealEventsFromList(events);
    return cachestatus::kOK;
}
}  // namespace

uint8_t CRepositoryCache::CreateHistoryReport(unsigned int branchID, const CKRString& path,
                                              const CSCMNewSecurity& security, const CEventFilter& filter,
                                              CHistoryReportLineList& lines, bool recursive, bool omitEmptyRepositories,
                                              CSCMUserSession* /*session*/)
{
    const CCacheOperationFrame frame(*this, CreateHistoryReport_cszErrorText, "CRepositoryCache::CreateHistoryReport");
    return static_cast<uint8_t>(frame.RunUnchecked([&]() -> int {
        // The general right to generate reports is checked before anything else; the run then
        // checks the view right for the path itself.
        if (!security.CanUserDo(reportcommands::kGenerateReports))
            return 5;
        return frame.Run([&]() -> int {
            // The lambda holds filter by reference, which is enough because the selection does not
            // outlive this call. The values after it stand for canAnyPass, ownEvents, omitEmpty
            // and limited: own events are always included and the size limit is off.
            const HistorySelection selection{[&filter](CSCMEventList& events) {
                                                 filter.RemoveEventsNotPassingFilter(events);
                                             },
                                             filter.CanAnyEventPassFilter(), true, omitEmptyRepositories, false};
            return CHistoryReportRun(*this, frame, branchID, security, selection, lines).Run(path, recursive);
        });
    }));
}

uint8_t CRepositoryCache::GenerateHistoryReport(unsigned int branchID, const CKRString& path, bool recursive,
                                                const CSCMHistoryMatchRule& rule, const CSCMHistoryReport& definition,
                                                const CSCMNewSecurity& security, CHistoryReportLineList& lines,
                                                CSCMUserSession* /*session*/, bool filesOnly)
{
    const CCacheOperationFrame frame(*this, CreateHistoryReport_cszErrorText,
                                     "CRepositoryCache::GenerateHistoryReport");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        // filesOnly turns off ownEvents, which drops the branch's and repositories' own events
        // and, in a repository walk, the destroyed items' lines too. The second stored option
        // decides whether empty repositories are dropped, and the size limit applies.
        const HistorySelection selection{[&rule](CSCMEventList& events) { rule.RemoveEventsNotPassingRule(events); },
                                         rule.CanAnyEventPassRule(), !filesOnly, definition.m_options1To4[1] != 0,
                                         true};
        return CHistoryReportRun(*this, frame, branchID, security, selection, lines).Run(path, recursive);
    }));
}

// Appends depth first, each repository before those below it: a, a/x, then b. The list holds
// pointers to the cache's records, so the caller must keep its lock while using them. A null
// repository adds nothing and is no error.
uint8_t CRepositoryCache::AppendSubRepositoryToList(const CRepositoryObj* repository, const CSCMNewSecurity& security,
                                                    unsigned int branchID, bool recursive, CVKGrowList& list)
{
    if (repository == nullptr)
        return cachestatus::kOK;
    for (unsigned int i = 1; i <= repository->m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(i);
        // Skipping a repository skips everything below it as well: if a may not be viewed, a/x is
        // not listed even when the user could view it.
        if (sub == nullptr || !security.CanUserDo(CReportWalk::PathOf(*sub), branchID, reportcommands::kViewFileHistory))
            continue;
        // An int thrown while the list grows is answered with the same status as a refused append,
        // so callers have one failure to handle.
        try {
            if (!records::AppendItem(list, sub))
                return cachestatus::kMemoryFailure;
        } catch (int) {
            return cachestatus::kMemoryFailure;
        }
        if (recursive) {
            if (const uint8_t status = AppendSubRepositoryToList(sub, security, branchID, true, list); status != 0)
                return status;
        }
    }
    return cachestatus::kOK;
}
