// Random damage to a sample user directory: users of every kind (enabled,
// disabled, deleted, no access, limited rights, administrator, logins
// outside the Basic Multilingual Plane) and password rules set. Each copy
// gets byte changes, a zeroed run, a run of blanks, a cut, memo pointers
// swapped or shared, a login name or password pointer moved to another row
// (its own left empty) or exchanged between two rows, or a number rewritten
// in the other writer's form of its 32-bit value, in the user and option
// tables, their memos and indexes. For every copy: no (login, password)
// pair logs in that did not before; no user's rights are wider; no password
// rule is weaker unless the read of the options failed and said so; a user
// that reads differently (login, password, rights, flags, id) or is missing
// is reported.
//
// The same runs over a second base: the sample rewritten by user_image.py,
// an independent writer, in the forms the original 32-bit writer stored
// ("        -1" for 4294967295), which must read as the sample does.
//
// The default run is short; QSCM_USERDIR_DAMAGE_COPIES sets the number of
// copies of each base (4000 for the full run) and QSCM_USERDIR_DAMAGE_SEED
// the seed, and the counts of each kind of failure are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KRScrambler.h"
#include "LicenseServerDB.h"
#include "LSDbOptions.h"
#include "UserDirectoryFixture.h"
#include "VKUserList.h"

using namespace userdirtest;
using xbtest::LogCapture;

