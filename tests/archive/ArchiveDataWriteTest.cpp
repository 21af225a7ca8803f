// Writing the archive data file: a record appended to a work copy, the
// commit that keeps a backup, the revert, the pending copies of a commit
// session, and removing one revision's record without touching any other.
#include "ArchiveTestUtil.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

using namespace archive_test;

namespace {

int ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

struct DataFixture
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    CSCMArchiveDataFile data{&info};

    std::string Segment(int n = 0) const { return dir.Path("f.bin") + (n > 0 ? ".d~" + std::to_string(n) + "-" : ""); }
    // Saves a record of revision with stored bytes into segment index;
    // declared is the "Delta Size" written (all ones: the true size).
    int Save(const std::string& revision, const std::string& stored, unsigned int index = 0,
             uint32_t declared = UINT32_MAX)
    {
        info.m_newRevisionNum = S(revision);
        info.m_parentRevisionNum = S(revision);
        info.m_versionIndex = index;
        info.m_deltaSize = declared == UINT32_MAX ? static_cast<uint32_t>(stored.size()) : declared;
        info.setComment(S("c"));
        WriteAll(dir.Path("delta"), stored);
        CKRFile delta(S(dir.Path("delta")));
        return data.saveRevision(S("f.bin"), S(dir.Path() + "/"), delta);
    }
    int SaveAndCommit(const std::string& revision, const std::string& stored)
    {
        const int saved = Save(revision, stored);
        const int committed = saved == 0 ? data.commitRevision() : saved;
        data.removeBackupFile();
        return committed;
    }
};

// The records of a segment, by revision: the bytes from the opening marker
// to the end of the trailer, framed by the header's "Delta Size".
std::map<std::string, std::string> Records(const std::string& bytes)
{
    std::map<std::string, std::string> records;
    const std::string open = "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  ";
    for (size_t at = bytes.find(open); at != std::string::npos;) {
        const size_t value = at + open.size();
        const std::string revision = bytes.substr(value, bytes.find('\n', value) - value);
        const size_t sizeAt = bytes.find("Delta Size:  ", at) + 13;
        const size_t size = std::stoul(bytes.substr(sizeAt, bytes.find('\n', sizeAt) - sizeAt));
        const size_t stored = bytes.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", at) + 27;
        const size_t end = bytes.find("$#$#$#$#$#$DF 2$#$#$#$#$#$\n", stored + size) + 27;
        records[revision] = bytes.substr(at, end - at);
        at = bytes.find(open, end);
    }
    return records;
}

}  // namespace

TEST(ArchiveDataWrite, FirstRevisionAppearsAtTheCommitAndGoesOnRevert)
{
    DataFixture f;
    f.info.m_originalName = S("orig");
    ASSERT_EQ(f.Save("1.1", "stored"), 0);
    EXPECT_FALSE(Exists(f.Segment()));  // written whole under a work name first
    ASSERT_EQ(f.data.commitRevision(), 0);
    const std::string bytes = ReadAll(f.Segment());
    EXPECT_EQ(bytes.rfind(std::string("SCM Version:  0.4\nOriginal Name:  orig\n") + '\0' + "/*/*/*/*/*/DH 1", 0), 0u);
    const std::string tail = "*/*/*/*/*/*DH 2*/*/*/*/*/*\nstored#$#$#$#$#$#DF 1#$#$#$#$#$#\nCurrent Version:  1.1\n"
                             "$#$#$#$#$#$DF 2$#$#$#$#$#$\n";
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_EQ(ModeOf(f.Segment()), 0400);
    EXPECT_TRUE(f.data.m_backupFile.IsEmpty());
    ASSERT_EQ(f.data.revertRevision(), 0);
    EXPECT_EQ(Listing(f.dir.Path()), std::vector<std::string>{"delta"});

    // Reverted before the commit: nothing was ever there.
    ASSERT_EQ(f.Save("1.1", "stored"), 0);
    ASSERT_EQ(f.data.revertRevision(), 0);
    EXPECT_EQ(Listing(f.dir.Path()), std::vector<std::string>{"delta"});
}

