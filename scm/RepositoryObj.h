// The repository tree of a branch: one node per repository (CRepositoryObj)
// owning its files (RepositoryFile.h) and its sub-repositories
// (CRepositoryObjList); the side-by-side list of several branches' nodes
// (CRepositoryObjBranchList); a detached copy of one node (CRepositoryObjStub);
// and a repository's issue-tracker integration settings
// (CSCMKRProRepositoryIntegration and its list). The repository database
// loads the trees from its repository object files, the analyzer walks them
// to build archive and repository paths, and the repository cache keeps and
// searches them by path, archive base name and file.
//
// Choices made here:
// - A stored tree is read at most kMaxTreeDepth levels deep; a deeper one is
//   damage: a strict buffer throws the int 0, a lenient one is read as if it
//   ended there (the rest of the buffer is passed over).
// - A clone or copy of a node links the copied files and sub-repositories to
//   the copy, whether or not the node was a root.
// - Reading a node replaces its event list; an absent one leaves none.
// - A stub's files have the stub as their parent.
// - FindConstRepositoryObjUsingArchiveBaseName grows its work list by 100.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "RepositoryFile.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CRepositoryObj;
class CSCMEventList;

// The issue-tracker settings of a repository.
class CSCMKRProRepositoryIntegration
{
public:
    CSCMKRProRepositoryIntegration() = default;
    CSCMKRProRepositoryIntegration(const CSCMKRProRepositoryIntegration& other) = default;
    CSCMKRProRepositoryIntegration& operator=(const CSCMKRProRepositoryIntegration& other);
    // Equal numbers and database names (compared with letter case).
    bool operator==(const CSCMKRProRepositoryIntegration& other) const;
    bool operator!=(const CSCMKRProRepositoryIntegration& other) const { return !(*this == other); }

    // u8 first setting, database name, u32 last setting.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint8_t m_nFirstSetting = 1;  // stored and compared, no further meaning here
    CKRString m_databaseName;     // issue-tracker database configuration bound to
    uint32_t m_nLastSetting = 1;  // stored and compared, no further meaning here

    static constexpr uint32_t kMinFormBytes = 1 + 4 + 4;
};

class CSCMKRProRepositoryIntegrationList : public LList
{
public:
    CSCMKRProRepositoryIntegrationList() = default;
    ~CSCMKRProRepositoryIntegrationList() override;

    // Appends a copy of item.
    bool AddItemToList(const CSCMKRProRepositoryIntegration& item);
    // Appends item, which the list then owns; false for null.
    bool AddItemToList(CSCMKRProRepositoryIntegration* item);
    CSCMKRProRepositoryIntegration* GetAt(unsigned int index) const;
    void EmptyListAndDeleteContents();
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Adds the stored items to those held; false for -1 and a count that
    // cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
};

// The sub-repositories of a node, sorted by name.
class CRepositoryObjList : public USortedList
{
public:
    CRepositoryObjList() = default;
    ~CRepositoryObjList() override;
    CRepositoryObjList(const CRepositoryObjList&) = delete;
    CRepositoryObjList& operator=(const CRepositoryObjList&) = delete;

    // Null or a name already held: false. Otherwise inserted at its sorted
    // place; the list owns obj.
    virtual bool AddRepositoryObjToList(CRepositoryObj* obj);
    // Appends without any check; the list owns obj when true.
    bool AppendRepositoryObj(CRepositoryObj* obj);
    CRepositoryObj* FetchRepositoryObjAt(unsigned int index) const;
    // The entry named by the first length bytes of name (-1: all of it);
    // binary search when sorted ascending with 11 or more entries.
    CRepositoryObj* FindRepositoryObj(const unsigned char* name, int length) const;
    // 1-based index of the entry of that name, 0 when none.
    unsigned int FindIndexOfName(const CKRString& name) const;
    void EmptyListAndDeleteContents();

