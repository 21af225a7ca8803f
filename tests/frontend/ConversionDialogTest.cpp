// The conversion's three dialogs on their own: the folder dialog's texts,
// the single-conflict dialog's opening states, refusals and Reset, the
// conflict list's rules for each user and merge action, the forms' tab
// order and accessible names; and the folder helpers of the conversion.
#include "FrontendTestSupport.h"

#include "KRFileFaults.h"
#include "SCMDbConversion.h"
#include "SCMResolveConflictDlg.h"
#include "SCMSecurityGroup.h"
#include "SCMSelectLSDbDirDlg.h"
#include "SCMUser.h"
#include "SCMUserConflictResolutionDlg.h"
#include "VKUserList.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fetest::AnswerModals;
using fetest::Bytes;
using fetest::Child;
using fetest::Click;
using fetest::FrontendTest;
using fetest::MessageText;
using guitest::AllModalActionsRan;
using guitest::WhenModalShown;

// The names of the widgets Tab visits, from first, count of them.
QStringList TabOrder(QWidget* first, int count)
{
    // Follows Qt's focus chain and skips what Tab would skip: widgets without Tab focus, hidden
    // ones and disabled ones. The dialog must be on screen, because isVisible() is false for its
    // children before that. first is taken without a check. The chain is a ring, so the inner loop
    // needs at least one widget that qualifies in order to end.
    QStringList order;
    QWidget* next = first;
    for (int i = 0; i < count; ++i) {
        order.append(next->objectName());
        next = next->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled())
            next = next->nextInFocusChain();
    }
    return order;
}

// Checks the controls whose object name starts with "m_", at any depth below the dialog. Qt's own
// inner widgets and unnamed ones are passed over. A control must have both an accessible name and
// a description, and both must be in lower case.
void ExpectAccessibleNames(const QWidget* dialog)
{
    for (const QWidget* control : dialog->findChildren<QWidget*>()) {
        const QString name = control->objectName();
        if (name.startsWith(QLatin1String("qt_")) || name.isEmpty() || !name.startsWith(QLatin1String("m_")))
            continue;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << name.toStdString();
        EXPECT_EQ(control->accessibleName(), control->accessibleName().toLower());
        EXPECT_FALSE(control->accessibleDescription().isEmpty()) << name.toStdString();
        EXPECT_EQ(control->accessibleDescription(), control->accessibleDescription().toLower());
    }
}

// ---- folder dialog --------------------------------------------------------------

TEST_F(FrontendTest, FolderDialogFormAndTexts)
{
    {
        CSCMSelectLSDbDirDlg dialog(nullptr);
        EXPECT_EQ(dialog.objectName(), QStringLiteral("SelectLSDbDir"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select License Server Database Directory"));
        EXPECT_TRUE(dialog.isModal());
        ExpectAccessibleNames(&dialog);
        EXPECT_EQ(Child<QPushButton>(&dialog, "m_pushBrowse")->accessibleName(), QStringLiteral("browse button"));
        EXPECT_TRUE(Child<QPushButton>(&dialog, "m_pushOK")->isDefault());
        // Set before exec() because the field takes its text from here when the dialog opens, as
        // the first check in the callback shows.
        dialog.m_strDirectory = QStringLiteral("/start");
        // exec() does not return until the dialog closes, so what is to happen in the dialog is
        // handed over beforehand and runs while it is shown. The callback has to close the dialog
        // itself, or exec() would go on waiting. The tests below are built the same way.
        WhenModalShown([](QWidget* shown) {
            EXPECT_EQ(Child<QLineEdit>(shown, "m_lineLSDbDir")->text(), QStringLiteral("/start"));
            EXPECT_EQ(TabOrder(Child<QLineEdit>(shown, "m_lineLSDbDir"), 4),
                      (QStringList{"m_lineLSDbDir", "m_pushBrowse", "m_pushOK", "m_pushCancel"}));
            Child<QPushButton>(shown, "m_pushCancel")->click();
        });
        EXPECT_EQ(dialog.exec(), 0);
    }

    fs::create_directory(Path("users"));
    // One text typed into the field and what must come of it: a refusal with its message, or a
    // folder handed back.
    struct Case
    {
        std::string typed;
        std::string message;   // empty: accepted
        std::string accepted;  // the folder handed back
        bool made;             // the folder exists afterwards
    };
    const std::string missingParent = Path("missing/users");
    // Blanks at the ends are dropped, so "   " counts as empty. A final dot goes too: "." is
    // refused as empty and "users/." comes back as "users/", with the slash kept. "new" does not
    // exist yet and is created. Only the last level is created, so "missing/users" is refused
    // while "missing" is not there.
    const Case cases[] = {
        {"   ", "Please specify the directory name for the output license server database.", "", false},
        {".", "Please specify the directory name for the output license server database.", "", false},
        {Path("users") + "/", "", Path("users") + "/", true},
        {Path("users") + "/.", "", Path("users") + "/", true},
        {"  " + Path("new") + "  ", "", Path("new"), true},
        {missingParent,
         "The entered directory cannot be created for the new license server database. \n"
         "Please enter a directory name and try again.",
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CSCMSelectLSDbDirDlg dialog(nullptr);
        std::string message;
        bool stayedOpen = false;
        WhenModalShown([&](QWidget* shown) {
            auto* field = Child<QLineEdit>(shown, "m_lineLSDbDir");
            QTest::keyClicks(field, QString::fromStdString(c.typed));
            // The answer to the message box must be in place before Return is pressed below, since
            // that key press does not come back until the box is closed. It is set up only for
            // rows that expect a message.
            if (!c.message.empty())
                WhenModalShown([&message](QWidget* box) {
                    message = MessageText(box);
                    // The box must carry no icon: either there is no icon label at all or its
                    // picture is null.
                    EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")) == nullptr ||
                                box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))
                                    ->pixmap(Qt::ReturnByValue)
                                    .isNull());
                    QTest::keyClick(box, Qt::Key_Return);
                });
            QTest::keyClick(field, Qt::Key_Return);  // OK is the default button
            // An accepted entry has closed the dialog by now, a refused one leaves it up. In the
            // second case the field must have the focus again for a new try, and Cancel is needed
            // to let exec() return 0.
            stayedOpen = shown->isVisible();
            if (stayedOpen) {
                EXPECT_EQ(shown->focusWidget(), field);
                Child<QPushButton>(shown, "m_pushCancel")->click();
            }
        });
        const int result = dialog.exec();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(result, c.message.empty() ? 1 : 0);
        EXPECT_EQ(stayedOpen, !c.message.empty());
        if (c.message.empty()) {
            EXPECT_EQ(dialog.m_strDirectory.toStdString(), c.accepted);
        }
        // A refused row has no accepted folder, so the check falls back to missingParent, which no
        // row may create.
        EXPECT_EQ(fs::is_directory(c.accepted.empty() ? missingParent : c.accepted), c.made);
    }
    EXPECT_FALSE(fs::exists(Path("missing")));
}

