// The archive info file: the first save against a golden file, revision
// numbers, the data file segment of a new delta, labels on older
// revisions, commit and revert, the pending copy, and reading revisions
// across scan windows.
#include "ArchiveTestUtil.h"

#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace archive_test;

namespace {

// 2021-03-04 17:05:06 GMT.
constexpr int64_t kInstant = 1614877506;

// Only the permission bits are kept, so the result compares directly with 0400. A file that does
// not exist gives -1, which no mode can equal.
int ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

// Saves revisions 1.1, 1.2, ... of "f.c" in dir, one per label.
void SaveRevisions(const ScratchDir& dir, CSCMArchiveInfoFile& info, int count)
{
    // The first two saves both start from 1.1: the first creates that revision and the second
    // follows it with 1.2. After that each save starts from the number the one before was given.
    std::string from = "1.1";
    for (int i = 1; i <= count; ++i) {
        PrepareSave(info, from, "", "comment of revision " + std::to_string(i), static_cast<uint32_t>(i));
        // A failed ASSERT leaves this helper only. The calling test runs on and finds fewer
        // revisions than it expects.
        ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "delta"), 0);
        from = Str(info.m_newRevisionNum);
    }
}

std::vector<std::string> Versions(CSCMArchiveInfoFile& info, const ScratchDir& dir)
{
    std::vector<std::string> versions;
    // A failure is reported here but does not stop the caller, which then gets an empty vector if
    // there is no list.
    EXPECT_EQ(info.getAvailableRevisions(S("f.c"), S(dir.Path() + "/")), 0);
    for (unsigned int i = 1; info.getVersionList() != nullptr && i <= info.getVersionList()->GetCount(); ++i)
        versions.push_back(Str(*info.getVersionList()->GetStringAt(i)));
    return versions;
}

}  // namespace

TEST(ArchiveInfoFile, FirstSaveIsByteIdenticalToTheGoldenFile)
{
    // Pins clock, zone and locale, on which the bytes of the file could depend. The dates count
    // seconds from year 0 in GMT, so the archive date is kInstant + 62167219200 = 63782096706, and
    // the zone EST5 must not shift it.
    PinnedEnvironment pinned(kInstant, "EST5", "C");
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    info.m_originalName = S("x");
    info.setRevisionNum(S("1.1"));
    info.setParentRevisionNum(S("-1"));
    info.m_newVersionFlags = 0;
    info.setAuthor(S("alice"));
    info.setLabel(S(""));
    info.setComment(S("first"));
    info.m_action = 1;
    info.m_fileType = kFileTypeASCII;
    info.m_fileSize = 5;
    // The CRC-32 of "hello", 0x3610A686. The golden text has the same number as Delta CRC, because
    // the delta consists of the same five bytes.
    info.m_fileCRC = 907060870;
    info.m_archiveDate = info.m_actionDate = NowSeconds();
    // A minute before the archive date, so the two date lines differ and could not be swapped
    // unnoticed.
    info.m_clientDate = NowSeconds() - 60;
    ASSERT_EQ(SaveAndCommit(info, dir.Path(), "x", "hello"), 0);

    // Two ways of writing nothing have to be kept apart: an empty label or repo version becomes
    // $NULL$, while the previous version and the next branch number keep their key and two blanks.
    // Fields that were not set, such as the change list and the text CRC, have no line.
    const std::string golden =
        "SCM Version:  0.4\n"
        "Original Name:  x\n"
        "/*/*/*/*/*/DH 1/*/*/*/*/*/\n"
        "Current Version:  1.1\n"
        "Parent Version:  -1\n"
        "Repo Version:  $NULL$\n"
        "Previous Version:  \n"
        "Archive Date:  63782096706.000000\n"
        "Client Date:  63782096646.000000\n"
        "Next Branch Number:  \n"
        "File Size:  5\n"
        "File CRC:  907060870\n"
        "Version Offset:  0\n"
        "Version Index:  0\n"
        "Delta Size:  5\n"
        "Delta CRC:  907060870\n"
        "Delta Flags:  0\n"
        "File Type:  ASCII\n"
        "Action::  1\n"
        "Author:  alice\n"
        "Action Date:  63782096706.000000\n"
        "Labels:  $NULL$\n"
        "Comments:  first\n"
        "*/*/*/*/*/*DH 2*/*/*/*/*/*\n";
    EXPECT_EQ(ReadAll(dir.Path("x.info")), golden);
    EXPECT_EQ(ModeOf(dir.Path("x.info")), 0400);
    // Just the delta the helper wrote and the info file may remain, with no work copy or backup
    // beside them.
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"delta.tmp", "x.info"}));
}

