// The savepoint a replacement keeps: at every step one name holds the old
// file's bytes and one the older savepoint's, whether a crash ends the
// replacement there or that step fails; a restore from the savepoint never
// removes what it restores from; where no hard link can be made the
// savepoint is a synced copy; and what a cut replacement leaves is
// finished or removed by the next run.
#include "FileTestSupport.h"

#include "CrashPointHarness.h"
#include "KRFile.h"
#include "KRFileFaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

CKRString S(const std::string& text)
{
    return CKRString(text.c_str());
}

// The naming of the rows: "data.rpo" with its savepoint "data.rp~".
const std::vector<CKRFile::SavepointNaming> kNamings = {{".rpo", ".rp~"}, {"", "~"}};

struct Folder
{
    static constexpr bool kRestorableFromFiles = true;
    ScratchDir scratch;
    const std::string& Root() const { return scratch.path(); }
    std::string Path(const std::string& name) const { return scratch / name; }
    std::string Target() const { return Path("data.rpo"); }
    std::string Savepoint() const { return Path("data.rp~"); }
    std::string Waiting() const { return Path("data.rp~.~sp"); }
};

std::string Content(const std::string& path)
{
    return PathExists(path) ? ReadBytes(path) : std::string("<none>");
}

// Finishes what a cut replacement left in the folder, as the next run does.
bool FinishLeftovers(const std::string& folder)
{
    bool finished = true;
    for (const CKRFile::CutSavepoint& cut : CKRFile::FindCutSavepoints(S(folder), kNamings)) {
        CKRString reason;
        finished = CKRFile::FinishCutSavepoint(cut, reason) && finished;
    }
    return finished;
}

const char* const kNone = "<none>";

// One replacement of data.rpo keeping data.rp~: the bytes before (file and
// savepoint, kNone for no savepoint), the new content, and how it is
// written.
struct Replacement
{
    const char* name;
    std::string file;
    std::string savepoint;
    std::string content;
    bool prepared = false;     // the content is written to a file first
    bool noHardLinks = false;  // every link fails with EPERM

    bool Write(const Folder& folder, CKRFile::ReplaceOutcome& outcome) const
    {
        if (noHardLinks)
            CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM);
        CKRFile::ReplaceOptions options;
        options.ending = ".rpo";
        options.temporarySuffix = ".~po";
        options.savepointSuffix = ".rp~";
        options.refuseLinks = true;
        if (!prepared)
            return CKRFile::ReplaceContentsSafely(S(folder.Target()), content.data(),
                                                  static_cast<unsigned int>(content.size()), options, outcome);
        const std::string work = folder.Path("data.work");
        WriteBytes(work, content);
        const bool replaced = CKRFile::ReplaceContentsSafely(S(folder.Target()), S(work), options, outcome);
        if (!replaced)
            std::filesystem::remove(work);
        return replaced;
    }
    void Prepare(Folder& folder) const
    {
        WriteBytes(folder.Target(), file);
        if (savepoint != kNone)
            WriteBytes(folder.Savepoint(), savepoint);
    }
    // An older savepoint with no bytes holds nothing to keep.
    bool OlderHoldsBytes() const { return savepoint != kNone && !savepoint.empty(); }
    std::string NewState() const { return "file=" + content + ";savepoint=" + file; }
    // The file and its savepoint as before (an empty savepoint may be gone).
    bool IsOld(const Folder& folder) const
    {
        const std::string kept = Content(folder.Savepoint());
        return Content(folder.Target()) == file && (kept == savepoint || (savepoint.empty() && kept == kNone));
    }
    // What a reader sees before any run finishes a leftover: the file old
    // and its older savepoint there, or the file new and its old bytes in
    // the savepoint or waiting for it with the older savepoint still there.
    bool HoldsBoth(const Folder& folder) const
    {
        const std::string now = Content(folder.Target());
        const std::string kept = Content(folder.Savepoint());
        if (now == file)
            return kept == savepoint || (!OlderHoldsBytes() && (kept == kNone || kept == file));
        return now == content && (kept == file || (kept == savepoint && Content(folder.Waiting()) == file));
    }
    // The steps a replacement without faults takes: every operation that
    // asks the file seam.
    unsigned int Steps(unsigned int operations) const
    {
        Folder folder;
        Prepare(folder);
        uint64_t before = 0, after = 0;
        for (unsigned int op = 0; op < CKRFileFaults::kOperationCount; ++op)
            if ((operations & CKRFileFaults::Bit(static_cast<CKRFileFaults::Operation>(op))) != 0)
                before += CKRFileFaults::Count(static_cast<CKRFileFaults::Operation>(op));
        CKRFileFaultsScope scope;
        CKRFile::ReplaceOutcome outcome;
        EXPECT_TRUE(Write(folder, outcome));
        for (unsigned int op = 0; op < CKRFileFaults::kOperationCount; ++op)
            if ((operations & CKRFileFaults::Bit(static_cast<CKRFileFaults::Operation>(op))) != 0)
                after += CKRFileFaults::Count(static_cast<CKRFileFaults::Operation>(op));
        return static_cast<unsigned int>(after - before);
    }
};

