// The trend report of the repository cache: GenerateTrendReport hands the
// events of a file, a repository, or a repository and everything below it
// (breadth first) to a trend event processor, one file's events or one
// repository's own events at a time. It walks as the history reports do
// (RepositoryCacheReportWalk.h), but releases its locks after every
// repository.
//
// Choices made here:
// - No progress text is worked out: nothing would deliver it.
#include "RepositoryCacheReportWalk.h"
#include "TrendReportEventProcessor.h"

#include "KRStringList.h"
#include "OwnedListForm.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCmdStatusText.h"
#include "SCMEventList.h"
#include "SCMHistoryMatchRule.h"
#include "SCMNewSecurity.h"

namespace
{
// One run of the report. Run takes the lock through m_walk and tries the path as a file, then as a
// repository, then as a destroyed item. A repository report turns the tree into a list of path
// texts before it drops the locks, because object pointers cannot be relied on without them; each
// visit then takes the lock and looks its repository up again. Events go to m_processor, which
// also supplies the rule and the line list, and the refusals decided here leave through
// m_walk.Refuse.
class CTrendReportRun
{
public:
    CTrendReportRun(CRepositoryCache& cache, const CCacheOperationFrame& frame, uint32_t branchID,
                    const CSCMNewSecurity& security, CTrendReportEventProcessor& processor, bool filesOnly)
        : m_cache(cache), m_walk(cache, frame, branchID), m_security(security),
          m_processor(processor), m_bFilesOnly(filesOnly)
    {
    }

    int Run(const CKRString& path, bool recursive);

private:
    int FileReport(CRepositoryFile& file);
    int DestroyedItemReport(const CKRString& path);
    int RepositoryReport(CRepositoryObj& repository, bool recursive);
    // Takes the lock itself and returns with it still held; RepositoryReport releases it after
    // each visit.
    int VisitRepository(const CKRString& path);
    // The repositories below start the user may view, breadth first, as
    // paths after start's; false when the lists cannot grow.
    bool CollectBreadthFirst(CRepositoryObj& start, CKRStringList& paths);
    // Asks for the right to view file history on a repository path. A file is judged by the path
    // of the repository it lies in.
    bool CanView(const CKRString& path) const
    {
        return m_security.CanUserDo(path, m_walk.BranchID(), reportcommands::kViewFileHistory);
    }

