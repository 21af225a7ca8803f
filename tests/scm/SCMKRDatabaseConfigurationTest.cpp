/*
 * Checks the database configuration record and the list that holds it: stored form, copying,
 * validity, equality, removal, order numbers and sorting. One helper builds a fully filled record
 * and another reduces a list to its names in order, so most list checks compare names. Items in a
 * list are counted from 1. Reading adds to what a list already holds, while cloning replaces it,
 * and the tests depend on that difference.
 */
#include "SCMKRDatabaseConfiguration.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The server and database fields are the same in all records made here, so two of them differ just
// in name, order number and record id. The caller owns the result until it is given to a list.
CSCMKRDatabaseConfiguration* Config(const char* name, unsigned int orderNum, uint32_t recordId = kNewDBRecordID)
{
    auto* c = new CSCMKRDatabaseConfiguration;
    c->SetConfigurationName(name);
    c->SetKRServerIP("tracker.example");
    c->SetKRServerPort(8080);
    c->SetKRDatabaseName("Defects");
    c->SetKRDatabaseID(3);
    c->SetOrderNum(orderNum);
    c->m_nDBRecordID = recordId;
    return c;
}

std::vector<std::string> Names(const CSCMKRDatabaseConfigurationList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(list.GetKRDatabaseConfiguration(i)->GetConfigurationName().GetSafeStringPtr());
    return names;
}

TEST(SCMKRDatabaseConfiguration, WireFormAndCopy)
{
    std::unique_ptr<CSCMKRDatabaseConfiguration> config(Config("Main", 2, 7));
    // Set to a value other than the default so that the flag can be seen in the stored form, as
    // the 1 between record id 7 and the 0 in the base part.
    config->m_bRequiresDbSave = 1;
    CKRReqBuffer buffer;
    config->WriteMembersToReqBuffer(buffer);
    const ByteImage form =
        ByteImage().base(7, 1, 0).str("Main").str("tracker.example").i32(8080).str("Defects").i32(3).u32(2);
    EXPECT_EQ(ByteImage::BodyOf(buffer), form);

    CSCMKRDatabaseConfiguration copy(*config);
    // Record id and save flag are compared one by one because equality ignores the record id, so
    // the check with == could not show that it was copied.
    EXPECT_EQ(copy.GetDBRecordID(), 7u);
    EXPECT_EQ(copy.m_bRequiresDbSave, 1);
    EXPECT_TRUE(copy == *config);
    CKRString descriptor;
    EXPECT_STREQ(copy.GetDescriptor(descriptor), "Main");
    EXPECT_EQ(copy.GetEntityType(), 0u);
}

TEST(SCMKRDatabaseConfiguration, Validity)
{
    CSCMKRDatabaseConfiguration config;
    EXPECT_FALSE(config.IsValid());
    config.SetConfigurationName("Main");
    config.SetKRServerIP("host");
    config.SetKRDatabaseName("Db");
    config.SetKRDatabaseID(1);
    EXPECT_TRUE(config.IsValid());  // port 0 is allowed
    config.SetKRServerPort(-1);
    EXPECT_FALSE(config.IsValid());
    // Puts the port back to its allowed value, so that the database id of 0 is the one thing left
    // to make the record invalid.
    config.SetKRServerPort(0);
    config.SetKRDatabaseID(0);
    EXPECT_FALSE(config.IsValid());
}

TEST(SCMKRDatabaseConfiguration, EqualityIgnoresRecordIdButNotCase)
{
    // The first two records differ in record id alone and are equal. The third shares the first
    // one's record id and differs in the case of its name, which is enough to make it unequal.
    std::unique_ptr<CSCMKRDatabaseConfiguration> a(Config("Main", 1, 1));
    std::unique_ptr<CSCMKRDatabaseConfiguration> b(Config("Main", 1, 2));
    std::unique_ptr<CSCMKRDatabaseConfiguration> c(Config("MAIN", 1, 1));
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a != *c);
}

