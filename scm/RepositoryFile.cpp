/*
 * Keeps one file of a repository, with its version history and its optional parts (checkouts,
 * events, shared paths, rename data, custom field values), and the owning, sortable list of such
 * files. An optional part is a heap object that is null until it is needed, and the file deletes
 * it. Writing and reading a file walk the same fields in the same order, with a presence byte
 * before each optional part, so the two methods must change together. State is kept in the file
 * itself when kShare is set and otherwise in the version record, so it goes through GetFileState
 * and SetFileState. The rollback decisions only inspect the version history and name an action;
 * they change nothing.
 */
#include "RepositoryFile.h"

#include "KRStringList.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomFieldValue.h"
#include "SCMEventList.h"
#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"

#include <memory>
#include <new>

namespace
{

bool IsRebase(const CSCMVersionInfo* info)
{
    return info->HasFlags(CSCMVersionInfo::kRebased);
}

bool IsInherited(const CSCMVersionInfo* info)
{
    return info->HasFlags(CSCMVersionInfo::kInherited);
}

bool IsRolledBack(const CSCMVersionInfo* info)
{
    return info->HasFlags(CSCMVersionInfo::kRolledBack);
}

// Reads a presence byte; true when the part follows.
bool ReadPresence(CKRReqBuffer& buffer)
{
    // Starts at 0, so a read that stores nothing counts as an absent part.
    unsigned char present = 0;
    buffer.GetDetail(&present);
    return present != 0;
}

void WritePresence(CKRReqBuffer& buffer, bool present)
{
    buffer += static_cast<unsigned char>(present ? 1 : 0);
}

// Gives GetDateTimeLastRenamed something to refer to when a file has no rename data. The object is
// static because the caller receives a reference that must stay valid after the return.
const CVKDateTime& UnsetDateTime()
{
    static const CVKDateTime unset;
    return unset;
}

} // namespace

// ------------------------------------------------ CRepositoryFileExtendedInfo

CRepositoryFileExtendedInfo::CRepositoryFileExtendedInfo(const CKRString& archiveName, const CVKDateTime& renameDate)
    : m_archiveName(archiveName), m_renameDate(renameDate)
{
}

// Name first, then date: ReadFromReqBuffer takes them back in this order and nothing in the buffer
// marks which is which.
void CRepositoryFileExtendedInfo::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_archiveName;
    buffer += m_renameDate;
}

void CRepositoryFileExtendedInfo::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_archiveName);
    buffer.GetDetail(m_renameDate);
}

// Returns null when memory runs out, since the allocation does not throw; the caller owns the
// copy.
CRepositoryFileExtendedInfo* CRepositoryFileExtendedInfo::Clone() const
{
    return new (std::nothrow) CRepositoryFileExtendedInfo(m_archiveName, m_renameDate);
}

// ------------------------------------------------------------ CRepositoryFile

CRepositoryFile::CRepositoryFile() = default;

CRepositoryFile::~CRepositoryFile()
{
    DeleteOptionalParts();
}

// Serves both the destructor and ReadMembersChecked. The second use is why each pointer is reset:
// the file lives on, and a part absent from the new data must read as null. A new optional part
// has to be added here too.
void CRepositoryFile::DeleteOptionalParts()
{
    delete m_pEventList;
    m_pEventList = nullptr;
    delete m_pExtendedInfo;
    m_pExtendedInfo = nullptr;
    delete m_pCheckouts;
    m_pCheckouts = nullptr;
    delete m_pSharedList;
    m_pSharedList = nullptr;
    delete m_pCustomValues;
    m_pCustomValues = nullptr;
}

// The order of these statements is the storage format, and ReadMembersChecked must mirror it field
// by field. Optional parts are preceded by a byte of 1 or 0; m_versions has no such byte because
// it is a direct member and always written.
void CRepositoryFile::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nFlags);
    buffer += m_name;
    // The signed 8-bit value travels as an unsigned byte and is cast back to int8_t on reading, so
    // -1 is stored as 255 and comes back as -1.
    buffer += static_cast<unsigned char>(m_nFileType);
    buffer += static_cast<unsigned char>(m_nKeywordExpansion);
    buffer += static_cast<unsigned int>(m_nSize);
    buffer += m_modifiedDate;
    buffer += m_checkinDate;
    buffer += m_currentVersion;
    WritePresence(buffer, m_pCheckouts != nullptr);
    if (m_pCheckouts != nullptr)
        m_pCheckouts->WriteToReqBuffer(buffer);
    m_versions.WriteToReqBuffer(buffer);
    WritePresence(buffer, m_pEventList != nullptr);
    if (m_pEventList != nullptr)
        m_pEventList->WriteToReqBuffer(buffer);
    // DeleteFromSharedFileList can leave an empty list behind. It is written as absent, so the
    // file reads back with a null pointer instead of an empty list.
    const bool shares = m_pSharedList != nullptr && m_pSharedList->GetCount() > 0;
    WritePresence(buffer, shares);
    if (shares)
        m_pSharedList->WriteToReqBuffer(buffer);
    WritePresence(buffer, m_pExtendedInfo != nullptr);
    if (m_pExtendedInfo != nullptr)
        m_pExtendedInfo->WriteToReqBuffer(buffer);
    WritePresence(buffer, m_pCustomValues != nullptr);
    if (m_pCustomValues != nullptr)
        m_pCustomValues->WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nStateID);
}

