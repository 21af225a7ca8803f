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
// Rows, and the steps of a row when there are few rows, run side by side
// in forked workers; a restorable folder is prepared once and copied back
// before each step.
// Used by the shared table of tests/repodb/CrashPointTest.cpp and by the
// analyzer's crash tests.
#pragma once

#include <gtest/gtest.h>

#include "ForkedWorkers.h"
#include "KRFileFaults.h"
#include "KRLogSink.h"
#include "ScopedTempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        temporaries.Take();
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

// A folder type whose prepared state is its files under Root() and what
// the process holds in memory, with no descriptor left open on a file
// under Root(), says so with
//     static constexpr bool kRestorableFromFiles = true;
// Such a row is prepared once per stripe of its steps and its files are
// restored from a copy before each step; memory needs no restoring, since
// each step runs in a child forked from the prepared process. Any other
// folder is made and prepared afresh for each step.
template <class Folder, class = void> struct RestorableFromFiles : std::false_type
{
};
template <class Folder>
struct RestorableFromFiles<Folder, std::void_t<decltype(Folder::kRestorableFromFiles)>>
    : std::bool_constant<Folder::kRestorableFromFiles>
{
};

// A fresh folder of its own under TMPDIR (or /tmp), removed with its
// contents.
class SnapshotFolder
{
public:
    std::string Path(const std::string& name) const { return m_folder.path() + "/" + name; }
    bool ok() const { return m_folder.ok(); }

private:
    testsupport::ScopedTempDir m_folder{"crashrow-"};
};

// Copies the regular file source to target (which must not exist) extent
// by extent: the holes of a sparse file stay holes, so a file padded past
// 4 GiB costs what its data costs.
inline bool CopySparseFile(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat status {};
    bool copied = out >= 0 && ::fstat(in, &status) == 0;
    std::vector<char> block(1 << 16);
    for (off_t at = 0; copied && at < status.st_size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0)
            break;  // only a hole up to the end
        off_t end = ::lseek(in, data, SEEK_HOLE);
        end = end < 0 || end > status.st_size ? status.st_size : end;
        for (at = data; copied && at < end;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(block.size())));
            const ssize_t got = ::pread(in, block.data(), want, at);
            copied = got > 0 && ::pwrite(out, block.data(), static_cast<size_t>(got), at) == got;
            at += got > 0 ? got : 0;
        }
    }
    copied = copied && ::ftruncate(out, status.st_size) == 0;
    ::close(in);
    if (out >= 0)
        ::close(out);
    return copied;
}

// Copies the tree at from to to (which must not exist): modes, times,
// symbolic links, hard links and the holes of sparse files as they stand.
// False when something could not be copied.
inline bool CopyTree(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    std::map<std::pair<dev_t, ino_t>, std::string> linked;  // first copy of a file with several names
    std::vector<std::pair<std::string, struct stat>> directories;
    std::function<bool(const std::string&, const std::string&)> copy = [&](const std::string& source,
                                                                          const std::string& target) {
        struct stat status {};
        if (::lstat(source.c_str(), &status) != 0)
            return false;
        if (S_ISLNK(status.st_mode)) {
            std::error_code error;
            fs::copy_symlink(source, target, error);
            return !error;
        }
        if (S_ISDIR(status.st_mode)) {
            if (::mkdir(target.c_str(), 0700) != 0)
                return false;
            for (const auto& entry : fs::directory_iterator(source))
                if (!copy(entry.path().string(), target + "/" + entry.path().filename().string()))
                    return false;
            directories.emplace_back(target, status);
            return true;
        }
        if (!S_ISREG(status.st_mode))
            return true;  // a FIFO or socket left by a test is no stored data
        if (status.st_nlink > 1) {
            const auto first = linked.find({status.st_dev, status.st_ino});
            if (first != linked.end())
                return ::link(first->second.c_str(), target.c_str()) == 0;
            linked[{status.st_dev, status.st_ino}] = target;
        }
        if (!CopySparseFile(source, target))
            return false;
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        return ::chmod(target.c_str(), status.st_mode & 07777) == 0 &&
               ::utimensat(AT_FDCWD, target.c_str(), times, 0) == 0;
    };
    if (!copy(from, to))
        return false;
    // Folders last: their times change as their entries are made.
    for (auto folder = directories.rbegin(); folder != directories.rend(); ++folder) {
        const struct timespec times[2] = {folder->second.st_atim, folder->second.st_mtim};
        ::chmod(folder->first.c_str(), folder->second.st_mode & 07777);
        ::utimensat(AT_FDCWD, folder->first.c_str(), times, 0);
    }
    return true;
}

