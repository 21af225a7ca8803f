// The users file in both generations, the security group file with its
// permission upgrade, the issue-tracker configurations with their
// duplicate ids, and the recovery texts of users and groups.
#include "ServerFileFixtures.h"

#include "SCMKRDatabaseConfiguration.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMUser.h"
#include "SCMUserDetail.h"

#include "KRScrambler.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

using namespace serverdbtest;

namespace {

// Two different plain texts, so that a search through files or log output shows which of the
// passwords appeared there.
const char kTrackerPassword[] = "Tr4ck-pw-1";
const char kUserPassword[] = "Us3r-pw-2";

CSCMCachedUserDetail* NewCurrentUser(uint32_t id, const char* login)
{
    auto* user = new CSCMCachedUserDetail;
    user->m_nDBRecordID = id;
    user->m_strLoginName = login;
    // Group 3 is added before group 1, and that order is kept: the stored bytes in the round-trip
    // test have 3 first.
    user->AddSecurityGroup(3);
    user->AddSecurityGroup(1);
    user->m_strKRProUserName = "tracker";
    user->m_strKRProPassword = kTrackerPassword;
    // The directories are added with "Main/src" ahead of "Main/doc", against their sorted order,
    // so that the sorting done by the read can be seen.
    user->m_workingDirs.SetWorkingDirectory("Main/src", false, 0, "host", "/w/src", true);
    user->m_workingDirs.SetWorkingDirectory("Main/doc", false, 0, "host", "/w/doc", false);
    return user;
}

std::string DescribeCurrent(const CSCMCachedUserDetailList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMCachedUserDetail* u = list.FetchSCMCachedUserDetailAt(i);
        CKRString groups;
        u->m_aSecurityGroupIDs.CopyListToCommaSepString(groups);
        // Working directories appear only as a count, because reading sorts them; with their paths
        // in the text, a written list and the list read back would not compare equal. Groups are
        // listed in order, as in "[3,1]".
        text += std::to_string(u->GetDBRecordID()) + " " + u->m_strLoginName.GetSafeStringPtr() + " [" +
                groups.GetSafeStringPtr() + "] " + u->m_strKRProUserName.GetSafeStringPtr() + "/" +
                u->m_strKRProPassword.GetSafeStringPtr() + " dirs " + std::to_string(u->m_workingDirs.GetCount()) +
                ";";
    }
    return text;
}

// Writes a group file by hand: groups of (id, name, permissions), then the
// sub-version byte unless it is -1 (a file from before the sub-version).
std::string GroupFile(const std::vector<std::pair<uint32_t, std::vector<unsigned int>>>& groups, int subVersion)
{
    CKRReqBuffer buffer;
    buffer += static_cast<unsigned int>(groups.size());
    for (const auto& group : groups) {
        buffer += static_cast<unsigned int>(group.first);
        buffer += S("group " + std::to_string(group.first));
        buffer += S("second");
        buffer += S("third");
        // The elements are four bytes wide, the size of the id inserted below. Each id goes in at
        // the end, so the file keeps the order given by the test, and the expected strings rely on
        // that: 38, 39, 19 reads back as "38,39,19".
        CAdvDynamicArray ids(4);
        for (unsigned int id : group.second)
            ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
        ids.WriteToReqBuffer(buffer);
    }
    if (subVersion != -1)
        buffer += static_cast<unsigned char>(subVersion);
    return serverdbtest::Framed(1, 'S', buffer);
}

std::string Permissions(const CSCMSecurityGroup& group)
{
    CKRString text;
    group.m_aCommandIDs.CopyListToCommaSepString(text);
    return text.GetSafeStringPtr();
}

// Builds entries whose ids may repeat; everything else differs or is harmless, so only the ids can
// trigger the renumbering.
std::string ConfigurationFile(const std::vector<uint32_t>& ids)
{
    CKRReqBuffer buffer;
    buffer += static_cast<unsigned int>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        buffer += static_cast<unsigned int>(ids[i]);
        buffer += S("config " + std::to_string(i + 1));
        buffer += S("tracker.example");
        buffer += static_cast<int>(8080 + i);
        buffer += S("bugs");
        // This last value is the tracker database id, set to the stored position counted from 1.
        // It survives both renumbering and sorting, so the test can tell which entry is which
        // after the ids have changed.
        buffer += static_cast<int>(i + 1);
    }
    return serverdbtest::Framed(1, 'T', buffer);
}

