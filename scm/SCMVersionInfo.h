// One version of a file in one branch (CSCMVersionInfo) and a file's version
// history in that branch (CSCMVersionInfoList, oldest first). A record maps
// the branch-local version number users see to the internal version (the
// archive revision holding the content) and records how the version came
// about. The repository file record (RepositoryFile.h) owns the list; the
// repository cache numbers versions, translates them, looks for common
// ancestors and decides rollbacks from it.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMVersionInfo
{
public:
    // Version flag bits.
    static constexpr uint16_t kInherited = 0x01;         // the parent branch's version
    static constexpr uint16_t kAltFromPromote2 = 0x02;   // content is another branch's alternate version
    static constexpr uint16_t kAltFromPromote4 = 0x04;
    static constexpr uint16_t kRebaseAlt08 = 0x08;       // rebase with alternate version
    static constexpr uint16_t kRebaseAlt10 = 0x10;
    static constexpr uint16_t kPromoted = 0x20;          // made by a promote into this branch
    static constexpr uint16_t kRebased = 0x40;           // made by a rebase from the parent
    static constexpr uint16_t kRolledBack = 0x80;        // its rebase or promote was rolled back

    CSCMVersionInfo() = default;
    virtual ~CSCMVersionInfo() = default;
    CSCMVersionInfo(const CSCMVersionInfo&) = delete;
    CSCMVersionInfo& operator=(const CSCMVersionInfo&) = delete;

    // Local version (u32), internal version, date, flags (u16), alternate
    // version, source branch, promote source branch, content CRC, state id.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A new record equal in every member; the caller owns it.
    CSCMVersionInfo* Clone() const;
    void CopyFrom(const CSCMVersionInfo& other);

    // Undo marks of a rolled-back rebase: clears 0x02-0x10 and 0x40, empties
    // the alternate version, sets 0x80.
    void ClearFlagsAfterRollingBackRebase();
    // Undo marks of a rolled-back promote into this branch: no promote
    // source, 0x20 cleared, 0x80 set.
    void ClearPromoteToFlagsAfterRollingBackPromote();
    // Undo marks of a rolled-back promote out of this branch: clears
    // 0x02-0x10 and empties the alternate version.
    void ClearPromoteFromFlagsAfterRollingBackPromote();

    bool HasFlags(uint16_t flags) const { return (m_nFlags & flags) != 0; }
    // A version's number within its branch counts from 1; a stored number
    // below it (or above 2^31 - 1, which reads below it) is damage, which
    // no check takes for a version that is there or gone.
    bool HasValidLocalVersion() const { return m_nLocalVersion >= 1; }
    bool IsInheritedNotRolledBack() const { return HasFlags(kInherited) && !HasFlags(kRolledBack); }

    int32_t m_nLocalVersion = 0;                 // number within the branch
    CKRString m_internalVersion;                 // archive revision; empty = no content of its own
    uint32_t m_nContentCRC = 0;                  // CRC-32 of the content as the archive reported it
    CVKDateTime m_date;                          // date-time of the version
    uint16_t m_nFlags = 0;                       // the bits above; others carried
    CKRString m_altVersion;                      // second internal version (0x02-0x10)
    uint32_t m_nSourceBranch = 0xFFFFFFFF;       // branch inherited from; all ones none
    uint32_t m_nPromoteSourceBranch = 0xFFFFFFFF;// branch promoted from; all ones none
    uint32_t m_nStateID = 1;                     // workflow state at this version

    // Smallest stored form: six numbers, the flags, two empty strings, a date.
    static constexpr uint32_t kMinFormBytes = 4 + 4 + 9 + 2 + 4 + 4 + 4 + 4 + 4;
};

// A file's versions in one branch, oldest first; owns its records.
class CSCMVersionInfoList : public LList
{
public:
    CSCMVersionInfoList() = default;
    ~CSCMVersionInfoList() override;

