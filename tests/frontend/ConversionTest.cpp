// Convert in the window, clicked through as an administrator would: the
// warning, the folder dialog, the conflict list and the single-conflict
// dialogs, on an old server database and a user directory made by the
// fixture builder (OldServerFixture.h). Checks the report, the installed
// tables, the user directory (also through python3-dbfread), the old-table
// folder and the deleted-users log, and that the analyzer then accepts the
// directory; then every failure and cancel path leaves the server
// directory as it was.
#include "FrontendTestSupport.h"

#include "CommandOutput.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "LicenseServerDB.h"
#include "OldServerFixture.h"
#include "SCMConversionInstall.h"
#include "SCMOptions.h"
#include "SCMServerDatabase.h"
#include "SCMUserDetail.h"
#include "VKUserList.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fetest::AnswerModals;
using fetest::Bytes;
using fetest::Child;
using fetest::Click;
using fetest::ClickButton;
using fetest::FrontendTest;
using fetest::MessageText;
using guitest::AllModalActionsRan;
using guitest::WhenModalShown;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every entry under dir with its bytes: what a failed run must not change.
std::map<std::string, std::string> Manifest(const std::string& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        entries[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : std::string("<dir>");
    }
    return entries;
}

// The report lines of the results view, date lines left out.
std::vector<std::string> ReportLines(CSCMAnalyzeUtil* window)
{
    std::vector<std::string> lines;
    std::istringstream text(Child<QTextEdit>(window, "m_ptexteditResults")->toPlainText().toStdString());
    for (std::string line; std::getline(text, line);)
        if (line.rfind("Tue ", 0) != 0 && line.rfind("Mon ", 0) != 0 && line.rfind("Wed ", 0) != 0 &&
            line.rfind("Thu ", 0) != 0 && line.rfind("Fri ", 0) != 0 && line.rfind("Sat ", 0) != 0 &&
            line.rfind("Sun ", 0) != 0)
            lines.push_back(line);
    return lines;
}

QTreeWidgetItem* Row(QTreeWidget* list, const char* login)
{
    const QList<QTreeWidgetItem*> found = list->findItems(QString::fromLatin1(login), Qt::MatchExactly, 0);
    EXPECT_EQ(found.size(), 1) << login;
    return found.isEmpty() ? nullptr : found.first();
}

void DoubleClick(QTreeWidget* list, QTreeWidgetItem* row)
{
    // A view takes a double click on the row its press landed on.
    const QPoint centre = list->visualItemRect(row).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

void TypeInto(QLineEdit* field, const std::string& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdString(text));
}

// Fills the folder dialog and presses OK.
std::function<void(QWidget*)> ChooseFolder(const std::string& folder)
{
    return [folder](QWidget* dialog) {
        TypeInto(Child<QLineEdit>(dialog, "m_lineLSDbDir"), folder);
        Child<QPushButton>(dialog, "m_pushOK")->click();
    };
}

// Everything the administrator does in the conflict list of the sample.
void ResolveSampleConflicts(QWidget* dialog)
{
    auto* list = Child<QTreeWidget>(dialog, "m_listUserConflictList");
    auto* resolve = Child<QPushButton>(dialog, "m_pushResolve");
    std::vector<std::string> shown;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!list->topLevelItem(i)->isHidden())
            shown.push_back(list->topLevelItem(i)->text(0).toStdString() + "/" +
                            list->topLevelItem(i)->text(3).toStdString() + "/" +
                            list->topLevelItem(i)->text(4).toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"carol/Username/<none>", "dave/First Name/Last Name/<none>",
                                               "eve/Username/<none>"}));
    EXPECT_FALSE(resolve->isEnabled());

    // Continue with open conflicts is refused.
    std::string refusal;
    WhenModalShown([&refusal](QWidget* box) {
        refusal = MessageText(box);
        ClickButton(box, QStringLiteral("OK"));
    });
    Child<QPushButton>(dialog, "m_pushContinue")->click();
    EXPECT_EQ(refusal, "All username and first name/last name conflicts must be resolved before continuing with "
                       "the conversion.");
    EXPECT_TRUE(dialog->isVisible());

    // carol: selected and Resolve; a login conflict opens on merge.
    list->setCurrentItem(Row(list, "carol"));
    EXPECT_TRUE(resolve->isEnabled());
    WhenModalShown([](QWidget* single) {
        EXPECT_TRUE(Child<QRadioButton>(single, "m_radioMergeUserInformation")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(single, "m_radioEditUserInformation")->isEnabled());
        EXPECT_EQ(Child<QLabel>(single, "m_textFirstName")->text(), QStringLiteral("Caroline"));
        Child<QComboBox>(single, "m_comboMergeAction")->setCurrentIndex(1);
        Child<QPushButton>(single, "m_pushOK")->click();
    });
    resolve->click();
    EXPECT_EQ(Row(list, "carol")->text(4), QStringLiteral("Merged"));

    // dave: double-clicked; names that bob has are refused, new ones taken.
    std::string collision;
    WhenModalShown([&collision](QWidget* single) {
        EXPECT_TRUE(Child<QRadioButton>(single, "m_radioEditUserInformation")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(single, "m_radioMergeUserInformation")->isEnabled());
        EXPECT_FALSE(Child<QLineEdit>(single, "m_lineUsername")->isEnabled());
        TypeInto(Child<QLineEdit>(single, "m_lineFirstName"), "Bob");
        TypeInto(Child<QLineEdit>(single, "m_lineLastName"), "Baker");
        WhenModalShown([&collision](QWidget* box) {
            collision = MessageText(box);
            ClickButton(box, QStringLiteral("OK"));
        });
        Child<QPushButton>(single, "m_pushOK")->click();
        EXPECT_TRUE(single->isVisible());
        TypeInto(Child<QLineEdit>(single, "m_lineFirstName"), "David");
        TypeInto(Child<QLineEdit>(single, "m_lineLastName"), "Miller");
        Child<QPushButton>(single, "m_pushOK")->click();
    });
    DoubleClick(list, Row(list, "dave"));
    EXPECT_EQ(collision, "The entered values will result in a conflict with an existing license server user.");
    EXPECT_EQ(Row(list, "dave")->text(4), QStringLiteral("Edited"));

    // eve: deleted.
    WhenModalShown([](QWidget* single) {
        Child<QRadioButton>(single, "m_radioDeleteUserInformation")->click();
        Child<QPushButton>(single, "m_pushOK")->click();
    });
    DoubleClick(list, Row(list, "eve"));
    EXPECT_EQ(Row(list, "eve")->text(4), QStringLiteral("Deleted"));

    // bob matches exactly: merged with the dialog's action.
    Child<QComboBox>(dialog, "m_comboMergeAction")->setCurrentIndex(2);
    Child<QPushButton>(dialog, "m_pushContinue")->click();
}

class ConversionTest : public FrontendTest
{
public:
    using FrontendTest::OpenWindowOn;
    using FrontendTest::Path;

protected:
    void SetUp() override
    {
        FrontendTest::SetUp();
        ASSERT_TRUE(MakeOldServerFixture(Bytes(Path("SCMServDb"))));
        ASSERT_TRUE(MakeConversionUserDirectory(Bytes(Path("users"))));
        m_oldUsers = ReadFile(Path("SCMServDb/SCMUSERS.SDB"));
    }

