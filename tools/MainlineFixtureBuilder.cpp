#include "MainlineFixtureBuilder.h"

#include "KRFileSystem.h"
#include "RepositoryFile.h"
#include "SCMBranch.h"
#include "SCMLabel.h"
#include "SCMVersionInfo.h"

#include <deque>
#include <string>

namespace
{
constexpr uint32_t kNewRecord = 0xFFFFFFFF;
constexpr unsigned int kLargeFanOut = 32;
const char* const kRootArchiveName = "aaaaaaaa";

CKRString Join(const CKRString& folder, const CKRString& name)
{
    CKRString path(folder);
    if (!path.EndsWith("/"))
        path += '/';
    path += name;
    return path;
}

// A bare copy of node and its subtree: names, archive directories and
// flags, no files.
std::unique_ptr<CRepositoryObj> CopyWithoutFiles(const CRepositoryObj& node)
{
    auto copy = std::make_unique<CRepositoryObj>();
    copy->m_nDBRecordID = node.m_nDBRecordID;
    copy->m_name = node.m_name;
    copy->m_archiveBaseName = node.m_archiveBaseName;
    copy->m_comment = node.m_comment;
    copy->m_renameDate = node.m_renameDate;
    copy->m_nFlags = node.m_nFlags;
    copy->m_nBranchID = node.m_nBranchID;
    for (unsigned int i = 1; i <= node.m_subRepositories.GetCount(); ++i)
        copy->AddSubRepositoryObj(CopyWithoutFiles(*node.m_subRepositories.FetchRepositoryObjAt(i)).release(), false);
    return copy;
}

// Adds to global every repository of branchNode's subtree it lacks.
void MergeInto(CRepositoryObj& global, const CRepositoryObj& branchNode)
{
    for (unsigned int i = 1; i <= branchNode.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = branchNode.m_subRepositories.FetchRepositoryObjAt(i);
        const unsigned int index = global.m_subRepositories.FindIndexOfName(sub->m_name);
        CRepositoryObj* counterpart = global.m_subRepositories.FetchRepositoryObjAt(index);
        if (counterpart == nullptr) {
            counterpart = CopyWithoutFiles(*sub).release();
            if (!global.AddSubRepositoryObj(counterpart, false)) {
                delete counterpart;
                continue;
            }
        }
        MergeInto(*counterpart, *sub);
    }
}
}  // namespace

CMainlineFixtureBuilder::CMainlineFixtureBuilder(const CKRString& folder, const CKRString& name,
                                                 const CVKDateTime& when)
    : m_folder(folder), m_when(when)
{
    m_base.m_nDBRecordID = 0;
    m_base.m_nBranchID = 0;
    m_base.m_name = name;
    m_base.m_archiveBaseName = kRootArchiveName;
    m_base.m_renameDate = when;
    m_bOk = CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), "admin", &when, false) &&
            m_db.Initialize(folder, nullptr) && m_db.ReadLastUniqueName();
}

CMainlineFixtureBuilder::~CMainlineFixtureBuilder() = default;

CRepositoryObj* CMainlineFixtureBuilder::AddRepository(CRepositoryObj& parent, const CKRString& name)
{
    CKRString directory;
    if (!m_db.GetUniqueRepositoryObjDirectoryName(directory))
        return nullptr;
    auto repo = std::make_unique<CRepositoryObj>();
    repo->m_nDBRecordID = kNewRecord;
    repo->m_name = name;
    repo->m_archiveBaseName = directory;
    repo->m_renameDate = m_when;
    if (!parent.AddSubRepositoryObj(repo.get(), false))
        return nullptr;
    return repo.release();
}

CRepositoryFile* CMainlineFixtureBuilder::AddFile(CRepositoryObj& repo, const CKRString& name,
                                                  unsigned int versionCount)
{
    auto file = std::make_unique<CRepositoryFile>();
    file->m_nDBRecordID = repo.m_files.GetCount() + 1;
    file->m_name = name;
    file->m_currentVersion = versionCount;
    file->m_modifiedDate = m_when;
    file->m_checkinDate = m_when;
    file->m_nSize = 100 * versionCount;
    for (unsigned int v = 1; v <= versionCount; ++v) {
        CKRString internal("1.");
        internal += v;
        file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += v, internal, 0x1000 + v, m_when, 1);
    }
    if (!repo.AddRepositoryFile(file.get(), true))
        return nullptr;
    return file.release();
}

CRepositoryObj* CMainlineFixtureBuilder::AddBranch(const Branch& branch)
{
    BranchTree tree{branch, nullptr};
    if ((branch.flags & kSCMBranchFlagDestroyed) == 0) {
        CRepositoryObj* source = m_base.FindRepositoryObjUsingFullRepositoryName(branch.rootPath);
        if (source == nullptr)
            return nullptr;
        tree.root.reset(source->Clone());
        tree.root->m_name = branch.rootPath;
        tree.root->m_nBranchID = branch.id;
        tree.root->UpdateChildrensParentPointers(nullptr);
    }
    m_branches.push_back(std::move(tree));
    return m_branches.back().root.get();
}

std::unique_ptr<CRepositoryObj> CMainlineFixtureBuilder::BuildGlobalList() const
{
    std::unique_ptr<CRepositoryObj> global = CopyWithoutFiles(m_base);
    global->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    global->UpdateChildrensParentPointers(nullptr);
    for (const BranchTree& tree : m_branches) {
        if (tree.root == nullptr)
            continue;
        if (CRepositoryObj* node = global->FindRepositoryObjUsingFullRepositoryName(tree.branch.rootPath))
            MergeInto(*node, *tree.root);
    }
    return global;
}