TEST(ArchiveDataWrite, ExistingSegmentChangesOnlyAtTheCommitAndComesBackOnRevert)
{
    DataFixture f;
    ASSERT_EQ(f.SaveAndCommit("1.1", "first"), 0);
    const std::string before = ReadAll(f.Segment());
    ASSERT_EQ(f.Save("1.2", "second"), 0);
    EXPECT_EQ(ReadAll(f.Segment()), before);
    ASSERT_EQ(f.data.commitRevision(), 0);
    EXPECT_EQ(ReadAll(f.Segment()).substr(0, before.size()), before);
    EXPECT_EQ(Records(ReadAll(f.Segment())).size(), 2u);
    // The backup: the segment's name less its last byte, "~", "." and six characters.
    const std::string backup = Str(f.data.m_backupFile);
    EXPECT_EQ(backup.substr(0, backup.size() - 7), f.dir.Path("f.bi~"));
    EXPECT_EQ(backup[backup.size() - 7], '.');
    EXPECT_EQ(ReadAll(backup), before);
    ASSERT_EQ(f.data.revertRevision(), 0);
    EXPECT_EQ(ReadAll(f.Segment()), before);
    EXPECT_EQ(ModeOf(f.Segment()), 0400);
    EXPECT_EQ(Listing(f.dir.Path()), (std::vector<std::string>{"delta", "f.bin"}));
}

TEST(ArchiveDataWrite, FailuresOfASave)
{
    DataFixture f;
    LogCapture log;
    // The delta yields fewer bytes than "Delta Size": the record is written,
    // the save fails and the work copy waits for the revert.
    EXPECT_EQ(f.Save("1.1", "short", 0, 9), -9404);
    EXPECT_EQ(log.lines.back(), "1:CSCMArchiveDataFile::saveRevision - _deltaLen mismatch: 5 != 9");
    EXPECT_FALSE(f.data.m_workFile.IsEmpty());
    ASSERT_EQ(f.data.revertRevision(), 0);
    EXPECT_EQ(Listing(f.dir.Path()), std::vector<std::string>{"delta"});

    // A delta file that cannot be opened.
    CKRFile missing(S(f.dir.Path("none")));
    EXPECT_EQ(f.data.saveRevision(S("f.bin"), S(f.dir.Path() + "/"), missing), -9403);
    EXPECT_EQ(Listing(f.dir.Path()), std::vector<std::string>{"delta"});
    // A folder that takes no file: -9400, and a revert deletes nothing
    // (not even the segment another file's save committed before).
    ASSERT_EQ(f.SaveAndCommit("1.1", "kept"), 0);
    EXPECT_EQ(f.data.saveRevision(S("f.bin"), S(f.dir.Path("nofolder") + "/"), missing), -9400);
    EXPECT_EQ(f.data.revertRevision(), 0);
    EXPECT_TRUE(Exists(f.Segment()));

    CSCMArchiveDataFile unbound;
    EXPECT_EQ(unbound.saveRevision(S("f.bin"), S(f.dir.Path() + "/"), missing), -9415);
}

TEST(ArchiveDataWrite, PendingCopiesOfACommitSession)
{
    DataFixture f;
    ASSERT_EQ(mkdir(f.dir.Path("~pending").c_str(), 0770), 0);
    ASSERT_EQ(f.Save("1.1", "in segment two", 2), 0);
    ASSERT_EQ(f.data.qpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 2), 0);
    EXPECT_EQ(Str(f.data.m_workFile), f.dir.Path("~pending/f.bin.d~2-"));
    EXPECT_EQ(Listing(f.dir.Path("~pending")), std::vector<std::string>{"f.bin.d~2-"});
    ASSERT_EQ(f.data.commitpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 2), 0);
    EXPECT_TRUE(Exists(f.Segment(2)));
    EXPECT_TRUE(Listing(f.dir.Path("~pending")).empty());

    // Segment 0 under its bare name, replacing the live segment.
    ASSERT_EQ(f.SaveAndCommit("1.1", "old"), 0);
    const std::string before = ReadAll(f.Segment());
    ASSERT_EQ(f.Save("1.2", "new"), 0);
    ASSERT_EQ(f.data.qpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 0), 0);
    EXPECT_EQ(Listing(f.dir.Path("~pending")), std::vector<std::string>{"f.bin"});
    ASSERT_EQ(f.data.commitpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 0), 0);
    EXPECT_EQ(ReadAll(Str(f.data.m_backupFile)), before);
    EXPECT_EQ(Records(ReadAll(f.Segment())).size(), 2u);
    f.data.removeBackupFile();

    // A pending copy dropped.
    ASSERT_EQ(f.Save("1.3", "dropped"), 0);
    ASSERT_EQ(f.data.qpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 0), 0);
    ASSERT_EQ(f.data.removePendingFile(S("f.bin"), S(f.dir.Path() + "/"), 0), 0);
    LogCapture log;
    EXPECT_EQ(f.data.removePendingFile(S("f.bin"), S(f.dir.Path() + "/"), 0), -9506);
    // A pending copy already there is never replaced.
    ASSERT_EQ(f.Save("1.3", "again"), 0);
    WriteAll(f.dir.Path("~pending/f.bin"), "other session");
    EXPECT_EQ(f.data.qpendingRevision(S("f.bin"), S(f.dir.Path() + "/"), 0), -9505);
    EXPECT_EQ(ReadAll(f.dir.Path("~pending/f.bin")), "other session");
}

