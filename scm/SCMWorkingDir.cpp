/*
 * Maps a repository path, branch and machine to a working directory and keeps these entries in an
 * owning list. Setting a directory normalises path and directory, then changes, adds or deletes
 * entries. A query takes an exact entry first and otherwise derives the directory from a recursive
 * entry of a parent path, which relies on parents standing before their children in the list. The
 * last answer found is remembered, so code that changes entries has to clear it. A separate check
 * finds entries whose directories would overlap a new assignment.
 */
#include "SCMWorkingDir.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

#include <memory>
#include <string>

namespace
{

// Branch id of the remembered query while nothing is remembered.
constexpr uint32_t kNothingRemembered = 0xFFFFFFFF;

// Brings a comparison result of any size down to -1, 0 or 1.
int Sign(int r)
{
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string Bytes(const CKRString& text)
{
    // Built with the stored length. The path helpers cut and index by byte, which is why they work
    // on std::string and convert back with Text.
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

CKRString Text(const std::string& bytes)
{
    return CKRString::fromUTF8(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// One trailing '/' goes, then every leading '/'.
CKRString NormalisedRepositoryPath(const CKRString& path)
{
    // "//src/ui/" becomes "src/ui", while "src//" keeps one slash and becomes "src/". Entries are
    // stored and looked up in this form.
    std::string bytes = Bytes(path);
    if (!bytes.empty() && bytes.back() == '/')
        bytes.pop_back();
    // A path of slashes alone has no such position and gives an empty string; substr would throw
    // for npos.
    const size_t first = bytes.find_first_not_of('/');
    return Text(first == std::string::npos ? std::string() : bytes.substr(first));
}

// A one-character directory other than "/" is no directory; a longer one
// loses one trailing '\' (not the one of a drive root such as C:\) or one
// trailing '/'.
std::string NormalisedDirectory(const CKRString& directory)
{
    // An empty result matters to SetWorkingDirectory, which takes it as the order to remove the
    // assignment. "C:\work\" becomes "C:\work", and "C:\" stays as it is.
    std::string bytes = Bytes(directory);
    if (bytes.size() == 1)
        return bytes == "/" ? bytes : std::string();
    if (bytes.size() > 1)
    {
        const char last = bytes.back();
        if ((last == '\\' && bytes[bytes.size() - 2] != ':') || last == '/')
            bytes.pop_back();
    }
    return bytes;
}

bool SameText(const CKRString& a, const CKRString& b, bool caseSensitive)
{
    // The second argument of Compare asks to ignore case, hence the negation.
    return a.Compare(b, !caseSensitive) == 0;
}

bool SameMachine(const CSCMWorkingDirListObj& entry, const CKRString& machine)
{
    return SameText(entry.m_strMachineName, machine, false);
}

// True when path lies below parent: parent's bytes begin path (under the
// case rule) and a '/' follows them. The byte index of that '/' goes to at.
bool LiesBelow(const CKRString& path, const CKRString& parent, bool caseSensitive, unsigned int& at)
{
    // For path "src/ui" and parent "src", at becomes 3 and byte 3 is '/', so the path lies below.
    // "srcold" has 'o' there and does not. The length is tested before the byte is read, and at is
    // meaningful to the caller only when the result is true.
    const std::string bytes = Bytes(path);
    at = parent.GetLength();
    return bytes.size() > at && bytes[at] == '/' && SameText(Text(bytes.substr(0, at)), parent, caseSensitive);
}

// Trailing '/' and '\' removed.
std::string StripSeparators(std::string bytes)
{
    while (!bytes.empty() && (bytes.back() == '/' || bytes.back() == '\\'))
        bytes.pop_back();
    return bytes;
}

// bytes from index on; empty past the end.
std::string From(const std::string& bytes, size_t index)
{
    // substr throws when the start lies beyond the end, so that case is answered here.
    return index < bytes.size() ? bytes.substr(index) : std::string();
}

// How the conflict check compares directories: exactly for a Unix path
// (a '/' and no ':'), otherwise ignoring case.
struct DirectoryRule
{
    bool exact;

    bool Same(const std::string& a, const std::string& b) const
    {
        // The comparison that ignores case belongs to CKRString, so the bytes are converted back
        // for it.
        return exact ? a == b : SameText(Text(a), Text(b), false);
    }
    // The same with '\' and '/' taken as one separator.
    bool SameRelative(std::string a, std::string b) const
    {
        // a and b are copies, so changing the separators does not touch the caller's strings.
        for (std::string* s : {&a, &b})
            for (char& c : *s)
                if (c == '\\')
                    c = '/';
        return Same(a, b);
    }
};

// Whether an assignment of R to D (recursive or not) clashes with entry.
bool Clashes(const CSCMWorkingDirListObj& entry, const std::string& d, const std::string& r, bool recursive,
             const DirectoryRule& rule)
{
    // The tests run from plain equality to nesting in either direction. Repository paths come into
    // play only where the entry is recursive and the new directory lies inside its own.
    const std::string e = Bytes(entry.m_strWorkingDir);
    if (rule.Same(e, d))
        return true;
    // D inside the recursive entry's E, but not where E derives R's directory.
    if (entry.m_bRecursive != 0 && e.size() < d.size() && rule.Same(StripSeparators(d.substr(0, e.size() + 1)), e))
    {
        const std::string restOfR = StripSeparators(From(r, entry.m_strRepositoryPath.GetLength() + 1));
        const std::string restOfD = StripSeparators(From(d, e.size() + 1));
        if (!rule.SameRelative(restOfR, restOfD))
            return true;
    }
    // The entry's directory inside the new recursive D.
    return recursive && !d.empty() && e.size() > d.size() && rule.Same(StripSeparators(e.substr(0, d.size() + 1)), d);
}

} // namespace

// ---------------------------------------------------------------------------
// CSCMWorkingDirListObj

CSCMWorkingDirListObj::CSCMWorkingDirListObj() : m_nBranchID(0), m_bRecursive(0)
{
}

// Stores its arguments as given. SetWorkingDirectory normalises path and directory before it
// builds an entry.
CSCMWorkingDirListObj::CSCMWorkingDirListObj(const CKRString& repositoryPath, uint32_t branchID,
                                             const CKRString& machine, const CKRString& directory, bool recursive)
    : m_strRepositoryPath(repositoryPath), m_nBranchID(branchID), m_strMachineName(machine),
      m_strWorkingDir(directory), m_bRecursive(recursive ? 1 : 0)
{
}

CSCMWorkingDirListObj::~CSCMWorkingDirListObj() = default;

void CSCMWorkingDirListObj::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The order and widths here must match ReadMembersFromReqBuffer; the recursive flag takes one
    // byte.
    buffer += m_strRepositoryPath;
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += m_strMachineName;
    buffer += m_strWorkingDir;
    buffer += static_cast<unsigned char>(m_bRecursive);
}

void CSCMWorkingDirListObj::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strRepositoryPath);
    m_nBranchID = records::ReadU32(buffer);
    buffer.GetDetail(m_strMachineName);
    buffer.GetDetail(m_strWorkingDir);
    m_bRecursive = records::ReadU8(buffer);
}

CSCMWorkingDirListObj* CSCMWorkingDirListObj::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMWorkingDirListObj::CopyFrom(const CSCMWorkingDirListObj& other)
{
    SCMRecord::CopyMembers(*this, other);
}

// ---------------------------------------------------------------------------
// CSCMWorkingDirList

CSCMWorkingDirList::CSCMWorkingDirList()
    : m_nSortDirection(1), m_nPrimarySortKey(kKeyRepositoryPath), m_nSecondarySortKey(kKeyBranchID),
      m_nLastQueryBranchID(kNothingRemembered), m_bLastQueryDerived(false)
{
}

CSCMWorkingDirList::~CSCMWorkingDirList()
{
    // The list owns its entries, so they are deleted before the base class destructor runs.
    EmptyListAndDeleteContents();
}

CompareResult CSCMWorkingDirList::Compare(void* a, void* b)
{
    const auto* first = static_cast<const CSCMWorkingDirListObj*>(a);
    const auto* second = static_cast<const CSCMWorkingDirListObj*>(b);
    // The default order, ascending by path and then by branch, puts "src" before "src/ui", which
    // the derivation in GetWorkingDirectory relies on.
    int r = CompareItemsBy(m_nPrimarySortKey, first, second);
    if (r == 0)
    {
        // A secondary key of -1 means none was chosen. Ties are then settled by branch id, except
        // that entries tied on the repository path stay equal.
        if (m_nSecondarySortKey != -1)
            r = CompareItemsBy(m_nSecondarySortKey, first, second);
        else if (m_nPrimarySortKey != kKeyRepositoryPath)
            r = CompareItemsBy(kKeyBranchID, first, second);
    }
    // Reversed after both keys are applied, so direction 2 turns round the tie-break as well.
    return m_nSortDirection == 2 ? SCMRecord::Reverse(r) : r;
}

int CSCMWorkingDirList::CompareItemsBy(int key, const CSCMWorkingDirListObj* a, const CSCMWorkingDirListObj* b) const
{
    switch (key)
    {
    case kKeyRepositoryPath:
        return Sign(a->m_strRepositoryPath.Compare(b->m_strRepositoryPath, false));
    case kKeyBranchID:
        // Branch ids are compared as signed numbers, so an id of 0x80000000 or more counts as
        // negative.
        return CompareLongIntegers(static_cast<int>(a->m_nBranchID), static_cast<int>(b->m_nBranchID));
    case kKeyMachine:
        return CompareStrings(a->m_strMachineName, b->m_strMachineName);
    case kKeyDirectory:
        return CompareStrings(a->m_strWorkingDir, b->m_strWorkingDir);
    case kKeyRecursive:
        return CompareBooleans(a->m_bRecursive, b->m_bRecursive);
    default:
        // An unknown key makes two entries equal, which leaves the decision to the secondary key.
        return 0;
    }
}

unsigned short CSCMWorkingDirList::GetGrowSize() const
{
    return 5;
}

void CSCMWorkingDirList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CSCMWorkingDirListObj>(*this);
    // The remembered answer may come from an entry that has just been deleted.
    ClearLastQueryResults();
}