    // Opens the window on the sample and runs Convert with the dialogs'
    // actions after the warning's "Convert".
    std::unique_ptr<CSCMAnalyzeUtil> Convert(std::vector<std::function<void(QWidget*)>> actions)
    {
        auto window = OpenWindowOn(Path("SCMServDb"));
        EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonConvert")->isEnabled());
        actions.insert(actions.begin(), Click("Convert"));
        AnswerModals(actions);
        Child<QPushButton>(window.get(), "m_pbuttonConvert")->click();
        EXPECT_TRUE(AllModalActionsRan());
        return window;
    }

    std::string m_oldUsers;
};

// The user directory's users by login, with their record ids.
std::map<std::string, const CVKUser*> ByLogin(const CVKUserList& users)
{
    std::map<std::string, const CVKUser*> byLogin;
    for (unsigned int i = 1; i <= users.GetCount(); ++i)
        byLogin[users.FetchCVKUserAt(i)->m_strLoginName.GetSafeStringPtr()] = users.FetchCVKUserAt(i);
    return byLogin;
}

std::string Notes(const CVKUser* user)
{
    return user != nullptr ? user->m_strNotes.GetSafeStringPtr() : "";
}

// Decodes the hex form of dbf_dump.py.
std::string FromHex(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

// "FirstName LastName | Notes" of every live row of LSUSER, as dbfread
// reads the table.
std::vector<std::string> DbfreadUsers(const std::string& folder)
{
    const std::string command =
        "/usr/bin/python3 " QSCM_TEST_SOURCE_DIR "/platform/dbf_dump.py '" + folder + "/LicenseServDb/LSUSER.KRT'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, got);
        EXPECT_EQ(pclose(pipe), 0);
    }
    std::vector<std::string> fields, rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream split(line.substr(line.find_first_of(" |") + 1));
        for (std::string cell; std::getline(split, cell, line.rfind("FIELDS", 0) == 0 ? ',' : '|');)
            cells.push_back(cell);
        if (line.rfind("FIELDS", 0) == 0) {
            fields = cells;
        } else if (line.rfind("L|", 0) == 0) {
            std::map<std::string, std::string> row;
            for (size_t i = 0; i < cells.size() && i < fields.size(); ++i)
                row[fields[i]] = cells[i] == "-" ? "" : FromHex(cells[i]);
            rows.push_back(row["FIRSTNAME"] + " " + row["LASTNAME"] + " | " + row["NOTES"]);
        }
    }
    return rows;
}