    // i32 count, case-sensitive byte, each node's form.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the list, reads count (-1 or a count that cannot fit: false),
    // the case byte and each node, adding it with AddRepositoryObjToList.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    CompareResult Compare(void* a, void* b) override;
    // 1 name, 2 branch id, 3 comment, 23456 record id; other keys equal.
    CompareResult CompareItemsBy(int key, const CRepositoryObj* a, const CRepositoryObj* b) const;

    uint8_t m_nDirection = 1;       // 1 ascending (sorted by name), 2 descending
    uint8_t m_bCaseSensitive = 0;   // names compare byte for byte

private:
    friend class CRepositoryObj;
    bool ReadAtDepth(CKRReqBuffer& buffer, unsigned int depth);
};

// The nodes of several branches side by side: a name may occur once per
// branch.
class CRepositoryObjBranchList : public CRepositoryObjList
{
public:
    bool AddRepositoryObjToList(CRepositoryObj* obj) override;
    using CRepositoryObjList::FindRepositoryObj;
    // The first entry of that name and branch id.
    CRepositoryObj* FindRepositoryObj(const unsigned char* name, unsigned int branchID) const;
};

class CRepositoryObj : public CItemWithDBRecordId
{
public:
    // Load status values set by the repository database.
    static constexpr uint16_t kLoadedNormally = 0;
    static constexpr uint16_t kLoadedFromSavepoint = 2;
    static constexpr uint16_t kReconstructed = 4;
    static constexpr uint16_t kNotLoaded = 8;
    static constexpr uint16_t kSeveralArchiveDirs = 16;
    // The object file exists but cannot be read: the object holds only
    // its parent's entry, and nothing writes or removes it.
    static constexpr uint16_t kUnreadable = 32;
    // Branch id of the nodes of the mainline's global repository list.
    static constexpr uint32_t kGlobalRepositoryListBranch = 0xFFFFFFFE;
    // Flag bit: names in this tree compare case-sensitively.
    static constexpr uint32_t kCaseSensitive = 0x1;
    // Deepest stored tree that is read.
    static constexpr unsigned int kMaxTreeDepth = 256;

    CRepositoryObj() = default;
    ~CRepositoryObj() override;
    CRepositoryObj(const CRepositoryObj&) = delete;
    CRepositoryObj& operator=(const CRepositoryObj&) = delete;

    // Called, when set, with every node about to be destroyed, its members
    // still whole: the repository database's deferred object writes
    // (repodb/RepositoryObjWriteScope.h) write or forget a node they still
    // hold. One observer for the process; null removes it.
    using DestroyObserver = void (*)(CRepositoryObj&);
    static void SetDestroyObserver(DestroyObserver observer);

    // The record base; name, branch id, archive base name, comment, flags;
    // the file list; the sub-repository list (each node in this form); the
    // root byte; use-parent byte and own integration settings; the event
    // list behind a presence byte; rename date; workflow kind and, for kind
    // 2, the workflow id. A root byte of 1 links the tree read below it.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The same read, telling whether every nested list (files, the tree
    // below, events) could be read: one that cannot stops the read with
    // false, and the node is then only partly read.
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // A new node holding a copy of the whole subtree; the caller owns it.
    CRepositoryObj* Clone() const;
    void CopyFrom(const CRepositoryObj& other);
    const char* GetDescriptor(CKRString& descriptor) const;

    // --- paths ---
    // Puts each name from this node up to the root in front of path.
    void GetRepositoryPath(CKRString& path) const;
    // root/.../this, with a leading '/' when asked.
    bool BuildRepositoryPathString(CKRString& path, bool leadingSlash) const;
    // "/<archive base name>/data".
    bool BuildArchivePathString(CKRString& path) const;

    // --- files and sub-repositories (one name space) ---
    bool AddRepositoryFile(CRepositoryFile* file, bool unchecked);
    bool RemoveRepositoryFile(const CKRString& name);
    bool RemoveRepositoryFileAt(unsigned int index);
    bool AddSubRepositoryObj(CRepositoryObj* obj, bool unchecked);
    bool RemoveSubRepositoryObj(const CKRString& name);
    unsigned int GetNonDeletedRepositoryFileCount(bool recursive) const;
    unsigned int GetNonDeletedSubRepositoryCount() const;
    void GetSummaryCounts(bool recursive, unsigned int& files, unsigned int& deletedFiles, unsigned int& subRepos,
                          unsigned int& deletedSubRepos, bool reset) const;

