/*
 * Builds two samples that belong together: a server directory with users and options in older
 * forms, and a user directory whose logins and names partly overlap those users. The first is made
 * by overwriting two files of the complete sample from MakeServerFixture, so that sample has to be
 * written before anything else here. Two constant tables hold the users of each side. Passwords
 * and notes are derived from the login with a different wording per side, so a value shows where
 * it came from. A failed step ends in a false result, and whatever was written before it stays on
 * disk.
 */
#include "OldServerFixture.h"

#include "KRFileSystem.h"
#include "KRReqBuffer.h"
#include "KRScrambler.h"
#include "KRStringList.h"
#include "LicenseServerDB.h"
#include "SCMServerDatabase.h"
#include "SCMUser.h"
#include "ServerFixture.h"
#include "VKDateTime.h"
#include "VKUser.h"

namespace {

// Starts from a CKRString because two plain literals can't be joined with +. Text("/home/",
// "alice", "/work") gives "/home/alice/work".
CKRString Text(const char* first, const char* second, const char* third = "")
{
    CKRString text(first);
    text += second;
    text += third;
    return text;
}

struct OldUser
{
    uint32_t id;
    const char* login;
    const char* first;
    const char* last;
    const char* groups;
};

// The last column is a comma-separated list of group ids, referring to the groups
// MakeServerFixture stores (1 Administrators, 2 Developers). Thus "1,2" puts dave in both, and the
// empty string puts grace in none.
const OldUser kOldUsers[] = {
    {11, "alice", "Alice", "Archer", "1"}, {12, "bob", "Bob", "Baker", "2"},
    {13, "carol", "Carol", "Cooper", "2"}, {14, "dave", "Dave", "Miller", "1,2"},
    {15, "eve", "Eve", "Evans", "2"},      {16, "frank", "Frank", "Fischer", "2"},
    {17, "grace", "", "", ""},
};

bool WriteOldUsers(const CKRString& directory)
{
    CSCMUserList users;
    for (const OldUser& entry : kOldUsers) {
        auto* user = new CSCMUser;
        user->m_nDBRecordID = entry.id;
        user->m_strLoginName = entry.login;
        user->m_strFirstName = entry.first;
        user->m_strLastName = entry.last;
        user->m_strPassword = Text(entry.login, "-pw");
        user->m_strNotes = Text("Server notes of ", entry.login);
        user->m_strKRProUserName = Text(entry.login, "-tracker");
        user->m_strKRProPassword = Text(entry.login, "-tracker-pw");
        user->m_aSecurityGroupIDs.CopyListFromCommaSepString(CKRString(entry.groups));
        user->m_workingDirs.AddSCMWorkingDirListObjToList(
            new CSCMWorkingDirListObj(CKRString("Main"), 0, CKRString("ws1"), Text("/home/", entry.login, "/work"),
                                      true),
            false, false);
        users.AddSCMUserToList(user);
    }
    unsigned int crc = 0;
    CKRString path;
    CSCMServerDatabase::GetDbFilenameWithPath(path, directory, CKRString("SCMUSERS.SDB"));
    return CSCMServerDatabase::WriteSCMUserListFile(path, users, crc, false);
}

// Version 1 of the options file: the head (two 16-bit values, four bytes
// with the third and fourth options in stored order, the scrambled head
// text, a byte), then the key and value lists. Nothing else writes it.
bool WriteVersionOneOptions(const CKRString& directory)
{
    // Values are appended in file order, and the casts choose the width stored. Without one a
    // literal would be an int and could pick another overload, shifting everything behind it.
    CKRReqBuffer buffer;
    buffer += static_cast<short>(3);  // log level
    buffer += static_cast<short>(0);
    buffer += static_cast<unsigned char>(0);
    buffer += static_cast<unsigned char>(0);
    buffer += static_cast<unsigned char>(1);  // keyword expansion
    buffer += static_cast<unsigned char>(0);
    CKRString headText;
    EncryptString("", headText, CSCMServerDatabase::kOptionsHeadTextPadWidth, CSCMServerDatabase::kOptionsHeadTextLevel);
    buffer += headText;
    buffer += static_cast<unsigned char>(0);
    CKRStringList keys;
    CKRStringList values;
    // All keys are written first and then all values, so position alone ties them together: the
    // third key, CompressArchiveFiles, belongs to the third value, 1. Add to both lists in the
    // same pass.
    const char* const pairs[][2] = {
        {"MinimumCommentLength", "5"}, {"SMTPHost", "mail.example.org"}, {"CompressArchiveFiles", "1"}};
    for (const auto& pair : pairs) {
        keys.AddStringToList(pair[0]);
        values.AddStringToList(pair[1]);
    }
    keys.WriteToReqBuffer(buffer);
    values.WriteToReqBuffer(buffer);
    unsigned int crc = 0;
    CKRString path;
    CSCMServerDatabase::GetDbFilenameWithPath(path, directory, CKRString("SCMOPTNS.SDB"));
    // Converting: the current-format file of the sample is replaced.
    return CSCMServerDatabase::WriteDbFile(path, 1, 'O', buffer, crc, true, true, "WriteSCMOptionsFile",
                                           CSCMServerDatabase::kSecretFileMode);
}

struct DirectoryUser
{
    const char* login;
    const char* first;
    const char* last;
    bool deleted;
};

// Frank differs from the server's frank in the case of the login as well as in being deleted.
// alice and grace have no counterpart here.
const DirectoryUser kDirectoryUsers[] = {
    {"bob", "Bob", "Baker", false},         {"carol", "Caroline", "Cooper", false},
    {"dmiller", "Dave", "Miller", false},   {"eve", "Eve", "Everett", false},
    {"Frank", "Frank", "Fischer", true},
};

}  // namespace