// Cancelling the folder chooser does not bring back the earlier text: the field that opened with
// "/was/here" ends up empty.
TEST_F(FrontendTest, FolderDialogBrowseCancelledEmptiesTheField)
{
    CSCMSelectLSDbDirDlg dialog(nullptr);
    dialog.m_strDirectory = QStringLiteral("/was/here");
    QString field;
    WhenModalShown([&field](QWidget* shown) {
        WhenModalShown([](QWidget* chooser) {
            EXPECT_NE(qobject_cast<QFileDialog*>(chooser), nullptr);
            qobject_cast<QDialog*>(chooser)->reject();
        });
        // The click returns only after the chooser has been closed by the callback above, so the
        // next line reads the field as the cancelled choice left it.
        Child<QPushButton>(shown, "m_pushBrowse")->click();
        field = Child<QLineEdit>(shown, "m_lineLSDbDir")->text();
        Child<QPushButton>(shown, "m_pushCancel")->click();
    });
    dialog.exec();
    EXPECT_TRUE(field.isEmpty());
}

// ---- folder helpers of the conversion ----------------------------------------

TEST_F(FrontendTest, ConversionFolderHelpers)
{
    // The chosen folder and the folder it must lead to. A last part that is exactly LicenseServDb
    // is taken off, with "/" or "\\" as the separator and with or without one at the end. Anything
    // else stays as it was: "/data/" keeps its slash, and "myLicenseServDb" is another name. A
    // bare "LicenseServDb" has no parent to give and stays too, while "/LicenseServDb" gives the
    // root.
    const std::pair<const char*, const char*> parents[] = {
        {"/data/LicenseServDb", "/data"},   {"/data/LicenseServDb/", "/data"}, {"/data\\LicenseServDb\\", "/data"},
        {"/data", "/data"},                 {"/data/", "/data/"},              {"LicenseServDb", "LicenseServDb"},
        {"/LicenseServDb", "/"},            {"/data/myLicenseServDb", "/data/myLicenseServDb"},
        {"rel/LicenseServDb", "rel"},
    };
    for (const auto& [chosen, parent] : parents)
        EXPECT_STREQ(CSCMDbConversion::UserDirectoryParent(CKRString(chosen)).GetSafeStringPtr(), parent) << chosen;

    // temp and temp1 are taken, so the search for a free name has to go on to temp2 and create
    // that folder.
    fs::create_directory(Path("S"));
    fs::create_directory(Path("S/temp"));
    fs::create_directory(Path("S/temp1"));
    CKRString made;
    ASSERT_TRUE(CSCMDbConversion::CreateTempDirectory(Bytes(Path("S")), CKRString("temp"), made));
    EXPECT_EQ(std::string(made.GetSafeStringPtr()), Path("S/temp2"));
    EXPECT_TRUE(fs::is_directory(Path("S/temp2")));
    // Takes up "old" and "old1" to "old99", a hundred names. After these the helper gives up
    // instead of trying higher numbers.
    for (int n = 0; n <= 99; ++n)
        fs::create_directory(Path("S/old" + (n == 0 ? std::string() : std::to_string(n))));
    EXPECT_FALSE(CSCMDbConversion::CreateTempDirectory(Bytes(Path("S") + "/"), CKRString("old"), made));
    // made still held the path of temp2 from the call before; a failure must clear it, so that a
    // caller cannot go on with a stale folder.
    EXPECT_TRUE(made.IsEmpty());
}

// ---- single-conflict dialog ----------------------------------------------------

// One server user and a directory of users, with conflict rows to resolve.
struct ConflictSample
{
    // The three directory users get the ids 1 (bob), 2 (dmiller) and 3 (bbaker). The server user
    // shares only the login with bob: the names are Bob Smith against Robert Baker. Tests that
    // need another conflict overwrite the fields of server.
    ConflictSample()
    {
        AddDirectoryUser("bob", "Robert", "Baker", "bob@example.org");
        AddDirectoryUser("dmiller", "Dave", "Miller", nullptr);
        AddDirectoryUser("bbaker", "Bob", "Baker", nullptr);
        server.m_strLoginName = "bob";
        server.m_strFirstName = "Bob";
        server.m_strLastName = "Smith";
    }
    void AddDirectoryUser(const char* login, const char* first, const char* last, const char* email)
    {
        auto* user = new CVKUser;
        // The id is the position in the list, counted from 1, so FetchCVKUserAt(2) is the user
        // with id 2. A user a test adds to the sample gets 4, which later tests look for.
        user->m_nDBRecordID = directory.GetCount() + 1;
        user->m_strLoginName = login;
        user->m_strFirstName = first;
        user->m_strLastName = last;
        // A null email means the user has no address entry at all, not one with an empty text.
        if (email != nullptr) {
            auto* entry = new CEmail;
            entry->m_strAddress = email;
            user->GetEmails().AddEmailToList(entry);
        }
        directory.AddCVKUserToList(user);
    }
    CVKUserList directory;
    CSCMUser server;
};

