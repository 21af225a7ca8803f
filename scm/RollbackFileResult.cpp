/*
 * Carries the outcome of a rollback, file by file, from the side that computes it to the side that
 * shows it. A result is filled from a file and an optional version, placed in a list that takes
 * ownership, and written to a request buffer. The receiving list rebuilds the results from that
 * buffer in the same order. Sorted insertion and the ordering rules share the direction and key
 * fields of the list, so these must be set before results are inserted.
 */
#include "RollbackFileResult.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMListForms.h"
#include "SCMOwnedList.h"
#include "SCMVersionInfo.h"

#include <new>

// --- CRollbackFileResult ---

CRollbackFileResult::CRollbackFileResult() = default;
CRollbackFileResult::~CRollbackFileResult() = default;

CRollbackFileResult::CRollbackFileResult(const CRepositoryFile* file, const CKRString& path, const CKRString& user,
                                         const CSCMVersionInfo* version, eRollbackResult result)
    : CSCMFileListObj(file, path, user), m_eResult(result)
{
    // Without a version the date and version text keep their default, empty state; only the
    // listing entry and the result are set.
    if (version == nullptr)
        return;
    m_dtVersionDate = version->m_date;
    m_strVersion = CKRString::fromUInt(static_cast<unsigned int>(version->m_nLocalVersion));
}

void CRollbackFileResult::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The reader consumes these fields by position, so any change of order or type here must be
    // made there too.
    buffer += static_cast<unsigned int>(m_eResult);
    buffer += m_dtVersionDate;
    buffer += m_strVersion;
    CSCMFileListObj::WriteMembersToReqBuffer(buffer);
}

bool CRollbackFileResult::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The cast through int keeps the sign: a stored 0xFFFFFFFF comes back as -1, which matches the
    // signed comparison used for sorting.
    m_eResult = static_cast<eRollbackResult>(static_cast<int>(records::ReadU32(buffer)));
    buffer.GetDetail(m_dtVersionDate);
    buffer.GetDetail(m_strVersion);
    // Only this last step reports failure; by then the three members above have already been
    // overwritten.
    return CSCMFileListObj::ReadMembersFromReqBuffer(buffer);
}

CRollbackFileResult* CRollbackFileResult::Clone() const
{
    // The copy travels through the stored form, so a new member is cloned only once both the
    // writer and the reader handle it. Null is returned when memory runs out.
    auto* copy = new (std::nothrow) CRollbackFileResult;
    if (copy != nullptr)
        SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                             [copy](CKRReqBuffer& b) { copy->ReadMembersFromReqBuffer(b); });
    return copy;
}

void CRollbackFileResult::CopyFrom(const CSCMFileListObj& entry)
{
    CSCMFileListObj::CopyFrom(entry);
}

// --- CRollbackFileResultList ---

CRollbackFileResultList::~CRollbackFileResultList()
{
    EmptyListAndDeleteContents();
}

bool CRollbackFileResultList::AddSCMFileListObjToList(CRollbackFileResult* result, bool sorted, bool refuseDuplicate)
{
    // The lookup matches file results only, so a repository entry already held with the same path
    // and name does not cause a refusal.
    if (result == nullptr ||
        (refuseDuplicate && FindRollbackFileResult(result->m_strPath, result->m_strName) != nullptr))
        return false;
    if (!sorted)
        return SCMOwnedList::Append(*this, result);
    return Insert(result) != 0;
}

CRollbackFileResult* CRollbackFileResultList::FindRollbackFileResult(const CKRString& path, const CKRString& name) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (CRollbackFileResult* result = FetchRollbackFileResultAt(i);
            result != nullptr && result->IsFile() && result->m_strPath.Compare(path, true) == 0 &&
            result->m_strName.Compare(name, true) == 0)
            return result;
    return nullptr;
}

CRollbackFileResult* CRollbackFileResultList::FetchRollbackFileResultAt(unsigned int index) const
{
    return SCMOwnedList::At<CRollbackFileResult>(*this, index);
}

void CRollbackFileResultList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CRollbackFileResult>(*this);
}

void CRollbackFileResultList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList<CRollbackFileResult>(this, buffer);
}

void CRollbackFileResultList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Results are appended as stored, without consulting this list's sort keys. The minimum size
    // bounds the count, so it must not exceed the smallest form a result can have.
    SCMRecord::ReadCheckedList(
        buffer, CRollbackFileResult::kMinStoredBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CRollbackFileResult>(); },
        [](CRollbackFileResult& result, CKRReqBuffer& b) { return result.ReadMembersFromReqBuffer(b); },
        [this](CRollbackFileResult* result) { return SCMOwnedList::Append(*this, result); });
}

int CRollbackFileResultList::CompareItemsBy(short key, const CRollbackFileResult* a, const CRollbackFileResult* b) const
{
    switch (key)
    {
    case kKeyResult: return CompareLongIntegers(static_cast<int>(a->m_eResult), static_cast<int>(b->m_eResult));
    case kKeyVersionDate: return CompareDates(a->m_dtVersionDate, b->m_dtVersionDate, 1);
    case kKeyName: return CompareStrings(a->m_strName, b->m_strName);
    case kKeyPath: return CompareStrings(a->m_strPath, b->m_strPath);
    default: return 0;
    }
}

CompareResult CRollbackFileResultList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CRollbackFileResult*>(a);
    const auto* second = static_cast<const CRollbackFileResult*>(b);
    // Returning here keeps the path order out of the reversal at the end.
    if (const int byPath = CompareItemsBy(kKeyPath, first, second); byPath != 0)
        return byPath;
    int r = 0;
    if (first->IsRepository() != second->IsRepository())
        r = first->IsRepository() ? -1 : 1;
    else
    {
        // With a secondary key set, a tie on both keys stays a tie; the name is not consulted.
        r = CompareItemsBy(m_nPrimarySortKey, first, second);
        if (r == 0 && m_nSecondarySortKey != -1)
            r = CompareItemsBy(m_nSecondarySortKey, first, second);
        else if (r == 0 && m_nPrimarySortKey != kKeyVersionDate)
            r = CompareItemsBy(kKeyName, first, second);
    }
    // For direction 2 and results 1 and 3 in one path, r is -1 and becomes 1, so 3 comes first.
    // Files likewise move ahead of repositories.
    return m_nSortDirection == 2 ? SCMRecord::Reverse(r) : r;
}