void CSCMWorkingDirList::StealFrom(CSCMWorkingDirList& other)
{
    // Without this test the list would delete its own entries before moving them.
    if (&other == this)
        return;
    EmptyListAndDeleteContents();
    const unsigned int count = other.GetCount();
    if (count > 0)
        AdjustAllocation(count);
    // The pointers move over in the order they have in other; the sort keys of this list are not
    // applied.
    for (unsigned int i = 1; i <= count; ++i)
        records::AppendItem(*this, other.FetchSCMWorkingDirListObjAt(i));
    // The slots go without their entries being deleted, since these now belong to this list. The
    // remembered answer of other is dropped because the entries behind it are gone.
    other.RemoveItemsAt(count, 1);
    other.ClearLastQueryResults();
}

bool CSCMWorkingDirList::AddSCMWorkingDirListObjToList(CSCMWorkingDirListObj* entry, bool caseSensitive, bool sorted)
{
    // Path, branch and machine together identify an entry and may occur once. On refusal the entry
    // has not been taken and remains with the caller.
    if (entry == nullptr ||
        FindSCMWorkingDirListObj(entry->m_strRepositoryPath, caseSensitive, entry->m_nBranchID, entry->m_strMachineName))
        return false;
    ClearLastQueryResults();
    // An appended entry goes to the end whatever its path. Since the last matching recursive
    // parent decides a derived directory, a caller that passes false has to supply entries in
    // order.
    if (!sorted)
        return records::AppendItem(*this, entry);
    Insert(entry);
    return true;
}

