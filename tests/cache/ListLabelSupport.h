// Helpers of the file list, label and branch difference tests: a user who
// may do everything in the mainline (and a way to hide one repository from
// them), lists of names, and file list entries as short texts.
#pragma once

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace cachetest
{
// Every command in every repository of mainline.
inline void AllowEverything(CSCMNewSecurity& security, const char* mainline = "Main")
{
    CAdvDynamicArray every(4);
    for (uint32_t command = 1; command <= CSCMSecurity::kCommandCount; ++command)
        every.AddItemIfUnique(&command);
    security.MergeEnabledCmdsWithOR(every);
    auto* record = new CGroupSecurity;
    record->m_strBaseRepositoryName = mainline;
    security.GetGroupSecurityList().AddGroupSecurity(record);
}

// Hides the repository at path (and everything below it) in branch.
inline void Hide(CSCMNewSecurity& security, const char* path, uint32_t branch = 0)
{
    auto* hidden = new CGroupSecurity::CBranchSecurity(path, branch, CPermissions(0));
    security.GetGroupSecurityList().FetchGroupSecurityAt(1)->AddSecurityItem(hidden);
}

struct Names : CKRStringList
{
    Names(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            AddStringToList(name);
    }
};

// "R path" for a repository entry (its full path), "F path/name@version"
// for a file entry, in list order.
inline std::vector<std::string> Entries(const CSCMFileList& list)
{
    std::vector<std::string> entries;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMFileListObj* e = list.FetchSCMFileListObjAt(i);
        if (e->IsRepository())
            entries.push_back(std::string("R ") + e->m_strPath.GetSafeStringPtr());
        else
            entries.push_back(std::string("F ") + e->m_strPath.GetSafeStringPtr() + "/" + e->m_strName.GetSafeStringPtr() +
                              "@" + e->m_strCurrentVersion.GetSafeStringPtr());
    }
    return entries;
}
}  // namespace cachetest
