// The shared list code as the domain lists use it: record-id allocation on
// lists that order ids as signed numbers, clones that share their
// original's records, and records holding lists that report a nested list
// they could not read.
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMLabel.h"
#include "SCMSecurityGroup.h"

#include "ByteImage.h"
#include "RecordIdAllocationTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A name no other record of the test holds (labels refuse a name twice).
CKRString UniqueName()
{
    static int next = 0;
    return CKRString(("record " + std::to_string(++next)).c_str());
}

bool AddTo(CSCMSecurityGroupList& list, CSCMSecurityGroup* group) { return list.AddSCMSecurityGroupToList(group); }
bool AddTo(CSCMBranchList& list, CSCMBranch* branch) { return list.AddSCMBranchToList(branch); }
bool AddTo(CSCMLabelList& list, CSCMLabel* label) { return list.AddSCMLabelToList(label, true); }

// A list of named records, each added with the list's own add.
template <class List, class Record>
struct NamedRecords
{
    List list;
    bool Add(uint32_t id)
    {
        auto record = std::make_unique<Record>();
        record->m_nDBRecordID = id;
        record->m_strName = UniqueName();
        if (!AddTo(list, record.get()))
            return false;
        record.release();
        return true;
    }
};

using SecurityGroups = NamedRecords<CSCMSecurityGroupList, CSCMSecurityGroup>;
using Branches = NamedRecords<CSCMBranchList, CSCMBranch>;
using Labels = NamedRecords<CSCMLabelList, CSCMLabel>;

// Runs check once for each of the three lists.
struct ListCase
{
    const char* name;
    void (*check)();
};

void ForEachList(const ListCase (&cases)[3])
{
    for (const ListCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(DomainLists, RecordIdAllocationTable)
{
    ForEachList({{"security groups", record_id_table::RunAllCases<SecurityGroups>},
                 {"branches", record_id_table::RunAllCases<Branches>},
                 {"labels", record_id_table::RunAllCases<Labels>}});
}

// Clones and sorted clones of the list share its records; destroying them
// leaves every record of the original alive (the sanitizer build reports
// any use after free).
template <class Fixture>
void ClonesShareRecords()
{
    Fixture fixture;
    for (uint32_t id : {3u, 1u, 2u})
        ASSERT_TRUE(fixture.Add(id));
    for (bool sorted : {false, true})
    {
        CItemToTrackList* copy = sorted ? fixture.list.CloneSorted(1, 2) : fixture.list.Clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->m_bOwnsItems, 0);
        ASSERT_EQ(copy->GetCount(), 3u);
        EXPECT_EQ(copy->GetItemAt(2), fixture.list.GetItemAt(2));
        copy->EmptyListAndDeleteContents();
        EXPECT_EQ(copy->GetCount(), 0u);
        delete copy;
    }
    ASSERT_EQ(fixture.list.GetCount(), 3u);
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= 3; ++i)
        ids.push_back(fixture.list.GetItemAt(i)->GetDBRecordID());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(DomainLists, ClonesNeverDeleteTheOriginalsRecords)
{
    ForEachList({{"security groups", ClonesShareRecords<SecurityGroups>},
                 {"branches", ClonesShareRecords<Branches>},
                 {"labels", ClonesShareRecords<Labels>}});
}

// ---------------------------------------------------------------- nested lists

ByteImage Written(const std::function<void(CKRReqBuffer&)>& write)
{
    CKRReqBuffer buffer;
    write(buffer);
    return ByteImage::BodyOf(buffer);
}

// image with the four bytes at offset replaced by the i32 value.
ByteImage WithI32At(const ByteImage& image, size_t offset, int32_t value)
{
    std::vector<uint8_t> bytes = image.Bytes();
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    ByteImage patched;
    for (uint8_t b : bytes)
        patched.u8(b);
    return patched;
}

// The offset just behind the first occurrence of text in image.
size_t After(const ByteImage& image, const std::string& text)
{
    const auto& bytes = image.Bytes();
    const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return static_cast<size_t>(found - bytes.begin()) + text.size();
}

// A file with nothing optional: its form ends in the check-out presence
// byte, the version count, four presence bytes and the state id.
ByteImage FileList()
{
    CRepositoryFileList list;
    auto* file = new CRepositoryFile;
    file->m_name = "a.c";
    list.AddRepositoryFileToList(file, true);
    return Written([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
}

// A node whose comment is "MARK"; its flags and then its file list follow.
ByteImage NodeList()
{
    CRepositoryObjList list;
    auto* node = new CRepositoryObj;
    node->m_name = "src";
    node->m_comment = "MARK";
    list.AddRepositoryObjToList(node);
    return Written([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
}

// An event whose new values are an empty list: its form ends in presence
// 1, the count 0 and the old values' presence 0.
ByteImage EventList()
{
    CSCMEventList list;
    auto* event = new CSCMEventCustomFieldChanged;
    event->SetNewValues(new CSCMCustomFieldValueList);
    list.AddSCMEventToList(event, false);
    return Written([&](CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
}

TEST(DomainLists, RecordsHoldingListsReportANestedListTheyCannotRead)
{
    const ByteImage files = FileList();
    const ByteImage nodes = NodeList();
    const ByteImage events = EventList();
    const size_t fileVersions = files.size() - 12;
    const size_t nodeFiles = After(nodes, "MARK") + 4;
    const size_t eventNewValues = events.size() - 5;
    struct Case { const char* name; ByteImage intact; ByteImage damaged; std::function<bool(CKRReqBuffer&)> read; };
    const auto readFiles = [](CKRReqBuffer& b) { return CRepositoryFileList().ReadFromReqBuffer(b); };
    const auto readNodes = [](CKRReqBuffer& b) { return CRepositoryObjList().ReadFromReqBuffer(b); };
    const auto readEvents = [](CKRReqBuffer& b) { return CSCMEventList().ReadFromReqBuffer(b); };
    const Case cases[] = {
        {"file: version count cannot fit", files, WithI32At(files, fileVersions, 0x7FFFFFFF), readFiles},
        {"file: version list absent", files, WithI32At(files, fileVersions, -1), readFiles},
        {"node: file count cannot fit", nodes, WithI32At(nodes, nodeFiles, 0x7FFFFFFF), readNodes},
        {"node read on its own", nodes, WithI32At(nodes, nodeFiles, 0x7FFFFFFF),
         [](CKRReqBuffer& b) {
             int32_t count = 0;
             uint8_t caseByte = 0;
             b.GetDetail(&count);
             b.GetDetail(&caseByte);
             return CRepositoryObj().ReadMembersChecked(b);
         }},
        {"event: value list absent though present", events, WithI32At(events, eventNewValues, -1), readEvents},
        {"event read on its own", events, WithI32At(events, eventNewValues, -1),
         [](CKRReqBuffer& b) {
             int32_t count = 0;
             int16_t type = 0;
             b.GetDetail(&count);
             b.GetDetail(&type);
             return CSCMEventCustomFieldChanged().ReadMembersChecked(b);
         }},
    };
    for (const Case& c : cases)
    {
        CKRReqBuffer intact;
        c.intact.FillBuffer(intact);
        EXPECT_TRUE(c.read(intact)) << c.name;
        CKRReqBuffer damaged;
        c.damaged.FillBuffer(damaged);
        EXPECT_FALSE(c.read(damaged)) << c.name;
    }
}

} // namespace
