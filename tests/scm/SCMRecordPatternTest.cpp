// The shared record and list pattern, exercised through a small record with
// a name and a number and a keyed list of such records.
#include "SCMRecordList.h"
#include "SCMRecordPattern.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The smallest record that still exercises the pattern: it adds one string and one number to the
// tracked base, and its two buffer methods are all that cloning, copying and list storage need
// from it.
class CSampleRecord : public CItemToTrack
{
public:
    CSampleRecord() : CItemToTrack(0x736D706C) {}
    CSampleRecord(const char* name, int32_t number) : CSampleRecord()
    {
        m_name = name;
        m_number = number;
    }

    // The base members come first, then the name, then the number. ReadMembersFromReqBuffer has to
    // follow the same order, as the form holds no tags to tell the fields apart.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override
    {
        CItemToTrack::WriteMembersToReqBuffer(buffer);
        buffer += m_name;
        buffer += static_cast<int>(m_number);
    }
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override
    {
        CItemToTrack::ReadMembersFromReqBuffer(buffer);
        buffer.GetDetail(m_name);
        buffer.GetDetail(&m_number);
    }

    // The fewest bytes one record can take: 6 for the base, 4 for the length of an empty name and
    // 4 for the number, 14 in all. The reader multiplies the count against it, so too large a
    // value would turn away lists that are valid.
    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4;

    CKRString m_name;
    int32_t m_number = 0;
};

// Passes itself to the base template and supplies only what differs between lists: the key, the
// minimum record size, whether reading empties first, and the sort keys.
class CSampleList : public CSCMRecordList<CSampleList, CSampleRecord>
{
public:
    CSampleList() : CSCMRecordList(0x736D706C) {}

    bool AddSample(CSampleRecord* record, bool sorted)
    {
        // The callback tells the base whether the key is already taken. On success the list owns
        // the record; on refusal it stays with the caller.
        return AddKeyedRecord(record, sorted, [this](const CSampleRecord& r) { return Find(r.m_name) != nullptr; });
    }
    CSampleRecord* Find(const CKRString& name) const
    {
        // Passing true makes the comparison ignore case, so "Label" and "LABEL" are one key. The
        // result is null when no record matches.
        return FindFirstRecord([&](const CSampleRecord& r) { return r.m_name.Compare(name, true) == 0; });
    }
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override { return WriteRecords(buffer); }
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override
    {
        // Emptying happens before the count is read, so even an absent or refused list leaves
        // nothing behind. Without it, the records read are added to those already held.
        if (m_emptyBeforeRead)
            EmptyListAndDeleteContents();
        // Records are added unsorted to keep their stored order, but the key check in AddSample
        // still applies to them.
        return ReadRecords(buffer, CSampleRecord::kMinFormBytes,
                           [this](CSampleRecord* r) { return AddSample(r, false); });
    }

    // Compares by one key only; the order of keys and their direction are handled by the base. The
    // casts require that the list holds nothing but CSampleRecord.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override
    {
        auto* x = static_cast<CSampleRecord*>(a);
        auto* y = static_cast<CSampleRecord*>(b);
        switch (key)
        {
        case 1: return CompareStrings(x->m_name, y->m_name);
        case 2: return CompareLongIntegers(x->m_number, y->m_number);
        case kSortByRecordID: return CompareLongIntegers(static_cast<int>(x->GetDBRecordID()), static_cast<int>(y->GetDBRecordID()));
        // An unknown key makes all records equal. The sorting test uses key 99 for exactly this.
        default: return 0;
        }
    }

    bool m_emptyBeforeRead = true;  // as most lists; the branch list adds instead
};

std::vector<std::string> Names(const CSampleList& list)
{
    std::vector<std::string> names;
    // Positions run from 1 up to and including the count.
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.FetchRecordAt(i)->m_name.GetSafeStringPtr());
    return names;
}