// Gives "id:name#order" for each entry in list order, for example "10:c1#7;", so one comparison
// checks the values and the sorting.
std::string DescribeConfigurations(const CSCMKRDatabaseConfigurationList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMKRDatabaseConfiguration* c = list.GetKRDatabaseConfiguration(i);
        text += std::to_string(c->GetDBRecordID()) + ":" + c->GetConfigurationName().GetSafeStringPtr() + "#" +
                std::to_string(c->GetOrderNum()) + ";";
    }
    return text;
}

}  // namespace

TEST(UsersFile, CurrentGenerationRoundTripWithPasswordsScrambled)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMCachedUserDetailList users;
    users.AddSCMCachedUserDetailToList(NewCurrentUser(4, "ann"));
    users.AddSCMCachedUserDetailToList(NewCurrentUser(9, "bob"));
    LogCapture log;
    ASSERT_TRUE(db.WriteSCMUserList(users));

    const std::string bytes = ReadWhole(dir / "SCMUSERS.SDB");
    // Version 2 and the letter of the users file. U is not a hexadecimal digit, so the escape ends
    // before it.
    EXPECT_EQ(bytes.substr(0, 2), "\x02U");
    EXPECT_EQ(bytes.find(kTrackerPassword), std::string::npos);
    // Body: count, then per user id, login, group array, tracker login, the
    // scrambled password (capitals only) and the working directories.
    EXPECT_EQ(bytes.substr(13, 4 + 4 + 4 + 3 + 4 + 4 + 8 + 4 + 7),
              dbtest::Bytes({2, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 'a', 'n', 'n', 4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                             1, 0, 0, 0, 7, 0, 0, 0, 't', 'r', 'a', 'c', 'k', 'e', 'r'}));
    struct stat status {};
    ASSERT_EQ(::stat((dir / "SCMUSERS.SDB").c_str(), &status), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    CSCMCachedUserDetailList read;
    ASSERT_TRUE(db.ReadSCMUserList(read, 1));
    // The description contains the plain password, so this also proves that the read restores it
    // from its scrambled form.
    EXPECT_EQ(DescribeCurrent(read), DescribeCurrent(users));
    EXPECT_EQ(std::string(read.FetchSCMCachedUserDetailAt(1)->m_workingDirs.FetchSCMWorkingDirListObjAt(1)->m_strRepositoryPath.GetSafeStringPtr()),
              "Main/doc")
        << "working directories are sorted on read";
    EXPECT_EQ(log.Dump().find(kTrackerPassword), std::string::npos);
}

TEST(UsersFile, OlderGenerationAndTheVersionRule)
{
    ScratchDir dir;
    // The older generation has its own list and user types. The calls have the same names for both
    // generations, and the type of the list argument selects the reader or writer.
    CSCMUserList users;
    auto* user = new CSCMUser;
    user->m_nDBRecordID = 2;
    user->m_strLoginName = "carl";
    user->m_strPassword = kUserPassword;
    // Longer than the 4096 characters that are expected back, so the cut of the notes is part of
    // the test.
    user->m_strNotes = S(std::string(5000, 'n'));
    user->m_bActive = 0;
    user->m_strKRProPassword = kTrackerPassword;
    user->m_strFirstName = "Carl";
    user->m_strLastName = "Old";
    user->AddSecurityGroup(5);
    users.AddSCMUserToList(user);
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMUserListFile(S(dir / "SCMUSERS.SDB"), users, crc, false));
    EXPECT_FALSE(serverdbtest::AnyFileContains(dir.path(), kUserPassword));
    EXPECT_FALSE(serverdbtest::AnyFileContains(dir.path(), kTrackerPassword));

    // A version-1 file: the older reader takes it, the current one calls it old.
    std::string bytes = ReadWhole(dir / "SCMUSERS.SDB");
    // Only the version byte changes; the body stays exactly as the writer left it. The same file
    // can therefore be given to both readers, and any difference in the outcome comes from the
    // version rule.
    bytes[0] = 1;
    WriteWhole(dir / "SCMUSERS.SDB", bytes);
    CSCMUserList read;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(S(dir / "SCMUSERS.SDB"), read, crc, false));
    const CSCMUser* back = read.FetchSCMUserAt(1);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->m_strPassword.GetSafeStringPtr(), kUserPassword);
    EXPECT_STREQ(back->m_strKRProPassword.GetSafeStringPtr(), kTrackerPassword);
    EXPECT_EQ(back->m_strNotes.GetLength(), 4096u);
    EXPECT_EQ(back->m_bActive, 0);
    EXPECT_STREQ(back->m_strLastName.GetSafeStringPtr(), "Old");

    // Capturing starts only now, so the message can come only from the read with the current list
    // type.
    LogCapture log;
    CSCMCachedUserDetailList current;
    EXPECT_FALSE(CSCMServerDatabase::ReadSCMUserListFile(S(dir / "SCMUSERS.SDB"), current, crc, true));
    EXPECT_TRUE(log.Has(2, "Old DB file format - SCMUSERS.SDB")) << log.Dump();
}