// Drops the success flag. Code that goes on reading from the same buffer needs ReadMembersChecked,
// as CRepositoryFileList does, to learn that the position can no longer be relied on.
void CRepositoryFile::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    ReadMembersChecked(buffer);
}

// Replaces the content of this file with the next record in the buffer. On false the file is only
// partly filled: fields before the failing list hold new values, optional parts after it are null,
// and m_nStateID keeps its previous value.
bool CRepositoryFile::ReadMembersChecked(CKRReqBuffer& buffer)
{
    DeleteOptionalParts();
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    unsigned int value = 0;
    buffer.GetDetail(&value);
    m_nFlags = value;
    buffer.GetDetail(m_name);
    unsigned char byte = 0;
    buffer.GetDetail(&byte);
    m_nFileType = static_cast<int8_t>(byte);
    buffer.GetDetail(&byte);
    m_nKeywordExpansion = static_cast<int8_t>(byte);
    buffer.GetDetail(&value);
    m_nSize = value;
    buffer.GetDetail(m_modifiedDate);
    buffer.GetDetail(m_checkinDate);
    buffer.GetDetail(m_currentVersion);
    // A nested list that cannot be read leaves the rest of the form out of
    // step: the read stops there and reports it.
    if (ReadPresence(buffer))
    {
        m_pCheckouts = new CSCMCheckoutInfoList;
        const bool read = m_pCheckouts->ReadFromReqBuffer(buffer);
        // Null stands for "not checked out", so an empty list is dropped. This comes before the
        // test of the read result, so that a failed read leaves no empty list either.
        if (m_pCheckouts->GetCount() == 0)
        {
            delete m_pCheckouts;
            m_pCheckouts = nullptr;
        }
        if (!read)
            return false;
    }
    if (!m_versions.ReadFromReqBuffer(buffer))
        return false;
    if (ReadPresence(buffer))
    {
        // The list is attached to the file before it is filled, so whatever a failed read leaves
        // in it is still freed with the file.
        m_pEventList = new CSCMEventList;
        if (!m_pEventList->ReadFromReqBuffer(buffer))
            return false;
    }
    if (ReadPresence(buffer))
    {
        m_pSharedList = new CKRStringList;
        if (!m_pSharedList->ReadFromReqBuffer(buffer))
            return false;
    }
    if (ReadPresence(buffer))
    {
        m_pExtendedInfo = new CRepositoryFileExtendedInfo;
        // This part reports no result, so unlike the lists it cannot stop the read.
        m_pExtendedInfo->ReadFromReqBuffer(buffer);
    }
    if (ReadPresence(buffer))
    {
        m_pCustomValues = new CSCMCustomFieldValueList;
        if (!m_pCustomValues->ReadFromReqBuffer(buffer))
            return false;
    }
    buffer.GetDetail(&value);
    m_nStateID = value;
    return true;
}

CRepositoryFile* CRepositoryFile::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CRepositoryFile::CopyFrom(const CRepositoryFile& other)
{
    SCMRecord::CopyMembers(*this, other);
}

// The returned pointer comes from descriptor, so it is good only while the caller keeps that
// string alive and unchanged.
const char* CRepositoryFile::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_name;
    return descriptor.GetSafeStringPtr();
}

bool CRepositoryFile::BuildRepositoryPathString(CKRString& path, bool leadingSlash) const
{
    return m_pParent != nullptr && m_pParent->BuildRepositoryPathString(path, leadingSlash);
}

// Parent path, slash, name: a parent path of a/b and the name c.txt give a/b/c.txt. Without a
// parent, or when the parent cannot build its path, the result is false and neither slash nor name
// is appended.
bool CRepositoryFile::BuildFullRepositoryPathAndNameString(CKRString& path, bool leadingSlash) const
{
    if (!BuildRepositoryPathString(path, leadingSlash))
        return false;
    path += '/';
    path += m_name;
    return true;
}

