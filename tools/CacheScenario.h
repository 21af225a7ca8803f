// CCacheScenario: a scenario of repository cache operations on a real
// mainline, shared by the tests of cache/ and the fixture generator
// (qscmmkfixture --scenario). It creates a new mainline through the
// repository database, loads a cache over it, runs one call per operation
// that checks the status the operation returns, writes the whole cache as
// canonical text (trees, labels, security overrides, pending changelists),
// reloads the cache from disk and compares the two texts, and runs the
// analyzer on the mainline with the cache closed.
//
// An expectation that is not met is recorded (Failures) rather than
// thrown: the caller decides how to report it. The cache operations take
// the default options, workflows and custom fields held here unless a
// test changes them.
//
// Play runs the scenario of the fixture generator, one step function after
// the other, under a fixed clock (the same files every run): each step is
// a member function named in the step table of CacheScenario.cpp, so a new
// kind of operation joins the scenario as one more step.
#pragma once

#include "ChildProgram.h"
#include "KRString.h"
#include "RepositoryCache.h"
#include "SCMConstants.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMOptions.h"
#include "SCMWorkflow.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKRFile;
class CRepositoryCacheCommitSession;
class CRepositoryFile;

// What AddRepository passes besides the path and name.
struct ScenarioRepositoryOptions
{
    uint32_t branch = 0;
    bool undelete = false;
    bool createParents = false;
    CKRString comment;
    CRepositoryCacheCommitSession* session = nullptr;  // null: the operation's own
};
// What AddBranch passes besides the name and the path in the parent.
struct ScenarioBranchOptions
{
    short type = eBranchTypeBaseline;
    uint32_t owner = 0;       // of a workspace branch
    uint32_t parent = 0;
    CVKDateTime date;         // unset: as the parent is now, unless label or state
    CKRString label;
    unsigned int state = 0;
    bool includeRemoved = false;
    CKRString notes;
};
// What AddFile passes besides the path, name and contents.
struct ScenarioFileOptions
{
    uint32_t branch = 0;
    enumSCMFileType type = eSCMFileTypeAutoDetect;
    CKRString label;
    CKRString comment;
    bool readd = false;
    unsigned char checkout = 0;
    unsigned char exclusive = 0;
    unsigned int state = 0;                            // requested workflow state, 0 none
    CRepositoryCacheCommitSession* session = nullptr;  // null: the operation's own
    CRepositoryFile* result = nullptr;                 // receives the result record when given
    int* archiveCode = nullptr;                        // receives the archive code when given
};

class CCacheScenario
{
public:
    using RepositoryOptions = ScenarioRepositoryOptions;
    using FileOptions = ScenarioFileOptions;
    using BranchOptions = ScenarioBranchOptions;
    // What the analyzer run gave: its exit code (-1 when it did not end
    // normally) and its standard output.
    using AnalyzerRun = ProgramRun;

    // Creates the mainline name (case-sensitive names when asked) in
    // folder, which must exist and hold no mainline, and loads a cache
    // over it. Ok() tells whether that worked.
    // With fixedClock, the clock every date and time of the process reads
    // stands at the scenario's start (2019-01-01 00:00 GMT) from before the
    // mainline is made until SetNow moves it; the destructor gives the
    // clock back.
    explicit CCacheScenario(const CKRString& folder, const CKRString& name = CKRString("Main"),
                            bool caseSensitive = false, bool fixedClock = false);
    ~CCacheScenario();
    CCacheScenario(const CCacheScenario&) = delete;
    CCacheScenario& operator=(const CCacheScenario&) = delete;

    // True while the cache is loaded and no expectation failed.
    bool Ok() const { return m_cache != nullptr && m_failures.empty(); }
    CRepositoryCache& Cache() { return *m_cache; }
    const CKRString& Folder() const { return m_folder; }
    // The mainline name, which is the path of the base branch's root.
    const CKRString& Mainline() const { return m_name; }

    // --- one call per operation; each returns whether the operation
    // answered expected and records a failure otherwise ---

