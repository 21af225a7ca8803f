/*
 * Turns the server's users into user directory records for a conversion, asking the user where the
 * two sides disagree. InitializeUserLists comes first and makes a tree row for every non-null
 * server user; rows that need no decision are hidden but still converted. The visible rows are
 * resolved one by one through CSCMResolveConflictDlg. accept then checks that no conflict is open
 * and that no two users end with one login, and hands the rows to ConvertUser, which adds new or
 * merged records to the output list or logs and removes deleted users.
 */
#include "SCMUserConflictResolutionDlg.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRPath.h"
#include "SCMAnalyzer.h"
#include "SCMResolveConflictDlg.h"
#include "SCMSecurityGroup.h"
#include "SCMUser.h"
#include "VKQtFunctions.h"
#include "VKUserList.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

const char* const cszEOL = "\n";
const char* const cszFromSCM = "From Drevanta SCM database ";
const char* const cszFromLS = "From license server database ";
const char* const cszDeletedUsersLogName = "DeletedDrevantaSCMUsersOnCoversion.log";

QString FromBytes(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr(), static_cast<int>(text.GetLength()));
}

// notes += prefix + caption + value + EOL
void NoteLine(CKRString& notes, const char* prefix, const char* caption, const CKRString& value)
{
    // Nothing is put between the parts, so prefix and caption must bring their own blanks and
    // colon.
    notes += prefix;
    notes += caption;
    notes += value;
    notes += cszEOL;
}

// Returns a reference to one of its arguments. With a temporary as fallback the result must be
// copied in the same statement, as the callers here do.
const CKRString& OrElse(const CKRString& value, const CKRString& fallback)
{
    return value.IsEmpty() ? fallback : value;
}

// The names of the user's groups in the order of its group ids.
CKRString GroupNames(const CSCMUser& user, const CSCMSecurityGroupList* groups)
{
    CKRString names;
    if (groups == nullptr)
        return names;
    CKRString ids;
    // The ids come as text and are split at the commas: for "3,12" the loop reads 3 up to index 1,
    // then takes the end of the text as the last comma and reads 12.
    user.m_aSecurityGroupIDs.CopyListToCommaSepString(ids);
    const std::string text(ids.GetSafeStringPtr(), ids.GetLength());
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const unsigned long id = std::strtoul(text.substr(start, comma - start).c_str(), nullptr, 10);
        CKRString name;
        // An id without a group is skipped. The separator depends on the names collected so far,
        // so a skipped first id leaves no leading comma.
        if (groups->GetGroupNameBasedonID(static_cast<unsigned int>(id), name)) {
            if (!names.IsEmpty())
                names += ", ";
            names += name;
        }
        start = comma + 1;
    }
    return names;
}

CKRString WorkingDirectories(const CSCMUser& user)
{
    CKRString directories;
    // Positions run from 1 to GetCount inclusive; an empty list gives an empty text.
    for (unsigned int i = 1; i <= user.m_workingDirs.GetCount(); ++i) {
        const CSCMWorkingDirListObj* entry = user.m_workingDirs.FetchSCMWorkingDirListObjAt(i);
        if (entry == nullptr)
            continue;
        if (i > 1)
            directories += ", ";
        directories += entry->m_strWorkingDir;
    }
    return directories;
}

// The login a row's server user ends with, or null when it is deleted.
// Rows of no conflict and of a match count with the resolution Continue
// Conversion gives them.
const CKRString* OutcomeLogin(const CSCMUserConflictItem& row)
{
    // Hidden rows get their resolution in accept's loop, which runs after the clash check, so it
    // is worked out here in advance. Both places must agree, or a clash would go unseen.
    int resolution = row.m_nResolution;
    if (row.m_nConflictType == kNameConflictNone)
        resolution = kResolutionAccepted;
    else if (row.m_nConflictType == kNameConflictSameUser)
        resolution = kResolutionMerged;
    switch (resolution) {
    case kResolutionDeleted:
        return nullptr;
    // A merged user takes over the directory user's login, as in ConvertUser. The returned pointer
    // leads into the row or one of its users and holds while they are unchanged.
    case kResolutionMerged:
        return row.m_pLSUser != nullptr ? &row.m_pLSUser->m_strLoginName : &row.m_pSCMUser->m_strLoginName;
    case kResolutionEdited:
        return &row.m_strEditedUsername;
    default:
        return &row.m_pSCMUser->m_strLoginName;
    }
}

