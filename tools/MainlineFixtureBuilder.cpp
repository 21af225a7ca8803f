/*
 * Builds small or large version-control mainlines on disk for tests and tools, either well formed
 * or with chosen inconsistencies. A builder creates the empty database, gathers repositories,
 * files and branch trees in memory, and writes them out with one Save. Calls have an order:
 * repositories and files meant for a branch go into the base tree first, since AddBranch copies
 * the tree as it stands. The static Write functions at the end drive a builder, and the damaged
 * and stray-directory samples then reopen the saved files to change them from outside it. Unique
 * pointers hold new objects until a list has accepted them, and only then are they released.
 */
#include "MainlineFixtureBuilder.h"

#include "FixtureArchives.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "RepositoryFile.h"
#include "SCMBranch.h"
#include "SCMLabel.h"
#include "SCMVersionInfo.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Record ID that AddRepository puts on a new repository; no number is chosen here, unlike for
// files, which NewFile numbers from the repository's file count.
constexpr uint32_t kNewRecord = 0xFFFFFFFF;
// Most children of one repository in WriteLargeMainline, so the children of each parent are named
// d00 to d31 and fit the two-digit format.
constexpr unsigned int kLargeFanOut = 32;
// Archive directory of the base root. WriteDamagedSample spells the same name out in its path to
// the root's history, so the two must change together.
const char* const kRootArchiveName = "aaaaaaaa";

// Adds the slash only when folder does not end with one. Serves paths on disk as well as
// repository paths such as "Main/src".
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
    // Lists of this object model count from 1, hence the bounds here and in the other loops over
    // them. Each child copy is released to its new parent, which makes the copying recursive down
    // to the leaves.
    for (unsigned int i = 1; i <= node.m_subRepositories.GetCount(); ++i)
        copy->AddSubRepositoryObj(CopyWithoutFiles(*node.m_subRepositories.FetchRepositoryObjAt(i)).release(), false);
    return copy;
}

// A new file of repo with versions 1..versionCount, each its own revision.
std::unique_ptr<CRepositoryFile> NewFile(const CRepositoryObj& repo, const CKRString& name, unsigned int versionCount,
                                         const CVKDateTime& when)
{
    auto file = std::make_unique<CRepositoryFile>();
    // One past the number of files repo holds now. The file is not added here; that is left to the
    // caller.
    file->m_nDBRecordID = repo.m_files.GetCount() + 1;
    file->m_name = name;
    file->m_currentVersion = versionCount;
    file->m_modifiedDate = when;
    file->m_checkinDate = when;
    // A made-up size that grows with the versions: 300 for a file with three.
    file->m_nSize = 100 * versionCount;
    // With versionCount 2 this adds version 1 as internal 1.1 and version 2 as internal 1.2, both
    // with the same date.
    for (unsigned int v = 1; v <= versionCount; ++v) {
        CKRString internal("1.");
        internal += v;
        file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += v, internal, 0x1000 + v, when, 1);
    }
    return file;
}

// Adds files to the object file at path (read and written back whole).
bool AddToObjectFile(const CKRString& path, const std::function<void(CRepositoryObj&)>& add)
{
    CRepositoryObj obj;
    // When the read fails, add is not run and the file on disk stays as it was.
    if (!CRepositoryDatabase::ReadRepositoryObjFile(path, obj, false, true, false, nullptr))
        return false;
    add(obj);
    return CRepositoryDatabase::WriteRepositoryObjFile(path, obj, false);
}

bool WriteWholeFile(const CKRString& path, const void* bytes, unsigned int length, int mode)
{
    // A length of 0 skips the write, so opening alone has to succeed; the empty lock files are
    // made this way. The mode is passed on unchanged, so each caller decides how the file is
    // opened.
    CKRFile file(path);
    return file.Open(mode) && (length == 0 || file.Write(bytes, length) == static_cast<int>(length));
}

