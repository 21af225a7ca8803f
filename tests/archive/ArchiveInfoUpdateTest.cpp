// Info file queries (revisions with their header values, labels, the
// revision of a label) and updates (action groups, labels added, moved and
// deleted, the file type, a revision's header removed, offsets synced).
#include "ArchiveTestUtil.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

// Holds one info object and the scratch directory its info file lives in. Save builds up
// revisions, each with the previous one as parent, and Edit then alters the stored text to reach
// states that Save does not produce. Target points the same object at an existing revision. The
// object is reused throughout a test, so values set by one call are still there for the next.
struct InfoFixture
{
    ScratchDir dir;
    CSCMArchiveInfoFile info;
    // Number of the newest saved revision, empty before the first Save; the next Save passes it as
    // the parent.
    std::string last;

    // Saves the next revision with a label and a comment; its number.
    std::string Save(const std::string& label = "", const std::string& comment = "c", double actionDate = 0)
    {
        // The size tells the first revision from later ones: an empty last gives 100, and "1.1"
        // with its three characters gives 103.
        PrepareSave(info, last.empty() ? "1.1" : last, label, comment, 100 + static_cast<uint32_t>(last.size()));
        if (actionDate != 0)
            info.m_actionDate = actionDate;
        // Lets a label that an earlier revision carries pass to the new one, which the second Save
        // of "L" in the label query test relies on.
        info.m_labelMayMove = true;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this method
        // returns a string.
        EXPECT_EQ(SaveAndCommit(info, dir.Path(), "f.c", "delta"), 0);
        last = Str(info.m_newRevisionNum);
        return last;
    }
    CKRString Dir() const { return S(dir.Path() + "/"); }
    std::string Path() const { return dir.Path("f.c.info"); }
    std::string Bytes() const { return ReadAll(Path()); }
    // Replaces the first occurrence of find in the info file.
    void Edit(const std::string& find, const std::string& replacement)
    {
        // Since only the first match is replaced, repeating an edit with the same search text
        // reaches the next header once the earlier one no longer matches.
        std::string bytes = Bytes();
        const size_t at = bytes.find(find);
        // A failed ASSERT leaves only Edit; the calling test goes on with the file unchanged.
        ASSERT_NE(at, std::string::npos) << find;
        bytes.replace(at, find.size(), replacement);
        chmod(Path().c_str(), 0600);
        WriteAll(Path(), bytes);
    }
    // Prepares the object for an update of revision.
    void Target(const std::string& revision, double actionDate = 5000.0)
    {
        info.setRevisionNum(S(revision));
        // Save leaves the number it created here, so it is cleared before the object is used to
        // update an existing revision.
        info.m_newRevisionNum.Empty();
        info.setAuthor(S("bob"));
        info.m_actionDate = actionDate;
    }
};

