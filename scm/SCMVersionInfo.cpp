/*
 * Keeps the history of one file in one branch: records in list order, oldest first, each tying a
 * local version number to an internal version and carrying flag bits that say how it came about.
 * The named builders turn their arguments into a flag combination and pass through AppendNew,
 * which creates the record and hands it to the list. Lookups go through FindNewest, so when
 * several records match, the one nearest the end of the list wins. The ancestor and rollback
 * queries read the same flags, so a change to what a builder sets also changes which records those
 * walks stop at. Pointers returned by the lookups belong to a list and die when it is emptied or
 * re-read.
 */
#include "SCMVersionInfo.h"

#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"

#include <memory>
#include <new>

namespace
{
// Together 0x06. HasFlags is true when at least one bit of its argument is set, so testing this
// mask means "either of the two", not both.
constexpr uint16_t kAltPromoteFlags = CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4;
// Together 0x18, tested in the same either-bit way.
constexpr uint16_t kRebaseAltFlags = CSCMVersionInfo::kRebaseAlt08 | CSCMVersionInfo::kRebaseAlt10;
} // namespace

// ------------------------------------------------------------ CSCMVersionInfo

void CSCMVersionInfo::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The stored form has no field tags, so this order and these widths must stay in step with
    // ReadMembersFromReqBuffer and with kMinFormBytes; moving one field shifts every field after
    // it.
    buffer += static_cast<unsigned int>(m_nLocalVersion);
    buffer += m_internalVersion;
    buffer += m_date;
    buffer += static_cast<unsigned short>(m_nFlags);
    buffer += m_altVersion;
    buffer += static_cast<unsigned int>(m_nSourceBranch);
    buffer += static_cast<unsigned int>(m_nPromoteSourceBranch);
    buffer += static_cast<unsigned int>(m_nContentCRC);
    buffer += static_cast<unsigned int>(m_nStateID);
}

void CSCMVersionInfo::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    unsigned int value = 0;
    buffer.GetDetail(&value);
    // The number travels as unsigned bits. A stored 0xFFFFFFFF comes back as -1, which
    // HasValidLocalVersion rejects; reading itself does not refuse it.
    m_nLocalVersion = static_cast<int32_t>(value);
    buffer.GetDetail(m_internalVersion);
    buffer.GetDetail(m_date);
    unsigned short flags = 0;
    buffer.GetDetail(&flags);
    m_nFlags = flags;
    buffer.GetDetail(m_altVersion);
    buffer.GetDetail(&value);
    m_nSourceBranch = value;
    buffer.GetDetail(&value);
    m_nPromoteSourceBranch = value;
    buffer.GetDetail(&value);
    m_nContentCRC = value;
    buffer.GetDetail(&value);
    m_nStateID = value;
}

CSCMVersionInfo* CSCMVersionInfo::Clone() const
{
    // The copy constructor and copy assignment are deleted, so copies go through this helper and
    // CopyFrom instead of plain assignment.
    return SCMRecord::CloneMembers(*this);
}

void CSCMVersionInfo::CopyFrom(const CSCMVersionInfo& other)
{
    SCMRecord::CopyMembers(*this, other);
}

void CSCMVersionInfo::ClearFlagsAfterRollingBackRebase()
{
    // Clears 0x5E and sets 0x80, leaving kInherited and kPromoted alone. An inherited rebase
    // record 0x41 becomes 0x81: still marked inherited, but IsInheritedNotRolledBack now answers
    // false, so the ancestor walks no longer take it as inherited. The cast narrows the int that
    // the bit operators produce.
    m_nFlags = static_cast<uint16_t>((m_nFlags & ~(kAltPromoteFlags | kRebaseAltFlags | kRebased)) | kRolledBack);
    // With the four alternate bits cleared, no flag refers to this text any more, so it goes with
    // them.
    m_altVersion.Empty();
}

void CSCMVersionInfo::ClearPromoteToFlagsAfterRollingBackPromote()
{
    m_nPromoteSourceBranch = 0xFFFFFFFF;
    // An inherited promote 0x21 becomes 0x81. The alternate bits, the alternate version and the
    // inherited source branch are left as they were, unlike in the rebase case.
    m_nFlags = static_cast<uint16_t>((m_nFlags & ~kPromoted) | kRolledBack);
}

void CSCMVersionInfo::ClearPromoteFromFlagsAfterRollingBackPromote()
{
    // kRolledBack is not set here: the version itself stays valid and only its tie to the other
    // branch goes. A record 0x03 becomes 0x01 and still counts as inherited.
    m_nFlags = static_cast<uint16_t>(m_nFlags & ~(kAltPromoteFlags | kRebaseAltFlags));
    m_altVersion.Empty();
}

