// The file entry and history checks of the mainline pass over one branch
// tree: branched flags without a revision of the branch's own, renamed files
// whose name collides with another entry of their repository, files that
// point at the same archived file, and the event files of the branch and of
// every repository (read in the run's mode, so that the database reports
// damaged histories and rewrites them in repair mode).
//
// Choices made here:
// - Names and archive names of a repository are looked up in sorted
//   indexes built once per repository (names compared as the repository
//   compares them), so a repository of n files costs n log n, not n^2; the
//   name index only for a repository holding renamed files.
#include "SCMAnalyzer.h"

#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "KRStringList.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The parts (texts and strings) one after the other.
template <typename... Parts>
CKRString Joined(const Parts&... parts)
{
    CKRString text;
    (text += ... += parts);
    return text;
}

CKRString FullPath(const CRepositoryFile& file)
{
    CKRString path;
    file.BuildFullRepositoryPathAndNameString(path, false);
    return path;
}

// True when one version record is the branch's own revision: not
// inherited, with an archive revision behind it.
bool HasRevisionOfItsOwn(const CRepositoryFile& file)
{
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version != nullptr && !version->HasFlags(CSCMVersionInfo::kInherited) &&
            !version->m_internalVersion.IsEmpty())
            return true;
    }
    return false;
}

// Orders names as the repository compares them.
struct NameOrder
{
    bool ignoreCase;
    bool operator()(const CKRString& a, const CKRString& b) const { return a.Compare(b, ignoreCase) < 0; }
};

// The names of a repository's files with the number of entries holding
// each, kept up to date while names change.
class NameIndex
{
public:
    NameIndex(const CRepositoryFileList& files, bool ignoreCase) : m_counts(NameOrder{ignoreCase})
    {
        for (unsigned int i = 1; i <= files.GetCount(); ++i)
            if (const CRepositoryFile* file = files.FetchRepositoryFileAt(i))
                ++m_counts[file->m_name];
    }
    unsigned int Count(const CKRString& name) const
    {
        const auto found = m_counts.find(name);
        return found != m_counts.end() ? found->second : 0;
    }
    void Rename(const CKRString& from, const CKRString& to)
    {
        const auto found = m_counts.find(from);
        if (found != m_counts.end() && --found->second == 0)
            m_counts.erase(found);
        ++m_counts[to];
    }

private:
    std::map<CKRString, unsigned int, NameOrder> m_counts;  // name -> entries holding it
};

// The first entry above position whose archive name equals the one at
// position (exact comparison). Archive names do not change during the
// walk: only renamed files, whose archive name is kept apart, are renamed.
// One sorted array of (name, position) pairs, pointing at the files' own
// names, serves every lookup.
class ArchiveNameIndex
{
public:
    explicit ArchiveNameIndex(const CRepositoryFileList& files)
    {
        m_entries.reserve(files.GetCount());
        for (unsigned int i = 1; i <= files.GetCount(); ++i)
            if (const CRepositoryFile* file = files.FetchRepositoryFileAt(i))
                m_entries.emplace_back(file->GetArchiveName().GetSafeStringPtr(), i);
        std::sort(m_entries.begin(), m_entries.end(), Less);
    }
    unsigned int NextWithSameName(const CRepositoryFile& file, unsigned int position) const
    {
        const Entry key(file.GetArchiveName().GetSafeStringPtr(), position);
        const auto next = std::upper_bound(m_entries.begin(), m_entries.end(), key, Less);
        return next != m_entries.end() && std::strcmp(next->first, key.first) == 0 ? next->second : 0;
    }

private:
    using Entry = std::pair<const char*, unsigned int>;
    static bool Less(const Entry& a, const Entry& b)
    {
        const int r = std::strcmp(a.first, b.first);
        return r != 0 ? r < 0 : a.second < b.second;
    }
    std::vector<Entry> m_entries;  // by name, then ascending position
};

}  // namespace