bool LoginBefore(const CKRString& a, const CKRString& b)
{
    // MarkSameLoginRows and FindLoginClash both rest on this order: two logins count as equal when
    // neither comes before the other.
    return CompareLoginNames(a, b) < 0;
}

}  // namespace

// ---- CSCMUserConflictItem -----------------------------------------------------

CSCMUserConflictItem::CSCMUserConflictItem(CSCMUser* serverUser, CVKUser* matchedUser, int conflictKind)
    : m_pSCMUser(serverUser), m_pLSUser(matchedUser), m_nConflictType(conflictKind)
{
}

CSCMUserConflictItem::~CSCMUserConflictItem() = default;

// ---- the dialog ---------------------------------------------------------------

CSCMUserConflictResolutionDlg::CSCMUserConflictResolutionDlg(CSCMAnalyzer* engine, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_pAnalyzer(engine)
{
    setupUi(this);
    setModal(true);
}

CSCMUserConflictResolutionDlg::~CSCMUserConflictResolutionDlg() = default;

// Matches the server users against the directory and builds the rows. The lists are kept as
// pointers and must stay alive through accept, which uses them again.
bool CSCMUserConflictResolutionDlg::InitializeUserLists(CSCMUserList* serverUsers, CVKUserList* lsUsers,
                                                        CVKUserList* output, CSCMSecurityGroupList* groups,
                                                        const CKRString& tempFolder)
{
    // The groups are not tested: with null the log of a deleted user names no groups.
    if (serverUsers == nullptr || lsUsers == nullptr || output == nullptr)
        return false;
    try {
        m_pSCMUserList = serverUsers;
        m_pLSUserList = lsUsers;
        m_pOutputUserList = output;
        for (unsigned int i = 1; i <= serverUsers->GetCount(); ++i) {
            // Keeps the windows responding during a long scan.
            QCoreApplication::processEvents();
            CSCMUser* user = serverUsers->FetchSCMUserAt(i);
            if (user == nullptr)
                continue;
            int kind = kNameConflictNone;
            CVKUser* matched = lsUsers->FindNameConflictsForConversion(user->m_strLoginName, user->m_strFirstName,
                                                                       user->m_strLastName, kind);
            // A login of blanks only would be stored as no login: only a
            // new one (or deleting the user) resolves the row.
            const bool needsLogin = StoredLoginName(user->m_strLoginName).IsEmpty();
            // A blank login overrides whatever the search found. Without a matched user the
            // resolve dialog cannot offer a merge, which leaves a new login or deletion.
            if (needsLogin) {
                kind = kNameConflictUsername;
                matched = nullptr;
            }
            // A row without conflict gets no directory user, so a null pointer tells later code
            // that there is nobody to merge with.
            auto* item = new CSCMUserConflictItem(user, kind == kNameConflictNone ? nullptr : matched, kind);
            item->m_bNeedsLogin = needsLogin;
            QString conflictText;
            const bool shown = ExpandConflictType(kind, conflictText);
            item->setText(0, FromBytes(user->m_strLoginName));
            item->setText(1, FromBytes(user->m_strFirstName));
            item->setText(2, FromBytes(user->m_strLastName));
            item->setText(3, conflictText);
            item->setText(4, QStringLiteral("<none>"));
            m_listUserConflictList->addTopLevelItem(item);
            // Hiding takes effect on an item that is already in the tree, so this has to follow
            // addTopLevelItem. Hidden rows stay in the tree, where accept finds them.
            item->setHidden(!shown);
            // Match rows are hidden, yet their common merge action is chosen in the combo box;
            // this flag keeps that box visible.
            if (kind == kNameConflictSameUser)
                m_bMatched = true;
            if (shown)
                m_bConflicts = true;
        }
        // Compares the rows with one another, so it has to wait until the last one exists.
        MarkSameLoginRows();
        GetFullFilePathnameFromDirectoryAndFilename(tempFolder, CKRString(cszDeletedUsersLogName),
                                                    m_strDeletedUsersLog, '/');
        m_pSecurityGroups = groups;
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::InitializeUserLists", 0, nullptr, nullptr);
        return false;
    }
}

// A snapshot in tree order, hidden rows included. The tree owns the items, so callers must not
// delete them.
std::vector<CSCMUserConflictItem*> CSCMUserConflictResolutionDlg::Rows() const
{
    std::vector<CSCMUserConflictItem*> rows;
    for (int i = 0; i < m_listUserConflictList->topLevelItemCount(); ++i)
        if (auto* row = dynamic_cast<CSCMUserConflictItem*>(m_listUserConflictList->topLevelItem(i)))
            rows.push_back(row);
    return rows;
}

// Finds server users who share a login among themselves, which the search in the directory cannot
// show. Sorting brings equal logins together, and a run of two or more becomes a set of username
// conflicts.
void CSCMUserConflictResolutionDlg::MarkSameLoginRows()
{
    std::vector<CSCMUserConflictItem*> rows = Rows();
    // Rows without a login need a new one whatever the others hold.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const CSCMUserConflictItem* row) { return row->m_bNeedsLogin; }),
               rows.end());
    auto before = [](const CSCMUserConflictItem* a, const CSCMUserConflictItem* b) {
        return LoginBefore(a->m_pSCMUser->m_strLoginName, b->m_pSCMUser->m_strLoginName);
    };
    // Stable, so rows of one login stay in list order and the first of them becomes the partner of
    // the later ones.
    std::stable_sort(rows.begin(), rows.end(), before);
    // start and end enclose one login, end excluded. For ann, bob, BOB the first span is 0 to 1
    // and is passed over; the second is 1 to 3, so row 1 gets the user of row 2 as partner and row
    // 2 that of row 1.
    for (size_t start = 0; start < rows.size();) {
        size_t end = start + 1;
        while (end < rows.size() && !before(rows[start], rows[end]))
            ++end;
        for (size_t i = start; end - start > 1 && i < end; ++i) {
            CSCMUserConflictItem* row = rows[i];
            // The first row of a span points at the second and the others at the first, so no row
            // names itself as its partner.
            row->m_pSameLoginUser = rows[i == start ? start + 1 : start]->m_pSCMUser;
            // Only a directory user of this very login can be merged with.
            if (row->m_nConflictType != kNameConflictUsername && row->m_nConflictType != kNameConflictSameUser)
                row->m_pLSUser = nullptr;
            // Set after the test above, which still needs the old kind. In the other order a
            // directory user matched by first and last name would stay in the row, and the resolve
            // dialog would offer a merge with it.
            row->m_nConflictType = kNameConflictUsername;
            QString text;
            ExpandConflictType(kNameConflictUsername, text);
            row->setText(3, text);
            // A match row was hidden and would have been merged without asking; now that its login
            // is shared, the user has to decide.
            row->setHidden(false);
            m_bConflicts = true;
        }
        start = end;
    }
}

