// CMainlineFixtureBuilder: writes sample mainline databases through the
// system's own writers, for tests, the benchmark and the fixture generator
// tool (qscmmkfixture). A builder creates the mainline, lets the caller
// grow the base branch's tree and add branches made from its repositories,
// and Save writes every object file (base branch, branches and the global
// repository list, the union of all their repository paths), the branch
// list and the last unique archive directory name.
#pragma once

#include "KRString.h"
#include "RepositoryDatabase.h"
#include "RepositoryObj.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRepositoryFile;

class CMainlineFixtureBuilder
{
public:
    // A branch to be made from a repository of the base branch.
    struct Branch
    {
        uint32_t id;           // record id (branch id), not 0
        CKRString name;        // branch name
        CKRString rootPath;    // full path of the repository it starts from, as "Main/src"
        uint32_t flags;        // kSCMBranchFlag bits as stored
        int16_t type = 1;      // 0 workspace, 1 baseline, 2 snapshot
        bool removed = false;  // the record's removed mark
    };

    // An archived file of the stray-directory sample.
    struct StrayDirectoryFile
    {
        const char* name;             // file and archive name
        unsigned int ownRevisions;    // revisions in src's own archive directory, recorded by the base branch
        unsigned int strayRevisions;  // revisions in the stray directory, recorded by branch Dev
    };

    // Creates the mainline named name in folder (which must exist and
    // hold no mainline), dated when. Ok() tells whether that worked.
    CMainlineFixtureBuilder(const CKRString& folder, const CKRString& name, const CVKDateTime& when);
    ~CMainlineFixtureBuilder();
    CMainlineFixtureBuilder(const CMainlineFixtureBuilder&) = delete;
    CMainlineFixtureBuilder& operator=(const CMainlineFixtureBuilder&) = delete;

    bool Ok() const { return m_bOk; }
    // The base branch's root; the caller adds to it before Save.
    CRepositoryObj& BaseRoot() { return m_base; }

    // A new sub-repository of parent with its own archive directory.
    CRepositoryObj* AddRepository(CRepositoryObj& parent, const CKRString& name);
    // A new file of repo with versions 1..versionCount.
    CRepositoryFile* AddFile(CRepositoryObj& repo, const CKRString& name, unsigned int versionCount);
    // A branch made from the base branch's repository at its root path,
    // with a copy of that subtree. The tree is returned for changes before
    // Save; null when the path is not in the base branch.
    CRepositoryObj* AddBranch(const Branch& branch);

    // Writes everything; true when every file was written.
    bool Save();

    // The sample: base branch "Main" with Main/src, Main/src/lib and
    // Main/doc, and the branches 1 "dev" (normal, from Main/src, with the
    // repository "feature" of its own), 2 "ondemand" (cache on demand), 3
    // "old" (inactive, from Main/doc) and 4 "gone" (destroyed, no tree);
    // one label.
    static bool WriteSampleWithBranches(const CKRString& folder, const CKRString& name, const CVKDateTime& when);
    // The sample above with faults for the analyzer to find: in Main/src a
    // share without a base and a renamed file whose name collides with
    // util.c, in Main/doc a file flagged branched without a revision of its
    // own, a damaged object file of Main/src/lib beside its savepoint,
    // bytes after the last record of Main's event file, and two stale
    // archive object lock files.
    static bool WriteDamagedSample(const CKRString& folder, const CKRString& name, const CVKDateTime& when);
    // A mainline whose branch copies of a repository use two archive
    // directories: the base branch name with name/src (archive directory
    // aaaaaaab), and branch 1 "Dev" made from the whole mainline, whose copy
    // of src uses a stray directory of its own (aaaaaaac). Each file gets
    // its revisions archived (FixtureArchives.h, the stray directory's as
    // variant 1) and recorded by its branch, none where its count is 0.
    // With otherBranches two more branches made from the whole mainline:
    // 2 "Dev2", whose copy of src uses the stray directory too and records
    // Dev's versions inherited from Dev, after the base branch's first
    // version inherited from the base branch where both directories hold
    // the file; 3 "Rel", whose copy uses aaaaaaab and records the base
    // branch's versions inherited from it, followed by Dev's newest version
    // inherited from Dev where both directories hold the file.
    static bool WriteStrayArchiveDirSample(const CKRString& folder, const CKRString& name, const CVKDateTime& when,
                                           const std::vector<StrayDirectoryFile>& files, bool otherBranches);
    // The sample above with the other branches, f.txt only in the stray
    // directory (3 revisions) and g.txt in both (3 and 2 revisions).
    static bool WriteArchiveConflictSample(const CKRString& folder, const CKRString& name, const CVKDateTime& when);
    // A mainline of repositories repositories (the root included, each
    // holding up to 32 sub-repositories, breadth first) and files files
    // spread evenly over them, each with versionsPerFile versions.
    static bool WriteLargeMainline(const CKRString& folder, const CKRString& name, unsigned int repositories,
                                   unsigned int files, const CVKDateTime& when, unsigned int versionsPerFile = 3);

private:
    struct BranchTree
    {
        Branch branch;
        std::unique_ptr<CRepositoryObj> root;  // null for a destroyed branch
    };

    bool WriteBranchList();
    // The base tree without files, as the global repository list, with
    // every repository the branch trees add.
    std::unique_ptr<CRepositoryObj> BuildGlobalList() const;

    CKRString m_folder;                 // the mainline directory
    CVKDateTime m_when;                 // date of every record written
    CRepositoryDatabase m_db;           // initialised over the new mainline
    CRepositoryObj m_base;              // branch 0's tree
    std::vector<BranchTree> m_branches; // the branches added, in order
    bool m_bOk = false;                 // the mainline was created and opened
};