// A copy of file whose records are inherited from branch source, with
// first (when given) in front and last (when given) behind them, each
// record numbered in turn.
std::unique_ptr<CRepositoryFile> InheritedCopy(const CRepositoryFile& file, uint32_t source,
                                               const CSCMVersionInfo* first, const CSCMVersionInfo* last)
{
    // The clone supplies everything but the versions, whose list is emptied and refilled below.
    // The records come from file itself, which is left unchanged.
    std::unique_ptr<CRepositoryFile> copy(file.Clone());
    std::vector<CSCMVersionInfo*> records;
    // Cloned because the list takes over what it is given, while first and last still belong to
    // the caller.
    if (first != nullptr)
        records.push_back(first->Clone());
    for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
        CSCMVersionInfo* record = file.m_versions.FetchSCMVersionInfoAt(v)->Clone();
        // Added to the flags the record already has, so its other properties survive.
        record->m_nFlags |= CSCMVersionInfo::kInherited;
        record->m_nSourceBranch = source;
        records.push_back(record);
    }
    if (last != nullptr)
        records.push_back(last->Clone());
    // Has to come before the refill, or the records cloned along with the file would stand beside
    // the new ones.
    copy->m_versions.EmptyListAndDeleteContents();
    int number = 0;
    for (CSCMVersionInfo* record : records) {
        // Numbers follow the position and replace those the records came with: one record in front
        // of three gives 1 to 4, and the current version below becomes "4".
        record->m_nLocalVersion = ++number;
        copy->m_versions.AddSCMVersionInfoToList(record);
    }
    copy->m_currentVersion = CKRString::fromUInt(static_cast<unsigned int>(number));
    return copy;
}

// The record of the file of that name in repository at position (0: the
// last), as inherited from branch source; null when there is none.
std::unique_ptr<CSCMVersionInfo> InheritedRecord(CRepositoryObj& repository, const CKRString& name,
                                                 unsigned int position, uint32_t source)
{
    // Looked up by name, since the same file may have different record IDs in two branches.
    const CRepositoryFile* file =
        repository.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name.GetSafeStringPtr()));
    if (file == nullptr || file->m_versions.GetCount() == 0)
        return nullptr;
    // Position counts from 1 and is not checked against the count, so it must not exceed it. The
    // callers pass 1, or 0 for the last; a file without records has already been turned away
    // above.
    std::unique_ptr<CSCMVersionInfo> record(
        file->m_versions.FetchSCMVersionInfoAt(position != 0 ? position : file->m_versions.GetCount())->Clone());
    record->m_nFlags |= CSCMVersionInfo::kInherited;
    record->m_nSourceBranch = source;
    return record;
}

// Adds to to an inherited copy (InheritedCopy) of every file of from, with
// the record of the file of the same name in other, inherited from
// otherSource, in front (its first record) or behind (its newest).
bool AddInheritedCopies(CRepositoryObj& to, const CRepositoryObj& from, uint32_t source, CRepositoryObj& other,
                        uint32_t otherSource, bool otherInFront)
{
    for (unsigned int i = 1; i <= from.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = from.m_files.FetchRepositoryFileAt(i);
        // Null when other has no file of that name, and the copy then holds just the records of
        // from. Position 1 is the oldest record and 0 the newest.
        std::unique_ptr<CSCMVersionInfo> added = InheritedRecord(other, file->m_name, otherInFront ? 1 : 0, otherSource);
        std::unique_ptr<CRepositoryFile> copy =
            InheritedCopy(*file, source, otherInFront ? added.get() : nullptr, otherInFront ? nullptr : added.get());
        // Released only once the list has accepted it; on failure the unique pointer still deletes
        // the copy.
        if (!to.AddRepositoryFile(copy.get(), false))
            return false;
        copy.release();
    }
    return true;
}

// Adds to global every repository of branchNode's subtree it lacks.
void MergeInto(CRepositoryObj& global, const CRepositoryObj& branchNode)
{
    for (unsigned int i = 1; i <= branchNode.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = branchNode.m_subRepositories.FetchRepositoryObjAt(i);
        // Matched by name alone. A repository found in both trees keeps the global list's own
        // values, so a branch that uses another archive directory for it does not change the
        // global entry.
        const unsigned int index = global.m_subRepositories.FindIndexOfName(sub->m_name);
        CRepositoryObj* counterpart = global.m_subRepositories.FetchRepositoryObjAt(index);
        if (counterpart == nullptr) {
            // Brings the whole subtree at once; the recursion below then finds each of its
            // repositories present and adds nothing more.
            counterpart = CopyWithoutFiles(*sub).release();
            if (!global.AddSubRepositoryObj(counterpart, false)) {
                // Not accepted, so still owned here. Its subtree is skipped as well, having no
                // counterpart to go under.
                delete counterpart;
                continue;
            }
        }
        MergeInto(*counterpart, *sub);
    }
}
}  // namespace

