// A small mainline for the share, removal and rollback tests: Main with
// src (a.txt at versions 1-3, b.bin), lib, doc and other, the calls of the
// operations with every right, and what the archive holds of a share.
#pragma once

#include "CacheTestSupport.h"

#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCheckoutInfo.h"
#include "SCMNewSecurity.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace cachetest
{
// Builds one fixed mainline per test and wraps the cache operations that change it, so a test
// gives only paths and names and gets back the operation's integer status, 0 on success. The
// constructor fills the tree and the rights first, and the wrappers then work on that shared cache
// state. Two views check the outcome: LinkFiles reads the disk, while ShareRecords walks the
// cached repositories. Both write an entry in the same form, so their sets can be compared
// directly. The free functions below reduce a file record to plain values and accept a null file.
struct SharedTree : Mainline
{
    SharedTree() : Mainline(false, MemoryBackedTemp())
    {
        CCacheScenario::GrantAll(security, "Main");
        // The steps use EXPECT because an ASSERT returns from its function and cannot be used in a
        // constructor. A failed step is therefore reported while the rest of the setup still runs.
        for (const char* name : {"src", "lib", "doc", "other"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        // The add makes version 1 and the two imports make versions 2 and 3, so the current
        // contents of a.txt are "three\n".
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.txt", "one\n"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.txt", "two\n", Day(1, 2), "ann"));
        EXPECT_TRUE(scenario.ImportCheckin("Main/src/a.txt", "three\n", Day(1, 3), "ann"));
        CCacheScenario::FileOptions binary;
        binary.type = eSCMFileTypeBinary;
        // The explicit length 3 keeps the zero byte in the middle; built from the literal alone,
        // the string would end after its first byte.
        EXPECT_TRUE(scenario.AddFile("Main/src", "b.bin", std::string("\x01\x00\x02", 3), 0, binary));
    }

    // Appends to the caller's list and returns its address, so the call can stand inside an
    // argument list. The list must outlive the operation that uses it.
    static CKRStringList* Names(const std::vector<std::string>& names, CKRStringList& list)
    {
        for (const std::string& name : names)
            list.AddStringToList(name.c_str());
        return &list;
    }
    // Empty names share the whole repository instead of chosen files. Only the status is returned;
    // the separate code output is dropped.
    int Share(const char* source, const char* target, const std::vector<std::string>& names,
              bool recursive = false, uint32_t branch = 0)
    {
        CKRStringList list;
        int code = 0;
        return Cache().AddSharedFileOrRepository(source, target, branch, *Names(names, list), "admin", "share",
                                                 scenario.m_options, recursive, code, security, nullptr, nullptr,
                                                 false);
    }
    int Break(const char* path, const std::vector<std::string>& names, bool recursive = false, uint32_t branch = 0,
              CRepositoryCacheCommitSession* session = nullptr)
    {
        CKRStringList list;
        int code = 0;
        return Cache().BreakSharedFileOrRepository(path, branch, *Names(names, list), "admin", "break",
                                                   scenario.m_options, recursive, code, security, session, nullptr,
                                                   nullptr);
    }
    // Starts from branch 0. The text is copied out after the call has filled it, on success as
    // well as on failure, so errorText is overwritten either way.
    int BreakAll(const char* path, const std::vector<std::string>& names, std::string* errorText = nullptr)
    {
        CKRStringList list;
        CKRString text;
        const int status = Cache().BreakSharedFileInAllBranches(path, 0, *Names(names, list), "admin", "break",
                                                                scenario.m_options, text, security, nullptr, nullptr);
        if (errorText != nullptr)
            *errorText = text.GetSafeStringPtr();
        return status;
    }
    // The operation takes destroy and recursive ahead of the path, unlike this wrapper; keep the
    // two flags in order when changing either side.
    int Delete(const char* path, bool destroy = false, bool recursive = false, uint32_t branch = 0)
    {
        return Cache().DeleteFileOrSubRepositoryFromRepository(destroy, recursive, path, branch, "admin", "gone",
                                                               nullptr);
    }
    int Undelete(const char* path, bool recursive = false, uint32_t branch = 0)
    {
        return Cache().UndeleteFileOrSubRepositoryInRepository(path, branch, "admin", "back", nullptr, recursive,
                                                               false, nullptr);
    }
    int Checkout(const char* path, const char* user, uint32_t branch = 0)
    {
        CRepositoryFile result;
        return Cache().CheckoutFileFromRepository(CRepositoryCache::eCheckoutTypeNormal, path, branch, "",
                                                  scenario.m_options, eEOLFormatUnix, 0, user, CKRStringList(), "",
                                                  0, "", "/work", result, "", nullptr, "host");
    }
    int Rollback(const char* path, const char* version = "")
    {
        CRepositoryFile result;
        return Cache().RollbackFileInRepository(path, 0, version, scenario.m_options, "admin", "rollback", "",
                                                result, nullptr, nullptr);
    }
    std::string Get(const char* path, uint32_t branch = 0, const char* version = "")
    {
        return scenario.Fetch(path, branch, version);
    }
    // A ".link" of the archive name in the archive directory of the
    // repository at path.
    bool ArchiveLink(const char* repositoryPath, const char* archiveName)
    {
        const CRepositoryObj* repository = Repo(repositoryPath);
        // An unknown repository also gives false, so a false result alone does not show that the
        // repository exists.
        if (repository == nullptr)
            return false;
        CKRString directory;
        repository->BuildArchivePathString(directory);
        CSCMArchiveObjMgr manager(Cache().m_databaseDirectory, Cache().m_applicationDirectory, false, false);
        return manager.isArchiveFileALink(directory, archiveName);
    }
    // "archive directory/archive name" of every ".link" file in the
    // mainline folder, and of every share record of the base branch.
    std::set<std::string> LinkFiles() const
    {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            if (entry.is_regular_file() && entry.path().extension() == ".link")
                found.insert(entry.path().parent_path().parent_path().filename().string() + "/" +
                             entry.path().stem().string());
        return found;
    }
    std::set<std::string> ShareRecords()
    {
        std::set<std::string> found;
        Collect(Cache().m_baseBranchRoot, found);
        return found;
    }
    // Adds to found without clearing it, which lets the recursion gather the whole subtree into
    // one set.
    static void Collect(const CRepositoryObj& repository, std::set<std::string>& found)
    {
        // These lists count from 1, so the loop includes GetCount() itself.
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            // Tests the share bit alone, so a file that is only a share base is left out.
            if ((file->m_nFlags & CRepositoryFile::kShare) != 0)
                found.insert(std::string(repository.m_archiveBaseName.GetSafeStringPtr()) + "/" +
                             file->GetArchiveName().GetSafeStringPtr());
        }
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            Collect(*repository.m_subRepositories.FetchRepositoryObjAt(i), found);
    }

    CSCMNewSecurity security;
};

