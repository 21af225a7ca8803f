// A user directory whose tables were damaged by editing bytes of good
// ones: a read that cannot see every row fails and names the table and the
// row; a cut table keeps the directory closed; a login name or password the
// memo file cannot give lets nobody in; an index that leads to the wrong
// row is rebuilt before a save or delete changes anything; a stored id that
// is no id fails the read and the user's child rows stay; a record id held
// by two rows fails the read naming both, and no change reaches either; an
// index leaf naming a row twice or not at all is rebuilt by the read; a
// logical byte that is no value fails the read and refuses the login of a
// user whose deleted or disabled flag it is. Every damaged
// directory is left as it was (dbfread, an independent reader, sees the
// same rows before and after).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <zlib.h>

#include "LicenseServerDB.h"
#include "UserDirectoryFixture.h"
#include "VKLDAPServer.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

// Three users ("user1" .. "user3", passwords "Pass-1" ..), each with two
// phones, an e-mail address, an old password and an old login name; the
// memo file compacted by a second open, so that the damage below meets the
// files as a server leaves them.
struct ThreeUsers : UserDirectory
{
    ThreeUsers()
    {
        {
            CLicenseServerDB db;
            EXPECT_TRUE(Open(db));
            for (int n = 1; n <= 3; ++n) {
                const std::string i = std::to_string(n);
                auto user = MakeUser(("user" + i).c_str(), ("Pass-" + i).c_str(), ("First" + i).c_str());
                AddPhone(*user, 1, ("555-01" + i).c_str());
                AddPhone(*user, 2, ("555-02" + i).c_str());
                AddEmail(*user, ("user" + i + "@example.org").c_str());
                AddOldPassword(*user, ("Older-" + i).c_str());
                user->AddOldUsername(CKRString(("was-" + i).c_str()));
                EXPECT_EQ(db.SaveUserRecord(*user, true), static_cast<unsigned int>(n));
            }
            db.FlushAndCloseAllDatabases();
        }
        CLicenseServerDB db;
        EXPECT_TRUE(Open(db));
        db.FlushAndCloseAllDatabases();
    }
    std::string Path(const std::string& name) const { return Folder() + "/" + name; }
};