int CSCMUserConflictResolutionDlg::exec()
{
    // InitializeUserLists must have run by now, as the controls depend on the conflict and match
    // flags it sets.
    InitializeCtrls();
    return QDialog::exec();
}

void CSCMUserConflictResolutionDlg::InitializeCtrls()
{
    for (QPushButton* button : {m_pushResolve, m_pushContinue, m_pushCancel})
        SetQtMacSizeFix(button);
    // Stays disabled until slotItemchangedUserConflictList sees a selection.
    m_pushResolve->setEnabled(false);
    m_listUserConflictList->setEnabled(m_bConflicts);
    if (!m_bConflicts)
        m_textDescription->setText(QStringLiteral("There are no user conflicts between the users in the Drevanta SCM "
                                                  "database and the license server database that need to be "
                                                  "resolved."));
    // Without match rows the common merge action would apply to nobody, so a text takes its place.
    if (!m_bMatched) {
        m_textMergeAction->setText(QStringLiteral("No users matched with those in license server."));
        m_comboMergeAction->hide();
    }
    // Each column as wide as its texts; the resolution takes the rest.
    QHeaderView* header = m_listUserConflictList->header();
    for (int column = 0; column < header->count() - 1; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    // The longest merge action may need more than the form's width.
    resize(std::max(width(), layout()->minimumSize().width()), height());
    // The part above may run at each exec, but the connections below must be made once, or one
    // double click would open the resolve dialog twice.
    if (m_bControlsReady)
        return;
    m_bControlsReady = true;
    connect(m_pushResolve, &QPushButton::clicked, this, &CSCMUserConflictResolutionDlg::slotResolve);
    connect(m_listUserConflictList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { slotDoubleClickUserConflictList(item); });
    connect(m_listUserConflictList, &QTreeWidget::itemSelectionChanged, this,
            &CSCMUserConflictResolutionDlg::slotItemchangedUserConflictList);
    connect(m_pushContinue, &QPushButton::clicked, this, &CSCMUserConflictResolutionDlg::accept);
    connect(m_pushCancel, &QPushButton::clicked, this, &CSCMUserConflictResolutionDlg::reject);
}

// Returns whether the kind needs a decision by the user. The answer hides rows while the list is
// built and also keeps the resolve dialog from opening for the other kinds.
bool CSCMUserConflictResolutionDlg::ExpandConflictType(int kind, QString& text) const
{
    switch (kind) {
    case kNameConflictSameUser:
        text = QStringLiteral("Match");
        return false;
    case kNameConflictUsername:
        text = QStringLiteral("Username");
        return true;
    case kNameConflictName:
        text = QStringLiteral("First Name/Last Name");
        return true;
    default:
        text = QStringLiteral("<none>");
        return false;
    }
}

void CSCMUserConflictResolutionDlg::ExpandResolutionType(int resolution, QString& text) const
{
    switch (resolution) {
    case kResolutionEdited:
        text = QStringLiteral("Edited");
        break;
    case kResolutionMerged:
        text = QStringLiteral("Merged");
        break;
    case kResolutionAccepted:
        text = QStringLiteral("Accept As Is");
        break;
    case kResolutionDeleted:
        text = QStringLiteral("Deleted");
        break;
    default:
        text = QStringLiteral("<none>");
        break;
    }
}

void CSCMUserConflictResolutionDlg::slotItemchangedUserConflictList()
{
    m_pushResolve->setEnabled(!m_listUserConflictList->selectedItems().isEmpty());
}

// Goes through the double-click slot, so the button and a double click behave alike. If several
// rows are selected, the first one is taken.
void CSCMUserConflictResolutionDlg::slotResolve()
{
    const QList<QTreeWidgetItem*> selected = m_listUserConflictList->selectedItems();
    if (!selected.isEmpty())
        slotDoubleClickUserConflictList(selected.first());
}

void CSCMUserConflictResolutionDlg::slotDoubleClickUserConflictList(QTreeWidgetItem* item)
{
    auto* row = dynamic_cast<CSCMUserConflictItem*>(item);
    QString ignored;
    // The text is not needed here; the return value says whether the row can be resolved.
    if (row == nullptr || !ExpandConflictType(row->m_nConflictType, ignored))
        return;
    CSCMResolveConflictDlg dialog(nullptr);
    if (!dialog.InitializeUserConflictItem(row, m_pLSUserList))
        return;
    // The dialog has already written the resolution into the row, so just the text of the column
    // is left to do. A cancelled dialog changes neither.
    if (dialog.exec() == QDialog::Accepted) {
        QString text;
        ExpandResolutionType(row->m_nResolution, text);
        row->setText(4, text);
    }
}

// Looks for two server users who would end with the same login. The resolve dialog checks edited
// names against the directory alone, so an edit to the login of another server user, or two merges
// into one directory user, are caught here.
bool CSCMUserConflictResolutionDlg::FindLoginClash(const CSCMUser*& first, const CSCMUser*& second,
                                                   CKRString& login) const
{
    std::vector<std::pair<const CKRString*, const CSCMUser*>> outcomes;
    for (const CSCMUserConflictItem* row : Rows())
        if (const CKRString* outcome = OutcomeLogin(*row))
            outcomes.emplace_back(outcome, row->m_pSCMUser);
    // Once sorted, equal logins are neighbours, so comparing each with the one before it is
    // enough. If bob is kept and another user is edited to BOB, neither comes before the other and
    // the pair is reported.
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const auto& a, const auto& b) { return LoginBefore(*a.first, *b.first); });
    for (size_t i = 1; i < outcomes.size(); ++i) {
        if (LoginBefore(*outcomes[i - 1].first, *outcomes[i].first))
            continue;
        first = outcomes[i - 1].second;
        second = outcomes[i].second;
        login = *outcomes[i - 1].first;
        return true;
    }
    return false;
}