    CRepositoryCache& m_cache;
    CReportWalk m_walk;
    const CSCMNewSecurity& m_security;
    CTrendReportEventProcessor& m_processor;
    // True leaves out the events of the repositories themselves; those of their files are reported
    // either way.
    bool m_bFilesOnly;
};

int CTrendReportRun::Run(const CKRString& path, bool recursive)
{
    // The lock comes first, since the branch and the cached tree are looked at from here on.
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    if (m_walk.Branch() == nullptr)
        return m_walk.Refuse(cachestatus::kInvalidBranch);
    if (m_processor.GetTrendReportLineList() == nullptr)
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    // A rule that no event can pass could only give an empty report, so the run ends before any
    // event is read.
    if (!m_processor.GetRule().CanAnyEventPassRule())
        return m_walk.Refuse(172);
    // Files are tried first, so recursive has a meaning only when the path names no file.
    if (CRepositoryFile* file = m_cache.FindRepositoryFile(path, m_walk.BranchID()))
        return FileReport(*file);
    if (CRepositoryObj* repository = m_cache.FindRepositoryObj(path, m_walk.BranchID()))
        return RepositoryReport(*repository, recursive);
    return DestroyedItemReport(path);
}

int CTrendReportRun::FileReport(CRepositoryFile& file)
{
    CKRString repositoryPath;
    // The parent is needed because the right to view is asked for on the repository's path, not on
    // the file's.
    if (file.m_pParent == nullptr || !file.BuildRepositoryPathString(repositoryPath, false))
        return m_walk.Refuse(cachestatus::kGeneralError);
    if (!CanView(repositoryPath))
        return m_walk.Refuse(5);
    CSCMEventList events;
    m_cache.GetFileEventList(events, &file, true, true);
    m_processor.ProcessEvents(events);
    return cachestatus::kOK;
}

int CTrendReportRun::DestroyedItemReport(const CKRString& path)
{
    // Only the call below takes this pointer; nothing here reads it afterwards.
    CRepositoryObj* parent = nullptr;
    CSCMEventList events;
    if (const int refused = m_walk.DestroyedItemEvents(path, m_security, parent, events); refused != 0)
        return refused;
    return m_processor.ProcessEvents(events) ? cachestatus::kOK : m_walk.Refuse(cachestatus::kMemoryFailure);
}

bool CTrendReportRun::CollectBreadthFirst(CRepositoryObj& start, CKRStringList& paths)
{
    // The list is queue and result in one. Its count is read again in each round, so appended
    // items get their turn: if start holds A and B, and A holds A1, it grows to start, A, B, A1.
    CVKGrowList queue;
    try {
        if (!records::AppendItem(queue, &start))
            return false;
        for (unsigned int i = 1; i <= queue.GetCount(); ++i) {
            const CRepositoryObj* repository = records::ItemAt<CRepositoryObj>(queue, i);
            for (unsigned int s = 1; s <= repository->m_subRepositories.GetCount(); ++s) {
                CRepositoryObj* sub = repository->m_subRepositories.FetchRepositoryObjAt(s);
                // A repository the user may not view is not queued, so everything below it drops
                // out of the report too, even parts the user could view by themselves.
                if (sub != nullptr && CanView(CReportWalk::PathOf(*sub)) && !records::AppendItem(queue, sub))
                    return false;
            }
        }
    } catch (int) {
        // An int thrown during the walk is answered like a list that cannot grow; exceptions of
        // other types go on to the caller.
        return false;
    }
    // The objects become path texts here, while the caller still holds the lock, because the
    // pointers in the queue are of no use after it is released.
    for (unsigned int i = 1; i <= queue.GetCount(); ++i)
        if (!paths.AddStringToList(CReportWalk::PathOf(*records::ItemAt<CRepositoryObj>(queue, i))))
            return false;
    return true;
}

int CTrendReportRun::RepositoryReport(CRepositoryObj& repository, bool recursive)
{
    // The start is checked here because CollectBreadthFirst checks only the repositories below it.
    if (!CanView(CReportWalk::PathOf(repository)))
        return m_walk.Refuse(5);
    CKRStringList paths;
    if (recursive ? !CollectBreadthFirst(repository, paths)
                  : !paths.AddStringToList(CReportWalk::PathOf(repository)))
        return m_walk.Refuse(cachestatus::kMemoryFailure);
    // From here on repository must not be touched: without the lock the tree may change, and only
    // the collected paths count.
    m_walk.ReleaseLocks();
    int status = cachestatus::kOK;
    for (unsigned int i = 1; status == cachestatus::kOK && i <= paths.GetCount(); ++i) {
        status = VisitRepository(*paths.GetStringAt(i));
        // Also runs after a refused visit, so no lock is carried into the next round or out of the
        // loop. Between two repositories other operations can get at the branch.
        m_walk.ReleaseLocks();
    }
    return status;
}

int CTrendReportRun::VisitRepository(const CKRString& path)
{
    if (const int refused = m_walk.TakeLock(); refused != cachestatus::kOK)
        return refused;
    CRepositoryObj* repository = m_cache.FindRepositoryObj(path, m_walk.BranchID());
    // The repository may have been removed or renamed since its path was collected. It is then
    // passed over, and the report goes on with the next path.
    if (repository == nullptr)
        return cachestatus::kOK;
    // The repository's own events are handed over before those of its files.
    if (!m_bFilesOnly) {
        CSCMEventList events;
        if (!m_cache.m_database.ReadSCMEventListForRepo(*repository, events, 0))
            return m_walk.Refuse(cachestatus::kDatabaseError);
        m_processor.ProcessEvents(events);
    }
    for (unsigned int position = 1; position <= repository->m_files.GetCount(); ++position) {
        CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(position);
        if (file == nullptr)
            continue;
        // The walk gets a chance to refresh before each file's events are read. It works on the
        // same repository, position and file variables as this loop, so their values from before
        // the call must not be kept elsewhere.
        if (const int refused = m_walk.RefreshBeforeFile(path, repository, position, file); refused != 0)
            return refused;
        // file was not null before the refresh, so this tests what the refresh left. Null ends the
        // files of this repository, and the visit still counts as a success.
        if (file == nullptr)
            break;
        CSCMEventList events;
        m_cache.GetFileEventList(events, file, true, true);
        m_processor.ProcessEvents(events);
        const CTrendReportLineList* result = m_processor.GetTrendReportLineList();
        // The size is tested after a file has been added, so the list can pass the limit by what
        // that file brought. With a limit of 1000, 990 lines plus 30 give 1020 and end the report
        // with 202, while exactly 1000 goes on. The report on a single file has no such test.
        if (result != nullptr && result->GetCount() > m_cache.m_nReportSizeLimit)
            return m_walk.Refuse(202);
    }
    return cachestatus::kOK;
}
}  // namespace

// The definition and the session are not used; the rule that decides about events is the one the
// processor holds.
uint8_t CRepositoryCache::GenerateTrendReport(unsigned int branchID, const CKRString& path, bool recursive,
                                              const CSCMTrendReport& /*definition*/, const CSCMNewSecurity& security,
                                              CTrendReportEventProcessor& processor, CSCMUserSession* /*session*/,
                                              bool filesOnly)
{
    const CCacheOperationFrame frame(*this, GenerateTrendReport_cszErrorText, "CRepositoryCache::GenerateTrendReport");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        return CTrendReportRun(*this, frame, branchID, security, processor, filesOnly).Run(path, recursive);
    }));
}
