// CSCMAnalyzeCompactPromptDlg: the prompt before a Compact run. It warns
// that compacting changes the data files, offers the three purge options
// of the engine (showing the choices of the previous prompt) and ends with
// 1 (Compact: purge), 2 (Analyze: only report what would be purged) or 0
// (Cancel). Both confirming buttons store the choices in the engine; the
// compression choice cannot be made here and is left at 0 by Compact.
// Created on the stack of the main window's slotCompact for one prompt.
#pragma once

#include "ui_CompactPrompt.h"

#include <QDialog>

class CSCMAnalyzer;

class CSCMAnalyzeCompactPromptDlg : public QDialog, private Ui::CompactPrompt
{
    Q_OBJECT

public:
    // The engine must outlive the dialog.
    CSCMAnalyzeCompactPromptDlg(CSCMAnalyzer& analyzer, QWidget* parent);
    ~CSCMAnalyzeCompactPromptDlg() override;

    // Title, icons, texts, the engine's current choices, a fixed size.
    void InitializeCtrls();

public slots:
    // Compact: stores the choices, compression choice 0; exec() gives 1.
    void accept() override;
    // Analyze: stores the choices; exec() gives 2.
    virtual void slotAnalyze();

private:
    void StoreChoices();

    CSCMAnalyzer& m_Analyzer;  // the engine whose options the dialog edits
};
