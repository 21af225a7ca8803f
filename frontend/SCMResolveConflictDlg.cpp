/*
 * Lets the user settle one row of the conflict list and writes the decision back into that row,
 * leaving the server user and the directory themselves unchanged. InitializeUserConflictItem has
 * to succeed before exec, because the methods that fill the form read the borrowed row; without a
 * row exec ends at once. exec fills the form from the row, a click on one of the three options
 * enables the matching controls, and accept checks the input and stores the resolution.
 * ConvertUser of the conflict list dialog carries it out later.
 */
#include "SCMResolveConflictDlg.h"

#include "KRLogFront.h"
#include "SCMResources.h"
#include "SCMUser.h"
#include "SCMUserConflictResolutionDlg.h"
#include "UserChildRecords.h"
#include "VKQtFunctions.h"
#include "VKUserList.h"

#include <QButtonGroup>
#include <QIcon>
#include <QMessageBox>

#include <memory>

namespace {

QString FromBytes(const CKRString& text)
{
    // The length is given explicitly, so the conversion does not depend on a terminating zero.
    return QString::fromUtf8(text.GetSafeStringPtr(), static_cast<int>(text.GetLength()));
}

CKRString ToBytes(const QString& text)
{
    // A named array keeps the UTF-8 bytes alive while the string constructor reads them.
    const QByteArray bytes = text.toUtf8();
    return CKRString(CKRString::kConstructUTF8, bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

}  // namespace

CSCMResolveConflictDlg::CSCMResolveConflictDlg(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setupUi(this);
    setModal(true);
    // Opened without a parent, so it inherits no icon from the window.
    if (g_ppixmapAnalyzeUtil != nullptr)
        setWindowIcon(QIcon(*g_ppixmapAnalyzeUtil));
}

CSCMResolveConflictDlg::~CSCMResolveConflictDlg() = default;

bool CSCMResolveConflictDlg::InitializeUserConflictItem(CSCMUserConflictItem* item, CVKUserList* lsUsers)
{
    // A row needs a counterpart to show: a directory user, another server user with its login, or
    // the blank login itself. On failure the members keep their values, so on a new dialog exec
    // still returns 0.
    if (item == nullptr || lsUsers == nullptr || item->m_pSCMUser == nullptr ||
        (item->m_pLSUser == nullptr && item->m_pSameLoginUser == nullptr && !item->m_bNeedsLogin))
        return false;
    m_pConflictItem = item;
    m_pLSUserList = lsUsers;
    return true;
}

int CSCMResolveConflictDlg::exec()
{
    if (m_pConflictItem == nullptr)
        return 0;
    InitializeCtrls();
    return QDialog::exec();
}

void CSCMResolveConflictDlg::InitializeCtrls()
{
    for (QPushButton* button : {m_pushReset, m_pushOK, m_pushCancel})
        SetQtMacSizeFix(button);
    const bool usernameConflict = m_pConflictItem->m_nConflictType == kNameConflictUsername;
    // A login shared with another server user can be kept by one of them
    // and changed by the others; a login of blanks only must be changed.
    const bool sameLogin = m_pConflictItem->m_pSameLoginUser != nullptr || m_pConflictItem->m_bNeedsLogin;
    // A first/last name conflict has a matched directory user as well, yet it gives false here and
    // leaves editing enabled; a plain username conflict gives the reverse.
    const bool canMerge = usernameConflict && m_pConflictItem->m_pLSUser != nullptr;
    m_radioEditUserInformation->setEnabled(!usernameConflict || sameLogin);
    m_radioMergeUserInformation->setEnabled(canMerge);
    SetLSUserFields(true);
    SetSCMUserFields(true);
    m_comboMergeAction->setCurrentIndex(m_pConflictItem->m_nMergeAction);

    QRadioButton* option = m_radioEditUserInformation;
    switch (m_pConflictItem->m_nResolution) {
    case kResolutionMerged:
        option = m_radioMergeUserInformation;
        break;
    case kResolutionDeleted:
        option = m_radioDeleteUserInformation;
        break;
    // An undecided row starts on an option that is enabled: InitializeUserConflictItem made sure
    // that a username conflict without a directory user has a shared or blank login, and that is
    // what enables editing.
    case kResolutionNone:
        option = canMerge ? m_radioMergeUserInformation : m_radioEditUserInformation;
        break;
    // Edited and accepted rows both reopen on the edit option, since accepting a user as is goes
    // through it too.
    default:
        break;
    }
    option->setChecked(true);
    // setChecked does not emit clicked, so the matching slot is called directly to enable the
    // right controls.
    if (option == m_radioEditUserInformation)
        slotClickEditUser();
    else if (option == m_radioMergeUserInformation)
        slotClickMergeUser();
    else
        slotClickDeleteUser();

    // The button group doubles as the mark that the signals are connected. Without this test a
    // second exec would connect them again and one click would run a slot twice.
    if (m_pOptions == nullptr) {
        m_pOptions = new QButtonGroup(this);
        m_pOptions->setExclusive(true);
        m_pOptions->addButton(m_radioEditUserInformation);
        m_pOptions->addButton(m_radioMergeUserInformation);
        m_pOptions->addButton(m_radioDeleteUserInformation);
        connect(m_radioEditUserInformation, &QRadioButton::clicked, this, &CSCMResolveConflictDlg::slotClickEditUser);
        connect(m_radioMergeUserInformation, &QRadioButton::clicked, this, &CSCMResolveConflictDlg::slotClickMergeUser);
        connect(m_radioDeleteUserInformation, &QRadioButton::clicked, this,
                &CSCMResolveConflictDlg::slotClickDeleteUser);
        connect(m_pushReset, &QPushButton::clicked, this, &CSCMResolveConflictDlg::slotReset);
        connect(m_pushOK, &QPushButton::clicked, this, &CSCMResolveConflictDlg::accept);
        connect(m_pushCancel, &QPushButton::clicked, this, &CSCMResolveConflictDlg::reject);
    }
    setMinimumSize(sizeHint());
}

// Shows whom the server user clashes with. With a directory user the header keeps the form's text;
// without one it is rewritten to say whether the login is shared or blank, and a shared login is
// looked for first.
void CSCMResolveConflictDlg::SetLSUserFields(bool)
{
    const CVKUser* user = m_pConflictItem->m_pLSUser;
    if (user == nullptr) {
        // No directory user has the login: show the server user who shares
        // it, or, for a login of blanks only, the user itself.
        const CSCMUser* shown = m_pConflictItem->m_pSameLoginUser;
        if (shown != nullptr) {
            m_textHeader->setText(QStringLiteral("Another user of the Drevanta SCM database has the same username "
                                                 "(usernames are compared ignoring case and blanks at either end):"));
        } else {
            shown = m_pConflictItem->m_pSCMUser;
            m_textHeader->setText(QStringLiteral("This user's username holds only blanks; the license server "
                                                 "database needs a username. Enter a new one:"));
        }
        m_textUsername->setText(FromBytes(shown->m_strLoginName));
        m_textFirstName->setText(FromBytes(shown->m_strFirstName));
        m_textLastName->setText(FromBytes(shown->m_strLastName));
        m_textEmailAddress->clear();
        return;
    }
    m_textUsername->setText(FromBytes(user->m_strLoginName));
    m_textFirstName->setText(FromBytes(user->m_strFirstName));
    m_textLastName->setText(FromBytes(user->m_strLastName));
    const CEmail* email = user->GetEmails().FetchEmailAt(1);
    m_textEmailAddress->setText(email != nullptr ? FromBytes(email->m_strAddress) : QString());
}

void CSCMResolveConflictDlg::SetSCMUserFields(bool)
{
    const CSCMUser* user = m_pConflictItem->m_pSCMUser;
    // accept refuses empty names, so an empty edited value means that the row has not been edited
    // yet and the server user's own name is shown. Otherwise the earlier input comes back.
    auto edited = [](const CKRString& value, const CKRString& own) { return FromBytes(value.IsEmpty() ? own : value); };
    m_lineUsername->setText(edited(m_pConflictItem->m_strEditedUsername, user->m_strLoginName));
    m_lineFirstName->setText(edited(m_pConflictItem->m_strEditedFirstName, user->m_strFirstName));
    m_lineLastName->setText(edited(m_pConflictItem->m_strEditedLastName, user->m_strLastName));
}

void CSCMResolveConflictDlg::EnableEditUserControls(bool enable)
{
    m_lineFirstName->setEnabled(enable);
    m_lineLastName->setEnabled(enable);
    m_pushReset->setEnabled(enable);
    // The login may change where the login itself is the trouble. In a first/last name conflict it
    // stays locked, and the two names have to resolve the row.
    m_lineUsername->setEnabled(enable && (m_pConflictItem->m_pSameLoginUser != nullptr ||
                                          m_pConflictItem->m_bNeedsLogin));
}

void CSCMResolveConflictDlg::EnableMergeUserControls(bool enable)
{
    m_comboMergeAction->setEnabled(enable);
}

void CSCMResolveConflictDlg::slotClickEditUser()
{
    EnableEditUserControls(true);
    EnableMergeUserControls(false);
}

void CSCMResolveConflictDlg::slotClickMergeUser()
{
    EnableEditUserControls(false);
    EnableMergeUserControls(true);
}

void CSCMResolveConflictDlg::slotClickDeleteUser()
{
    EnableEditUserControls(false);
    EnableMergeUserControls(false);
}

// Unlike SetSCMUserFields this ignores earlier edits. The row keeps them until OK; accept then
// finds the names unchanged and, if its checks pass, records the user as accepted.
void CSCMResolveConflictDlg::slotReset()
{
    const CSCMUser* user = m_pConflictItem->m_pSCMUser;
    m_lineUsername->setText(FromBytes(user->m_strLoginName));
    m_lineFirstName->setText(FromBytes(user->m_strFirstName));
    m_lineLastName->setText(FromBytes(user->m_strLastName));
}

// Leaves the row as it was; accept returns right after it, so the dialog stays open for another
// try.
void CSCMResolveConflictDlg::Refuse(const QString& text, QWidget* field)
{
    field->setFocus();
    QMessageBox::critical(this, QStringLiteral("Resolve Conflict"), text, QMessageBox::Ok);
}

// Works on a clone, so the server user keeps its names while the dialog can still be cancelled. A
// failed clone or an exception counts as a collision: the edit is refused rather than let through
// unchecked.
bool CSCMResolveConflictDlg::EditedNamesCollide()
{
    try {
        std::unique_ptr<CSCMUser> copy(m_pConflictItem->m_pSCMUser->Clone());
        if (!copy)
            return true;
        copy->m_strLoginName = ToBytes(m_lineUsername->text());
        copy->m_strFirstName = ToBytes(m_lineFirstName->text());
        copy->m_strLastName = ToBytes(m_lineLastName->text());
        int kind = kNameConflictNone;
        const CVKUser* colliding =
            m_pLSUserList->FindNameConflictsForConversion(copy->m_strLoginName, copy->m_strFirstName,
                                                          copy->m_strLastName, kind);
        // A full match counts as a collision too, so an edit cannot turn the user into an existing
        // directory user; that is left to the merge option.
        return colliding != nullptr && kind != kNameConflictNone;
    } catch (...) {
        LogMessageForException(2, "CSCMResolveConflictDlg::accept()", 0, nullptr, nullptr);
        return true;
    }
}

// The checks return before the row is written, so a refused edit leaves the former resolution in
// place. The required fields are tested first, so the collision search gets complete names.
void CSCMResolveConflictDlg::accept()
{
    if (m_radioEditUserInformation->isChecked()) {
        // Blanks alone are no username: the directory would keep none.
        if (StoredLoginName(ToBytes(m_lineUsername->text())).IsEmpty())
            return Refuse(QStringLiteral("Username is a required field."), m_lineUsername);
        if (m_lineFirstName->text().isEmpty())
            return Refuse(QStringLiteral("First Name is a required field."), m_lineFirstName);
        if (m_lineLastName->text().isEmpty())
            return Refuse(QStringLiteral("Last Name is a required field."), m_lineLastName);
        if (EditedNamesCollide())
            return Refuse(QStringLiteral("The entered values will result in a conflict with an existing license "
                                         "server user."),
                          m_lineFirstName);
        // The server user's own names, which collide with nobody here, are
        // the user accepted as is.
        const CSCMUser* own = m_pConflictItem->m_pSCMUser;
        // Decides which names ConvertUser uses: an accepted user keeps its own, with substitutes
        // for blank ones, and an edited user gets the three values stored below.
        const bool unchanged = ToBytes(m_lineUsername->text()).Compare(own->m_strLoginName) == 0 &&
                               ToBytes(m_lineFirstName->text()).Compare(own->m_strFirstName) == 0 &&
                               ToBytes(m_lineLastName->text()).Compare(own->m_strLastName) == 0;
        m_pConflictItem->m_nResolution = unchanged ? kResolutionAccepted : kResolutionEdited;
        m_pConflictItem->m_strEditedUsername = StoredLoginName(ToBytes(m_lineUsername->text()));
        m_pConflictItem->m_strEditedFirstName = ToBytes(m_lineFirstName->text());
        m_pConflictItem->m_strEditedLastName = ToBytes(m_lineLastName->text());
    } else if (m_radioMergeUserInformation->isChecked()) {
        m_pConflictItem->m_nResolution = kResolutionMerged;
        // The position in the combo box is stored as the merge action, so its entries must stand
        // in the order of the merge constants.
        m_pConflictItem->m_nMergeAction = m_comboMergeAction->currentIndex();
    } else {
        // Just a mark: the user is logged and taken off the list when ConvertUser handles the row.
        m_pConflictItem->m_nResolution = kResolutionDeleted;
    }
    QDialog::accept();
}

void CSCMResolveConflictDlg::reject()
{
    QDialog::reject();
}