std::vector<std::string> Items(const CKRStringList* list)
{
    std::vector<std::string> items;
    // The list counts from 1, and a null list gives an empty vector.
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
        items.push_back(Str(*list->GetStringAt(i)));
    return items;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(ArchiveInfoQuery, RevisionsWithTheirHeaderValues)
{
    InfoFixture f;
    f.Save();
    f.Save();
    f.Save();
    f.Edit("Repo Version:  $NULL$", "Repo Version:  r7");
    CKRStringList versions, sizes, archiveDates, clientDates, crcs, repo;
    // A value that is no expected type, so the check below proves that the call set it.
    int type = -5;
    ASSERT_EQ(f.info.getAvailableRevisionsWithExtendedInfo(S("f.c"), f.Dir(), versions, type, &sizes, &archiveDates,
                                                           &clientDates, &crcs, &repo), 0);
    EXPECT_EQ(Items(&versions), (Texts{"1.1", "1.2", "1.3"}));
    EXPECT_EQ(type, kFileTypeASCII);
    EXPECT_EQ(Items(&sizes), (Texts{"100", "103", "103"}));
    // A value that does not parse as its field ("r7") is taken for absent.
    EXPECT_EQ(Items(&repo), (Texts{"", "$NULL$", "$NULL$"}));
    EXPECT_EQ(archiveDates.GetCount(), 3u);
    // Text without a "Text CRC" line has an empty current CRC.
    EXPECT_EQ(Items(&crcs), (Texts{"", "", ""}));

    // A header that lacks a value leaves an empty text when another header
    // follows; the last header lacking it leaves the list one short.
    f.Edit("File Size:  103\n", "");
    // The lists still hold the results of the first call; three sizes instead of six show that
    // they are refilled, not appended to.
    ASSERT_EQ(f.info.getAvailableRevisionsWithExtendedInfo(S("f.c"), f.Dir(), versions, type, &sizes, nullptr, nullptr,
                                                           nullptr, nullptr), 0);
    EXPECT_EQ(Items(&sizes), (Texts{"100", "", "103"}));
    f.Edit("File Size:  103\n", "");
    ASSERT_EQ(f.info.getAvailableRevisionsWithExtendedInfo(S("f.c"), f.Dir(), versions, type, &sizes, nullptr, nullptr,
                                                           nullptr, nullptr), 0);
    EXPECT_EQ(Items(&sizes), (Texts{"100", ""}));
}

TEST(ArchiveInfoQuery, CurrentCRCFollowsTheFileType)
{
    InfoFixture f;
    f.info.m_textCRC = 0;
    f.Save();
    PrepareSave(f.info, "1.1", "", "c");
    f.info.m_fileType = kFileTypeBinary;
    f.info.m_fileCRC = 4242;
    ASSERT_EQ(SaveAndCommit(f.info, f.dir.Path(), "f.c", "d"), 0);
    PrepareSave(f.info, "1.2", "", "c");
    // Both CRCs are set, to different values, so that 77 in the result shows the text CRC was
    // taken and not the file CRC.
    f.info.m_textCRC = 77;
    f.info.m_fileCRC = 55;
    ASSERT_EQ(SaveAndCommit(f.info, f.dir.Path(), "f.c", "d"), 0);
    CKRStringList versions, crcs;
    int type = -1;
    ASSERT_EQ(f.info.getAvailableRevisionsWithExtendedInfo(S("f.c"), f.Dir(), versions, type, nullptr, nullptr,
                                                           nullptr, &crcs, nullptr), 0);
    EXPECT_EQ(Items(&crcs), (Texts{"", "4242", "77"}));

    CKRStringList none;
    EXPECT_EQ(f.info.getAvailableRevisionsWithExtendedInfo(S("g.c"), f.Dir(), none, type, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr), -9500);
}

TEST(ArchiveInfoQuery, LabelsAndTheRevisionOfALabel)
{
    InfoFixture f;
    LogCapture quiet;
    f.Save("L", "c", 1000.0);
    // The comment contains text that looks like a label line. It must not be read as one, which
    // the query for "X" below checks.
    f.Save("", "see Labels:  X in the text", 2000.0);
    f.Save("L", "c", 3000.0);  // moved here: the first one now reads "$DELETED$"
    ASSERT_EQ(f.info.getLabels(S("f.c"), f.Dir()), 0);
    EXPECT_EQ(Items(f.info.getLabelList()), (Texts{"L"}));
    // Runs parallel to the label list: the entry at a position is the revision carrying the label
    // at that position.
    EXPECT_EQ(Items(f.info.getVersionList()), (Texts{"1.3"}));

    CKRString revision, date;
    // Asks for "l" although "L" is stored, so label lookup ignores case.
    ASSERT_EQ(f.info.getLabeledVersion(S("f.c"), f.Dir(), S("l"), revision, &date), 0);
    EXPECT_EQ(Str(revision), "1.3");
    EXPECT_EQ(Str(date), "3000.000000");
    ASSERT_EQ(f.info.getLabeledVersion(S("f.c"), f.Dir(), S("X"), revision, nullptr), 0);
    // An unknown label is no error: the status is 0 and the revision, still "1.3" from the call
    // before, is emptied.
    EXPECT_TRUE(revision.IsEmpty());

    // A label of 300 bytes in an older file is listed as its first 255.
    const std::string longLabel(300, 'q');
    f.Edit("Labels:  L\n", "Labels:  " + longLabel + "\n");
    ASSERT_EQ(f.info.getLabels(S("f.c"), f.Dir()), 0);
    EXPECT_EQ(Items(f.info.getLabelList()), (Texts{longLabel.substr(0, 255)}));

    EXPECT_EQ(f.info.getLabels(S("g.c"), f.Dir()), -9500);
}

TEST(ArchiveInfoUpdate, ACommentBecomesANewActionGroupAndNothingElseChanges)
{
    InfoFixture f;
    f.Save();
    f.Save("", "second");
    f.Save();
    const std::string before = f.Bytes();
    f.Target("1.2");
    f.info.addComment(S("a note"));
    f.info.addAction(12);
    ASSERT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), 0);
    // The new group belongs before the first existing group of 1.2, so a revision's newest action
    // comes first. Searching from this header on skips the groups of 1.1.
    const size_t header = before.find("Current Version:  1.2\n");
    const size_t firstGroup = before.find("Action::  ", header);
    std::string expected = before;
    expected.insert(firstGroup, "Action::  12\nAuthor:  bob\nAction Date:  5000.000000\nLabels:  $NULL$\nComments:  a note\n");
    EXPECT_EQ(f.Bytes(), expected);
    EXPECT_EQ(Listing(f.dir.Path()), (Texts{"delta.tmp", "f.c.info"}));  // no work copy or backup left
    EXPECT_EQ(f.info.m_updateMask, 0u);

    // The successful update used up the pending comment and action, so a second call has nothing
    // to write and says so with -9008.
    EXPECT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), -9008);
    f.Target("1.7");
    f.info.addComment(S("x"));
    // There is no revision 1.7, and the file stays as the first update left it.
    EXPECT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), -9014);
    EXPECT_EQ(f.Bytes(), expected);
}

