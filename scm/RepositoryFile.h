// One file of a repository in one branch (CRepositoryFile) with its version
// history, check-outs, share relations, history events, custom field values
// and workflow state; the name under which its data lie in the archive after
// a rename (CRepositoryFileExtendedInfo); and the sorted file list of a
// repository node (CRepositoryFileList). The repository database stores the
// files with their repository, the analyzer checks shares against their
// base files, and the repository cache decides from these records how to
// branch a file on check-in and how to roll back a rebase or a promote.
//
// Choices made here:
// - A stored check-out list that holds no record is read as no list, so a
//   file never keeps an empty one.
// - GetValueForFilterFieldID hands numbers (the share test, file type, size,
//   workflow state) as the pointer value itself, and texts, dates, the
//   parent and the lists as pointers to the member.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "SCMVersionInfo.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRStringList;
class CRepositoryObj;
class CSCMCheckoutInfo;
class CSCMCheckoutInfoList;
class CSCMCustomFieldValue;
class CSCMCustomFieldValueList;
class CSCMEvent;
class CSCMEventList;

// What rolling back a rebase or a promote would do, or did, to one file.
// The decisions of CRepositoryFile yield 1, 3, 4, 5, 6, 7 and 9; the
// rollback operations of the repository cache also report 2 and 8.
enum eRollbackResult : int
{
    eRollbackResultCannotRollback = 1,  // a version record is missing, or the rollback failed
    eRollbackResultDone = 2,            // the rollback was carried out
    eRollbackResultNothingToDo = 3,     // not changed by the rebase or promote
    eRollbackResultRestore = 4,         // removed since: rolling back a rebase restores it
    eRollbackResultRemove = 5,          // came in with it: rolling back removes the file
    eRollbackResultRemoveByForce = 6,   // as 5 with later versions: removal needs force
    eRollbackResultUndoChanges = 7,     // a new version takes the changes back out
    eRollbackResultMergeConflicts = 8,  // taking the changes out met conflicts
    eRollbackResultResetFlagOnly = 9    // only the rebase marks of a version are reset
};

class CRepositoryFileExtendedInfo
{
public:
    CRepositoryFileExtendedInfo() = default;
    CRepositoryFileExtendedInfo(const CKRString& archiveName, const CVKDateTime& renameDate);
    // The archive name, then the rename date.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A new copy; the caller owns it.
    CRepositoryFileExtendedInfo* Clone() const;

    CKRString m_archiveName;   // name of the file's data in the archive
    CVKDateTime m_renameDate;  // when the file was renamed
};

class CRepositoryFile : public CItemWithDBRecordId
{
public:
    // File flag bits.
    static constexpr uint32_t kBranched = 0x1;    // has versions of its own in this branch
    static constexpr uint32_t kShare = 0x2;       // a link to a base file elsewhere
    static constexpr uint32_t kShareBase = 0x4;   // the base of shares

    CRepositoryFile();
    ~CRepositoryFile() override;
    CRepositoryFile(const CRepositoryFile&) = delete;
    CRepositoryFile& operator=(const CRepositoryFile&) = delete;

    // The record base; flags, name, file type (u8), keyword expansion (u8),
    // size, modified date, check-in date, current version; then each
    // optional part behind a presence byte (check-outs; the versions always;
    // events; shared list, present only when it holds a path; extended
    // info; custom values); then the state id.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The same read, telling whether every nested list could be read: a
    // list that cannot be read (absent where it must be present, an
    // impossible count, an unknown type) stops the read with false, and the
    // file is then only partly read.
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // A new file equal in every member except the parent (none); the caller
    // owns it.
    CRepositoryFile* Clone() const;
    void CopyFrom(const CRepositoryFile& other);
    // Sets descriptor to the name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const;

    // --- paths (false, or all ones, without a parent) ---
    bool BuildRepositoryPathString(CKRString& path, bool leadingSlash) const;
    bool BuildFullRepositoryPathAndNameString(CKRString& path, bool leadingSlash) const;
    bool BuildArchivePathString(CKRString& path) const;
    unsigned int GetBranchID() const;
    // The extended info's archive name when there is one, else the name.
    const CKRString& GetArchiveName() const;

    // --- extended info ---
    bool UpdateExtendedInfo(const CKRString& archiveName, const CVKDateTime& renameDate);
    // Deletes the current one and takes info (null allowed).
    void SetExtendedInfo(CRepositoryFileExtendedInfo* info);
    const CRepositoryFileExtendedInfo* GetExtendedInfo() const { return m_pExtendedInfo; }
    // The rename date, or an unset date shared by all files without one.
    const CVKDateTime& GetDateTimeLastRenamed() const;

    // --- events (the file owns them) ---
    unsigned int GetEventListCount() const;
    // Inserts event at its sorted place, creating the list on demand.
    bool AddEvent(CSCMEvent* event);
    CSCMEvent* GetEventAt(unsigned int index) const;
    void SetEventList(CSCMEventList* events);
    const CSCMEventList* GetEventList() const { return m_pEventList; }

    // --- check-outs ---
    // Adds through the check-out list's add (one per user), creating the
    // list on demand; the file owns info when this returns true.
    bool AddCheckoutInfo(CSCMCheckoutInfo* info);
    // Removes the user's check-out; the list goes with its last entry.
    bool RemoveCheckoutInfo(const CKRString& userName);
    const CSCMCheckoutInfoList* GetCheckoutList() const { return m_pCheckouts; }

