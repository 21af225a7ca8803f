// A server users file padded with zeros after its records, one of whose
// users has an empty password field (as older files hold it), repaired by
// the analyzer: the repair writes that field as the scrambled empty text,
// and every user's password, so every login's outcome, stays as it was.
#include "MainlineTestSupport.h"

#include "KRReqBuffer.h"
#include "KRScrambler.h"
#include "SCMServerDatabase.h"
#include "SCMUserDetail.h"
#include "ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// The users file rewritten with the same users, the one named empty given
// an empty password field where the writer would store a scrambled text.
void WriteWithEmptyPasswordField(const std::string& path, const char* empty)
{
    CSCMCachedUserDetailList list;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(CKRString(path.c_str()), list, crc, false));
    CKRReqBuffer buffer;
    buffer += static_cast<unsigned int>(list.GetCount());
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMCachedUserDetail& user = *list.FetchSCMCachedUserDetailAt(i);
        buffer += static_cast<unsigned int>(user.GetDBRecordID());
        buffer += user.m_strLoginName;
        user.m_aSecurityGroupIDs.WriteToReqBuffer(buffer);
        buffer += user.m_strKRProUserName;
        CKRString scrambled;
        if (user.m_strLoginName.Compare(empty, false) != 0)
            EncryptString(user.m_strKRProPassword.GetSafeStringPtr(), scrambled,
                          CSCMServerDatabase::kUserPasswordPadWidth, CSCMServerDatabase::kUserPasswordLevel);
        buffer += scrambled;
        user.m_workingDirs.WriteToReqBuffer(buffer);
    }
    ASSERT_TRUE(CSCMServerDatabase::WriteDbFile(CKRString(path.c_str()), 2, 'U', buffer, crc, false, false,
                                                "WriteSCMUserListFile", CSCMServerDatabase::kSecretFileMode));
}

// Each user's login and password as the server reads them.
std::map<std::string, std::string> Passwords(const std::string& path)
{
    CSCMCachedUserDetailList list;
    unsigned int crc = 0;
    EXPECT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(CKRString(path.c_str()), list, crc, false));
    std::map<std::string, std::string> passwords;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMCachedUserDetail& user = *list.FetchSCMCachedUserDetailAt(i);
        passwords[user.m_strLoginName.GetSafeStringPtr()] = user.m_strKRProPassword.GetSafeStringPtr();
    }
    return passwords;
}

}  // namespace

TEST(PaddedUsersFile, ARepairChangesNoLoginsOutcome)
{
    // The repair recovers the users from the savepoint when there is one
    // (here of the same content), else from the padded file itself.
    for (const bool savepoint : {true, false}) {
        SCOPED_TRACE(savepoint ? "with a savepoint" : "without a savepoint");
        ScratchDir scratch;
        const std::string server = scratch.path() + "/SCMServDb";
        ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
        const std::string path = server + "/SCMUSERS.SDB";
        WriteWithEmptyPasswordField(path, "dev");
        std::filesystem::remove(path + "~");
        if (savepoint)
            std::filesystem::copy_file(path, path + "~");
        const std::map<std::string, std::string> before = Passwords(path);
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(before.at("dev"), "");
        const std::string stored = ReadBytes(path);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(300, '\0');
        }

        const mainlinetest::PassRun run = mainlinetest::RunPass(server, true);
        // The file was rewritten: the padding is gone and the empty field
        // now holds the scrambled empty text.
        const std::string repaired = ReadBytes(path);
        EXPECT_NE(repaired, stored) << run.All();
        EXPECT_GT(repaired.size(), stored.size()) << run.All();
        EXPECT_LT(repaired.size(), stored.size() + 300) << run.All();
        // Every login's outcome: a password is accepted exactly when it is
        // the one read before the repair.
        const std::map<std::string, std::string> after = Passwords(path);
        EXPECT_EQ(after, before) << run.All();
        for (const auto& [login, password] : before)
            for (const std::string& tried : {std::string(), std::string(" "), std::string("dev-tracker-pw"),
                                             std::string("admin-tracker-pw"), password})
                EXPECT_EQ(after.count(login) != 0 && after.at(login) == tried, password == tried)
                    << login << " with \"" << tried << "\"";
    }
}