TEST_F(ConversionTest, ConvertsTheSampleByClicks)
{
    auto window = Convert({ChooseFolder(Path("users")), ResolveSampleConflicts});
    const std::string server = Path("SCMServDb");

    // The report ends with what was done and says that it succeeded.
    const std::vector<std::string> expected = {
        "Convert server database tables in: " + server,
        "",
        "Directory contains a Drevanta SCM Server database.",
        "Old format: to be converted to the current format.",
        "",
        "What the conversion did:",
        "Users added to the user directory as they were: 3",
        "Users added to the user directory with edited names: 1",
        "Users merged with users of the user directory: 2",
        "Users deleted (listed in " + server + "/DeletedDrevantaSCMUsersOnCoversion.log): 1",
        "Security groups carried over unchanged: 2",
        "Mainlines carried over unchanged: 2",
        "Options: carried over in the current format",
        "User directory: " + Path("users") + "/LicenseServDb",
        "The old user list and options were kept in: " + server + "/old",
        "",
        "** Finished: the server database was converted **"};
    EXPECT_EQ(ReportLines(window.get()), expected);

    // The tables are current, the old user list is kept byte for byte, and
    // no temporary folder or journal is left.
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(Bytes(server + "/SCMOPTNS.SDB")), 2);
    EXPECT_EQ(ReadFile(server + "/old/SCMUSERS.SDB"), m_oldUsers);
    EXPECT_FALSE(fs::exists(server + "/temp"));
    EXPECT_FALSE(fs::exists(server + "/SCMCONVERT.jnl"));
    CSCMOptions options;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMOptionsFile(Bytes(server + "/SCMOPTNS.SDB"), options, crc, false));
    EXPECT_EQ(options.m_nMinimumCommentLength, 5);
    EXPECT_STREQ(options.m_strSMTPHost.GetSafeStringPtr(), "mail.example.org");

    // Each carried server user keeps its record id and is bound to its own
    // user directory record.
    CSCMCachedUserDetailList details;
    crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(Bytes(server + "/SCMUSERS.SDB"), details, crc, false));
    std::map<std::string, uint32_t> ids;
    for (unsigned int i = 1; i <= details.GetCount(); ++i)
        ids[details.FetchSCMCachedUserDetailAt(i)->m_strLoginName.GetSafeStringPtr()] =
            details.FetchSCMCachedUserDetailAt(i)->GetDBRecordID();
    EXPECT_EQ(ids, (std::map<std::string, uint32_t>{
                       {"alice", 11}, {"bob", 12}, {"carol", 13}, {"dave", 14}, {"frank", 16}, {"grace", 17}}));
    const CSCMCachedUserDetail* frankDetail = details.FetchSCMCachedUserDetailByName(CKRString("frank"));
    ASSERT_NE(frankDetail, nullptr);
    EXPECT_STREQ(frankDetail->m_strLoginName.GetSafeStringPtr(), "frank");
    EXPECT_STREQ(frankDetail->m_strKRProUserName.GetSafeStringPtr(), "frank-tracker");

    CLicenseServerDB db;
    ASSERT_TRUE(db.Initialize(1, Bytes(Path("users")), false));
    CVKUserList users;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(users));
    const auto byLogin = ByLogin(users);
    ASSERT_EQ(byLogin.count("frank"), 1u);
    ASSERT_EQ(byLogin.count("Frank"), 1u);
    EXPECT_TRUE(byLogin.at("Frank")->m_bMarkedForDeletion);
    EXPECT_FALSE(byLogin.at("frank")->m_bMarkedForDeletion);
    EXPECT_NE(byLogin.at("frank")->GetDBRecordID(), byLogin.at("Frank")->GetDBRecordID());
    EXPECT_EQ(Notes(byLogin.at("frank")).rfind("Server notes of frank", 0), 0u);
    EXPECT_EQ(byLogin.count("eve"), 1u);  // the directory's own eve stays
    EXPECT_STREQ(byLogin.at("dave")->m_strFirstName.GetSafeStringPtr(), "David");
    EXPECT_STREQ(byLogin.at("bob")->m_strPassword.GetSafeStringPtr(), "bob-directory-pw");
    EXPECT_STREQ(byLogin.at("alice")->m_strPassword.GetSafeStringPtr(), "alice-pw");
    // carol merged with action 1: the directory's names stay, noted.
    EXPECT_STREQ(byLogin.at("carol")->m_strFirstName.GetSafeStringPtr(), "Caroline");
    const std::string dir = server;
    EXPECT_EQ(Notes(byLogin.at("carol")),
              "Directory notes of carol\r\n\r\nDatabase Conversion Conflicts between license server and Drevanta "
              "SCM database " + dir + "\nMerged during conversion to license server\r\nFrom Drevanta SCM database "
              "Username: carol\nFrom Drevanta SCM database First Name: Carol\nFrom Drevanta SCM database Last Name: "
              "Cooper\nFrom Drevanta SCM database Notes: "
              "Server notes of carol\n");
    // bob merged with action 2: the server's names replace the directory's.
    EXPECT_EQ(Notes(byLogin.at("bob")),
              "Server notes of bob\r\n\r\nDatabase Conversion Conflicts between license server and Drevanta SCM "
              "database " + dir + "\nMerged during conversion to license server\r\nFrom Drevanta SCM database "
              "Username: bob\nFrom license server database First Name: Bob\nFrom license server database Last "
              "Name: Baker\nFrom license server database Notes: Directory notes of bob\n");
    EXPECT_EQ(Notes(byLogin.at("dave")),
              "Server notes of dave\r\n\r\nDatabase Conversion Conflicts between license server and Drevanta SCM "
              "database " + dir + "\nEdited during conversion to license server\r\nFrom Drevanta SCM database "
              "Username: dave\nFrom Drevanta SCM database First Name: Dave\nFrom Drevanta SCM database Last Name: "
              "Miller\n");
    EXPECT_EQ(Notes(byLogin.at("grace")),
              "Server notes of grace\r\n\r\nDatabase Conversion between license server and Drevanta SCM database " +
                  dir + "\nNo Changes\r\n");
    db.CloseDatabaseTables();
    db.UnitializeDatabaseTables();

    // An independent reader sees the names and notes the same way.
    const std::vector<std::string> rows = DbfreadUsers(Path("users"));
    auto hasRow = [&rows](const std::string& start) {
        for (const std::string& row : rows)
            if (row.rfind(start, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(hasRow("SCMConverted grace | Server notes of grace\r\n\r\nDatabase Conversion between"));
    EXPECT_TRUE(hasRow("David Miller | Server notes of dave"));
    EXPECT_TRUE(hasRow("Alice Archer | Server notes of alice"));

    // eve is in the deleted-users log, and nowhere else on the server.
    EXPECT_EQ(ReadFile(server + "/DeletedDrevantaSCMUsersOnCoversion.log"),
              "Username: eve\nFirst Name: Eve\nLast Name: Evans\nNotes: Server notes of eve\nActive: Yes\n"
              "Security groups: Developers\nKelmaring Pro username: eve-tracker\nWorking directories: "
              "/home/eve/work\n\n");

    // The directory is current: Convert is off, and the analyzer accepts it.
    EXPECT_FALSE(Child<QPushButton>(window.get(), "m_pbuttonConvert")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonAnalyze")->isEnabled());
    window.reset();
    const std::string command = std::string(QSCM_ANALYZER_PROGRAM) + " -a '" + server + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ConversionTest, IntoANewFolderEveryUserIsAcceptedAsIs)
{
    std::vector<std::string> rows;
    bool listEnabled = true;
    QString description;
    auto window = Convert({ChooseFolder(Path("fresh")), [&](QWidget* dialog) {
                               auto* list = Child<QTreeWidget>(dialog, "m_listUserConflictList");
                               listEnabled = list->isEnabled();
                               description = Child<QLabel>(dialog, "m_textDescription")->text();
                               EXPECT_FALSE(Child<QComboBox>(dialog, "m_comboMergeAction")->isVisible());
                               EXPECT_EQ(Child<QLabel>(dialog, "m_textMergeAction")->text(),
                                         QStringLiteral("No users matched with those in license server."));
                               for (int i = 0; i < list->topLevelItemCount(); ++i)
                                   if (!list->topLevelItem(i)->isHidden())
                                       rows.push_back(list->topLevelItem(i)->text(0).toStdString());
                               Child<QPushButton>(dialog, "m_pushContinue")->click();
                           }});
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(listEnabled);
    EXPECT_EQ(description, QStringLiteral("There are no user conflicts between the users in the Drevanta SCM "
                                          "database and the license server database that need to be resolved."));
    CLicenseServerDB db;
    ASSERT_TRUE(db.Initialize(1, Bytes(Path("fresh")), false));
    CVKUserList users;
    ASSERT_TRUE(db.ReadAllUsersIntoUserList(users));
    EXPECT_EQ(users.GetCount(), 7u);
    for (unsigned int i = 1; i <= users.GetCount(); ++i)
        EXPECT_NE(Notes(users.FetchCVKUserAt(i)).find("No Changes\r\n"), std::string::npos);
    db.CloseDatabaseTables();
    db.UnitializeDatabaseTables();
    EXPECT_FALSE(fs::exists(Path("SCMServDb/DeletedDrevantaSCMUsersOnCoversion.log")));
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(Bytes(Path("SCMServDb/SCMOPTNS.SDB"))), 2);
}

// A conversion that fails or is cancelled leaves every file of the server
// directory and every user of the user directory as they were; the
// expected text is among the report lines, and the last line says why the
// server database was not converted.
struct FailureCase
{
    const char* name;
    std::function<void(ConversionTest&)> prepare;
    std::function<std::vector<std::function<void(QWidget*)>>(ConversionTest&)> actions;
    const char* reportLine;
};

// The users of the user directory in folder as the directory reads them,
// one line each: what a failed conversion must not change.
std::string DirectoryUsers(const std::string& folder)
{
    CLicenseServerDB db;
    if (!db.Initialize(1, Bytes(folder), false))
        return "<none>";
    CVKUserList users;
    if (!db.ReadAllUsersIntoUserList(users))
        return "<unreadable>";
    std::string text;
    for (unsigned int i = 1; i <= users.GetCount(); ++i) {
        const CVKUser* user = users.FetchCVKUserAt(i);
        text += std::to_string(user->GetDBRecordID()) + "|" + user->m_strLoginName.GetSafeStringPtr() + "|" +
                user->m_strFirstName.GetSafeStringPtr() + "|" + user->m_strLastName.GetSafeStringPtr() + "|" +
                user->m_strPassword.GetSafeStringPtr() + "|" + std::to_string(user->m_bActive) + "|" +
                std::to_string(user->m_bMarkedForDeletion) + "|" + Notes(user) + "\n";
    }
    db.CloseDatabaseTables();
    db.UnitializeDatabaseTables();
    return text;
}

// A child process holding the server's lock file with python's fcntl.lockf
// until it is killed.
struct LockHolder
{
    explicit LockHolder(const std::string& lockFile)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 1);
            execl("/usr/bin/python3", "python3", "-c",
                  "import fcntl,sys,time\n"
                  "f=open(sys.argv[1],'a+')\nfcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
                  "print('locked',flush=True)\ntime.sleep(60)\n",
                  lockFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char word[8] = {};
        locked = read(ready[0], word, 6) == 6;
        close(ready[0]);
    }
    ~LockHolder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    bool locked = false;
};

TEST_F(ConversionTest, FailuresAndCancelsLeaveTheServerAsItWas)
{
    std::unique_ptr<LockHolder> lock;
    std::unique_ptr<CKRFileFaultsScope> faults;
    const std::vector<FailureCase> cases = {
        {"current format",
         [](ConversionTest& t) {
             CSCMOptions options;
             unsigned int crc = 0;
             ASSERT_TRUE(CSCMServerDatabase::WriteSCMOptionsFile(Bytes(t.Path("SCMServDb/SCMOPTNS.SDB")), options,
                                                                 crc, true));
         },
         nullptr, "The server database is in the most recent version and "},
        {"server lock held elsewhere",
         [&lock](ConversionTest& t) {
             lock = std::make_unique<LockHolder>(t.Path("SCMServDb/SCMSRVR.LCK"));
             ASSERT_TRUE(lock->locked);
         },
         [](ConversionTest&) { return std::vector<std::function<void(QWidget*)>>{}; }, "Error opening database."},
        {"folder dialog cancelled", nullptr,
         [](ConversionTest&) { return std::vector<std::function<void(QWidget*)>>{Click("Cancel")}; },
         "*****  Processing canceled  *****"},
        {"conflict dialog cancelled", nullptr,
         [](ConversionTest& t) {
             return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("users")), Click("Cancel")};
         },
         "Converting canceled!"},
        {"a damaged deletion flag in the chosen user directory",
         [](ConversionTest& t) {
             // The second user's row of LSUSER.KRT begins with a byte that
             // is no deletion flag.
             ASSERT_TRUE(MakeConversionUserDirectory(Bytes(t.Path("damaged"))));
             const std::string table = t.Path("damaged/LicenseServDb/LSUSER.KRT");
             std::string bytes = ReadFile(table);
             const auto le16 = [&](size_t at) {
                 return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
                        static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
             };
             bytes[le16(8) + le16(10)] = 'A';
             std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
         },
         [](ConversionTest& t) {
             return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("damaged"))};
         },
         "Unable to read user list from license server!"},
        {"LicenseServDb is a plain file",
         [](ConversionTest& t) {
             fs::create_directory(t.Path("plain"));
             std::ofstream(t.Path("plain/LicenseServDb")) << "not a folder";
         },
         [](ConversionTest& t) { return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("plain"))}; },
         "Unable to initialize the output license server database object!"},
        {"the folder of the run's journal cannot be synced",
         [&faults](ConversionTest& t) {
             // The journal's own sync, then its folder's.
             faults = std::make_unique<CKRFileFaultsScope>();
             CKRFileFaults::FailNth(CKRFileFaults::kSync, 2, EIO, t.Path("SCMServDb"));
         },
         [](ConversionTest& t) { return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("fresh"))}; },
         "Could not write the conversion's journal, which lets the next run undo an interrupted one: cannot sync the "
         "folder of "},
        {"the new user list cannot be installed",
         [&faults](ConversionTest& t) {
             faults = std::make_unique<CKRFileFaultsScope>();
             CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, t.Path("SCMServDb/SCMUSERS.SDB"));
         },
         [](ConversionTest& t) {
             return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("fresh")),
                                                                Click("Continue Conversion")};
         },
         "Could not install the converted tables: "},
        {"the new options cannot be installed",
         [&faults](ConversionTest& t) {
             faults = std::make_unique<CKRFileFaultsScope>();
             CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, t.Path("SCMServDb/SCMOPTNS.SDB"));
         },
         [](ConversionTest& t) {
             return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("fresh")),
                                                                Click("Continue Conversion")};
         },
         "Could not install the converted tables: "},
        {"a user cannot be saved into the user directory",
         [&faults](ConversionTest& t) {
             faults = std::make_unique<CKRFileFaultsScope>();
             CKRFileFaults::FailNth(CKRFileFaults::kWrite, 3, ENOSPC, t.Path("users/LicenseServDb/LSUSER"));
         },
         [](ConversionTest& t) {
             return std::vector<std::function<void(QWidget*)>>{ChooseFolder(t.Path("users")),
                                                                ResolveSampleConflicts};
         },
         "Converting user failed due to an error writing user to license server database!"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case starts from a fresh sample.
        fs::remove_all(Path("SCMServDb"));
        fs::remove_all(Path("fresh"));
        fs::remove_all(Path("users"));
        ASSERT_TRUE(MakeOldServerFixture(Bytes(Path("SCMServDb"))));
        ASSERT_TRUE(MakeConversionUserDirectory(Bytes(Path("users"))));
        const std::string usersBefore = DirectoryUsers(Path("users"));
        if (row.prepare)
            row.prepare(*this);
        const auto before = Manifest(Path("SCMServDb"));
        auto window = OpenWindowOn(Path("SCMServDb"));
        std::vector<std::function<void(QWidget*)>> actions = {Click("Convert")};
        if (row.actions)
            for (auto& action : row.actions(*this))
                actions.push_back(action);
        AnswerModals(actions);
        window->slotConvert();
        EXPECT_TRUE(AllModalActionsRan());
        std::vector<std::string> lines = ReportLines(window.get());
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        bool found = false;
        for (const std::string& line : lines)
            found = found || line.find(row.reportLine) != std::string::npos;
        EXPECT_TRUE(found) << Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText().toStdString();
        // No line of a run that converted nothing says that it converts.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("is converted"), std::string::npos) << line;
        ASSERT_FALSE(lines.empty());
        std::string reason(row.reportLine);
        while (!reason.empty() && (reason.back() == '.' || reason.back() == '!'))
            reason.pop_back();
        if (lines.back() != "*****  Processing canceled  *****") {
            EXPECT_EQ(lines.back().rfind("** Finished: the server database was not converted: ", 0), 0u)
                << lines.back();
            EXPECT_NE(lines.back().find(reason), std::string::npos) << lines.back();
        }
        faults.reset();
        lock.reset();
        EXPECT_EQ(DirectoryUsers(Path("users")), usersBefore);
        auto after = Manifest(Path("SCMServDb"));
        after.erase("SCMSRVR.LCK");  // the lock file a run leaves is no data
        auto expectedAfter = before;
        expectedAfter.erase("SCMSRVR.LCK");
        EXPECT_TRUE(after == expectedAfter);
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(expectedAfter.count(name) != 0 && expectedAfter.at(name) == bytes) << "changed: " << name;
    }
}