// A null pointer stands for an absent list, which is stored as a count of all ones, whereas an
// empty list is stored as a count of 0.
ByteImage Written(CSampleList* list)
{
    CKRReqBuffer buffer;
    if (list == nullptr)
        SCMRecord::WriteAbsentList(buffer);
    else
        list->WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

TEST(SCMRecordPattern, AbsentAndEmptyListsHaveTheirCountsOnly)
{
    EXPECT_EQ(Written(nullptr), ByteImage({0xFF, 0xFF, 0xFF, 0xFF}));
    CSampleList empty;
    EXPECT_EQ(Written(&empty), ByteImage({0x00, 0x00, 0x00, 0x00}));

    CSampleList list;
    list.AddSample(new CSampleRecord("kept", 1), false);
    CKRReqBuffer absent;
    ByteImage().absent().FillBuffer(absent);
    // The absent marker reads as false and zero records as true, so a caller can tell them apart
    // although both leave the list empty. The record "kept" is gone after the first read.
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
    EXPECT_EQ(list.GetCount(), 0u);

    CKRReqBuffer zero;
    ByteImage().i32(0).FillBuffer(zero);
    EXPECT_TRUE(list.ReadFromReqBuffer(zero));
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SCMRecordPattern, ListFormIsCountThenEachRecordsMembers)
{
    CSampleList list;
    auto* first = new CSampleRecord("a", 7);
    first->m_nDBRecordID = 3;
    list.AddSample(first, false);
    list.AddSample(new CSampleRecord("bc", -1), false);

    // No separators or sizes stand between the records. The second one has no id of its own yet,
    // so its base is written with the defaults.
    const ByteImage expected = ByteImage().i32(2).base(3).str("a").i32(7).base().str("bc").i32(-1);
    ASSERT_EQ(Written(&list), expected);

    CSampleList copy;
    CKRReqBuffer buffer;
    expected.FillBuffer(buffer);
    ASSERT_TRUE(copy.ReadFromReqBuffer(buffer));
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(copy.FetchRecordAt(1)->GetDBRecordID(), 3u);
    EXPECT_EQ(copy.FetchRecordAt(2)->m_number, -1);
}

TEST(SCMRecordPattern, CloneCopiesIdFlagsAndMembers)
{
    CSampleRecord record("name", 42);
    record.m_nDBRecordID = 5;
    record.m_bRequiresDbSave = 1;
    record.m_bMarkedForDeletion = 0;
    // CloneMembers returns a new record that the caller must delete, hence the unique_ptr.
    std::unique_ptr<CSampleRecord> clone(SCMRecord::CloneMembers(record));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetDBRecordID(), 5u);
    EXPECT_EQ(clone->m_bRequiresDbSave, 1);
    EXPECT_EQ(clone->m_bMarkedForDeletion, 0);
    EXPECT_STREQ(clone->m_name.GetSafeStringPtr(), "name");
    EXPECT_EQ(clone->m_number, 42);

    CSampleRecord target("old", 1);
    // The target starts with the flag set and the source has it clear, so a result of 0 proves
    // that the flag is overwritten and not combined.
    target.m_bMarkedForDeletion = 1;
    SCMRecord::CopyMembers(target, record);
    EXPECT_EQ(target.GetDBRecordID(), 5u);
    EXPECT_EQ(target.m_bMarkedForDeletion, 0);
    EXPECT_STREQ(target.m_name.GetSafeStringPtr(), "name");
}

TEST(SCMRecordPattern, KeyedAddRefusesNullAndNamesDifferingOnlyInCase)
{
    CSampleList list;
    EXPECT_FALSE(list.AddSample(nullptr, true));
    EXPECT_TRUE(list.AddSample(new CSampleRecord("Label", 1), true));
    // Held in a unique_ptr because a refused record is not taken over by the list and still has to
    // be deleted here.
    auto refused = std::make_unique<CSampleRecord>("LABEL", 2);
    EXPECT_FALSE(list.AddSample(refused.get(), true));
    EXPECT_EQ(list.GetCount(), 1u);
    // Position 0 and the position after the last record both give null, as counting starts at 1.
    EXPECT_EQ(list.FetchRecordAt(0), nullptr);
    EXPECT_EQ(list.FetchRecordAt(2), nullptr);
}