// Creates the database on disk at once and reports failure through Ok() and Save(), not by
// throwing. The root is filled in by hand with the folder's fixed archive name.
CMainlineFixtureBuilder::CMainlineFixtureBuilder(const CKRString& folder, const CKRString& name,
                                                 const CVKDateTime& when)
    : m_folder(folder), m_when(when)
{
    m_base.m_nDBRecordID = 0;
    m_base.m_nBranchID = 0;
    m_base.m_name = name;
    m_base.m_archiveBaseName = kRootArchiveName;
    m_base.m_renameDate = when;
    // The steps build on each other and stop at the first failure: the database must exist before
    // m_db can open it, and the last unique name is read before AddRepository asks for new ones.
    m_bOk = CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), "admin", &when, false) &&
            m_db.Initialize(folder, nullptr) && m_db.ReadLastUniqueName();
}

CMainlineFixtureBuilder::~CMainlineFixtureBuilder() = default;

// Directory names are handed out in the order of the calls, which matters to samples that later
// refer to them by path. The parent owns the result; the returned pointer is for adding children
// and files.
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

// Returns null when repo does not accept the file, which is then deleted. Otherwise repo owns it.
CRepositoryFile* CMainlineFixtureBuilder::AddFile(CRepositoryObj& repo, const CKRString& name,
                                                  unsigned int versionCount)
{
    std::unique_ptr<CRepositoryFile> file = NewFile(repo, name, versionCount, m_when);
    if (!repo.AddRepositoryFile(file.get(), true))
        return nullptr;
    return file.release();
}

// Returns the root of the new branch's tree, or null. Null has two meanings: for a destroyed
// branch it is the normal result and the branch is still recorded, while for an unknown root path
// nothing is recorded.
CRepositoryObj* CMainlineFixtureBuilder::AddBranch(const Branch& branch)
{
    BranchTree tree{branch, nullptr};
    if ((branch.flags & kSCMBranchFlagDestroyed) == 0) {
        CRepositoryObj* source = m_base.FindRepositoryObjUsingFullRepositoryName(branch.rootPath);
        if (source == nullptr)
            return nullptr;
        // A full copy of the base subtree as it is now. What is added to the base afterwards does
        // not reach this branch, nor does the branch's own content reach the base.
        tree.root.reset(source->Clone());
        // The root of a branch tree is named by its full path, such as "Main/src", not by its last
        // part.
        tree.root->m_name = branch.rootPath;
        tree.root->m_nBranchID = branch.id;
        // The clone is a tree of its own, so its root gets no parent and the nodes below are
        // linked to their new parents.
        tree.root->UpdateChildrensParentPointers(nullptr);
    }
    m_branches.push_back(std::move(tree));
    // The tree is held through a pointer, so the address returned stays good when m_branches
    // grows.
    return m_branches.back().root.get();
}

// Starts from the base tree and adds the repositories that exist only in branches. In the branch
// sample that is "feature", which only dev has, placed under the global list's src.
std::unique_ptr<CRepositoryObj> CMainlineFixtureBuilder::BuildGlobalList() const
{
    std::unique_ptr<CRepositoryObj> global = CopyWithoutFiles(m_base);
    global->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    global->UpdateChildrensParentPointers(nullptr);
    for (const BranchTree& tree : m_branches) {
        // Destroyed branches have no tree to merge.
        if (tree.root == nullptr)
            continue;
        if (CRepositoryObj* node = global->FindRepositoryObjUsingFullRepositoryName(tree.branch.rootPath))
            MergeInto(*node, *tree.root);
    }
    return global;
}