TEST_F(ConversionTest, DecliningTheWarningRunsNothing)
{
    auto window = OpenWindowOn(Path("SCMServDb"));
    const auto before = Manifest(Path("SCMServDb"));
    const QString shown = Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText();
    AnswerModals({Click("Cancel")});
    window->slotConvert();
    ASSERT_TRUE(AllModalActionsRan());
    // The view keeps what it showed; the detection adds nothing to it.
    EXPECT_EQ(Child<QTextEdit>(window.get(), "m_ptexteditResults")->toPlainText(), shown);
    EXPECT_TRUE(Child<QPushButton>(window.get(), "m_pbuttonConvert")->isEnabled());
    EXPECT_FALSE(fs::exists(Path("SCMAnalyzeUtil.log")));
    EXPECT_TRUE(Manifest(Path("SCMServDb")) == before);
}

}  // namespace

namespace {

// What a conversion of the sample leaves, as text: the entries of the
// server directory and of the user directory's folder, the server's new
// user list, options version, deleted-users log and kept old user list,
// and the user directory's users. A kit journal, replace temporary or
// transaction log (which nothing reads back) in the user directory is no
// data.
std::string EndState(ConversionTest& t)
{
    const std::string server = t.Path("SCMServDb");
    std::string state = "server:";
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(server))
        names.push_back(fs::relative(entry.path(), server).string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (name != "SCMSRVR.LCK")
            state += " " + name;
    state += "\nusers:";
    names.clear();
    for (const auto& entry : fs::recursive_directory_iterator(t.Path("users")))
        names.push_back(fs::relative(entry.path(), t.Path("users")).string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (name.find(".~") == std::string::npos && name.find(".KRJ") == std::string::npos &&
            name.rfind("LicenseServDb/Log/", 0) != 0)
            state += " " + name;
    state += "\noptions version " +
             std::to_string(CSCMServerDatabase::GetDBFileVersion(Bytes(server + "/SCMOPTNS.SDB"))) + "\n";
    CSCMCachedUserDetailList details;
    unsigned int crc = 0;
    if (CSCMServerDatabase::ReadSCMUserListFile(Bytes(server + "/SCMUSERS.SDB"), details, crc, false)) {
        for (unsigned int i = 1; i <= details.GetCount(); ++i) {
            const CSCMCachedUserDetail* detail = details.FetchSCMCachedUserDetailAt(i);
            CKRString groups;
            detail->m_aSecurityGroupIDs.CopyListToCommaSepString(groups);
            state += std::to_string(detail->GetDBRecordID()) + "|" + detail->m_strLoginName.GetSafeStringPtr() +
                     "|" + detail->m_strFirstName.GetSafeStringPtr() + "|" + detail->m_strLastName.GetSafeStringPtr() +
                     "|" + detail->m_strPassword.GetSafeStringPtr() + "|" + groups.GetSafeStringPtr() + "|" +
                     detail->m_strKRProUserName.GetSafeStringPtr() + "\n";
        }
    }
    state += "log: " + ReadFile(server + "/DeletedDrevantaSCMUsersOnCoversion.log") + "\n";
    state += "old users: " + std::to_string(ReadFile(server + "/old/SCMUSERS.SDB").size()) + "\n";
    return state + DirectoryUsers(t.Path("users"));
}

// Where a password of the sample stands in clear after a run: in a line
// of the report or in a file under folder. The sample's passwords all end
// in "-pw"; its tables keep them scrambled.
std::vector<std::string> ClearTextPasswords(const std::string& folder, const std::vector<std::string>& report)
{
    std::vector<std::string> found;
    for (const std::string& line : report)
        if (line.find("-pw") != std::string::npos)
            found.push_back("report: " + line);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && ReadFile(entry.path().string()).find("-pw") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// Copies the tree at from to to, which must not exist.
void CopyTree(const std::string& from, const std::string& to)
{
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

// The steps of a sweep over a run of steps steps: spread evenly over the
// run, or, when QSCM_CONVERSION_SWEEP is set, every step ("all") or those
// from FIRST to LAST ("FIRST-LAST", LAST the run's end when left out): a
// full sweep, run by hand, which takes a conversion per step.
std::vector<unsigned int> SweepPoints(uint64_t steps, unsigned int spread)
{
    std::vector<unsigned int> points;
    const char* full = std::getenv("QSCM_CONVERSION_SWEEP");
    if (full != nullptr && *full != '\0') {
        char* end = nullptr;
        const unsigned long first = std::max(1ul, std::strtoul(full, &end, 10));
        const unsigned long last = end != nullptr && *end == '-' && end[1] != '\0' ? std::strtoul(end + 1, nullptr, 10)
                                                                                     : steps;
        for (unsigned long step = first; step <= std::min<unsigned long>(last, steps); ++step)
            points.push_back(static_cast<unsigned int>(step));
        return points;
    }
    for (unsigned int point = 0; point < spread; ++point)
        points.push_back(static_cast<unsigned int>(1 + (2 * point + 1) * steps / (2 * spread)));
    return points;
}

// The sample as it was, kept beside it to start each run of a sweep
// from, and the steps a whole conversion of it takes.
struct SweepSample
{
    explicit SweepSample(ConversionTest& test) : t(test)
    {
        CopyTree(t.Path("SCMServDb"), t.Path("pristine-server"));
        CopyTree(t.Path("users"), t.Path("pristine-users"));
    }
    void Restore() const
    {
        fs::remove_all(t.Path("SCMServDb"));
        fs::remove_all(t.Path("users"));
        CopyTree(t.Path("pristine-server"), t.Path("SCMServDb"));
        CopyTree(t.Path("pristine-users"), t.Path("users"));
    }
    static uint64_t StepsSoFar()
    {
        uint64_t steps = 0;
        for (auto operation : {CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kLink,
                               CKRFileFaults::kRename, CKRFileFaults::kUnlink})
            steps += CKRFileFaults::Count(operation);
        return steps;
    }
    // Answers each dialog of a conversion of the sample by what it is, so
    // that a run a fault cuts short anywhere is answered too; any other
    // dialog is named in unexpected and closed.
    void AnswerEach(std::vector<std::string>& unexpected) const
    {
        guitest::WhenModalShown([this, &unexpected](QWidget* dialog) {
            // The conflict list answers its own dialogs: nothing after it
            // is waited for.
            if (dialog->objectName() == QLatin1String("UserConflictResolution"))
                return ResolveSampleConflicts(dialog);
            AnswerEach(unexpected);
            bool question = false;
            for (const QPushButton* button : dialog->findChildren<QPushButton*>())
                question = question || button->text().remove(QLatin1Char('&')) == QLatin1String("Convert");
            if (dialog->objectName() == QLatin1String("SelectLSDbDir")) {
                ChooseFolder(t.Path("users"))(dialog);
            } else if (question) {
                Click("Convert")(dialog);
            } else {
                unexpected.push_back(dialog->objectName().toStdString() + ": " + MessageText(dialog));
                dialog->close();
            }
        });
    }
    // The report's last line of a conversion of the sample in the window;
    // report, when given, receives all its lines.
    std::string Convert(std::vector<std::string>* report = nullptr) const
    {
        auto window = t.OpenWindowOn(t.Path("SCMServDb"));
        std::vector<std::string> unexpected;
        AnswerEach(unexpected);
        window->slotConvert();
        guitest::AllModalActionsRan();  // drops the answer no dialog took
        EXPECT_EQ(unexpected, std::vector<std::string>{});
        std::vector<std::string> lines = ReportLines(window.get());
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        if (report != nullptr)
            *report = lines;
        return lines.empty() ? std::string() : lines.back();
    }
    // What the window's start leaves after a run was cut short or failed:
    // a converted directory is cleared there; an old one is converted
    // again, which clears it first. The report's last line of that
    // conversion, or "" when none ran.
    std::string Finish(std::vector<std::string>* report = nullptr) const
    {
        if (CSCMServerDatabase::GetDBFileVersion(Bytes(t.Path("SCMServDb/SCMOPTNS.SDB"))) == 2) {
            auto window = t.OpenWindowOn(t.Path("SCMServDb"));
            if (report != nullptr)
                *report = ReportLines(window.get());
            return std::string();
        }
        return Convert(report);
    }

    ConversionTest& t;
};

// The journals of the table kit (a table's ".KRJ", a commit's master
// ".KRM") under folder: a run that ends converted leaves none it does not
// name, for the next open would remove them without a word.
std::vector<std::string> Journals(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".KRJ" || extension == ".KRM"))
            found.push_back(entry.path().string());
    }
    return found;
}

const char* const cszConverted = "** Finished: the server database was converted **";
const char* const cszConvertedLeftBehind =
    "** Finished: the server database was converted, but files named above were left behind **";

// What a sweep saw, printed at its end: the points run, the runs that
// finished (their point past the run's steps in the folder), those that
// ended converted although a step failed (and then ended as a clean run
// does), the ends that were not a clean run's, and the clear-text
// passwords found.
struct SweepTally
{
    void Check(const std::string& state, const std::string& expected)
    {
        EXPECT_EQ(state, expected);
        lost += state != expected ? 1 : 0;
    }
    void Check(const std::vector<std::string>& passwords)
    {
        EXPECT_EQ(passwords, std::vector<std::string>{});
        clearText += static_cast<unsigned int>(passwords.size());
    }
    // A failed step's report names a file of the run and the reason.
    void CheckNamed(const std::vector<std::string>& report, const std::string& folder, const char* reason)
    {
        const bool named = std::any_of(report.begin(), report.end(), [&](const std::string& line) {
            return line.find(folder) != std::string::npos && line.find(reason) != std::string::npos;
        });
        EXPECT_TRUE(named) << "no line names a file under " << folder << " and \"" << reason << "\"";
        unnamed += named ? 0 : 1;
    }
    std::string Text() const
    {
        return std::to_string(points) + " points, " + std::to_string(finished) + " past the run's end, " +
               std::to_string(convertedOnAFault) + " converted on a failed step, " + std::to_string(lost) +
               " ends unlike a clean run's, " + std::to_string(clearText) + " clear-text passwords, " +
               std::to_string(unnamed) + " failed steps whose report names no file with the reason, " +
               std::to_string(unnamedJournals) + " journals left by a converted run that does not name them";
    }

