// A scratch server database folder holding an empty user directory made by
// CreateEmptyUserDirectory, users built for the tests, and the tables as
// dbfread (an independent reader) sees them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DbConnection.h"
#include "LSDbOptions.h"
#include "LicenseServerDB.h"
#include "UserChildRecords.h"
#include "VKUser.h"
#include "XbaseTestSupport.h"

namespace userdirtest
{

// Every table of a user directory, in the order the dumps list them.
inline const std::vector<std::string> kAllTables = {
    "OWNERLCK", "SERVERID", "LSUSER",  "SERVOPTN",     "PHONEEMAILTYPE", "PHONENUM",
    "EMAIL",    "OLDPASSWORD", "MSGLOG", "LSLDAPSERVER", "OLDUSERNAME"};

struct UserDirectory
{
    UserDirectory()
    {
        CKRString reason;
        made = CreateEmptyUserDirectory(CKRString(dir.path().c_str()), reason);
        EXPECT_TRUE(made) << reason.GetSafeStringPtr();
    }
    std::string Server() const { return dir.path(); }
    std::string Folder() const { return dir.path() + "/LicenseServDb"; }
    std::string Table(const std::string& name) const { return Folder() + "/" + name + ".KRT"; }
    // Opens the directory for update into db.
    bool Open(CLicenseServerDB& db) const { return db.Initialize(1, CKRString(Server().c_str()), false); }

    xbtest::ScratchDir dir;
    bool made = false;
};

// dbfread's view of one table: its live and deleted rows, without the
// FIELDS line.
inline std::string Dump(const UserDirectory& u, const std::string& table)
{
    std::string text = xbtest::Dbfread(u.Table(table));
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
}

// dbfread's view of every table, one block each.
inline std::string DumpAll(const UserDirectory& u)
{
    std::vector<std::string> paths;
    for (const std::string& name : kAllTables)
        paths.push_back(u.Table(name));
    std::string all;
    const std::vector<std::string> tables = xbtest::Dbfread(paths);
    for (size_t i = 0; i < tables.size(); ++i)
        all += kAllTables[i] + "\n" + tables[i];
    return all;
}

// Password rules stricter than the defaults (each a row the defaults
// lack or hold weaker), and a communication password.
inline void SetStrictRules(CLSDbOptions& options)
{
    options.m_passwordRules.m_nMinLength = 9;
    options.m_passwordRules.m_nMinDigits = 1;
    options.m_passwordRules.m_bNotUserName = 1;
    options.m_passwordRules.m_bNoNamesInside = 1;
    options.m_passwordRules.m_nExpiryDays = 90;
    options.m_passwordRules.m_nReuseOption = 1;
    options.m_passwordRules.m_nReuseDays = 30;
    options.m_bLoginRenameEnabled = 0;
    options.m_strCommPassword = "Comm-Pass7";
}

inline std::unique_ptr<CVKUser> MakeUser(const char* login, const char* password, const char* first = "Ann",
                                         const char* last = "Lee")
{
    auto user = std::make_unique<CVKUser>();
    user->m_strLoginName = login;
    user->m_strPassword = password;
    user->m_strFirstName = first;
    user->m_strLastName = last;
    return user;
}

inline void AddPhone(CVKUser& user, uint32_t type, const char* number)
{
    auto phone = new CPhoneNumber;
    phone->m_nType = type;
    phone->m_strNumber = number;
    user.AddPhoneNumber(phone);
}

inline void AddEmail(CVKUser& user, const char* address)
{
    auto email = new CEmail;
    email->m_nType = 1;
    email->m_strAddress = address;
    user.AddEmail(email);
}

inline void AddOldPassword(CVKUser& user, const char* password)
{
    auto old = new COldPassword;
    old->m_strPassword = password;
    user.AddOldPassword(old);
}

// The user with two phones, an e-mail address, an old password and an
// old login name.
inline std::unique_ptr<CVKUser> FullUser(const char* login = "annlee", const char* password = "Sekr1t-Pass")
{
    auto user = MakeUser(login, password);
    AddPhone(*user, 1, "555-0100");
    AddPhone(*user, 2, "555-0199");
    AddEmail(*user, "ann@example.org");
    AddOldPassword(*user, "Older-Pass9");
    user->AddOldUsername(CKRString("annl-old"));
    return user;
}

// Writes a user row straight through the table, as another program (or
// an older save) may have written it.
inline void WriteRowDirectly(const UserDirectory& u, CVKUser& user)
{
    CCbDbConnection connection;
    ASSERT_TRUE(connection.Initialize(CKRString(u.Folder().c_str()), false));
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    {
        CCbDbTblLSUser table;
        ASSERT_TRUE(table.Initialize(&manager) && table.OpenTable(false));
        unsigned int id = kNewDBRecordID;
        ASSERT_TRUE(table.WriteRecordToDatabase(user, &id, 0) && table.FlushIfWrittenTo());
        table.CloseTable();
    }
    manager.SetCurrentDBConnection(nullptr, 0);
    connection.Uninitialize();
}


inline std::string Text(const CKRString& text)
{
    return text.GetSafeStringPtr();
}

// Whether the capture holds the line as it stands / a line that starts
// with start and holds part.
inline bool Logged(const xbtest::LogCapture& log, const std::string& line)
{
    for (const std::string& l : log.Lines())
        if (l == line)
            return true;
    return false;
}

inline bool LoggedWith(const xbtest::LogCapture& log, const std::string& start, const std::string& part)
{
    for (const std::string& l : log.Lines())
        if (l.rfind(start, 0) == 0 && l.find(part) != std::string::npos)
            return true;
    return false;
}

// Every line of the capture, for a failure's message.
inline std::string LoggedLines(const xbtest::LogCapture& log)
{
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    return all;
}

}  // namespace userdirtest