bool CRepositoryFile::BuildArchivePathString(CKRString& path) const
{
    return m_pParent != nullptr && m_pParent->BuildArchivePathString(path);
}

// 0xFFFFFFFF means that the file has no parent and so no known branch.
unsigned int CRepositoryFile::GetBranchID() const
{
    return m_pParent != nullptr ? m_pParent->m_nBranchID : 0xFFFFFFFF;
}

// Falls back to the current name while there is no rename data. The reference points into this
// file: replacing the extended info or changing m_name changes or invalidates it.
const CKRString& CRepositoryFile::GetArchiveName() const
{
    return m_pExtendedInfo != nullptr ? m_pExtendedInfo->m_archiveName : m_name;
}

// Creates the rename data on first use. False means that memory ran out; the file then still has
// none, and GetArchiveName goes on returning m_name.
bool CRepositoryFile::UpdateExtendedInfo(const CKRString& archiveName, const CVKDateTime& renameDate)
{
    if (m_pExtendedInfo == nullptr)
        m_pExtendedInfo = new (std::nothrow) CRepositoryFileExtendedInfo;
    if (m_pExtendedInfo == nullptr)
        return false;
    m_pExtendedInfo->m_archiveName = archiveName;
    m_pExtendedInfo->m_renameDate = renameDate;
    return true;
}

// Takes ownership of info; null removes the rename data. Passing the object already held does
// nothing, as it would otherwise be deleted and then kept.
void CRepositoryFile::SetExtendedInfo(CRepositoryFileExtendedInfo* info)
{
    if (info == m_pExtendedInfo)
        return;
    delete m_pExtendedInfo;
    m_pExtendedInfo = info;
}

const CVKDateTime& CRepositoryFile::GetDateTimeLastRenamed() const
{
    return m_pExtendedInfo != nullptr ? m_pExtendedInfo->m_renameDate : UnsetDateTime();
}

unsigned int CRepositoryFile::GetEventListCount() const
{
    return m_pEventList != nullptr ? m_pEventList->GetCount() : 0;
}

bool CRepositoryFile::AddEvent(CSCMEvent* event)
{
    // Refused before the list is created, so a null event cannot leave an empty list that would be
    // written as present.
    if (event == nullptr)
        return false;
    if (m_pEventList == nullptr)
        m_pEventList = new CSCMEventList;
    return m_pEventList->AddSCMEventToList(event, true);
}

CSCMEvent* CRepositoryFile::GetEventAt(unsigned int index) const
{
    return m_pEventList != nullptr ? m_pEventList->FetchSCMEventAt(index) : nullptr;
}

// Takes ownership of events, with null clearing them. The test for the same pointer keeps the
// current list from being deleted and then stored again.
void CRepositoryFile::SetEventList(CSCMEventList* events)
{
    if (events == m_pEventList)
        return;
    delete m_pEventList;
    m_pEventList = events;
}

// On false the caller still has to delete info, as SyncSharedCheckoutListWithBaseFileIfNeeded does
// with its copy.
bool CRepositoryFile::AddCheckoutInfo(CSCMCheckoutInfo* info)
{
    if (info == nullptr)
        return false;
    if (m_pCheckouts == nullptr)
        m_pCheckouts = new CSCMCheckoutInfoList;
    return m_pCheckouts->AddSCMCheckoutInfoToList(info);
}

bool CRepositoryFile::RemoveCheckoutInfo(const CKRString& userName)
{
    if (m_pCheckouts == nullptr || !m_pCheckouts->RemoveSCMCheckoutInfoFor(userName))
        return false;
    // Removing the last checkout also removes the list, which keeps null as the sign of a file
    // that is not checked out and makes the writer store the part as absent.
    if (m_pCheckouts->GetCount() == 0)
    {
        delete m_pCheckouts;
        m_pCheckouts = nullptr;
    }
    return true;
}

void CRepositoryFile::AddToSharedFileList(const CKRString& path)
{
    if (m_pSharedList == nullptr)
        m_pSharedList = new CKRStringList;
    m_pSharedList->AddStringToList(path);
}

void CRepositoryFile::DeleteFromSharedFileList(const CKRString& path)
{
    if (m_pSharedList != nullptr)
        m_pSharedList->DeleteString(&path, false);
}