// The four recovery texts of users and of groups, word for word, with the
// result and what each mode leaves on disk.
TEST(UsersAndGroups, RecoveryTextsVerbatim)
{
    struct Case
    {
        const char* file;
        int mode;
        bool savepoint;
        const char* text;
    };
    // Each file is run through all four combinations of mode and savepoint. Mode 1 announces what
    // will happen ("will be"), and mode 2 states what was done.
    const Case cases[] = {
        {"SCMUSERS.SDB", 1, true,
         "Data will be recovered from last internal savepoint. Some user information may be lost."},
        {"SCMUSERS.SDB", 2, true, "Data recovered from last internal savepoint. Some user information may be lost."},
        {"SCMUSERS.SDB", 1, false,
         "File will be reinitialized with any data recovered from corrupt file. Some user information may be lost."},
        {"SCMUSERS.SDB", 2, false,
         "Reintializing with any data recovered from corrupt file. Some user information may be lost."},
        {"SCMGROUP.SDB", 1, true,
         "Data will be recovered from last internal savepoint. Some security group information may be lost."},
        {"SCMGROUP.SDB", 2, true,
         "Data recovered from last internal savepoint. Some security group information may be lost."},
        {"SCMGROUP.SDB", 1, false,
         "File will be reintialized with any data recovered from corrupt file. Some security group information may "
         "be lost."},
        {"SCMGROUP.SDB", 2, false,
         "Reintializing with any data recovered from corrupt file. Some security group information may be lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " mode " << c.mode << (c.savepoint ? " with" : " without")
                                        << " savepoint");
        ScratchDir dir;
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        const std::string file = dir / c.file;
        const bool users = std::string(c.file) == "SCMUSERS.SDB";
        CSCMCachedUserDetailList userList;
        CSCMSecurityGroupList groupList;
        if (users) {
            userList.AddSCMCachedUserDetailToList(NewCurrentUser(1, "ann"));
            ASSERT_TRUE(db.WriteSCMUserList(userList));
        } else {
            // Sub-version 5 keeps the permission upgrade out of this test. There are two groups,
            // so that cutting the end of the file damages the second and leaves the first whole.
            WriteWhole(file, GroupFile({{1, {43}}, {2, {43}}}, 5));
        }
        const std::string good = ReadWhole(file);
        // Six bytes less cut into the last record. In the group file they are the sub-version
        // byte, the id 43 and one byte of the count before it.
        WriteWhole(file, good.substr(0, good.size() - 6));
        if (c.savepoint)
            WriteWhole(file + "~", good);
        const serverdbtest::Manifest before = serverdbtest::ManifestOf(dir.path());

        LogCapture log;
        const bool result = users ? db.ReadSCMUserList(userList, c.mode) : db.ReadSCMSecurityGroupList(groupList, c.mode);
        // Only analysis without a savepoint fails. With a savepoint both modes deliver the data,
        // and without one mode 2 goes on with what it can recover from the damaged file.
        EXPECT_EQ(result, c.savepoint || c.mode == 2);
        EXPECT_TRUE(log.Has(5, file + "  had a problem.")) << log.Dump();
        EXPECT_TRUE(log.Has(1, c.text)) << log.Dump();
        if (c.mode == 1)
            EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), before);
        else
            EXPECT_TRUE(dbtest::Exists(file + ".bad"));
        EXPECT_EQ(log.Dump().find(kTrackerPassword), std::string::npos);
    }
}

