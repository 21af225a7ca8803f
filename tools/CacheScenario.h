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
    // What the analyzer run gave: its exit code (-1 when it did not end
    // normally) and its standard output.
    using AnalyzerRun = ProgramRun;

    // Creates the mainline name (case-sensitive names when asked) in
    // folder, which must exist and hold no mainline, and loads a cache
    // over it. Ok() tells whether that worked.
    explicit CCacheScenario(const CKRString& folder, const CKRString& name = CKRString("Main"),
                            bool caseSensitive = false);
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
    // For an operation without a call of its own: compares got with expected
    // for the operation described by what.
    bool Expect(const std::string& what, int got, int expected);

    // --- checks of the whole mainline ---

    // The canonical text of everything the cache holds that its files
    // store: the branch list, the tree of every branch in the main cache
    // and the default-branch tree, the labels, the security overrides and
    // the pending changelists. Runtime state (locks, stamps, load marks,
    // the dynamic cache) is left out.
    static std::string Dump(const CRepositoryCache& cache);
    std::string Dump() const { return Dump(*m_cache); }
    // Closes the cache, loads a new one from the files and compares the
    // two dumps; a difference is recorded with both texts.
    bool ReloadAndCompare();
    // Closes the cache, runs program (the analyzer) with options followed
    // by the mainline folder in workingDirectory, and loads the cache
    // again.
    AnalyzerRun RunAnalyzer(const std::string& program, const std::vector<std::string>& options,
                            const std::string& workingDirectory);

    // The sample scenario: parents created with a new repository, 50 text
    // and binary files over four repositories, two labels given at add, a
    // file renamed twice and a repository renamed. True when every
    // operation answered as expected.
    bool PlaySample();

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
    // A cache loaded over the folder; null (recorded) when that fails.
    std::unique_ptr<CRepositoryCache> OpenCache();

    CKRString m_folder;                         // the mainline directory
    CKRString m_name;                           // the mainline name
    std::unique_ptr<CRepositoryCache> m_cache;  // loaded over the folder
    std::vector<std::string> m_failures;        // unmet expectations, in order
};