// Copies unconditionally; UpdateSharedDataFromBaseFileIfNeeded is the form that reports changes.
// The base must be a different object, because the custom values here are deleted before those of
// the base are cloned.
void CRepositoryFile::UpdateSharedDataFromBaseFile(const CRepositoryFile& base)
{
    m_nFileType = base.m_nFileType;
    m_nSize = base.m_nSize;
    m_modifiedDate = base.m_modifiedDate;
    m_checkinDate = base.m_checkinDate;
    m_currentVersion = base.m_currentVersion;
    m_nKeywordExpansion = base.m_nKeywordExpansion;
    // An empty version string asks for the state of the base's current version. It goes into the
    // file's own field, which is where GetFileState looks when kShare is set.
    m_nStateID = base.GetFileState(CKRString());
    // A base without rename data leaves the data of this file in place; nothing is cleared.
    if (base.m_pExtendedInfo != nullptr)
        UpdateExtendedInfo(base.m_pExtendedInfo->m_archiveName, base.m_pExtendedInfo->m_renameDate);
    delete m_pCustomValues;
    m_pCustomValues = base.m_pCustomValues != nullptr ? base.m_pCustomValues->Clone() : nullptr;
}

// Compares before each assignment and returns true when something differed, so a caller can tell
// an update from a repeat of the same data.
bool CRepositoryFile::UpdateSharedDataFromBaseFileIfNeeded(const CRepositoryFile& base)
{
    bool changed = false;
    auto copyIfDifferent = [&changed](auto& mine, const auto& theirs) {
        if (!(mine == theirs))
        {
            mine = theirs;
            changed = true;
        }
    };
    copyIfDifferent(m_nFileType, base.m_nFileType);
    copyIfDifferent(m_nSize, base.m_nSize);
    copyIfDifferent(m_modifiedDate, base.m_modifiedDate);
    copyIfDifferent(m_checkinDate, base.m_checkinDate);
    if (m_currentVersion.Compare(base.m_currentVersion, false) != 0)
    {
        m_currentVersion = base.m_currentVersion;
        changed = true;
    }
    copyIfDifferent(m_nKeywordExpansion, base.m_nKeywordExpansion);

    // Runs after the current version has been copied. For a file without kShare both state calls
    // look up the record of m_currentVersion, so doing this earlier would compare and set the
    // state of the previous version.
    const unsigned int baseState = base.GetFileState(CKRString());
    if (GetFileState(CKRString()) != baseState)
    {
        SetFileState(baseState, CKRString());
        changed = true;
    }

    // Only a base that has rename data matters here. When both sides have it, name and date are
    // compared separately, so an equal pair does not count as a change.
    if (const CRepositoryFileExtendedInfo* theirs = base.m_pExtendedInfo)
    {
        if (m_pExtendedInfo == nullptr)
        {
            UpdateExtendedInfo(theirs->m_archiveName, theirs->m_renameDate);
            changed = true;
        }
        else
        {
            if (m_pExtendedInfo->m_archiveName.Compare(theirs->m_archiveName, false) != 0)
            {
                m_pExtendedInfo->m_archiveName = theirs->m_archiveName;
                changed = true;
            }
            copyIfDifferent(m_pExtendedInfo->m_renameDate, theirs->m_renameDate);
        }
    }

    // A null list and an empty one count as the same thing. With no values in the base and an
    // empty list here, nothing is touched and no change is reported.
    const bool baseHasValues = base.m_pCustomValues != nullptr && base.m_pCustomValues->GetCount() > 0;
    if (baseHasValues)
    {
        if (m_pCustomValues == nullptr || !(*m_pCustomValues == *base.m_pCustomValues))
        {
            delete m_pCustomValues;
            m_pCustomValues = base.m_pCustomValues->Clone();
            changed = true;
        }
    }
    else if (m_pCustomValues != nullptr && m_pCustomValues->GetCount() > 0)
    {
        delete m_pCustomValues;
        m_pCustomValues = nullptr;
        changed = true;
    }
    return changed;
}

// Lists count as equal when they have the same length and each user of the base is found here;
// other checkout details are not compared. With users A and B in the base and A and C here, the
// counts match but B is missing, so the list is rebuilt from copies.
bool CRepositoryFile::SyncSharedCheckoutListWithBaseFileIfNeeded(const CRepositoryFile& base)
{
    const unsigned int baseCount = base.m_pCheckouts != nullptr ? base.m_pCheckouts->GetCount() : 0;
    const unsigned int myCount = m_pCheckouts != nullptr ? m_pCheckouts->GetCount() : 0;
    bool same = baseCount == myCount;
    // Different counts skip the loop through same. If the body runs, both counts are equal and
    // above zero, so both list pointers are non-null.
    for (unsigned int i = 1; same && i <= baseCount; ++i)
    {
        const CSCMCheckoutInfo* info = base.m_pCheckouts->FetchSCMCheckoutInfoAt(i);
        same = info != nullptr && m_pCheckouts->FindSCMCheckoutInfoFor(info->m_userName) != nullptr;
    }
    if (same)
        return false;
    delete m_pCheckouts;
    m_pCheckouts = nullptr;
    for (unsigned int i = 1; i <= baseCount; ++i)
        if (const CSCMCheckoutInfo* info = base.m_pCheckouts->FetchSCMCheckoutInfoAt(i))
        {
            CSCMCheckoutInfo* copy = info->Clone();
            // A refused copy still belongs to this method. A null clone also ends here:
            // AddCheckoutInfo returns false for it and deleting null does nothing.
            if (!AddCheckoutInfo(copy))
                delete copy;
        }
    return true;
}