    unsigned int points = 0;
    unsigned int finished = 0;
    unsigned int convertedOnAFault = 0;
    unsigned int lost = 0;
    unsigned int clearText = 0;
    unsigned int unnamed = 0;
    unsigned int unnamedJournals = 0;
};

TEST_F(ConversionTest, AnInterruptedConversionRunAgainEndsAsACleanOneDoes)
{
    const SweepSample sample(*this);
    const uint64_t before = SweepSample::StepsSoFar();
    EXPECT_EQ(sample.Convert(), cszConverted);
    const uint64_t steps = SweepSample::StepsSoFar() - before;
    const std::string clean = EndState(*this);
    ASSERT_GT(steps, 40u);

    // Crash points spread over the run: the copy of the user directory,
    // the users' saves, the new tables in the temporary folder, their
    // installation and the removal of the temporary folder. The next start
    // of the window (and a conversion, while the directory is old) ends
    // as a clean run does.
    SweepTally tally;
    for (const unsigned int step : SweepPoints(steps, 8)) {
        SCOPED_TRACE(testing::Message() << "crash at step " << step << " of " << steps);
        sample.Restore();
        const testsupport::ChildTemporaries temporaries;
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            temporaries.Take();
            CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, step, Path(""));
            sample.Convert();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ++tally.points;
        // The count of steps holds some outside the test's folder, which
        // the crash rule does not watch: the last points may lie past the
        // run's end, and the run then finishes.
        if (WEXITSTATUS(status) == 0 && step > steps - 8) {
            ++tally.finished;
            tally.Check(EndState(*this), clean);
            continue;
        }
        ASSERT_EQ(WEXITSTATUS(status), CKRFileFaults::kCrashExitCode) << status;
        tally.Check(ClearTextPasswords(Path(""), {}));
        std::vector<std::string> report;
        const std::string again = sample.Finish(&report);
        EXPECT_TRUE(again.empty() || again == cszConverted) << again;
        tally.Check(EndState(*this), clean);
        tally.Check(ClearTextPasswords(Path(""), report));
    }
    std::printf("crash sweep over %llu steps: %s\n", static_cast<unsigned long long>(steps), tally.Text().c_str());
}