    bool AddRepository(const CKRString& parentPath, const CKRString& name, int expected = 0,
                       const RepositoryOptions& options = RepositoryOptions());
    bool AddFile(const CKRString& path, const CKRString& name, const std::string& contents, int expected = 0,
                 const FileOptions& options = FileOptions());
    bool RenameItem(const CKRString& path, const CKRString& name, const CKRString& newName, int expected = 0,
                    uint32_t branch = 0, CRepositoryCacheCommitSession* session = nullptr);
    bool RenameBranch(const CKRString& oldName, const CKRString& newName, int expected = 0, uint32_t owner = 0);
    bool AddBranch(const CKRString& name, const CKRString& path, int expected = 0,
                   const BranchOptions& options = BranchOptions());
    bool DeleteBranch(const CKRString& name, bool destroy, int expected = 0, uint32_t owner = 0);
    // The imports of another system's history, by author at date.
    bool ImportFile(const CKRString& path, const CKRString& name, const std::string& contents,
                    const CVKDateTime& date, const CKRString& author, int expected = 0, uint32_t branch = 0);
    bool ImportCheckin(const CKRString& filePath, const std::string& contents, const CVKDateTime& date,
                       const CKRString& author, const CKRString& label = CKRString(), int expected = 0,
                       uint32_t branch = 0);
    bool ImportLabel(const CKRString& path, const CKRString& item, const CKRString& label, const CVKDateTime& date,
                     const CKRString& author, int expected = 0, uint32_t branch = 0);
    bool ImportBranch(const CKRString& name, const CKRString& path, const CVKDateTime& date, int expected = 0,
                      short type = eBranchTypeBaseline, uint32_t parent = 0);
    // Check-outs and check-ins of the file at filePath by user (contents
    // given in a memory file); a check-out of a kind other than plain names
    // the other branch and its version.
    bool Checkout(const CKRString& filePath, const CKRString& user, int expected = 0, uint32_t branch = 0,
                  CRepositoryCache::eCheckoutType type = CRepositoryCache::eCheckoutTypeNormal,
                  uint32_t otherBranch = 0, const CKRString& otherVersion = CKRString());
    bool Checkin(const CKRString& filePath, const CKRString& user, const std::string& contents, int expected = 0,
                 uint32_t branch = 0, CRepositoryCacheCommitSession* session = nullptr);
    // The contents of the file at filePath in branch (at version, else its
    // current one) as GetFileFromRepository hands them out, or
    // "<failed STATUS/ARCHIVE-CODE>" when it refuses. Records nothing.
    std::string Fetch(const CKRString& filePath, uint32_t branch = 0, const CKRString& version = CKRString());
    // Every byte of file, closed first and opened again for reading, or
    // "<unreadable>"; the file is closed again.
    static std::string ReadAll(CKRFile& file);
    // The id of the branch name (a workspace branch of owner), removed ones
    // included; all ones when there is none.
    uint32_t BranchID(const CKRString& name, uint32_t owner = 0) const;
    // Moves the fixed clock to now (nothing without a fixed clock).
    void SetNow(const CVKDateTime& now);
    // For an operation without a call of its own: compares got with expected
    // for the operation described by what.
    bool Expect(const std::string& what, int got, int expected);

    // --- checks of the whole mainline ---

    // The canonical text of everything the cache holds that its files
    // store: the branch list, the tree of every branch in the main cache (by id)
    // and the default-branch tree, the labels, the security overrides and
    // the pending changelists. Runtime state (locks, stamps, load marks,
    // the dynamic cache) is left out.
    static std::string Dump(const CRepositoryCache& cache);
    std::string Dump() const { return Dump(*m_cache); }
    // Closes the cache and loads a new one from the files; false (recorded)
    // when that fails.
    bool Reload();
    // Closes the cache (its files and the mainline's lock) until Reload.
    void Close() { m_cache.reset(); }
    // Points the closed scenario at a copy of its mainline in folder: the
    // next Reload loads that one.
    void UseFolder(const CKRString& folder) { m_folder = folder; }
    // Reload, comparing the dumps before and after; a difference is
    // recorded with both texts.
    bool ReloadAndCompare();
    // Closes the cache, runs program (the analyzer) with options followed
    // by the mainline folder in workingDirectory, and loads the cache
    // again.
    AnalyzerRun RunAnalyzer(const std::string& program, const std::vector<std::string>& options,
                            const std::string& workingDirectory);