TEST(ArchiveInfoFile, NewRevisionNumbers)
{
    struct Case
    {
        const char* revision;
        const char* parent;
        // 0 takes the next free number on the same line, 1 opens a branch, 2 also makes the new
        // number its own parent, and 3 keeps the revision as it was set.
        int flags;
        const char* nextBranch;
        std::vector<std::string> taken;
        const char* expected;
        const char* parentAfter;
        const char* nextBranchAfter;
    };
    const Case cases[] = {
        {"1.3", "1.3", 0, "", {"1.4", "1.5"}, "1.6", "1.3", ""},
        {"1.3", "1.3", 0, "", {}, "1.4", "1.3", ""},
        {"1.3", "1.3", 1, "1", {"1.3.1.1"}, "1.3.2.1", "1.3", "2"},
        {"1.3", "1.3", 1, "1", {}, "1.3.1.1", "1.3", "1"},
        {"1.3", "1.3", 1, "", {}, "1.3.1.1", "1.3", "1"},
        {"1.3", "1.3", 2, "", {}, "1.4", "1.4", ""},
        {"1.3.2.1", "1.3.2.1", 0, "", {"1.3.2.2"}, "1.3.2.3", "1.3.2.1", ""},
        {"1.1", "-1", 3, "", {}, "1.1", "-1", ""},
        {"7", "7", 0, "", {"8"}, "9", "7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision) + " flags " + std::to_string(c.flags));
        CSCMArchiveInfoFile info;
        info.setRevisionNum(S(c.revision));
        info.setParentRevisionNum(S(c.parent));
        info.setAvailableBranchNum(S(c.nextBranch));
        // Without taken numbers the list stays null, so these rows also cover a calculation that
        // has no list at all.
        if (!c.taken.empty()) {
            info.m_versions = new CKRStringList();
            for (const std::string& t : c.taken)
                info.m_versions->AddStringToList(t.c_str());
        }
        // This call has to come first, since it also updates the parent and the next branch number
        // checked below.
        EXPECT_EQ(Str(info.calcNewVersionNumber(c.flags)), c.expected);
        EXPECT_EQ(Str(info.m_parentRevisionNum), c.parentAfter);
        EXPECT_EQ(Str(info.m_nextBranchNum), c.nextBranchAfter);
    }
}

TEST(ArchiveInfoFile, NewDeltaGoesToTheSegmentWithRoom)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, off_t>> files;  // data file and segments with sizes
        unsigned int index;
        unsigned int offset;
        const char* dataFile;
    };
    // Index 0 is the data file itself, and the offset is the chosen file's size before the save.
    // 0x1FFFFFFF, one byte short of 512 MiB, already counts as full. In the third row segment 1
    // has room as well, yet the delta goes to segment 2, the last one present.
    const Case cases[] = {
        {"small data file", {{"f.c", 100}}, 0, 100, "f.c"},
        {"full data file", {{"f.c", 0x1FFFFFFF}}, 1, 0, "f.c.d~1-"},
        {"segment 2 has room", {{"f.c", 0x1FFFFFFF}, {"f.c.d~1-", 10}, {"f.c.d~2-", 100}}, 2, 100, "f.c.d~2-"},
        {"segment 1 full", {{"f.c", 0x1FFFFFFF}, {"f.c.d~1-", 0x1FFFFFFF}}, 2, 0, "f.c.d~2-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, size] : c.files) {
            WriteAll(dir.Path(name), "");
            // Only the size matters to the choice of segment, so growing an empty file this way
            // avoids writing half a gigabyte of data.
            ASSERT_EQ(truncate(dir.Path(name).c_str(), size), 0);  // sparse
        }
        CSCMArchiveInfoFile info;
        PrepareSave(info, "1.1", "", "c");
        ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "d"), 0);
        EXPECT_EQ(Str(info.dataPath()), dir.Path(c.dataFile));

        // A second object reads the info file, so the values checked come from the header on disk
        // and not from the memory of the object that saved.
        CSCMArchiveInfoFile reader;
        reader.setRevisionNum(S("1.1"));
        ASSERT_EQ(reader.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), 0);
        EXPECT_EQ(reader.m_versionIndex, c.index);
        EXPECT_EQ(reader.m_versionOffset, c.offset);
        EXPECT_EQ(reader.m_deltaSize, 1u);
    }
}

