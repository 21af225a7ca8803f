/*
 * Holds the outcome of comparing two branches: each result pairs the entry of one item in the
 * first branch with that in the second, plus flags saying how they differ. A null side means the
 * item is absent from that branch. Repository results work out their flags from the two objects,
 * while file results take them from the caller. The list owns its results and counts, matches,
 * merges and transfers them; copies go through the stored form, so the writer and reader of a
 * result must stay in step.
 */
#include "SCMBranchDiffResults.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMFileList.h"
#include "SCMListForms.h"
#include "SCMOwnedList.h"

#include <new>
#include <string>

namespace
{

// The part of a name after its last '/' (the whole name when it has none).
CKRString LastPart(const CKRString& name)
{
    // A '/' byte never occurs inside a multi-byte UTF-8 character, so a byte search is enough.
    // "Main/src" has 8 bytes with the slash at 4, which leaves 8 - 4 - 1 = 3 bytes, "src"; a name
    // ending in '/' gives an empty part.
    const std::string bytes(name.GetSafeStringPtr(), name.GetLength());
    const size_t slash = bytes.rfind('/');
    return slash == std::string::npos ? name : CKRString::fromUTF8(bytes.data() + slash + 1,
                                                                   static_cast<unsigned int>(bytes.size() - slash - 1));
}

bool IsGone(const CSCMFileListObj* side)
{
    return side == nullptr || (side->m_nFlags & CSCMFileListObj::kMarkedForDeletion) != 0;
}

void WriteSide(CKRReqBuffer& buffer, const std::unique_ptr<CSCMFileListObj>& side)
{
    // The leading byte is written for an absent side too, because ReadSide needs it to know
    // whether an entry follows.
    buffer += static_cast<unsigned char>(side ? 1 : 0);
    if (side)
        side->WriteMembersToReqBuffer(buffer);
}

// A present side reuses or creates its entry and reads into it; an absent
// one deletes the entry. False when the entry could not be read whole.
bool ReadSide(CKRReqBuffer& buffer, std::unique_ptr<CSCMFileListObj>& side)
{
    if (records::ReadU8(buffer) == 0)
    {
        side.reset();
        return true;
    }
    if (!side)
        side = std::make_unique<CSCMFileListObj>();
    return side->ReadMembersFromReqBuffer(buffer);
}

// Whether two sides show the same item: the same archive name and, for a
// file, the same path.
bool SameItem(const CSCMFileListObj& a, const CSCMFileListObj& b, bool repository)
{
    // Paths are ignored for repositories, so two repository entries with one archive name match
    // even when their paths differ.
    return a.m_strArchiveName.Compare(b.m_strArchiveName) == 0 &&
           (repository || a.m_strPath.Compare(b.m_strPath) == 0);
}

} // namespace

// --- CSCMBranchDiffResultsObj ---

CSCMBranchDiffResultsObj::CSCMBranchDiffResultsObj() = default;
CSCMBranchDiffResultsObj::~CSCMBranchDiffResultsObj() = default;

// A null side sets the presence flag, and the constructor then stops, since names and deletion
// marks can be compared only when both objects exist.
CSCMBranchDiffResultsObj::CSCMBranchDiffResultsObj(const CRepositoryObj* first, const CRepositoryObj* second,
                                                   const CKRString& firstPath, const CKRString& secondPath)
    : m_nDiffFlags(kRepository)
{
    if (first != nullptr)
        m_pFirst = std::make_unique<CSCMFileListObj>(first, firstPath);
    else
        m_nDiffFlags |= kPresenceDiffers;
    if (second != nullptr)
        m_pSecond = std::make_unique<CSCMFileListObj>(second, secondPath);
    else
        m_nDiffFlags |= kPresenceDiffers;
    if (first == nullptr || second == nullptr)
        return;
    if (first->m_name.Compare(second->m_name) != 0)
    {
        const bool bothInner = first->m_pParent != nullptr && second->m_pParent != nullptr;
        // Full names are compared only when both repositories have a parent. If either is a top
        // one, its name may carry a path, so the last parts decide: "a/Docs" without a parent
        // against "Docs" is no rename, but the same two names with parents on both sides are.
        if (bothInner || LastPart(first->m_name).Compare(LastPart(second->m_name)) != 0)
            m_nDiffFlags |= kNamesDiffer;
    }
    // Both marks are reduced to true or false first, so different non-zero values count as equal.
    // Two marked repositories get no flag here; IsMissingOrRemovedInBothBranches recognises that
    // case.
    if ((first->m_bMarkedForDeletion != 0) != (second->m_bMarkedForDeletion != 0))
        m_nDiffFlags |= kPresenceDiffers;
}

