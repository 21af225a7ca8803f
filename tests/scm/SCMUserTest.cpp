// Server users of both generations, as one table of user cases (group
// memberships, lookups, reading into a filled list, copies, old login
// names, the cached list's name search, preferred names, validation), and
// the old-format user's stored form.
#include "SCMUser.h"
#include "SCMSecurityGroup.h"
#include "SCMUserDetail.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// Positions in the array count from 1, so the loop includes GetCount itself; an empty array gives
// an empty vector.
std::vector<uint32_t> Ids(const CAdvDynamicArray& ids)
{
    std::vector<uint32_t> values;
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
        values.push_back(FetchIdAt(ids, i));
    return values;
}

// The record is made with new because the lists take raw pointers. The caller holds it until a
// list takes it, and may set further fields before that, as the sort test does.
template <class T>
T* Named(const char* login)
{
    auto* record = new T;
    record->m_strLoginName = login;
    return record;
}

// The body of a list of count users of class T named "s1", "s2", ...
template <class List, class T>
void StoredList(CKRReqBuffer& buffer, int count)
{
    List list;
    for (int i = 1; i <= count; ++i)
    {
        const std::string name = "s" + std::to_string(i);
        T* record = Named<T>(name.c_str());
        // Each list class names its add method differently, so T picks the call at compile time.
        // Branches not chosen are not instantiated, which is why List needs only the one method
        // that fits T.
        if constexpr (std::is_same_v<T, CSCMUser>)
            list.AddSCMUserToList(record);
        else if constexpr (std::is_same_v<T, CSCMUserDetail>)
            list.AddSCMUserDetailToList(record);
        else
            list.AddSCMCachedUserDetailToList(record);
    }
    // Clearing first lets a case use one buffer for several lists in turn. The position is set
    // after the write, so that the next read starts at the first byte of the body.
    buffer.ClearBuffer();
    list.WriteToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
}

// Login names of a list, in order.
template <class List>
std::string Names(const List& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        text += (i > 1 ? "," : "") + Text(list.FetchRecordAt(i)->m_strLoginName);
    return text;
}

// Twelve cached details named in no sorted order.
void FillTwelve(CSCMCachedUserDetailList& list)
{
    for (const char* name : {"m", "c", "x", "a", "q", "e", "k", "z", "b", "t", "g", "r"})
        list.AddSCMCachedUserDetailToList(Named<CSCMCachedUserDetail>(name));
}

struct UserCase
{
    const char* name;
    std::function<void()> check;
};