    // Appends info (the list owns it when true).
    bool AddSCMVersionInfoToList(CSCMVersionInfo* info);
    // The record at a 1-based index; null outside 1..count.
    CSCMVersionInfo* FetchSCMVersionInfoAt(unsigned int index) const;
    // Deletes every record, last first, and empties the list.
    void EmptyListAndDeleteContents();
    // i32 count, then each record.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Empties the list and reads the stored records in order; false for the
    // count -1 and a count that cannot fit in the bytes left.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // Builders: each appends a new record with the given members; false (and
    // nothing kept) when it cannot be appended. Local versions given as text
    // are read as decimal numbers.
    bool AddNonInheritedSimpleVersionInfo(const CKRString& localVersion, const CKRString& internalVersion,
                                          unsigned int crc, const CVKDateTime& date, unsigned int stateID);
    bool AddInheritedSimpleVersionInfo(const CKRString& localVersion, const CKRString& internalVersion,
                                       unsigned int crc, const CVKDateTime& date, unsigned int sourceBranch,
                                       unsigned int stateID);
    bool AddNonInheritedVersionInfoForRebaseNoAltVers(const CKRString& localVersion,
                                                      const CKRString& internalVersion, unsigned int crc,
                                                      const CVKDateTime& date, unsigned int stateID);
    // 0x40 and 0x10 (flag10 true) or 0x08.
    bool AddNonInheritedVersionInfoForRebaseWithAltVers(const CKRString& localVersion,
                                                        const CKRString& internalVersion, unsigned int crc,
                                                        const CVKDateTime& date, const CKRString& altVersion,
                                                        bool flag10, unsigned int stateID);
    bool AddInheritedVersionInfoForRebase(const CKRString& localVersion, const CKRString& internalVersion,
                                          unsigned int crc, const CVKDateTime& date, unsigned int sourceBranch,
                                          unsigned int stateID);
    bool AddInheritedVersionInfoForPromote(const CKRString& localVersion, const CKRString& internalVersion,
                                           unsigned int crc, const CVKDateTime& date, unsigned int sourceBranch,
                                           unsigned int promoteSourceBranch, unsigned int stateID);
    bool AddNonInheritedVersionInfoForPromoteNoAltVers(const CKRString& localVersion,
                                                       const CKRString& internalVersion, unsigned int crc,
                                                       const CVKDateTime& date, unsigned int promoteSourceBranch,
                                                       unsigned int stateID);
    // Every member as given; the last text is accepted and not used.
    bool AddVersionInfoToList(const CKRString& localVersion, const CKRString& internalVersion, unsigned int crc,
                              const CVKDateTime& date, uint16_t flags, const CKRString& altVersion,
                              unsigned int sourceBranch, unsigned int promoteSourceBranch, unsigned int stateID,
                              const CKRString& unused);
    bool AddVersionInfoToList(int localVersion, const CKRString& internalVersion, unsigned int crc,
                              const CVKDateTime& date, uint16_t flags, const CKRString& altVersion,
                              unsigned int sourceBranch, unsigned int promoteSourceBranch, unsigned int stateID,
                              const CKRString& unused);

    // Lookups scan from the newest record down and give the first match.
    CSCMVersionInfo* FetchSCMVersionInfoForLocalVersion(const CKRString& localVersion) const;
    CSCMVersionInfo* FetchSCMVersionInfoForInternalVersion(const CKRString& internalVersion) const;
    // The internal version (and, when crc is given, the content CRC) of the
    // newest record of that local version; false, nothing set, when none.
    bool GetInternalVersionForLocalVersion(const CKRString& localVersion, CKRString& internalVersion,
                                           unsigned int* crc) const;
    bool GetLocalVersionForInternalVersion(const CKRString& internalVersion, CKRString& localVersion) const;
    bool GetStateIDForLocalVersion(const CKRString& localVersion, unsigned int& stateID) const;
    // The newest record of the state with content of its own.
    CSCMVersionInfo* FindLatestVersionInfoForStateID(unsigned int stateID) const;
    bool GetLatestLocalVersionForStateID(unsigned int stateID, CKRString& localVersion) const;
    // The newest record dated at or before when.
    CSCMVersionInfo* FindVersionInfoForTimestamp(const CVKDateTime& when) const;
    // The newest record with 0x02 or 0x04 whose alternate version is altVersion.
    CSCMVersionInfo* FindAltInternalVersionForPromote(const CKRString& altVersion) const;

    // "1" for an empty list, else the newest record's number plus one.
    bool GetNextLocalVersionValue(CKRString& localVersion) const;
    // The newest record that is inherited and not rolled back (giving its
    // internal version) or marked 0x10, 0x08 or 0x02 (giving its alternate
    // version), found in one walk from the newest; date receives its date.
    // Null when none qualifies.
    const CSCMVersionInfo* GetMostRecentInheritedOrRebasedInternalVersion(CKRString& version,
                                                                          CVKDateTime& date) const;
    // Walks other (the other branch's versions) down from the record of
    // start's local version, or from its newest, to the first record that
    // ties back to this list; alternateUsed tells that the result is other's
    // record, matched by its alternate version.
    const CSCMVersionInfo* FetchCommonAncestorSCMVersionInfo(const CSCMVersionInfoList& other,
                                                             const CSCMVersionInfo* start,
                                                             bool& alternateUsed) const;
    // The newest record below index with content and not rolled back; null
    // when index's record is missing, rolled back or the first.
    const CSCMVersionInfo* GetVersionBeforeVersionToRollback(unsigned int index) const;

private:
    // Newest-first scan: the first record for which match is true.
    template <class Match>
    CSCMVersionInfo* FindNewest(Match&& match) const;
    bool AppendNew(int localVersion, const CKRString& internalVersion, unsigned int crc, const CVKDateTime& date,
                   uint16_t flags, const CKRString& altVersion, unsigned int sourceBranch,
                   unsigned int promoteSourceBranch, unsigned int stateID);
};