bool CMainlineFixtureBuilder::WriteBranchList()
{
    // Reads the list already in the database and adds to it, so that the records there are kept.
    CSCMBranchList list;
    if (!m_db.ReadBranchList(list, false))
        return false;
    // Includes destroyed branches: they have no tree, but they do have a record.
    for (const BranchTree& tree : m_branches) {
        auto record = std::make_unique<CSCMBranch>();
        record->m_nDBRecordID = tree.branch.id;
        record->m_bMarkedForDeletion = tree.branch.removed ? 1 : 0;
        record->m_strName = tree.branch.name;
        record->m_nType = tree.branch.type;
        // Each branch is a child of 0, the branch ID of the base tree.
        record->m_nParent = 0;
        record->m_strRootPath = tree.branch.rootPath;
        const CRepositoryObj* source = m_base.FindRepositoryObjUsingFullRepositoryName(tree.branch.rootPath);
        // Taken from the base tree, not from the branch's own, so it is found for destroyed
        // branches too.
        record->m_strRootArchiveBaseName = source != nullptr ? source->m_archiveBaseName : CKRString();
        record->m_dtCreated = m_when;
        record->m_dtModified = m_when;
        record->m_nFlags = tree.branch.flags;
        if (list.AddSCMBranchToList(record.get()))
            record.release();
    }
    return m_db.WriteBranchList(list);
}

// Writes base, global list and branch trees, then the branch list. After a failure the remaining
// writes are skipped, so the branch list never names branches whose trees could not be written.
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
    // The order src, lib, doc decides their archive directories. WriteDamagedSample counts on
    // aaaaaaab, aaaaaaac and aaaaaaad in that order.
    CRepositoryObj* src = builder.AddRepository(root, "src");
    CRepositoryObj* lib = src != nullptr ? builder.AddRepository(*src, "lib") : nullptr;
    CRepositoryObj* doc = builder.AddRepository(root, "doc");
    // Covers src as well, because lib is null whenever src is.
    if (lib == nullptr || doc == nullptr)
        return false;
    // Put in before the first AddBranch, so that the branches below copy these files.
    builder.AddFile(root, "README", 1);
    builder.AddFile(*src, "main.c", 3);
    builder.AddFile(*src, "util.c", 2);
    builder.AddFile(*lib, "list.c", 1);
    builder.AddFile(*doc, "guide.txt", 2);

    const CKRString srcPath = Join(name, "src");
    CRepositoryObj* dev = builder.AddBranch({1, "dev", srcPath, 0});
    // Added to dev's tree only. The branch "ondemand" below has the same root path but copies the
    // base, so it gets no "feature".
    if (dev == nullptr || builder.AddRepository(*dev, "feature") == nullptr)
        return false;
    builder.AddFile(*dev->FindRepositoryObj(reinterpret_cast<const unsigned char*>("feature")), "new.c", 1);
    if (builder.AddBranch({2, "ondemand", srcPath, kSCMBranchFlagCachedOnDemand}) == nullptr ||
        builder.AddBranch({3, "old", Join(name, "doc"), kSCMBranchFlagInactive}) == nullptr)
        return false;
    builder.AddBranch({4, "gone", srcPath, kSCMBranchFlagDestroyed});  // a destroyed branch keeps no tree
    if (!builder.Save())
        return false;

    // Labels are not part of Save, so they go through the builder's database directly once the
    // trees are written.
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

