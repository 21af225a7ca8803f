/*
 * Builds, copies, serializes, searches, sorts and thins a listing whose entries each stand for a
 * file or a repository. Entries are filled from repository objects by the two constructors or from
 * a request buffer, and the same write and read pair also does the copying, so both must name the
 * fields in one order. The list owns its entries through pointers and numbers them from 1. One
 * case setting, stored with the list, governs how names and paths are matched. The clean-up
 * functions work on the share flags, base names and check-out data that the file constructor sets.
 */
#include "SCMFileList.h"

#include "KRPath.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"
#include "SCMVersionInfo.h"

#include <new>
#include <vector>

namespace
{

// Writes an optional text: 1 and the text, or 0.
void WriteOptionalText(CKRReqBuffer& buffer, const std::unique_ptr<CKRString>& text)
{
    buffer += static_cast<unsigned char>(text ? 1 : 0);
    if (text)
        buffer += *text;
}

// Reads an optional text: a non-zero byte creates it when absent and reads
// it; 0 deletes it.
void ReadOptionalText(CKRReqBuffer& buffer, std::unique_ptr<CKRString>& text)
{
    if (records::ReadU8(buffer) == 0)
    {
        text.reset();
        return;
    }
    // An existing string object is reused rather than replaced; GetDetail then overwrites its
    // text.
    if (!text)
        text = std::make_unique<CKRString>();
    buffer.GetDetail(*text);
}

// The check-out a listing shows: the last one of user (ignoring case), or
// the first one when user is empty, "*" or has none; null without any.
const CSCMCheckoutInfo* SelectCheckout(const CSCMCheckoutInfoList* checkouts, const CKRString& user)
{
    if (checkouts == nullptr || checkouts->GetCount() == 0)
        return nullptr;
    // The scan runs downwards so that the user's latest check-out wins. It ends when the unsigned
    // index reaches 0, before it could wrap. A user without a check-out falls through to the first
    // one below.
    if (!user.IsEmpty() && user.Compare("*") != 0)
        for (unsigned int i = checkouts->GetCount(); i >= 1; --i)
            if (const CSCMCheckoutInfo* checkout = checkouts->FetchSCMCheckoutInfoAt(i);
                checkout != nullptr && checkout->m_userName.Compare(user, true) == 0)
                return checkout;
    return checkouts->FetchSCMCheckoutInfoAt(1);
}

// The identity two shares have in common: the shared base name, or the
// entry's own full path.
CKRString ShareIdentity(const CSCMFileListObj& entry)
{
    // A share carries its base's name, while the base itself has none and answers with its own
    // full path. The two texts can therefore be equal, which is how a share is matched with its
    // base.
    if (const CKRString* base = entry.GetSharedBaseName())
        return *base;
    CKRString full;
    GetFullFilePathnameFromDirectoryAndFilename(entry.m_strPath, entry.m_strName, full, '/');
    return full;
}

// Accepts null and answers false, so callers can hand over a fetched entry without testing it
// first.
bool TakesPartInShare(const CSCMFileListObj* entry)
{
    return entry != nullptr && entry->IsFile() && (entry->m_nFlags & CSCMFileListObj::kShared) != 0;
}

// Whether two entries show the same shared file at the same place.
bool AreDuplicateShares(const CSCMFileListObj& a, const CSCMFileListObj& b)
{
    // A share whose base name was never set would fall back on its own path in ShareIdentity,
    // which says nothing about its base. Such an entry is never treated as a duplicate; only one
    // that names its base, or is the base, qualifies.
    auto knowsItsBase = [](const CSCMFileListObj& e) {
        return e.GetSharedBaseName() != nullptr || (e.m_nFlags & CSCMFileListObj::kShareBase) != 0;
    };
    // The check-out location must agree too, so the same share checked out to two locations counts
    // as two different entries. These comparisons do not use the list's case setting.
    return TakesPartInShare(&a) && TakesPartInShare(&b) && a.m_strName.Compare(b.m_strName) == 0 &&
           a.m_strCheckoutLocation.Compare(b.m_strCheckoutLocation) == 0 && knowsItsBase(a) && knowsItsBase(b) &&
           ShareIdentity(a).Compare(ShareIdentity(b)) == 0;
}

} // namespace

// --- CSCMFileListObj ---

