// Shadow folders: directories on the server machine that the server keeps
// filled with the current files of one repository of one branch.
// CShadowFolder is one definition (where the shadow lives, which
// repository and branch it mirrors, how file dates and line ends are
// written); CShadowFolderList holds every definition of the server and is
// what the server database stores in its shadow folder file.
// CShadowFolderStub is the form handed to clients, the same values plus
// the branch name the repository cache fills in; CShadowFolderStubList
// holds stubs.
//
// Choices made here:
// - RemoveAllShadowFoldersForBaseRepo takes the definitions of the base
//   repository and of every repository below it: one trailing '/' is cut
//   from the given name, and a repository path is taken when it equals
//   that name or begins with it followed by '/', ignoring case. A mere
//   prefix never counts ("Main/a" never takes "Main/ab"), and an empty
//   name takes nothing.
// - A stored count that cannot fit in the bytes left is damage: the
//   reader gives false (a strict buffer throws the int 0) with the list
//   left empty.
#pragma once

#include "SCMConstants.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "USortedList.h"

#include <cstdint>

class CShadowFolderStub;
class CShadowFolderStubList;

class CShadowFolder
{
public:
    // Branch 0xFFFFFFFF, file date 0, line ends 0, option flag false.
    CShadowFolder() = default;
    CShadowFolder(const CKRString& serverPath, const CKRString& repositoryPath, uint32_t branchID, FileDate fileDate,
                  eEOLFormat lineEnds, bool option);

    // Server path, repository path, branch id (u32), file date (u32), line
    // ends (u32), option flag (u8 1/0).
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A new stub (the caller owns it) with the same values and no branch name.
    CShadowFolderStub* CreateShadowFolderStub() const;

    static constexpr uint32_t kMinStoredBytes = 4 + 4 + 4 + 4 + 4 + 1;

    CKRString m_strServerPath;              // directory on the server holding the copy
    CKRString m_strRepositoryPath;          // full path, starting with the mainline name
    uint32_t m_nBranchID = 0xFFFFFFFF;      // branch of the mirrored repository
    FileDate m_eFileDate = eFileDateCurrent;  // date the shadow files get
    eEOLFormat m_eEOLFormat = eEOLFormatWindows;  // line ends of the shadow files
    bool m_bOption = false;                 // carried unchanged
};

// Every definition of the server, in insertion order; owns them. Paths
// compare ignoring case.
class CShadowFolderList : private LList
{
public:
    CShadowFolderList();
    ~CShadowFolderList() override;
    CShadowFolderList(const CShadowFolderList&) = delete;
    CShadowFolderList& operator=(const CShadowFolderList&) = delete;

    using LList::GetCount;

    // Deletes every definition, last first; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // 1-based; null outside 1..count.
    const CShadowFolder* FetchShadowFolderAt(unsigned int index) const;
    CShadowFolder* FetchNonConstShadowFolderAt(unsigned int index);

    // u32 count, then each definition.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the content with the stored definitions. False for a count
    // that cannot fit or a definition that cannot be appended.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Appends a new definition with these values (no duplicate test).
    bool AddShadowFolder(const CKRString& serverPath, const CKRString& repositoryPath, uint32_t branchID,
                         FileDate fileDate, eEOLFormat lineEnds, bool option);
    // False when the position cannot be fetched; true without change for
    // an empty slot; otherwise the definition is deleted and its slot
    // removed.
    bool RemoveAndDeleteShadowFolderAtIndex(unsigned int index);

    // The first definition with this server path; null when none.
    const CShadowFolder* GetShadowFolder(const CKRString& serverPath) const;
    CShadowFolder* GetNonConstShadowFolder(const CKRString& serverPath);
    // Deletes the first definition with this server path; false when none.
    bool RemoveShadowFolderByServerPath(const CKRString& serverPath);