// True while the file is not yet marked kBranched and its history has an inherited version that
// was not rolled back. The search runs from newest to oldest; indexes are 1-based, so the unsigned
// counter stops at 0 without wrapping.
bool CRepositoryFile::ShouldFileBeBranchedOnCheckin() const
{
    if ((m_nFlags & kBranched) != 0)
        return false;
    for (unsigned int i = m_versions.GetCount(); i >= 1; --i)
    {
        const CSCMVersionInfo* info = m_versions.FetchSCMVersionInfoAt(i);
        if (info != nullptr && info->IsInheritedNotRolledBack())
            return true;
    }
    return false;
}

// Finds the newest rebase version and picks the action that would undo it, from its place in the
// history and from what follows it. The tests depend on their order: share, empty history,
// deletion mark, rebase as newest version, rebase further back. The returned version still belongs
// to m_versions.
void CRepositoryFile::DecideRollbackRebase(CSCMVersionInfo*& version, eRollbackResult& result) const
{
    version = nullptr;
    const unsigned int n = m_versions.GetCount();
    // Relies on a fetch at index 0 giving null for an empty history. Later branches can then count
    // on n being at least 1, so n - 1 does not wrap.
    CSCMVersionInfo* newest = m_versions.FetchSCMVersionInfoAt(n);
    if ((m_nFlags & kShare) != 0)
        result = eRollbackResultNothingToDo;
    else if (newest == nullptr)
        result = eRollbackResultCannotRollback;
    else if (m_bMarkedForDeletion != 0)
    {
        // For a file marked for deletion only the newest version counts; an older rebase is not
        // searched for.
        result = IsRebase(newest) ? eRollbackResultRestore : eRollbackResultNothingToDo;
        version = newest;
    }
    else if (IsRebase(newest))
    {
        version = newest;
        const CSCMVersionInfo* previous = n == 1 ? nullptr : m_versions.FetchSCMVersionInfoAt(n - 1);
        // With the rebase on top, the version below decides. With n = 3, version 2 is examined: an
        // empty internal version there gives Remove, a filled one UndoChanges. A rebase that is
        // the sole version also gives Remove.
        if (n == 1)
            result = eRollbackResultRemove;
        else if (previous == nullptr)
            result = eRollbackResultCannotRollback;
        else
            result = previous->m_internalVersion.IsEmpty() ? eRollbackResultRemove : eRollbackResultUndoChanges;
    }
    else
    {
        // The newest version is already known not to be a rebase, so the search starts one below
        // it. With n = 1 the loop does not run and the result stays NothingToDo.
        unsigned int k = n - 1;
        result = eRollbackResultNothingToDo;
        for (; k >= 1; --k)
        {
            CSCMVersionInfo* info = m_versions.FetchSCMVersionInfoAt(k);
            if (info == nullptr)
            {
                result = eRollbackResultCannotRollback;
                break;
            }
            if (IsRebase(info))
            {
                version = info;
                break;
            }
        }
        if (version != nullptr)
        {
            if (version->m_internalVersion.IsEmpty())
                result = eRollbackResultResetFlagOnly;
            else if (!IsInherited(version))
                result = eRollbackResultUndoChanges;
            else
            {
                // The assumption to be disproved: RemoveByForce survives only if each later
                // version is rolled back and none that is not inherited has an internal version.
                // The first version that breaks this decides. If version 2 is the rebase, 3 is
                // inherited and rolled back and 4 is inherited but not rolled back, the result is
                // ResetFlagOnly.
                result = eRollbackResultRemoveByForce;
                for (unsigned int i = k + 1; i <= n; ++i)
                {
                    const CSCMVersionInfo* later = m_versions.FetchSCMVersionInfoAt(i);
                    if (later == nullptr)
                    {
                        result = eRollbackResultCannotRollback;
                        break;
                    }
                    if (IsInherited(later))
                    {
                        if (!IsRolledBack(later))
                        {
                            result = eRollbackResultResetFlagOnly;
                            break;
                        }
                        continue;
                    }
                    // Tested before the rolled-back flag, so a version of the branch's own with an
                    // internal version gives UndoChanges even if it was rolled back.
                    if (!later->m_internalVersion.IsEmpty())
                    {
                        result = eRollbackResultUndoChanges;
                        break;
                    }
                    if (!IsRolledBack(later))
                    {
                        result = eRollbackResultResetFlagOnly;
                        break;
                    }
                }
            }
            // A file the rebase brought in has no content of its own before
            // the rebase version: its change cannot be taken out by a new
            // version, only by removing the file, which needs force since
            // the branch has versions after it.
            if (k == 1 && result == eRollbackResultUndoChanges)
                result = eRollbackResultRemoveByForce;
        }
    }
    // Keeps the rule that version is non-null exactly when there is something to act on. It is
    // needed because a gap found among the later versions gives CannotRollback after version has
    // been set.
    if (result == eRollbackResultCannotRollback || result == eRollbackResultNothingToDo)
        version = nullptr;
}