// Reads the stored values, so match rows and rows without conflict count under their final
// resolution once accept has gone through them.
unsigned int CSCMUserConflictResolutionDlg::CountResolution(int resolution) const
{
    unsigned int count = 0;
    for (const CSCMUserConflictItem* row : Rows())
        if (row->m_nResolution == resolution)
            ++count;
    return count;
}

// Match rows and rows without conflict are settled by accept itself, so they do not hold the
// conversion back.
bool CSCMUserConflictResolutionDlg::AllUserConflictsAreResolved() const
{
    for (int i = 0; i < m_listUserConflictList->topLevelItemCount(); ++i) {
        const auto* row = dynamic_cast<const CSCMUserConflictItem*>(m_listUserConflictList->topLevelItem(i));
        if (row != nullptr && !row->isHidden() &&
            (row->m_nConflictType == kNameConflictUsername || row->m_nConflictType == kNameConflictName) &&
            row->m_nResolution == kResolutionNone)
            return false;
    }
    return true;
}

// Both checks come before the first row is converted, because ConvertUser changes server users and
// lists and nothing here takes that back. A failed check leaves the dialog open with the rows
// unchanged.
void CSCMUserConflictResolutionDlg::accept()
{
    if (!AllUserConflictsAreResolved()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("User Conflict Resolution"),
                        QStringLiteral("All username and first name/last name conflicts must be resolved before "
                                       "continuing with the conversion."),
                        QMessageBox::Ok, this);
        box.setDefaultButton(QMessageBox::Ok);
        box.setMinimumWidth(400);
        box.exec();
        m_listUserConflictList->setFocus();
        return;
    }
    const CSCMUser* first = nullptr;
    const CSCMUser* second = nullptr;
    CKRString login;
    if (FindLoginClash(first, second, login)) {
        const QString text =
            QStringLiteral("The users %1 and %2 would both have the username %3 in the license server database, "
                           "which compares usernames ignoring case and blanks at either end. Resolve one of them "
                           "another way before continuing with the conversion.")
                .arg(FromBytes(first->m_strLoginName), FromBytes(second->m_strLoginName), FromBytes(login));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("User Conflict Resolution"), text, QMessageBox::Ok,
                        this);
        box.setDefaultButton(QMessageBox::Ok);
        box.setMinimumWidth(400);
        box.exec();
        m_listUserConflictList->setFocus();
        return;
    }
    // The position in the combo box serves as the action code, so the entries must follow the
    // order of the merge constants. It applies to match rows; a row merged through the resolve
    // dialog carries an action of its own.
    m_nMergeAction = m_comboMergeAction->currentIndex();
    bool failed = false;
    for (int i = 0; i < m_listUserConflictList->topLevelItemCount(); ++i) {
        QCoreApplication::processEvents();
        auto* row = dynamic_cast<CSCMUserConflictItem*>(m_listUserConflictList->topLevelItem(i));
        if (row == nullptr)
            continue;
        // These two cases must give the same resolutions as OutcomeLogin, which the clash check
        // above relied on.
        if (row->m_nConflictType == kNameConflictNone) {
            row->m_nResolution = kResolutionAccepted;
        } else if (row->m_nConflictType == kNameConflictSameUser) {
            row->m_nResolution = kResolutionMerged;
            row->m_nMergeAction = m_nMergeAction;
        }
        // A failed row does not stop the loop: the remaining rows are still converted, but the
        // dialog then ends as rejected.
        if (!ConvertUser(row))
            failed = true;
    }
    if (!failed) {
        QDialog::accept();
        return;
    }
    if (m_pAnalyzer != nullptr) {
        CKRString text("An error occurred merging users with the license server database.");
        m_pAnalyzer->UpdateReport(text, false);
    }
    // Gives the caller the same result as a cancel; the line in the analyzer's report tells the
    // two apart.
    QDialog::reject();
}