CSCMFileListObj::CSCMFileListObj() = default;
CSCMFileListObj::~CSCMFileListObj() = default;

CSCMFileListObj::CSCMFileListObj(const CRepositoryObj* repository, const CKRString& path) : m_strPath(path)
{
    // A null repository leaves an entry that has only its path; all other members keep their
    // defaults.
    if (repository == nullptr)
        return;
    // Plain assignment starts the flag set afresh; the tests below only add bits to it.
    m_nFlags = kRepository;
    if (repository->GetNonDeletedSubRepositoryCount() > 0)
        m_nFlags |= kHasSubRepositories;
    if (repository->m_pParent == nullptr)
        m_nFlags |= kRoot;
    if (repository->GetNonDeletedRepositoryFileCount(false) > 0)
        m_nFlags |= kHasFiles;
    if (repository->m_bMarkedForDeletion)
        m_nFlags |= kMarkedForDeletion;
    m_strName = repository->m_name;
    m_strArchiveName = repository->m_archiveBaseName;
    // For a repository this member holds the workflow id, whereas the file constructor stores the
    // file state in it. Sort key 8 and filter field 11 read it without telling the two apart.
    m_nState = repository->GetWorkflowID();
}

CSCMFileListObj::CSCMFileListObj(const CRepositoryFile* file, const CKRString& path, const CKRString& user)
    : m_strPath(path)
{
    if (file == nullptr)
        return;
    if (file->m_bMarkedForDeletion)
        m_nFlags |= kMarkedForDeletion;
    if ((file->m_nFlags & CRepositoryFile::kBranched) != 0)
        m_nFlags |= kBranched;
    // kShared marks both sides of a share, and kShareBase is added for the base alone. A base thus
    // ends with both bits, a share with kShared only.
    if ((file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0)
        m_nFlags |= kShared;
    if ((file->m_nFlags & CRepositoryFile::kShareBase) != 0)
        m_nFlags |= kShareBase;
    m_strName = file->m_name;
    m_strArchiveName = file->GetArchiveName();
    m_nFileType = file->m_nFileType;
    m_nSize = file->m_nSize;
    m_dtModified = file->m_modifiedDate;
    m_strCurrentVersion = file->m_currentVersion;
    // When no version record matches the current version, the CRC keeps its default value.
    if (const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoForLocalVersion(file->m_currentVersion))
        m_nVersionCRC = version->m_nContentCRC;
    if (const CSCMCheckoutInfo* checkout = SelectCheckout(file->GetCheckoutList(), user))
    {
        m_strCheckoutUser = checkout->m_userName;
        m_strCheckoutLocation = checkout->m_location;
        m_strCheckoutComputer = checkout->m_computer;
        m_strCheckedOutVersion = checkout->m_version;
        m_nFlags |= kCheckedOut;
        // Exclusive takes precedence: the number of check-outs is looked at only when the selected
        // one is not exclusive. With two check-outs and a non-exclusive one selected, the entry
        // gets kCheckedOut and kCheckedOutMoreThanOnce.
        if ((checkout->m_nFlags & CSCMCheckoutInfo::kExclusive) != 0)
            m_nFlags |= kExclusiveCheckout;
        else if (file->GetCheckoutList()->GetCount() > 1)
            m_nFlags |= kCheckedOutMoreThanOnce;
    }
    m_dtCheckin = file->m_checkinDate;
    // Only a share takes the first string of the shared file list as its base name. For a base the
    // name stays unset, so that ShareIdentity uses the base's own path.
    const CKRStringList* shared = file->GetSharedFileList();
    if ((file->m_nFlags & CRepositoryFile::kShare) != 0 && shared != nullptr && shared->GetStringAt(1) != nullptr)
        SetSharedBaseName(*shared->GetStringAt(1));
    // The entry owns a clone, so it does not depend on the file's list. An empty list is left out
    // and is later written as a single 0 byte.
    if (const CSCMCustomFieldValueList* values = file->GetCustomFieldValues(); values != nullptr && values->GetCount() > 0)
        m_pCustomValues.reset(values->Clone());
    m_nState = file->GetFileState(CKRString());
}

// The fields carry no tags, so their order and widths must match ReadMembersFromReqBuffer exactly.
// CopyFrom goes through the same pair: a new member missing here would also be lost from every
// copy.
void CSCMFileListObj::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nFlags);
    buffer += m_strPath;
    buffer += m_strName;
    buffer += m_strArchiveName;
    buffer += static_cast<short>(m_nFileType);
    buffer += static_cast<unsigned int>(m_nSize);
    buffer += m_dtModified;
    buffer += m_strCurrentVersion;
    buffer += static_cast<unsigned int>(m_nVersionCRC);
    buffer += m_strCheckoutUser;
    buffer += m_strCheckoutLocation;
    buffer += m_strCheckoutComputer;
    buffer += m_strCheckedOutVersion;
    buffer += m_dtCheckin;
    WriteOptionalText(buffer, m_pCheckoutWorkDir);
    WriteOptionalText(buffer, m_pSharedBaseName);
    buffer += static_cast<unsigned char>(m_pCustomValues ? 1 : 0);
    if (m_pCustomValues)
        m_pCustomValues->WriteToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nState);
}