const Replacement kRows[] = {
    {"an older savepoint that holds bytes", "old file", "older savepoint", "new content"},
    {"a restore from the savepoint", "damaged", "whole savepoint", "whole savepoint"},
    {"no savepoint yet", "old file", kNone, "new content"},
    {"an empty savepoint", "old file", "", "new content"},
    {"a prepared file", "old file", "older savepoint", "new content", true},
    {"no hard links", "old file", "older savepoint", "new content", false, true},
    {"no hard links, a prepared file", "old file", "older savepoint", "new content", true, true},
};

CrashRow<Folder> RowOf(const Replacement& replacement)
{
    return CrashRow<Folder>{
        replacement.name, [replacement](Folder& folder) { replacement.Prepare(folder); },
        [replacement](Folder& folder) {
            CKRFile::ReplaceOutcome outcome;
            EXPECT_TRUE(replacement.Write(folder, outcome)) << outcome.errorText.GetSafeStringPtr();
        },
        [replacement](const Folder& folder) {
            // Each state a crash leaves holds both before the next run
            // finishes it; after that the file and its savepoint are old or
            // new.
            if (!replacement.HoldsBoth(folder))
                return "lost: file=" + Content(folder.Target()) + ";savepoint=" + Content(folder.Savepoint()) +
                       ";waiting=" + Content(folder.Waiting());
            if (!FinishLeftovers(folder.Root()))
                return std::string("a leftover could not be finished");
            std::string state = "file=" + Content(folder.Target()) + ";savepoint=" + Content(folder.Savepoint());
            for (const std::string& name : crashpoints::FilesUnder(folder.Root()))
                if (name.find(".~sp") != std::string::npos || name.find(".~cp") != std::string::npos)
                    state += ";left " + name;
            return state;
        },
        [](Folder& folder) {
            CKRFile::ReplaceOutcome outcome;
            const std::string before = Content(folder.Target());
            const std::string content = "written again";
            const bool written = CKRFile::ReplaceContentsSafely(S(folder.Target()), content.data(),
                                                                static_cast<unsigned int>(content.size()),
                                                                CKRFile::ReplaceOptions{".rpo", ".~po", ".rp~"},
                                                                outcome);
            bool leftover = false;
            for (const std::string& name : crashpoints::FilesUnder(folder.Root()))
                leftover = leftover || name.find(".~sp") != std::string::npos;
            return written && !leftover && Content(folder.Target()) == content &&
                   Content(folder.Savepoint()) == before;
        },
        [replacement](const std::string& state) {
            // Without an older savepoint that holds bytes, a crash after the
            // savepoint's link leaves it beside the unchanged file, or before
            // it without the empty one.
            return !replacement.OlderHoldsBytes() && (state == "file=" + replacement.file + ";savepoint=" + replacement.file ||
                                                      state == "file=" + replacement.file + ";savepoint=" + kNone);
        }};
}

