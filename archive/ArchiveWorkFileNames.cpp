#include "ArchiveWorkFileNames.h"

#include "ArchiveFileUtil.h"
#include "ArchiveSessionJournal.h"
#include "KRDirectoryList.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"

namespace {

// Length of the unique suffix kr_mktemp gives a name.
constexpr size_t kUniqueSuffixLength = 6;
const std::string kInfoSuffix = ".info";

bool IsUniqueSuffix(const std::string& text)
{
    if (text.size() != kUniqueSuffixLength)
        return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string WithLastByte(std::string name, char replacement)
{
    if (!name.empty())
        name.back() = replacement;
    return name;
}

// The name less its unique suffix; empty when it does not end with one.
std::string BeforeUniqueSuffix(const std::string& name)
{
    if (name.size() <= kUniqueSuffixLength || !IsUniqueSuffix(name.substr(name.size() - kUniqueSuffixLength)))
        return std::string();
    return name.substr(0, name.size() - kUniqueSuffixLength);
}

}  // namespace

CArchiveWorkFileNames::CArchiveWorkFileNames(const CKRString& directory, const std::unordered_set<std::string>& names)
    : m_names(names)
{
    for (const std::string& name : names) {
        // An archived file with its ".info" (its data file may be there or
        // not yet)...
        if (EndsWith(name, kInfoSuffix)) {
            AddArchivedFile(name.substr(0, name.size() - kInfoSuffix.size()));
            continue;
        }
        // ...or one whose first save left the work copy of its ".info" and
        // maybe of its data file, and nothing else.
        const std::string stem = BeforeUniqueSuffix(name);
        if (!EndsWith(stem, kInfoSuffix + ".") || names.count(name + kInfoSuffix) != 0)
            continue;
        CKRString path(directory);
        path += CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
        if (!HasDataFilePreamble(path))
            AddArchivedFile(stem.substr(0, stem.size() - kInfoSuffix.size() - 1));
    }
    // ...or one whose work copies a commit session staged in part (only in
    // a real pending folder: a link there is never followed).
    if (archivejournal::PendingFolderKind(directory) != archivejournal::EJournal::eValid)
        return;
    CKRString pending(directory);
    pending += "~pending/";
    CKRStringList staged;
    GetFileListForDirectory(pending, staged, nullptr);
    for (unsigned int i = 1; i <= staged.GetCount(); ++i) {
        const std::string name(staged.GetStringAt(i)->GetSafeStringPtr(), staged.GetStringAt(i)->GetLength());
        if (EndsWith(name, kInfoSuffix))
            AddArchivedFile(name.substr(0, name.size() - kInfoSuffix.size()));
    }
}

void CArchiveWorkFileNames::AddArchivedFile(const std::string& owner)
{
    const std::string info = owner + kInfoSuffix;
    if (m_names.count(info) != 0)
        m_stored.insert(info);
    // A share base's ".linked" has the shape of a save's work copy (a dot
    // and six letters): it is a stored file all the same.
    const CKRString& linkedSuffix = CSCMArchiveObjMgr::krstrLINKED_SUFFIX();
    const std::string linked = owner + std::string(linkedSuffix.GetSafeStringPtr(), linkedSuffix.GetLength());
    if (m_names.count(linked) != 0)
        m_stored.insert(linked);
    Add(info, owner);
    for (unsigned int segment = 0;; ++segment) {
        const std::string path = segment == 0 ? owner : owner + ".d~" + std::to_string(segment) + "-";
        if (segment > 0 && m_names.count(path) == 0)
            break;
        Add(path, owner);
        if (m_names.count(path) == 0)
            break;
        m_stored.insert(path);
    }
}

void CArchiveWorkFileNames::Add(const std::string& stored, const std::string& owner)
{
    const std::string work = stored + ".work";
    m_exact[work] = owner;                                    // a removal's or an update's copy
    m_exact[WithLastByte(work, '~')] = owner;                 // the backup a commit of that copy keeps
    m_beforeSuffix[stored + "."] = owner;                     // a save's work copy of the file
    m_beforeSuffix[WithLastByte(stored, '~') + "."] = owner;  // a commit's backup of the file
    m_beforeSuffix[work + ".~"] = owner;                      // a header rewrite of the copy
    m_beforeSuffix[stored + ".~"] = owner;                    // a header rewrite of the file
}

std::string CArchiveWorkFileNames::OwnerOf(const std::string& name) const
{
    if (m_stored.count(name) != 0)
        return std::string();
    const auto whole = m_exact.find(name);
    if (whole != m_exact.end())
        return whole->second;
    const std::string stem = BeforeUniqueSuffix(name);
    if (stem.empty())
        return std::string();
    const auto owner = m_beforeSuffix.find(stem);
    return owner != m_beforeSuffix.end() ? owner->second : std::string();
}

std::map<std::string, std::vector<std::string>> CArchiveWorkFileNames::ByOwner() const
{
    std::map<std::string, std::vector<std::string>> byOwner;
    for (const std::string& name : m_names) {
        const std::string owner = OwnerOf(name);
        if (!owner.empty())
            byOwner[owner].push_back(name);
    }
    return byOwner;
}