TEST(ArchiveInfoFile, LabelOnAnOlderRevisionIsRefusedWithNothingLeftBehind)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    PrepareSave(info, "1.1", "Rel", "first");
    ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "a"), 0);
    const std::string before = ReadAll(dir.Path("f.c.info"));
    const std::vector<std::string> files = Listing(dir.Path());

    // Differs from the first label in case only, which must still count as the same label.
    PrepareSave(info, "1.1", "rel", "second");
    CKRFile delta(S(dir.Path("delta.tmp")));
    // The refusal comes from saveRevision itself, before any commit, so the info file has not been
    // touched and there is nothing to revert. The work file must be gone, and its name cleared as
    // well.
    EXPECT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), -9009);
    EXPECT_TRUE(info.m_workFile.IsEmpty());
    EXPECT_EQ(ReadAll(dir.Path("f.c.info")), before);
    EXPECT_EQ(Listing(dir.Path()), files);

    // Allowed to move, the label leaves the older revision.
    info.m_labelMayMove = true;
    PrepareSave(info, "1.1", "rel", "second");
    ASSERT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), 0);
    ASSERT_EQ(info.commitRevision(), 0);
    // The commit leaves a backup of the old info file, which would otherwise show up in the
    // listing compared below.
    info.removeBackupFile();
    const std::string after = ReadAll(dir.Path("f.c.info"));
    EXPECT_EQ(after.find("Labels:  Rel\n"), std::string::npos);
    // The older revision keeps its Labels line with $DELETED$ as the value, and its comment is
    // unchanged. The parser makes no event from such a label.
    EXPECT_NE(after.find("Labels:  $DELETED$\nComments:  first\n"), std::string::npos);
    EXPECT_NE(after.find("Labels:  rel\nComments:  second\n"), std::string::npos);
    EXPECT_EQ(Listing(dir.Path()), files);
}

TEST(ArchiveInfoFile, CommitThenRevertRestoresTheFileByteForByte)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    SaveRevisions(dir, info, 2);
    const std::string before = ReadAll(dir.Path("f.c.info"));
    const std::vector<std::string> files = Listing(dir.Path());

    PrepareSave(info, "1.2", "", "third");
    CKRFile delta(S(dir.Path("delta.tmp")));
    ASSERT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), 0);
    EXPECT_EQ(ReadAll(dir.Path("f.c.info")), before);  // only the work copy changed
    ASSERT_EQ(info.commitRevision(), 0);
    EXPECT_NE(ReadAll(dir.Path("f.c.info")), before);
    // Until it is removed, the backup holds the exact content from before the commit. It is what
    // the revert puts back.
    EXPECT_EQ(ReadAll(Str(info.m_backupFile)), before);
    ASSERT_EQ(info.revertRevision(), 0);
    EXPECT_EQ(ReadAll(dir.Path("f.c.info")), before);
    // The restored file has to be read-only again, as it is after a commit.
    EXPECT_EQ(ModeOf(dir.Path("f.c.info")), 0400);
    // The name is cleared together with the file, so the object no longer points to a backup that
    // has gone.
    EXPECT_TRUE(info.m_backupFile.IsEmpty());
    EXPECT_EQ(Listing(dir.Path()), files);

    // The first save writes the new file under a work name; it appears
    // whole at the commit, and reverting after the commit deletes it.
    CSCMArchiveInfoFile fresh;
    PrepareSave(fresh, "1.1", "", "c");
    ASSERT_EQ(fresh.saveRevision(S("g.c"), S(dir.Path() + "/"), delta), 0);
    EXPECT_FALSE(Exists(dir.Path("g.c.info")));
    // Reverting before the commit just discards the work file, since no info file under the real
    // name exists yet.
    ASSERT_EQ(fresh.revertRevision(), 0);
    EXPECT_EQ(Listing(dir.Path()), files);
    // The same object is prepared and saved once more, so a revert must leave it fit for use.
    PrepareSave(fresh, "1.1", "", "c");
    ASSERT_EQ(fresh.saveRevision(S("g.c"), S(dir.Path() + "/"), delta), 0);
    ASSERT_EQ(fresh.commitRevision(), 0);
    EXPECT_EQ(ModeOf(dir.Path("g.c.info")), 0400);
    EXPECT_NE(ReadAll(dir.Path("g.c.info")).find("Current Version:  1.1\n"), std::string::npos);
    ASSERT_EQ(fresh.revertRevision(), 0);
    EXPECT_EQ(Listing(dir.Path()), files);
}

