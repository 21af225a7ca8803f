// What making a new branch needs beyond CreateBranch, shared by
// AddSCMBranch and the branch import: the version a new branch's file
// inherits (also used by the corrections of a new tree), the storing of
// the new record and tree with its take-back on failure, and the
// default-tree and security changes owed by repository renames made while
// the tree was built.
#pragma once

#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>

class CRepositoryCache;
class CRepositoryCacheLock;
class CRepositoryCachePendingSCMEventArray;
class CRepositoryFile;
class CRepositoryObj;
class CSCMArchiveObjMgr;
class CSCMBranch;

// How a new branch is made: as its parent is now, at a date, at a label or
// at the newest version in a workflow state (the first given wins).
struct BranchPoint
{
    const CVKDateTime& date;
    const CKRString& label;
    unsigned int stateID;

    bool AtDate() const { return date.IsDateTimeSet(); }
    bool AtLabel() const { return !AtDate() && !label.IsEmpty(); }
    bool AtState() const { return !AtDate() && label.IsEmpty() && stateID != 0; }
    // A date, a label or a state is given.
    bool Historic() const { return AtDate() || !label.IsEmpty() || stateID != 0; }
};

// The root path a new branch records for path: path without the
// separators ('/', '\\') it begins or ends with.
CKRString NewBranchRootPath(const CKRString& path);

// A copy of source as a new branch starts it: no events, no check-outs, no
// versions, not branched, not removed, at local version 1. Null when no
// copy could be made.
CRepositoryFile* ReducedClone(const CRepositoryFile& source);

// The version of a file that a new branch's copy inherits.
struct InheritedVersion
{
    bool kept = false;         // false: the file is left out of the branch
    bool changed = false;      // not the file's current version
    CKRString localVersion;    // the taken version's number in the source branch
    CKRString internalVersion; // its archive revision
    unsigned int crc = 0;      // its content CRC
};

// The version of versions' file to inherit at point: the newest not later
// than the date, the one the archive gives for the label (archivePath and
// archiveName name the file's archive), the newest in the state, or the
// current one. changed is never set for a date when dateMarksChange is
// false.
InheritedVersion ChooseInheritedVersion(const CRepositoryFile& versions, const BranchPoint& point,
                                        CSCMArchiveObjMgr& manager, const CKRString& archivePath,
                                        const CKRString& archiveName, bool dateMarksChange);

// Gives copy the size, archive date and modification date of revision
// internalVersion as the archive header holds it; nothing when it cannot
// be read.
void TakeArchiveHeader(CRepositoryFile& copy, CSCMArchiveObjMgr& manager, const CKRString& archivePath,
                       const CKRString& internalVersion);

// The new branch record and its tree while they are entered and stored,
// and their take-back when that fails. The record goes into the branch
// list with Enter; from then on the list owns it.
class CNewBranchStore
{
public:
    CNewBranchStore(CRepositoryCache& cache, CRepositoryCacheLock& lock);
    CNewBranchStore(const CNewBranchStore&) = delete;
    CNewBranchStore& operator=(const CNewBranchStore&) = delete;

    // Enters record into the branch list; false (the record stays the
    // caller's) when the list refuses it or no record id is left.
    bool Enter(std::unique_ptr<CSCMBranch>& record);
    // Puts root (the store's from then on) into the branch roots, or the
    // dynamic cache when asked; false when refused (root then deleted).
    bool CacheTree(CRepositoryObj* root, bool dynamic);
    // Writes the tree, the new files' events and the parent's files'
    // events in one all-or-nothing write, then the branch list and the
    // security overrides, then applies what branch-creation renames owe.
    // False at the first failure.
    bool Write(CRepositoryCachePendingSCMEventArray& parentEvents, CRepositoryCachePendingSCMEventArray& newEvents);
    // Takes the branch back after a failure: every lock goes, the cache
    // write lock is taken again, the tree's files (when writing began), the
    // tree, the record (the branch list is written again when it held it)
    // and the branch's security entry go.
    void TakeBack();

    CSCMBranch* Branch() const { return m_pBranch; }

private:
    CRepositoryCache& m_cache;
    CRepositoryCacheLock& m_lock;
    CSCMBranch* m_pBranch = nullptr;      // in the branch list once entered
    CRepositoryObj* m_pRoot = nullptr;    // in the main or dynamic cache once cached
    bool m_bDynamic = false;              // the root is in the dynamic cache
    bool m_bWritingBegan = false;         // tree files may exist
    bool m_bBranchListWritten = false;    // the stored branch list names the branch
};

// Applies, in the order they were made, the default-branch tree and
// security changes that repository renames owe to the branch branchID,
// or drops them; either way they are forgotten.
void ApplyBranchCreationRenames(CRepositoryCache& cache, uint32_t branchID);
void DropBranchCreationRenames(CRepositoryCache& cache, uint32_t branchID);