bool CMainlineFixtureBuilder::WriteBranchList()
{
    CSCMBranchList list;
    if (!m_db.ReadBranchList(list, false))
        return false;
    for (const BranchTree& tree : m_branches) {
        auto record = std::make_unique<CSCMBranch>();
        record->m_nDBRecordID = tree.branch.id;
        record->m_bMarkedForDeletion = tree.branch.removed ? 1 : 0;
        record->m_strName = tree.branch.name;
        record->m_nType = tree.branch.type;
        record->m_nParent = 0;
        record->m_strRootPath = tree.branch.rootPath;
        const CRepositoryObj* source = m_base.FindRepositoryObjUsingFullRepositoryName(tree.branch.rootPath);
        record->m_strRootArchiveBaseName = source != nullptr ? source->m_archiveBaseName : CKRString();
        record->m_dtCreated = m_when;
        record->m_dtModified = m_when;
        record->m_nFlags = tree.branch.flags;
        if (list.AddSCMBranchToList(record.get()))
            record.release();
    }
    return m_db.WriteBranchList(list);
}

bool CMainlineFixtureBuilder::Save()
{
    if (!m_bOk)
        return false;
    bool ok = m_db.WriteRepositoryObj(m_base, true, false);
    std::unique_ptr<CRepositoryObj> global = BuildGlobalList();
    ok = ok && m_db.WriteRepositoryObj(*global, true, false);
    for (BranchTree& tree : m_branches)
        if (tree.root != nullptr)
            ok = ok && m_db.WriteRepositoryObj(*tree.root, true, false);
    return ok && WriteBranchList();
}

bool CMainlineFixtureBuilder::WriteSampleWithBranches(const CKRString& folder, const CKRString& name,
                                                      const CVKDateTime& when)
{
    CMainlineFixtureBuilder builder(folder, name, when);
    if (!builder.Ok())
        return false;
    CRepositoryObj& root = builder.BaseRoot();
    CRepositoryObj* src = builder.AddRepository(root, "src");
    CRepositoryObj* lib = src != nullptr ? builder.AddRepository(*src, "lib") : nullptr;
    CRepositoryObj* doc = builder.AddRepository(root, "doc");
    if (lib == nullptr || doc == nullptr)
        return false;
    builder.AddFile(root, "README", 1);
    builder.AddFile(*src, "main.c", 3);
    builder.AddFile(*src, "util.c", 2);
    builder.AddFile(*lib, "list.c", 1);
    builder.AddFile(*doc, "guide.txt", 2);

    const CKRString srcPath = Join(name, "src");
    CRepositoryObj* dev = builder.AddBranch({1, "dev", srcPath, 0});
    if (dev == nullptr || builder.AddRepository(*dev, "feature") == nullptr)
        return false;
    builder.AddFile(*dev->FindRepositoryObj(reinterpret_cast<const unsigned char*>("feature")), "new.c", 1);
    if (builder.AddBranch({2, "ondemand", srcPath, kSCMBranchFlagCachedOnDemand}) == nullptr ||
        builder.AddBranch({3, "old", Join(name, "doc"), kSCMBranchFlagInactive}) == nullptr)
        return false;
    builder.AddBranch({4, "gone", srcPath, kSCMBranchFlagDestroyed});  // a destroyed branch keeps no tree
    if (!builder.Save())
        return false;

    CSCMLabelList labels;
    if (!builder.m_db.ReadLabelList(labels, 0))
        return false;
    auto label = std::make_unique<CSCMLabel>();
    label->m_nDBRecordID = 1;
    label->m_strName = "Release 1";
    label->m_dtDate = when;
    if (labels.AddSCMLabelToList(label.get(), true))
        label.release();
    return builder.m_db.WriteLabelList(labels);
}

bool CMainlineFixtureBuilder::WriteLargeMainline(const CKRString& folder, const CKRString& name,
                                                 unsigned int repositories, unsigned int files,
                                                 const CVKDateTime& when)
{
    CMainlineFixtureBuilder builder(folder, name, when);
    if (!builder.Ok() || repositories == 0)
        return false;
    std::vector<CRepositoryObj*> all{&builder.BaseRoot()};
    std::deque<CRepositoryObj*> parents{&builder.BaseRoot()};
    while (all.size() < repositories && !parents.empty()) {
        CRepositoryObj* parent = parents.front();
        for (unsigned int child = 0; child < kLargeFanOut && all.size() < repositories; ++child) {
            CKRString childName;
            childName.SafeFormat("d%02u", child);
            CRepositoryObj* repo = builder.AddRepository(*parent, childName);
            if (repo == nullptr)
                return false;
            all.push_back(repo);
            parents.push_back(repo);
        }
        parents.pop_front();
    }
    const unsigned int perRepository = files / repositories;
    const unsigned int extra = files % repositories;
    unsigned int number = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const unsigned int count = perRepository + (i < extra ? 1 : 0);
        for (unsigned int f = 0; f < count; ++f) {
            CKRString fileName;
            fileName.SafeFormat("f%06u.c", number++);
            if (builder.AddFile(*all[i], fileName, 3) == nullptr)
                return false;
        }
    }
    return builder.Save();
}