uint32_t LE(const std::string& bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where row n, and column name within a row, start in a data file.
size_t RowAt(const std::string& krt, uint32_t n)
{
    return LE(krt, 8, 2) + (n - 1) * LE(krt, 10, 2);
}

size_t ColumnAt(const std::string& krt, const char* name)
{
    for (size_t d = 32; d + 32 <= LE(krt, 8, 2) && krt[d] != '\x0D'; d += 32)
        if (std::strcmp(krt.c_str() + d, name) == 0)
            return LE(krt, d + 12, 4);
    ADD_FAILURE() << name;
    return 0;
}

// Replaces the bytes of a column of row n of a table.
void EditRow(const ThreeUsers& u, const std::string& table, uint32_t n, const char* column, const std::string& bytes)
{
    std::string krt = xbtest::ReadFile(u.Table(table));
    krt.replace(RowAt(krt, n) + ColumnAt(krt, column), bytes.size(), bytes);
    xbtest::WriteFile(u.Table(table), krt);
}

std::string LE32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Every file of the folder, byte for byte, and the tables as dbfread reads them.
struct Snapshot
{
    explicit Snapshot(const UserDirectory& u) : all(DumpAll(u))
    {
        for (const auto& entry : std::filesystem::directory_iterator(u.Folder()))
            files[entry.path().filename().string()] = xbtest::ReadFile(entry.path().string());
    }
    bool operator==(const Snapshot& other) const { return all == other.all && files == other.files; }

    std::string all;
    std::map<std::string, std::string> files;
};

// dbf_dump.py's form of a text value.
std::string Hex(const std::string& text)
{
    std::string hex;
    char pair[3];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

}  // namespace

TEST(UserDirectoryDamage, AReadThatMeetsADamagedDeletionFlagFailsAndNamesTheRow)
{
    // The last row of a table is met already when its next id is set up:
    // then the directory does not open.
    const struct
    {
        const char* table;
        uint32_t row;
        char flag;
        bool opens;
    } cases[] = {
        {"LSUSER", 2, 'A', true},        {"LSUSER", 3, '\0', false}, {"LSUSER", 1, '\x1A', true},
        {"PHONENUM", 4, '#', true},      {"OLDUSERNAME", 2, '-', true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " row " + std::to_string(c.row));
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        std::string krt = xbtest::ReadFile(u.Table(c.table));
        const size_t at = RowAt(krt, c.row);
        krt[at] = c.flag;
        xbtest::WriteFile(u.Table(c.table), krt);
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_EQ(u.Open(db), c.opens);
            CVKUserList list;
            EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(c.flag));
            const std::string damage = "The data file " + u.Table(c.table) + " is damaged: row " +
                                       std::to_string(c.row) + " (at byte " + std::to_string(at) +
                                       ") begins with the byte " + byte +
                                       ", where only a deletion flag (' ' live, '*' deleted) may stand.";
            // Said at level 5 where it was met (the start-up's pack), and
            // again by the read that could not go past it.
            EXPECT_TRUE(Logged(log, "5 CCbDbTblGeneric::PackDatabaseTable - " + damage)) << LoggedLines(log);
            if (c.opens) {
                EXPECT_TRUE(Logged(log, std::string("2 Unable to read the list of users from the database because "
                                                     "the table ") +
                                             c.table + " could not be read to its end."))
                    << LoggedLines(log);
            } else {
                EXPECT_TRUE(Logged(log, std::string("2 Unable to open the ") + c.table +
                                             " table due to the following error: " + damage))
                    << LoggedLines(log);
            }
            // The pack's own line names the damage, not a compression.
            EXPECT_TRUE(Logged(log, std::string("3 Unable to pack the ") + c.table +
                                         " table due to the following error: " + damage))
                << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

TEST(UserDirectoryDamage, ADeletionMarkNoWriterOfTheTableSetsIsNamedAndThePackKeepsEveryRow)
{
    // Users, their phones and old passwords are never marked deleted by
    // their writers (a user is deleted through its "IsDeleted" column), so
    // a '*' there is damage: the start-up's pack keeps the row and says so.
    const struct
    {
        const char* table;
        uint32_t row;
    } cases[] = {{"LSUSER", 2}, {"PHONENUM", 4}, {"OLDPASSWORD", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " row " + std::to_string(c.row));
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        std::string krt = xbtest::ReadFile(u.Table(c.table));
        krt[RowAt(krt, c.row)] = '*';
        xbtest::WriteFile(u.Table(c.table), krt);
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            EXPECT_TRUE(Logged(log, std::string("2 The table ") + c.table + " holds rows marked deleted (row " +
                                         std::to_string(c.row) +
                                         "), which no writer of this table marks: the marks are damage, so "
                                         "the table is not packed and every row is kept."))
                << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

TEST(UserDirectoryDamage, ACutTableKeepsTheDirectoryClosedAndUnchanged)
{
    const struct
    {
        const char* file;
        std::function<size_t(const std::string&)> length;
        const char* table;
        std::string reason;  // after the file's path
    } cases[] = {
        {"LSUSER.KRT", [](const std::string& b) { return RowAt(b, 3) + 100; }, "LSUSER",
         " is damaged: it is $ bytes long and holds 2 whole rows, but its header (bytes 4-7) counts 3."},
        {"LSUSER.KRT", [](const std::string& b) { return RowAt(b, 2); }, "LSUSER",
         " is damaged: it is $ bytes long and holds 1 whole rows, but its header (bytes 4-7) counts 3."},
        {"PHONENUM.KRT", [](const std::string& b) { return RowAt(b, 6) - 1; }, "PHONENUM",
         " is damaged: it is $ bytes long and holds 4 whole rows, but its header (bytes 4-7) counts 6."},
        {"LSUSER.FPT", [](const std::string& b) { return b.size() - 64; }, "LSUSER",
         " is damaged: it is $ bytes long, but its next free block (bytes 0-3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        const std::string whole = xbtest::ReadFile(u.Path(c.file));
        const size_t length = c.length(whole);
        xbtest::WriteFile(u.Path(c.file), whole.substr(0, length));
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            EXPECT_FALSE(u.Open(db));
            EXPECT_EQ(db.GetStatus(0xFFFFFFFF), 3u);
            std::string reason = c.reason;
            reason.replace(reason.find('$'), 1, std::to_string(length));
            const bool memo = std::string(c.file).find(".FPT") != std::string::npos;
            const std::string line = std::string("2 Unable to open the ") + c.table +
                                     " table due to the following error: " +
                                     (memo ? "The memo file " : "The data file ") + u.Path(c.file) + reason;
            EXPECT_TRUE(LoggedWith(log, line, "")) << line << "\n" << LoggedLines(log);
            // Nothing can be written, so no id a lost row held is handed out.
            auto user = MakeUser("late", "Late-Pass1");
            EXPECT_EQ(db.SaveUserRecord(*user, true), kNewDBRecordID);
            EXPECT_EQ(db.ValidateUserLogin("user1", "Pass-1"), 255);
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

TEST(UserDirectoryDamage, ALoginOrPasswordTheMemoFileCannotGiveLetsNobodyIn)
{
    const struct
    {
        const char* column;
        uint32_t block;
        const char* why;
    } cases[] = {
        {"PASSWORD", 0x7FFFFFFF, "but the file ends before that block"},
        {"PASSWORD", 0xFFFFFFFF, "but the file ends before that block"},
        {"PASSWORD", 2, "but that block lies in the file's header (memos start at block 8)"},
        {"LOGINNAME", 0xFFFFFFFF, "but the file ends before that block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.block));
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        EditRow(u, "LSUSER", 2, c.column, LE32(c.block));
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            const struct
            {
                const char* login;
                const char* password;
                unsigned char answer;
            } logins[] = {
                {"user1", "Pass-1", 0}, {"user3", "Pass-3", 0}, {"user2", "Pass-2", 3},
                {"user2", "", 3},       {"", "", 3},            {"", "Pass-2", 3},
            };
            for (const auto& login : logins)
                EXPECT_EQ(db.ValidateUserLogin(login.login, login.password), login.answer)
                    << login.login << "/" << login.password;
            CVKUserList list;
            EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
            const std::string damage = "The memo file " + u.Path("LSUSER.FPT") + " is damaged: the column " +
                                       c.column + " of row 2 points at block " + std::to_string(c.block) + ", " +
                                       c.why;
            EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblGeneric::", damage)) << damage << "\n" << LoggedLines(log);
            EXPECT_TRUE(Logged(log, "2 Unable to read the list of users from the database because reading the user "
                                     "object failed"))
                << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

// Another program swapped the ids of the first two users and kept the
// change counter, so the index leads id 1 to the row that now holds id 2.
TEST(UserDirectoryDamage, ASaveOrDeleteNeverChangesARowTheIndexWronglyLeadsTo)
{
    const struct
    {
        const char* name;
        std::function<bool(CLicenseServerDB&)> change;
        std::string changed;  // dbfread's row holding id 1 afterwards holds it
    } cases[] = {
        {"save",
         [](CLicenseServerDB& db) {
             auto user = MakeUser("user2", "Pass-2", "Changed");
             user->m_nDBRecordID = 1;
             return db.SaveUserRecord(*user, true) == 1;
         },
         "|" + Hex("Changed") + "|"},
        {"delete", [](CLicenseServerDB& db) { return db.DeleteUserRecord(1, CVKDateTime(2024, 5, 6, 7, 8, 9)); },
         "|T|" + Hex("2024050607:08:09") + "|"},  // "IsDeleted" and "dateModify"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        const std::string kri = xbtest::ReadFile(u.Path("LSUSER.KRI"));
        EditRow(u, "LSUSER", 1, "IDRECORD", "         2");
        EditRow(u, "LSUSER", 2, "IDRECORD", "         1");
        const std::string rowsBefore = Dump(u, "LSUSER");
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            EXPECT_TRUE(c.change(db));
            EXPECT_TRUE(Logged(log, "3 The index file " + u.Path("LSUSER.KRI") +
                                         " is at odds with its table: row 1 holds the key 2 where the index gives 1; "
                                         "it was set aside as " +
                                         u.Path("LSUSER.KRI.bad") + " and rebuilt from its table."))
                << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_EQ(xbtest::ReadFile(u.Path("LSUSER.KRI.bad")), kri);
        // dbfread: the first row (now holding id 2) is as it was; the
        // second (holding id 1) took the change.
        const std::string rows = Dump(u, "LSUSER");
        const size_t first = rows.find('\n');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(rows.substr(0, first), rowsBefore.substr(0, rowsBefore.find('\n')));
        const std::string second = rows.substr(first + 1, rows.find('\n', first + 1) - first - 1);
        EXPECT_EQ(second.rfind("L|31|", 0), 0u) << second;  // id "1"
        EXPECT_NE(second.find(c.changed), std::string::npos) << second;
    }
}

TEST(UserDirectoryDamage, AStoredIdThatIsNoIdFailsTheReadAndTheChildRowsStay)
{
    const struct
    {
        const char* table;
        uint32_t row;
        const char* column;
        const char* stored;
    } cases[] = {
        {"LSUSER", 2, "IDRECORD", "         0"},
        {"LSUSER", 2, "IDRECORD", "4294967296"},
        {"LSUSER", 3, "IDRECORD", "       abc"},
        {"PHONENUM", 3, "USERID", "        2x"},
        {"OLDPASSWORD", 1, "USERID", "          "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.stored);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        EditRow(u, c.table, c.row, c.column, c.stored);
        const std::string before = DumpAll(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            CVKUserList list;
            EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
            const std::string damage = std::string("The table ") + c.table + " is damaged: row " +
                                       std::to_string(c.row) + " holds \"" + c.stored + "\" in its column " +
                                       c.column + ", which is no record ID (1 to 2147483647).";
            EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblGeneric::", damage)) << damage << "\n" << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        // Every child row is still there, as is every other row.
        EXPECT_EQ(DumpAll(u), before);
    }
}

namespace
{

// The leaf page of the unique tag of a table's index file (three users'
// rows fit in one), edited as another program would leave it: its entries
// changed by edit, its count and its CRC-32 (zlib's, over the page with the
// checksum field as zeros) made to fit.
void EditIndexLeaf(const ThreeUsers& u, const std::string& table,
                   const std::function<void(std::vector<std::pair<double, uint32_t>>&)>& edit)
{
    constexpr size_t kPage = 4096;
    std::string kri = xbtest::ReadFile(u.Path(table + ".KRI"));
    size_t leaf = 0;
    for (size_t page = kPage; page + kPage <= kri.size() && leaf == 0; page += kPage)
        if (kri[page] == 1 && kri[page + 1] == 0)
            leaf = page;
    ASSERT_NE(leaf, 0u);
    std::vector<std::pair<double, uint32_t>> entries(LE(kri, leaf + 2, 2));
    for (size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(&entries[i].first, kri.data() + leaf + 16 + 12 * i, 8);
        entries[i].second = LE(kri, leaf + 16 + 12 * i + 8, 4);
    }
    edit(entries);
    std::string page(kPage, '\0');
    page.replace(0, 16, kri.substr(leaf, 16));
    page[2] = static_cast<char>(entries.size());
    page.replace(12, 4, std::string(4, '\0'));
    for (size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(&page[16 + 12 * i], &entries[i].first, 8);
        page.replace(16 + 12 * i + 8, 4, LE32(entries[i].second));
    }
    page.replace(12, 4, LE32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(page.data()), kPage))));
    kri.replace(leaf, kPage, page);
    xbtest::WriteFile(u.Path(table + ".KRI"), kri);
}

// Each user's record id, login and phone numbers, a line each in the order
// of the ids.
std::string Users(const CVKUserList& list)
{
    std::vector<std::string> lines;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        CVKUser* user = list.FetchCVKUserAt(i);
        std::string line = std::to_string(user->GetRecordID()) + " " + Text(user->m_strLoginName) + ":";
        for (unsigned int p = 1; p <= user->GetPhoneNumbers().GetCount(); ++p)
            line += " " + Text(user->GetPhoneNumbers().EntryAt(p)->m_strNumber);
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

const std::string kThreeUsers = "1 user1: 555-011 555-021\n2 user2: 555-012 555-022\n3 user3: 555-013 555-023\n";

}  // namespace

// Another program gave a row the record id another row holds, and left the
// index and the change counter as they were.
TEST(UserDirectoryDamage, ARecordIdHeldTwiceFailsTheReadNamingBothRowsAndNoChangeReachesEither)
{
    const struct
    {
        const char* table;
        uint32_t row;
        const char* id;
        const char* twice;  // the rows that hold it, and the id
    } cases[] = {
        {"LSUSER", 2, "         1", "rows 1 and 2 of $ both hold the key 1"},
        {"PHONENUM", 4, "         3", "rows 3 and 4 of $ both hold the key 3"},
        {"OLDUSERNAME", 2, "         1", "rows 1 and 2 of $ both hold the key 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        EditRow(u, c.table, c.row, "IDRECORD", c.id);
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            CVKUserList list;
            EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
            std::string twice = c.twice;
            twice.replace(twice.find('$'), 1, u.Table(c.table));
            const std::string damage = "The index file " + u.Path(std::string(c.table) + ".KRI") +
                                       " is at odds with its table: row " + std::to_string(c.row) + " holds the key " +
                                       std::string(c.id).substr(9) + " where the index gives " +
                                       std::to_string(c.row) + ", and it cannot be rebuilt: " + twice +
                                       " in its unique tag TRECORDID.";
            EXPECT_TRUE(Logged(log, "5 CCbDbTblGeneric::Skip - " + damage)) << damage << "\n" << LoggedLines(log);
            EXPECT_TRUE(Logged(log, std::string("2 Unable to read the list of users from the database because the "
                                                "table ") +
                                        c.table + " could not be read to its end."))
                << LoggedLines(log);
            // No save, delete or logout follows the index into either row.
            auto user = MakeUser("user2", "Pass-2", "Changed");
            user->m_nDBRecordID = 1;
            if (std::string(c.table) == "LSUSER") {
                EXPECT_EQ(db.SaveUserRecord(*user, true), kNewDBRecordID);
                EXPECT_FALSE(db.DeleteUserRecord(1, CVKDateTime(2024, 5, 6, 7, 8, 9)));
                EXPECT_FALSE(db.SetUserLastLogoutDate(1, CVKDateTime(2024, 5, 6, 7, 8, 9)));
                EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblGeneric::", twice)) << LoggedLines(log);
            }
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

// Another program wrote an index leaf (its checksum and the change counter
// sound) that names a row twice, or misses one: the read rebuilds the index
// and still meets every row once, and a new user never takes the id of a
// row the old index missed, whether it is saved before the read or after.
TEST(UserDirectoryDamage, AnIndexNamingARowTwiceOrNotAtAllIsRebuiltAndNoIdIsGivenTwice)
{
    using Entries = std::vector<std::pair<double, uint32_t>>;
    const struct
    {
        const char* name;
        const char* table;
        std::function<void(Entries&)> edit;
        const char* odds;
    } cases[] = {
        {"user2 twice, user3 missing", "LSUSER", [](Entries& e) { e[2].second = 2; },
         "row 2 holds the key 2 where the index gives 3"},
        {"user3 missing", "LSUSER", [](Entries& e) { e.pop_back(); }, "the index names no entry for row 3"},
        {"a phone row twice", "PHONENUM", [](Entries& e) { e[3].second = 3; },
         "row 3 holds the key 3 where the index gives 4"},
    };
    for (const auto& c : cases) {
        for (bool saveFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saveFirst ? ", saved before the read" : ", saved after the read"));
            ThreeUsers u;
            ASSERT_TRUE(u.made);
            EditIndexLeaf(u, c.table, c.edit);
            const std::string index = u.Path(std::string(c.table) + ".KRI");
            const std::string kri = xbtest::ReadFile(index);
            {
                LogCapture log;
                CLicenseServerDB db;
                ASSERT_TRUE(u.Open(db));
                auto late = MakeUser("late", "Late-Pass1");
                AddPhone(*late, 1, "555-014");
                if (saveFirst) {
                    EXPECT_EQ(db.SaveUserRecord(*late, true), 4u);
                }
                CVKUserList list;
                ASSERT_TRUE(db.ReadAllUsersIntoUserList(list)) << LoggedLines(log);
                EXPECT_EQ(Users(list), kThreeUsers + (saveFirst ? "4 late: 555-014\n" : ""));
                if (!saveFirst) {
                    EXPECT_EQ(db.SaveUserRecord(*late, true), 4u);
                }
                EXPECT_TRUE(Logged(log, "3 The index file " + index + " is at odds with its table: " + c.odds +
                                            "; it was set aside as " + index + ".bad and rebuilt from its table."))
                    << LoggedLines(log);
                EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
                EXPECT_EQ(db.ValidateUserLogin("late", "Late-Pass1"), 0);
                db.FlushAndCloseAllDatabases();
            }
            EXPECT_TRUE(xbtest::ReadFile(index + ".bad") == kri);
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            CVKUserList list;
            EXPECT_TRUE(db.ReadAllUsersIntoUserList(list));
            EXPECT_EQ(Users(list), kThreeUsers + "4 late: 555-014\n");
            db.FlushAndCloseAllDatabases();
        }
    }
}

// A byte other than Y y T t N n F f or blank in a logical column is damage:
// the read fails naming row and column, and the login check, which decides
// through that read, refuses the user whatever the flag.
TEST(UserDirectoryDamage, ALogicalByteThatIsNoValueFailsTheReadAndLetsNobodyIn)
{
    const struct
    {
        const char* column;
        char byte;
        unsigned char login;  // the answer to user2's login
    } cases[] = {
        {"ISDISABLED", 'X', 3}, {"ISDISABLED", '\0', 3}, {"ISDELETED", '?', 3}, {"ALLOWSSO", 'X', 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.byte));
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        EditRow(u, "LSUSER", 2, c.column, std::string(1, c.byte));
        const Snapshot before(u);
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            EXPECT_EQ(db.ValidateUserLogin("user1", "Pass-1"), 0);
            EXPECT_EQ(db.ValidateUserLogin("user2", "Pass-2"), c.login);
            EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
            CVKUserList list;
            EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(c.byte));
            EXPECT_TRUE(Logged(log, std::string("5 CCbDbTblGeneric::ReadCurrentRecord - The table LSUSER is damaged: "
                                                "row 2 holds the byte ") +
                                        byte + " in its column " + c.column +
                                        ", which is no logical value (Y, y, T, t, N, n, F, f or blank)."))
                << LoggedLines(log);
            EXPECT_TRUE(Logged(log, "2 Unable to read the list of users from the database because reading the user "
                                    "object failed"))
                << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        EXPECT_TRUE(Snapshot(u) == before);
    }
}

// The writers store only 'Y' and 'N' in "IsDisabled" and "IsDeleted". The
// logical read takes a blank, 'n', 'f' and 'F' for "no" too, and a user
// list still reads them so; but the login check lets a user in only on
// the 'N' of both, and names the row whose flag holds anything else.
TEST(UserDirectoryDamage, ALoginFlagOtherThanTheWritersNLetsNobodyInAndNamesTheRow)
{
    for (const char* column : {"ISDISABLED", "ISDELETED"}) {
        for (const char byte : {' ', 'n', 'f', 'F'}) {
            SCOPED_TRACE(std::string(column) + " '" + byte + "'");
            ThreeUsers u;
            ASSERT_TRUE(u.made);
            EditRow(u, "LSUSER", 2, column, std::string(1, byte));
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            EXPECT_EQ(db.ValidateUserLogin("user1", "Pass-1"), 0);
            EXPECT_EQ(db.ValidateUserLogin("user2", "Pass-2"), 3);
            EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
            char shown[8];
            std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned char>(byte));
            EXPECT_TRUE(Logged(log, std::string("5 CCbDbTblGeneric::ReadCurrentRecord - The table LSUSER is damaged: "
                                                "row 2 holds the byte ") +
                                        shown + " in its column " + column +
                                        ", which is not the N or Y the writers store, so nobody logs in through "
                                        "the row."))
                << LoggedLines(log);
            CVKUserList list;
            EXPECT_TRUE(db.ReadAllUsersIntoUserList(list));
            EXPECT_EQ(list.GetCount(), 3u);
            db.FlushAndCloseAllDatabases();
        }
    }
}

namespace
{

uint32_t BE32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The memo block a column of row n of a table points at.
uint32_t MemoBlock(const ThreeUsers& u, const std::string& table, uint32_t n, const char* column)
{
    const std::string krt = xbtest::ReadFile(u.Table(table));
    return LE(krt, RowAt(krt, n) + ColumnAt(krt, column), 4);
}

// Exchanges the memo pointers of rows a and b in a column of LSUSER.
void ExchangePointers(const ThreeUsers& u, const char* column, uint32_t a, uint32_t b)
{
    const uint32_t first = MemoBlock(u, "LSUSER", a, column);
    EditRow(u, "LSUSER", a, column, LE32(MemoBlock(u, "LSUSER", b, column)));
    EditRow(u, "LSUSER", b, column, LE32(first));
}

// Sets the type (word 0) or the length (word 1) of the memo a column of
// row n of LSUSER points at.
void SetMemoWord(const ThreeUsers& u, uint32_t n, const char* column, int word, uint32_t value)
{
    std::string fpt = xbtest::ReadFile(u.Path("LSUSER.FPT"));
    const size_t at = static_cast<size_t>(MemoBlock(u, "LSUSER", n, column)) * (BE32(fpt, 4) & 0xFFFF) + 4 * word;
    for (int i = 0; i < 4; ++i)
        fpt[at + i] = static_cast<char>(value >> (8 * (3 - i)));
    xbtest::WriteFile(u.Path("LSUSER.FPT"), fpt);
}

void SetMemoLength(const ThreeUsers& u, uint32_t n, const char* column, uint32_t length)
{
    SetMemoWord(u, n, column, 1, length);
}

}  // namespace

// Every column of a user's row has the domain its writer stores: a column
// outside it (a password or login memo the scrambler cannot have written,
// one memo pointed at by two rows, rights of no stored form, a number with
// letters, a sign or too many digits, a date-time that is no date) fails
// the read naming row and column, and the login check, which decides only
// through that read, lets nobody in through the row. A memo two rows share
// refuses both.
TEST(UserDirectoryDamage, AColumnOutsideItsDomainFailsTheReadAndLetsNobodyInThroughItsRow)
{
    const struct
    {
        const char* name;
        std::function<void(const ThreeUsers&)> damage;
        std::string line;     // a level-5 line holds it
        bool user1;           // user1 still logs in
    } cases[] = {
        {"a zeroed password pointer", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "PASSWORD", LE32(0)); },
         "row 2 holds no text in its column PASSWORD, which is no text as the scrambler writes it for a pad width "
         "of 32.",
         true},
        {"a password of length 0", [](const ThreeUsers& u) { SetMemoLength(u, 2, "PASSWORD", 0); },
         "row 2 holds no text in its column PASSWORD", true},
        {"a password of length 1", [](const ThreeUsers& u) { SetMemoLength(u, 2, "PASSWORD", 1); },
         "row 2 holds a text of 1 bytes in its column PASSWORD", true},
        {"a password of length 20", [](const ThreeUsers& u) { SetMemoLength(u, 2, "PASSWORD", 20); },
         "row 2 holds a text of 20 bytes in its column PASSWORD", true},
        {"a login of length 9", [](const ThreeUsers& u) { SetMemoLength(u, 2, "LOGINNAME", 9); },
         "row 2 holds a text of 9 bytes in its column LOGINNAME", true},
        {"a password memo of type 0", [](const ThreeUsers& u) { SetMemoWord(u, 2, "PASSWORD", 0, 0); },
         "the column PASSWORD of row 2 points at block 14, but the memo there is of type 0, where every memo stored "
         "is text (type 1).",
         true},
        {"a login memo of type 2", [](const ThreeUsers& u) { SetMemoWord(u, 2, "LOGINNAME", 0, 2); },
         "the column LOGINNAME of row 2 points at block 12, but the memo there is of type 2", true},
        {"user1's password block",
         [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "PASSWORD", LE32(MemoBlock(u, "LSUSER", 1, "PASSWORD"))); },
         "the column PASSWORD of row 1 points at it too (a memo belongs to one row and column).", false},
        {"user1's login block",
         [](const ThreeUsers& u) {
             EditRow(u, "LSUSER", 2, "LOGINNAME", LE32(MemoBlock(u, "LSUSER", 1, "LOGINNAME")));
         },
         "the column LOGINNAME of row 1 points at it too", false},
        {"a deleted row with user1's login block",
         [](const ThreeUsers& u) {
             EditRow(u, "LSUSER", 2, "ISDELETED", "T");
             EditRow(u, "LSUSER", 2, "LOGINNAME", LE32(MemoBlock(u, "LSUSER", 1, "LOGINNAME")));
         },
         "the column LOGINNAME of row 2 points at it too", false},
        {"a NUL before no-access rights", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "COMMDENIED", std::string("\0,2", 3)); },
         "row 2 holds a NUL byte at byte 1 of 255 in its column COMMDENIED, which is no text (a text is padded "
         "with blanks).",
         true},
        {"rights of no stored form", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "COMMDENIED", "1,3"); },
         "row 2 holds \"1,3\" in its column COMMDENIED, which is no administration rights value (blank, \"1,2\", "
         "\"2\" or \"3\").",
         true},
        {"a directory server id with a letter", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "LDAPSRVID", "     1x2  "); },
         "row 2 holds \"     1x2  \" in its column LDAPSRVID, which is no whole number.", true},
        {"a NUL in a directory server id", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "LDAPSRVID", std::string(10, '\0')); },
         "in its column LDAPSRVID, which is no whole number.", true},
        {"an overflowing directory server id", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "LDAPSRVID", "9999999999"); },
         "row 2 holds \"9999999999\" in its column LDAPSRVID, which is outside the values stored there (-2147483648 "
         "to 4294967295).",
         true},
        {"a directory server id of blanks", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "LDAPSRVID", std::string(10, ' ')); },
         "row 2 holds \"          \" in its column LDAPSRVID, which is no whole number as the writers store it "
         "(digits right-aligned, no blank after them).",
         true},
        {"a blank after a directory server id", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "LDAPSRVID", "       12 "); },
         "row 2 holds \"       12 \" in its column LDAPSRVID, which is no whole number as the writers store it", true},
        {"blanks from the directory server id over no-access rights",
         [](const ThreeUsers& u) {
             EditRow(u, "LSUSER", 2, "COMMDENIED", "1,2");
             EditRow(u, "LSUSER", 2, "LDAPSRVID", std::string(13, ' '));
         },
         "row 2 holds \"          \" in its column LDAPSRVID, which is no whole number as the writers store it", true},
        {"a time past the day's end",
         [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "DTPWDCHG", LE32(2460000) + LE32(90000000)); },
         "in its column DTPWDCHG, which is no date-time.", true},
        {"a date of year 0",
         [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "DATEMODIFY", LE32(1000) + LE32(0)); },
         "in its column DATEMODIFY, which is no date-time.", true},
        {"a NUL in the first name", [](const ThreeUsers& u) { EditRow(u, "LSUSER", 2, "FIRSTNAME", std::string("Fi\0st2", 6)); },
         "row 2 holds a NUL byte at byte 3 of 128 in its column FIRSTNAME", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        c.damage(u);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(db.ValidateUserLogin("user1", "Pass-1"), c.user1 ? 0 : 3);
        for (const char* password : {"Pass-2", "", " ", "Pass-1"})
            EXPECT_EQ(db.ValidateUserLogin("user2", password), 3) << password;
        EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
        CVKUserList list;
        EXPECT_FALSE(db.ReadAllUsersIntoUserList(list));
        EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblGeneric::", c.line)) << c.line << "\n" << LoggedLines(log);
        EXPECT_TRUE(Logged(log, "2 Unable to read the list of users from the database because reading the user "
                                "object failed"))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
}