// --------------------------------------------------------- CSCMVersionInfoList

CSCMVersionInfoList::~CSCMVersionInfoList()
{
    // The records are held by pointer and owned by the list, so they must be deleted here, while
    // the base class still holds the pointers.
    EmptyListAndDeleteContents();
}

bool CSCMVersionInfoList::AddSCMVersionInfoToList(CSCMVersionInfo* info)
{
    // On true the list owns info; on false it stays with the caller, which is why AppendNew
    // deletes it itself.
    return SCMOwnedList::Append(*this, info);
}

CSCMVersionInfo* CSCMVersionInfoList::FetchSCMVersionInfoAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMVersionInfo>(*this, index);
}

void CSCMVersionInfoList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMVersionInfo>(*this);
}

bool CSCMVersionInfoList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchSCMVersionInfoAt(i); },
                                     [](const CSCMVersionInfo& info, CKRReqBuffer& b) {
                                         info.WriteMembersToReqBuffer(b);
                                     });
}

bool CSCMVersionInfoList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Reading replaces the contents. Because the old records go first, a read that fails does not
    // bring them back.
    EmptyListAndDeleteContents();
    // The smallest stored record is 39 bytes, which bounds the count that can fit: with 100 bytes
    // left, no more than two records are possible. The count is thereby checked against the data
    // instead of being taken on its word.
    return records::ReadCountedList(
        buffer, CSCMVersionInfo::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMVersionInfo>(); },
        [](CSCMVersionInfo& info, CKRReqBuffer& b) { info.ReadMembersFromReqBuffer(b); },
        [this](CSCMVersionInfo* info) { return AddSCMVersionInfoToList(info); });
}

bool CSCMVersionInfoList::AppendNew(int localVersion, const CKRString& internalVersion, unsigned int crc,
                                    const CVKDateTime& date, uint16_t flags, const CKRString& altVersion,
                                    unsigned int sourceBranch, unsigned int promoteSourceBranch,
                                    unsigned int stateID)
{
    // The non-throwing form turns a failed allocation of the record into the same false that a
    // refused append gives.
    auto* info = new (std::nothrow) CSCMVersionInfo;
    if (info == nullptr)
        return false;
    info->m_nLocalVersion = localVersion;
    info->m_internalVersion = internalVersion;
    info->m_nContentCRC = crc;
    info->m_date = date;
    info->m_nFlags = flags;
    info->m_altVersion = altVersion;
    info->m_nSourceBranch = sourceBranch;
    info->m_nPromoteSourceBranch = promoteSourceBranch;
    info->m_nStateID = stateID;
    if (AddSCMVersionInfoToList(info))
        return true;
    // The list did not take the record, so it is still owned here and would leak without this.
    delete info;
    return false;
}

bool CSCMVersionInfoList::AddNonInheritedSimpleVersionInfo(const CKRString& localVersion,
                                                           const CKRString& internalVersion, unsigned int crc,
                                                           const CVKDateTime& date, unsigned int stateID)
{
    // All ones in both branch fields means no source branch and no promote source.
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date, 0, CKRString(), 0xFFFFFFFF, 0xFFFFFFFF,
                     stateID);
}

bool CSCMVersionInfoList::AddInheritedSimpleVersionInfo(const CKRString& localVersion,
                                                        const CKRString& internalVersion, unsigned int crc,
                                                        const CVKDateTime& date, unsigned int sourceBranch,
                                                        unsigned int stateID)
{
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date, CSCMVersionInfo::kInherited, CKRString(),
                     sourceBranch, 0xFFFFFFFF, stateID);
}

bool CSCMVersionInfoList::AddNonInheritedVersionInfoForRebaseNoAltVers(const CKRString& localVersion,
                                                                       const CKRString& internalVersion,
                                                                       unsigned int crc, const CVKDateTime& date,
                                                                       unsigned int stateID)
{
    // Flag 0x40 alone names neither an inherited nor an alternate version, so the ancestor walk
    // and the search for the parent's latest revision both pass over this record.
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date, CSCMVersionInfo::kRebased, CKRString(),
                     0xFFFFFFFF, 0xFFFFFFFF, stateID);
}

