// The user conflict dialog of the conversion of an old server database,
// and the rules by which every server user becomes a user directory
// record. CSCMUserConflictResolutionDlg sets each server user against the
// users of the chosen user directory database, lists the users whose
// names collide (CSCMUserConflictItem rows), lets the administrator
// resolve each through CSCMResolveConflictDlg and, on Continue Conversion,
// turns every server user into a new record, a merged copy of an existing
// one, or no record (deleted, written to the deleted-users log). Built on
// the stack of CSCMDbConversion::ConvertAllUsers for one run; every list it
// is given is borrowed from the conversion.
//
// Choices made here:
// - Users of the directory flagged deleted take no part in the search.
// - A deleted server user is taken out of the working list by identity,
//   not by a case-blind name lookup that could take another user; the
//   dialog keeps it until it closes, as its row still refers to it.
// - For each record appended to the output list the dialog remembers the
//   server user it stands for (CarriedUsers), so that the conversion binds
//   each server user to the record its own save returns.
// - Logins compare as the user directory keeps and finds them (ignoring
//   case and the white space at their ends, CompareLoginNames), so server
//   users whose logins differ only so ("carl", "CARL", "carl ") are all
//   shown as Username conflicts with each other; the administrator keeps
//   one login as it is and renames, merges or deletes the others. Continue
//   Conversion refuses while two rows would end with the same login, so no
//   outcome leaves two records of one login.
// - A server user whose login holds only blanks is a Username conflict
//   that a new login or deleting the user resolves: the directory would
//   keep it as no login at all.
// - A new or replaced record keeps the server user's account state: a
//   disabled server user stays disabled.
// - A deleted user whose text the deleted-users log cannot take is not
//   deleted: the row fails, as a failed merge does, so the run never ends
//   converted without the only record of that user.
#pragma once

#include "ui_UserConflictResolution.h"

#include "KRString.h"

#include <QDialog>
#include <QTreeWidgetItem>

#include <memory>
#include <utility>
#include <vector>

class CSCMAnalyzer;
class CSCMSecurityGroupList;
class CSCMUser;
class CSCMUserList;
class CVKUser;
class CVKUserList;

// Resolutions of a conflict row.
enum UserConflictResolution : int
{
    kResolutionNone = 0,      // "<none>"
    kResolutionEdited = 1,    // "Edited"
    kResolutionMerged = 2,    // "Merged"
    kResolutionAccepted = 3,  // "Accept As Is"
    kResolutionDeleted = 4    // "Deleted"
};

// Merge actions, the indexes of both dialogs' merge-action lists.
enum UserMergeAction : int
{
    kMergeKeepLicenseServerData = 0,
    kMergeFillBlankLicenseServerData = 1,
    kMergeReplaceLicenseServerData = 2
};

// One row of the conflict list: a server user, the directory user it
// collides with and how the collision is resolved. Columns: user name,
// first name, last name (of the server user), conflict text, resolution
// text. Owned by the list widget.
class CSCMUserConflictItem : public QTreeWidgetItem
{
public:
    CSCMUserConflictItem(CSCMUser* serverUser, CVKUser* matchedUser, int conflictKind);
    ~CSCMUserConflictItem() override;

    CSCMUser* m_pSCMUser;         // borrowed from the working list
    CVKUser* m_pLSUser;           // borrowed from the directory users; null for kind 0
    int m_nConflictType;          // NameConflictKind
    int m_nResolution = kResolutionNone;
    int m_nMergeAction = kMergeKeepLicenseServerData;
    CKRString m_strEditedUsername;   // empty until edited
    CKRString m_strEditedFirstName;
    CKRString m_strEditedLastName;
    // Another server user of the same login (CompareLoginNames), or null.
    CSCMUser* m_pSameLoginUser = nullptr;  // borrowed from the working list
    // The server user's login holds only blanks: the directory would keep
    // no login, so the row is a Username conflict only a new login (or
    // deleting the user) resolves.
    bool m_bNeedsLogin = false;
};

class CSCMUserConflictResolutionDlg : public QDialog, private Ui::UserConflictResolution
{
    Q_OBJECT

public:
    // The engine (may be null in tests) receives the failure report and
    // gives the database directory for the conversion notes.
    CSCMUserConflictResolutionDlg(CSCMAnalyzer* engine, QWidget* parent);
    ~CSCMUserConflictResolutionDlg() override;