// Makes the folder at root hold exactly the tree of snapshot again.
inline bool RestoreTree(const std::string& snapshot, const std::string& root)
{
    std::error_code error;
    std::filesystem::remove_all(root, error);
    return !error && CopyTree(snapshot, root);
}

// Puts a folder back to a snapshot again and again, copying only what a
// run changed since the last time: a file whose inode and change time are
// those it had when it was put back holds what it held then, since every
// write, truncation, link, unlink of another name, rename and mode change
// moves the change time. A snapshot holding hard or symbolic links is
// copied whole each time (a copied file cannot keep the link of a name the
// run left alone). Used by sweeps that put one prepared folder back before
// each of hundreds of points.
class TreeRestorer
{
public:
    TreeRestorer(std::string snapshot, std::string root) : m_snapshot(std::move(snapshot)), m_root(std::move(root))
    {
        m_plain = Scan(m_snapshot, "");
    }
    TreeRestorer(const TreeRestorer&) = delete;
    TreeRestorer& operator=(const TreeRestorer&) = delete;

    // Makes root hold exactly the tree of the snapshot again; false when it
    // could not.
    bool Restore()
    {
        const bool done = m_plain && !m_marks.empty() ? Update() : RestoreTree(m_snapshot, m_root);
        if (!done && !(m_plain && RestoreTree(m_snapshot, m_root)))
            return false;
        m_marks.clear();
        for (const std::string& name : m_files) {
            struct stat status {};
            if (::lstat((m_root + "/" + name).c_str(), &status) != 0)
                return false;
            m_marks[name] = Mark{status.st_ino, status.st_ctim};
        }
        return true;
    }

private:
    struct Mark
    {
        ino_t inode;
        struct timespec changed;
    };