TEST(ArchiveInfoUpdate, LabelsAreAddedRefusedMovedAndDeleted)
{
    InfoFixture f;
    f.Save("Rel1", "c", 1000.0);
    f.Save("Rel10", "c", 2000.0);
    f.Save("", "c", 3000.0);

    // Set on another revision: refused, nothing changes.
    const std::string before = f.Bytes();
    f.Target("1.3", 3000.0);
    // Differs from the "Rel1" of 1.1 only in case and so counts as the same label. The label stays
    // pending through both refusals; the later calls do not add it again.
    f.info.addLabel(S("REL1"));
    EXPECT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), -9009);
    f.Target("1.3", 1000.0);  // the same action date as the label's own
    EXPECT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), -9800);
    EXPECT_EQ(f.Bytes(), before);

    // Moved: the old line reads "$DELETED$", the new group carries it.
    f.Target("1.3", 4000.0);
    // The last argument allows the move that was refused with false above.
    ASSERT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), true), 0);
    CKRString revision;
    ASSERT_EQ(f.info.getLabeledVersion(S("f.c"), f.Dir(), S("rel1"), revision, nullptr), 0);
    EXPECT_EQ(Str(revision), "1.3");
    const std::string moved = f.Bytes();
    EXPECT_NE(moved.find("Labels:  $DELETED$\n"), std::string::npos);
    EXPECT_NE(moved.find("Labels:  REL1\n"), std::string::npos);
    EXPECT_NE(moved.find("Labels:  Rel10\n"), std::string::npos);

    // Deleting rel1 leaves Rel10; the mark is spent afterwards.
    f.Target("1.3", 9000.0);
    // "rel1" is also the start of "Rel10", so this checks that whole labels are compared.
    f.info.deleteLabel(S("rel1"));
    ASSERT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), 0);
    ASSERT_EQ(f.info.getLabels(S("f.c"), f.Dir()), 0);
    EXPECT_EQ(Items(f.info.getLabelList()), (Texts{"Rel10"}));
    f.info.addComment(S("later"));
    ASSERT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), 0);
    EXPECT_NE(f.Bytes().find("Comments:  later\n"), std::string::npos);
}

TEST(ArchiveInfoUpdate, FileTypeOfEveryHeader)
{
    InfoFixture f;
    f.Save();
    f.Save();
    f.Target("1.1");
    // Changes the type in the headers of all revisions, although the target is only 1.1.
    f.info.updateFileType(kFileTypeUTF8);
    f.info.addComment(S("dropped with the type change"));
    ASSERT_EQ(f.info.updateInformation(S("f.c"), f.Dir(), false), 0);
    const std::string bytes = f.Bytes();
    EXPECT_EQ(bytes.find("File Type:  ASCII"), std::string::npos);
    // First and last match before the header of 1.2 are the same, so exactly one type line stands
    // there, that of 1.1.
    EXPECT_EQ(bytes.find("File Type:  UTF8\n"), bytes.rfind("File Type:  UTF8\n", bytes.find("Current Version:  1.2")));
    EXPECT_NE(bytes.find("File Type:  UTF8\n", bytes.find("Current Version:  1.2")), std::string::npos);
    EXPECT_EQ(bytes.find("dropped"), std::string::npos);
    EXPECT_EQ(f.info.updateFileTypeFields(S("g.c"), f.Dir()), -9500);
}