TEST_F(FrontendTest, SingleConflictDialogStates)
{
    ConflictSample sample;
    // A login conflict (kind 2) opens on merge with the directory user's data.
    CSCMUserConflictItem loginRow(&sample.server, sample.directory.FetchCVKUserAt(1), kNameConflictUsername);
    {
        CSCMResolveConflictDlg dialog(nullptr);
        // Without a conflict item, or with a name conflict that has no directory user to show, the
        // dialog refuses to be set up.
        EXPECT_FALSE(dialog.InitializeUserConflictItem(nullptr, &sample.directory));
        CSCMUserConflictItem noMatch(&sample.server, nullptr, kNameConflictName);
        EXPECT_FALSE(dialog.InitializeUserConflictItem(&noMatch, &sample.directory));
        ASSERT_TRUE(dialog.InitializeUserConflictItem(&loginRow, &sample.directory));
        EXPECT_EQ(dialog.objectName(), QStringLiteral("ResolveConflict"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Resolve Conflict"));
        // Opened without a parent, it carries the utility's icon itself.
        EXPECT_FALSE(dialog.windowIcon().isNull());
        ExpectAccessibleNames(&dialog);
        EXPECT_EQ(Child<QRadioButton>(&dialog, "m_radioDeleteUserInformation")->accessibleName(),
                  QStringLiteral("delete the user radiobutton"));
        WhenModalShown([](QWidget* shown) {
            EXPECT_TRUE(Child<QRadioButton>(shown, "m_radioMergeUserInformation")->isChecked());
            // A login held by a directory user cannot be edited away here: the choice is to merge
            // or to delete, so the edit button and its fields are off.
            EXPECT_FALSE(Child<QRadioButton>(shown, "m_radioEditUserInformation")->isEnabled());
            EXPECT_TRUE(Child<QComboBox>(shown, "m_comboMergeAction")->isEnabled());
            EXPECT_FALSE(Child<QLineEdit>(shown, "m_lineFirstName")->isEnabled());
            EXPECT_EQ(Child<QLabel>(shown, "m_textUsername")->text(), QStringLiteral("bob"));
            // The labels show the directory user, Robert, while the edit fields hold the server
            // user's own data, Smith. Mixing the two up would show the wrong side of the conflict.
            EXPECT_EQ(Child<QLabel>(shown, "m_textFirstName")->text(), QStringLiteral("Robert"));
            EXPECT_EQ(Child<QLabel>(shown, "m_textEmailAddress")->text(), QStringLiteral("bob@example.org"));
            EXPECT_EQ(Child<QLineEdit>(shown, "m_lineLastName")->text(), QStringLiteral("Smith"));
            // The position in the combo box is the merge action itself: entry 2 is the action that
            // lets the server's data win.
            EXPECT_EQ(Child<QComboBox>(shown, "m_comboMergeAction")->itemText(2),
                      QStringLiteral("Replace license server data with Drevanta SCM data"));
            // The switched-off edit button and name fields must not be stops for Tab, so the order
            // goes straight from the merge choice to delete.
            EXPECT_EQ(TabOrder(Child<QRadioButton>(shown, "m_radioMergeUserInformation"), 5),
                      (QStringList{"m_radioMergeUserInformation", "m_comboMergeAction",
                                   "m_radioDeleteUserInformation", "m_pushOK", "m_pushCancel"}));
            // Leaves the first entry, so that the row's merge action can be seen to come from the
            // combo box and not from a default.
            Child<QComboBox>(shown, "m_comboMergeAction")->setCurrentIndex(1);
            Child<QPushButton>(shown, "m_pushOK")->click();
        });
        EXPECT_EQ(dialog.exec(), 1);
    }
    // The outcome is written into the conflict row, which outlives the dialog; that is how a
    // second dialog can open with the earlier choice.
    EXPECT_EQ(loginRow.m_nResolution, kResolutionMerged);
    EXPECT_EQ(loginRow.m_nMergeAction, 1);
    // Reopened: merge checked, the combo at its second entry; Cancel keeps it.
    {
        CSCMResolveConflictDlg dialog(nullptr);
        ASSERT_TRUE(dialog.InitializeUserConflictItem(&loginRow, &sample.directory));
        WhenModalShown([](QWidget* shown) {
            EXPECT_TRUE(Child<QRadioButton>(shown, "m_radioMergeUserInformation")->isChecked());
            EXPECT_EQ(Child<QComboBox>(shown, "m_comboMergeAction")->currentIndex(), 1);
            // Choosing delete turns the merge action off. The row must not change yet: only OK
            // stores the choice, so after Cancel it still says merged.
            Child<QRadioButton>(shown, "m_radioDeleteUserInformation")->click();
            EXPECT_FALSE(Child<QComboBox>(shown, "m_comboMergeAction")->isEnabled());
            Child<QPushButton>(shown, "m_pushCancel")->click();
        });
        EXPECT_EQ(dialog.exec(), 0);
    }
    EXPECT_EQ(loginRow.m_nResolution, kResolutionMerged);
}

TEST_F(FrontendTest, SingleConflictDialogEditRefusalsAndReset)
{
    ConflictSample sample;
    // The login dave is free in the directory, but Dave Miller is the name of dmiller. That makes
    // this a conflict of names only.
    sample.server.m_strLoginName = "dave";
    sample.server.m_strFirstName = "Dave";
    sample.server.m_strLastName = "Miller";
    CSCMUserConflictItem nameRow(&sample.server, sample.directory.FetchCVKUserAt(2), kNameConflictName);
    // Accepted once with new names; reopened, Reset brings the server's own.
    nameRow.m_nResolution = kResolutionEdited;
    nameRow.m_strEditedFirstName = "David";
    nameRow.m_strEditedLastName = "Miles";
    CSCMResolveConflictDlg dialog(nullptr);
    ASSERT_TRUE(dialog.InitializeUserConflictItem(&nameRow, &sample.directory));
    std::vector<std::string> messages;
    std::vector<std::string> focused;
    // Notes the text and closes the box with Return. It is handed to WhenModalShown again before
    // each OK that will be refused.
    auto answer = [&messages](QWidget* box) {
        messages.push_back(MessageText(box));
        QTest::keyClick(box, Qt::Key_Return);
    };
    WhenModalShown([&](QWidget* shown) {
        auto* first = Child<QLineEdit>(shown, "m_lineFirstName");
        auto* last = Child<QLineEdit>(shown, "m_lineLastName");
        auto* ok = Child<QPushButton>(shown, "m_pushOK");
        EXPECT_TRUE(Child<QRadioButton>(shown, "m_radioEditUserInformation")->isChecked());
        // The counterpart of the login conflict: with only the names alike the user can be edited
        // or deleted, but not merged.
        EXPECT_FALSE(Child<QRadioButton>(shown, "m_radioMergeUserInformation")->isEnabled());
        EXPECT_EQ(first->text(), QStringLiteral("David"));
        EXPECT_EQ(TabOrder(Child<QRadioButton>(shown, "m_radioEditUserInformation"), 6),
                  (QStringList{"m_radioEditUserInformation", "m_lineFirstName", "m_lineLastName", "m_pushReset",
                               "m_radioDeleteUserInformation", "m_pushOK"}));
        // Reset goes back to the server user's names, Dave Miller, and not to David Miles, the
        // names the dialog opened with.
        Child<QPushButton>(shown, "m_pushReset")->click();
        EXPECT_EQ(first->text(), QStringLiteral("Dave"));
        EXPECT_EQ(last->text(), QStringLiteral("Miller"));
        // Empty fields, then another directory user's names, are refused.
        first->clear();
        WhenModalShown(answer);
        ok->click();
        // A refusal puts the focus on the field to correct: the empty one, or the first name when
        // the pair of names is what clashes.
        focused.push_back(shown->focusWidget() ? shown->focusWidget()->objectName().toStdString() : "");
        first->setText(QStringLiteral("Bob"));
        last->clear();
        WhenModalShown(answer);
        ok->click();
        focused.push_back(shown->focusWidget() ? shown->focusWidget()->objectName().toStdString() : "");
        // Bob Baker is the directory's bbaker. The names clash only as a pair, so Bob Bakerson is
        // accepted a few lines further down.
        last->setText(QStringLiteral("Baker"));
        WhenModalShown(answer);
        ok->click();
        focused.push_back(shown->focusWidget() ? shown->focusWidget()->objectName().toStdString() : "");
        EXPECT_TRUE(shown->isVisible());
        last->setText(QStringLiteral("Bakerson"));
        ok->click();
    });
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "First Name is a required field.", "Last Name is a required field.",
                            "The entered values will result in a conflict with an existing license server user."}));
    EXPECT_EQ(focused, (std::vector<std::string>{"m_lineFirstName", "m_lineLastName", "m_lineFirstName"}));
    EXPECT_EQ(nameRow.m_nResolution, kResolutionEdited);
    // Only the names were edited, yet the username is stored as well. An edited row therefore
    // holds a complete set of the three values.
    EXPECT_STREQ(nameRow.m_strEditedUsername.GetSafeStringPtr(), "dave");
    EXPECT_STREQ(nameRow.m_strEditedFirstName.GetSafeStringPtr(), "Bob");
    EXPECT_STREQ(nameRow.m_strEditedLastName.GetSafeStringPtr(), "Bakerson");
}

// ---- conflict dialog and the conversion rules ---------------------------------

// The server users of the rule tests, against ConflictSample's directory.
CSCMUser* ServerUser(const char* login, const char* first, const char* last, uint32_t id);