CSCMWorkingDirListObj* CSCMWorkingDirList::FetchSCMWorkingDirListObjAt(unsigned int index) const
{
    if (index == 0 || index > GetCount())
        return nullptr;
    return records::ItemAt<CSCMWorkingDirListObj>(*this, index);
}

CSCMWorkingDirListObj* CSCMWorkingDirList::FindSCMWorkingDirListObj(const CKRString& repositoryPath,
                                                                   bool caseSensitive, uint32_t branchID,
                                                                   const CKRString& machine) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        // The cheap branch comparison comes first. Machine names ignore case whatever
        // caseSensitive says, as that flag concerns the repository path.
        CSCMWorkingDirListObj* entry = FetchSCMWorkingDirListObjAt(i);
        if (entry != nullptr && entry->m_nBranchID == branchID && SameMachine(*entry, machine) &&
            SameText(entry->m_strRepositoryPath, repositoryPath, caseSensitive))
            return entry;
    }
    return nullptr;
}

void CSCMWorkingDirList::RemoveAndDeleteAt(unsigned int index)
{
    // Fetched before the slot is removed, because afterwards the position belongs to the next
    // entry. The remembered query is not cleared here, so callers have to do it.
    CSCMWorkingDirListObj* entry = FetchSCMWorkingDirListObjAt(index);
    RemoveItemsAt(1, index);
    delete entry;
}