std::vector<CrashRow<Folder>> Rows()
{
    std::vector<CrashRow<Folder>> rows;
    for (const Replacement& replacement : kRows)
        rows.push_back(RowOf(replacement));
    return rows;
}

}  // namespace

// A crash at every step of the replacement: before the next run, the old
// file's bytes and the older savepoint's are each held by a name that is
// no temporary; the next run finishes or removes what is left.
TEST(FileSavepoint, ACrashAtEveryStepKeepsTheOldFileAndTheOlderSavepoint)
{
    crashpoints::RunCrashRows(Rows(), 40);
}

// One step failing (EIO), or every write from one step on (a full disk):
// a replacement that fails leaves the file and its savepoint as they were;
// one that succeeds has the old file as its savepoint, or says that it
// waits and the next run puts it there.
TEST(FileSavepoint, AFailingStepNeverLosesTheOlderSavepointNorCountsAsDone)
{
    const unsigned int full = CKRFileFaults::kCrashSteps | CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite);
    struct Fault
    {
        const char* name;
        unsigned int operations;
        int error;
        bool sticky;
    };
    const Fault faults[] = {{"EIO", CKRFileFaults::kCrashSteps, EIO, false},
                            {"ENOSPC", full & ~CKRFileFaults::Bit(CKRFileFaults::kUnlink), ENOSPC, true}};
    for (const Replacement& replacement : kRows) {
        for (const Fault& fault : faults) {
            const unsigned int steps = replacement.Steps(fault.operations);
            EXPECT_GT(steps, 2u) << replacement.name;
            for (unsigned int point = 1; point <= steps; ++point) {
                SCOPED_TRACE(std::string(replacement.name) + ", " + fault.name + " at point " + std::to_string(point));
                Folder folder;
                replacement.Prepare(folder);
                CKRFileFaultsScope scope;
                CKRFileFaults::FailAtNth(fault.operations, point, fault.error, folder.Root(), fault.sticky);
                CKRFile::ReplaceOutcome outcome;
                const bool replaced = replacement.Write(folder, outcome);
                CKRFileFaults::Reset();
                EXPECT_TRUE(replacement.HoldsBoth(folder));
                if (replaced && outcome.savepointError.IsEmpty()) {
                    EXPECT_EQ(Content(folder.Target()), replacement.content);
                    EXPECT_EQ(Content(folder.Savepoint()), replacement.file);
                } else if (replaced) {
                    EXPECT_STREQ(outcome.waitingSavepoint.GetSafeStringPtr(), folder.Waiting().c_str());
                } else {
                    EXPECT_TRUE(replacement.IsOld(folder));
                }
                EXPECT_TRUE(FinishLeftovers(folder.Root()));
                if (replaced) {
                    EXPECT_EQ("file=" + Content(folder.Target()) + ";savepoint=" + Content(folder.Savepoint()),
                              replacement.NewState());
                } else {
                    EXPECT_TRUE(replacement.IsOld(folder));
                }
                for (const std::string& name : crashpoints::FilesUnder(folder.Root()))
                    EXPECT_TRUE(name == "data.rpo" || name == "data.rp~") << "left " << name;
            }
        }
    }
}