TEST_F(FrontendTest, ConflictDialogFormAndTexts)
{
    ConflictSample sample;
    CSCMUserList servers;
    servers.AddSCMUserToList(ServerUser("bbaker", "Bob", "Baker", 1));  // a match: hidden
    servers.AddSCMUserToList(ServerUser("bob", "Bob", "Smith", 2));     // a login conflict
    CVKUserList output;
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    // The list of server users is required. The security groups are not: the next call passes null
    // for them and succeeds.
    EXPECT_FALSE(dialog.InitializeUserLists(nullptr, &sample.directory, &output, nullptr, CKRString("/tmp")));
    ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("UserConflictResolution"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("User Conflict Resolution"));
    EXPECT_EQ(dialog.minimumSize(), QSize(825, 200));
    ExpectAccessibleNames(&dialog);
    auto* list = Child<QTreeWidget>(&dialog, "m_listUserConflictList");
    QStringList headers;
    for (int i = 0; i < list->columnCount(); ++i)
        headers.append(list->headerItem()->text(i));
    EXPECT_EQ(headers, (QStringList{"Username", "First Name", "Last Name", "Conflict", "Resolution"}));
    const std::pair<int, const char*> kinds[] = {
        {0, "<none>"}, {1, "Match"}, {2, "Username"}, {3, "First Name/Last Name"}};
    // The return value says whether the kind is a conflict that must be resolved: false for none
    // and match, true for the username and the name conflict. The text is filled in for all four.
    for (const auto& [kind, text] : kinds) {
        QString expanded;
        EXPECT_EQ(dialog.ExpandConflictType(kind, expanded), kind >= 2);
        EXPECT_EQ(expanded, QString::fromLatin1(text));
    }
    // The index is the resolution's code, so the order of these texts must follow the codes.
    const char* const resolutions[] = {"<none>", "Edited", "Merged", "Accept As Is", "Deleted"};
    for (int resolution = 0; resolution < 5; ++resolution) {
        QString expanded;
        dialog.ExpandResolutionType(resolution, expanded);
        EXPECT_EQ(expanded, QString::fromLatin1(resolutions[resolution]));
    }
    // Continue with the login conflict open is refused; the list keeps the
    // focus. With a row selected Tab goes list, Resolve, merge action,
    // Continue Conversion, Cancel.
    std::string refusal;
    // list is copied into the callback, since it is a plain pointer, while refusal is taken by
    // reference to bring the text out.
    WhenModalShown([&refusal, list](QWidget* shown) {
        // A match needs no decision, so its row is hidden, though it still has its place in the
        // list. The login conflict is therefore at index 1, not 0.
        EXPECT_TRUE(list->topLevelItem(0)->isHidden());
        EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Match"));
        EXPECT_FALSE(Child<QPushButton>(shown, "m_pushResolve")->isEnabled());
        WhenModalShown([&refusal](QWidget* box) {
            refusal = MessageText(box);
            EXPECT_GE(box->minimumWidth(), 400);
            QTest::keyClick(box, Qt::Key_Return);
        });
        Child<QPushButton>(shown, "m_pushContinue")->click();
        EXPECT_EQ(shown->focusWidget(), list);
        list->setCurrentItem(list->topLevelItem(1));
        EXPECT_TRUE(Child<QPushButton>(shown, "m_pushResolve")->isEnabled());
        // The merge action is a stop here because bbaker is a match and the action applies to such
        // users. Without a match the combo box is not shown.
        EXPECT_EQ(TabOrder(list, 5), (QStringList{"m_listUserConflictList", "m_pushResolve", "m_comboMergeAction",
                                                  "m_pushContinue", "m_pushCancel"}));
        Child<QPushButton>(shown, "m_pushCancel")->click();
    });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_EQ(refusal, "All username and first name/last name conflicts must be resolved before continuing with "
                       "the conversion.");
    // Cancelling must leave the output list as it was, with no user converted halfway.
    EXPECT_EQ(output.GetCount(), 0u);
}

// Makes a server user whose notes, groups, tracker name and working folders are the same for every
// caller. The expected notes and log texts in the tests below spell these values out, so a change
// here has to be made there too. The object is new; the caller puts it in a list or in a
// unique_ptr.
CSCMUser* ServerUser(const char* login, const char* first, const char* last, uint32_t id)
{
    auto* user = new CSCMUser;
    user->m_nDBRecordID = id;
    user->m_strLoginName = login;
    user->m_strFirstName = first;
    user->m_strLastName = last;
    user->m_strPassword = "server-pw";
    user->m_strNotes = "S notes";
    user->m_strKRProUserName = "tracker";
    // Group 2 is put before group 1 on purpose to be seen: the log must give "Developers,
    // Administrators", the order of this list and not that of the ids.
    user->m_aSecurityGroupIDs.CopyListFromCommaSepString(CKRString("2,1"));
    user->m_workingDirs.AddSCMWorkingDirListObjToList(
        new CSCMWorkingDirListObj(CKRString("Main"), 0, CKRString("ws"), CKRString("/w/a"), true), false, false);
    user->m_workingDirs.AddSCMWorkingDirListObjToList(
        new CSCMWorkingDirListObj(CKRString("Main/sub"), 0, CKRString("ws"), CKRString("/w/b"), true), false, false);
    return user;
}