bool CSCMFileListObj::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nFlags = records::ReadU32(buffer);
    buffer.GetDetail(m_strPath);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strArchiveName);
    m_nFileType = records::ReadI16(buffer);
    m_nSize = records::ReadU32(buffer);
    buffer.GetDetail(m_dtModified);
    buffer.GetDetail(m_strCurrentVersion);
    m_nVersionCRC = records::ReadU32(buffer);
    buffer.GetDetail(m_strCheckoutUser);
    buffer.GetDetail(m_strCheckoutLocation);
    buffer.GetDetail(m_strCheckoutComputer);
    buffer.GetDetail(m_strCheckedOutVersion);
    buffer.GetDetail(m_dtCheckin);
    ReadOptionalText(buffer, m_pCheckoutWorkDir);
    ReadOptionalText(buffer, m_pSharedBaseName);
    // Drops any earlier values first, so that a 0 byte leaves the entry without custom values even
    // when the object is being reused.
    m_pCustomValues.reset();
    // The outcome is kept rather than returned at once, because the state still follows in the
    // buffer and has to be read. The function's result speaks only for the custom values.
    bool valuesWhole = true;
    if (records::ReadU8(buffer) != 0)
    {
        m_pCustomValues = std::make_unique<CSCMCustomFieldValueList>();
        valuesWhole = m_pCustomValues->ReadFromReqBuffer(buffer);
    }
    m_nState = records::ReadU32(buffer);
    return valuesWhole;
}

// The caller owns the copy and must expect null when allocation fails.
CSCMFileListObj* CSCMFileListObj::Clone() const
{
    auto* copy = new (std::nothrow) CSCMFileListObj;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

void CSCMFileListObj::CopyFrom(const CSCMFileListObj& other)
{
    if (&other == this)
        return;
    // Copying by writing and reading back gives this entry its own optional texts and custom
    // values, with nothing shared with the source.
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadMembersFromReqBuffer(b); });
}

// Once set, the directory counts as present even if its text is empty: it is written with a 1
// byte, and CleanListOfDuplicateShares looks only at whether it exists.
void CSCMFileListObj::SetCheckoutWorkDir(const CKRString& directory)
{
    if (m_pCheckoutWorkDir)
        *m_pCheckoutWorkDir = directory;
    else
        m_pCheckoutWorkDir = std::make_unique<CKRString>(directory);
}

void CSCMFileListObj::SetSharedBaseName(const CKRString& baseName)
{
    if (m_pSharedBaseName)
        *m_pSharedBaseName = baseName;
    else
        m_pSharedBaseName = std::make_unique<CKRString>(baseName);
}

// The meaning of the result depends on the field id. Flags, file type, size and state are numbers
// packed into the pointer and must not be dereferenced; names, version and dates are addresses
// inside this entry, valid only while it lives; ids above 999 give the custom value object. Null
// can therefore mean the number 0, a cleared flag, an unknown id or a missing custom value.
const void* CSCMFileListObj::GetValueForFilterFieldID(unsigned int fieldID) const
{
    auto number = [](uintptr_t value) { return reinterpret_cast<const void*>(value); };
    auto flag = [this, number](uint32_t bit) { return number((m_nFlags & bit) != 0 ? 1 : 0); };
    if (fieldID > 999)
        return m_pCustomValues ? m_pCustomValues->FindCustomFieldValueWithFieldID(fieldID) : nullptr;
    switch (fieldID)
    {
    case 1: return flag(kBranched);
    case 2: return flag(kShared);
    case 3: return flag(kShareBase);
    case 4: return &m_strName;
    // The cast keeps the low eight bits, so a stored -1 comes out as 255 instead of being
    // sign-extended to the full pointer width.
    case 5: return number(static_cast<uint8_t>(m_nFileType));
    case 7: return number(m_nSize);
    case 8: return &m_dtModified;
    case 9: return &m_dtCheckin;
    case 10: return &m_strCurrentVersion;
    case 11: return number(m_nState);
    default: return nullptr;
    }
}