// The counterpart for promotes, limited to versions promoted from the branch promoteSource;
// promotes from other branches are passed over. Unlike the rebase decision, a file marked for
// deletion always gives NothingToDo here.
void CRepositoryFile::DecideRollbackPromote(unsigned int promoteSource, CSCMVersionInfo*& version,
                                            eRollbackResult& result) const
{
    auto promotedHere = [promoteSource](const CSCMVersionInfo* info) {
        return info->HasFlags(CSCMVersionInfo::kPromoted) && info->m_nPromoteSourceBranch == promoteSource;
    };
    version = nullptr;
    const unsigned int n = m_versions.GetCount();
    CSCMVersionInfo* newest = m_versions.FetchSCMVersionInfoAt(n);
    if ((m_nFlags & kShare) != 0 || m_bMarkedForDeletion != 0)
        result = eRollbackResultNothingToDo;
    else if (newest == nullptr)
        result = eRollbackResultCannotRollback;
    else if (promotedHere(newest) && n == 1)
    {
        result = eRollbackResultRemove;
        version = newest;
    }
    else if (promotedHere(newest) && !IsInherited(newest))
    {
        result = eRollbackResultUndoChanges;
        version = newest;
    }
    else if (promotedHere(newest))
    {
        version = newest;
        // The case n = 1 was handled above, so n is at least 2 and n - 1 is a valid index.
        const CSCMVersionInfo* previous = m_versions.FetchSCMVersionInfoAt(n - 1);
        if (previous == nullptr)
            result = eRollbackResultCannotRollback;
        else
            result = previous->m_internalVersion.IsEmpty() ? eRollbackResultRemove : eRollbackResultUndoChanges;
    }
    else
    {
        result = eRollbackResultNothingToDo;
        // Takes the newest matching promote below the top. With n = 4 and matches at 1 and 3,
        // version 3 is chosen and the result is UndoChanges. With a match only at 1 there is no
        // earlier content to go back to, so the result is RemoveByForce.
        for (unsigned int k = n - 1; k >= 1; --k)
        {
            CSCMVersionInfo* info = m_versions.FetchSCMVersionInfoAt(k);
            if (info == nullptr)
            {
                result = eRollbackResultCannotRollback;
                break;
            }
            if (promotedHere(info))
            {
                version = info;
                result = k == 1 ? eRollbackResultRemoveByForce : eRollbackResultUndoChanges;
                break;
            }
        }
    }
    if (result == eRollbackResultCannotRollback || result == eRollbackResultNothingToDo)
        version = nullptr;
}

void CRepositoryFile::GetRollbackRebaseActionForFile(const CSCMVersionInfo*& version, eRollbackResult& result) const
{
    // A local non-const pointer is needed because a reference to a pointer to const cannot be
    // passed where a reference to a non-const pointer is expected.
    CSCMVersionInfo* found = nullptr;
    DecideRollbackRebase(found, result);
    version = found;
}

void CRepositoryFile::GetRollbackRebaseActionForFileNonConst(CSCMVersionInfo*& version, eRollbackResult& result)
{
    DecideRollbackRebase(version, result);
}

void CRepositoryFile::GetRollbackPromoteActionForFile(unsigned int promoteSource, const CSCMVersionInfo*& version,
                                                      eRollbackResult& result) const
{
    CSCMVersionInfo* found = nullptr;
    DecideRollbackPromote(promoteSource, found, result);
    version = found;
}

void CRepositoryFile::GetRollbackPromoteActionForFileNonConst(unsigned int promoteSource, CSCMVersionInfo*& version,
                                                              eRollbackResult& result)
{
    DecideRollbackPromote(promoteSource, version, result);
}