TEST(SCMRecordPattern, SortedAddKeepsEqualRecordsInArrivalOrderAndDirectionTwoPutsGreaterFirst)
{
    // Sorted by the number, with a secondary key on which every record is
    // equal: records with equal numbers stay in the order they came.
    CSampleList list;
    list.m_nPrimarySortKey = 2;
    // Key 99 compares everything as equal, so no other field can settle a tie and only the arrival
    // order is left.
    list.m_nSecondarySortKey = 99;
    list.AddSample(new CSampleRecord("first", 5), true);
    list.AddSample(new CSampleRecord("second", 5), true);
    // The 1 goes in front of two records already placed, and the next 5 must then land behind the
    // other fives, not before them.
    list.AddSample(new CSampleRecord("small", 1), true);
    list.AddSample(new CSampleRecord("third", 5), true);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"small", "first", "second", "third"}));

    CSampleList descending;
    descending.m_nPrimarySortKey = 2;
    // Only the direction differs from the default here; the records arrive as 1, 9, 5 and must end
    // as 9, 5, 1.
    descending.m_nPrimarySortDirection = kSortDescending;
    descending.AddSample(new CSampleRecord("low", 1), true);
    descending.AddSample(new CSampleRecord("high", 9), true);
    descending.AddSample(new CSampleRecord("mid", 5), true);
    EXPECT_EQ(Names(descending), (std::vector<std::string>{"high", "mid", "low"}));
}

TEST(SCMRecordPattern, CompareCascadeFallsBackToKeyOneUnlessItIsThePrimary)
{
    CSampleRecord a("apple", 5);
    CSampleRecord b("Banana", 5);
    CSampleList list;
    list.m_nPrimarySortKey = 2;
    // "apple" comes before "Banana" only when case is ignored; by character code the capital B
    // would be first.
    EXPECT_EQ(list.Compare(&a, &b), -1);  // tie on the number, names decide
    list.m_nPrimarySortDirection = kSortDescending;
    // The primary direction also turns the result round when the tie was settled by the fallback
    // on names.
    EXPECT_EQ(list.Compare(&a, &b), 1);

    CSampleRecord c("same", 1);
    CSampleRecord d("SAME", 2);
    c.m_nDBRecordID = 1;
    d.m_nDBRecordID = 2;
    list.m_nPrimarySortKey = 1;
    list.m_nPrimarySortDirection = kSortAscending;
    // The names are equal apart from case and key 1 is already the primary, so there is nothing to
    // fall back on. The different numbers and ids have no influence until an id key is asked for.
    EXPECT_EQ(list.Compare(&c, &d), 0);  // no record-id tie-break
    list.m_nSecondarySortKey = kSortByRecordID;
    EXPECT_EQ(list.Compare(&c, &d), -1);
}

TEST(SCMRecordPattern, ReaderRefusesACountTheBytesCannotHold)
{
    // Count 1000 with one record's bytes behind it: refused before anything
    // is reserved or read.
    CSampleList list;
    CKRReqBuffer buffer;
    // At 14 bytes each, 1000 records need at least 14000 bytes, and the buffer holds little more
    // than one record.
    ByteImage().i32(1000).base(1).str("x").i32(1).FillBuffer(buffer);
    EXPECT_FALSE(list.ReadFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 0u);
    // Room for 1000 pointers was never set aside, so the count was checked before the list made
    // space for it.
    EXPECT_LT(list.GetAllocatedSize(), 1000u * sizeof(void*));

    CKRReqBuffer huge;
    // Multiplied by 14, the largest positive count goes past 32 bits, and it must be refused all
    // the same.
    ByteImage().i32(0x7FFFFFFF).FillBuffer(huge);
    EXPECT_FALSE(list.ReadFromReqBuffer(huge));

    // A strict buffer, as the stored-file readers use, signals the damage
    // with the int 0 like any read past the end.
    CKRReqBuffer strict;
    ByteImage().i32(1000).FillBuffer(strict);
    strict.m_bStrict = true;
    EXPECT_THROW(list.ReadFromReqBuffer(strict), int);
}