    // Fills the list: one row per server user, hidden unless its kind is 2
    // or 3. The lists must outlive the dialog; groups may be null. The
    // deleted-users log is tempFolder/"DeletedDrevantaSCMUsersOnCoversion.log".
    // False when a list is missing or on an exception.
    bool InitializeUserLists(CSCMUserList* serverUsers, CVKUserList* lsUsers, CVKUserList* output,
                             CSCMSecurityGroupList* groups, const CKRString& tempFolder);
    // InitializeCtrls, then the modal loop: 1 when every user was
    // converted, 0 when cancelled or when converting failed.
    int exec() override;

    bool AllUserConflictsAreResolved() const;
    // Two rows whose outcomes would share a login (CompareLoginNames):
    // their server users and that login; false when every outcome's login
    // is its own.
    bool FindLoginClash(const CSCMUser*& first, const CSCMUser*& second, CKRString& login) const;
    // How many rows ended with the resolution, after Continue Conversion.
    unsigned int CountResolution(int resolution) const;
    // The text of a kind; true for the kinds that are shown (2, 3).
    bool ExpandConflictType(int kind, QString& text) const;
    void ExpandResolutionType(int resolution, QString& text) const;

    // The conversion rules of one row; false when the row could not be
    // converted.
    bool ConvertUser(CSCMUserConflictItem* item);
    bool CreateNewLicenseServerUser(CSCMUser* serverUser, CVKUser* newUser, CKRString& notes);
    bool MergeSCMAndLSUserRecords(int action, CSCMUser* serverUser, CVKUser* newUser, CKRString& notes);
    bool MergeLSRecordIntoSCMRecord(CSCMUser* serverUser, CVKUser* newUser, CKRString& notes);
    bool MergeFillBlankLSFieldsFromSCMRecord(CSCMUser* serverUser, CVKUser* newUser, CKRString& notes);
    bool MergeSCMRecordIntoLSRecord(CSCMUser* serverUser, CVKUser* newUser, CKRString& notes);

    // The records appended to the output list after Continue Conversion,
    // each with the server user it stands for, in output-list order.
    const std::vector<std::pair<CSCMUser*, CVKUser*>>& CarriedUsers() const { return m_carried; }

public slots:
    // Continue Conversion.
    void accept() override;
    void reject() override;
    virtual void slotResolve();
    virtual void slotDoubleClickUserConflictList(QTreeWidgetItem* item);
    virtual void slotItemchangedUserConflictList();

private:
    void InitializeCtrls();
    // Turns the rows of server users whose logins are one login
    // (CompareLoginNames) into Username conflicts with each other.
    void MarkSameLoginRows();
    // The rows in list order.
    std::vector<CSCMUserConflictItem*> Rows() const;
    // Appends the deleted-user text of the server user to the log; false
    // when the log could not be opened or written.
    bool WriteDeletedUser(const CSCMUser& serverUser);
    // Takes the server user out of the working list; the dialog keeps it.
    void RemoveFromWorkingList(CSCMUser* serverUser);
    // "\r\n\r\nDatabase Conversion ..." + the database directory + EOL.
    CKRString NotesHeader(const char* kind) const;

    int m_nMergeAction = kMergeKeepLicenseServerData;  // taken at Continue Conversion
    bool m_bConflicts = false;                 // some row needs resolving
    bool m_bMatched = false;                   // some server user matches exactly
    CSCMUserList* m_pSCMUserList = nullptr;    // working list, borrowed
    CVKUserList* m_pLSUserList = nullptr;      // directory users, borrowed
    CVKUserList* m_pOutputUserList = nullptr;  // records to save, borrowed
    CSCMAnalyzer* m_pAnalyzer;                 // borrowed, may be null
    CKRString m_strDeletedUsersLog;            // path of the deleted-users log
    CSCMSecurityGroupList* m_pSecurityGroups = nullptr;  // borrowed, may be null
    bool m_bControlsReady = false;             // InitializeCtrls ran
    std::vector<std::pair<CSCMUser*, CVKUser*>> m_carried;  // see CarriedUsers
    std::vector<std::unique_ptr<CSCMUser>> m_removedUsers;  // deleted server users, kept for their rows
};