// An empty localVersion stands for the current version. The result is null when the history has no
// record of the version asked for.
CSCMVersionInfo* CRepositoryFile::VersionForState(const CKRString& localVersion) const
{
    return m_versions.FetchSCMVersionInfoForLocalVersion(localVersion.IsEmpty() ? m_currentVersion : localVersion);
}

// With kShare set, localVersion is ignored and the file's own field answers. Otherwise the state
// belongs to the version, and 0xFFFFFFFF means that the version is not on record.
unsigned int CRepositoryFile::GetFileState(const CKRString& localVersion) const
{
    if ((m_nFlags & kShare) != 0)
        return m_nStateID;
    const CSCMVersionInfo* info = VersionForState(localVersion);
    return info != nullptr ? info->m_nStateID : 0xFFFFFFFF;
}

// Writes to the same place GetFileState reads from. Without kShare and without a matching version
// record nothing is stored, and the caller is not told.
void CRepositoryFile::SetFileState(unsigned int stateID, const CKRString& localVersion)
{
    if ((m_nFlags & kShare) != 0)
    {
        m_nStateID = stateID;
        return;
    }
    if (CSCMVersionInfo* info = VersionForState(localVersion))
        info->m_nStateID = stateID;
}

bool CRepositoryFile::AddCustomFieldValue(CSCMCustomFieldValue* value)
{
    if (value == nullptr)
        return false;
    if (m_pCustomValues == nullptr)
        m_pCustomValues = new CSCMCustomFieldValueList;
    return m_pCustomValues->AddCustomFieldValue(value);
}

void CRepositoryFile::DeleteCustomFieldValues()
{
    delete m_pCustomValues;
    m_pCustomValues = nullptr;
}

// How the result must be read depends on fieldID. Flags, file type, size and state come back as
// the number itself cast to a pointer, so a size of 1200 yields the pointer value 1200, which must
// not be dereferenced. The other fields yield the address of a member or object that the caller
// does not own. Null can therefore mean the number 0, a missing part or an unknown field.
const void* CRepositoryFile::GetValueForFilterFieldID(unsigned int fieldID) const
{
    auto number = [](uintptr_t value) { return reinterpret_cast<const void*>(value); };
    // IDs from 1000 up are looked up among the custom field values; the fixed fields below are
    // handled by the switch.
    if (fieldID > 999)
        return m_pCustomValues != nullptr ? m_pCustomValues->FindCustomFieldValueWithFieldID(fieldID) : nullptr;
    switch (fieldID)
    {
    case 2:
    case 3: return number((m_nFlags & (kShare | kShareBase)) != 0 ? 1 : 0);
    case 4: return &m_name;
    // The cast through uint8_t prevents sign extension: a type of -1 becomes 255 and not a huge
    // pointer value.
    case 5: return number(static_cast<uint8_t>(m_nFileType));
    case 7: return number(m_nSize);
    case 8: return &m_modifiedDate;
    case 9: return &m_checkinDate;
    case 10: return &m_currentVersion;
    case 11: return number(GetFileState(CKRString()));
    case 12: return m_pParent;
    case 13:
    case 14:
    case 17: return m_pEventList;
    case 15:
    case 18:
    case 19: return m_pCheckouts;
    default: return nullptr;
    }
}

// -------------------------------------------------------- CRepositoryFileList

CRepositoryFileList::~CRepositoryFileList()
{
    EmptyListAndDeleteContents();
}

// The checked form refuses a name already in the list and leaves that file with the caller. The
// unchecked form skips the search and appends at the end, so its callers must supply unique names
// in the list's sort order.
bool CRepositoryFileList::AddRepositoryFileToList(CRepositoryFile* file, bool unchecked)
{
    if (file == nullptr)
        return false;
    if (unchecked)
        return SCMOwnedList::Append(*this, file);
    if (FindRepositoryFile(reinterpret_cast<const unsigned char*>(file->m_name.GetSafeStringPtr())) != nullptr)
        return false;
    return Insert(file) != 0;
}

CRepositoryFile* CRepositoryFileList::FetchRepositoryFileAt(unsigned int index) const
{
    return SCMOwnedList::At<CRepositoryFile>(*this, index);
}

CRepositoryFile* CRepositoryFileList::FindRepositoryFile(const unsigned char* name) const
{
    if (name == nullptr)
        return nullptr;
    const CKRString key = CKRString::fromUTF8(reinterpret_cast<const char*>(name));
    // The name search may use the ordering only when the list is sorted by name, ascending.
    // Renaming a listed file in place would break that ordering and with it this lookup.
    const bool sortedByName = m_nPrimaryKey == 1 && m_nPrimaryDirection == 1;
    return FetchRepositoryFileAt(SCMOwnedList::FindIndexOfName(GetCount(), sortedByName, [&](unsigned int i) {
        const CRepositoryFile* file = FetchRepositoryFileAt(i);
        // An empty slot gives 2, so that it is not mistaken for the 0 of a match.
        return file != nullptr ? SCMOwnedList::CompareNames(file->m_name, key, m_bCaseSensitive) : 2;
    }));
}