TEST(ArchiveInfoFile, PendingCopyIsPutInPlaceOrRemoved)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.Path("~pending").c_str(), 0770), 0);
    CSCMArchiveInfoFile info;
    CKRFile delta(S(dir.Path("delta.tmp")));
    // No SaveAndCommit has run in this directory, so the test has to write the delta file itself.
    WriteAll(dir.Path("delta.tmp"), "d");

    // No info file yet: the pending copy goes in place without a backup.
    PrepareSave(info, "1.1", "", "c");
    ASSERT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), 0);
    // Queues the saved copy under ~pending instead of committing it. Until commitpendingRevision
    // moves it, the real name must not show the new revision.
    ASSERT_EQ(info.qpendingRevision(S("f.c"), S(dir.Path() + "/")), 0);
    EXPECT_FALSE(Exists(dir.Path("f.c.info")));
    const std::string pending = ReadAll(dir.Path("~pending/f.c.info"));
    ASSERT_EQ(info.commitpendingRevision(S("f.c"), S(dir.Path() + "/")), 0);
    // Nothing was replaced, so there is no backup, and an empty name says so.
    EXPECT_TRUE(info.m_backupFile.IsEmpty());
    EXPECT_EQ(ReadAll(dir.Path("f.c.info")), pending);
    EXPECT_FALSE(Exists(dir.Path("~pending/f.c.info")));

    // With an info file: a unique backup holds the old content.
    PrepareSave(info, "1.1", "", "second");
    ASSERT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), 0);
    ASSERT_EQ(info.qpendingRevision(S("f.c"), S(dir.Path() + "/")), 0);
    ASSERT_EQ(info.commitpendingRevision(S("f.c"), S(dir.Path() + "/")), 0);
    // The backup is compared with the copy committed first, which is the content that this second
    // commit replaced.
    EXPECT_EQ(ReadAll(Str(info.m_backupFile)), pending);
    EXPECT_EQ(Str(info.m_backupFile).rfind(dir.Path("f.c.inf~."), 0), 0u);
    info.removeBackupFile();

    // A queued copy dropped by the session.
    PrepareSave(info, "1.2", "", "third");
    ASSERT_EQ(info.saveRevision(S("f.c"), S(dir.Path() + "/"), delta), 0);
    ASSERT_EQ(info.qpendingRevision(S("f.c"), S(dir.Path() + "/")), 0);
    EXPECT_EQ(info.removePendingFile(S("f.c"), S(dir.Path() + "/")), 0);
    // The first call has deleted the queued copy, so the second reports that there is none.
    EXPECT_EQ(info.removePendingFile(S("f.c"), S(dir.Path() + "/")), -9506);
    // The dropped third save leaves no trace, and the list ends with the second revision.
    EXPECT_EQ(Versions(info, dir), (std::vector<std::string>{"1.1", "1.2"}));
}