TEST_F(FrontendTest, ConflictDialogMergeRules)
{
    // Each merge action on a directory user with and without names and
    // notes: the names, flags and notes the saved record gets.
    struct Case
    {
        int action;
        const char* first;  // directory user's names and notes
        const char* last;
        const char* notes;
        const char* serverFirst;
        const char* serverLast;
        const char* expectFirst;
        const char* expectLast;
        const char* expectNotes;  // after the common head
    };
    // Action 0 keeps the directory's data and notes down the server's. Action 1 takes from the
    // server only what the directory lacks: an empty first name becomes Bob, and no note is
    // written for it because nothing was lost. Action 2 takes the server's data and notes down the
    // directory's; with no server names it falls back to "SCMConverted" and the login.
    const Case cases[] = {
        {0, "Robert", "Baker", "LS notes", "Bob", "Smith", "Robert", "Baker",
         "LS notes|From Drevanta SCM database First Name: Bob\nFrom Drevanta SCM database Last Name: Smith\n"
         "From Drevanta SCM database Notes: S notes\n"},
        {1, "", "Baker", "", "Bob", "Smith", "Bob", "Baker",
         "S notes|From Drevanta SCM database Last Name: Smith\n"},
        {1, "Robert", "", "LS notes", "Bob", "Smith", "Robert", "Smith",
         "LS notes|From Drevanta SCM database First Name: Bob\nFrom Drevanta SCM database Notes: S notes\n"},
        {2, "Robert", "Baker", "LS notes", "", "", "SCMConverted", "bob",
         "S notes|From license server database First Name: Robert\nFrom license server database Last Name: "
         "Baker\nFrom license server database Notes: LS notes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
        CVKUser directoryUser;
        directoryUser.m_strLoginName = "bob";
        directoryUser.m_strFirstName = c.first;
        directoryUser.m_strLastName = c.last;
        directoryUser.m_strNotes = c.notes;
        // Customer but not active: the opposite of what action 2 must leave, so both flags show
        // which side won.
        directoryUser.m_bCustomer = 1;
        directoryUser.m_bActive = 0;
        std::unique_ptr<CSCMUser> server(ServerUser("bob", c.serverFirst, c.serverLast, 5));
        // The notes go in with a text already in them, to show that the merge adds its lines
        // behind it instead of replacing it.
        CKRString notes("HEAD|");
        ASSERT_TRUE(dialog.MergeSCMAndLSUserRecords(c.action, server.get(), &directoryUser, notes));
        EXPECT_STREQ(directoryUser.m_strFirstName.GetSafeStringPtr(), c.expectFirst);
        EXPECT_STREQ(directoryUser.m_strLastName.GetSafeStringPtr(), c.expectLast);
        std::string expected(c.expectNotes);
        // Turns the table's short form into the full notes. "S notes|From ..." first becomes "S
        // notes|HEAD|From ..." and then, with the first bar removed, "S notesHEAD|From ...": the
        // kept notes, the text passed in, the lines added by the merge.
        expected.insert(expected.find('|') + 1, "HEAD|");
        expected.erase(expected.find('|'), 1);
        EXPECT_EQ(std::string(directoryUser.m_strNotes.GetSafeStringPtr()), expected);
        // The customer flag survives only action 0. The active flag is the server user's only with
        // action 2; the other two actions keep the directory's 0.
        EXPECT_EQ(directoryUser.m_bCustomer, c.action == 0 ? 1 : 0);
        EXPECT_EQ(directoryUser.m_bActive, c.action == 2 ? 1 : 0);
    }
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    CVKUser user;
    CKRString notes;
    // The merge actions are 0 to 2; a call with 3, here also without a server user, is refused.
    EXPECT_FALSE(dialog.MergeSCMAndLSUserRecords(3, nullptr, &user, notes));
}

TEST_F(FrontendTest, ConflictDialogDeletesUsersIntoTheLog)
{
    // Two deleted users: two texts in the log, in order; both taken out of
    // the working list, the one with the same name in other case kept.
    fs::create_directory(Path("temp"));
    ConflictSample sample;
    CSCMUserList servers;
    servers.AddSCMUserToList(ServerUser("bob", "Bob", "Smith", 1));      // login conflict with bob
    servers.AddSCMUserToList(ServerUser("BOB", "Bobby", "Smith", 2));    // also with bob
    servers.AddSCMUserToList(ServerUser("Dave", "Dave", "Miller", 3));   // names of dmiller
    CSCMSecurityGroupList groups;
    // Ids 1 and 2 get the names the log has to show in place of the numbers in the users' group
    // lists.
    for (uint32_t id = 1; id <= 2; ++id) {
        auto* group = new CSCMSecurityGroup;
        group->m_nDBRecordID = id;
        group->m_strName = id == 1 ? "Administrators" : "Developers";
        groups.AddSCMSecurityGroupToList(group);
    }
    CVKUserList output;
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, &groups, Bytes(Path("temp"))));
    WhenModalShown([](QWidget* shown) {
        auto* list = Child<QTreeWidget>(shown, "m_listUserConflictList");
        EXPECT_FALSE(Child<QPushButton>(shown, "m_pushResolve")->isEnabled());
        ASSERT_EQ(list->topLevelItemCount(), 3);
        // BOB is in conflict with the directory's bob because logins are compared ignoring case.
        // Dave has a login of its own, but the names of dmiller.
        EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("Username"));
        EXPECT_EQ(list->topLevelItem(2)->text(3), QStringLiteral("First Name/Last Name"));
        // No user matches exactly: no merge action to choose.
        EXPECT_FALSE(Child<QComboBox>(shown, "m_comboMergeAction")->isVisible());
        // The last row is resolved before the first, yet the log checked below has bob before
        // Dave: the texts follow the list, not the order in which the rows were resolved.
        for (int row : {2, 0}) {
            list->setCurrentItem(list->topLevelItem(row));
            WhenModalShown([](QWidget* single) {
                Child<QRadioButton>(single, "m_radioDeleteUserInformation")->click();
                Child<QPushButton>(single, "m_pushOK")->click();
            });
            Child<QPushButton>(shown, "m_pushResolve")->click();
        }
        // With no row selected there is nothing to resolve, so the button must go off again after
        // having been on.
        list->clearSelection();
        EXPECT_FALSE(Child<QPushButton>(shown, "m_pushResolve")->isEnabled());
        list->setCurrentItem(list->topLevelItem(1));
        // OK without another choice takes what a login conflict opens on, which is merging with
        // the directory user.
        WhenModalShown([](QWidget* single) { Child<QPushButton>(single, "m_pushOK")->click(); });
        Child<QPushButton>(shown, "m_pushResolve")->click();
        Child<QPushButton>(shown, "m_pushContinue")->click();
    });
    EXPECT_EQ(dialog.exec(), 1);
    ASSERT_EQ(servers.GetCount(), 1u);
    // This is the user created as BOB, id 2. The merge gave it the directory's spelling of the
    // login, so the text alone would look like the deleted bob; the id checked below tells them
    // apart.
    EXPECT_STREQ(servers.FetchSCMUserAt(1)->m_strLoginName.GetSafeStringPtr(), "bob");  // merged into bob
    ASSERT_EQ(output.GetCount(), 1u);
    ASSERT_EQ(dialog.CarriedUsers().size(), 1u);
    EXPECT_EQ(dialog.CarriedUsers()[0].first->GetDBRecordID(), 2u);
    // Read in binary so that line ends are compared as written. Each deleted user's text ends with
    // an empty line, which separates it from the next.
    std::ifstream in(Path("temp/DeletedDrevantaSCMUsersOnCoversion.log"), std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(),
              "Username: bob\nFirst Name: Bob\nLast Name: Smith\nNotes: S notes\nActive: Yes\n"
              "Security groups: Developers, Administrators\nKelmaring Pro username: tracker\n"
              "Working directories: /w/a, /w/b\n\n"
              "Username: Dave\nFirst Name: Dave\nLast Name: Miller\nNotes: S notes\nActive: Yes\n"
              "Security groups: Developers, Administrators\nKelmaring Pro username: tracker\n"
              "Working directories: /w/a, /w/b\n\n");
}