// --- CSCMFileList ---

CSCMFileList::~CSCMFileList()
{
    EmptyListAndDeleteContents();
}

void CSCMFileList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMFileListObj>(*this);
}

CSCMFileList* CSCMFileList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMFileList;
    if (copy != nullptr)
        SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteToReqBuffer(b); },
                             [copy](CKRReqBuffer& b) { copy->ReadFromReqBuffer(b); });
    return copy;
}

// Null or a refused duplicate returns false before the list is touched, so the entry still belongs
// to the caller. The duplicate test includes the kind, so a file and a repository with the same
// path and name can stand side by side.
bool CSCMFileList::AddSCMFileListObjToList(CSCMFileListObj* entry, bool sorted, bool refuseDuplicate)
{
    if (entry == nullptr ||
        (refuseDuplicate && FindSCMFileListObj(entry->m_strPath, entry->m_strName, entry->IsFile()) != nullptr))
        return false;
    if (!sorted)
        return SCMOwnedList::Append(*this, entry);
    return Insert(entry) != 0;
}

CSCMFileListObj* CSCMFileList::FetchSCMFileListObjAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMFileListObj>(*this, index);
}

// Name and path lookups and MergeExpandedFileList all match through this function, so changing the
// case setting changes what they regard as the same entry.
bool CSCMFileList::SameName(const CKRString& a, const CKRString& b) const
{
    return SCMOwnedList::CompareNames(a, b, m_bCaseSensitive) == 0;
}

CSCMFileListObj* CSCMFileList::FindSCMFileListObj(const CKRString& path, const CKRString& name, bool isFile) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (CSCMFileListObj* entry = FetchSCMFileListObjAt(i);
            entry != nullptr && entry->IsFile() == isFile && SameName(entry->m_strName, name) && SameName(entry->m_strPath, path))
            return entry;
    return nullptr;
}

// The archive name is compared independently of the list's case setting; only the path follows it.
CSCMFileListObj* CSCMFileList::FindSCMFileListObjByArchiveName(const CKRString& path, const CKRString& archiveName,
                                                               bool isFile) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (CSCMFileListObj* entry = FetchSCMFileListObjAt(i);
            entry != nullptr && entry->IsFile() == isFile && entry->m_strArchiveName.Compare(archiveName) == 0 &&
            SameName(entry->m_strPath, path))
            return entry;
    return nullptr;
}

// Null entries are counted neither here nor in GetSubListCount, so the two results can add up to
// less than GetCount().
unsigned int CSCMFileList::GetFileCount() const
{
    unsigned int files = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMFileListObj* entry = FetchSCMFileListObjAt(i); entry != nullptr && entry->IsFile())
            ++files;
    return files;
}

unsigned int CSCMFileList::GetSubListCount() const
{
    unsigned int repositories = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMFileListObj* entry = FetchSCMFileListObjAt(i); entry != nullptr && entry->IsRepository())
            ++repositories;
    return repositories;
}