TEST(ArchiveInfoFile, RevisionsAreListedAndReadThroughTheVersionsList)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    SaveRevisions(dir, info, 3);
    EXPECT_EQ(Versions(info, dir), (std::vector<std::string>{"1.1", "1.2", "1.3"}));

    CSCMArchiveInfoFile reader;
    // With a list in place of a revision number, one call collects the events of the three
    // revisions, one for each save.
    reader.m_versions = new CKRStringList();
    for (const char* v : {"1.1", "1.2", "1.3"})
        reader.m_versions->AddStringToList(v);
    ASSERT_EQ(reader.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), 0);
    ASSERT_NE(reader.m_events, nullptr);
    EXPECT_EQ(reader.m_events->GetCount(), 3u);

    CSCMArchiveInfoFile missing;
    missing.m_versions = new CKRStringList();
    missing.m_versions->AddStringToList("1.1");
    missing.m_versions->AddStringToList("1.9");
    // One unknown number fails the whole request, although 1.1 is in the file.
    EXPECT_EQ(missing.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), -9014);

    // Has to exist before the calls below. Three of them fail but two lines are expected: with the
    // parent -1, which marks a file being added, a missing info file is normal and goes
    // unreported.
    LogCapture log;
    CSCMArchiveInfoFile absent;
    absent.setRevisionNum(S("1.1"));
    EXPECT_EQ(absent.getRevision(S("none.c"), S(""), S(dir.Path() + "/")), -9400);
    EXPECT_EQ(absent.getAvailableRevisions(S("none.c"), S(dir.Path() + "/")), -9500);
    absent.setParentRevisionNum(S("-1"));
    EXPECT_EQ(absent.getAvailableRevisions(S("none.c"), S(dir.Path() + "/")), -9500);
    EXPECT_EQ(log.lines.size(), 2u);  // a file being added is not reported
}

TEST(ArchiveInfoFile, HeadersAcrossScanWindowsOfALargeFileReadBack)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    // Enough headers to take the file past 32768 bytes, which the size check below confirms.
    const int count = 90;
    SaveRevisions(dir, info, count);
    const std::string bytes = ReadAll(dir.Path("f.c.info"));
    ASSERT_GT(bytes.size(), 32768u);
    // Finds the last opening marker up to the window boundary, then the closing marker that
    // belongs to it. If the header layout changes and the boundary falls between two headers, the
    // asserts fail, so the test cannot go on passing without covering the straddling case.
    const size_t start = bytes.rfind("/*/*/*/*/*/DH 1", 32768);
    const size_t end = bytes.find("*/*/*/*/*/*DH 2", start);
    ASSERT_LT(start, 32768u);
    ASSERT_GT(end, 32768u);  // one header straddles the first window

    std::string revision = "1.1";
    for (int i = 1; i <= count; ++i) {
        SCOPED_TRACE(revision);
        // A new reader each time, so no field can be left over from the revision read before.
        CSCMArchiveInfoFile reader;
        reader.setRevisionNum(S(revision));
        ASSERT_EQ(reader.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), 0);
        // SaveRevisions stored the running number as the file size, so size and comment together
        // show that the right header was read.
        EXPECT_EQ(reader.m_fileSize, static_cast<uint32_t>(i));
        EXPECT_EQ(Str(reader.m_comment), "comment of revision " + std::to_string(i));
        revision = "1." + std::to_string(i + 1);
    }
    EXPECT_EQ(Versions(info, dir).size(), static_cast<size_t>(count));
}

TEST(ArchiveInfoFile, ForgedMarkerLinesInCommentsAndLabelsAddNoRevision)
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    // Closes the current header, opens another and names a revision 9.9. Taken literally, it would
    // add a revision to the file.
    const std::string forged = "\n*/*/*/*/*/*DH 2*/*/*/*/*/*\n/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  9.9\n";
    PrepareSave(info, "1.1", "L" + forged, "c" + forged);
    ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "a"), 0);
    // This save has to scan the header with the forged lines and still arrive at 1.2 as the next
    // number.
    PrepareSave(info, "1.1", "", "plain");
    ASSERT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "b"), 0);
    EXPECT_EQ(Versions(info, dir), (std::vector<std::string>{"1.1", "1.2"}));

    CSCMArchiveInfoFile reader;
    reader.setRevisionNum(S("9.9"));
    // 9.9 must be unknown to a direct request too, not just absent from the list of versions.
    EXPECT_EQ(reader.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), -9014);
    // The same reader goes on to 1.2, so a failed search must not spoil the next one.
    reader.setRevisionNum(S("1.2"));
    ASSERT_EQ(reader.getRevision(S("f.c"), S(""), S(dir.Path() + "/")), 0);
    EXPECT_EQ(Str(reader.m_comment), "plain");
}
