/*
 * Checks that a repository entry is written in a fixed byte layout and that a list of entries
 * stays sorted by order number. Expected bytes are built by hand with ByteImage and compared with
 * the buffer's body, so a changed field order or width shows as a mismatch. The list tests write
 * one list, rewind the buffer and read it into another, then feed that same target damaged forms.
 */
#include "DbRepository.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The entry is returned raw because the list it is added to takes it over.
CDbRepository* Entry(const char* name, int16_t order)
{
    auto* e = new CDbRepository;
    e->m_strName = name;
    e->m_nOrder = order;
    return e;
}

// Positions run from 1 to GetCount() inclusive; 0 and count + 1 give null, which this loop would
// dereference.
std::vector<std::string> Names(const CDbRepositoryList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.FetchDbRepositoryAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

TEST(DbRepository, DefaultsWireFormAndCopy)
{
    CDbRepository entry;
    EXPECT_TRUE(entry.IsNewDBRecordID());
    EXPECT_EQ(entry.m_bActive, 1);
    EXPECT_EQ(entry.m_bSecondFlag, 0);
    EXPECT_EQ(entry.m_nExtraValue, 0u);
    EXPECT_EQ(entry.m_nOrder, 0);

    // Both flags are set to the opposite of their defaults and differ from each other, so a
    // skipped or swapped flag changes the bytes.
    entry.m_nDBRecordID = 4;
    entry.m_strName = "Main";
    entry.m_strPath = "/srv/db/Main";
    entry.m_nOrder = -2;
    entry.m_bActive = 0;
    entry.m_bSecondFlag = 1;
    entry.m_nExtraValue = 0xA1B2C3D4;
    CKRReqBuffer buffer;
    entry.WriteMembersToReqBuffer(buffer);
    const ByteImage form =
        ByteImage().base(4).str("Main").str("/srv/db/Main").i16(-2).u8(0).u8(1).u32(0xA1B2C3D4);
    EXPECT_EQ(ByteImage::BodyOf(buffer), form);

    std::unique_ptr<CDbRepository> clone(entry.Clone());
    CDbRepository copied;
    copied.CopyFrom(entry);
    for (const CDbRepository* copy : {clone.get(), &copied})
    {
        CKRReqBuffer again;
        copy->WriteMembersToReqBuffer(again);
        EXPECT_EQ(ByteImage::BodyOf(again), form);
    }
}

TEST(DbRepositoryList, OrdersKeepInsertionOrderAmongEquals)
{
    CDbRepositoryList list;
    ASSERT_TRUE(list.AddDbRepositoryToList(Entry("two-first", 2)));
    ASSERT_TRUE(list.AddDbRepositoryToList(Entry("one", 1)));
    ASSERT_TRUE(list.AddDbRepositoryToList(Entry("two-second", 2)));
    ASSERT_TRUE(list.AddDbRepositoryToList(Entry("zero", 0)));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"zero", "one", "two-first", "two-second"}));
    EXPECT_FALSE(list.AddDbRepositoryToList(nullptr));
    EXPECT_EQ(list.FetchDbRepositoryAt(0), nullptr);
    EXPECT_EQ(list.FetchDbRepositoryAt(5), nullptr);
}

TEST(DbRepositoryList, ReadJoinsHeldEntriesInOrder)
{
    CDbRepositoryList source;
    source.AddDbRepositoryToList(Entry("b", 5));
    source.AddDbRepositoryToList(Entry("a", 1));
    CKRReqBuffer buffer;
    EXPECT_TRUE(source.WriteToReqBuffer(buffer));
    // Rewinds to just behind the header, so that reading starts at the body.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;

    CDbRepositoryList target;
    target.AddDbRepositoryToList(Entry("held", 3));
    EXPECT_TRUE(target.ReadFromReqBuffer(buffer));
    // The held order 3 falls between the read orders 1 and 5, which shows that reading merges by
    // order instead of replacing or appending.
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "held", "b"}));

    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    // The count promises over a billion entries but a single record base follows; the read must
    // refuse it and keep the three held entries.
    ByteImage().i32(0x40000000).base().FillBuffer(buffer);
    EXPECT_FALSE(target.ReadFromReqBuffer(buffer));
    EXPECT_EQ(target.GetCount(), 3u);

    // A truncated entry in a strict buffer signals, and nothing leaks.
    CKRReqBuffer sourceForm;
    source.WriteToReqBuffer(sourceForm);
    const ByteImage whole = ByteImage::BodyOf(sourceForm);
    // Dropping one byte cuts the last field of the second entry, so the first one has already been
    // read whole when the strict buffer throws.
    whole.Prefix(whole.size() - 1).FillBuffer(buffer);
    buffer.m_bStrict = true;
    EXPECT_THROW(target.ReadFromReqBuffer(buffer), int);
}

} // namespace