    // Lists the snapshot's folders and files; false when it holds anything
    // else or a file with several names.
    bool Scan(const std::string& folder, const std::string& relative)
    {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        m_folders.emplace_back(relative, status);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = relative + (relative.empty() ? "" : "/") + entry.path().filename().string();
            struct stat item {};
            if (::lstat(entry.path().c_str(), &item) != 0)
                return false;
            if (S_ISDIR(item.st_mode)) {
                if (!Scan(entry.path().string(), name))
                    return false;
            } else if (S_ISREG(item.st_mode) && item.st_nlink == 1) {
                m_files.insert(name);
            } else {
                return false;
            }
        }
        return true;
    }

    // Removes what the run changed or added under root, then copies back
    // what is missing and sets the folders' modes and times.
    bool Update()
    {
        std::set<std::string> folders;
        for (const auto& [name, status] : m_folders)
            folders.insert(name);
        std::vector<std::string> stale;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(m_root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string name = std::filesystem::relative(it->path(), m_root).string();
            struct stat status {};
            if (::lstat(it->path().c_str(), &status) != 0)
                return false;
            if (S_ISDIR(status.st_mode)) {
                if (folders.count(name) == 0) {
                    stale.push_back(name);
                    it.disable_recursion_pending();
                }
                continue;
            }
            const auto mark = m_marks.find(name);
            const bool unchanged = S_ISREG(status.st_mode) && mark != m_marks.end() &&
                                   mark->second.inode == status.st_ino &&
                                   mark->second.changed.tv_sec == status.st_ctim.tv_sec &&
                                   mark->second.changed.tv_nsec == status.st_ctim.tv_nsec;
            if (!unchanged)
                stale.push_back(name);
        }
        if (error)
            return false;
        for (const std::string& name : stale) {
            std::filesystem::remove_all(m_root + "/" + name, error);
            if (error)
                return false;
        }
        for (const auto& [name, status] : m_folders) {
            const std::string target = m_root + (name.empty() ? "" : "/" + name);
            if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        for (const std::string& name : m_files) {
            const std::string source = m_snapshot + "/" + name;
            const std::string target = m_root + "/" + name;
            struct stat status {};
            if (::lstat(target.c_str(), &status) == 0)
                continue;
            if (::lstat(source.c_str(), &status) != 0 || !CopySparseFile(source, target))
                return false;
            const struct timespec times[2] = {status.st_atim, status.st_mtim};
            if (::chmod(target.c_str(), status.st_mode & 07777) != 0 ||
                ::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
                return false;
        }
        // Folders last, deepest first: their times change as their entries are made.
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder) {
            const std::string target = m_root + (folder->first.empty() ? "" : "/" + folder->first);
            const struct timespec times[2] = {folder->second.st_atim, folder->second.st_mtim};
            ::chmod(target.c_str(), folder->second.st_mode & 07777);
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
        return true;
    }

    std::string m_snapshot;                                       // the prepared tree
    std::string m_root;                                           // the folder put back
    bool m_plain = false;                                         // only folders and files of one name each
    std::vector<std::pair<std::string, struct stat>> m_folders;   // relative path ("" the root), parents first
    std::set<std::string> m_files;                                // relative paths of the snapshot's files
    std::map<std::string, Mark> m_marks;                          // root's files as last put back
};

// What one row expects of a crash.
template <class Folder> struct RowExpectations
{
    std::string oldState;
    std::string newState;
    std::set<std::string> knownFiles;
};

// One step in a process of its own, so that the checks and the next write
// start from the prepared memory as well as the prepared files. Bit 0 of
// the exit code: a check failed; bit 1: the writer ran through.
template <class Folder>
int CheckStepInChild(const CrashRow<Folder>& row, Folder& folder, const RowExpectations<Folder>& expected,
                     unsigned int step)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        bool ranThrough = false;
        [&] {
            SCOPED_TRACE(testing::Message() << "crash at step " << step);
            const int exitCode = RunWithCrashAt(row, folder, step);
            ASSERT_TRUE(exitCode == 0 || exitCode == CKRFileFaults::kCrashExitCode) << exitCode;
            ranThrough = exitCode == 0;
            const std::string state = row.read(folder);
            EXPECT_TRUE(state == expected.oldState || state == expected.newState ||
                        (row.alsoAcceptable && row.alsoAcceptable(state)) ||
                        (row.entryWise && EachEntryOldOrNew(state, expected.oldState, expected.newState)))
                << "reader sees: " << state << "\nold: " << expected.oldState << "\nnew: " << expected.newState;
            for (const std::string& name : FilesUnder(folder.Path("")))
                EXPECT_TRUE(expected.knownFiles.count(name) != 0 || IsTemporaryName(name, expected.knownFiles))
                    << "left behind: " << name;
            EXPECT_TRUE(row.writeAgain(folder)) << "after the crash: " << row.read(folder);
        }();
        fflush(nullptr);
        _exit((testing::Test::HasFailure() ? 1 : 0) | (ranThrough ? 2 : 0));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// Whether a descriptor of this process is open on a file under root: a
// folder restored from its copy would leave it on a file that is gone.
inline bool HoldsFileUnder(const std::string& root)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.size() > root.size() && target.compare(0, root.size(), root) == 0 && target[root.size()] == '/')
            return true;
    }
    return false;
}

// Steps first, first + stride, ... until the writer runs through or the
// step passes mostSteps. The step at which it ran through (0: none);
// failed tells whether a check failed.
template <class Folder>
unsigned int RunStepStripe(const CrashRow<Folder>& row, const RowExpectations<Folder>& expected, unsigned int first,
                           unsigned int stride, unsigned int mostSteps, bool& failed)
{
    failed = false;
    if constexpr (RestorableFromFiles<Folder>::value) {
        Folder folder;
        SnapshotFolder saved;
        const std::string snapshot = saved.Path("prepared");
        row.prepare(folder);
        if (HoldsFileUnder(folder.Root())) {
            ADD_FAILURE() << "the prepared folder has files open: it cannot be restored from a copy";
            failed = true;
            return 0;
        }
        if (!saved.ok() || !CopyTree(folder.Root(), snapshot)) {
            ADD_FAILURE() << "the prepared folder could not be copied";
            failed = true;
            return 0;
        }
        for (unsigned int step = first; step <= mostSteps; step += stride) {
            if (step != first && !RestoreTree(snapshot, folder.Root())) {
                ADD_FAILURE() << "the prepared folder could not be restored";
                failed = true;
                return 0;
            }
            const int outcome = CheckStepInChild(row, folder, expected, step);
            failed = failed || (outcome & 1) != 0;
            if ((outcome & 2) != 0)
                return step;
        }
    } else {
        for (unsigned int step = first; step <= mostSteps; step += stride) {
            Folder folder;
            row.prepare(folder);
            const int outcome = CheckStepInChild(row, folder, expected, step);
            failed = failed || (outcome & 1) != 0;
            if ((outcome & 2) != 0)
                return step;
        }
    }
    return 0;
}