// A login name or password pointer moved to another row, its own row's
// pointer left empty: the moved memo lies where the writers put the memo
// of the row that lost it (a password right after its row's login name),
// and no writer leaves a row without either. The login check lets nobody
// in through the row that points there, and says whose memo it may be.
TEST(UserDirectoryDamage, AMemoMovedFromARowThatLostItsPointerLetsNobodyInThroughTheRowItWentTo)
{
    const struct
    {
        const char* name;
        const char* column;
        bool deleted;  // user1, whose memo moves to user2, is flagged deleted
        const char* login;     // the pair tried on user2's row
        const char* password;
    } cases[] = {
        {"a deleted user's password", "PASSWORD", true, "user2", "Pass-1"},
        {"a live user's password", "PASSWORD", false, "user2", "Pass-1"},
        {"a deleted user's login name", "LOGINNAME", true, "user1", "Pass-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        if (c.deleted)
            EditRow(u, "LSUSER", 1, "ISDELETED", "Y");
        EditRow(u, "LSUSER", 2, c.column, LE32(MemoBlock(u, "LSUSER", 1, c.column)));
        EditRow(u, "LSUSER", 1, c.column, LE32(0));
        const std::string memos = xbtest::ReadFile(u.Path("LSUSER.FPT"));
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        // The start-up's pack keeps the memo file whole: the memo no row
        // points at any more is row 2's own, which a compaction would drop.
        EXPECT_TRUE(Logged(log, std::string("2 The table LSUSER holds rows that point at no memo where every writer "
                                            "stores one (row 1 ") +
                                    c.column + "): the pointers are damage, so the memo file is not compacted and "
                                               "keeps every memo."))
            << LoggedLines(log);
        EXPECT_EQ(xbtest::ReadFile(u.Path("LSUSER.FPT")), memos);
        EXPECT_EQ(db.ValidateUserLogin(c.login, c.password), 3);
        EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
        EXPECT_TRUE(Logged(log, std::string("5 CCbDbTblLSUser::ValidateUserLogin - The table LSUSER is damaged: the "
                                            "column ") +
                                    c.column +
                                    " of row 2 points at the memo where row 1 keeps its own, and row 1 points at "
                                    "none: it may be row 1's, so nobody logs in through row 2."))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
}

// Two rows' login name or password pointers exchanged. A login name or
// password as short as the scrambler makes them is never moved by a writer:
// it lies where its row was written, the password right after the row's
// login name. After the exchange each lies next to the other row's memo,
// so nobody logs in through either row, whether the other user is live or
// flagged deleted; the third user is not touched.
TEST(UserDirectoryDamage, LoginNamesOrPasswordsExchangedBetweenTwoRowsLetNobodyInThroughEither)
{
    const struct
    {
        const char* column;
        uint32_t a, b;        // the rows whose pointers are exchanged
        bool aDeleted;        // row a's user is flagged deleted
        const char* refused[2][2];  // pairs the exchange would let in
        const char* untouched[2];   // the third user's pair
    } cases[] = {
        {"PASSWORD", 1, 2, false, {{"user1", "Pass-2"}, {"user2", "Pass-1"}}, {"user3", "Pass-3"}},
        {"PASSWORD", 1, 3, false, {{"user1", "Pass-3"}, {"user3", "Pass-1"}}, {"user2", "Pass-2"}},
        {"PASSWORD", 1, 2, true, {{"user2", "Pass-1"}, {"user2", "Pass-2"}}, {"user3", "Pass-3"}},
        {"LOGINNAME", 2, 3, false, {{"user3", "Pass-2"}, {"user2", "Pass-3"}}, {"user1", "Pass-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.a) + "<>" + std::to_string(c.b) +
                     (c.aDeleted ? " deleted" : ""));
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        if (c.aDeleted)
            EditRow(u, "LSUSER", c.a, "ISDELETED", "Y");
        const uint32_t a = MemoBlock(u, "LSUSER", c.a, c.column);
        const uint32_t b = MemoBlock(u, "LSUSER", c.b, c.column);
        EditRow(u, "LSUSER", c.a, c.column, LE32(b));
        EditRow(u, "LSUSER", c.b, c.column, LE32(a));
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        for (const auto& pair : c.refused)
            EXPECT_EQ(db.ValidateUserLogin(pair[0], pair[1]), 3) << pair[0] << " " << pair[1];
        EXPECT_EQ(db.ValidateUserLogin(c.untouched[0], c.untouched[1]), 0);
        EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblLSUser::ValidateUserLogin - The table LSUSER is damaged: the column ",
                               " of row " + std::to_string(c.b) + " points at a memo right "))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
}

// Login names and passwords as short as the scrambler makes them lie in
// the order of their rows: rows are only appended, a new row's memos go to
// the end of the memo file and a compaction writes them in row order. Two
// pointer moves can leave a row's memos each next to where another row
// keeps its own, which the other rules do not catch; out of that order,
// nobody logs in through the rows that may hold another's memo.
TEST(UserDirectoryDamage, LoginNamesOrPasswordsOutOfTheRowsOrderLetNobodyInThroughTheirRows)
{
    const struct
    {
        const char* name;
        std::function<void(ThreeUsers&)> damage;
        const char* refused[2];        // the pair the damage would let in
        std::vector<uint32_t> named;   // the rows nobody logs in through
        const char* untouched[2];      // a pair that still logs in
    } cases[] = {
        {"row 2's login name moved to row 1, row 1's password to row 3",
         [](ThreeUsers& u) {
             EditRow(u, "LSUSER", 1, "LOGINNAME", LE32(MemoBlock(u, "LSUSER", 2, "LOGINNAME")));
             EditRow(u, "LSUSER", 2, "LOGINNAME", LE32(0));
             EditRow(u, "LSUSER", 3, "PASSWORD", LE32(MemoBlock(u, "LSUSER", 1, "PASSWORD")));
             EditRow(u, "LSUSER", 1, "PASSWORD", LE32(0));
         },
         {"user3", "Pass-1"},
         {3},
         {nullptr, nullptr}},
        {"login names and passwords of a disabled row 1 and row 2 exchanged",
         [](ThreeUsers& u) {
             EditRow(u, "LSUSER", 1, "ISDISABLED", "Y");
             for (const char* column : {"LOGINNAME", "PASSWORD"})
                 ExchangePointers(u, column, 1, 2);
         },
         {"user1", "Pass-1"},
         {1, 2},
         {"user3", "Pass-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        c.damage(u);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(db.ValidateUserLogin(c.refused[0], c.refused[1]), 3);
        if (c.untouched[0] != nullptr) {
            EXPECT_EQ(db.ValidateUserLogin(c.untouched[0], c.untouched[1]), 0);
        }
        CVKUserList list;
        db.ReadAllUsersIntoUserList(list);
        for (const uint32_t row : c.named)
            EXPECT_TRUE(LoggedWith(log, "2 The table LSUSER is damaged: the column ",
                                   " of row " + std::to_string(row) +
                                       " points at a memo that lies ")) << row << "\n" << LoggedLines(log);
        EXPECT_TRUE(LoggedWith(log, "5 CCbDbTblLSUser::ValidateUserLogin - The table LSUSER is damaged: ",
                               "out of the order of rows and columns in which the writers lay out memos"))
            << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
}

// The start-up's pack would compact the memo file in row order and so put
// an exchanged password right after the login name of the row that now
// points at it, where no rule could tell it any more. A memo file whose
// layout shows a login name or password that may be another row's is kept
// as it is and named, and the exchange is refused at every start-up, also
// when the file holds free blocks a compaction would take back.
TEST(UserDirectoryDamage, TheStartUpsPackKeepsAMemoFileWhoseLayoutShowsAMemoOfAnotherRow)
{
    ThreeUsers u;
    ASSERT_TRUE(u.made);
    // User 2's login name grows past its blocks and moves: its old blocks
    // stay free until a compaction.
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        CVKUser* two = list.FetchUserByRecordID(2, nullptr);
        ASSERT_NE(two, nullptr);
        two->m_strLoginName = "user2-with-a-login-name-long-enough-to-take-more-memo-blocks-than-before";
        ASSERT_NE(db.SaveUserRecord(*two, true), kNewDBRecordID);
        db.FlushAndCloseAllDatabases();
    }
    ExchangePointers(u, "PASSWORD", 1, 3);
    const std::string memos = xbtest::ReadFile(u.Path("LSUSER.FPT"));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_EQ(xbtest::ReadFile(u.Path("LSUSER.FPT")), memos);
        EXPECT_TRUE(LoggedWith(log, "2 The table LSUSER holds login names or passwords the layout of its memo file "
                                    "shows may be other rows' (the column PASSWORD of row ",
                               "): the pointers are damage, so the memo file is not compacted and keeps every memo."))
            << LoggedLines(log);
        EXPECT_EQ(db.ValidateUserLogin("user1", "Pass-3"), 3);
        EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-1"), 3);
        db.FlushAndCloseAllDatabases();
    }
}

// The read of the user list applies the same layout rules as the login
// check, to every row: a login name or password that may be another row's
// is named with its row even where no login is ever tried through it (a
// disabled or deleted user), and an undamaged directory gets no such line.
TEST(UserDirectoryDamage, TheReadOfTheUserListNamesEveryRowWhoseLoginNameOrPasswordMayBeAnothers)
{
    const struct
    {
        const char* name;
        std::function<void(ThreeUsers&)> damage;
        std::vector<std::string> named;  // what the lines say after "the column "
        bool whole = true;               // every row reads (else the row that lost its memo fails)
    } cases[] = {
        {"passwords exchanged",
         [](ThreeUsers& u) { ExchangePointers(u, "PASSWORD", 1, 2); },
         {"PASSWORD of row 1 points at a memo right after the LOGINNAME of row 2",
          "PASSWORD of row 2 points at a memo right after the LOGINNAME of row 1"}},
        {"login names exchanged",
         [](ThreeUsers& u) { ExchangePointers(u, "LOGINNAME", 2, 3); },
         {"PASSWORD of row 2 points at a memo right after the LOGINNAME of row 3",
          "PASSWORD of row 3 points at a memo right after the LOGINNAME of row 2"}},
        {"a password moved, its own row's pointer emptied",
         [](ThreeUsers& u) {
             EditRow(u, "LSUSER", 2, "PASSWORD", LE32(MemoBlock(u, "LSUSER", 1, "PASSWORD")));
             EditRow(u, "LSUSER", 1, "PASSWORD", LE32(0));
         },
         {"PASSWORD of row 2 points at the memo where row 1 keeps its own"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        // Nobody of the three can log in: no login check meets the damage.
        EditRow(u, "LSUSER", 1, "ISDISABLED", "Y");
        EditRow(u, "LSUSER", 2, "ISDELETED", "Y");
        EditRow(u, "LSUSER", 3, "ISDISABLED", "Y");
        {
            LogCapture log;
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            CVKUserList list;
            EXPECT_TRUE(db.ReadAllUsersIntoUserList(list));
            EXPECT_FALSE(LoggedWith(log, "2 The table LSUSER is damaged: ", "")) << LoggedLines(log);
            db.FlushAndCloseAllDatabases();
        }
        c.damage(u);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKUserList list;
        EXPECT_EQ(db.ReadAllUsersIntoUserList(list), c.whole);
        EXPECT_EQ(list.GetCount(), c.whole ? 3u : 2u);
        for (const std::string& named : c.named)
            EXPECT_TRUE(LoggedWith(log, "2 The table LSUSER is damaged: the column " + named, "so nobody logs in"))
                << named << "\n" << LoggedLines(log);
        db.FlushAndCloseAllDatabases();
    }
}

// A row that lost both its login name and password pointers, its password
// pointer moved to another row: the password there follows no memo any row
// points at (the lost login name), where the writers put a password right
// after its own row's login name. Nobody logs in through that row.
TEST(UserDirectoryDamage, APasswordMovedFromARowThatLostBothPointersLetsNobodyInThroughTheRowItWentTo)
{
    ThreeUsers u;
    ASSERT_TRUE(u.made);
    EditRow(u, "LSUSER", 2, "PASSWORD", LE32(MemoBlock(u, "LSUSER", 1, "PASSWORD")));
    EditRow(u, "LSUSER", 1, "PASSWORD", LE32(0));
    EditRow(u, "LSUSER", 1, "LOGINNAME", LE32(0));
    LogCapture log;
    CLicenseServerDB db;
    ASSERT_TRUE(u.Open(db));
    EXPECT_EQ(db.ValidateUserLogin("user2", "Pass-1"), 3);
    EXPECT_EQ(db.ValidateUserLogin("user3", "Pass-3"), 0);
    EXPECT_TRUE(Logged(log, "5 CCbDbTblLSUser::ValidateUserLogin - The table LSUSER is damaged: the column PASSWORD "
                            "of row 2 points at a memo that follows none of any row's, and row 1 points at neither "
                            "a login name nor a password: it may be row 1's, so nobody logs in through row 2."))
        << LoggedLines(log);
    db.FlushAndCloseAllDatabases();
}

// Old passwords and old login names are memos every row holds too: a row
// of theirs that points at none keeps the start-up's pack from compacting
// their memo file, which would drop the memo the pointer lost.
TEST(UserDirectoryDamage, APackKeepsAMemoFileWhoseRowsLostAPointerEveryWriterFills)
{
    for (const auto& [table, column] : {std::pair<const char*, const char*>{"OLDPASSWORD", "PASSWORD"},
                                        std::pair<const char*, const char*>{"OLDUSERNAME", "USERNAME"}}) {
        SCOPED_TRACE(table);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        EditRow(u, table, 2, column, LE32(0));
        const std::string memos = xbtest::ReadFile(u.Path(std::string(table) + ".FPT"));
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        EXPECT_TRUE(Logged(log, std::string("2 The table ") + table +
                                    " holds rows that point at no memo where every writer stores one (row 2 " +
                                    column + "): the pointers are damage, so the memo file is not compacted and "
                                             "keeps every memo."))
            << LoggedLines(log);
        EXPECT_EQ(xbtest::ReadFile(u.Path(std::string(table) + ".FPT")), memos);
        db.FlushAndCloseAllDatabases();
    }
}

namespace
{

// The bytes of a column of row n of a table.
std::string ColumnBytes(const ThreeUsers& u, const std::string& table, uint32_t n, const char* column, size_t width)
{
    const std::string krt = xbtest::ReadFile(u.Table(table));
    return krt.substr(RowAt(krt, n) + ColumnAt(krt, column), width);
}

}  // namespace

// An unsigned 32-bit value is stored by this system as it is (4294967295
// for "no directory server"), by the original 32-bit writer, whose long had
// 32 bits, as its signed form ("-1"). Both read as the same value in every
// column written through the long setter, so that no user of a directory
// the original server wrote is locked out; a save that leaves the value as
// it was keeps the column's bytes, and a changed value is written in this
// system's form.
TEST(UserDirectoryDamage, EveryUnsigned32BitColumnReadsTheOriginalWritersSignedFormAndARewriteKeepsIt)
{
    ThreeUsers u;
    ASSERT_TRUE(u.made);
    const struct
    {
        const char* table;
        uint32_t row;
        const char* column;
        const char* stored;
    } forms[] = {
        {"LSUSER", 2, "LDAPSRVID", "        -1"}, {"LSUSER", 3, "LDAPSRVID", "4294967295"},
        {"PHONENUM", 3, "TYPEID", "        -1"}, {"EMAIL", 2, "TYPEID", "        -5"},
    };
    for (const auto& f : forms)
        EditRow(u, f.table, f.row, f.column, f.stored);
    {
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        for (const char* login : {"user1", "user2", "user3"})
            EXPECT_EQ(db.ValidateUserLogin(login, (std::string("Pass-") + login[4]).c_str()), 0) << login;
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        EXPECT_EQ(LoggedLines(log), "");
        CVKUser* user2 = list.FetchUserByRecordID(2, nullptr);
        ASSERT_NE(user2, nullptr);
        EXPECT_EQ(user2->m_nDirectoryServerID, 0xFFFFFFFFu);
        EXPECT_EQ(list.FetchUserByRecordID(3, nullptr)->m_nDirectoryServerID, 0xFFFFFFFFu);
        EXPECT_EQ(user2->GetPhoneNumbers().EntryAt(1)->m_nType, 0xFFFFFFFFu);
        EXPECT_EQ(user2->GetEmails().EntryAt(1)->m_nType, 0xFFFFFFFBu);
        // Saved as read: every column keeps the form it had.
        for (unsigned int id : {2u, 3u})
            EXPECT_EQ(db.SaveUserRecord(*list.FetchUserByRecordID(id, nullptr), true), id);
        db.FlushAndCloseAllDatabases();
    }
    for (const auto& f : forms)
        EXPECT_EQ(ColumnBytes(u, f.table, f.row, f.column, 10), f.stored) << f.table << " " << f.column;
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKUserList list;
        ASSERT_TRUE(db.ReadAllUsersIntoUserList(list));
        list.FetchUserByRecordID(2, nullptr)->m_nDirectoryServerID = 7;
        EXPECT_EQ(db.SaveUserRecord(*list.FetchUserByRecordID(2, nullptr), true), 2u);
        db.FlushAndCloseAllDatabases();
    }
    EXPECT_EQ(ColumnBytes(u, "LSUSER", 2, "LDAPSRVID", 10), "         7");

    // The directory servers' unsigned columns alike.
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKLDAPServerList servers;
        auto server = new CVKLDAPServer;
        server->m_nOrder = 1;
        server->m_strName = "main";
        servers.AddLDAPServer(server);
        ASSERT_TRUE(db.SaveLDAPServers(servers, true));
        db.FlushAndCloseAllDatabases();
    }
    for (const char* column : {"UORDER", "SSO", "AUTHMETH"})
        EditRow(u, "LSLDAPSERVER", 1, column, "        -2");
    {
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CVKLDAPServerList servers;
        ASSERT_TRUE(db.ReadLDAPServers(servers));
        ASSERT_EQ(servers.GetCount(), 1u);
        EXPECT_EQ(servers.FetchLDAPServer(1)->m_nOrder, 0xFFFFFFFEu);
        EXPECT_EQ(servers.FetchLDAPServer(1)->m_nSingleSignOn, 0xFFFFFFFEu);
        EXPECT_EQ(servers.FetchLDAPServer(1)->m_nAuthMethod, 0xFFFFFFFEu);
        ASSERT_TRUE(db.SaveLDAPServers(servers, true));
        db.FlushAndCloseAllDatabases();
    }
    for (const char* column : {"UORDER", "SSO", "AUTHMETH"})
        EXPECT_EQ(ColumnBytes(u, "LSLDAPSERVER", 1, column, 10), "        -2") << column;
}

namespace
{

// Where the row holding an option id starts in SERVOPTN's data file.
size_t OptionRowAt(const std::string& krt, unsigned int option)
{
    char id[16];
    std::snprintf(id, sizeof id, "%10u", option);
    const size_t column = ColumnAt(krt, "IDRECORD");
    for (uint32_t n = 1; n <= LE(krt, 4, 4); ++n)
        if (krt.compare(RowAt(krt, n) + column, 10, id) == 0)
            return RowAt(krt, n);
    ADD_FAILURE() << option;
    return 0;
}

// Replaces bytes of an option's row: its value, its id or its mark.
void EditOption(const ThreeUsers& u, unsigned int option, const char* column, const std::string& bytes)
{
    std::string krt = xbtest::ReadFile(u.Table("SERVOPTN"));
    const size_t row = OptionRowAt(krt, option);
    krt.replace(row + (column == nullptr ? 0 : ColumnAt(krt, column)), bytes.size(), bytes);
    xbtest::WriteFile(u.Table("SERVOPTN"), krt);
}

std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

}  // namespace

// A password rule whose row was damaged (its value, its id or its mark)
// never reads silently: the read of the options fails with a level-2 line
// naming the damage, and the rule reads as no weaker than its default.
TEST(UserDirectoryDamage, ADamagedPasswordRuleFailsTheOptionsReadAndIsNeverWeakerThanItsDefault)
{
    enum Rule { kLength = 8, kComm = 7, kExpiry = 18, kReuseDays = 20, kRename = 26 };
    const struct
    {
        const char* name;
        unsigned int option;
        const char* column;  // null: the row's mark
        std::string bytes;
        std::string line;    // the level-2 line holds it
    } cases[] = {
        {"a NUL minimum length", kLength, "OPTVALUE", std::string(1, '\0'), "in its column OPTVALUE"},
        {"minimum length x7", kLength, "OPTVALUE", Padded("x7", 8), "which is no whole number"},
        {"minimum length -5", kLength, "OPTVALUE", Padded("-5", 8), "outside the values stored there (0 to 32767)"},
        {"minimum length of twenty nines", kLength, "OPTVALUE", std::string(20, '9'),
         "holds \"99999999999999999999\" in its column OPTVALUE, which is no whole number."},
        {"reuse days -5", kReuseDays, "OPTVALUE", Padded("-5", 8), "outside the values stored there (0 to 32767)"},
        {"expiry x", kExpiry, "OPTVALUE", Padded("x", 8), "which is no whole number"},
        {"renaming flag X", kRename, "OPTVALUE", "X", "holds \"X\" in its column OPTVALUE, which is no flag as the writers store it (Y or N)."},
        {"blanks over the minimum length", kLength, "OPTVALUE", "  ",
         "holds \"\" in its column OPTVALUE, which is no whole number as the writers store it (digits from its first "
         "byte on)."},
        {"a blank before the expiry", kExpiry, "OPTVALUE", " 9", "holds \" 9\" in its column OPTVALUE, which is no whole number as the writers store it"},
        {"blanks over the reuse days", kReuseDays, "OPTVALUE", "  ", "which is no whole number as the writers store it"},
        {"a NUL password-not-login flag", 12, "OPTVALUE", std::string(1, '\0'), "holds a NUL byte at byte 1 of 255 in its column OPTVALUE"},
        {"a blank over the password-not-login flag", 12, "OPTVALUE", " ",
         "holds \"\" in its column OPTVALUE, which is no flag as the writers store it (Y or N)."},
        {"a t for the password-not-login flag", 12, "OPTVALUE", "t", "holds \"t\" in its column OPTVALUE, which is no flag"},
        {"a NUL communication password", kComm, "OPTVALUE", std::string(1, '\0'), "a NUL byte at byte 1"},
        {"a cut communication password", kComm, "OPTVALUE", std::string(40, ' '), "no text as the scrambler writes"},
        {"a minimum length row with the id x8", kLength, "IDRECORD", "        x8", "the option 8 (Minimum password length) has no row"},
        {"a minimum length row with the id 17", kLength, "IDRECORD", "        17", "the option 8 (Minimum password length) has no row"},
        {"a minimum length row marked deleted", kLength, nullptr, "*", "the option 8 (Minimum password length) has no row"},
        {"a minimum length row with the mark Z", kLength, nullptr, "Z", "begins with the byte 0x5A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeUsers u;
        ASSERT_TRUE(u.made);
        {
            CLicenseServerDB db;
            ASSERT_TRUE(u.Open(db));
            CLSDbOptions options;
            ASSERT_TRUE(db.ReadLSDbOptions(options));
            SetStrictRules(options);
            ASSERT_TRUE(db.SaveLSDbOptions(options, true));
            db.FlushAndCloseAllDatabases();
        }
        EditOption(u, c.option, c.column, c.bytes);
        LogCapture log;
        CLicenseServerDB db;
        ASSERT_TRUE(u.Open(db));
        CLSDbOptions options;
        EXPECT_FALSE(db.ReadLSDbOptions(options));
        EXPECT_TRUE(LoggedWith(log, "2 Unable to read the database options from the database because ", c.line))
            << c.line << "\n" << LoggedLines(log);
        // Each rule is what was stored or its default, which the damaged
        // one falls back to.
        const CKRPasswordOptions& rules = options.m_passwordRules;
        EXPECT_EQ(rules.m_nMinLength, c.option == kLength ? 0 : 9);
        EXPECT_EQ(rules.m_nExpiryDays, c.option == kExpiry ? 0 : 90);
        EXPECT_EQ(rules.m_nReuseDays, c.option == kReuseDays ? 0 : 30);
        EXPECT_EQ(options.m_bLoginRenameEnabled, c.option == kRename ? 1 : 0);
        EXPECT_EQ(rules.m_bNotUserName, c.option == 12 ? 0 : 1);
        EXPECT_EQ(Text(options.m_strCommPassword), c.option == kComm ? "" : "Comm-Pass7");
        db.FlushAndCloseAllDatabases();
    }
}