// Goes through the entries one by one, because the list is never ordered by archive name, which
// differs from m_name once a file is renamed. index is written only on a match, so the caller must
// not read it after a null result.
CRepositoryFile* CRepositoryFileList::FindRepositoryFileByArchiveName(const CKRString& archiveName,
                                                                      unsigned int* index) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        CRepositoryFile* file = FetchRepositoryFileAt(i);
        if (file != nullptr && file->GetArchiveName().Compare(archiveName, true) == 0)
        {
            if (index != nullptr)
                *index = i;
            return file;
        }
    }
    return nullptr;
}

bool CRepositoryFileList::RemoveRepositoryFileAt(unsigned int index)
{
    CRepositoryFile* file = FetchRepositoryFileAt(index);
    if (file == nullptr)
        return false;
    // The slot is taken out before the file is deleted, so the list does not hold a pointer to a
    // dead object.
    RemoveItemsAt(1, index);
    delete file;
    return true;
}

void CRepositoryFileList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CRepositoryFile>(*this);
}

bool CRepositoryFileList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return SCMOwnedList::WriteWithCaseByte<CRepositoryFile>(
        *this, m_bCaseSensitive, buffer,
        [](const CRepositoryFile& file, CKRReqBuffer& b) { file.WriteMembersToReqBuffer(b); });
}

// The old content is gone even when the read fails. Records go through ReadMembersChecked, so a
// nested list that cannot be read is reported instead of letting the next record start at a wrong
// position.
bool CRepositoryFileList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    const records::ListCount outcome =
        SCMOwnedList::ReadCountWithCaseByte(buffer, CRepositoryFile::kMinFormBytes, m_bCaseSensitive, count);
    // An unusable count ends the read before it can size the allocation below.
    if (outcome == records::ListCount::Absent || outcome == records::ListCount::TooLarge)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    // Files are added unchecked: they keep the order they were written in, and no name search is
    // made per record.
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CRepositoryFile>(); },
        [](CRepositoryFile& file, CKRReqBuffer& b) { return file.ReadMembersChecked(b); },
        [this](CRepositoryFile* file) { return AddRepositoryFileToList(file, true); });
}

// Applies the primary key, then the secondary one. A secondary key of -1 means none, and names
// then break the tie: with primary key 3, two files of 10 bytes are ordered by name. If the
// primary key is already the name, a tie is final. Each direction reverses only its own key.
CompareResult CRepositoryFileList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CRepositoryFile*>(a);
    const auto* second = static_cast<const CRepositoryFile*>(b);
    CompareResult r = CompareItemsBy(m_nPrimaryKey, first, second);
    if (r != 0)
        return m_nPrimaryDirection == 2 ? SCMRecord::Reverse(r) : r;
    if (m_nSecondaryKey == -1 && m_nPrimaryKey == 1)
        return 0;
    r = CompareItemsBy(m_nSecondaryKey == -1 ? 1 : m_nSecondaryKey, first, second);
    return m_nSecondaryDirection == 2 ? SCMRecord::Reverse(r) : r;
}

CompareResult CRepositoryFileList::CompareItemsBy(int key, const CRepositoryFile* a, const CRepositoryFile* b) const
{
    // Null entries sort before files, and two nulls are equal.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    switch (key)
    {
    case 1: return SCMOwnedList::CompareNames(a->m_name, b->m_name, m_bCaseSensitive);
    case 2: return CompareLongIntegers(a->m_nFileType, b->m_nFileType);
    case 3: return CompareLongIntegers(static_cast<int>(a->m_nSize), static_cast<int>(b->m_nSize));
    case 4:
    {
        const int r = a->m_currentVersion.Compare(b->m_currentVersion, false);
        // Reduced to -1, 0 or 1, because the version comparison may return other magnitudes.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case 5: return CompareDates(a->m_modifiedDate, b->m_modifiedDate, true);
    case 6: return CompareDates(a->m_checkinDate, b->m_checkinDate, true);
    case 23456:
        return CompareLongIntegers(static_cast<int>(a->GetDBRecordID()), static_cast<int>(b->GetDBRecordID()));
    // An unknown key makes all files equal, which as primary key leaves the order to the secondary
    // key or the name.
    default: return 0;
    }
}