bool CMainlineFixtureBuilder::WriteDamagedSample(const CKRString& folder, const CKRString& name,
                                                  const CVKDateTime& when)
{
    if (!WriteSampleWithBranches(folder, name, when))
        return false;
    // Directories of src, lib and doc, as WriteSampleWithBranches hands them out by the order of
    // its calls.
    const CKRString src = Join(Join(folder, "aaaaaaab"), "aaaaaaab.rpo");
    const CKRString lib = Join(Join(folder, "aaaaaaac"), "aaaaaaac.rpo");
    const CKRString doc = Join(Join(folder, "aaaaaaad"), "aaaaaaad.rpo");
    const bool filesAdded =
        AddToObjectFile(src,
                        [&](CRepositoryObj& repo) {
                            // Flagged as shared although no other repository of the sample has an
                            // orphan.c. The additions go into the saved base object file alone, so
                            // the branches copied from src do not have them.
                            std::unique_ptr<CRepositoryFile> orphan = NewFile(repo, "orphan.c", 1, when);
                            orphan->m_nFlags = CRepositoryFile::kShare;
                            // Differs from the existing util.c only in case, and carries an old
                            // name besides.
                            std::unique_ptr<CRepositoryFile> renamed = NewFile(repo, "Util.c", 1, when);
                            renamed->SetExtendedInfo(new CRepositoryFileExtendedInfo("util_old.c", when));
                            for (auto* file : {&orphan, &renamed})
                                if (repo.AddRepositoryFile(file->get(), true))
                                    file->release();
                        }) &&
        AddToObjectFile(doc, [&](CRepositoryObj& repo) {
            std::unique_ptr<CRepositoryFile> notes = NewFile(repo, "notes.txt", 2, when);
            // Marked as branched, with each version inherited, although it sits in the base tree's
            // own object file and has no source branch set here.
            notes->m_nFlags = CRepositoryFile::kBranched;
            for (unsigned int v = 1; v <= notes->m_versions.GetCount(); ++v)
                notes->m_versions.FetchSCMVersionInfoAt(v)->m_nFlags |= CSCMVersionInfo::kInherited;
            if (repo.AddRepositoryFile(notes.get(), true))
                notes.release();
        });
    if (!filesAdded)
        return false;

    // The object file of Main/src/lib cut in half, its savepoint whole.
    CKRFile whole(lib);
    // A file that cannot be opened gives an empty buffer, so the check below catches both that and
    // an empty file.
    std::vector<unsigned char> bytes(whole.Open(4) ? whole.GetLength() : 0);
    if (bytes.empty() ||
        whole.Read(bytes.data(), static_cast<unsigned int>(bytes.size())) != static_cast<int>(bytes.size()))
        return false;
    // Closed before the same path is opened again for the shortened copy.
    whole.Close();
    CKRString savepoint(lib);
    // Drops the final "o", so "aaaaaaac.rpo" becomes the savepoint "aaaaaaac.rp~".
    savepoint.TruncateAfterByte(savepoint.GetLength() - 1);
    savepoint += "~";
    const unsigned char trailing[] = {7, 7, 7, 7, 7};
    // The history of the root repository, which gets five stray bytes.
    CKRString event = Join(Join(folder, "aaaaaaaa"), "aaaaaaaa_event.rpo");
    // Gets two empty lock files, for util.c of src and guide.txt of doc. The directory is made
    // only if it is not there yet.
    const CKRString lockDir = Join(folder, "lockDir");
    // Both copies come from the buffer read above: the savepoint gets all of it, the object file
    // the first half, rounded down, so 1001 bytes would leave 500.
    return WriteWholeFile(savepoint, bytes.data(), static_cast<unsigned int>(bytes.size()), 16) &&
           WriteWholeFile(lib, bytes.data(), static_cast<unsigned int>(bytes.size() / 2), 16) &&
           WriteWholeFile(event, trailing, sizeof trailing, 0x8002) &&
           (kr_isdir(lockDir, 'r') || kr_mkdir(lockDir, false)) &&
           WriteWholeFile(Join(lockDir, "aaaaaaab_util.c.lck"), "", 0, 16) &&
           WriteWholeFile(Join(lockDir, "aaaaaaad_guide.txt.lck"), "", 0, 16);
}

bool CMainlineFixtureBuilder::WriteLargeMainline(const CKRString& folder, const CKRString& name,
                                                 unsigned int repositories, unsigned int files,
                                                 const CVKDateTime& when, unsigned int versionsPerFile)
{
    CMainlineFixtureBuilder builder(folder, name, when);
    // The count includes the root, so 0 cannot be met; it would also divide by zero below.
    if (!builder.Ok() || repositories == 0)
        return false;
    std::vector<CRepositoryObj*> all{&builder.BaseRoot()};
    std::deque<CRepositoryObj*> parents{&builder.BaseRoot()};
    // Fills the tree level by level: 33 repositories are the root and its 32 children, and the
    // 34th goes under d00. Names repeat between parents but not within one.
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
    // The remainder goes to the first repositories, one file each: 10 files over 4 repositories
    // give 3, 3, 2 and 2.
    const unsigned int perRepository = files / repositories;
    const unsigned int extra = files % repositories;
    unsigned int number = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const unsigned int count = perRepository + (i < extra ? 1 : 0);
        for (unsigned int f = 0; f < count; ++f) {
            CKRString fileName;
            // The number runs on across repositories, so file names are unique in the whole
            // mainline and not just within a folder.
            fileName.SafeFormat("f%06u.c", number++);
            if (builder.AddFile(*all[i], fileName, versionsPerFile) == nullptr)
                return false;
        }
    }
    return builder.Save();
}

