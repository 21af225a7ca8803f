// The login check refuses, and the read of the user list names, a login
// name or password that lies where the writers' layout of the memo file
// puts another row's memo. Whatever the writer leaves (new users, login
// names and passwords that grow past their blocks and shrink again,
// renames, notes and addresses, deletes, the pack of the next start-up) is
// never taken for that: every user logs in with their own password at
// every step, and the read names no row.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "KRFileFaults.h"
#include "LicenseServerDB.h"
#include "UserMemoLayout.h"
#include "UserDirectoryFixture.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

// A text of 80 characters, which the scrambler makes four memo blocks long
// where the shortest login name or password takes two.
const std::string kLong = "A-text-of-eighty-characters-that-the-scrambler-stores-in-four-memo-blocks-012345";

}  // namespace

TEST(UserMemoLayout, EveryLayoutTheWriterLeavesLetsEachUserInWithTheirOwnPassword)
{
    UserDirectory u;
    ASSERT_TRUE(u.made);
    std::map<std::string, std::unique_ptr<CVKUser>> users;  // the live users by name
    size_t deleted = 0;                                      // users flagged deleted
    auto db = std::make_unique<CLicenseServerDB>();
    ASSERT_TRUE(u.Open(*db));
    LogCapture log;
    const auto save = [&](const std::string& name) {
        ASSERT_NE(db->SaveUserRecord(*users[name], true), kNewDBRecordID) << name;
    };
    const auto add = [&](const std::string& name, const std::string& notes) {
        users[name] = MakeUser(name.c_str(), ("Pw-" + name).c_str());
        users[name]->m_strNotes = notes.c_str();
        save(name);
    };
    const auto every = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const auto& [name, user] : users) {
            const std::string login = user->m_strLoginName.GetSafeStringPtr();
            const std::string password = user->m_strPassword.GetSafeStringPtr();
            EXPECT_EQ(db->ValidateUserLogin(login.c_str(), password.c_str()), 0) << login << " " << password;
        }
        EXPECT_FALSE(LoggedWith(log, "5 CCbDbTblLSUser::ValidateUserLogin", "")) << LoggedLines(log);
        // The read of the user list applies the same rules to every row.
        CVKUserList list;
        EXPECT_TRUE(db->ReadAllUsersIntoUserList(list));
        EXPECT_EQ(list.GetCount(), users.size() + deleted);
        EXPECT_FALSE(LoggedWith(log, "2 The table LSUSER is damaged", "")) << LoggedLines(log);
        // Nor does the start-up's pack keep the memo file from its compaction.
        EXPECT_FALSE(LoggedWith(log, "2 The table LSUSER holds", "")) << LoggedLines(log);
    };
    add("ann", "");
    add("bob", "notes of bob");
    add("cid", kLong + kLong);
    every("three new users");
    // A memo grown past its blocks is appended to the memo file.
    const auto memoFileLength = [&] { return std::filesystem::file_size(u.Folder() + "/LSUSER.FPT"); };
    auto length = memoFileLength();
    users["ann"]->m_strPassword = kLong.c_str();
    save("ann");
    EXPECT_GT(memoFileLength(), length);
    every("a password grown past its blocks");
    length = memoFileLength();
    users["bob"]->m_strLoginName = ("bob" + kLong).c_str();
    save("bob");
    EXPECT_GT(memoFileLength(), length);
    every("a login name grown past its blocks");
    users["ann"]->m_strPassword = "Pw-ann-2";
    save("ann");
    every("a password shrunk back into the appended blocks");
    users["cid"]->m_strPassword = ("Pw" + kLong).c_str();
    save("cid");
    users["cid"]->m_strLoginName = ("cid" + kLong).c_str();
    save("cid");
    users["bob"]->m_strLoginName = "bob2";
    save("bob");
    every("a grown password then a grown login name, and a login name shrunk back");
    add("dee", "");
    ASSERT_TRUE(db->DeleteUserRecord(users["bob"]->GetRecordID(), CVKDateTime(2024, 5, 6, 7, 8, 9)));
    users.erase("bob");
    ++deleted;
    users["cid"]->m_strPassword = "Pw-cid-3";
    save("cid");
    every("a deleted user, a new one after it, a password shrunk in place");
    db->FlushAndCloseAllDatabases();
    // The next start-up compacts the memo file; then the same changes again.
    db = std::make_unique<CLicenseServerDB>();
    ASSERT_TRUE(u.Open(*db));
    every("compacted by the next start-up");
    users["dee"]->m_strPassword = kLong.c_str();
    save("dee");
    add("eve", kLong);
    users["dee"]->m_strPassword = "Pw-dee-2";
    save("dee");
    users["ann"]->m_strLoginName = "ann-renamed";
    save("ann");
    every("after the compaction");
    db->FlushAndCloseAllDatabases();
}