TEST(SCMKRDatabaseConfigurationList, FetchRemoveAndOrderNumbers)
{
    CSCMKRDatabaseConfigurationList list;
    EXPECT_EQ(list.GetNextAvailableOrderNum(), 1u);
    EXPECT_FALSE(list.AddKRDatabaseConfigurationToList(nullptr));
    CSCMKRDatabaseConfiguration* first = Config("One", 2);
    list.AddKRDatabaseConfigurationToList(first);
    list.AddKRDatabaseConfigurationToList(Config("Two", 9));
    // The result is 9 + 1. Gaps are not filled, although 1 and 3 to 8 are free, and the count of
    // two plays no part.
    EXPECT_EQ(list.GetNextAvailableOrderNum(), 10u);
    EXPECT_EQ(list.GetKRDatabaseConfiguration(0), nullptr);
    EXPECT_EQ(list.GetKRDatabaseConfiguration(3), nullptr);

    // Removal goes by address, not by value: this copy equals the first item, but it is not in the
    // list, so the call must refuse it and delete nothing.
    CSCMKRDatabaseConfiguration equalCopy(*first);
    EXPECT_FALSE(list.RemoveKRDatabaseConfiguration(&equalCopy, true));
    EXPECT_FALSE(list.RemoveKRDatabaseConfiguration(nullptr, true));
    EXPECT_TRUE(list.RemoveKRDatabaseConfiguration(first, false));
    // Passing false takes the item out without deleting it, so the test has to own it again or it
    // would leak.
    std::unique_ptr<CSCMKRDatabaseConfiguration> handedBack(first);
    EXPECT_EQ(Names(list), std::vector<std::string>{"Two"});
}

TEST(SCMKRDatabaseConfigurationList, ReaderAppendsAndCloneReplaces)
{
    CSCMKRDatabaseConfigurationList source;
    source.AddKRDatabaseConfigurationToList(Config("A", 1, 1));
    source.AddKRDatabaseConfigurationToList(Config("B", 2, 2));
    CKRReqBuffer buffer;
    EXPECT_TRUE(source.WriteMembersToReqBuffer(buffer));
    EXPECT_EQ(ByteImage::BodyOf(buffer).Prefix(4), ByteImage().i32(2));

    CSCMKRDatabaseConfigurationList target;
    target.AddKRDatabaseConfigurationToList(Config("Old", 5, 5));
    // Moves back to just after the header, so that the bytes written above can be read from the
    // same buffer.
    buffer.m_nPosition = ByteImage::kHeaderSize;
    EXPECT_TRUE(target.ReadMembersFromReqBuffer(buffer));
    // The old item stays in front although its record id, 5, is above those of the new ones:
    // reading appends and does not sort.
    EXPECT_EQ(Names(target), (std::vector<std::string>{"Old", "A", "B"}));

    // The argument is the destination, so this overwrites the target with the contents of the
    // source. Cloning a list onto itself must keep its two items and not empty it first.
    source.Clone(target);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(target.GetKRDatabaseConfiguration(2)->GetDBRecordID(), 2u);
    source.Clone(source);
    EXPECT_EQ(source.GetCount(), 2u);

    // A list marked as absent makes the reader return false and leaves the two items in place.
    CKRReqBuffer absent;
    ByteImage().absent().FillBuffer(absent);
    EXPECT_FALSE(target.ReadMembersFromReqBuffer(absent));
    EXPECT_EQ(target.GetCount(), 2u);
}

TEST(SCMKRDatabaseConfigurationList, SortsByRecordIdNameOrOrderNumber)
{
    // The record ids 30, 10 and 20 run in the same order as the order numbers 3, 1 and 2, and
    // adding through this call puts each item in its sorted place at once.
    CSCMKRDatabaseConfigurationList list;
    list.AddItemToTrack(Config("c", 3, 30));
    list.AddItemToTrack(Config("a", 1, 10));
    list.AddItemToTrack(Config("B", 2, 20));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "B", "c"}));  // by record id

    // Letter case does not count for this order. Comparing raw characters in descending order
    // would put the capital last and give c, a, B.
    list.m_nPrimarySortKey = 1;
    list.m_nPrimarySortDirection = kSortDescending;
    list.USortedList::Sort();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c", "B", "a"}));

    // Starting from the descending order shows that the sort really moves the items. The
    // comparison treats a null item as equal to anything it is given here, so it returns 0.
    list.SortBy(CompareByKRDBConfigOrderNum, nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(CompareByKRDBConfigOrderNum(nullptr, list.At(1), nullptr), 0);
}

} // namespace
