/*
 * Edits paths, names and share lists of a cached branch tree, and creates and re-sorts its nodes.
 * Path edits copy the text into a std::string, cut it by bytes and build a UTF-8 CKRString from
 * the result. The functions take no lock themselves, so holding one is up to the caller. After a
 * name in a list changes, that list has to be re-sorted before the next lookup by name.
 */
#include "RepositoryCacheItems.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"

#include <string>
#include <vector>

namespace cacheitems
{
namespace
{
const unsigned char* Bytes(const CKRString& text)
{
    // Only the pointer type changes and nothing is copied, so the result must not be used once
    // text changes or goes away.
    return reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
}

CKRString FromBytes(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string ToBytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}
}  // namespace

bool SameName(const CKRString& a, const CKRString& b, bool caseSensitive)
{
    // Compare takes an ignore-case flag, the opposite of caseSensitive.
    return a.Compare(b, !caseSensitive) == 0;
}

CRepositoryFile* FileNamed(const CRepositoryObj& repository, const CKRString& name)
{
    return repository.m_files.FindRepositoryFile(Bytes(name));
}

CRepositoryObj* SubRepositoryNamed(const CRepositoryObj& repository, const CKRString& name)
{
    return repository.m_subRepositories.FindRepositoryObj(Bytes(name), -1);
}

CKRString FullPath(const CRepositoryObj& repository)
{
    CKRString path;
    repository.BuildRepositoryPathString(path, false);
    return WithoutLeadingSlashes(path);
}

CKRString WithoutLeadingSlashes(const CKRString& path)
{
    const std::string bytes = ToBytes(path);
    const size_t first = bytes.find_first_not_of('/');
    // "//a/b" gives first = 2 and "a/b"; "a/b" gives 0 and comes back as it is; "///" has no other
    // character and becomes empty.
    return first == 0 ? path : FromBytes(first == std::string::npos ? std::string() : bytes.substr(first));
}

CKRString ReplaceLastComponent(const CKRString& path, const CKRString& name)
{
    const std::string bytes = ToBytes(path);
    const size_t slash = bytes.rfind('/');
    if (slash == std::string::npos)
        return name;
    // The slash itself is kept: "a/b/c" has it at 3, so four bytes "a/b/" stay and name follows.
    // With "a/b/" name is simply appended.
    return FromBytes(bytes.substr(0, slash + 1) + ToBytes(name));
}

CKRString ReplaceFirstOccurrence(const CKRString& text, const CKRString& find, const CKRString& replacement)
{
    std::string bytes = ToBytes(text);
    const std::string pattern = ToBytes(find);
    // An empty pattern would be found at 0 and put replacement in front of the text, so it counts
    // as not found.
    const size_t at = pattern.empty() ? std::string::npos : bytes.find(pattern);
    if (at == std::string::npos)
        return text;
    bytes.replace(at, pattern.size(), ToBytes(replacement));
    return FromBytes(bytes);
}

void ChangeSharedPaths(CRepositoryFile& file, const std::function<CKRString(const CKRString&)>& change)
{
    const CKRStringList* list = file.GetSharedFileList();
    if (list == nullptr)
        return;
    // The entries are copied first because the deletions below change the list being read.
    std::vector<CKRString> before;
    for (unsigned int i = 1; i <= list->GetCount(); ++i)
        before.push_back(*list->GetStringAt(i));
    // Each deletion takes the first equal entry, so the list empties in
    // order whatever repeats it holds; the changed entries go back in the
    // same order.
    for (const CKRString& entry : before)
        file.DeleteFromSharedFileList(entry);
    // The old entries are all gone before the first new one is added, so a changed entry equal to
    // another old one is not deleted by mistake. change must not rely on the file's share list,
    // which is incomplete while it runs.
    for (const CKRString& entry : before)
        file.AddToSharedFileList(change(entry));
}

CKRString FirstSharedPath(const CRepositoryFile& file)
{
    const CKRStringList* list = file.GetSharedFileList();
    if (list == nullptr || list->GetCount() == 0)
        return CKRString();
    return *list->GetStringAt(1);
}

bool IsCheckedOut(const CRepositoryFile& file)
{
    const CSCMCheckoutInfoList* checkouts = file.GetCheckoutList();
    return checkouts != nullptr && checkouts->GetCount() > 0;
}

CRepositoryObj* NewRepositoryNode(const CKRString& name, const CKRString& archiveBaseName, uint32_t branchID,
                                  const CRepositoryObj& parent)
{
    auto* node = new CRepositoryObj;
    node->m_name = name;
    node->m_archiveBaseName = archiveBaseName;
    node->m_nBranchID = branchID;
    // The case rule is held in three places, the flag and both child lists, and they must agree
    // for lookups. The node is not put into parent's list here; the caller does that.
    node->m_nFlags |= parent.m_nFlags & CRepositoryObj::kCaseSensitive;
    node->m_files.m_bCaseSensitive = parent.m_files.m_bCaseSensitive;
    node->m_subRepositories.m_bCaseSensitive = parent.m_subRepositories.m_bCaseSensitive;
    return node;
}

void ResortFiles(CRepositoryObj& repository)
{
    // Sort takes no arguments, so key and direction are set first in case the list was left in
    // another order.
    repository.m_files.m_nPrimaryKey = 1;
    repository.m_files.m_nPrimaryDirection = 1;
    repository.m_files.Sort();
}

void ResortSubRepositories(CRepositoryObj& repository)
{
    repository.m_subRepositories.m_nDirection = 1;
    repository.m_subRepositories.Sort();
}
}  // namespace cacheitems