TEST(SCMRecordPattern, ReaderStopsAtARecordItCannotBuild)
{
    // A factory that knows only type code 1: the second record's code 9
    // ends the read with false, keeping what was read before it.
    CKRReqBuffer buffer;
    // After the count of 3 come pairs of type code and value: 1 and 10, 9 and 20, 1 and 30. All 24
    // bytes are there, so the size check passes and only the unknown code can stop the read.
    ByteImage().i32(3).i32(1).i32(10).i32(9).i32(20).i32(1).i32(30).FillBuffer(buffer);
    std::vector<int32_t> read;
    // The factory reads the type code itself and returns null for a code it does not know. The
    // value is left in the buffer for readValue.
    auto make = [](CKRReqBuffer& b) {
        int32_t code = 0;
        b.GetDetail(&code);
        return code == 1 ? std::make_unique<int32_t>(0) : nullptr;
    };
    auto readValue = [](int32_t& value, CKRReqBuffer& b) { b.GetDetail(&value); };
    auto add = [&](int32_t* value) {
        // The value is copied out before the refusal, since the helper deletes the number once
        // this returns false.
        read.push_back(*value);
        return false;  // refused: the helper deletes it
    };
    // 8 is the smallest record here, a 4-byte code and a 4-byte value.
    EXPECT_FALSE(SCMRecord::ReadCountedList(buffer, 8, [](uint32_t) {}, make, readValue, add));
    EXPECT_EQ(read, std::vector<int32_t>{10});
}

TEST(SCMRecordPattern, WriterCountsOnlyTheRecordsItWrites)
{
    // A slot that cannot be fetched is left out of the count too, so the
    // form stays readable; the writer reports the gap.
    const int32_t values[] = {4, 0, 6};
    CKRReqBuffer buffer;
    const bool complete = SCMRecord::WriteCountedList(
        buffer, 3, [&](unsigned int i) { return values[i - 1] != 0 ? &values[i - 1] : nullptr; },
        [](const int32_t& v, CKRReqBuffer& b) { b += static_cast<int>(v); });
    EXPECT_FALSE(complete);
    // The count is 2, matching the records 4 and 6 that follow it. A count of 3 would make a
    // reader look for a record that is not there.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().i32(2).i32(4).i32(6));
}

TEST(SCMRecordPattern, EveryTruncationOfAListReadsShortWithoutHarm)
{
    CSampleList list;
    list.AddSample(new CSampleRecord("alpha", 1), false);
    list.AddSample(new CSampleRecord("beta", 2), false);
    const ByteImage full = Written(&list);
    // Tries each length from 0 up to one byte short of the whole form, with a new list and buffer
    // every time.
    for (size_t n = 0; n < full.size(); ++n)
    {
        CSampleList target;
        CKRReqBuffer buffer;
        full.Prefix(n).FillBuffer(buffer);
        target.ReadFromReqBuffer(buffer);
        // The result of the read is not checked, because a cut may fall anywhere. The list must
        // just never hold more than the two records written.
        EXPECT_LE(target.GetCount(), 2u) << n;
    }
}

TEST(SCMRecordPattern, MergeAddsClonesOfWhatIsMissingAndSortsOnRequest)
{
    CSampleList target;
    target.m_nPrimarySortKey = 1;
    target.AddSample(new CSampleRecord("b", 1), false);
    CSampleList source;
    source.AddSample(new CSampleRecord("c", 2), false);
    source.AddSample(new CSampleRecord("B", 3), false);
    source.AddSample(new CSampleRecord("a", 4), false);
    // The "B" is skipped because "b" is already there when case is ignored. The clones of "c" and
    // "a" are appended unsorted and the list is sorted once at the end, as the true argument asks.
    target.MergeRecordsFrom(
        source, true, [&](const CSampleRecord& r) { return target.Find(r.m_name) != nullptr; },
        [&](CSampleRecord* r) { return target.AddSample(r, false); });
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a", "b", "c"}));
    // The source still has its three records, since only clones were handed over.
    EXPECT_EQ(source.GetCount(), 3u);
}