    // The scenario: every step of the step table in order (see the .cpp
    // for what each makes). True when every operation answered as
    // expected.
    bool Play();

    // --- the steps of Play, in their order ---

    // Repositories three deep, made with their parents, and one more.
    bool StepRepositories();
    // 50 text and binary files over five repositories, two labels given at
    // the add.
    bool StepFiles();
    // An imported history: files added and checked in by their authors at
    // dates in the past, with labels on files and a repository.
    bool StepImportedHistory();
    // A file renamed twice and two repositories renamed, after the labels.
    bool StepRenames();
    // A baseline at a label, a workspace branch at a date before the
    // renames, a snapshot, an imported branch, a branch removed and a
    // branch destroyed.
    bool StepBranches();

    // Check-outs and check-ins: a text file checked out by two users and
    // merged, a change in a branch promoted into its parent with merge, and
    // a changelist whose check-ins run in the caller's commit session and
    // which is then committed.
    bool StepCheckoutsAndChangelists();

    // Shares, breaks, removals and rollbacks (CacheScenarioShares.cpp):
    // a repository shared recursively and files shared across
    // repositories, a share broken in one branch and one in all branches,
    // branches made after the shares, a file rolled back through a share,
    // a check-out undone, an event added, a file removed and brought back,
    // a repository removed and brought back, a file and a repository
    // destroyed.
    bool StepSharesAndRemovals();
    // The calls of that step, each checking the status.
    bool Share(const CKRString& sourcePath, const CKRString& targetPath, const std::vector<std::string>& names,
               bool recursive = false, int expected = 0);
    bool BreakShares(const CKRString& path, const std::vector<std::string>& names, bool allBranches,
                     int expected = 0);
    bool Delete(const CKRString& path, bool destroy, bool recursive = false, int expected = 0);
    bool Undelete(const CKRString& path, bool recursive = false, int expected = 0);
    bool Rollback(const CKRString& filePath, const CKRString& version = CKRString(), int expected = 0);
    bool UndoCheckout(const CKRString& filePath, const CKRString& user, int expected = 0);
    // Gives security every command on the whole mainline.
    static void GrantAll(CSCMNewSecurity& security, const CKRString& mainline);
    // File lists, labels and branch differences: the mainline listed, whole
    // trees, a file version and a pattern labelled, the labeled tree and a
    // saved filter listed, the base branch compared with "Beta"
    // (CacheScenarioListsAndLabels.cpp).
    bool StepListsLabelsAndDifferences();
    // Spring rebased from its changed parent, the rebase of main.c then
    // rolled back (CacheScenarioRebase.cpp).
    bool StepRebase();
    // Part of StepRebase: a file of Spring promoted into the parent and
    // changed again keeps that change through the next rebase; the file
    // the rebase removed in Spring comes back with its content.
    bool StepRebaseKeepsSpringsWork();
    // A workspace branch promoted into "Beta", "Beta" into the base, where
    // the promote of kept.txt is rolled back (CacheScenarioPromote.cpp).
    bool StepPromote();

    const std::vector<std::string>& Failures() const { return m_failures; }
    // Every failure, one per line.
    std::string FailureText() const;

    CKRString m_user{"admin"};                  // acting user of the operations
    CSCMOptions m_options;                      // server options of the adds
    CSCMWorkflowList m_workflows;               // workflows of the adds
    CSCMCustomFieldList m_customFields;         // custom fields of the adds
    CSCMCustomFieldValueList m_customValues;    // values given to the adds
    CVKDateTime m_fileDate;                     // the files' own date

private:
    class FixedClock;

    // The path under the mainline's root (the root for "").
    CKRString Under(const char* path) const;
    // A cache loaded over the folder; null (recorded) when that fails.
    std::unique_ptr<CRepositoryCache> OpenCache();

    std::unique_ptr<FixedClock> m_clock;        // the fixed clock, when asked for
    CKRString m_folder;                         // the mainline directory
    CKRString m_name;                           // the mainline name
    std::unique_ptr<CRepositoryCache> m_cache;  // loaded over the folder
    std::vector<std::string> m_failures;        // unmet expectations, in order
};