bool CSCMVersionInfoList::AddNonInheritedVersionInfoForRebaseWithAltVers(const CKRString& localVersion,
                                                                         const CKRString& internalVersion,
                                                                         unsigned int crc, const CVKDateTime& date,
                                                                         const CKRString& altVersion, bool flag10,
                                                                         unsigned int stateID)
{
    // Gives 0x50 with flag10 and 0x48 without. Either one makes the later walks use altVersion as
    // the link to the other branch, while internalVersion stays the branch's own content.
    const uint16_t flags = CSCMVersionInfo::kRebased |
                           (flag10 ? CSCMVersionInfo::kRebaseAlt10 : CSCMVersionInfo::kRebaseAlt08);
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date, flags, altVersion, 0xFFFFFFFF, 0xFFFFFFFF,
                     stateID);
}

bool CSCMVersionInfoList::AddInheritedVersionInfoForRebase(const CKRString& localVersion,
                                                           const CKRString& internalVersion, unsigned int crc,
                                                           const CVKDateTime& date, unsigned int sourceBranch,
                                                           unsigned int stateID)
{
    // Flags 0x41: the inherited bit makes the walks use the internal version itself as the link,
    // so no alternate version is needed.
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date,
                     CSCMVersionInfo::kRebased | CSCMVersionInfo::kInherited, CKRString(), sourceBranch, 0xFFFFFFFF,
                     stateID);
}

bool CSCMVersionInfoList::AddInheritedVersionInfoForPromote(const CKRString& localVersion,
                                                            const CKRString& internalVersion, unsigned int crc,
                                                            const CVKDateTime& date, unsigned int sourceBranch,
                                                            unsigned int promoteSourceBranch, unsigned int stateID)
{
    // Flags 0x21. FetchCommonAncestorSCMVersionInfo accepts such a record as inherited, but
    // GetMostRecentInheritedOrRebasedInternalVersion excludes it because of the promote bit.
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date,
                     CSCMVersionInfo::kPromoted | CSCMVersionInfo::kInherited, CKRString(), sourceBranch,
                     promoteSourceBranch, stateID);
}

bool CSCMVersionInfoList::AddNonInheritedVersionInfoForPromoteNoAltVers(const CKRString& localVersion,
                                                                        const CKRString& internalVersion,
                                                                        unsigned int crc, const CVKDateTime& date,
                                                                        unsigned int promoteSourceBranch,
                                                                        unsigned int stateID)
{
    return AppendNew(localVersion.AtoI(), internalVersion, crc, date, CSCMVersionInfo::kPromoted, CKRString(),
                     0xFFFFFFFF, promoteSourceBranch, stateID);
}

bool CSCMVersionInfoList::AddVersionInfoToList(const CKRString& localVersion, const CKRString& internalVersion,
                                               unsigned int crc, const CVKDateTime& date, uint16_t flags,
                                               const CKRString& altVersion, unsigned int sourceBranch,
                                               unsigned int promoteSourceBranch, unsigned int stateID,
                                               const CKRString& unused)
{
    // Converting the number selects the int overload below, so text and numeric callers share one
    // path.
    return AddVersionInfoToList(localVersion.AtoI(), internalVersion, crc, date, flags, altVersion, sourceBranch,
                                promoteSourceBranch, stateID, unused);
}

bool CSCMVersionInfoList::AddVersionInfoToList(int localVersion, const CKRString& internalVersion, unsigned int crc,
                                               const CVKDateTime& date, uint16_t flags, const CKRString& altVersion,
                                               unsigned int sourceBranch, unsigned int promoteSourceBranch,
                                               unsigned int stateID, const CKRString&)
{
    // The flags are stored as given; nothing here checks that they agree with the alternate
    // version or the branch ids, so the caller must keep them consistent.
    return AppendNew(localVersion, internalVersion, crc, date, flags, altVersion, sourceBranch, promoteSourceBranch,
                     stateID);
}

template <class Match>
CSCMVersionInfo* CSCMVersionInfoList::FindNewest(Match&& match) const
{
    // Indexes are 1-based, so the unsigned counter stops at 0 without wrapping, and an empty list
    // skips the loop. "Newest" means last in the list; dates are not compared.
    for (unsigned int i = GetCount(); i >= 1; --i)
    {
        CSCMVersionInfo* info = FetchSCMVersionInfoAt(i);
        if (info != nullptr && match(*info))
            return info;
    }
    return nullptr;
}

CSCMVersionInfo* CSCMVersionInfoList::FetchSCMVersionInfoForLocalVersion(const CKRString& localVersion) const
{
    // Converted once before the scan, so records are compared by number and not by the spelling of
    // the text.
    const int wanted = localVersion.AtoI();
    return FindNewest([wanted](const CSCMVersionInfo& info) { return info.m_nLocalVersion == wanted; });
}