TEST(SCMRecordPattern, NumberingGivesOneMoreThanTheHighestStoredId)
{
    // ids held (all ones: a new record), and the id the next record gets;
    // all ones there means the record is refused.
    struct Case { const char* name; std::vector<uint32_t> held; uint32_t expected; };
    // In the second row, 0x80000000 would be negative as a signed number and 1 would then be the
    // highest, giving 2. In the last row, one more than 0xFFFFFFFE is the mark of a new record, so
    // no id can be given.
    const Case cases[] = {
        {"empty list", {}, 1},
        {"compared unsigned", {1, 0x80000000u}, 0x80000001u},
        {"new records passed over", {7, kNewDBRecordID}, 8},
        {"no id left below all ones", {3, 0xFFFFFFFEu}, kNewDBRecordID},
    };
    for (const Case& c : cases)
    {
        CSampleList list;
        auto add = [&](CSampleRecord* r) { return list.AddSample(r, false); };
        for (uint32_t id : c.held)
        {
            // The current count serves as the name, giving "0", "1" and so on, because the keyed
            // add would refuse a repeated name.
            auto* held = new CSampleRecord(std::to_string(list.GetCount()).c_str(), 0);
            held->m_nDBRecordID = id;
            ASSERT_TRUE(list.AddSample(held, false));
        }
        auto record = std::make_unique<CSampleRecord>("next", 1);
        const bool added = list.AddRecordAndSetRecordID(record.get(), add);
        EXPECT_EQ(added, c.expected != kNewDBRecordID) << c.name;
        // A refused record keeps the new-record id it was created with.
        EXPECT_EQ(record->GetDBRecordID(), c.expected) << c.name;
        // Only an accepted record belongs to the list; a refused one must stay with the
        // unique_ptr.
        if (added)
            record.release();
    }
    CSampleList list;
    // The callback would accept anything, so the false result comes from the null check and not
    // from the add.
    EXPECT_FALSE(list.AddRecordAndSetRecordID(nullptr, [](CSampleRecord*) { return true; }));
}

TEST(SCMRecordPattern, CopyThroughBufferFollowsTheTargetsReader)
{
    CSampleList source;
    for (const char* name : {"x", "y", "z"})
        source.AddSample(new CSampleRecord(name, 1), false);
    for (bool emptyFirst : {true, false})
    {
        CSampleList target;
        target.m_emptyBeforeRead = emptyFirst;
        target.AddSample(new CSampleRecord("a", 0), false);
        target.AddSample(new CSampleRecord("b", 0), false);
        // The records travel through a buffer and the target's own ReadFromReqBuffer, so that
        // method decides whether they replace or extend the list: 3 records when it empties first,
        // 2 + 3 = 5 when it does not.
        target.CopyRecordsFrom(source, 150);
        EXPECT_EQ(target.GetCount(), emptyFirst ? 3u : 5u);
        // "z" is last in both cases, as records are added in the order they were stored.
        EXPECT_STREQ(target.FetchRecordAt(target.GetCount())->m_name.GetSafeStringPtr(), "z");
    }
}

TEST(SCMRecordPattern, CloneEachCopyReplacesTheTargetWithDeepCopies)
{
    CSampleList source;
    source.AddSample(new CSampleRecord("x", 1), false);
    source.AddSample(new CSampleRecord("y", 2), false);
    CSampleList target;
    target.AddSample(new CSampleRecord("old", 0), false);
    target.CloneRecordsFrom(source);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"x", "y"}));
    // Different addresses show that the records were copied, so each list can delete its own.
    EXPECT_NE(target.FetchRecordAt(1), source.FetchRecordAt(1));
    // Cloning a list from itself must leave it as it is. If the target were emptied first, the
    // records to be copied would be gone.
    target.CloneRecordsFrom(target);
    EXPECT_EQ(target.GetCount(), 2u);
}

} // namespace