void CSCMUserConflictResolutionDlg::reject()
{
    QDialog::reject();
}

// kind brings its own trailing blank: "Conflicts " gives "Database Conversion Conflicts between",
// an empty text gives "Database Conversion between".
CKRString CSCMUserConflictResolutionDlg::NotesHeader(const char* kind) const
{
    CKRString notes("\r\n\r\nDatabase Conversion ");
    notes += kind;
    notes += "between license server and Drevanta SCM database ";
    if (m_pAnalyzer != nullptr)
        notes += m_pAnalyzer->m_strDBDirectory;
    notes += cszEOL;
    return notes;
}

// Carries out the resolution of one row. Edited, accepted and merged rows produce a record for the
// output list, a deleted row an entry in the log. A single false makes accept reject the whole
// run.
bool CSCMUserConflictResolutionDlg::ConvertUser(CSCMUserConflictItem* item)
{
    // Holds the record until the output list has taken it, so an early return or an exception
    // before that frees it.
    std::unique_ptr<CVKUser> record;
    try {
        CSCMUser* server = item->m_pSCMUser;
        if (server == nullptr)
            return false;
        CKRString notes = NotesHeader("Conflicts ");
        bool made = false;
        switch (item->m_nResolution) {
        case kResolutionEdited:
            record = std::make_unique<CVKUser>();
            notes += "Edited during conversion to license server\r\n";
            // The old login goes into the notes before the next line overwrites it.
            NoteLine(notes, cszFromSCM, "Username: ", server->m_strLoginName);
            // The server user takes the new login too, so both records agree on it. The edited
            // first and last name go to the new record alone, while the notes keep the former
            // ones.
            server->m_strLoginName = item->m_strEditedUsername;
            record->m_strLoginName = item->m_strEditedUsername;
            NoteLine(notes, cszFromSCM, "First Name: ", server->m_strFirstName);
            NoteLine(notes, cszFromSCM, "Last Name: ", server->m_strLastName);
            record->m_strFirstName = item->m_strEditedFirstName;
            record->m_strLastName = item->m_strEditedLastName;
            made = CreateNewLicenseServerUser(server, record.get(), notes);
            break;
        case kResolutionAccepted:
            record = std::make_unique<CVKUser>();
            // Starts the notes afresh, with a header that does not speak of conflicts.
            notes = NotesHeader("");
            notes += "No Changes\r\n";
            record->m_strLoginName = StoredLoginName(server->m_strLoginName);
            // Blank names are replaced: a user jdoe without names gets the first name SCMConverted
            // and the last name jdoe.
            record->m_strFirstName = OrElse(server->m_strFirstName, CKRString("SCMConverted"));
            record->m_strLastName = OrElse(server->m_strLastName, server->m_strLoginName);
            made = CreateNewLicenseServerUser(server, record.get(), notes);
            break;
        case kResolutionMerged:
            if (item->m_pLSUser == nullptr)
                return false;
            notes += "Merged during conversion to license server\r\n";
            // Works on a clone, so the merge does not write into the directory user the row points
            // at. The record id is set below so that the copy still refers to that user.
            record.reset(item->m_pLSUser->Clone());
            if (!record)
                return false;
            record->m_nDBRecordID = item->m_pLSUser->GetDBRecordID();
            NoteLine(notes, cszFromSCM, "Username: ", server->m_strLoginName);
            // Has to follow the note above, which quotes the old login. From here on the server
            // user carries the directory's spelling of the login.
            server->m_strLoginName = record->m_strLoginName;
            made = MergeSCMAndLSUserRecords(item->m_nMergeAction, server, record.get(), notes);
            break;
        case kResolutionDeleted:
            // The log is all that is kept of a deleted user: without it
            // the user is not deleted.
            if (!WriteDeletedUser(*server))
                return false;
            // Reached once the log entry is written. The case returns without a record, so the
            // output list gets nothing for this user.
            RemoveFromWorkingList(server);
            return true;
        default:
            return false;
        }
        if (!made)
            return false;
        CVKUser* appended = record.get();
        // The list takes over the record on success. release comes after this test, so a record
        // the list refused is still freed here.
        if (!m_pOutputUserList->AddCVKUserToList(appended))
            return false;
        record.release();
        // Remembers which output record came from which server user; deleted users have no such
        // pair.
        m_carried.emplace_back(server, appended);
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::ConvertUser", 0, nullptr, nullptr);
        return false;
    }
}