TEST_F(FrontendTest, ADeletedUserTheLogCannotTakeIsNotDeleted)
{
    // The deleted-users log is all that is kept of a deleted user: when it
    // cannot be opened or written, the user stays and the conversion of
    // the users fails.
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> fault;
    };
    // The first case does nothing, so the folder does not exist and the log cannot be opened. The
    // second creates the folder and makes the first write to the log fail with EIO, so opening
    // works and writing does not.
    const Case cases[] = {
        {"the log's folder is missing", [](const std::string&) {}},
        {"the log cannot be written",
         [](const std::string& folder) {
             fs::create_directory(folder);
             CKRFileFaults::FailNth(CKRFileFaults::kWrite, 1, EIO, folder + "/DeletedDrevantaSCMUsersOnCoversion.log");
         }},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // temp1 for the first case and temp2 for the second. A shared folder would exist for a
        // later case and could hide the missing one.
        const std::string folder = Path("temp" + std::to_string(++run));
        // Lives for one turn of the loop and is set up before the fault is.
        CKRFileFaultsScope faults;
        c.fault(folder);
        ConflictSample sample;
        CSCMUserList servers;
        servers.AddSCMUserToList(ServerUser("bob", "Bob", "Smith", 1));
        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
        // A missing log folder is no reason to refuse the lists; the failure shows up only when
        // the conversion writes the log.
        ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, Bytes(folder)));
        WhenModalShown([](QWidget* shown) {
            auto* list = Child<QTreeWidget>(shown, "m_listUserConflictList");
            list->setCurrentItem(list->topLevelItem(0));
            WhenModalShown([](QWidget* single) {
                Child<QRadioButton>(single, "m_radioDeleteUserInformation")->click();
                Child<QPushButton>(single, "m_pushOK")->click();
            });
            Child<QPushButton>(shown, "m_pushResolve")->click();
            Child<QPushButton>(shown, "m_pushContinue")->click();
        });
        // The conflict was resolved, so Continue is not refused with a message. The dialog ends
        // with 0 instead, the same result as Cancel, and the server user is still in the list with
        // nobody carried over.
        EXPECT_EQ(dialog.exec(), 0);
        ASSERT_EQ(servers.GetCount(), 1u);
        EXPECT_STREQ(servers.FetchSCMUserAt(1)->m_strLoginName.GetSafeStringPtr(), "bob");
        EXPECT_TRUE(dialog.CarriedUsers().empty());
    }
}

}  // namespace

