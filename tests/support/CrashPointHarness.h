// The crash-point harness: a writer of stored files, ended by a crash at
// each of its steps.
//
// A row names a writer: how to lay down the old content, the write itself,
// how a reader sees the files (as a short text), and a second write that
// must work afterwards. For each step n the write runs in a forked child
// whose file seam ends it just before its n-th write, sync, link, rename or
// unlink in the row's folder; the parent then checks that a reader sees
// the old or the new content (never less), that whatever the crash left
// behind is recognisably a temporary and not data, and that the next write
// succeeds and is seen. Steps are tried until the child runs to its end.
//
// A folder type gives each row a fresh working folder: constructed empty,
// with Path(name) naming an entry inside it (Path("") the folder itself).
// Used by the shared table of tests/repodb/CrashPointTest.cpp and by the
// analyzer's repair crash test.
#pragma once

#include <gtest/gtest.h>

#include "KRFileFaults.h"
#include "KRLogSink.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

template <class Folder> struct CrashRow
{
    const char* name;
    std::function<void(Folder&)> prepare;             // lays down the old content
    std::function<void(Folder&)> write;               // the writer under test
    std::function<std::string(const Folder&)> read;   // what a reader sees
    std::function<bool(Folder&)> writeAgain;          // the next write after a crash
    // Besides the old and the new state, a state a crash may leave (empty: none).
    std::function<bool(const std::string&)> alsoAcceptable;
    // The state is a list of files ("entry;entry;..."), each of which must
    // be old or new on its own: a writer of several files, each replaced
    // whole.
    bool entryWise = false;
};

namespace crashpoints {

// What a reader returns for a file it cannot read.
inline const char* const kUnreadable = "<unreadable>";

// Every file under the folder, by path relative to it.
inline std::set<std::string> FilesUnder(const std::string& root)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.insert(std::filesystem::relative(entry.path(), root).string());
    return files;
}

// The entries of a state list.
inline std::set<std::string> Entries(const std::string& state)
{
    std::set<std::string> entries;
    std::stringstream in(state);
    for (std::string entry; std::getline(in, entry, ';');)
        entries.insert(entry);
    return entries;
}

// Every entry of state is an entry of the old or the new state.
inline bool EachEntryOldOrNew(const std::string& state, const std::string& oldState, const std::string& newState)
{
    const std::set<std::string> old = Entries(oldState);
    const std::set<std::string> fresh = Entries(newState);
    for (const std::string& entry : Entries(state)) {
        if (old.count(entry) == 0 && fresh.count(entry) == 0)
            return false;
    }
    return true;
}

// A name only a temporary, a savepoint or a staged copy has: no reader
// takes it for data. Archive files add work copies (".work", or a known
// file's name with a unique ".XXXXXX" suffix), backups (a "~." before a
// unique suffix), the pending copies of a commit session, the work
// directory's temporaries and the object lock of a writer that died. A
// journal (".jnl") is the record of a run a crash ended, which the next
// run finishes and removes.
inline bool IsTemporaryName(const std::string& name, const std::set<std::string>& known)
{
    if (name.find(".~") != std::string::npos || name.back() == '~')
        return true;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jnl") == 0)
        return true;
    if (name.rfind("workDir/", 0) == 0 || name.rfind("lockDir/", 0) == 0)
        return true;
    if (name.find("~pending/") != std::string::npos || name.find("~.") != std::string::npos ||
        (name.size() > 5 && name.compare(name.size() - 5, 5, ".work") == 0))
        return true;
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.size() - dot == 7 && known.count(name.substr(0, dot)) != 0;
}

// Runs the row's writer in a child that crashes at step n; the exit code
// of the child (kCrashExitCode when it crashed, 0 when it ran through).
template <class Folder> int RunWithCrashAt(const CrashRow<Folder>& row, Folder& folder, unsigned int step)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, folder.Path(""));
        row.write(folder);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Checks every row at every step up to mostSteps.
template <class Folder> void RunCrashRows(const std::vector<CrashRow<Folder>>& rows, unsigned int mostSteps)
{
    for (const CrashRow<Folder>& row : rows) {
        SCOPED_TRACE(row.name);

        // The old and the new content, and the files each leaves.
        std::string oldState, newState;
        std::set<std::string> knownFiles;
        {
            Folder folder;
            row.prepare(folder);
            oldState = row.read(folder);
            knownFiles = FilesUnder(folder.Path(""));
            row.write(folder);
            newState = row.read(folder);
            for (const std::string& name : FilesUnder(folder.Path("")))
                knownFiles.insert(name);
        }
        ASSERT_NE(oldState, newState) << "the write changes nothing a reader sees";
        ASSERT_NE(newState, kUnreadable);

        unsigned int step = 1;
        for (; step <= mostSteps; ++step) {
            SCOPED_TRACE(testing::Message() << "crash at step " << step);
            Folder folder;
            row.prepare(folder);
            const int exitCode = RunWithCrashAt(row, folder, step);
            ASSERT_TRUE(exitCode == 0 || exitCode == CKRFileFaults::kCrashExitCode) << exitCode;

            const std::string state = row.read(folder);
            EXPECT_TRUE(state == oldState || state == newState || (row.alsoAcceptable && row.alsoAcceptable(state)) ||
                        (row.entryWise && EachEntryOldOrNew(state, oldState, newState)))
                << "reader sees: " << state << "\nold: " << oldState << "\nnew: " << newState;
            for (const std::string& name : FilesUnder(folder.Path("")))
                EXPECT_TRUE(knownFiles.count(name) != 0 || IsTemporaryName(name, knownFiles)) << "left behind: " << name;
            EXPECT_TRUE(row.writeAgain(folder)) << "after the crash: " << row.read(folder);
            if (exitCode == 0)
                break;  // the writer ran through: every step was tried
        }
        EXPECT_GT(step, 1u) << "the writer took no step at all";
        EXPECT_LE(step, mostSteps) << "more steps than expected";
    }
}

}  // namespace crashpoints