    // The number of definitions of the repository in the branch. serverPath,
    // when given, gets the server path of the only such definition, and is
    // empty when there are none or several.
    unsigned int GetShadowFolderCount(const CKRString& repositoryPath, uint32_t branchID,
                                      CKRString* serverPath = nullptr) const;
    // Appends a stub of every definition (of the repository in the branch)
    // to stubs. False for null stubs or a stub that cannot be appended
    // (the walk stops there).
    bool GetShadowFolderStubList(CShadowFolderStubList* stubs) const;
    bool GetShadowFolderStubListByRepoAndBranch(const CKRString& repositoryPath, uint32_t branchID,
                                                CShadowFolderStubList* stubs) const;

    // Takes the definitions of the repository in the branch out of this
    // list, last first, and appends them to removed (deleted instead when
    // removed is null or refuses one). True when any was taken out.
    bool RemoveAllShadowFoldersForRepoPathAndBranch(const CKRString& repositoryPath, uint32_t branchID,
                                                    CShadowFolderList* removed = nullptr);
    // The same for the repository and every repository below it.
    bool RemoveAllShadowFoldersForRepoPathAndBranchRecursive(const CKRString& repositoryPath, uint32_t branchID,
                                                             CShadowFolderList* removed = nullptr);
    // Deletes the definitions of the base repository and of every
    // repository below it, in every branch (see the header comment). True
    // when any was removed.
    bool RemoveAllShadowFoldersForBaseRepo(const CKRString& baseRepository);

private:
    // Whether two paths are equal under the list's case rule.
    bool SamePath(const CKRString& a, const CKRString& b) const;
    // Whether path is parent or lies below it (parent followed by '/').
    bool IsAtOrBelow(const CKRString& path, const CKRString& parent) const;
    // The first index whose definition has this server path; 0 when none.
    unsigned int IndexOfServerPath(const CKRString& serverPath) const;
    template <class Match>
    bool AppendStubs(CShadowFolderStubList* stubs, Match&& match) const;
    template <class Match>
    bool TakeOut(CShadowFolderList* removed, Match&& match);

    bool m_bIgnoreCase;  // path comparisons ignore case; always true
};

class CShadowFolderStub
{
public:
    CShadowFolderStub() = default;
    // The definition's values; no branch name.
    CShadowFolderStub(const CKRString& serverPath, const CKRString& repositoryPath, uint32_t branchID,
                      FileDate fileDate, eEOLFormat lineEnds, bool option);

    // Server path, repository path, branch name, branch id (u32), file date
    // (u32), line ends (u32), option flag (u8 1/0).
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadFromReqBuffer(CKRReqBuffer& buffer);

    static constexpr uint32_t kMinStoredBytes = 4 + 4 + 4 + 4 + 4 + 4 + 1;

    CKRString m_strServerPath;
    CKRString m_strRepositoryPath;
    CKRString m_strBranchName;  // set by the repository cache; "???" for an unknown branch
    uint32_t m_nBranchID = 0xFFFFFFFF;
    FileDate m_eFileDate = eFileDateCurrent;
    eEOLFormat m_eEOLFormat = eEOLFormatWindows;
    bool m_bOption = false;
};

// Stubs handed to a client; owns them.
class CShadowFolderStubList : public USortedList
{
public:
    CShadowFolderStubList() = default;
    ~CShadowFolderStubList() override;
    CShadowFolderStubList(const CShadowFolderStubList&) = delete;
    CShadowFolderStubList& operator=(const CShadowFolderStubList&) = delete;

    // Deletes every stub, last first; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Appends stub; the list owns it when true. False for null.
    bool AddShadowFolderStub(CShadowFolderStub* stub);
    // 1-based; null outside 1..count.
    const CShadowFolderStub* FetchShadowFolderStubAt(unsigned int index) const;
    CShadowFolderStub* FetchNonConstShadowFolderStubAt(unsigned int index);
    // The first stub with this server path, ignoring case; null when none.
    const CShadowFolderStub* GetShadowFolderByServerPath(const CKRString& serverPath) const;

    // The setting word (u32), the count (u32), then each stub.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the content (and the setting word) with the stored stubs.
    // False for a count that cannot fit or a stub that cannot be appended.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Repository paths ignoring case, then branch names ignoring case, then
    // server paths exactly.
    CompareResult Compare(void* a, void* b) override;

    uint32_t m_nSetting = 1;  // a setting of the sorted list, carried in the stored form
};