TEST(GroupsFile, PermissionUpgradeBySubVersion)
{
    struct Case
    {
        int subVersion;  // -1: no sub-version byte
        std::vector<unsigned int> before;
        const char* after;
    };
    // The rows show where each step ends. From 1 the 19 is dropped, from 2 it stays. Starting at 3
    // no longer adds 62 to 64, and starting at 4 no longer adds 66. At 4 the list with both 38 and
    // 39 gains 80, but 39 alone does not. The 0x80 row already has 62, which must not appear
    // twice.
    const Case cases[] = {
        {-1, {38, 39, 19}, "38,39,43,62,63,64,66,80"},
        {0, {38, 39, 19}, "38,39,43,62,63,64,66,80"},
        {1, {19, 38}, "38,62,63,64,66"},
        {2, {19, 43}, "19,43,62,63,64,66"},
        {3, {38, 39}, "38,39,66,80"},
        {4, {38, 39, 43}, "38,39,43,80"},
        {4, {39}, "39"},
        {5, {38, 39, 19}, "38,39,19"},
        {0x80, {43, 62}, "43,62,63,64,66"},  // a negative sub-version takes every step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub-version " << c.subVersion);
        ScratchDir dir;
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        const std::string file = dir / "SCMGROUP.SDB";
        WriteWhole(file, GroupFile({{1, c.before}}, c.subVersion));
        // Any sub-version other than 5 counts as an upgrade, even when the permissions stay the
        // same. In the row with sub-version 4 and only 39, the list is unchanged, but the file is
        // still rewritten with the new sub-version.
        const bool upgrade = c.subVersion != 5;

        // Analysis reads the upgrade and writes nothing.
        const serverdbtest::Manifest original = serverdbtest::ManifestOf(dir.path());
        CSCMSecurityGroupList groups;
        {
            // The capture ends with this block, so it holds only the messages of the analysis read
            // and none from the reads that follow.
            LogCapture log;
            ASSERT_TRUE(db.ReadSCMSecurityGroupList(groups, 1));
            EXPECT_EQ(log.Has(4, file + " will be upgraded to the current security group permissions."), upgrade);
        }
        EXPECT_EQ(Permissions(*groups.FetchSCMSecurityGroupAt(1)), c.after);
        EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), original);

        // The server's own read writes the upgrade back at once; a second
        // read finds sub-version 5 and writes nothing.
        ASSERT_TRUE(db.ReadSCMSecurityGroupList(groups, 0));
        EXPECT_EQ(Permissions(*groups.FetchSCMSecurityGroupAt(1)), c.after);
        // A savepoint appears only if the file was rewritten, so its presence shows whether the
        // write took place.
        EXPECT_EQ(dbtest::Exists(file + "~"), upgrade);
        // The sub-version is the last byte of the file. It has to be 5 afterwards in every case,
        // or the next read would apply the upgrade again.
        EXPECT_EQ(ReadWhole(file).back(), 5);
        const serverdbtest::Manifest upgraded = serverdbtest::ManifestOf(dir.path());
        ASSERT_TRUE(db.ReadSCMSecurityGroupList(groups, 0));
        EXPECT_EQ(Permissions(*groups.FetchSCMSecurityGroupAt(1)), c.after);
        EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), upgraded);
    }
}

TEST(GroupsFile, ThirdTextIsCutAndTheFileEndsWithSubVersionFive)
{
    ScratchDir dir;
    CSCMSecurityGroupList groups;
    auto* group = new CSCMSecurityGroup;
    group->m_nDBRecordID = 7;
    group->m_strName = "dev";
    // Four characters more than the 4096 expected after the read.
    group->m_strThirdText = S(std::string(4100, 't'));
    group->AddPermission(43);
    groups.AddSCMSecurityGroupToList(group);
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMSecurityGroupListFile(S(dir / "SCMGROUP.SDB"), groups, crc, false));
    // Checks that the file just written is recognized as a group file from its path alone.
    EXPECT_TRUE(CSCMServerDatabase::IsFileSCMSecurityGroupFile(S(dir / "SCMGROUP.SDB")));
    CSCMSecurityGroupList read;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMSecurityGroupListFile(S(dir / "SCMGROUP.SDB"), read, crc, false, 1));
    EXPECT_EQ(read.FetchSCMSecurityGroupAt(1)->m_strThirdText.GetLength(), 4096u);
    EXPECT_EQ(read.FetchSCMSecurityGroupAt(1)->GetDBRecordID(), 7u);
}