namespace {

// Resolves the row of login through Resolve, with the single-conflict
// dialog answered by act.
void ResolveRow(QWidget* dialog, const char* login, std::function<void(QWidget*)> act)
{
    // Goes the way a user does: select the row, press Resolve, answer the dialog. act must close
    // the single-conflict dialog, because the click on Resolve returns only then.
    auto* list = Child<QTreeWidget>(dialog, "m_listUserConflictList");
    // The match is exact in case and blanks, so "carl" does not find CARL and "alice" does not
    // find "alice ". Hidden rows are found as well. The login is read as Latin-1, so callers pass
    // plain ASCII.
    const QList<QTreeWidgetItem*> found = list->findItems(QString::fromLatin1(login), Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1) << login;
    list->setCurrentItem(found.first());
    WhenModalShown(std::move(act));
    Child<QPushButton>(dialog, "m_pushResolve")->click();
}

// Presses Continue Conversion; with refused, the refusal's text (the
// dialog stays), else "" when the dialog closed.
std::string ContinueConversion(QWidget* dialog, bool refused)
{
    // A caller has to know beforehand whether the conversion will be refused: the answer to the
    // message box must be ready before the click, and without a box there must be none waiting.
    // Whether the dialog is still visible is then checked against that.
    std::string refusal;
    if (refused)
        WhenModalShown([&refusal](QWidget* box) {
            refusal = MessageText(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
    Child<QPushButton>(dialog, "m_pushContinue")->click();
    EXPECT_EQ(dialog->isVisible(), refused);
    return refusal;
}

// Types as a user would: select, delete, then key by key. setText() would change the field without
// the textEdited signal that typing sends.
void TypeInto(QLineEdit* field, const std::string& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, QString::fromStdString(text));
}

void PressOK(QWidget* single)
{
    Child<QPushButton>(single, "m_pushOK")->click();
}

}  // namespace

TEST_F(FrontendTest, LoginsThatDifferOnlyInCaseEndAsOneRecordEach)
{
    // Both logins appear as the server has them, then the one username they would share.
    const std::string clash = "The users carl and CARL would both have the username carl in the license server "
                              "database, which compares usernames ignoring case and blanks at either end. Resolve "
                              "one of them another way before continuing with the conversion.";
    {
        // Nobody in the directory has the login: both server users are
        // Username conflicts; one keeps it, the other is renamed.
        ConflictSample sample;
        CSCMUserList servers;
        servers.AddSCMUserToList(ServerUser("carl", "Carl", "Smith", 1));
        // The two Carls differ in their last names, so the login is their only conflict.
        servers.AddSCMUserToList(ServerUser("CARL", "Carl", "Jones", 2));
        servers.AddSCMUserToList(ServerUser("zoe", "Zoe", "Quinn", 3));
        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
        ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
        std::vector<std::string> refusals;
        WhenModalShown([&](QWidget* shown) {
            auto* list = Child<QTreeWidget>(shown, "m_listUserConflictList");
            // Collects only the visible rows. zoe has no conflict and is hidden, so two rows are
            // expected for three users.
            std::vector<std::string> rows;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (!list->topLevelItem(i)->isHidden())
                    rows.push_back(list->topLevelItem(i)->text(0).toStdString() + "/" +
                                   list->topLevelItem(i)->text(3).toStdString());
            EXPECT_EQ(rows, (std::vector<std::string>{"carl/Username", "CARL/Username"}));
            // The first of three tries: the rows are still open, so this gets the general refusal
            // and not the one about carl and CARL.
            refusals.push_back(ContinueConversion(shown, true));
            // Each kept as it is: the other server user is shown, the
            // username can be edited, there is nobody to merge with.
            for (const char* login : {"carl", "CARL"})
                ResolveRow(shown, login, [login](QWidget* single) {
                    EXPECT_EQ(Child<QLabel>(single, "m_textHeader")->text(),
                              QStringLiteral("Another user of the Drevanta SCM database has the same username "
                                             "(usernames are compared ignoring case and blanks at either end):"));
                    // Neither user is in the directory, so the dialog shows the other server user:
                    // CARL when carl is resolved, and the reverse.
                    EXPECT_EQ(Child<QLabel>(single, "m_textUsername")->text().toStdString(),
                              std::string(login) == "carl" ? "CARL" : "carl");
                    EXPECT_TRUE(Child<QRadioButton>(single, "m_radioEditUserInformation")->isChecked());
                    EXPECT_FALSE(Child<QRadioButton>(single, "m_radioMergeUserInformation")->isEnabled());
                    EXPECT_TRUE(Child<QLineEdit>(single, "m_lineUsername")->isEnabled());
                    PressOK(single);
                });
            // The edit button was checked, but nothing was changed. Such an OK counts as accepted
            // as it is, not as edited.
            EXPECT_EQ(list->topLevelItem(1)->text(4), QStringLiteral("Accept As Is"));
            // Now both rows are resolved, but both users would keep a login that is the same in
            // the directory. The check on Continue looks at the result of all rows together, which
            // no single row can do.
            refusals.push_back(ContinueConversion(shown, true));
            ResolveRow(shown, "CARL", [](QWidget* single) {
                TypeInto(Child<QLineEdit>(single, "m_lineUsername"), "carl2");
                PressOK(single);
            });
            EXPECT_EQ(list->topLevelItem(1)->text(4), QStringLiteral("Edited"));
            refusals.push_back(ContinueConversion(shown, false));
        });
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_EQ(refusals, (std::vector<std::string>{"All username and first name/last name conflicts must be "
                                                      "resolved before continuing with the conversion.",
                                                      clash, ""}));
        // The server user's login is changed along with the record, so the left side reads carl2
        // as well. The order is that of the server list, and zoe comes along without a row to
        // resolve.
        std::vector<std::string> logins;
        for (const auto& [server, record] : dialog.CarriedUsers())
            logins.push_back(std::string(server->m_strLoginName.GetSafeStringPtr()) + "=" +
                             record->m_strLoginName.GetSafeStringPtr());
        EXPECT_EQ(logins, (std::vector<std::string>{"carl=carl", "carl2=carl2", "zoe=zoe"}));
    }
    {
        // The directory has the login: both server users may merge with
        // that user, but only one of them can.
        ConflictSample sample;
        sample.AddDirectoryUser("carl", "Carl", "Smith", nullptr);
        CSCMUserList servers;
        servers.AddSCMUserToList(ServerUser("carl", "Carl", "Smith", 1));  // alone, a match
        servers.AddSCMUserToList(ServerUser("CARL", "Carl", "Jones", 2));
        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
        ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
        std::vector<std::string> refusals;
        WhenModalShown([&](QWidget* shown) {
            // Both rows open on merge, and each is accepted by itself. That two users now aim at
            // one directory record comes out only on Continue.
            for (const char* login : {"carl", "CARL"})
                ResolveRow(shown, login, [](QWidget* single) {
                    EXPECT_TRUE(Child<QRadioButton>(single, "m_radioMergeUserInformation")->isChecked());
                    EXPECT_EQ(Child<QLabel>(single, "m_textHeader")->text(),
                              QStringLiteral("The license server contains the following user information:"));
                    PressOK(single);
                });
            refusals.push_back(ContinueConversion(shown, true));
            ResolveRow(shown, "CARL", [](QWidget* single) {
                Child<QRadioButton>(single, "m_radioDeleteUserInformation")->click();
                PressOK(single);
            });
            refusals.push_back(ContinueConversion(shown, false));
        });
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_EQ(refusals, (std::vector<std::string>{clash, ""}));
        ASSERT_EQ(dialog.CarriedUsers().size(), 1u);
        // The record is the directory's own carl, added behind the three users of the sample and
        // therefore number 4; no new one was made.
        EXPECT_EQ(dialog.CarriedUsers()[0].second->GetDBRecordID(), 4u);
        ASSERT_EQ(servers.GetCount(), 1u);
        EXPECT_STREQ(servers.FetchSCMUserAt(1)->m_strLoginName.GetSafeStringPtr(), "carl");
    }
}

namespace {

// Each row of the conflict list: login "/" conflict kind, "/hidden" when hidden.
std::vector<std::string> ConflictRows(QWidget* shown)
{
    // Hidden rows are listed too, with a mark, so a test can see how users without an open
    // conflict were classed.
    auto* list = Child<QTreeWidget>(shown, "m_listUserConflictList");
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back(list->topLevelItem(i)->text(0).toStdString() + "/" +
                       list->topLevelItem(i)->text(3).toStdString() +
                       (list->topLevelItem(i)->isHidden() ? "/hidden" : ""));
    return rows;
}

// Each carried user: server login "=" directory login "#" record id.
std::vector<std::string> CarriedLogins(const CSCMUserConflictResolutionDlg& dialog)
{
    // Shows in one text which record a server user ended in: "dora=dora#4" is the directory's
    // record 4.
    std::vector<std::string> logins;
    for (const auto& [server, record] : dialog.CarriedUsers())
        logins.push_back(std::string(server->m_strLoginName.GetSafeStringPtr()) + "=" +
                         record->m_strLoginName.GetSafeStringPtr() + "#" + std::to_string(record->GetDBRecordID()));
    return logins;
}

}  // namespace

TEST_F(FrontendTest, LoginsEqualButForBlanksAreOneLoginAndABlankLoginNeedsANewOne)
{
    // The directory keeps a login without the blanks at its ends: "alice"
    // and "alice " are one login, " dora" is the directory's dora, and a
    // login of blanks only would be no login at all.
    ConflictSample sample;
    // Becomes record 4. The server's " dora" has the same names, so once the blank is ignored it
    // is a full match.
    sample.AddDirectoryUser("dora", "Dora", "Diaz", nullptr);
    CSCMUserList servers;
    servers.AddSCMUserToList(ServerUser("alice", "Alice", "Archer", 1));
    servers.AddSCMUserToList(ServerUser("alice ", "Alice", "Other", 2));
    servers.AddSCMUserToList(ServerUser(" dora", "Dora", "Diaz", 3));
    servers.AddSCMUserToList(ServerUser("   ", "Blank", "User", 4));
    servers.AddSCMUserToList(ServerUser("zoe", "Zoe", "Quinn", 5));
    CVKUserList output;
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
    std::vector<std::string> refusals;
    std::string blankRefusal;
    WhenModalShown([&](QWidget* shown) {
        const std::vector<std::string> rows = ConflictRows(shown);
        // The list shows the logins as the server has them, blanks included, though they are
        // compared without them.
        EXPECT_EQ(rows, (std::vector<std::string>{"alice/Username", "alice /Username", " dora/Match/hidden",
                                                  "   /Username", "zoe/<none>/hidden"}));
        // Both alices kept as they are would be one login.
        for (const char* login : {"alice", "alice "})
            ResolveRow(shown, login, [](QWidget* single) {
                EXPECT_TRUE(Child<QLineEdit>(single, "m_lineUsername")->isEnabled());
                PressOK(single);
            });
        // The blank login: only a new one (or deleting the user) will do.
        ResolveRow(shown, "   ", [&blankRefusal](QWidget* single) {
            EXPECT_EQ(Child<QLabel>(single, "m_textHeader")->text(),
                      QStringLiteral("This user's username holds only blanks; the license server database needs a "
                                     "username. Enter a new one:"));
            EXPECT_TRUE(Child<QRadioButton>(single, "m_radioEditUserInformation")->isChecked());
            EXPECT_FALSE(Child<QRadioButton>(single, "m_radioMergeUserInformation")->isEnabled());
            EXPECT_TRUE(Child<QLineEdit>(single, "m_lineUsername")->isEnabled());
            WhenModalShown([&blankRefusal](QWidget* box) {
                blankRefusal = MessageText(box);
                QTest::keyClick(box, Qt::Key_Return);
            });
            PressOK(single);
            EXPECT_TRUE(single->isVisible());
            TypeInto(Child<QLineEdit>(single, "m_lineUsername"), " blanky ");
            PressOK(single);
        });
        refusals.push_back(ContinueConversion(shown, true));
        ResolveRow(shown, "alice ", [](QWidget* single) {
            TypeInto(Child<QLineEdit>(single, "m_lineUsername"), "alice2");
            PressOK(single);
        });
        refusals.push_back(ContinueConversion(shown, false));
    });
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(blankRefusal, "Username is a required field.");
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            "The users alice and alice  would both have the username alice in the license server "
                            "database, which compares usernames ignoring case and blanks at either end. Resolve one "
                            "of them another way before continuing with the conversion.",
                            ""}));
    // 4294967295, the largest 32-bit value, is the id of a record that is new and not from the
    // directory; only dora has a directory id. The logins have lost their blanks on both sides of
    // the "=".
    const std::vector<std::string> logins = CarriedLogins(dialog);
    EXPECT_EQ(logins, (std::vector<std::string>{"alice=alice#4294967295", "alice2=alice2#4294967295", "dora=dora#4",
                                                "blanky=blanky#4294967295", "zoe=zoe#4294967295"}));
}