// A null side does not set the presence flag by itself here, so the caller has to include it in
// flags.
CSCMBranchDiffResultsObj::CSCMBranchDiffResultsObj(const CRepositoryFile* first, const CRepositoryFile* second,
                                                   const CKRString& firstPath, const CKRString& secondPath,
                                                   const CKRString&, unsigned int flags)
{
    if (first != nullptr)
        m_pFirst = std::make_unique<CSCMFileListObj>(first, firstPath, CKRString());
    if (second != nullptr)
        m_pSecond = std::make_unique<CSCMFileListObj>(second, secondPath, CKRString());
    m_nDiffFlags |= flags;
}

// A result with neither side takes 4 + 1 + 1 = 6 bytes: the flags and two presence bytes.
void CSCMBranchDiffResultsObj::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nDiffFlags);
    WriteSide(buffer, m_pFirst);
    WriteSide(buffer, m_pSecond);
}

bool CSCMBranchDiffResultsObj::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDiffFlags = records::ReadU32(buffer);
    const bool firstWhole = ReadSide(buffer, m_pFirst);
    // After a broken first side the buffer no longer stands at the start of the second, so the
    // second is not read. On false the object may be partly overwritten: the flags are new, while
    // the second side can still be the old one.
    const bool secondWhole = firstWhole && ReadSide(buffer, m_pSecond);
    return firstWhole && secondWhole;
}

CSCMBranchDiffResultsObj* CSCMBranchDiffResultsObj::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

// The two objects share no entries afterwards, as each side is rebuilt from the buffer. A side
// absent in other is deleted here, so nothing of the old result remains.
void CSCMBranchDiffResultsObj::CopyFrom(const CSCMBranchDiffResultsObj& other)
{
    if (&other == this)
        return;
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadMembersFromReqBuffer(b); });
}

// The reasons may differ: absent on one side and marked for deletion on the other is also true.
// One present, unmarked side makes it false.
bool CSCMBranchDiffResultsObj::IsMissingOrRemovedInBothBranches() const
{
    return IsGone(m_pFirst.get()) && IsGone(m_pSecond.get());
}

// --- CSCMBranchDiffResultsList ---

CSCMBranchDiffResultsList::~CSCMBranchDiffResultsList()
{
    EmptyListAndDeleteContents();
}

bool CSCMBranchDiffResultsList::AddSCMBranchDiffResultsObjToList(CSCMBranchDiffResultsObj* result)
{
    return records::AppendItem(*this, result);
}

CSCMBranchDiffResultsObj* CSCMBranchDiffResultsList::FetchSCMBranchDiffResultsObjAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMBranchDiffResultsObj>(*this, index);
}

void CSCMBranchDiffResultsList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMBranchDiffResultsObj>(*this);
}

// Returns null when the list itself cannot be allocated, so check before use; otherwise the caller
// owns the copy and its results.
CSCMBranchDiffResultsList* CSCMBranchDiffResultsList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMBranchDiffResultsList;
    if (copy != nullptr)
        SCMRecord::CopyByForm(*copy, *this);
    return copy;
}

// The first sides decide whenever both results have one; if those differ, the second sides are not
// tried. Second sides are compared only when a first side is missing, and a result with only a
// first side never matches one with only a second. The entry returned still belongs to the list.
const CSCMBranchDiffResultsObj* CSCMBranchDiffResultsList::FindMatchingResultsObj(
    const CSCMBranchDiffResultsObj* result) const
{
    if (result == nullptr)
        return nullptr;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMBranchDiffResultsObj* entry = FetchSCMBranchDiffResultsObjAt(i);
        if (entry == nullptr || entry->IsRepository() != result->IsRepository())
            continue;
        const bool repository = result->IsRepository();
        if (entry->GetFirst() != nullptr && result->GetFirst() != nullptr)
        {
            if (SameItem(*entry->GetFirst(), *result->GetFirst(), repository))
                return entry;
        }
        else if (entry->GetSecond() != nullptr && result->GetSecond() != nullptr &&
                 SameItem(*entry->GetSecond(), *result->GetSecond(), repository))
            return entry;
    }
    return nullptr;
}