bool CMainlineFixtureBuilder::WriteStrayArchiveDirSample(const CKRString& folder, const CKRString& name,
                                                         const CVKDateTime& when,
                                                         const std::vector<StrayDirectoryFile>& files,
                                                         bool otherBranches)
{
    // Declared outside the block because both names are needed after the builder is gone.
    CKRString own, stray;
    {
        CMainlineFixtureBuilder builder(folder, name, when);
        CRepositoryObj* src = builder.Ok() ? builder.AddRepository(builder.BaseRoot(), "src") : nullptr;
        // Drawn from the same source of unique names but given to no repository of the base, so
        // only branches will point to it.
        if (src == nullptr || !builder.m_db.GetUniqueRepositoryObjDirectoryName(stray))
            return false;
        own = src->m_archiveBaseName;
        struct Copy
        {
            uint32_t id;
            const char* name;
            bool stray;
        };
        // Dev and Dev2 are pointed at the stray directory, while Rel keeps the one src has in the
        // base.
        const std::vector<Copy> copies = {{1, "Dev", true}, {2, "Dev2", true}, {3, "Rel", false}};
        for (const Copy& copy : copies) {
            // Works because the table is in order of ID: the first entry past Dev ends the loop.
            if (copy.id > 1 && !otherBranches)
                break;
            CRepositoryObj* root = builder.AddBranch({copy.id, copy.name, name, 0});
            CRepositoryObj* copyOfSrc =
                root != nullptr ? root->FindRepositoryObj(reinterpret_cast<const unsigned char*>("src")) : nullptr;
            if (copyOfSrc == nullptr)
                return false;
            // Changes the branch's copy only. The base keeps its directory, and so does the global
            // list, where MergeInto matches src by name.
            if (copy.stray)
                copyOfSrc->m_archiveBaseName = stray;
        }
        if (!builder.Save())
            return false;
    }

    // A fresh database over the saved files; the builder that wrote them was destroyed at the end
    // of the block above.
    CRepositoryDatabase db;
    if (!db.Initialize(folder, nullptr) || !db.OpenDatabaseTables())
        return false;
    CSCMArchiveObjMgr manager(folder, CKRString(), false, false);
    fixture::ObjectFile base(db, "src", own, 0);
    fixture::ObjectFile dev(db, "src", stray, 1);
    if (!base.Ok() || !dev.Ok())
        return false;
    CVKDateTime at = when;
    for (const StrayDirectoryFile& file : files) {
        // A count of 0 on one side skips archiving there, so the file then exists in the other
        // directory only.
        const fixture::FixtureFile inOwn{file.name, static_cast<int>(file.ownRevisions), false};
        const fixture::FixtureFile inStray{file.name, static_cast<int>(file.strayRevisions), false, 1};
        if ((file.ownRevisions > 0 && !fixture::ArchiveOneFile(db, manager, base.Obj(), inOwn, "tester", at)) ||
            (file.strayRevisions > 0 && !fixture::ArchiveOneFile(db, manager, dev.Obj(), inStray, "tester", at)))
            return false;
    }
    if (!base.Write() || !dev.Write())
        return false;
    // Without the other branches the sample is complete here: base and Dev hold the same
    // repository in two directories.
    if (!otherBranches)
        return true;
    fixture::ObjectFile dev2(db, "src", stray, 2);
    fixture::ObjectFile rel(db, "src", own, 3);
    // Makes version lists that mix both directories. If g.txt has three records in base and two in
    // dev, Dev2 gets base's first followed by dev's two, numbered 1 to 3, and Rel gets base's
    // three followed by dev's newest, numbered 1 to 4.
    return dev2.Ok() && rel.Ok() && AddInheritedCopies(dev2.Obj(), dev.Obj(), 1, base.Obj(), 0, true) &&
           AddInheritedCopies(rel.Obj(), base.Obj(), 0, dev.Obj(), 1, false) && dev2.Write() && rel.Write();
}

bool CMainlineFixtureBuilder::WriteArchiveConflictSample(const CKRString& folder, const CKRString& name,
                                                         const CVKDateTime& when)
{
    // f.txt has revisions in the stray directory only, while g.txt has three in the own directory
    // and two in the stray one, so the sample covers both a file on one side and a file on both.
    return WriteStrayArchiveDirSample(folder, name, when, {{"f.txt", 0, 3}, {"g.txt", 3, 2}}, true);
}