bool MakeOldServerFixture(const CKRString& directory)
{
    // The order matters: run later, MakeServerFixture would write its own users and options over
    // the older ones.
    if (!MakeServerFixture(directory) || !WriteOldUsers(directory) || !WriteVersionOneOptions(directory))
        return false;
    // The savepoints the rewrites left hold the sample's current format.
    for (const char* name : {"SCMUSERS.SDB~", "SCMOPTNS.SDB~"}) {
        CKRString path;
        CSCMServerDatabase::GetDbFilenameWithPath(path, directory, CKRString(name));
        // The result is ignored, so a savepoint that doesn't exist doesn't make the fixture fail.
        kr_remove(path);
    }
    return true;
}

bool MakeConversionUserDirectory(const CKRString& folder)
{
    CKRString reason;
    if ((!kr_isdir(folder, 'r') && !kr_mkdir(folder, true)) || !CreateEmptyUserDirectory(folder, reason))
        return false;
    CLicenseServerDB db;
    if (!db.Initialize(1, folder, false))
        return false;
    bool ok = true;
    for (const DirectoryUser& entry : kDirectoryUsers) {
        CVKUser user;
        user.m_strLoginName = entry.login;
        user.m_strFirstName = entry.first;
        user.m_strLastName = entry.last;
        user.m_strPassword = Text(entry.login, "-directory-pw");
        user.m_strNotes = Text("Directory notes of ", entry.login);
        const unsigned int id = db.SaveUserRecord(user, true);
        // SaveUserRecord reports failure as 0xFFFFFFFF. Once ok is false it stays false; later
        // users are still saved, but none is deleted any more.
        ok = ok && id != 0xFFFFFFFFu;
        if (ok && entry.deleted)
            ok = db.DeleteUserRecord(id, CVKDateTime(kDateTimeNowGMT));
    }
    // The loop has no early return, so the tables are closed after a failed save too.
    db.CloseDatabaseTables();
    db.UnitializeDatabaseTables();
    return ok;
}