TEST_F(ConversionTest, AFailedStepIsNeverReportedAsSuccessAndLeavesTheServerAsItWas)
{
    // An I/O error at steps spread over the run: the run either ends
    // converted, as a clean run does, or says it did not and leaves the
    // server's files and the directory's users as they were; the next
    // start (or conversion) ends as a clean run does.
    const SweepSample sample(*this);
    const std::string usersBefore = DirectoryUsers(Path("users"));
    const uint64_t before = SweepSample::StepsSoFar();
    EXPECT_EQ(sample.Convert(), cszConverted);
    const uint64_t steps = SweepSample::StepsSoFar() - before;
    const std::string clean = EndState(*this);
    SweepTally tally;
    for (const unsigned int step : SweepPoints(steps, 6)) {
        SCOPED_TRACE(testing::Message() << "I/O error at step " << step << " of " << steps);
        sample.Restore();
        auto serverBefore = Manifest(Path("SCMServDb"));
        std::string last;
        std::vector<std::string> report;
        bool fired = false;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailAtNth(CKRFileFaults::kCrashSteps, step, EIO, Path(""));
            last = sample.Convert(&report);
            fired = CKRFileFaults::FailureFired();
        }
        ++tally.points;
        SCOPED_TRACE(testing::Message() << "the report: " << testing::PrintToString(report));
        tally.Check(ClearTextPasswords(Path(""), report));
        if (fired && last != cszConverted)
            tally.CheckNamed(report, Path(""), std::strerror(EIO));
        if (last == cszConverted || last == cszConvertedLeftBehind) {
            // Only a failed step may leave files behind, and only a run
            // that names them and says so.
            EXPECT_TRUE(last == cszConverted || fired) << last;
            for (const std::string& journal : Journals(Path(""))) {
                const bool named = std::any_of(report.begin(), report.end(), [&](const std::string& line) {
                    return line.find(journal) != std::string::npos;
                });
                EXPECT_TRUE(named && last == cszConvertedLeftBehind) << "left and not named: " << journal;
                tally.unnamedJournals += named && last == cszConvertedLeftBehind ? 0 : 1;
            }
            tally.finished += fired ? 0 : 1;
            tally.convertedOnAFault += fired ? 1 : 0;
            // What a failed removal kept stays with its journal, for the
            // next start of the window.
            EXPECT_EQ(sample.Finish(&report), "");
            tally.Check(EndState(*this), clean);
            tally.Check(ClearTextPasswords(Path(""), report));
            continue;
        }
        EXPECT_EQ(last.rfind("** Finished: the server database was not converted: ", 0), 0u) << last;
        tally.Check(DirectoryUsers(Path("users")), usersBefore);
        auto serverAfter = Manifest(Path("SCMServDb"));
        serverAfter.erase("SCMSRVR.LCK");
        serverBefore.erase("SCMSRVR.LCK");
        for (const auto& [name, bytes] : serverAfter)
            EXPECT_TRUE(serverBefore.count(name) != 0 && serverBefore.at(name) == bytes) << "left or changed: " << name;
        for (const auto& [name, bytes] : serverBefore)
            EXPECT_NE(serverAfter.count(name), 0u) << "gone: " << name;
        const std::string again = sample.Finish(&report);
        EXPECT_TRUE(again.empty() || again == cszConverted) << again;
        tally.Check(EndState(*this), clean);
        tally.Check(ClearTextPasswords(Path(""), report));
    }
    std::printf("I/O error sweep over %llu steps: %s\n", static_cast<unsigned long long>(steps),
                tally.Text().c_str());
}