// The login check keeps the memo layout with the index of logins: filled
// in one pass, then kept up with each row a save, rename or delete writes,
// and built again after a failed save is undone. A layout not kept up
// names the accepted row's memos elsewhere than the row points now, which
// sends the check to read every row; so after each step every user logs in
// reading the row of their login, not the table.
TEST(UserMemoLayout, TheLayoutKeptWithTheIndexFollowsEverySaveRenameDeleteAndUndoneSave)
{
    constexpr int kUsers = 40;
    UserDirectory u;
    ASSERT_TRUE(u.made);
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    LogCapture log;
    std::map<std::string, std::unique_ptr<CVKUser>> users;
    for (int n = 1; n <= kUsers; ++n) {
        const std::string name = "user" + std::to_string(n);
        users[name] = MakeUser(name.c_str(), ("Pw-" + name).c_str());
        ASSERT_NE(db.SaveUserRecord(*users[name], true), kNewDBRecordID);
    }
    ASSERT_EQ(db.ValidateUserLogin("user1", "Pw-user1"), 0);  // fills index and layout
    const auto save = [&](const std::string& name) {
        ASSERT_NE(db.SaveUserRecord(*users[name], true), kNewDBRecordID) << name;
    };
    // Each user logs in; a step may cost one more pass over the table (the
    // rebuild after an undone save), never one per changed row.
    const auto every = [&](const char* step) {
        SCOPED_TRACE(step);
        const uint64_t start = code4rowsRead();
        for (const auto& [name, user] : users)
            EXPECT_EQ(db.ValidateUserLogin(user->m_strLoginName.GetSafeStringPtr(),
                                           user->m_strPassword.GetSafeStringPtr()),
                      0)
                << name;
        const uint64_t rows = code4rowsRead() - start;
        EXPECT_LE(rows, 2u * users.size() + kUsers) << rows << " rows read by " << users.size() << " checks";
        EXPECT_FALSE(LoggedWith(log, "2 The index of login names", "")) << LoggedLines(log);
        EXPECT_FALSE(LoggedWith(log, "5 CCbDbTblLSUser::ValidateUserLogin", "")) << LoggedLines(log);
    };
    every("filled");
    users["user5"]->m_strPassword = kLong.c_str();
    save("user5");
    every("a password grown past its blocks");
    users["user7"]->m_strLoginName = ("user7" + kLong).c_str();
    save("user7");
    every("a login name grown past its blocks");
    users["user5"]->m_strPassword = "Pw-5-short";
    users["user7"]->m_strLoginName = "user7-renamed";
    save("user5");
    save("user7");
    every("a password and a login name shrunk back");
    ASSERT_TRUE(db.DeleteUserRecord(users["user9"]->GetRecordID(), CVKDateTime(2024, 5, 6, 7, 8, 9)));
    users.erase("user9");
    EXPECT_EQ(db.ValidateUserLogin("user9", "Pw-user9"), 3);
    auto added = MakeUser("user9", "Pw-new-9");
    added->m_strNotes = kLong.c_str();
    users["user9"] = std::move(added);
    save("user9");
    every("a deleted user and a new one of the same login");
    // A save whose phone write fails is undone whole: the new password
    // the row pointed at for a moment is not its own.
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, ENOSPC, u.Folder() + "/PHONENUM");
        auto changed = MakeUser("user3", kLong.c_str());
        changed->m_nDBRecordID = users["user3"]->GetRecordID();
        AddPhone(*changed, 1, "555-0100");
        EXPECT_EQ(db.SaveUserRecord(*changed, true), kNewDBRecordID);
    }
    EXPECT_EQ(db.ValidateUserLogin("user3", kLong.c_str()), 3);
    every("a save undone");
    // A caller's transaction rolled back after a login check read the
    // row it had changed.
    {
        CDBConnectionSmartPtr holder;
        ASSERT_TRUE(db.GetCurrentDBConnectionSmartPtr(holder));
        ASSERT_TRUE(holder.StartTransaction());
        auto changed = MakeUser("user2", kLong.c_str());
        changed->m_nDBRecordID = users["user2"]->GetRecordID();
        ASSERT_NE(db.SaveUserRecord(*changed, false), kNewDBRecordID);
        EXPECT_EQ(db.ValidateUserLogin("user2", kLong.c_str()), 0);
        ASSERT_TRUE(holder.RollbackTransaction());
    }
    EXPECT_EQ(db.ValidateUserLogin("user2", kLong.c_str()), 3);
    every("a transaction rolled back");
    db.FlushAndCloseAllDatabases();
}

