// What the rebase of a branch, of chosen paths and of one file share: the
// arguments handed unchanged down the walk, the lock handling of a walk
// that gives its locks up now and then, and the steps themselves, which
// RebaseBranchFile and RebaseBranchRepo of CRepositoryCache wrap
// (cache/RepositoryCacheRebaseFile.cpp, RepositoryCacheRebaseRepo.cpp,
// RepositoryCacheRebaseBranch.cpp).
#pragma once

#include "RepositoryCacheRebasePromoteResults.h"

#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class CAdvDynamicArray;
class CRepositoryCache;
class CRepositoryCacheLock;
class CRepositoryFile;
class CRepositoryObj;
class CSCMBranch;
class CSCMCustomFieldList;
class CSCMFileList;
class CSCMNewSecurity;
class CSCMUserSession;
class CSCMWorkflowList;
struct CRecursiveProgressParams;

namespace rebase
{
// Commands checked on the target path in the target branch.
constexpr unsigned int kCommandAddFile = 25;
constexpr unsigned int kCommandRemoveFile = 26;
constexpr unsigned int kCommandCheckInOut = 28;
constexpr unsigned int kCommandViewRepositoryList = 43;
constexpr unsigned int kCommandRenameFile = 47;
// Locks are given up for a second once held this long.
constexpr int kLockPauseSeconds = 4;

inline constexpr char kObjectsLostText[] = "Cache objects not found after releasing lock during rebase.";

// The files of target repositories by archive name, so that the rebase of
// each file finds its target without scanning the whole repository: an
// index is built on a repository's first lookup and answers as
// CRepositoryFileList::FindRepositoryFileByArchiveName does (the first file
// in list order whose archive name compares equal ignoring case). A list
// holding two files of the same archive name, or any name with a byte
// above 0x7F (whose case folding this index does not follow), is always
// scanned. The rebase tells the index of each file it adds, and forgets
// every index on any other change of a list or of an archive name (a
// rename, a taken-back change, an added or brought back repository, a
// share given its base's archive name) and whenever the locks were given
// up.
class CTargetFileIndex
{
public:
    // Small lists are scanned: an index would not pay for itself.
    static constexpr unsigned int kMinIndexedFiles = 16;

    CRepositoryFile* Find(const CRepositoryObj& repository, const CKRString& archiveName);
    // file has just been put into repository's list.
    void Added(const CRepositoryObj& repository, CRepositoryFile& file);
    void Forget() { m_indexes.clear(); }

private:
    struct Index
    {
        bool scanOnly = false;
        std::unordered_map<std::string, CRepositoryFile*> files;  // by folded archive name
    };
    // The key of an archive name: each byte folded as the case-insensitive
    // comparison folds it; false for a name with a byte above 0x7F.
    static bool Key(const CKRString& archiveName, std::string& key);
    Index& IndexOf(const CRepositoryObj& repository);

    std::unordered_map<const CRepositoryObj*, Index> m_indexes;
};

// The arguments every step of one rebase receives as they were given.
struct CRebaseArgs
{
    const CVKDateTime& asOf;
    const CKRString& label;
    unsigned int stateID;
    unsigned char preview;
    unsigned char merge;
    bool shareOverride;
    const CVKDateTime& rebaseTime;
    const CKRString& user;
    const CKRString& comment;
    CSCMFileList& sourceList;
    CSCMFileList& targetList;
    CAdvDynamicArray& classes;
    CAdvDynamicArray& details;
    CRepositoryCacheLock& lock;
    const CSCMNewSecurity& security;
    CSCMUserSession* session;
    const CSCMWorkflowList& workflows;
    const CSCMCustomFieldList& customFields;
    CTargetFileIndex* targetFiles;  // null: target files are found by a scan

    // The four outputs as one appender.
    CRebasePromoteResults Results() const { return CRebasePromoteResults(sourceList, targetList, classes, details); }
};

// The locks of both branches again, first then second: read locks in
// preview, else intention to write and write. 0, or the refusal.
int TakeBranchLocks(CRepositoryCacheLock& lock, uint32_t first, uint32_t second, bool preview);
// The write lock of the default-branch tree, which repository renames and
// additions change: 0, or the refusal. Nothing in preview.
int TakeDefaultTreeLock(CRepositoryCacheLock& lock, bool preview);

// The steps behind CRepositoryCache::RebaseBranchFile and RebaseBranchRepo.
uint8_t RebaseFile(CRepositoryCache& cache, const CRepositoryFile& source, const CSCMBranch& sourceBranch,
                   const CSCMBranch& targetBranch, const CRebaseArgs& args);
uint8_t RebaseRepository(CRepositoryCache& cache, const CRepositoryObj& source, const CSCMBranch& sourceBranch,
                         const CSCMBranch& targetBranch, bool recursive, bool stopAtChanged,
                         CRecursiveProgressParams& progress, const CRebaseArgs& args);
}  // namespace rebase