CSCMVersionInfo* CSCMVersionInfoList::FetchSCMVersionInfoForInternalVersion(const CKRString& internalVersion) const
{
    return FindNewest([&](const CSCMVersionInfo& info) {
        return info.m_internalVersion.Compare(internalVersion, false) == 0;
    });
}

bool CSCMVersionInfoList::GetInternalVersionForLocalVersion(const CKRString& localVersion,
                                                            CKRString& internalVersion, unsigned int* crc) const
{
    // The outputs are written only after a record is found, so a caller's values survive a false
    // return.
    const CSCMVersionInfo* info = FetchSCMVersionInfoForLocalVersion(localVersion);
    if (info == nullptr)
        return false;
    internalVersion = info->m_internalVersion;
    if (crc != nullptr)
        *crc = info->m_nContentCRC;
    return true;
}

bool CSCMVersionInfoList::GetLocalVersionForInternalVersion(const CKRString& internalVersion,
                                                            CKRString& localVersion) const
{
    const CSCMVersionInfo* info = FetchSCMVersionInfoForInternalVersion(internalVersion);
    if (info == nullptr)
        return false;
    localVersion = static_cast<int>(info->m_nLocalVersion);
    return true;
}

bool CSCMVersionInfoList::GetStateIDForLocalVersion(const CKRString& localVersion, unsigned int& stateID) const
{
    const CSCMVersionInfo* info = FetchSCMVersionInfoForLocalVersion(localVersion);
    if (info == nullptr)
        return false;
    stateID = info->m_nStateID;
    return true;
}

CSCMVersionInfo* CSCMVersionInfoList::FindLatestVersionInfoForStateID(unsigned int stateID) const
{
    // Records without content of their own are skipped even when the state matches. If version 5
    // has the state but an empty internal version and version 4 has both state and content,
    // version 4 is the answer.
    return FindNewest([stateID](const CSCMVersionInfo& info) {
        return info.m_nStateID == stateID && !info.m_internalVersion.IsEmpty();
    });
}

bool CSCMVersionInfoList::GetLatestLocalVersionForStateID(unsigned int stateID, CKRString& localVersion) const
{
    const CSCMVersionInfo* info = FindLatestVersionInfoForStateID(stateID);
    if (info == nullptr)
        return false;
    localVersion = static_cast<int>(info->m_nLocalVersion);
    return true;
}

CSCMVersionInfo* CSCMVersionInfoList::FindVersionInfoForTimestamp(const CVKDateTime& when) const
{
    // Takes the last qualifying record in list order, not the one with the latest date. For
    // records dated 10:00, 12:00 and 11:00 and a time of 12:30, the third is returned.
    return FindNewest([&](const CSCMVersionInfo& info) { return info.m_date <= when; });
}

CSCMVersionInfo* CSCMVersionInfoList::FindAltInternalVersionForPromote(const CKRString& altVersion) const
{
    // The flag test comes first because rebase records also carry an alternate version, and those
    // must not match here. Records cleared by ClearPromoteFromFlagsAfterRollingBackPromote drop
    // out as well.
    return FindNewest([&](const CSCMVersionInfo& info) {
        return info.HasFlags(kAltPromoteFlags) && info.m_altVersion.Compare(altVersion, false) == 0;
    });
}

bool CSCMVersionInfoList::GetNextLocalVersionValue(CKRString& localVersion) const
{
    const unsigned int count = GetCount();
    if (count == 0)
    {
        localVersion = "1";
        return true;
    }
    const CSCMVersionInfo* last = FetchSCMVersionInfoAt(count);
    if (last == nullptr)
        return false;
    // The next number follows the last record's number, not the count: three records ending in
    // version 7 give 8. Adding as unsigned avoids signed overflow; 2147483647 turns into a
    // negative number, which HasValidLocalVersion rejects.
    localVersion.Format(16, "%d", static_cast<int>(static_cast<uint32_t>(last->m_nLocalVersion) + 1u));
    return true;
}