TEST_F(FrontendTest, LoginsThatDifferAboveTheBasicPlaneAreDifferentUsers)
{
    // "dora" with U+1F600 and with U+1F601 are two logins, as are "q" with
    // U+1F601 and with U+1F602: no conflict, each user keeps its own.
    ConflictSample sample;
    // The logins here differ only in their last character. In UTF-16 such a character is a pair of
    // units, D83D DE00 against D83D DE01, so the first unit is the same and a comparison that
    // stopped there would take two users for one.
    sample.AddDirectoryUser("dora\xF0\x9F\x98\x80", "Dora", "Smile", nullptr);
    CSCMUserList servers;
    servers.AddSCMUserToList(ServerUser("dora\xF0\x9F\x98\x81", "Dora", "Grin", 1));
    servers.AddSCMUserToList(ServerUser("q\xF0\x9F\x98\x81", "Quinn", "One", 2));
    servers.AddSCMUserToList(ServerUser("q\xF0\x9F\x98\x82", "Quinn", "Two", 3));
    CVKUserList output;
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
    WhenModalShown([&](QWidget* shown) {
        const std::vector<std::string> rows = ConflictRows(shown);
        EXPECT_EQ(rows, (std::vector<std::string>{"dora\xF0\x9F\x98\x81/<none>/hidden",
                                                  "q\xF0\x9F\x98\x81/<none>/hidden",
                                                  "q\xF0\x9F\x98\x82/<none>/hidden"}));
        EXPECT_EQ(ContinueConversion(shown, false), "");
    });
    EXPECT_EQ(dialog.exec(), 1);
    const std::vector<std::string> logins = CarriedLogins(dialog);
    EXPECT_EQ(logins, (std::vector<std::string>{"dora\xF0\x9F\x98\x81=dora\xF0\x9F\x98\x81#4294967295",
                                                "q\xF0\x9F\x98\x81=q\xF0\x9F\x98\x81#4294967295",
                                                "q\xF0\x9F\x98\x82=q\xF0\x9F\x98\x82#4294967295"}));
}

TEST_F(FrontendTest, LoginsTheIgnoreCaseFoldKeepsApartAreDifferentUsers)
{
    // The directory folds each upper-case letter to its lower-case form, so
    // a dotless i, a long s, the micro sign and a final sigma are letters
    // of their own: no server user here is the directory user beside it.
    const struct
    {
        // The UTF-8 bytes of two logins that must stay apart. The letters of a pair share one
        // upper-case form, dotless i and i both giving I, so comparing in upper case would join
        // them. "\xC5\xBF" and "am" are separate literals because the "a" would otherwise be read
        // as another hex digit.
        const char* server;
        const char* directory;
    } pairs[] = {
        {"adm\xC4\xB1n", "admin"},                                                          // dotless i
        {"\xC5\xBF" "am", "sam"},                                                           // long s
        {"\xC2\xB5x", "\xCE\xBCx"},                                                       // micro sign, mu
        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83"},  // final sigma
    };
    ConflictSample sample;
    CSCMUserList servers;
    std::vector<std::string> expectedRows, expectedLogins;
    int id = 1;
    for (const auto& pair : pairs) {
        // The login doubles as the last name and the first names differ, so the names cannot cause
        // a conflict and the login alone decides.
        sample.AddDirectoryUser(pair.directory, "Dir", pair.directory, nullptr);
        servers.AddSCMUserToList(ServerUser(pair.server, "Server", pair.server, id++));
        expectedRows.push_back(std::string(pair.server) + "/<none>/hidden");
        // The server's spelling must come through unchanged, in a new record and not in that of
        // the directory user beside it.
        expectedLogins.push_back(std::string(pair.server) + "=" + pair.server + "#4294967295");
    }
    CVKUserList output;
    CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
    ASSERT_TRUE(dialog.InitializeUserLists(&servers, &sample.directory, &output, nullptr, CKRString("/tmp")));
    WhenModalShown([&](QWidget* shown) {
        EXPECT_EQ(ConflictRows(shown), expectedRows);
        EXPECT_EQ(ContinueConversion(shown, false), "");
    });
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(CarriedLogins(dialog), expectedLogins);
}

TEST_F(FrontendTest, ADisabledServerUserStaysADisabledDirectoryUser)
{
    // The account state of the record each way makes: a new record and
    // merge action 2 take the server user's, actions 0 and 1 keep the
    // directory user's.
    struct Case
    {
        int resolution;
        int mergeAction;
        uint8_t serverActive;
        uint8_t directoryActive;
        uint8_t expected;
    };
    // The first row accepts a disabled server user beside an active directory user, 0 and 1, and
    // expects 0 in the new record. The sixth merges the same two with action 0 and expects 1,
    // because the directory user's state is kept.
    const Case cases[] = {
        {kResolutionAccepted, 0, 0, 1, 0}, {kResolutionAccepted, 0, 1, 0, 1}, {kResolutionEdited, 0, 0, 1, 0},
        {kResolutionMerged, 2, 0, 1, 0},   {kResolutionMerged, 2, 1, 0, 1},   {kResolutionMerged, 0, 0, 1, 1},
        {kResolutionMerged, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // The state is turned into an int because a uint8_t would be printed as a character, and 0
        // would be unreadable.
        SCOPED_TRACE(testing::Message() << c.resolution << "/" << c.mergeAction << "/" << int(c.serverActive));
        ConflictSample sample;
        sample.directory.FetchCVKUserAt(1)->m_bActive = c.directoryActive;
        std::unique_ptr<CSCMUser> server(ServerUser("bob", "Bob", "Smith", 9));
        server->m_bActive = c.serverActive;
        // No server users are given to the dialog. It is never shown; the row is built by hand and
        // passed straight to ConvertUser.
        CSCMUserList none;
        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(nullptr, nullptr);
        ASSERT_TRUE(dialog.InitializeUserLists(&none, &sample.directory, &output, nullptr, CKRString("/tmp")));
        CSCMUserConflictItem row(server.get(), sample.directory.FetchCVKUserAt(1), kNameConflictUsername);
        row.m_nResolution = c.resolution;
        row.m_nMergeAction = c.mergeAction;
        // The edited values are filled in for all cases, so one way of building the row serves
        // every resolution.
        row.m_strEditedUsername = "bob2";
        row.m_strEditedFirstName = "Bobby";
        row.m_strEditedLastName = "Smith";
        ASSERT_TRUE(dialog.ConvertUser(&row));
        ASSERT_EQ(output.GetCount(), 1u);
        // The output holds one record whichever way was taken, merged or new, so the same check
        // fits all cases.
        EXPECT_EQ(output.FetchCVKUserAt(1)->m_bActive, c.expected);
    }
}