// The old and the new content of a row, and the files each leaves; false
// (with a failure) when the write changes nothing a reader sees.
template <class Folder> bool FindExpectations(const CrashRow<Folder>& row, RowExpectations<Folder>& expected)
{
    Folder folder;
    row.prepare(folder);
    expected.oldState = row.read(folder);
    expected.knownFiles = FilesUnder(folder.Path(""));
    row.write(folder);
    expected.newState = row.read(folder);
    for (const std::string& name : FilesUnder(folder.Path("")))
        expected.knownFiles.insert(name);
    EXPECT_NE(expected.oldState, expected.newState) << "the write changes nothing a reader sees";
    EXPECT_NE(expected.newState, kUnreadable);
    return expected.oldState != expected.newState && expected.newState != kUnreadable;
}

// What one stripe of a row's steps found, in memory shared with the
// parent.
struct StripeOutcome
{
    uint32_t ranThroughAt;  // the step the writer ran through at, 0 none
    uint32_t checked;       // the stripe ran its steps
};

// Checks every row at every step up to mostSteps, side by side in
// forkedworkers::WorkerCount() forked workers. Each row's steps are split
// into stripes, just enough of them to keep every worker busy (one per
// row when there are more rows than workers): stripe s of S takes steps
// s + 1, s + 1 + S, ... and goes on until the writer runs through at one
// of its steps, so that every step before the first such step is tried by
// some stripe. A worker takes the next stripe not yet taken.
template <class Folder> void RunCrashRows(const std::vector<CrashRow<Folder>>& rows, unsigned int mostSteps)
{
    const unsigned int rowCount = static_cast<unsigned int>(rows.size());
    const unsigned int stripes = std::max(1u, forkedworkers::WorkerCount() / std::max(rowCount, 1u));
    forkedworkers::SharedArray<StripeOutcome> outcomes(rowCount * stripes);
    ASSERT_TRUE(outcomes.ok()) << "no memory to share with the workers";
    forkedworkers::ForEachCase(rowCount * stripes, [&](unsigned int task) {
        const CrashRow<Folder>& row = rows[task / stripes];
        SCOPED_TRACE(row.name);
        RowExpectations<Folder> expected;
        if (!FindExpectations(row, expected))
            return;
        bool failed = false;
        outcomes[task].ranThroughAt = RunStepStripe(row, expected, task % stripes + 1, stripes, mostSteps, failed);
        outcomes[task].checked = 1;
        EXPECT_FALSE(failed) << "a crash step failed its checks (see above)";
    });
    for (unsigned int r = 0; r < rowCount; ++r) {
        SCOPED_TRACE(rows[r].name);
        unsigned int ranThroughAt = 0;
        bool checked = true;
        for (unsigned int s = 0; s < stripes; ++s) {
            const StripeOutcome& outcome = outcomes[r * stripes + s];
            checked = checked && outcome.checked != 0;
            if (outcome.ranThroughAt != 0 && (ranThroughAt == 0 || outcome.ranThroughAt < ranThroughAt))
                ranThroughAt = outcome.ranThroughAt;
        }
        if (!checked)
            continue;  // its worker reported why
        EXPECT_NE(ranThroughAt, 0u) << "more steps than expected";
        EXPECT_GT(ranThroughAt, 1u) << "the writer took no step at all";
    }
}

}  // namespace crashpoints