TEST_F(ConversionTest, AFileTheRunCouldNotRemoveIsNamedAndTheRunIsNoCleanOne)
{
    // The tables are in when the installation journal, or a journal the
    // close of a user directory table spent, cannot be removed: the run
    // ends converted, names what stayed and does not call itself clean;
    // the next start clears it.
    const SweepSample sample(*this);
    EXPECT_EQ(sample.Convert(), cszConverted);
    const std::string clean = EndState(*this);
    const struct
    {
        const char* name;
        std::string prefix;  // the first unlink under it fails
        std::string named;   // a report line holds it
    } cases[] = {
        {"the installation journal", Path("SCMServDb/SCMCONVERT.jnl"),
         "The installation journal " + Path("SCMServDb/SCMCONVERT.jnl") + " stays (cannot remove " +
             Path("SCMServDb/SCMCONVERT.jnl") + ": Input/output error)"},
        {"the user table's spent journal", Path("users/LicenseServDb/LSUSER.KRJ"),
         "The spent journal " + Path("users/LicenseServDb/LSUSER.KRJ") + " could not be removed: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sample.Restore();
        std::vector<std::string> report;
        std::string last;
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kUnlink, 1, EIO, c.prefix);
            last = sample.Convert(&report);
            EXPECT_TRUE(CKRFileFaults::FailureFired());
        }
        EXPECT_EQ(last, cszConvertedLeftBehind);
        bool named = false;
        for (const std::string& line : report)
            named = named || line.find(c.named) != std::string::npos;
        EXPECT_TRUE(named) << testing::PrintToString(report);
        EXPECT_EQ(sample.Finish(&report), "");
        EXPECT_EQ(EndState(*this), clean);
    }
}

TEST_F(ConversionTest, LeftoversNoJournalNamesAreKeptAndNamed)
{
    const std::string server = Path("SCMServDb");
    fs::create_directory(server + "/temp");
    std::ofstream(server + "/temp/SCMUSERS.SDB") << "left by someone";
    fs::create_directory(server + "/old");
    // A run journal of this system naming temp1, which holds its own
    // files and one it did not make.
    std::ofstream(server + "/SCMCONVRUN.jnl") << "temp=temp1\n";
    fs::create_directory(server + "/temp1");
    std::ofstream(server + "/temp1/SCMOPTNS.SDB") << "converted options";
    std::ofstream(server + "/temp1/notes.txt") << "not the conversion's";

    auto window = Convert({ChooseFolder(Path("fresh")), Click("Continue Conversion")});
    const std::vector<std::string> lines = ReportLines(window.get());
    auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("The folder " + server + "/temp1 was kept: it holds files the conversion did not make (notes.txt)."));
    EXPECT_TRUE(has("The folder " + server + "/temp was kept: no journal shows that a conversion made it."));
    EXPECT_TRUE(has("The folder " + server + "/old was kept: no journal shows that a conversion made it."));
    EXPECT_EQ(lines.back(), "** Finished: the server database was converted **");
    EXPECT_EQ(ReadFile(server + "/temp/SCMUSERS.SDB"), "left by someone");
    EXPECT_EQ(ReadFile(server + "/temp1/notes.txt"), "not the conversion's");
    EXPECT_FALSE(fs::exists(server + "/temp1/SCMOPTNS.SDB"));
    EXPECT_FALSE(fs::exists(server + "/temp2"));
    EXPECT_FALSE(fs::exists(server + "/SCMCONVRUN.jnl"));
    EXPECT_TRUE(fs::is_empty(server + "/old"));
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(Bytes(server + "/old1/SCMOPTNS.SDB")), 1);
}

TEST_F(ConversionTest, ARunJournalNamingNoUserDirectoryFolderIsNotFollowed)
{
    // A run journal whose user directory is a folder of tables under
    // another name: following it would put the journal's copy over those
    // tables. The journal is not taken for ours: the conversion stops and
    // names it, and the folder stays byte for byte.
    ASSERT_TRUE(MakeConversionUserDirectory(Bytes(Path("other"))));
    fs::rename(Path("other/LicenseServDb"), Path("other/Tables"));
    const auto tables = Manifest(Path("other/Tables"));
    const std::string server = Path("SCMServDb");
    std::ofstream(server + "/SCMCONVRUN.jnl") << "temp=temp1\ndir=" + Path("other/Tables") + "/\n";
    fs::create_directories(server + "/temp1/LicenseServDb.before");
    std::ofstream(server + "/temp1/LicenseServDb.before/LSUSER.KRT") << "not a table";

    auto window = OpenWindowOn(server);
    AnswerModals({Click("Convert")});
    window->slotConvert();
    EXPECT_TRUE(AllModalActionsRan());
    std::vector<std::string> lines = ReportLines(window.get());
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "** Finished: the server database was not converted: Could not undo the interrupted "
                            "conversion: the journal " + server + "/SCMCONVRUN.jnl is damaged **");
    EXPECT_TRUE(Manifest(Path("other/Tables")) == tables);
    EXPECT_TRUE(fs::exists(server + "/SCMCONVRUN.jnl"));
}