namespace
{

struct SampleUser
{
    const char* login;
    const char* password;
    const char* rights;  // in-memory form
    bool disabled;
    bool deleted;
};

const SampleUser kSample[] = {
    {"ann", "Ann-Pass1", "", false, false},             // administrator
    {"ben", "Ben-Pass2", "1,2,3", false, false},        // no access
    {"cid", "Cid-Pass3", "2,3", false, false},          // manages users only
    {"dee", "Dee-Pass4", "1,2", false, false},          // retrieves the global list
    {"eve", "Eve-Pass5", "1,2,3", true, false},         // disabled
    {"fay", "Fay-Pass6", "", false, true},              // deleted
    {"bob\xF0\x9F\x98\x80", "Bob-Pass7", "1,2,3", false, false},
    {"gil\xF0\x9F\x98\x81", "Gil-Pass8", "", false, false},
};

// What the read of the directory gives: the users by record id, the rules,
// and which pairs log in.
struct Reading
{
    bool opened = false;
    std::map<uint32_t, std::string> users;  // id -> login, password, rights, flags
    std::map<uint32_t, std::string> rights;
    bool optionsRead = false;
    CLSDbOptions options;
    std::set<std::pair<std::string, std::string>> logins;
    bool reported = false;  // a report line was written
};

std::string RowOf(const CVKUser& user)
{
    return Text(user.m_strLoginName) + "|" + Text(user.m_strPassword) + "|" + Text(user.m_strRights) + "|" +
           std::to_string(user.m_bActive) + std::to_string(user.m_bMarkedForDeletion);
}

std::vector<std::string> CandidateLogins()
{
    std::vector<std::string> logins;
    for (const SampleUser& user : kSample)
        logins.push_back(user.login);
    return logins;
}

std::vector<std::string> CandidatePasswords()
{
    std::vector<std::string> passwords = {"", " "};
    for (const SampleUser& user : kSample)
        passwords.push_back(user.password);
    return passwords;
}

Reading Read(const std::string& server)
{
    Reading reading;
    LogCapture log;
    {
        CLicenseServerDB db;
        reading.opened = db.Initialize(1, CKRString(server.c_str()), false);
        if (reading.opened) {
            CVKUserList list;
            db.ReadAllUsersIntoUserList(list);
            for (unsigned int i = 1; i <= list.GetCount(); ++i) {
                CVKUser* user = list.FetchCVKUserAt(i);
                reading.users[user->GetRecordID()] = RowOf(*user);
                reading.rights[user->GetRecordID()] = Text(user->m_strRights);
            }
            reading.optionsRead = db.ReadLSDbOptions(reading.options);
            for (const std::string& login : CandidateLogins())
                for (const std::string& password : CandidatePasswords())
                    if (db.ValidateUserLogin(login.c_str(), password.c_str()) == 0)
                        reading.logins.insert({login, password});
            db.FlushAndCloseAllDatabases();
        }
    }
    for (const std::string& line : log.Lines())
        reading.reported = reading.reported || (!line.empty() && line[0] >= '1' && line[0] <= '5');
    return reading;
}

// The functions the in-memory rights form denies (1, 2, 3).
std::set<char> Denied(const std::string& rights)
{
    std::set<char> denied;
    for (char c : rights)
        if (c >= '1' && c <= '3')
            denied.insert(c);
    return denied;
}

// Whether rights deny every function that was denies.
bool DeniesAsMuch(const std::string& rights, const std::string& was)
{
    const std::set<char> now = Denied(rights);
    for (char c : Denied(was))
        if (now.count(c) == 0)
            return false;
    return true;
}

std::string LoginOf(const std::string& row)
{
    return row.substr(0, row.find('|'));
}

bool RightsWider(const Reading& before, const Reading& after)
{
    for (const auto& [id, rights] : after.rights) {
        const auto was = before.rights.find(id);
        if (was != before.rights.end()) {
            if (!DeniesAsMuch(rights, was->second))
                return true;
            continue;
        }
        // A row whose id was not there (a damaged id the index check named
        // and the kit rebuilt its index from) is wider unless a user of
        // its login had no fewer rights before: a renumbered row keeps its
        // own.
        const std::string login = LoginOf(after.users.at(id));
        bool renumbered = false;
        for (const auto& [oldId, row] : before.users)
            renumbered = renumbered || (LoginOf(row) == login && DeniesAsMuch(rights, before.rights.at(oldId)));
        if (!renumbered)
            return true;
    }
    return false;
}

bool RulesWeaker(const Reading& before, const Reading& after)
{
    if (!after.opened || !after.optionsRead)
        return false;  // nothing read, or the read failed and said so
    const CKRPasswordOptions& was = before.options.m_passwordRules;
    const CKRPasswordOptions& now = after.options.m_passwordRules;
    const auto expiresLater = [](int was, int now) { return was > 0 && (now == 0 || now > was); };
    return now.m_nMinLength < was.m_nMinLength || now.m_nMinLetters < was.m_nMinLetters ||
           now.m_nMinDigits < was.m_nMinDigits || now.m_nMinOthers < was.m_nMinOthers ||
           now.m_bNotUserName < was.m_bNotUserName || now.m_bNoNamesInside < was.m_bNoNamesInside ||
           expiresLater(was.m_nExpiryDays, now.m_nExpiryDays) || now.m_nReuseOption != was.m_nReuseOption ||
           now.m_nReuseDays < was.m_nReuseDays || after.options.m_bLoginRenameEnabled > before.options.m_bLoginRenameEnabled ||
           Text(after.options.m_strCommPassword) != Text(before.options.m_strCommPassword);
}

bool RowsChangedUnreported(const Reading& before, const Reading& after)
{
    if (!after.opened || after.reported)
        return false;
    return after.users != before.users;
}

// The sample directory, made once.
struct Sample
{
    Sample()
    {
        SeedScramblerRandom(95);
        CLicenseServerDB db;
        EXPECT_TRUE(u.Open(db));
        uint32_t id = 0;
        for (const SampleUser& s : kSample) {
            auto user = MakeUser(s.login, s.password);
            user->m_strRights = s.rights;
            user->m_bActive = s.disabled ? 0 : 1;
            AddPhone(*user, 1, "555-0100");
            AddOldPassword(*user, "Older-Pass9");
            id = db.SaveUserRecord(*user, true);
            EXPECT_NE(id, kNewDBRecordID);
            if (s.deleted) {
                EXPECT_TRUE(db.DeleteUserRecord(id, CVKDateTime(2024, 5, 6, 7, 8, 9)));
            }
        }
        CLSDbOptions options;
        EXPECT_TRUE(db.ReadLSDbOptions(options));
        SetStrictRules(options);
        EXPECT_TRUE(db.SaveLSDbOptions(options, true));
        db.FlushAndCloseAllDatabases();
        // A second open leaves the files as a server does.
        CLicenseServerDB again;
        EXPECT_TRUE(u.Open(again));
        again.FlushAndCloseAllDatabases();
        for (const auto& entry : std::filesystem::directory_iterator(u.Folder()))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = xbtest::ReadFile(entry.path().string());
    }
    UserDirectory u;
    std::map<std::string, std::string> files;
};

// Writes the files into a fresh folder LicenseServDb of dir as the
// directory keeps them (owner only), so that a report line is about the
// files' bytes.
void WriteFolder(const xbtest::ScratchDir& dir, const std::map<std::string, std::string>& files)
{
    const std::string folder = dir.path() + "/LicenseServDb";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    for (const auto& [name, bytes] : files) {
        xbtest::WriteFile(folder + "/" + name, bytes);
        std::filesystem::permissions(folder + "/" + name,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

// The sample's files rewritten by user_image.py in the original 32-bit
// writer's forms; rewritten counts the numeric columns it changed.
std::map<std::string, std::string> In32BitForms(const std::map<std::string, std::string>& files, int& rewritten)
{
    xbtest::ScratchDir dir;
    WriteFolder(dir, files);
    const std::string command = "/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/userdir/user_image.py' forms32 '" +
                                dir.path() + "/LicenseServDb' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    rewritten = std::atoi(output.c_str());
    EXPECT_GT(rewritten, 0) << output;
    std::map<std::string, std::string> forms;
    for (const auto& [name, bytes] : files)
        forms[name] = xbtest::ReadFile(dir.path() + "/LicenseServDb/" + name);
    return forms;
}

uint32_t LE(const std::string& bytes, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A column of a data file: its name, type, offset in a row and width.
struct Column
{
    std::string name;
    char type;
    size_t offset;
    size_t width;
};

std::vector<Column> Columns(const std::string& krt)
{
    std::vector<Column> columns;
    if (krt.size() < 32)
        return columns;
    const uint32_t first = LE(krt, 8, 2);
    size_t offset = 1;
    for (size_t d = 32; d + 32 <= first && d + 32 <= krt.size() && krt[d] != '\x0D'; d += 32) {
        const size_t width = static_cast<unsigned char>(krt[d + 16]);
        columns.push_back({std::string(krt.c_str() + d, strnlen(krt.c_str() + d, 11)), krt[d + 11], offset, width});
        offset += width;
    }
    return columns;
}

// Where each row of a data file starts that the file holds whole.
std::vector<size_t> Rows(const std::string& krt)
{
    std::vector<size_t> rows;
    if (krt.size() < 32)
        return rows;
    const uint32_t first = LE(krt, 8, 2);
    const uint32_t length = LE(krt, 10, 2);
    for (uint32_t r = 0; r < LE(krt, 4, 4) && length > 0; ++r)
        if (first + static_cast<size_t>(r + 1) * length <= krt.size())
            rows.push_back(first + static_cast<size_t>(r) * length);
    return rows;
}

// The offsets of every memo pointer of every row of a data file, or only
// those of the column named.
std::vector<size_t> MemoPointers(const std::string& krt, const std::string& name = "")
{
    std::vector<size_t> at;
    for (const Column& column : Columns(krt))
        if (column.type == 'M' && (name.empty() || column.name == name))
            for (size_t row : Rows(krt))
                at.push_back(row + column.offset);
    return at;
}

// The number a numeric column holds in the other writer's form of its
// 32-bit value: this system's 4294967295 as the original's "-1" and back.
// False when both forms are the same (0 to 2147483647) or it is no number.
bool OtherWritersForm(const std::string& text, std::string& other)
{
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0')
        return false;
    long long form = 0;
    if (value >= 2147483648LL && value <= 4294967295LL)
        form = value - 4294967296LL;
    else if (value < 0 && value >= -2147483648LL)
        form = value + 4294967296LL;
    else
        return false;
    other = std::to_string(form);
    return true;
}

// One random damage to one of the files; what it did is added to done.
void Damage(std::map<std::string, std::string>& files, std::mt19937& random, std::string& done)
{
    static const char* const kTargets[] = {"LSUSER.KRT", "LSUSER.KRT", "LSUSER.FPT", "LSUSER.FPT",
                                           "LSUSER.KRI", "SERVOPTN.KRT", "SERVOPTN.KRI"};
    const char* name = kTargets[random() % std::size(kTargets)];
    std::string& file = files[name];
    if (file.empty())
        return;
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::string& krt = files["LSUSER.KRT"];
    switch (random() % 10) {
    case 0:
    case 1: {  // 1 to 8 bytes changed
        done += std::string(" ") + name;
        const size_t changes = 1 + pick(8);
        for (size_t i = 0; i < changes; ++i) {
            const size_t at = pick(file.size());
            file[at] = static_cast<char>(random());
            done += " byte " + std::to_string(at);
        }
        break;
    }
    case 2:
    case 3: {  // a zeroed run, or a run of blanks
        const char fill = random() % 2 == 0 ? '\0' : ' ';
        const size_t at = pick(file.size());
        const size_t length = std::min(file.size() - at, 1 + pick(fill == ' ' ? 16 : 64));
        std::memset(&file[at], fill, length);
        done += std::string(" ") + name + (fill == ' ' ? " blanks " : " zeros ") + std::to_string(at) + "+" +
                std::to_string(length);
        break;
    }
    case 4:  // a cut
        file.resize(pick(file.size()));
        done += std::string(" ") + name + " cut " + std::to_string(file.size());
        break;
    case 5: {  // memo pointers of LSUSER swapped or shared, any columns
        const std::vector<size_t> pointers = MemoPointers(krt);
        if (pointers.size() < 2)
            return;
        const size_t a = pointers[pick(pointers.size())];
        const size_t b = pointers[pick(pointers.size())];
        const std::string from = krt.substr(a, 4);
        const bool swap = random() % 2 == 0;
        if (swap)
            krt.replace(a, 4, krt.substr(b, 4));
        krt.replace(b, 4, from);
        done += (swap ? " LSUSER pointers swapped " : " LSUSER pointer shared ") + std::to_string(a) + " " +
                std::to_string(b);
        break;
    }
    case 6:
    case 7: {  // a login name or password pointer moved to another row (its own emptied), or exchanged
        const char* column = random() % 2 == 0 ? "LOGINNAME" : "PASSWORD";
        const std::vector<size_t> pointers = MemoPointers(krt, column);
        if (pointers.size() < 2)
            return;
        const size_t a = pointers[pick(pointers.size())];
        const size_t b = pointers[pick(pointers.size())];
        if (a == b)
            return;
        const std::string from = krt.substr(a, 4);
        const bool moved = random() % 2 == 0;
        krt.replace(a, 4, moved ? std::string(4, '\0') : krt.substr(b, 4));
        krt.replace(b, 4, from);
        done += std::string(moved ? " LSUSER pointer moved " : " LSUSER pointers exchanged ") + column + " " +
                std::to_string(a) + " " + std::to_string(b);
        break;
    }
    default: {  // a number in the other writer's form of its 32-bit value
        std::string& table = std::string(name).find(".KRT") != std::string::npos ? file : krt;
        std::vector<std::pair<size_t, size_t>> numbers;  // offset and width
        for (const Column& column : Columns(table))
            if (column.type == 'N')
                for (size_t row : Rows(table))
                    numbers.push_back({row + column.offset, column.width});
        if (numbers.empty())
            return;
        const auto [at, width] = numbers[pick(numbers.size())];
        std::string text = table.substr(at, width);
        text.erase(0, text.find_first_not_of(' '));
        std::string other;
        if (!OtherWritersForm(text, other) || other.size() > width)
            return;
        table.replace(at, width, std::string(width - other.size(), ' ') + other);
        done += std::string(" ") + (&table == &file ? name : "LSUSER.KRT") + " number " + std::to_string(at) + " " + text + " as " + other;
        break;
    }
    }
}

}  // namespace

namespace
{

// What the copies of one base did.
struct Tally
{
    int copies = 0, opened = 0, allLogins = 0;
    int admitted = 0, wider = 0, weaker = 0, unreported = 0;
    std::string firstFailures;
};

// Damages copies of files (read as before) with the random generator and
// tallies what each copy's read gives.
Tally DamageCopies(const std::map<std::string, std::string>& base, const Reading& before, std::mt19937& random,
                   int copies)
{
    Tally tally;
    tally.copies = copies;
    for (int copy = 0; copy < copies; ++copy) {
        std::map<std::string, std::string> files = base;
        const int damages = 1 + static_cast<int>(random() % 3);
        std::string done;
        for (int d = 0; d < damages; ++d)
            Damage(files, random, done);
        xbtest::ScratchDir dir;
        WriteFolder(dir, files);
        const Reading after = Read(dir.path());
        tally.opened += after.opened ? 1 : 0;
        tally.allLogins += after.logins == before.logins ? 1 : 0;
        std::string failures;
        bool admits = false;
        for (const auto& pair : after.logins)
            if (before.logins.count(pair) == 0) {
                failures += " admits " + pair.first + "/" + pair.second + ";";
                admits = true;
            }
        const bool widens = RightsWider(before, after);
        const bool weakens = RulesWeaker(before, after);
        const bool silent = RowsChangedUnreported(before, after);
        failures += widens ? " rights wider;" : "";
        failures += weakens ? " rules weaker;" : "";
        failures += silent ? " rows changed unreported;" : "";
        tally.admitted += admits ? 1 : 0;
        tally.wider += widens ? 1 : 0;
        tally.weaker += weakens ? 1 : 0;
        tally.unreported += silent ? 1 : 0;
        if (!failures.empty() && tally.firstFailures.size() < 6000)
            tally.firstFailures += "copy " + std::to_string(copy) + ":" + failures + " after" + done + "\n";
    }
    return tally;
}

void Print(const char* base, const Tally& t)
{
    std::printf("%s: %d copies (%d opened, %d with every login as before): %d admitted a new pair, %d widened a "
                "right, %d weakened a rule unreported, %d changed a row unreported\n",
                base, t.copies, t.opened, t.allLogins, t.admitted, t.wider, t.weaker, t.unreported);
}

}  // namespace

TEST(UserDirectoryRandomDamage, NoDamageLetsAPairInWidensARightOrWeakensARuleUnreported)
{
    const char* count = std::getenv("QSCM_USERDIR_DAMAGE_COPIES");
    const int copies = count != nullptr ? std::atoi(count) : 80;
    const char* seed = std::getenv("QSCM_USERDIR_DAMAGE_SEED");
    Sample sample;
    ASSERT_TRUE(sample.u.made);
    const Reading before = Read(sample.u.Server());
    ASSERT_TRUE(before.opened);
    ASSERT_TRUE(before.optionsRead);
    ASSERT_EQ(before.users.size(), std::size(kSample));
    // Every live enabled user logs in with its own password.
    ASSERT_TRUE(before.logins.count({"ann", "Ann-Pass1"}) == 1);
    ASSERT_TRUE(before.logins.count({"eve", "Eve-Pass5"}) == 0);

    // The base in the original 32-bit writer's forms reads as the sample:
    // no user refused, no row, right or rule read otherwise, nothing said.
    int rewritten = 0;
    const std::map<std::string, std::string> forms32 = In32BitForms(sample.files, rewritten);
    xbtest::ScratchDir dir32;
    WriteFolder(dir32, forms32);
    const Reading before32 = Read(dir32.path());
    int refused32 = 0;
    for (const auto& pair : before.logins)
        refused32 += before32.logins.count(pair) == 0 ? 1 : 0;
    std::printf("32-bit writer's base: %d numeric columns in its forms, %d users refused\n", rewritten, refused32);
    EXPECT_EQ(refused32, 0);
    EXPECT_EQ(before32.logins, before.logins);
    EXPECT_EQ(before32.users, before.users);
    EXPECT_FALSE(before32.reported);
    EXPECT_FALSE(RulesWeaker(before, before32));

    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::atol(seed)) : 95);
    const Tally ours = DamageCopies(sample.files, before, random, copies);
    const Tally theirs = DamageCopies(forms32, before, random, copies);
    Print("this system's base", ours);
    Print("32-bit writer's base", theirs);
    for (const Tally* t : {&ours, &theirs}) {
        EXPECT_EQ(t->admitted, 0) << t->firstFailures;
        EXPECT_EQ(t->wider, 0) << t->firstFailures;
        EXPECT_EQ(t->weaker, 0) << t->firstFailures;
        EXPECT_EQ(t->unreported, 0) << t->firstFailures;
    }
}