// The shared loop behind both count methods: it picks repositories or files, leaves out gone
// results on request, and hands each remaining one to count for finer tallies.
template <class Count>
unsigned int CSCMBranchDiffResultsList::CountResults(bool repositories, bool skipGone, Count&& count) const
{
    unsigned int considered = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMBranchDiffResultsObj* result = FetchSCMBranchDiffResultsObjAt(i);
        if (result == nullptr || result->IsRepository() != repositories ||
            (skipGone && result->IsMissingOrRemovedInBothBranches()))
            continue;
        ++considered;
        count(*result);
    }
    return considered;
}

unsigned int CSCMBranchDiffResultsList::GetFileCounts(bool skipGone, unsigned int& unchanged,
                                                      unsigned int& contentsChanged, unsigned int& presenceChanged,
                                                      unsigned int& renamed) const
{
    unchanged = contentsChanged = presenceChanged = renamed = 0;
    using Obj = CSCMBranchDiffResultsObj;
    return CountResults(false, skipGone, [&](const Obj& result) {
        const uint32_t flags = result.m_nDiffFlags;
        // The three change counts overlap: one file with changed contents and a new name adds 1 to
        // each of contentsChanged and renamed but only 1 to the returned total. Only unchanged
        // excludes the others, so the four numbers can add up to more than the total.
        contentsChanged += (flags & Obj::kContentsDiffer) != 0 ? 1 : 0;
        renamed += (flags & Obj::kNamesDiffer) != 0 ? 1 : 0;
        presenceChanged += (flags & Obj::kPresenceDiffers) != 0 ? 1 : 0;
        if ((flags & (Obj::kContentsDiffer | Obj::kNamesDiffer | Obj::kPresenceDiffers)) == 0)
            ++unchanged;
    });
}

unsigned int CSCMBranchDiffResultsList::GetRepoCount(bool skipGone) const
{
    return CountResults(true, skipGone, [](const CSCMBranchDiffResultsObj&) {});
}

bool CSCMBranchDiffResultsList::AppendResultsList(CSCMBranchDiffResultsList* other)
{
    if (other == nullptr)
        return false;
    // Appending a list to itself would put each pointer in it twice before the removal below, so
    // it is treated as already done.
    if (other == this)
        return true;
    const unsigned int count = other->GetCount();
    if (count > 0)
        AdjustAllocation(count);
    unsigned int moved = 0;
    // The other list stays whole during the loop, so moved + 1 is the 1-based index of the next
    // result. If the third of 5 appends fails, moved is 2: the first two leave the other list,
    // three stay there, and the method returns false.
    while (moved < count && records::AppendItem(*this, other->FetchSCMBranchDiffResultsObjAt(moved + 1)))
        ++moved;
    // Only what arrived here leaves the other list, so nothing is lost or
    // owned twice when an append fails.
    other->RemoveItemsAt(moved, 1);
    return moved == count;
}

bool CSCMBranchDiffResultsList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CSCMBranchDiffResultsObj>(this, buffer);
}

bool CSCMBranchDiffResultsList::WriteToReqBuffer(const CSCMBranchDiffResultsList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

// Nothing empties the list first, so the results read join those already present. Each result is
// created under a unique_ptr, which gives it an owner while its members are being read.
bool CSCMBranchDiffResultsList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return SCMRecord::ReadCheckedList(
        buffer, CSCMBranchDiffResultsObj::kMinStoredBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMBranchDiffResultsObj>(); },
        [](CSCMBranchDiffResultsObj& result, CKRReqBuffer& b) { return result.ReadMembersFromReqBuffer(b); },
        [this](CSCMBranchDiffResultsObj* result) { return records::AppendItem(*this, result); });
}