// The share list of file, in order.
inline std::vector<std::string> SharedPaths(const CRepositoryFile* file)
{
    // A null file and a file without a share list both give an empty vector.
    std::vector<std::string> paths;
    if (file != nullptr && file->GetSharedFileList() != nullptr)
        for (unsigned int i = 1; i <= file->GetSharedFileList()->GetCount(); ++i)
            paths.push_back(file->GetSharedFileList()->GetStringAt(i)->GetSafeStringPtr());
    return paths;
}

inline uint32_t ShareFlags(const CRepositoryFile* file)
{
    // A null file gives all bits set, which differs from 0 and from either single flag, so a
    // comparison with an expected value fails instead of dereferencing null. Other flags are
    // masked off.
    return file == nullptr ? 0xFFFFFFFF : file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase);
}

// The users holding check-outs of file.
inline std::set<std::string> CheckoutUsers(const CRepositoryFile* file)
{
    // Being a set, it holds a user with several check-outs once and loses the list's order.
    std::set<std::string> users;
    if (file != nullptr && file->GetCheckoutList() != nullptr)
        for (unsigned int i = 1; i <= file->GetCheckoutList()->GetCount(); ++i)
            users.insert(file->GetCheckoutList()->FetchSCMCheckoutInfoAt(i)->m_userName.GetSafeStringPtr());
    return users;
}
}  // namespace cachetest
