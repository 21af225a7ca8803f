// CSCMHelpSettingsDlg: the modal dialog in which the user names the web
// browser that shows the help pages and the directory that holds them. OK
// accepts only a browser path naming an executable file and a help
// directory holding the start page "wwhelp.htm", telling the user which is
// wrong otherwise; the dialog stores nothing. Its caller passes the current
// values in, runs exec() and, when accepted, reads both back and keeps
// them (under "Browser" and "HelpDirectory"); the two tests are static so
// the caller can run them without a dialog.
#pragma once

#include "ui_SCMHelpSettings.h"

#include <QDialog>

class CKRString;
class CSCMClientDoc;
class QKeyEvent;

class CSCMHelpSettingsDlg : public QDialog, public Ui::SCMHelpSettings
{
    Q_OBJECT

public:
    // clientDocument may be null (as in this utility); neither pointer is
    // owned.
    CSCMHelpSettingsDlg(const CKRString& browserPath, const CKRString& helpDirectory,
                        CSCMClientDoc* clientDocument, QWidget* parent);
    ~CSCMHelpSettingsDlg() override;

    // The fields' texts as UTF-8; meant to be read after an accepted exec().
    CKRString GetBrowserPath() const;
    CKRString GetHelpDir() const;

    // An existing regular file (links followed) the user may execute.
    static bool IsBrowserPathValid(const CKRString& path);
    // A readable directory holding a readable regular file "wwhelp.htm".
    static bool IsHelpDirValid(const CKRString& directory);

public slots:
    // Closes with Accepted when both shown fields pass their tests; else
    // names the first that fails in a message box and stays open.
    void accept() override;

protected:
    // F1 goes to the client document's help, when there is one.
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void slotBrowserPath();
    void slotHelpDir();

private:
    void InitializeCtrls(const CKRString& browserPath, const CKRString& helpDirectory);

    CSCMClientDoc* m_pClientDoc;  // not owned; may be null
    QWidget* m_pParent;           // not owned
};