TEST(ConfigurationsFile, DuplicateIdsAreRenumbered)
{
    struct Case
    {
        std::vector<uint32_t> stored;
        const char* ids;
        bool rewritten;
    };
    // In the second row the second 5 first becomes 6 and meets the stored 6, which then moves on
    // to 7. In the third row the entries in id order are positions 1, 3, 2 and 4; they receive 4,
    // 5, 6 and 7, which by stored position reads "4,6,5,7".
    const Case cases[] = {
        {{5, 5, 5}, "5,6,7", true},
        {{5, 5, 6}, "5,6,7", true},  // the second pass settles the new 6
        {{4, 5, 4, 5}, "4,6,5,7", true},  // renumbered in id order: the second 4 becomes 5
        {{1, 2, 3}, "1,2,3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ids);
        for (int mode : {1, 2, 0}) {
            ScratchDir dir;
            CSCMServerDatabase db;
            db.SetServerDatabaseDir(S(dir.path()));
            const std::string file = dir / "KRDBCONF.SDB";
            WriteWhole(file, ConfigurationFile(c.stored));
            const serverdbtest::Manifest before = serverdbtest::ManifestOf(dir.path());
            CSCMKRDatabaseConfigurationList list;
            LogCapture log;
            ASSERT_TRUE(db.ReadKRDatabaseConfigurationList(list, mode));
            // The ids by stored position (the list itself is in id order, or
            // in order-number order after a write).
            std::vector<uint32_t> byPosition(list.GetCount());
            for (unsigned int i = 1; i <= list.GetCount(); ++i) {
                const CSCMKRDatabaseConfiguration* configuration = list.GetKRDatabaseConfiguration(i);
                // The tracker database id is the stored position counted from 1, hence the minus
                // one. An id outside the range makes at() throw instead of writing past the
                // vector.
                byPosition.at(configuration->GetKRDatabaseID() - 1) = configuration->GetDBRecordID();
            }
            std::string ids;
            for (size_t i = 0; i < byPosition.size(); ++i)
                ids += (i > 0 ? "," : "") + std::to_string(byPosition[i]);
            EXPECT_EQ(ids, c.ids) << "mode " << mode;
            // The file changes only if there were duplicates and the mode is not analysis; mode 0
            // writes the new ids as well.
            EXPECT_EQ(serverdbtest::ManifestOf(dir.path()) != before, c.rewritten && mode != 1) << "mode " << mode;
            // Mode 0 renumbers without a message, so for it the text is looked up only to show
            // that it is absent. The same goes for lists without duplicates.
            EXPECT_EQ(log.Has(1, mode == 1 ? "Duplicate configuration ids will be renumbered."
                                           : "Duplicate configuration ids were renumbered."),
                      c.rewritten && mode != 0)
                << log.Dump();
        }
    }
}

TEST(ConfigurationsFile, OrderNumbersComeFromPositionsAndTheWriterSortsByThem)
{
    ScratchDir dir;
    CSCMKRDatabaseConfigurationList list;
    // The entries are added out of order. Ids are ten times and order numbers seven times the
    // value, so the order numbers 7, 14 and 21 cannot be confused with the positions 1 to 3 that
    // the reader assigns.
    for (unsigned int order : {3u, 1u, 2u}) {
        auto* configuration = new CSCMKRDatabaseConfiguration;
        configuration->m_nDBRecordID = order * 10;
        configuration->SetConfigurationName(S("c" + std::to_string(order)));
        configuration->SetOrderNum(order * 7);
        list.AddKRDatabaseConfigurationToList(configuration);
    }
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteKRDatabaseConfigurationListFile(S(dir / "KRDBCONF.SDB"), list, crc, false));
    // The writer sorts the list it is given and leaves it sorted, so a caller must not rely on its
    // earlier positions after the call. The order numbers themselves stay 7, 14 and 21.
    EXPECT_EQ(DescribeConfigurations(list), "10:c1#7;20:c2#14;30:c3#21;") << "the caller's list is sorted";
    CSCMKRDatabaseConfigurationList read;
    ASSERT_TRUE(CSCMServerDatabase::ReadKRDatabaseConfigurationListFile(S(dir / "KRDBCONF.SDB"), read, crc, false));
    // Only the sequence survives the file: reading numbers the entries 1, 2 and 3 by position,
    // while the ids and names come back unchanged.
    EXPECT_EQ(DescribeConfigurations(read), "10:c1#1;20:c2#2;30:c3#3;");
}
