// CSCMAnalyzeOpenDBDlg: the dialog behind File > Open Database. It starts
// at the server database of the installation (the window's current server
// database, the server above its current mainline, or the configured or
// program folder's "SCMServDb"), lists what a directory holds (the server
// database and its active mainlines, one mainline, or archive data), lets
// the user pick an entry or browse for another folder, and returns the
// chosen directory. It asks the engine and the server database only
// read-only questions; nothing is written. Created on the stack of the
// main window's slotactionOpenDatabase for one use.
//
// Choice made here: a folder loaded by Browse becomes the base directory,
// so that its first entry stands for it and a mainline listed by a browsed
// server resolves under that server.
#pragma once

#include "ui_OpenDatabase.h"

#include "DbRepository.h"
#include "KRString.h"

#include <QDialog>

class CSCMAnalyzer;
class QKeyEvent;

class CSCMAnalyzeOpenDBDlg : public QDialog, private Ui::OpenDatabase
{
    Q_OBJECT

public:
    // The engine must outlive the dialog; programFolder is the folder of
    // the program (may be null or empty), from which the application
    // folder is found.
    CSCMAnalyzeOpenDBDlg(CSCMAnalyzer& analyzer, QWidget* parent, const char* programFolder);
    ~CSCMAnalyzeOpenDBDlg() override;

    // Works out the base directory from the engine's detection and the
    // configuration, and loads it.
    void InitializeCtrls();
    // Lists what directory holds and shows its description; an empty
    // directory changes nothing.
    void LoadDatabase(const CKRString& directory);
    // The directory to open; set when the dialog was accepted.
    const CKRString& GetChosenDirectory() const { return m_strChosenDir; }
    const CKRString& GetBaseDirectory() const { return m_strBaseDir; }

public slots:
    // The chosen directory of the current entry, and its description.
    void slotSelectionChanged();
    // A directory chooser; the folder picked becomes the base and is loaded.
    void slotBrowse();
    // The chosen directory is the one the directory edit shows.
    void accept() override;

protected:
    // F5 browses; other keys as in any dialog (Escape cancels).
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The base directory when the engine shows no usable server database:
    // the application folder's "SCMServDb/", or the configured server
    // database directory.
    CKRString ApplicationServerDirectory();
    void ShowDescription(const CKRString& message);
    // The directory edit shows directory; acceptance returns its bytes.
    void ShowDirectory(const CKRString& directory);

    CSCMAnalyzer& m_Analyzer;        // asked to classify directories
    CKRString m_strProgramFolder;    // folder of the program
    CKRString m_strBaseDir;          // what the first entry stands for; root of mainline entries
    CKRString m_strChosenDir;        // the result
    CKRString m_strShownDir;         // what the directory edit shows, as bytes
    CKRString m_strServerDbDir;      // setting "ApplicationServerDbDirectory"
    CKRString m_strRepoDbDir;        // setting "ApplicationRepoDbDirectory"
    CDbRepositoryList m_MainlineList;  // mainlines of the loaded server database, owned
};