int CSCMAnalyzer::FixBadBranchedFlagProblems(CRepositoryObj& root, CRepositoryObj& repository)
{
    int state = LetAppProcessEvents(false);
    if (state == 0) {
        for (unsigned int position = repository.m_files.GetCount(); position >= 1; --position) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(position);
            if (file == nullptr || (file->m_nFlags & CRepositoryFile::kBranched) == 0 ||
                (file->m_nFlags & CRepositoryFile::kShare) != 0 || HasRevisionOfItsOwn(*file))
                continue;
            m_nBadBranchedFlagFiles += 1;
            if (m_bRepair)
                file->m_nFlags &= ~CRepositoryFile::kBranched;
        }
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && state == 0; ++i)
        if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            state = FixBadBranchedFlagProblems(root, *sub);
    return state;
}

int CSCMAnalyzer::FixDuplicateRenamedFileProblems(CRepositoryObj& root, CRepositoryObj& repository)
{
    int state = LetAppProcessEvents(false);
    CRepositoryFileList& files = repository.m_files;
    if (state == 0 && files.GetCount() > 0) {
        // Only renamed files are checked for a name taken twice: the name
        // index is built when the first of them comes up (no file has been
        // renamed by then, so it holds the names as read).
        std::optional<NameIndex> names;
        const ArchiveNameIndex archiveNames(files);
        for (unsigned int position = files.GetCount(); position >= 1 && state == 0; --position) {
            CRepositoryFile* file = files.FetchRepositoryFileAt(position);
            if (file == nullptr)
                continue;
            const bool candidate = file->GetExtendedInfo() != nullptr &&
                                   (file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) == 0;
            if (candidate && !names)
                names.emplace(files, !repository.IsCaseSensitive());
            if (candidate && names->Count(file->m_name) > 1) {
                m_nDuplicateNameProblems += 1;
                const CKRString path = FullPath(*file);
                CKRString planned("   File with duplicate name will be fixed.  [");
                planned += path;
                planned += "]";
                CKRString repaired("   File with duplicate name fixed.  [");
                repaired += path;
                repaired += "] -> [";
                if (m_bRepair) {
                    CKRString newName(file->m_name);
                    newName += "~~";
                    while (names->Count(newName) > 0)
                        newName += "~";
                    names->Rename(file->m_name, newName);
                    file->m_name = newName;
                    repaired += newName;
                }
                repaired += "]";
                state = ReportFinding(repaired, planned);
            }
            if (const unsigned int other = archiveNames.NextWithSameName(*file, position)) {
                m_nWarnings += 1;
                CKRString warning(
                    "   ** WARNING: Files referencing same internal archive object will need further attention.\n   [");
                warning += FullPath(*file);
                warning += "]\n   [";
                warning += FullPath(*files.FetchRepositoryFileAt(other));
                warning += "]\n   ** One of the files needs to be permanently destroyed to avoid rebase and promote "
                           "problems **";
                state = UpdateReport(warning, false);
            }
        }
        if (!files.IsInOrder())
            files.Sort();
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && state == 0; ++i)
        if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            state = FixDuplicateRenamedFileProblems(root, *sub);
    return state;
}