    // --- shares ---
    void AddToSharedFileList(const CKRString& path);
    void DeleteFromSharedFileList(const CKRString& path);
    const CKRStringList* GetSharedFileList() const { return m_pSharedList; }
    // Copies the base file's details onto this share.
    void UpdateSharedDataFromBaseFile(const CRepositoryFile& base);
    // Copies each detail that differs; true when anything changed.
    bool UpdateSharedDataFromBaseFileIfNeeded(const CRepositoryFile& base);
    // Replaces this share's check-outs by copies of the base's when the two
    // differ; true when it did.
    bool SyncSharedCheckoutListWithBaseFileIfNeeded(const CRepositoryFile& base);

    // --- decisions ---
    // True when a check-in in this branch must first branch the file.
    bool ShouldFileBeBranchedOnCheckin() const;
    void GetRollbackRebaseActionForFile(const CSCMVersionInfo*& version, eRollbackResult& result) const;
    void GetRollbackRebaseActionForFileNonConst(CSCMVersionInfo*& version, eRollbackResult& result);
    // promoteSource: the branch the promote came from.
    void GetRollbackPromoteActionForFile(unsigned int promoteSource, const CSCMVersionInfo*& version,
                                         eRollbackResult& result) const;
    void GetRollbackPromoteActionForFileNonConst(unsigned int promoteSource, CSCMVersionInfo*& version,
                                                 eRollbackResult& result);

    // --- workflow state (localVersion empty: the current version) ---
    unsigned int GetFileState(const CKRString& localVersion) const;
    void SetFileState(unsigned int stateID, const CKRString& localVersion);

    // --- custom values ---
    bool AddCustomFieldValue(CSCMCustomFieldValue* value);
    const CSCMCustomFieldValueList* GetCustomFieldValues() const { return m_pCustomValues; }
    // The same list for changes in place (null when the file has none).
    CSCMCustomFieldValueList* GetCustomFieldValuesNonConst() { return m_pCustomValues; }
    // Deletes the value list: the file then has none (it is stored absent).
    void DeleteCustomFieldValues();

    // The member a filter rule tests (see the header comment); null/0 when
    // the field has no value.
    const void* GetValueForFilterFieldID(unsigned int fieldID) const;

    uint32_t m_nFlags = 0;            // the bits above; others carried
    CKRString m_name;                 // name within its repository
    int8_t m_nFileType = 0;           // enumSCMFileType
    int8_t m_nKeywordExpansion = 0;   // 0 server option, 2 expand, other: do not
    uint32_t m_nSize = 0;             // bytes of the current version
    CVKDateTime m_modifiedDate;       // working file's modification date
    CVKDateTime m_checkinDate;        // archive date of the current version
    CKRString m_currentVersion;       // local version number, decimal text
    CRepositoryObj* m_pParent = nullptr;  // repository holding the file; not owned
    CSCMVersionInfoList m_versions;   // history in this branch, oldest first
    uint32_t m_nStateID = 1;          // workflow state of a share

    // Smallest stored form.
    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 1 + 1 + 4 + 9 + 9 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4;

private:
    void DeleteOptionalParts();
    // Rebase and promote decisions on the modifiable records.
    void DecideRollbackRebase(CSCMVersionInfo*& version, eRollbackResult& result) const;
    void DecideRollbackPromote(unsigned int promoteSource, CSCMVersionInfo*& version, eRollbackResult& result) const;
    CSCMVersionInfo* VersionForState(const CKRString& localVersion) const;

    CSCMCheckoutInfoList* m_pCheckouts = nullptr;            // owned; null when none
    CSCMEventList* m_pEventList = nullptr;                   // owned; null unless loaded
    CKRStringList* m_pSharedList = nullptr;                  // owned; share or base paths
    CRepositoryFileExtendedInfo* m_pExtendedInfo = nullptr;  // owned
    CSCMCustomFieldValueList* m_pCustomValues = nullptr;     // owned
};

class CRepositoryFileList : public USortedList
{
public:
    CRepositoryFileList() = default;
    ~CRepositoryFileList() override;
    CRepositoryFileList(const CRepositoryFileList&) = delete;
    CRepositoryFileList& operator=(const CRepositoryFileList&) = delete;

    // Null: false. unchecked appends; otherwise a file of the same name is
    // refused and the file inserted at its sorted place. The list owns file
    // when this returns true.
    bool AddRepositoryFileToList(CRepositoryFile* file, bool unchecked);
    CRepositoryFile* FetchRepositoryFileAt(unsigned int index) const;
    // By name: binary search when sorted by name ascending with 11 or more
    // files, else a scan.
    CRepositoryFile* FindRepositoryFile(const unsigned char* name) const;
    CRepositoryFile* FindRepositoryFileByArchiveName(const CKRString& archiveName, unsigned int* index) const;
    // Removes and deletes the file at a 1-based index; false outside.
    bool RemoveRepositoryFileAt(unsigned int index);
    void EmptyListAndDeleteContents();

    // i32 count, case-sensitive byte, each file.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the list, reads the count (-1 or a count that cannot fit:
    // false), the case byte, and appends the files in stored order.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    CompareResult Compare(void* a, void* b) override;
    // 1 name, 2 file type, 3 size, 4 current version text, 5 modified date,
    // 6 check-in date, 23456 record id; other keys equal.
    CompareResult CompareItemsBy(int key, const CRepositoryFile* a, const CRepositoryFile* b) const;

    uint8_t m_nPrimaryDirection = 1;   // 1 ascending, 2 descending
    uint8_t m_nSecondaryDirection = 1; // direction of the secondary key
    int8_t m_nPrimaryKey = 1;          // 1 = name
    int8_t m_nSecondaryKey = -1;       // -1 none
    uint8_t m_bCaseSensitive = 0;      // names compare byte for byte
};