TEST(ArchiveDataWrite, RemovingARecordLeavesEveryOtherRecordByteForByte)
{
    // Stored bytes that hold the file's own marker lines, among them the
    // opening of a record of the revision being removed and a trailer's
    // closing line.
    const std::string forged = std::string("x\n/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  1.3\n") +
                               "$#$#$#$#$#$DF 2$#$#$#$#$#$\n#$#$#$#$#$#DF 1#$#$#$#$#$#\ny";
    const struct Case
    {
        const char* name;
        std::string removed;
    } cases[] = {{"first", "1.1"}, {"middle", "1.3"}, {"last", "1.4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataFixture f;
        for (const char* revision : {"1.1", "1.2", "1.3", "1.4"})
            ASSERT_EQ(f.SaveAndCommit(revision, forged + revision + forged), 0);
        const std::string before = ReadAll(f.Segment());
        std::map<std::string, std::string> expected = Records(before);
        const std::string removedRecord = expected.at(c.removed);
        expected.erase(c.removed);

        f.info.setRevisionNum(S(c.removed));
        f.info.m_newRevisionNum.Empty();
        f.info.m_versionIndex = 0;
        f.data.setRevisionNum(S(c.removed));
        f.data.m_newRevisionNum.Empty();
        ASSERT_EQ(f.data.removeSpecificRevision(S("f.bin"), S(f.dir.Path() + "/"), true), 0);
        EXPECT_FALSE(Exists(f.Segment() + ".work"));
        ASSERT_EQ(f.data.removeSpecificRevision(S("f.bin"), S(f.dir.Path() + "/"), false), 0);
        const std::string work = ReadAll(f.Segment() + ".work");
        std::string joined = before;
        joined.erase(joined.find(removedRecord), removedRecord.size());
        EXPECT_EQ(work, joined);
        EXPECT_EQ(Records(work), expected);

        // The lister agrees: every remaining record with its stored CRC.
        CKRStringList versions;
        CAdvDynamicArray offsets(4), segments(4), sizes(4), crcs(4);
        ASSERT_EQ(CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(f.Segment() + ".work"), &versions, &offsets,
                                                                    &segments, &sizes, &crcs), 0);
        EXPECT_EQ(versions.GetCount(), 3u);
        ASSERT_EQ(f.data.commitRevision(), 0);
        EXPECT_EQ(ReadAll(f.Segment()), joined);
        f.data.removeBackupFile();
    }
}

TEST(ArchiveDataWrite, RemovingARecordThatIsNotThere)
{
    DataFixture f;
    ASSERT_EQ(f.SaveAndCommit("1.1", "a"), 0);
    f.data.setRevisionNum(S("1.10"));
    f.data.m_newRevisionNum.Empty();
    EXPECT_EQ(f.data.removeSpecificRevision(S("f.bin"), S(f.dir.Path() + "/"), false), -9014);
    EXPECT_EQ(Listing(f.dir.Path()), (std::vector<std::string>{"delta", "f.bin"}));
    EXPECT_EQ(f.data.removeSpecificRevision(S("g.bin"), S(f.dir.Path() + "/"), false), -9400);
}
