// Helpers of the repository cache tests: the sample mainline of the
// fixture builder, opening a cache over it, a branch by id, and the shape
// of a repository tree.
#pragma once

#include "RepoDbTestSupport.h"

#include "MainlineFixtureBuilder.h"
#include "RepositoryCache.h"
#include "RepositoryFile.h"

#include <filesystem>
#include <functional>
#include <string>

namespace repodbtest
{
inline CVKDateTime FixtureDate()
{
    CVKDateTime date;
    date.SetDateTime(2008, 1, 6, 12, 0, 0);
    return date;
}

inline bool Open(CRepositoryCache& cache, const CKRString& dir, uint32_t* code = nullptr)
{
    return cache.Initialize(7, "Main", dir, "/opt/app/", code, nullptr);
}

inline CSCMBranch& Branch(CRepositoryCache& cache, uint32_t id)
{
    auto* branch = static_cast<CSCMBranch*>(cache.m_branchList.FindItemByRecordID(id));
    EXPECT_NE(branch, nullptr) << id;
    return *branch;
}

// "name(sub,sub(...))" of a tree, files left out.
inline std::string Shape(const CRepositoryObj& node)
{
    std::string text = node.m_name.GetSafeStringPtr();
    if (node.m_subRepositories.GetCount() == 0)
        return text;
    text += "(";
    for (unsigned int i = 1; i <= node.m_subRepositories.GetCount(); ++i)
        text += (i > 1 ? "," : "") + Shape(*node.m_subRepositories.FetchRepositoryObjAt(i));
    return text + ")";
}

// The sample mainline: base branch Main (src, src/lib, doc; files README,
// src/main.c, src/util.c, src/lib/list.c, doc/guide.txt), 1 dev (from
// Main/src, adds feature with new.c), 2 ondemand (cache on demand, from
// Main/src), 3 old (inactive, from Main/doc), 4 gone (destroyed). Archive
// directories: Main aaaaaaaa, src aaaaaaab, lib aaaaaaac, doc aaaaaaad,
// feature aaaaaaae.
struct SampleMainline
{
    ScratchDir dir;
    SampleMainline() { EXPECT_TRUE(CMainlineFixtureBuilder::WriteSampleWithBranches(dir.Dir(), "Main", FixtureDate())); }
    void Remove(const std::string& name) const { ASSERT_TRUE(std::filesystem::remove(dir.Path(name))) << name; }
};

// The sample mainline with a cache opened over it.
struct OpenSample
{
    SampleMainline mainline;
    CRepositoryCache cache;
    OpenSample() { EXPECT_TRUE(Open(cache, mainline.dir.Dir())); }
};

// Changes the stored branch list through the database's own writer.
inline void EditBranchList(const ScratchDir& dir, const std::function<void(CSCMBranchList&)>& edit)
{
    CRepositoryDatabase db;
    CSCMBranchList list;
    ASSERT_TRUE(db.Initialize(dir.Dir(), nullptr) && db.ReadBranchList(list, false));
    edit(list);
    ASSERT_TRUE(db.WriteBranchList(list));
}
}  // namespace repodbtest