bool CSCMWorkingDirList::SetWorkingDirectory(const CKRString& repositoryPath, bool caseSensitive, uint32_t branchID,
                                             const CKRString& machine, const CKRString& directory, bool recursive)
{
    const CKRString path = NormalisedRepositoryPath(repositoryPath);
    const CKRString newDirectory = Text(NormalisedDirectory(directory));
    bool changed = false;
    unsigned int below = 0;
    // The index has no step in the loop header because a deletion moves the next entry into
    // position i. Paths that keep the entry advance it themselves.
    for (unsigned int i = 1; i <= GetCount();)
    {
        CSCMWorkingDirListObj* entry = FetchSCMWorkingDirListObjAt(i);
        if (entry == nullptr || entry->m_nBranchID != branchID || !SameMachine(*entry, machine))
        {
            ++i;
            continue;
        }
        if (SameText(entry->m_strRepositoryPath, path, caseSensitive))
        {
            changed = true;
            // An existing entry is changed in place, and since the key occurs once the search can
            // stop.
            if (!newDirectory.IsEmpty())
            {
                entry->m_strWorkingDir = newDirectory;
                entry->m_bRecursive = recursive ? 1 : 0;
                break;
            }
            RemoveAndDeleteAt(i);
            // A recursive removal goes on to find entries below the path. Clearing "src" this way
            // also deletes "src/ui" but keeps "srcold".
            if (!recursive)
                break;
            continue;
        }
        if (newDirectory.IsEmpty() && recursive && LiesBelow(entry->m_strRepositoryPath, path, caseSensitive, below))
        {
            RemoveAndDeleteAt(i);
            continue;
        }
        ++i;
    }
    if (!changed && !newDirectory.IsEmpty())
    {
        // The unique_ptr keeps ownership until Insert has returned, so an exception there does not
        // leak the entry. Releasing earlier would lose that, and not releasing at all would delete
        // an entry the list holds.
        auto entry = std::make_unique<CSCMWorkingDirListObj>(path, branchID, machine, newDirectory, recursive);
        Insert(entry.get());
        entry.release();
    }
    // Done for any outcome, since a change to one entry can alter the directory derived for paths
    // below it.
    ClearLastQueryResults();
    return true;
}

bool CSCMWorkingDirList::GetWorkingDirectory(const CKRString& repositoryPath, bool caseSensitive, uint32_t branchID,
                                             const CKRString& machine, CKRString& directory, bool& derived,
                                             bool& recursive)
{
    // Tried with the path as the caller gave it, before normalisation, so a repeated query skips
    // the scan.
    if (CheckForLastQueryResultsMatch(repositoryPath, branchID, machine, directory, derived))
        return true;
    const CKRString path = NormalisedRepositoryPath(repositoryPath);
    const CSCMWorkingDirListObj* exact = nullptr;
    std::string derivedDirectory;
    // The scan stops at an exact entry, which outranks any derived directory. Until then each
    // recursive parent found replaces the one before.
    for (unsigned int i = 1; i <= GetCount() && exact == nullptr; ++i)
    {
        const CSCMWorkingDirListObj* entry = FetchSCMWorkingDirListObjAt(i);
        if (entry == nullptr || entry->m_nBranchID != branchID || !SameMachine(*entry, machine))
            continue;
        unsigned int slash = 0;
        if (SameText(entry->m_strRepositoryPath, path, caseSensitive))
            exact = entry;
        else if (entry->m_bRecursive != 0 && LiesBelow(path, entry->m_strRepositoryPath, caseSensitive, slash))
        {
            // The entry's directory and the rest of the path below it; the
            // deepest parent comes last in the sorted list and wins.
            derivedDirectory = Bytes(entry->m_strWorkingDir);
            // A directory that ends in a separator takes the rest without its slash. For
            // "src/ui/a.c" below "src", "C:\work" gets "/ui/a.c" and "C:\" gets "ui/a.c".
            const bool endsWithSeparator =
                !derivedDirectory.empty() && (derivedDirectory.back() == '\\' || derivedDirectory.back() == '/');
            derivedDirectory += Bytes(path).substr(endsWithSeparator ? slash + 1 : slash);
            if (derivedDirectory.find('\\') != std::string::npos)
                for (char& c : derivedDirectory)
                    if (c == '/')
                        c = '\\';
        }
    }
    derived = false;
    if (exact != nullptr)
    {
        directory = exact->m_strWorkingDir;
        recursive = exact->m_bRecursive == 1;
    }
    else
    {
        directory = Text(derivedDirectory);
        derived = !directory.IsEmpty();
    }
    // Reached when nothing matched or the exact entry has an empty directory. The failure is not
    // remembered, so the next query scans again.
    if (directory.IsEmpty())
    {
        derived = false;
        ClearLastQueryResults();
        return false;
    }
    SaveLastQueryResults(repositoryPath, branchID, machine, directory, derived);
    return true;
}