// Builds the whole entry in memory and appends it with one write, so a single result can be
// checked against the full length.
bool CSCMUserConflictResolutionDlg::WriteDeletedUser(const CSCMUser& serverUser)
{
    CKRString text("Username: ");
    text += serverUser.m_strLoginName;
    text += cszEOL;
    // The label goes in as the prefix and the caption stays empty, since these lines need no
    // mention of the database they come from.
    NoteLine(text, "First Name: ", "", serverUser.m_strFirstName);
    NoteLine(text, "Last Name: ", "", serverUser.m_strLastName);
    NoteLine(text, "Notes: ", "", serverUser.m_strNotes);
    text += serverUser.m_bActive ? "Active: Yes" : "Active: No";
    text += cszEOL;
    NoteLine(text, "Security groups: ", "", GroupNames(serverUser, m_pSecurityGroups));
    NoteLine(text, "Kelmaring Pro username: ", "", serverUser.m_strKRProUserName);
    NoteLine(text, "Working directories: ", "", WorkingDirectories(serverUser));
    text += cszEOL;
    CKRFile log(m_strDeletedUsersLog);
    // Counts as written when the file opened, the full length was taken and the flush returned 0.
    // A shorter write gives false, and ConvertUser then keeps the user.
    bool written = log.OpenReadWriteAppend() && log.WriteString(text, 0) == static_cast<int>(text.GetLength()) &&
                   log.Flush() == 0;
    if (!written && m_pAnalyzer != nullptr) {
        // Without the log the user is not deleted: say which file failed.
        CKRString line("Could not write the log of deleted users ");
        line += m_strDeletedUsersLog;
        line += ": ";
        line += log.GetErrorText();
        m_pAnalyzer->UpdateReport(line, false);
    }
    // Runs after success and failure alike, once the error text has been read from the same
    // object.
    log.Close();
    return written;
}

