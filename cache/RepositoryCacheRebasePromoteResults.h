// The result model shared by rebase and promote. Both report every item they
// look at and do not leave silently alone through four outputs the caller
// passes in and reads afterwards, filled in step: a source-side and a
// target-side file list (one CSCMFileListObj each per item) and two arrays of
// 32-bit numbers, the result class and the result detail of the item.
//
// File entries are always appended at the end and carry the acting user's
// check-out. A repository entry equal to one already listed (same path, name
// and kind) is not appended to that list while its class and detail still
// are, so the four outputs can then differ in length; callers pair results by
// position only where items are files.
#pragma once

#include "AdvDynamicArray.h"
#include "KRString.h"
#include "SCMFileList.h"

#include <cstdint>

class CRepositoryFile;
class CRepositoryObj;

// Result classes of a rebase.
enum eRebaseResultClass : uint32_t
{
    eRebaseApplied = 1,               // applied (in preview: would be applied)
    eRebaseNotApplied = 2,            // no permission, or a file removed in the target stays removed (merge flag)
    eRebaseMergeFailed = 3,           // the merge of the file failed
    eRebaseAppliedRenameFailed = 4,   // applied, but renaming the target file failed
    eRebaseNotPossible = 5,           // not possible; the detail says why
    eRebaseShareStructureDiffers = 6  // share structure differs; applied only with the share override (then 1)
};

// Result classes of a promote.
enum ePromoteResultClass : uint32_t
{
    ePromoteApplied = 0,                // applied (in preview: would be applied)
    ePromoteNotApplied = 2,             // no permission, or a removed target file is not brought back
    ePromoteRemovedOrMergeFailed = 3,   // removed in the source and kept in the target, or the merge failed
    ePromoteNotPossible = 4,            // not possible (detail), or applied but the rename failed
    ePromoteShareBrokenInSource = 6     // share broken in the source, target still shared; applied only with the override (then 0)
};

// Result details, one numbering for rebase and promote.
enum eRebasePromoteDetail : uint32_t
{
    eDetailTakenOver = 0,                    // content taken over without a merge
    eDetailTakenOverRenamed = 1,             // the same, and the file renamed
    eDetailMerged = 2,                       // content merged
    eDetailMergedRenamed = 3,                // content merged, and the file renamed
    eDetailMergeFailed = 4,                  // merge failed
    eDetailMergeFailedRename = 5,            // merge failed, the file was to be renamed (promote)
    eDetailAdded = 6,                        // added
    eDetailBroughtBack = 7,                  // a removed item brought back (class 2: kept removed)
    eDetailRemovedInSourceSameName = 8,      // removed in the source, kept in the target, same name (promote)
    eDetailRemovedInSourceOtherName = 9,     // removed in the source, kept in the target, other name (promote)
    eDetailRemoved = 10,                     // removed
    eDetailCheckedOut = 11,                  // the target file is checked out
    eDetailTypeCannotMerge = 12,             // the file's type cannot be merged
    eDetailTypeCannotMergeRenamed = 13,      // as 12, with a rename
    eDetailSourceNotNewer = 14,              // the source version is not newer than the target's
    eDetailUnused = 15,
    eDetailTargetRemovedSourceIsShare = 16,  // the target file was removed and the source is a share link
    eDetailNoPermission = 17,                // no permission
    eDetailNoCommonAncestor = 18,            // no common ancestor found
    eDetailRenamed = 19,                     // renamed
    eDetailFailed = 20,                      // failed
    eDetailShareStructureDiffers = 21,       // the share structure differs between the branches
    eDetailNameExists = 22,                  // an item of that name already exists in the target repository
    eDetailRepositoryHasCheckouts = 23       // a repository cannot be renamed: a file in or below it is checked out
};

// The four outputs of one rebase or promote, appended to in step.
class CRebasePromoteResults
{
public:
    CRebasePromoteResults(CSCMFileList& sourceList, CSCMFileList& targetList, CAdvDynamicArray& classes,
                          CAdvDynamicArray& details);

    // Gives both lists the cache's case rule; done before the work starts.
    void SetCaseSensitive(bool caseSensitive);

    // One file item: source with its path in the source branch (its version
    // field set to sourceVersion when given), target with its path in the
    // target branch (the source file with the target path when target is
    // null), both built for user; then class and detail. False when an
    // entry or a number could not be stored.
    bool AddFile(const CRepositoryFile& source, const CKRString& sourcePath, const CRepositoryFile* target,
                 const CKRString& targetPath, const CKRString& user, uint32_t resultClass, uint32_t detail,
                 const CKRString* sourceVersion = nullptr);
    // One repository item: source with its source path, target (the source
    // when null) with its target path, each refused by its list when an equal
    // entry is there; then class and detail, appended all the same.
    bool AddRepository(const CRepositoryObj& source, const CKRString& sourcePath, const CRepositoryObj* target,
                       const CKRString& targetPath, uint32_t resultClass, uint32_t detail);
    // Replaces the class and detail appended last: an item reported as done
    // whose archive work then failed. False when nothing was appended.
    bool ReplaceLastResult(uint32_t resultClass, uint32_t detail);

    unsigned int GetResultCount() const { return m_classes.GetCount(); }
    // The class and detail of the n-th item (1-based); false past the end.
    bool GetResultAt(unsigned int n, uint32_t& resultClass, uint32_t& detail) const;

    CSCMFileList& SourceList() { return m_sourceList; }
    CSCMFileList& TargetList() { return m_targetList; }

private:
    bool AppendNumbers(uint32_t resultClass, uint32_t detail);

    CSCMFileList& m_sourceList;
    CSCMFileList& m_targetList;
    CAdvDynamicArray& m_classes;
    CAdvDynamicArray& m_details;
};