    // --- lookups (null when nothing is found) ---
    // Paths relative to this node.
    CRepositoryFile* FindRepositoryFile(const unsigned char* path);
    CRepositoryObj* FindRepositoryObj(const unsigned char* path);
    // Full paths, searched from the root.
    CRepositoryFile* FindRepositoryFileUsingFullRepositoryName(const CKRString& fullName);
    CRepositoryObj* FindRepositoryObjUsingFullRepositoryName(const CKRString& fullName);
    // The sub-repository with that archive base name; its 1-based position
    // into index when given.
    CRepositoryObj* GetRepositoryObjByArchiveBaseName(const CKRString& archiveBaseName, unsigned int* index) const;
    // This node, or the first node of the whole tree (breadth first).
    const CRepositoryObj* FindConstRepositoryObjUsingArchiveBaseName(const CKRString& archiveBaseName) const;

    // Sets the parent and re-establishes the invariants below this node.
    void UpdateChildrensParentPointers(CRepositoryObj* parent);
    void SetEventList(CSCMEventList* events);
    const CSCMEventList* GetEventList() const { return m_pEventList; }

    // --- settings in force ---
    const CSCMKRProRepositoryIntegration& GetKRProIntegrationSettings() const;
    unsigned int GetWorkflowID() const;
    // 2 own workflow, 1 the default at the root, 0 none; id receives it.
    int GetWorkflowSettingsRecursively(unsigned int& id) const;

    const CRepositoryObj* GetRoot() const;
    CRepositoryObj* GetRoot();
    bool IsCaseSensitive() const { return (m_nFlags & kCaseSensitive) != 0; }

    CKRString m_name;                      // repository name; a root's may contain '/'
    CVKDateTime m_renameDate;              // creation or last rename
    uint32_t m_nBranchID = 0;              // 0 base branch; 0xFFFFFFFE global list
    CKRString m_comment;                   // comment of the repository
    CRepositoryFileList m_files;           // owned files
    CRepositoryObj* m_pParent = nullptr;   // node above; not owned
    CRepositoryObjList m_subRepositories;  // owned sub-repositories
    CKRString m_archiveBaseName;           // unique name of the archive directory
    uint32_t m_nFileChecksum = 0;          // CRC-32 of the stored file; not serialised
    uint16_t m_nLoadStatus = 0;            // the load status values; not serialised
    uint32_t m_nFlags = 0;                 // kCaseSensitive; other bits carried
    uint8_t m_nUseParentIntegration = 1;   // nonzero: the parent's settings apply
    CSCMKRProRepositoryIntegration m_integration;  // own settings
    uint8_t m_nWorkflowKind = 1;           // 1 inherit, 2 own, other none
    uint32_t m_nWorkflowID = 0;            // workflow with kind 2

    // Smallest stored form of a node.
    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 1 + 1 +
                                              CSCMKRProRepositoryIntegration::kMinFormBytes + 1 + 9 + 1;

protected:
    // Makes every file and sub-repository point at this node, recursively.
    void LinkChildren();

private:
    friend class CRepositoryObjList;
    bool ReadMembersAtDepth(CKRReqBuffer& buffer, unsigned int depth);
    // True when a file or a sub-repository of that name is held.
    bool IsNameTaken(const CKRString& name) const;
    // Replaces a global-list entry by the entry its archive base name names.
    CRepositoryObj* ResolveGlobalEntry(CRepositoryObj* entry) const;

    CSCMEventList* m_pEventList = nullptr;  // owned; null unless loaded
};

// A detached copy of one node: its own members, its files, the settings in
// force, and bare entries for its sub-repositories.
class CRepositoryObjStub : public CRepositoryObj
{
public:
    void CopyFrom(const CRepositoryObj& node);
    CRepositoryObjStub* Clone() const;
};