// Takes the user off the server's list but remembers it in m_removedUsers: its row, and perhaps a
// row with the same login, still points at it.
void CSCMUserConflictResolutionDlg::RemoveFromWorkingList(CSCMUser* serverUser)
{
    m_pSCMUserList->DeleteItemToTrack(serverUser, 0);
    m_removedUsers.emplace_back(serverUser);
}

// Fills the fields that are treated alike for edited and accepted users. ConvertUser sets login
// and names itself, as their source differs between the two.
bool CSCMUserConflictResolutionDlg::CreateNewLicenseServerUser(CSCMUser* serverUser, CVKUser* newUser,
                                                               CKRString& notes)
{
    if (serverUser == nullptr || newUser == nullptr)
        return false;
    try {
        newUser->m_strPassword = serverUser->m_strPassword;
        newUser->m_strNotes = serverUser->m_strNotes;
        // The server user's own notes come first and the account of the conversion follows them.
        newUser->m_strNotes += notes;
        newUser->m_bCustomer = 0;
        // Reduces the flag to 0 or 1, whatever non-zero value the server user holds.
        newUser->m_bActive = serverUser->m_bActive != 0 ? 1 : 0;
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::CreateNewLicenseServerUser", 0, nullptr, nullptr);
        return false;
    }
}