// Where the file system makes no hard link, the savepoint is a synced copy
// of the old file with its mode; where the copy cannot be written either,
// nothing is replaced.
TEST(FileSavepoint, WithoutHardLinksTheSavepointIsACopyOrNothingIsReplaced)
{
    for (const bool diskFull : {false, true}) {
        Folder folder;
        WriteBytes(folder.Target(), "old file");
        ASSERT_EQ(chmod(folder.Target().c_str(), 0640), 0);
        WriteBytes(folder.Savepoint(), "older savepoint");
        CKRFileFaultsScope scope;
        CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM);
        if (diskFull)
            CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, folder.Savepoint() + ".~cp");  // the copy
        CKRFile::ReplaceOutcome outcome;
        const std::string content = "new content";
        const bool replaced = CKRFile::ReplaceContentsSafely(S(folder.Target()), content.data(),
                                                             static_cast<unsigned int>(content.size()),
                                                             CKRFile::ReplaceOptions{".rpo", ".~po", ".rp~"}, outcome);
        CKRFileFaults::Reset();
        EXPECT_EQ(replaced, !diskFull);
        EXPECT_EQ(Content(folder.Target()), diskFull ? "old file" : "new content");
        EXPECT_EQ(Content(folder.Savepoint()), diskFull ? "older savepoint" : "old file");
        EXPECT_EQ(ModeOf(folder.Savepoint()), diskFull ? ModeOf(folder.Savepoint()) : 0640u);
        EXPECT_EQ(crashpoints::FilesUnder(folder.Root()), (std::set<std::string>{"data.rp~", "data.rpo"}));
        if (diskFull) {
            EXPECT_EQ(outcome.failure, CKRFile::ReplaceOutcome::kPutInPlaceFailed);
        }
    }
}

// What a cut replacement can leave, and what the next run makes of it.
TEST(FileSavepoint, TheNextRunFinishesOrRemovesWhatACutReplacementLeft)
{
    struct Case
    {
        const char* what;
        std::function<void(const Folder&)> plant;
        std::string file, savepoint;  // after the finish ("<none>": gone)
        bool found;
    };
    const Case cases[] = {
        {"the old file waiting before the swap (a second name)",
         [](const Folder& f) { ASSERT_EQ(link(f.Target().c_str(), f.Waiting().c_str()), 0); }, "old file",
         "older savepoint", true},
        {"a copy of the old file waiting before the swap", [](const Folder& f) { WriteBytes(f.Waiting(), "old file"); },
         "old file", "older savepoint", true},
        {"the old file waiting after the swap",
         [](const Folder& f) {
             WriteBytes(f.Waiting(), "old file");
             WriteBytes(f.Target(), "new content");
         },
         "new content", "old file", true},
        {"a copy cut short", [](const Folder& f) { WriteBytes(f.Path("data.rp~.~cp"), "old f"); }, "old file",
         "older savepoint", true},
        {"the file gone: its newest state becomes the savepoint",
         [](const Folder& f) {
             WriteBytes(f.Waiting(), "old file");
             std::filesystem::remove(f.Target());
         },
         "<none>", "old file", true},
        {"a symbolic link of the waiting name is no leftover of ours",
         [](const Folder& f) { ASSERT_EQ(symlink("data.rpo", f.Waiting().c_str()), 0); }, "old file",
         "older savepoint", false},
        {"a name of no family", [](const Folder& f) { WriteBytes(f.Path("other.txt.~sp"), "x"); }, "old file",
         "older savepoint", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        Folder folder;
        WriteBytes(folder.Target(), "old file");
        WriteBytes(folder.Savepoint(), "older savepoint");
        row.plant(folder);
        const std::vector<CKRFile::CutSavepoint> found = CKRFile::FindCutSavepoints(S(folder.Root()), kNamings);
        ASSERT_EQ(found.size(), row.found ? 1u : 0u);
        if (row.found) {
            EXPECT_STREQ(found[0].target.GetSafeStringPtr(), folder.Target().c_str());
            EXPECT_STREQ(found[0].savepoint.GetSafeStringPtr(), folder.Savepoint().c_str());
            CKRString reason;
            EXPECT_TRUE(CKRFile::FinishCutSavepoint(found[0], reason)) << reason.GetSafeStringPtr();
        }
        EXPECT_EQ(Content(folder.Target()), row.file);
        EXPECT_EQ(Content(folder.Savepoint()), row.savepoint);
        EXPECT_TRUE(CKRFile::FindCutSavepoints(S(folder.Root()), kNamings).empty());
    }
}