int CSCMAnalyzer::MendEventsOfVersionsNotHeld(const CKRString& path, const CRepositoryObj& repository,
                                              const CSCMEventList& events, const CKRStringList& owners,
                                              const std::function<CKRString(const CRepositoryFile&)>& name)
{
    // The newest local version each file holds, by the name its events carry.
    std::unordered_map<std::string, std::pair<const CRepositoryFile*, int32_t>> newest;
    const CRepositoryFileList& files = repository.m_files;
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        const CRepositoryFile* file = files.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        auto& entry = newest[file->GetArchiveName().GetSafeStringPtr()];
        entry.first = file;
        entry.second = 0;
        for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
            const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v);
            // A number that fails its check (reported by the tree loader)
            // may be the newest: none of the file's events is ahead then.
            entry.second = version->HasValidLocalVersion() ? std::max(entry.second, version->m_nLocalVersion)
                                                           : INT32_MAX;
            if (entry.second == INT32_MAX)
                break;
        }
        // A share holds no versions of its own: its events name its base's,
        // whose current version it carries (the shares check keeps it so).
        if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
            entry.second = std::max(entry.second, static_cast<int32_t>(file->m_currentVersion.AtoI()));
    }
    // Per file, the versions named past its newest, in file order. Older
    // versions may have been purged from its records while their events
    // stay: those are history, not a problem.
    std::map<const CRepositoryFile*, std::set<int32_t>> ahead;
    std::vector<bool> dropped(events.GetCount() + 1, false);
    for (unsigned int i = 1; i <= events.GetCount() && i <= owners.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        if (event == nullptr || event->m_version.IsEmpty())
            continue;  // an event of the repository itself
        const auto file = newest.find(owners.GetStringAt(i)->GetSafeStringPtr());
        const int32_t version = event->m_version.AtoI();
        if (file != newest.end() && version > 0 && version > file->second.second) {
            ahead[file->second.first].insert(version);
            dropped[i] = true;
        }
    }
    if (ahead.empty())
        return 0;

    bool rewritten = false;
    CKRString savepoint(path);
    if (m_bRepair) {
        CSCMEventList kept;
        CKRStringList keptOwners;
        for (unsigned int i = 1; i <= events.GetCount() && i <= owners.GetCount(); ++i) {
            if (dropped[i] || events.FetchSCMEventAt(i) == nullptr)
                continue;
            kept.AddSCMEventToList(events.FetchSCMEventAt(i)->Clone(), false);
            keptOwners.AddStringToList(*owners.GetStringAt(i));
        }
        rewritten = CRepositoryDatabase::RewriteSCMEventFile(path, keptOwners, kept);
        if (savepoint.GetLength() > 4 && savepoint.Right(4).Compare(".rpo", false) == 0)
            savepoint = Joined(savepoint.Left(savepoint.GetLength() - 4), ".rp~");
    }
    int state = 0;
    for (const auto& [file, versions] : ahead) {
        m_nEventFileProblems += 1;
        CKRString numbers;
        for (int32_t version : versions) {
            numbers += " ";
            numbers += static_cast<int>(version);
        }
        CKRString line;
        if (!m_bRepair) {
            line = Joined("   The history of [", name(*file), "] names versions its repository file does not hold:",
                          numbers, " - a repair will take their events out of the history.");
        } else if (rewritten) {
            line = Joined("   The history of [", name(*file), "] named versions its repository file does not hold:",
                          numbers, " - their events were taken out of the history, which is kept as it was in [",
                          savepoint, "].");
        } else {
            m_nUnresolvedProblems += 1;
            line = Joined("  *** Problem: the history of [", name(*file),
                          "] names versions its repository file does not hold:", numbers,
                          " - the history could not be rewritten, so it was left as it is ***");
        }
        state |= UpdateReport(line, false);
    }
    return state;
}

int CSCMAnalyzer::FixEventDbFileProblems(CRepositoryDatabase& database, CRepositoryObj& repository)
{
    const int mode = m_bRepair ? 2 : 1;
    if (repository.m_pParent == nullptr) {
        CSCMEventList events;
        events.AdjustAllocation(200);
        m_nLoggedProblems = 0;
        database.ReadSCMEventListForBranch(repository.m_nBranchID, events, mode);
        m_nEventFileProblems += m_nLoggedProblems;
    }
    // A history that a cut write holds staged was reported with that write.
    CKRString path;
    if (!database.BuildFullRepoObjEventDBFileName(repository, path) || !IsInCutRepositoryWrite(path)) {
        CSCMEventList events;
        CKRStringList owners;
        events.AdjustAllocation(2000);
        m_nLoggedProblems = 0;
        if (database.ReadWholeHistoryOfRepo(repository, events, owners, mode) && !path.IsEmpty())
            MendEventsOfVersionsNotHeld(path, repository, events, owners, FullPath);
        m_nEventFileProblems += m_nLoggedProblems;
    }
    int state = LetAppProcessEvents(false);
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && state == 0; ++i)
        if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            state = FixEventDbFileProblems(database, *sub);
    return state;
}