const CSCMVersionInfo* CSCMVersionInfoList::GetMostRecentInheritedOrRebasedInternalVersion(CKRString& version,
                                                                                           CVKDateTime& date) const
{
    // One walk from the newest record: the first that ties the branch to
    // the parent's line wins, whichever kind it is. An older inherited
    // record must not hide a newer promote or rebase mark, or the
    // branch's own check-ins after that mark would look like the parent's
    // content and be overwritten by it. A record a promote from a child
    // brought in by reference holds that child's content: it ties the
    // branch to no revision of the parent.
    const auto takenFromParent = [](const CSCMVersionInfo& info) {
        return info.IsInheritedNotRolledBack() && !info.HasFlags(CSCMVersionInfo::kPromoted);
    };
    // Flag 0x04 is not among the marks that stop this walk, although
    // FetchCommonAncestorSCMVersionInfo does treat it as a link.
    const CSCMVersionInfo* found = FindNewest([&](const CSCMVersionInfo& info) {
        return takenFromParent(info) ||
               info.HasFlags(CSCMVersionInfo::kRebaseAlt10 | CSCMVersionInfo::kRebaseAlt08 |
                             CSCMVersionInfo::kAltFromPromote2);
    });
    if (found == nullptr)
        return nullptr;
    // The inherited test decides first, so a record 0x03 gives its internal version, while 0x50
    // gives its alternate one. A promoted record 0x23 fails that test, was found through 0x02, and
    // so gives its alternate version.
    version = takenFromParent(*found) ? found->m_internalVersion : found->m_altVersion;
    date = found->m_date;
    return found;
}

const CSCMVersionInfo* CSCMVersionInfoList::FetchCommonAncestorSCMVersionInfo(const CSCMVersionInfoList& other,
                                                                              const CSCMVersionInfo* start,
                                                                              bool& alternateUsed) const
{
    // Set before the first return, so the caller has a defined value even when the result is null.
    alternateUsed = false;
    unsigned int from = other.GetCount();
    if (start != nullptr)
    {
        // start is matched by local version number and not by address, so it need not be an object
        // held in other. If the number occurs twice, the newer record is used.
        while (from >= 1)
        {
            const CSCMVersionInfo* info = other.FetchSCMVersionInfoAt(from);
            if (info != nullptr && info->m_nLocalVersion == start->m_nLocalVersion)
                break;
            --from;
        }
        // A start that other does not contain ends the search; falling back to the newest record
        // could report an ancestor later than the requested point.
        if (from == 0)
            return nullptr;
    }
    for (unsigned int i = from; i >= 1; --i)
    {
        const CSCMVersionInfo* info = other.FetchSCMVersionInfoAt(i);
        if (info == nullptr)
            continue;
        // Each record is tried through one link only, in this order. An inherited record whose
        // internal version is absent from this list is not retried by its alternate version; the
        // walk moves on to the next older record.
        if (info->IsInheritedNotRolledBack())
        {
            if (const CSCMVersionInfo* mine = FetchSCMVersionInfoForInternalVersion(info->m_internalVersion))
                return mine;
        }
        else if (info->HasFlags(kAltPromoteFlags))
        {
            if (FetchSCMVersionInfoForInternalVersion(info->m_altVersion) != nullptr)
            {
                // Here the result is other's record, not one of this list's, and the text that
                // matched is its alternate version. The caller needs this flag to know which list
                // the pointer belongs to and which version text to read.
                alternateUsed = true;
                return info;
            }
        }
        else if (info->HasFlags(kRebaseAltFlags))
        {
            // A rebase link returns this list's own record and leaves alternateUsed false. If
            // other's newest record is 0x50 with alternate version "1.7", and "1.7" is local
            // version 5 here, the result is version 5.
            if (const CSCMVersionInfo* mine = FetchSCMVersionInfoForInternalVersion(info->m_altVersion))
                return mine;
        }
    }
    return nullptr;
}

const CSCMVersionInfo* CSCMVersionInfoList::GetVersionBeforeVersionToRollback(unsigned int index) const
{
    const CSCMVersionInfo* target = FetchSCMVersionInfoAt(index);
    // An index of 0 has no record and is stopped by the null test, before index - 1 could wrap to
    // a huge value. Index 1 has nothing below it.
    if (target == nullptr || target->HasFlags(CSCMVersionInfo::kRolledBack) || index == 1)
        return nullptr;
    for (unsigned int i = index - 1; i >= 1; --i)
    {
        const CSCMVersionInfo* info = FetchSCMVersionInfoAt(i);
        // Rolled-back records and those without content cannot be gone back to, so they are
        // stepped over. With record 2 rolled back, asking for index 3 gives record 1, provided
        // that one has content and is not rolled back.
        if (info != nullptr && !info->m_internalVersion.IsEmpty() && !info->HasFlags(CSCMVersionInfo::kRolledBack))
            return info;
    }
    return nullptr;
}