// Merges copies of the other list's file entries and leaves that list unchanged. An entry with the
// same name and path is replaced where it stands; the rest are inserted. Copies already merged are
// searched too, so of two equal entries in the other list the later one wins. An entry that cannot
// be cloned is skipped and the result is still true.
bool CSCMFileList::MergeExpandedFileList(const CSCMFileList* other)
{
    if (other == nullptr)
        return false;
    for (unsigned int i = 1; i <= other->GetCount(); ++i)
    {
        const CSCMFileListObj* entry = other->FetchSCMFileListObjAt(i);
        if (entry == nullptr || entry->IsRepository())
            continue;
        CSCMFileListObj* copy = entry->Clone();
        if (copy == nullptr)
            continue;
        // Positions start at 1, so 0 serves as "not found" and also keeps the inner loop going
        // until the first match.
        unsigned int place = 0;
        for (unsigned int j = 1; j <= GetCount() && place == 0; ++j)
            if (const CSCMFileListObj* held = FetchSCMFileListObjAt(j);
                held != nullptr && SameName(held->m_strName, copy->m_strName) && SameName(held->m_strPath, copy->m_strPath))
                place = j;
        if (place == 0)
        {
            Insert(copy);
            continue;
        }
        // The old pointer must be fetched before SetItemAt overwrites the slot, or the entry could
        // no longer be deleted. SetItemAt takes the address of the pointer because the list's
        // items are pointers.
        CSCMFileListObj* replaced = FetchSCMFileListObjAt(place);
        SetItemAt(place, &copy);
        delete replaced;
    }
    return true;
}

bool CSCMFileList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return SCMOwnedList::WriteWithCaseByte<CSCMFileListObj>(
        *this, m_bCaseSensitive ? 1 : 0, buffer,
        [](const CSCMFileListObj& entry, CKRReqBuffer& b) { entry.WriteMembersToReqBuffer(b); });
}

bool CSCMFileList::WriteToReqBuffer(const CSCMFileList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

// Entries are appended to whatever the list already holds and keep the order of the buffer,
// without sorting. An absent list returns false and leaves the case setting alone. A negative
// count returns true with the case setting taken over and no entries read.
bool CSCMFileList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    uint8_t caseSensitive = m_bCaseSensitive ? 1 : 0;
    uint32_t count = 0;
    const records::ListCount kind =
        SCMOwnedList::ReadCountWithCaseByte(buffer, CSCMFileListObj::kMinStoredBytes, caseSensitive, count);
    if (kind == records::ListCount::Absent)
        return false;
    m_bCaseSensitive = caseSensitive != 0;
    if (kind != records::ListCount::Records)
        return kind == records::ListCount::Negative;
    if (count > 0)
        AdjustAllocation(count);
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CSCMFileListObj>(); },
        [](CSCMFileListObj& entry, CKRReqBuffer& b) { return entry.ReadMembersFromReqBuffer(b); },
        [this](CSCMFileListObj* entry) { return SCMOwnedList::Append(*this, entry); });
}

// Both entries must be non-null. An unknown key yields 0, which counts as equal. Versions are
// compared with a fixed case argument of 1, whatever the list's setting is.
int CSCMFileList::CompareItemsBy(short key, const CSCMFileListObj* a, const CSCMFileListObj* b) const
{
    switch (key)
    {
    case 1: return SCMOwnedList::CompareNames(a->m_strName, b->m_strName, m_bCaseSensitive);
    case 2: return SCMOwnedList::CompareNames(a->m_strPath, b->m_strPath, m_bCaseSensitive);
    case 3: return SCMOwnedList::CompareNames(a->m_strCurrentVersion, b->m_strCurrentVersion, 1);
    case 4: return CompareDates(a->m_dtModified, b->m_dtModified, 1);
    case 5: return CompareStrings(a->m_strCheckoutUser, b->m_strCheckoutUser);
    case 6: return CompareStrings(a->m_strCheckoutLocation, b->m_strCheckoutLocation);
    case 7: return CompareDates(a->m_dtCheckin, b->m_dtCheckin, 1);
    // The state is compared as a signed number, so 0xFFFFFFFF counts as -1 and ranks below 0.
    case 8: return CompareLongIntegers(static_cast<int>(a->m_nState), static_cast<int>(b->m_nState));
    default: return 0;
    }
}

CompareResult CSCMFileList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CSCMFileListObj*>(a);
    const auto* second = static_cast<const CSCMFileListObj*>(b);
    // The path decides before any sort key, which keeps entries of one directory together. Its
    // result is returned as it is, without regard to the sort direction.
    if (const int byPath = CompareItemsBy(2, first, second); byPath != 0)
        return byPath;
    if (first->IsFile() != second->IsFile())
    {
        // With a file as first and a repository as second this is 1, placing the repository ahead;
        // sort direction 2 returns -1 instead. The sort keys count only between entries of the
        // same path and kind.
        const int repositoriesFirst = first->IsFile() ? 1 : -1;
        return m_nSortDirection == 2 ? -repositoriesFirst : repositoriesFirst;
    }
    return SCMRecord::CompareByKeys(m_nPrimarySortKey, m_nSecondarySortKey, static_cast<short>(m_nSortDirection),
                                    [&](int key) { return CompareItemsBy(static_cast<short>(key), first, second); });
}