TEST_F(ConversionTest, OnlyAFolderWithoutAUserDirectoryGetsANewOne)
{
    // An empty "LicenseServDb" and the unfinished folder an interrupted
    // creation leaves beside it: the conversion makes a new directory.
    // A directory holding users that misses a table (or holds a FIFO in
    // its place) is damage: the conversion stops, names the table and
    // changes nothing.
    struct Case
    {
        const char* name;
        std::function<void(ConversionTest&)> leave;
        const char* problem;  // null: converted into a new directory
    };
    const Case cases[] = {
        {"empty", [](ConversionTest& t) { fs::create_directories(t.Path("target/LicenseServDb")); }, nullptr},
        {"only the unfinished folder of an interrupted creation",
         [](ConversionTest& t) {
             fs::create_directory(t.Path("target"));
             CopyTree(t.Path("users/LicenseServDb"), t.Path("target/LicenseServDb.~creating"));
         },
         nullptr},
        {"a table missing",
         [](ConversionTest& t) {
             CopyTree(t.Path("users"), t.Path("target"));
             fs::remove(t.Path("target/LicenseServDb/EMAIL.KRT"));
         },
         "EMAIL.KRT is missing"},
        {"a FIFO in place of a table",
         [](ConversionTest& t) {
             CopyTree(t.Path("users"), t.Path("target"));
             fs::remove(t.Path("target/LicenseServDb/EMAIL.KRT"));
             ASSERT_EQ(::mkfifo(t.Path("target/LicenseServDb/EMAIL.KRT").c_str(), 0600), 0);
         },
         "EMAIL.KRT is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path("SCMServDb"));
        fs::remove_all(Path("target"));
        ASSERT_TRUE(MakeOldServerFixture(Bytes(Path("SCMServDb"))));
        c.leave(*this);
        std::map<std::string, std::string> target;
        for (const auto& entry : fs::recursive_directory_iterator(Path("target")))
            target[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "<other>";
        const auto server = Manifest(Path("SCMServDb"));
        auto window = Convert(c.problem == nullptr
                                  ? std::vector<std::function<void(QWidget*)>>{ChooseFolder(Path("target")),
                                                                               Click("Continue Conversion")}
                                  : std::vector<std::function<void(QWidget*)>>{ChooseFolder(Path("target"))});
        const std::vector<std::string> lines = ReportLines(window.get());
        if (c.problem == nullptr) {
            EXPECT_EQ(lines.back(), "** Finished: the server database was converted **");
            EXPECT_FALSE(fs::exists(Path("target/LicenseServDb.~creating")));
            CLicenseServerDB db;
            ASSERT_TRUE(db.Initialize(1, Bytes(Path("target")), false));
            CVKUserList users;
            ASSERT_TRUE(db.ReadAllUsersIntoUserList(users));
            EXPECT_EQ(users.GetCount(), 7u);
            db.CloseDatabaseTables();
            db.UnitializeDatabaseTables();
            continue;
        }
        const std::string named = "The folder " + Path("target/LicenseServDb") + " holds a damaged user directory (" +
                                  c.problem + "); nothing was changed. Restore it from a backup, or move it away to "
                                  "make a new one.";
        EXPECT_NE(std::find(lines.begin(), lines.end(), named), lines.end());
        EXPECT_EQ(lines.back().rfind("** Finished: the server database was not converted: Unable to initialize the "
                                     "output license server database object!", 0),
                  0u)
            << lines.back();
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(Path("target")))
            after[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "<other>";
        EXPECT_TRUE(after == target);
        auto serverAfter = Manifest(Path("SCMServDb"));
        serverAfter.erase("SCMSRVR.LCK");
        auto serverBefore = server;
        serverBefore.erase("SCMSRVR.LCK");
        EXPECT_TRUE(serverAfter == serverBefore);
    }
}

TEST_F(ConversionTest, WhatAConversionCutShortInItsLastCleanUpLeftIsNamedAndClearedWhenTheWindowOpens)
{
    auto window = Convert({ChooseFolder(Path("users")), ResolveSampleConflicts});
    window.reset();
    const std::string server = Path("SCMServDb");
    const std::string usersAfter = DirectoryUsers(Path("users"));

    // What a conversion killed after installing its tables leaves: both
    // journals, its temporary folder with the copy of the user directory's
    // tables; and a copy in a folder no journal names.
    std::ofstream(server + "/SCMCONVERT.jnl") << "old=old\nlog=0\n";
    std::ofstream(server + "/SCMCONVRUN.jnl") << "temp=temp\ndir=" + Path("users") + "/LicenseServDb/\n";
    fs::create_directories(server + "/temp/LicenseServDb.before");
    fs::copy_file(Path("users/LicenseServDb/LSUSER.KRT"), server + "/temp/LicenseServDb.before/LSUSER.KRT");
    fs::copy_file(server + "/SCMUSERS.SDB", server + "/temp/SCMUSERS.SDB");
    fs::create_directories(server + "/temp5/LicenseServDb.before");
    std::ofstream(server + "/temp5/LicenseServDb.before/LSUSER.KRT") << "a copy";
    const std::string copy = " - a copy of a user directory's tables, logins and passwords among them, that a "
                             "conversion kept to undo its changes";
    const std::vector<std::string> named = {
        "A conversion that was cut short left in the server database directory:",
        "  " + server + "/SCMCONVERT.jnl - the journal of a conversion's installation of its tables",
        "  " + server + "/SCMCONVRUN.jnl - the journal of a conversion run",
        "  " + server + "/temp/LicenseServDb.before" + copy,
        "  " + server + "/temp5/LicenseServDb.before" + copy};

    // The analyzer names them, each a problem it cannot resolve (its
    // console lines wrap: they are read as one text).
    auto analyze = [&server](int& status) {
        std::string output =
            CommandOutput(std::string(QSCM_ANALYZER_PROGRAM) + " -a '" + server + "' 2>&1; echo \"exit=$?\"");
        status = std::stoi(output.substr(output.rfind("exit=") + 5));
        std::replace(output.begin(), output.end(), '\n', ' ');
        return output;
    };
    int status = -1;
    std::string output = analyze(status);
    EXPECT_EQ(status, 1) << output;
    for (const std::string& line : named)
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;

    // The window names them and removes what the journals prove the
    // conversion made; the user directory is not put back, since the
    // conversion had finished.
    window = OpenWindowOn(server);
    const std::vector<std::string> lines = ReportLines(window.get());
    const auto at = std::find(lines.begin(), lines.end(), "A conversion that was cut short left in this server "
                                                          "database directory:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()),
              (std::vector<std::string>{named[1], named[2], named[3], named[4],
                                        "The folder " + server + "/temp that the interrupted conversion left was "
                                                                 "removed.",
                                        "  " + server + "/temp5/LicenseServDb.before was kept: nothing shows that "
                                                        "the conversion made it. Remove it by hand once it is not "
                                                        "needed."}));
    window.reset();
    for (const char* gone : {"/SCMCONVERT.jnl", "/SCMCONVRUN.jnl", "/temp"})
        EXPECT_FALSE(fs::exists(server + gone)) << gone;
    EXPECT_EQ(ReadFile(server + "/temp5/LicenseServDb.before/LSUSER.KRT"), "a copy");
    EXPECT_EQ(DirectoryUsers(Path("users")), usersAfter);

    // What the administrator removes by hand is the last of it.
    fs::remove_all(server + "/temp5");
    output = analyze(status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("cut short"), std::string::npos) << output;
}

TEST_F(ConversionTest, ACopyOfTheUserDirectoryTheLastCleanUpCouldNotRemoveStaysWithItsJournal)
{
    // The copy of the user directory's tables (passwords among them) could
    // not all be removed after the installation: the run is converted, but
    // not cleanly, and its journal stays, so that the next start of the
    // window removes the copy rather than naming it as no conversion's.
    const std::string server = Path("SCMServDb");
    bool failed = false;
    kr_SetFileSystemFaultHook([&failed](const char* operation, const char* name) {
        if (failed || std::string(operation) != "remove" || std::string(name) != "LSUSER.KRT")
            return 0;
        failed = true;
        return EIO;
    });
    auto window = Convert({ChooseFolder(Path("users")), ResolveSampleConflicts});
    kr_SetFileSystemFaultHook({});
    ASSERT_TRUE(failed);
    std::vector<std::string> lines = ReportLines(window.get());
    window.reset();
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), cszConvertedLeftBehind);
    const std::string stays = "The conversion's journal " + server + "/SCMCONVRUN.jnl stays (its temporary folder " +
                              server + "/temp could not be emptied): the next start of the window on this server "
                              "database, or its next conversion, finishes the clean-up.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), stays), lines.end()) << testing::PrintToString(lines);
    EXPECT_TRUE(fs::exists(server + "/temp/LicenseServDb.before/LSUSER.KRT"));

    window = OpenWindowOn(server);
    lines = ReportLines(window.get());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The folder " + server + "/temp that the interrupted conversion left was removed."),
              lines.end())
        << testing::PrintToString(lines);
    for (const char* gone : {"/SCMCONVRUN.jnl", "/temp"})
        EXPECT_FALSE(fs::exists(server + gone)) << gone;
}
