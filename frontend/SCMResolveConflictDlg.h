// CSCMResolveConflictDlg: resolves one row of the user conflict list of a
// conversion: it shows the user directory user beside editable copies of
// the server user's names and records the choice in the row: edit the
// names so that they collide with nobody, merge with one of three merge
// actions, or delete the server user. The conversion rules of
// CSCMUserConflictResolutionDlg carry the choice out later. Built on the
// stack of the conflict dialog's double-click slot for one row.
#pragma once

#include "ui_ResolveConflict.h"

#include <QDialog>

class CSCMUserConflictItem;
class CVKUserList;

class CSCMResolveConflictDlg : public QDialog, private Ui::ResolveConflict
{
    Q_OBJECT

public:
    explicit CSCMResolveConflictDlg(QWidget* parent);
    ~CSCMResolveConflictDlg() override;

    // Remembers the row and the directory users (both borrowed); false,
    // and the dialog is not to be shown, when either is null or the row
    // lacks its server user or its matched directory user.
    bool InitializeUserConflictItem(CSCMUserConflictItem* item, CVKUserList* lsUsers);
    // InitializeCtrls, then the modal loop; 1 when the row received a
    // resolution.
    int exec() override;

    void SetLSUserFields(bool unused);
    void SetSCMUserFields(bool unused);
    void EnableEditUserControls(bool enable);
    void EnableMergeUserControls(bool enable);

public slots:
    // OK: records the checked option in the row; an edit is refused while
    // a field is empty or the names collide with a directory user.
    void accept() override;
    void reject() override;
    virtual void slotClickEditUser();
    virtual void slotClickMergeUser();
    virtual void slotClickDeleteUser();
    // The server user's own names back into the fields.
    virtual void slotReset();

private:
    void InitializeCtrls();
    // A critical message box titled "Resolve Conflict"; then the focus
    // goes to field.
    void Refuse(const QString& text, QWidget* field);
    // True when the edited names collide with a user of the directory.
    bool EditedNamesCollide();

    CSCMUserConflictItem* m_pConflictItem = nullptr;  // borrowed
    CVKUserList* m_pLSUserList = nullptr;             // borrowed
    QButtonGroup* m_pOptions = nullptr;               // owned through Qt parenthood
};