// The order of the rows' memos is found once over every row noted; a row
// noted again, or the free blocks moved, has it found anew.
TEST(UserMemoLayout, TheOrderOfRowsFollowsEveryRowNotedAgainAndTheFreeBlocks)
{
    using Layout = CUserMemoLayout;
    // A login name and a password of one block each, from block first.
    const auto laidFrom = [](unsigned long first) {
        Layout::Places places;
        places[Layout::kLogin] = {first, 1, true};
        places[Layout::kPassword] = {first + 1, 1, true};
        return places;
    };
    const auto outOfOrder = [](const std::string& why) {
        return why.find("out of the order of rows") != std::string::npos;
    };
    Layout layout(5, 1);
    layout.SetRow(1, laidFrom(1));
    layout.SetRow(2, laidFrom(3));
    EXPECT_EQ(layout.WhyMayBeAnothers(1), "");
    EXPECT_EQ(layout.WhyMayBeAnothers(2), "");
    // The rows' pointers exchanged: neither lies next to another row's
    // memo, both lie out of the rows' order, and nothing tells which moved.
    layout.SetRow(1, laidFrom(3));
    layout.SetRow(2, laidFrom(1));
    EXPECT_TRUE(outOfOrder(layout.WhyMayBeAnothers(1))) << layout.WhyMayBeAnothers(1);
    EXPECT_TRUE(outOfOrder(layout.WhyMayBeAnothers(2))) << layout.WhyMayBeAnothers(2);
    // With the free blocks further on, row 1's password is followed by
    // neither a memo nor them, so it may have been moved: row 2's memos
    // are the one longest run in order, and only row 1 is refused.
    layout.SetNextFree(9);
    EXPECT_TRUE(outOfOrder(layout.WhyMayBeAnothers(1))) << layout.WhyMayBeAnothers(1);
    EXPECT_EQ(layout.WhyMayBeAnothers(2), "");
    layout.SetNextFree(5);
    EXPECT_TRUE(outOfOrder(layout.WhyMayBeAnothers(2))) << layout.WhyMayBeAnothers(2);
    // Put back in order, both are let in again.
    layout.SetRow(1, laidFrom(1));
    layout.SetRow(2, laidFrom(3));
    EXPECT_EQ(layout.WhyMayBeAnothers(1), "");
    EXPECT_EQ(layout.WhyMayBeAnothers(2), "");
}