CSCMWorkingDirListObj* CSCMWorkingDirList::CheckForWorkingDirectoryConflict(const CKRString& repositoryPath, bool,
                                                                            uint32_t branchID,
                                                                            const CKRString& machine,
                                                                            const CKRString& directory,
                                                                            bool recursive, int action)
{
    const std::string d = NormalisedDirectory(directory);
    // "/home/work" is compared exactly, while "C:/work" and "C:\work" ignore case. The new
    // directory alone sets the rule for the whole check.
    const DirectoryRule rule{d.find('/') != std::string::npos && d.find(':') == std::string::npos};
    const std::string r = Bytes(repositoryPath);
    for (unsigned int i = 1; i <= GetCount();)
    {
        CSCMWorkingDirListObj* entry = FetchSCMWorkingDirListObjAt(i);
        // The entry for the same path and branch is passed over because it is the one being
        // reassigned. Entries of other branches on the same machine do take part, as they share
        // its disk directories.
        const bool skip = entry == nullptr ||
                          (entry->m_nBranchID == branchID && entry->m_strRepositoryPath.Compare(repositoryPath, false) == 0) ||
                          !SameMachine(*entry, machine);
        if (!skip && Clashes(*entry, d, r, recursive, rule))
        {
            // Action 0 reports the first clash, and the returned entry still belongs to the list.
            // Action 1 deletes the clashing entries and ends with null. Other values leave them in
            // place and also end with null.
            if (action == 0)
                return entry;
            if (action == 1)
            {
                RemoveAndDeleteAt(i);
                ClearLastQueryResults();
                // The next entry has moved into position i, so the index must stay.
                continue;
            }
        }
        ++i;
    }
    return nullptr;
}

void CSCMWorkingDirList::SaveLastQueryResults(const CKRString& repositoryPath, uint32_t branchID,
                                              const CKRString& machine, const CKRString& directory, bool derived)
{
    // The path is kept as it was asked for, because the match test compares against the caller's
    // unnormalised path.
    m_strLastQueryRepositoryPath = repositoryPath;
    m_nLastQueryBranchID = branchID;
    m_strLastQueryMachine = machine;
    m_strLastQueryDirectory = directory;
    m_bLastQueryDerived = derived;
}

void CSCMWorkingDirList::ClearLastQueryResults()
{
    m_strLastQueryRepositoryPath.Empty();
    m_strLastQueryMachine.Empty();
    m_strLastQueryDirectory.Empty();
    // This id marks the memory as empty; the match test checks it before anything else.
    m_nLastQueryBranchID = kNothingRemembered;
    m_bLastQueryDerived = false;
}

bool CSCMWorkingDirList::CheckForLastQueryResultsMatch(const CKRString& repositoryPath, uint32_t branchID,
                                                       const CKRString& machine, CKRString& directory,
                                                       bool& derived) const
{
    // The first test keeps a query for branch 0xFFFFFFFF with empty path and machine from matching
    // the cleared state. Path and machine are compared with case, stricter than the list search,
    // and a miss merely costs a scan.
    if (m_nLastQueryBranchID == kNothingRemembered || m_nLastQueryBranchID != branchID || m_strLastQueryRepositoryPath.Compare(repositoryPath, false) != 0 ||
        m_strLastQueryMachine.Compare(machine, false) != 0)
        return false;
    directory = m_strLastQueryDirectory;
    derived = m_bLastQueryDerived;
    return true;
}

bool CSCMWorkingDirList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CSCMWorkingDirListObj>(this, buffer);
}

bool CSCMWorkingDirList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // A remembered answer would not reflect the entries about to be read.
    ClearLastQueryResults();
    return records::ReadCountedList(
        buffer, CSCMWorkingDirListObj::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMWorkingDirListObj>(); },
        [](CSCMWorkingDirListObj& entry, CKRReqBuffer& b) { entry.ReadMembersFromReqBuffer(b); },
        [this](CSCMWorkingDirListObj* entry) { return records::AppendItem(*this, entry); });
}