// newUser is the clone of the directory user, so a field that a merge method does not touch keeps
// the directory's value. An unknown action gives false, and ConvertUser then drops the clone.
bool CSCMUserConflictResolutionDlg::MergeSCMAndLSUserRecords(int action, CSCMUser* serverUser, CVKUser* newUser,
                                                             CKRString& notes)
{
    switch (action) {
    case kMergeKeepLicenseServerData:
        return MergeLSRecordIntoSCMRecord(serverUser, newUser, notes);
    case kMergeFillBlankLicenseServerData:
        return MergeFillBlankLSFieldsFromSCMRecord(serverUser, newUser, notes);
    case kMergeReplaceLicenseServerData:
        return MergeSCMRecordIntoLSRecord(serverUser, newUser, notes);
    default:
        return false;
    }
}

// The names and flags of the directory user stay; the server user's names and notes survive as
// lines in the notes.
bool CSCMUserConflictResolutionDlg::MergeLSRecordIntoSCMRecord(CSCMUser* serverUser, CVKUser* newUser,
                                                               CKRString& notes)
{
    try {
        NoteLine(notes, cszFromSCM, "First Name: ", serverUser->m_strFirstName);
        NoteLine(notes, cszFromSCM, "Last Name: ", serverUser->m_strLastName);
        NoteLine(notes, cszFromSCM, "Notes: ", serverUser->m_strNotes);
        newUser->m_strNotes += notes;
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::MergeLSRecordIntoSCMRecord", 0, nullptr, nullptr);
        return false;
    }
}

// Takes a name from the server user where the directory has none; otherwise the server's name is
// just noted. With Ann and a blank last name in the directory and Anna Lee on the server, the
// record becomes Ann Lee and the notes keep Anna.
bool CSCMUserConflictResolutionDlg::MergeFillBlankLSFieldsFromSCMRecord(CSCMUser* serverUser, CVKUser* newUser,
                                                                        CKRString& notes)
{
    try {
        if (newUser->m_strFirstName.IsEmpty())
            newUser->m_strFirstName = serverUser->m_strFirstName;
        else
            NoteLine(notes, cszFromSCM, "First Name: ", serverUser->m_strFirstName);
        if (newUser->m_strLastName.IsEmpty())
            newUser->m_strLastName = serverUser->m_strLastName;
        else
            NoteLine(notes, cszFromSCM, "Last Name: ", serverUser->m_strLastName);
        newUser->m_bCustomer = 0;
        // Existing directory notes stay in front, and the server's are quoted as a further line.
        // Without them the server's notes become the notes themselves, followed by the account of
        // the conversion.
        if (!newUser->m_strNotes.IsEmpty()) {
            NoteLine(notes, cszFromSCM, "Notes: ", serverUser->m_strNotes);
            newUser->m_strNotes += notes;
        } else {
            newUser->m_strNotes = serverUser->m_strNotes;
            newUser->m_strNotes += notes;
        }
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::MergeFillBlankLSFieldsFromSCMRecord", 0, nullptr,
                               nullptr);
        return false;
    }
}

// The server user's data wins. A directory value is written to the notes before it is overwritten;
// in the other order the notes would show the server's value as the directory's.
bool CSCMUserConflictResolutionDlg::MergeSCMRecordIntoLSRecord(CSCMUser* serverUser, CVKUser* newUser,
                                                               CKRString& notes)
{
    try {
        NoteLine(notes, cszFromLS, "First Name: ", newUser->m_strFirstName);
        newUser->m_strFirstName = OrElse(serverUser->m_strFirstName, CKRString("SCMConverted"));
        NoteLine(notes, cszFromLS, "Last Name: ", newUser->m_strLastName);
        // The fallback login is the directory user's by now, because ConvertUser copied it into
        // the server user before merging.
        newUser->m_strLastName = OrElse(serverUser->m_strLastName, serverUser->m_strLoginName);
        newUser->m_bCustomer = 0;
        newUser->m_bActive = serverUser->m_bActive != 0 ? 1 : 0;
        NoteLine(notes, cszFromLS, "Notes: ", newUser->m_strNotes);
        // The former notes are already quoted in the account of the conversion, so the next line
        // brings them back behind the server's text.
        newUser->m_strNotes = serverUser->m_strNotes;
        newUser->m_strNotes += notes;
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMUserConflictResolutionDlg::MergeSCMRecordIntoLSRecord", 0, nullptr, nullptr);
        return false;
    }
}