// A failed ASSERT returns only from the lambda it stands in, so the cases after it still run. Each
// lambda builds its own objects, so no case depends on an earlier one, and the trace names the
// case that failed.
TEST(SCMUsers, UserCases)
{
    const UserCase cases[] = {
        {"group 7 added twice",
         [] {
             CSCMUser user;
             user.AddSecurityGroup(2);
             // AddSecurityGroup returns the one-based position of the group. Group 2 takes
             // position 1 and group 7 position 2; adding 7 again gives 2 once more and makes no
             // second entry.
             EXPECT_EQ(user.AddSecurityGroup(7), 2u);
             EXPECT_EQ(user.AddSecurityGroup(7), 2u);
             EXPECT_EQ(Ids(user.m_aSecurityGroupIDs), (std::vector<uint32_t>{2, 7}));
             EXPECT_TRUE(user.RemoveSecurityGroup(7));
             EXPECT_FALSE(user.RemoveSecurityGroup(7));
             CSCMUserDetail detail;
             // Which of the two calls runs first is not fixed, and it makes no difference: one
             // adds the group, the other finds it and returns the same position.
             EXPECT_EQ(detail.AddSecurityGroup(7), detail.AddSecurityGroup(7));
             EXPECT_EQ(detail.m_aSecurityGroupIDs.GetCount(), 1u);
         }},
        {"lookups ignore case and give the first match",
         [] {
             CSCMUserList users;
             users.AddSCMUserToList(Named<CSCMUser>("ann"));
             users.AddSCMUserToList(Named<CSCMUser>("ANN"));
             // Both records match when case is ignored, and position 1 wins although position 2
             // has the exact spelling.
             EXPECT_EQ(users.FetchSCMUserByName("ANN"), users.FetchSCMUserAt(1));
             EXPECT_EQ(users.FetchSCMUserByName("bob"), nullptr);
             // Two records fill positions 1 and 2, so 0 and 3 lie just outside the two ends and
             // give null.
             EXPECT_EQ(users.FetchSCMUserAt(0), nullptr);
             EXPECT_EQ(users.FetchSCMUserAt(3), nullptr);
             EXPECT_FALSE(users.AddSCMUserToList(nullptr));
             CSCMUserDetailList details;
             details.AddSCMUserDetailToList(Named<CSCMUserDetail>("x"));
             details.AddSCMUserDetailToList(Named<CSCMUserDetail>("Ann"));
             EXPECT_EQ(details.GetIndexByName("aNN"), 2u);
             EXPECT_EQ(details.FetchSCMUserDetailByName("ANN"), details.FetchSCMUserDetailAt(2));
             EXPECT_EQ(details.GetIndexByName("none"), 0u);
         }},
        {"2 read into 1 gives 3 in the order old, first, second",
         [] {
             CKRReqBuffer buffer;
             StoredList<CSCMUserList, CSCMUser>(buffer, 2);
             CSCMUserList users;
             // The record already in the list shows that reading appends: it stays at position 1
             // and the stored ones follow in their written order.
             users.AddSCMUserToList(Named<CSCMUser>("old"));
             ASSERT_TRUE(users.ReadFromReqBuffer(buffer));
             EXPECT_EQ(Names(users), "old,s1,s2");
             StoredList<CSCMCachedUserDetailList, CSCMCachedUserDetail>(buffer, 2);
             CSCMCachedUserDetailList cached;
             cached.AddSCMCachedUserDetailToList(Named<CSCMCachedUserDetail>("old"));
             ASSERT_TRUE(cached.ReadFromReqBuffer(buffer));
             EXPECT_EQ(Names(cached), "old,s1,s2");
             StoredList<CSCMUserDetailList, CSCMUserDetail>(buffer, 2);
             CSCMUserDetailList details;
             details.AddSCMUserDetailToList(Named<CSCMUserDetail>("old"));
             ASSERT_TRUE(details.ReadFromReqBuffer(buffer));
             EXPECT_EQ(Names(details), "old,s1,s2");
         }},
        {"ids 3, 5, 3 give 3, 5",
         [] {
             CSCMUserDetail detail;
             // Group 9 is in place beforehand, so its absence at the end proves that the old
             // groups are replaced and not added to.
             detail.AddSecurityGroup(9);
             CAdvDynamicArray ids(4);
             for (uint32_t id : {3u, 5u, 3u})
                 ids.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
             detail.SetSecurityGroupList(ids);
             EXPECT_EQ(Ids(detail.m_aSecurityGroupIDs), (std::vector<uint32_t>{3, 5}));
         }},
        {"CopyFrom(CVKUser) keeps groups, CopyFrom(detail) replaces them",
         [] {
             CSCMUserDetail detail;
             detail.AddSecurityGroup(3);
             detail.AddSecurityGroup(5);
             detail.m_strKRProUserName = "kp";
             CVKUser user;
             user.m_strLoginName = "new";
             // The argument's declared type chooses the overload. From a CVKUser the login name is
             // taken over, while groups 3 and 5 and "kp" stay as they were.
             detail.CopyFrom(user);
             EXPECT_EQ(Text(detail.m_strLoginName), "new");
             EXPECT_EQ(Ids(detail.m_aSecurityGroupIDs), (std::vector<uint32_t>{3, 5}));
             EXPECT_EQ(Text(detail.m_strKRProUserName), "kp");
             CSCMUserDetail other;
             other.AddSecurityGroup(8);
             // Groups 3 and 5 give way to 8, and "kp" is cleared because the other detail has no
             // such name set.
             detail.CopyFrom(other);
             EXPECT_EQ(Ids(detail.m_aSecurityGroupIDs), (std::vector<uint32_t>{8}));
             EXPECT_TRUE(detail.m_strKRProUserName.IsEmpty());
         }},
        {"old login name of the third record gives index 3",
         [] {
             CSCMCachedUserDetailList cached;
             CSCMUserDetailList details;
             for (const char* name : {"a", "b", "c"})
             {
                 cached.AddSCMCachedUserDetailToList(Named<CSCMCachedUserDetail>(name));
                 details.AddSCMUserDetailToList(Named<CSCMUserDetail>(name));
             }
             cached.FetchSCMCachedUserDetailAt(3)->AddOldUsername("Former");
             details.FetchSCMUserDetailAt(3)->AddOldUsername("Former");
             unsigned int index = 0;
             EXPECT_EQ(cached.FindUserByOldUsername("FORMER", &index), cached.FetchSCMCachedUserDetailAt(3));
             EXPECT_EQ(index, 3u);
             index = 0;
             EXPECT_EQ(details.FindUserByOldUsername("former", &index), details.FetchSCMUserDetailAt(3));
             EXPECT_EQ(index, 3u);
             // The cached list writes the index on a hit only. The preset 99 shows that a miss
             // leaves it alone, so a caller must test the returned pointer and not the index.
             index = 99;
             EXPECT_EQ(cached.FindUserByOldUsername("never", &index), nullptr);
             EXPECT_EQ(index, 99u);
         }},
        {"12 records are scanned linearly by default, by halves once sorted by name",
         [] {
             CSCMCachedUserDetailList cached;
             FillTwelve(cached);
             // These lookups must work on an unsorted list. Halving would lose "a", which stands
             // at position 4: the middle of 12 is position 6, "e", then comes position 3, "x",
             // then position 1, "m", and nothing is left before it.
             for (const char* name : {"M", "a", "r", "Z"})
                 EXPECT_NE(cached.FetchSCMCachedUserDetailByName(name), nullptr) << name;
             cached.m_nPrimarySortKey = 1;
             cached.m_nSecondarySortDirection = -1;
             // Naming the base class calls its Sort directly. It has to come before the lookups
             // below, as a search by halves needs the records in name order.
             cached.USortedList::Sort();
             EXPECT_EQ(Names(cached), "a,b,c,e,g,k,m,q,r,t,x,z");
             for (const char* name : {"a", "G", "z", "m"})
             {
                 const CSCMCachedUserDetail* found = cached.FetchSCMCachedUserDetailByName(name);
                 ASSERT_NE(found, nullptr) << name;
                 EXPECT_EQ(found->m_strLoginName.Compare(name, true), 0);
             }
             // "n" would belong between "m" and "q"; the search has to end with null and not with
             // one of these neighbours.
             EXPECT_EQ(cached.FetchSCMCachedUserDetailByName("n"), nullptr);
         }},
        {"preferred names",
         [] {
             // Form 0 starts with the first name, form 1 with the last name and a comma. Missing
             // initials leave no double blank ("Ann Lee"), and a missing last name leaves no comma
             // in form 1 ("Ann").
             const struct
             {
                 const char* first;
                 const char* initials;
                 const char* last;
                 const char* form0;
                 const char* form1;
             } names[] = {
                 {"Ann", "Q", "Lee", "Ann Q Lee", "Lee, Ann Q"},
                 {"Ann", "", "Lee", "Ann Lee", "Lee, Ann"},
                 {"Ann", "", "", "Ann", "Ann"},
                 {"", "Q", "Lee", " QLee", "Lee Q"},
             };
             for (const auto& n : names)
             {
                 CSCMCachedUserDetail user;
                 user.m_strFirstName = n.first;
                 user.m_strInitials = n.initials;
                 user.m_strLastName = n.last;
                 // One string serves both forms, so the second call must overwrite what the first
                 // put there.
                 CKRString out;
                 EXPECT_STREQ(user.GetPreferredName(out, 0), n.form0);
                 EXPECT_STREQ(user.GetPreferredName(out, 1), n.form1);
             }
         }},
        {"Validate texts",
         [] {
             // The message depends on what is missing: the login name in the first row, the last
             // name in the second. For a valid user the preset text comes through unchanged, so
             // callers must go by the result and not by the text.
             const struct
             {
                 const char* first;
                 const char* last;
                 const char* login;
                 bool valid;
                 const char* error;
             } users[] = {
                 {"", "Lee", "", false, "Please enter a unique login name for this user."},
                 {"Ann", "", "alee", false,
                  "Please enter a unique name for this user to distinguish her or him from other users."},
                 {"Ann", "Lee", "alee", true, "untouched"},
             };
             for (const auto& u : users)
             {
                 CSCMUserDetail detail;
                 detail.m_strFirstName = u.first;
                 detail.m_strLastName = u.last;
                 detail.m_strLoginName = u.login;
                 CKRString error("untouched");
                 EXPECT_EQ(detail.Validate(error, nullptr, 0, nullptr), u.valid);
                 EXPECT_EQ(Text(error), u.error);
             }
         }},
        {"GenerateCVKUser of a cached detail",
         [] {
             CSCMCachedUserDetail cached;
             cached.m_strLoginName = "gen";
             cached.AddSecurityGroup(4);
             cached.m_nByte = 9;
             std::unique_ptr<CVKUser> user(cached.GenerateCVKUser());
             EXPECT_EQ(Text(user->m_strLoginName), "gen");
             // A null cast shows that the new object is a plain user and not a detail; the cast
             // further down does the same for the cached class.
             EXPECT_EQ(dynamic_cast<CSCMUserDetail*>(user.get()), nullptr);
             std::unique_ptr<CSCMUserDetail> detail(cached.GenerateCSCMUserDetail());
             EXPECT_EQ(Ids(detail->m_aSecurityGroupIDs), (std::vector<uint32_t>{4}));
             EXPECT_EQ(dynamic_cast<CSCMCachedUserDetail*>(detail.get()), nullptr);
         }},
    };
    for (const UserCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(SCMUser, StoredForm)
{
    CSCMUser user;
    EXPECT_EQ(user.m_bActive, 1);
    user.m_nDBRecordID = 4;
    user.m_strLoginName = "ann";
    user.m_strPassword = "pw";
    user.m_nFurtherByte = 0;
    user.m_strKRProUserName = "kp";
    user.AddSecurityGroup(6);
    user.m_workingDirs.SetWorkingDirectory("Main", false, 0, "PC", "/m", true);
    CKRReqBuffer buffer;
    user.WriteMembersToReqBuffer(buffer);
    // Text fields left unset are written as empty strings and not skipped. The group array is
    // stored as item size 4, count 1, id 6, and the directory list as its count followed by the
    // fields of each directory.
    const ByteImage expected = ByteImage()
                                   .base(4)
                                   .str("ann")
                                   .str("pw")
                                   .str("")
                                   .str("")
                                   .str("")
                                   .u8(1)
                                   .u8(0)
                                   .str("kp")
                                   .str("")
                                   .u32(4).u32(1).u32(6)
                                   .i32(1).str("Main").u32(0).str("PC").str("/m").u8(1);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    // A user read back equals the original; a read replaces the directories.
    CSCMUser copy;
    // With "Other" already there, a count of 1 after the read shows that it was dropped and not
    // kept beside "Main".
    copy.m_workingDirs.SetWorkingDirectory("Other", false, 0, "PC", "/o", false);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    copy.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(copy.m_workingDirs.GetCount(), 1u);
    // The clone is taken from the copy that was read, so a field lost either in reading or in
    // cloning would change the bytes compared below.
    std::unique_ptr<CSCMUser> clone(copy.Clone());
    CKRReqBuffer again;
    clone->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), expected);
    CKRString descriptor;
    EXPECT_STREQ(clone->GetDescriptor(descriptor), "ann");

    // Nothing is compared on damaged input: a fresh user reads the bytes each time and just has to
    // come to an end without bringing the test down.
    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CSCMUser u; u.ReadMembersFromReqBuffer(b); });
    ReadEveryFlippedByte(expected, [](CKRReqBuffer& b) { CSCMUser u; u.ReadMembersFromReqBuffer(b); });
}

TEST(SCMUserList, SortKeys)
{
    CSCMUserList users;
    const struct
    {
        const char* login;
        uint32_t id;
        uint8_t active;
    } rows[] = {{"b", 3, 1}, {"C", 1, 0}, {"a", 2, 1}};
    for (const auto& r : rows)
    {
        CSCMUser* user = Named<CSCMUser>(r.login);
        user->m_nDBRecordID = r.id;
        user->m_bActive = r.active;
        users.AddSCMUserToList(user);
    }
    users.USortedList::Sort();  // key 0: all equal, ties by login name
    // The tie ignores case; by byte value "C" would stand before "a".
    EXPECT_EQ(Names(users), "a,b,C");
    users.m_nPrimarySortKey = kSortByRecordID;
    users.USortedList::Sort();
    EXPECT_EQ(Names(users), "C,a,b");
    users.m_nPrimarySortKey = 5;
    users.m_nPrimarySortDirection = 2;  // turns the login-name tie round as well
    users.USortedList::Sort();
    // Users a and b have active 1 and C has 0. The turned direction puts 1 before 0, and the tie
    // between the first two comes out as b, a.
    EXPECT_EQ(Names(users), "b,a,C");
}

} // namespace