// The entry is fetched first because its pointer is gone from the list after the removal. Later
// entries move down one position, so a caller walking upwards must not advance its index. With
// deleteRemoved false the object stays alive and no longer belongs to the list.
void CSCMFileList::RemoveEntryAt(unsigned int index, bool deleteRemoved)
{
    CSCMFileListObj* entry = FetchSCMFileListObjAt(index);
    RemoveItemsAt(1, index);
    if (deleteRemoved)
        delete entry;
}

// For each share entry A, in order: when A has no check-out working
// directory, every later duplicate of A goes. When it has one, the later
// duplicates with one are noted until the first duplicate without one,
// which stays; every duplicate after that goes, and then the noted ones and
// A itself go too. When no later file entry takes part in a share at all,
// the walk ends.
void CSCMFileList::CleanListOfDuplicateShares(bool deleteRemoved)
{
    bool stopped = false;
    unsigned int i = 1;
    while (!stopped && i <= GetCount())
    {
        const CSCMFileListObj* first = FetchSCMFileListObjAt(i);
        if (!TakesPartInShare(first))
        {
            ++i;
            continue;
        }
        // Selects the mode of the inner loop: without a working directory the first entry itself
        // is kept, otherwise a later duplicate without one is preferred.
        const bool firstHasWorkDir = first->GetCheckoutWorkDir() != nullptr;
        bool laterShare = false;
        bool keeperFound = false;
        std::vector<unsigned int> noted;
        unsigned int j = i + 1;
        while (j <= GetCount())
        {
            const CSCMFileListObj* later = FetchSCMFileListObjAt(j);
            // Evaluated before the duplicate test, so that a share unrelated to the first entry
            // also keeps the outer walk going.
            laterShare = laterShare || TakesPartInShare(later);
            if (later == nullptr || !AreDuplicateShares(*first, *later))
            {
                ++j;
                continue;
            }
            // After a removal j stays put, since the next entry has moved into its place. When the
            // first entry has a working directory, removals here start only after the keeper is
            // found, above every noted position, so those positions remain valid.
            if (!firstHasWorkDir || keeperFound)
            {
                RemoveEntryAt(j, deleteRemoved);
                continue;
            }
            if (later->GetCheckoutWorkDir() != nullptr)
                noted.push_back(j);
            else
                keeperFound = true;
            ++j;
        }
        if (keeperFound)
        {
            // Removing from the highest position down keeps the lower ones correct, and i is below
            // them all. Take four duplicates, 1 and 2 with a working directory, 3 and 4 without: 2
            // is noted, 3 becomes the keeper, 4 is removed, then 2 and 1 go, and the keeper ends
            // at position 1. There i is not advanced, so the keeper is examined next.
            for (auto position = noted.rbegin(); position != noted.rend(); ++position)
                RemoveEntryAt(*position, deleteRemoved);
            RemoveEntryAt(i, deleteRemoved);
        }
        else
        {
            // Without a keeper the first entry and all noted duplicates stay in the list.
            ++i;
        }
        // The inner loop has seen every entry after i, so if none takes part in a share, no
        // further pass could remove anything.
        stopped = !laterShare;
    }
}

// Keeps the found entry and removes its duplicates from position start onwards, whether or not
// they have a check-out working directory. Entries before start are not examined, and a start of 0
// is treated as 1.
void CSCMFileList::CleanListOfDuplicateSharesAfterFound(unsigned int start, const CSCMFileListObj* found,
                                                        bool deleteRemoved)
{
    if (found == nullptr || found->IsRepository())
        return;
    unsigned int j = start == 0 ? 1 : start;
    while (j <= GetCount())
    {
        const CSCMFileListObj* entry = FetchSCMFileListObjAt(j);
        // The pointer test protects the found entry, which would otherwise match itself as a
        // duplicate and be removed.
        if (entry != nullptr && entry != found && AreDuplicateShares(*found, *entry))
            RemoveEntryAt(j, deleteRemoved);
        else
            ++j;
    }
}