TEST(ArchiveInfoUpdate, RemovingARevisionHeader)
{
    InfoFixture f;
    LogCapture quiet;
    for (int i = 0; i < 4; ++i)
        f.Save();
    // Each revision names the one before as its parent; 1.4 is made whole.
    f.Edit("Current Version:  1.4\nParent Version:  1.3", "Current Version:  1.4\nParent Version:  1.4");
    const std::string before = f.Bytes();
    const std::string work = f.Path() + ".work";
    // 1.2 is still the parent of 1.3, and 1.4 now names itself as parent; both are refused with
    // -9007 and leave no work file.
    for (const char* revision : {"1.2", "1.4"}) {
        f.Target(revision);
        EXPECT_EQ(f.info.removeSpecificRevision(S("f.c"), f.Dir(), false), -9007) << revision;
        EXPECT_FALSE(Exists(work));
    }
    f.Target("1.9");
    EXPECT_EQ(f.info.removeSpecificRevision(S("f.c"), f.Dir(), false), -9014);

    // 1.3 is nobody's base.
    f.Target("1.3");
    // A marker value, so the 0 expected below must come from the call.
    f.info.m_versionOffset = 77;
    // With true the call only checks whether the removal is possible and writes no work file; with
    // false it writes the shortened copy.
    ASSERT_EQ(f.info.removeSpecificRevision(S("f.c"), f.Dir(), true), 0);
    EXPECT_EQ(f.info.m_versionOffset, 0u);
    EXPECT_FALSE(Exists(work));
    ASSERT_EQ(f.info.removeSpecificRevision(S("f.c"), f.Dir(), false), 0);
    const size_t start = before.rfind("/*/*/*/*/*/DH 1", before.find("Current Version:  1.3\n"));
    // 27 is the length of the closing marker with its line end, so the erased range covers the
    // whole header block.
    const size_t end = before.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", start) + 27;
    std::string expected = before;
    expected.erase(start, end - start);
    EXPECT_EQ(ReadAll(work), expected);
    EXPECT_EQ(f.Bytes(), before);  // the info file waits for the commit
    ASSERT_EQ(f.info.commitRevision(), 0);
    f.info.removeBackupFile();
    EXPECT_EQ(f.Bytes(), expected);
}

TEST(ArchiveInfoUpdate, OffsetSync)
{
    InfoFixture f;
    f.Save();
    f.Save();
    f.Save();
    f.Edit("Version Offset:  0", "Version Offset:  10");  // 1.1
    f.Edit("Version Offset:  0", "Version Offset:  20");  // 1.2; 1.3 keeps 0
    const std::string before = f.Bytes();
    CKRStringList revisions;
    for (const char* r : {"1.1", "1.2", "1.3"})
        revisions.AddStringToList(r);
    // Elements of four bytes, matching uint32_t. Offsets and revisions are paired by position.
    CAdvDynamicArray offsets(4);
    const auto fill = [&](std::vector<uint32_t> values) {
        offsets = CAdvDynamicArray(4);
        for (uint32_t v : values)
            offsets.InsertItemsAt(1, 0x7FFFFFFF, &v);
    };
    const CKRString path = S(f.Path());
    // A new offset of 0, a stored 0, or the same value: nothing to do.
    fill({0, 20, 99});
    // When only checking (true), 1 means that nothing needs changing and 0 that some offset
    // differs. When writing (false), 0 means success, whether or not anything changed.
    EXPECT_EQ(CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(path, &revisions, &offsets, nullptr, true, nullptr, nullptr), 1);
    EXPECT_EQ(CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(path, &revisions, &offsets, nullptr, false, nullptr, nullptr), 0);
    EXPECT_EQ(f.Bytes(), before);
    fill({10, 25, 99});
    EXPECT_EQ(CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(path, &revisions, &offsets, nullptr, true, nullptr, nullptr), 0);
    EXPECT_EQ(f.Bytes(), before);
    ASSERT_EQ(CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(path, &revisions, &offsets, nullptr, false, nullptr, nullptr), 0);
    std::string expected = before;
    // Only 1.2 goes from 20 to 25: 1.1 already has 10, and 1.3 keeps its stored 0 despite the 99
    // given.
    expected.replace(expected.find("Version Offset:  20"), 19, "Version Offset:  25");
    EXPECT_EQ(f.Bytes(), expected);
    EXPECT_EQ(Listing(f.dir.Path()), (Texts{"delta.tmp", "f.c.info"}));
    EXPECT_EQ(CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(S(f.Path() + "x"), &revisions, &offsets, nullptr,
                                                                      false, nullptr, nullptr), -9500);
}
