// CSCMSelectLSDbDirDlg: asks, before a conversion of an old server
// database, for the folder that holds or is to hold the user directory
// database ("LicenseServDb" inside it). It accepts only a folder that
// exists or that it can create (one level) and hands it back in
// m_strDirectory. Built on the stack of CSCMDbConversion::convert for one
// run; the conversion fills m_strDirectory first with the desktop
// program's second argument, when there is one.
#pragma once

#include "ui_SelectLSDbDir.h"

#include <QDialog>
#include <QString>

class CSCMSelectLSDbDirDlg : public QDialog, private Ui::SelectLSDbDir
{
    Q_OBJECT

public:
    explicit CSCMSelectLSDbDirDlg(QWidget* parent);
    ~CSCMSelectLSDbDirDlg() override;

    // InitializeCtrls, then the modal loop: 1 with m_strDirectory holding
    // the accepted folder, 0 when cancelled.
    int exec() override;
    // True when the folder exists or was made now (one level, relative to
    // the current directory); else a message box says so and false.
    bool CreateDirectoryIfNotExisting(const QString& directory);

    QString m_strDirectory;  // shown when the dialog opens; the accepted folder after exec

public slots:
    // The trimmed field less one final '.', refused when empty or when it
    // cannot be made; else it becomes m_strDirectory and the dialog closes.
    void accept() override;
    void reject() override;
    // The standard folder chooser, from the current directory; its answer
    // (empty when cancelled) replaces the field.
    void slotBrowse();

private:
    void InitializeCtrls();
    // A message box without icon with one default OK button.
    void Tell(const QString& text);
};
