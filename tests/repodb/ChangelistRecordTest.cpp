// The changelist record of the changelist files: its bytes, the items each
// file version holds, the events it cannot hold, and damaged records.
#include "../scm/ByteImage.h"
#include "../scm/DamagedInput.h"
#include "ChangelistFixture.h"
#include "RepoDbTestSupport.h"

#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"

#include <memory>
#include <string>

using namespace changelisttest;

namespace
{
ByteImage Write(const CSCMChangelist& changelist)
{
    CKRReqBuffer buffer;
    CRepositoryDatabase::WriteOneChangelistToBuffer(&changelist, buffer);
    return ByteImage::BodyOf(buffer);
}

// Reads one record from the image as a file of that version and letter
// holds it; consumed receives the bytes the read took.
std::unique_ptr<CSCMChangelist> Read(const ByteImage& image, char version, char letter, size_t* consumed = nullptr)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    buffer.m_bStrict = true;
    std::unique_ptr<CSCMChangelist> changelist(CRepositoryDatabase::ReadOneChangelistFromBuffer(buffer, version, letter));
    if (consumed != nullptr)
        *consumed = buffer.m_nPosition - CKRReqBuffer::kHeaderSize;
    return changelist;
}
}  // namespace

TEST(ChangelistRecord, NewChangelistIs42Bytes)
{
    CSCMChangelist changelist;
    changelist.m_nDBRecordID = 7;
    const ByteImage expected = ByteImage()
                                   .u32(7)
                                   .u32(0).u32(0).u32(0).u32(0)  // four empty texts
                                   .u8(1)                        // pending
                                   .dtUnset()
                                   .u32(0).u32(0).u32(0);        // events, fix-defect and attach actions
    ASSERT_EQ(expected.size(), 42u);
    EXPECT_EQ(Write(changelist), expected);
}

TEST(ChangelistRecord, WriterFollowsTheFormatTables)
{
    EXPECT_EQ(Write(*Rich(3)), RecordImage(*Rich(3), 4));
}

// A record as each file version stores it reads back with the items of that
// version and the defaults for the others: writing it again gives the
// current record of a changelist that never had the later items. A file of
// another letter holds none of the later items.
TEST(ChangelistRecord, VersionGatesRoundTrip)
{
    struct Case
    {
        char version;
        char letter;
        int holds;  // the version whose items the record carries
    };
    for (const Case& c : {Case{2, 'P', 2}, Case{3, 'P', 3}, Case{4, 'P', 4}, Case{3, 'C', 3}, Case{4, 'C', 4},
                          Case{4, 'e', 2}}) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " letter " << c.letter);
        const ByteImage stored = RecordImage(*Rich(5, 4), c.holds);
        size_t consumed = 0;
        std::unique_ptr<CSCMChangelist> read = Read(stored, c.version, c.letter, &consumed);
        EXPECT_EQ(consumed, stored.size());
        EXPECT_EQ(Write(*read), RecordImage(*Rich(5, c.holds), 4));
    }
}

TEST(ChangelistRecord, EventOfAnotherTypeIsItsTypeAloneAndDropped)
{
    CSCMChangelist changelist;
    changelist.m_nDBRecordID = 2;
    changelist.AddEventToList(new CSCMChangelistCopyFileEvent);
    changelist.AddEventToList(new CSCMChangelistCreateRepositoryEvent);
    const ByteImage written = Write(changelist);
    EXPECT_EQ(written, RecordImage(changelist, 4));

    size_t consumed = 0;
    std::unique_ptr<CSCMChangelist> read = Read(written, 4, 'P', &consumed);
    EXPECT_EQ(consumed, written.size());
    ASSERT_EQ(read->GetEventCount(), 1u);
    EXPECT_EQ(read->GetEventAt(1)->GetType(), SCMEventOptionsCreateRepository);
}

TEST(ChangelistRecord, IssueTrackerEventNotesAreCutTo65535Characters)
{
    std::unique_ptr<CSCMChangelist> changelist = Rich(4);
    CSCMFixDefectAction* fix = changelist->m_FixDefectActions.GetFixDefectAction(1);
    auto* event = new CKREvent;
    event->m_strNotes = std::string(70000, 'n').c_str();
    fix->SetKREvent(event);

    std::unique_ptr<CSCMChangelist> read = Read(Write(*changelist), 4, 'C');
    const CKREvent* readEvent = read->m_FixDefectActions.GetFixDefectAction(1)->GetKREvent();
    ASSERT_NE(readEvent, nullptr);
    EXPECT_EQ(readEvent->m_strNotes.GetLength(), 65535u);
    EXPECT_EQ(readEvent->m_UserIDList.GetCount(), 0u);
    EXPECT_EQ(read->m_FixDefectActions.GetFixDefectAction(2)->GetKREvent(), nullptr);
}

TEST(ChangelistRecord, EveryTruncationIsDamage)
{
    const ByteImage image = Write(*Rich(6));
    for (size_t n = 0; n < image.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "first " << n << " bytes");
        EXPECT_THROW(Read(image.Prefix(n), 4, 'P'), int);
    }
}

TEST(ChangelistRecord, DamagedRecordsAreSurvived)
{
    repodbtest::LogCapture quiet;
    ReadEveryFlippedByte(Write(*Rich(6)), [](CKRReqBuffer& buffer) {
        std::unique_ptr<CSCMChangelist>(CRepositoryDatabase::ReadOneChangelistFromBuffer(buffer, 4, 'P'));
    });
    // Counts that cannot fit in the bytes left are damage, not allocations.
    for (const ByteImage& image : {ByteImage().u32(1).u32(0).u32(0).u32(0).u32(0).u8(1).dtUnset().u32(0xFFFFFFFF),
                                   ByteImage().u32(1).u32(0).u32(0).u32(0).u32(0).u8(1).dtUnset().u32(0).u32(0x10000000)})
        EXPECT_THROW(Read(image, 4, 'P'), int);
}
