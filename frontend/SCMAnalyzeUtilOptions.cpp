// The "Advanced Analyze Options" dialog of the main window and the rules
// that keep its controls in step with the engine's detection and options.
#include "SCMAnalyzeUtil.h"

#include "KRStringList.h"
#include "VKMessageBox.h"
#include "VKQtFunctions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kIndent = 18;

// One row of the dialog: the control, indented when it depends on the
// control above it.
void AddOptionRow(QVBoxLayout* box, QWidget* control, bool indented)
{
    // The box takes over the row through addLayout, while the control keeps the parent it was
    // created with. The stretch at the end takes up the spare width, so the control stays at the
    // left.
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->setContentsMargins(0, 0, 0, 0);
    if (indented)
        row->addSpacing(kIndent);
    row->addWidget(control);
    row->addStretch(1);
    box->addLayout(row);
}

// A box starts disabled whatever its tick, because what may be used depends on the database
// directory; UpdateAnalyzeOptionControls enables it later. The texts are read as Latin-1, so they
// must keep to that character set.
QCheckBox* NewOptionBox(QDialog* dialog, QVBoxLayout* box, const char* text, const char* objectName,
                        const char* accessibleName, const char* description, bool checked, bool indented)
{
    auto* check = new QCheckBox(QString::fromLatin1(text), dialog);
    check->setObjectName(QString::fromLatin1(objectName));
    check->setAccessibleName(QString::fromLatin1(accessibleName));
    check->setAccessibleDescription(QString::fromLatin1(description));
    check->setChecked(checked);
    check->setEnabled(false);
    AddOptionRow(box, check, indented);
    return check;
}

QPushButton* NewDialogButton(QDialog* dialog, const char* text, const char* objectName, const char* accessibleName,
                             const char* description)
{
    auto* button = new QPushButton(QString::fromLatin1(text), dialog);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(QString::fromLatin1(accessibleName));
    button->setAccessibleDescription(QString::fromLatin1(description));
    button->setFixedSize(80, 25);
    return button;
}

// The dialog keeps the size of what it shows: it cannot be resized.
void FixToSizeHint(QDialog* dialog)
{
    // Activating the layout first makes the size hint count rows shown or hidden since the last
    // time. A fixed size does not follow such changes by itself, so this has to be called again
    // after them.
    dialog->layout()->activate();
    dialog->setFixedSize(dialog->sizeHint());
}

}  // namespace

// Creates the controls with the ticks the engine's options have at this moment. It must run before
// UpdateAnalyzeOptionControls, ReadAnalyzeOptionSettings and the two check slots, which use the
// pointers without a test. The dialog belongs to the window and outlives each exec, so its ticks
// can be read after it has closed.
void CSCMAnalyzeUtil::BuildOptionsDialog()
{
    m_pdialogOptions = new QDialog(this);
    m_pdialogOptions->setObjectName(QStringLiteral("m_pdialogOptions"));
    m_pdialogOptions->setModal(true);
    m_pdialogOptions->setWindowTitle(QStringLiteral("Advanced Analyze Options"));
    m_pdialogOptions->setAccessibleName(QStringLiteral("advanced analyze options dialog"));
    m_pdialogOptions->setAccessibleDescription(QStringLiteral("advanced analyze options"));
    auto* box = new QVBoxLayout(m_pdialogOptions);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);

    QDialog* dialog = m_pdialogOptions;
    const CSCMAnalyzer& engine = m_Analyzer;
    m_pcheckboxLabelScan = NewOptionBox(dialog, box, "Full scan of archive for labels", "m_pcheckboxLabelScan",
                                        "label scan checkbox", "full scan of archive for labels",
                                        engine.m_bFullLabelScan, false);
    m_pcheckboxArchiveDelta = NewOptionBox(dialog, box, "Analyze archive delta files/directories",
                                           "m_pcheckboxArchiveDelta", "archive delta checkbox",
                                           "analyze archive delta files and directories",
                                           engine.m_bAnalyzeArchiveDeltaFiles, false);
    m_pcheckboxExtract = NewOptionBox(dialog, box, "Extract all revisions (very slow)", "m_pcheckboxExtract",
                                      "extract checkbox", "extract all revisions", engine.m_bExtractAllRevisions,
                                      true);
    m_pcomboDataFile = new QComboBox(dialog);
    m_pcomboDataFile->setObjectName(QStringLiteral("m_pcomboDataFile"));
    // lineEdit() returns null until the box is editable, so this comes before the placeholder is
    // set. It also lets the user type a name that is not in the list, which is why
    // AcceptAnalyzeOptions checks the name.
    m_pcomboDataFile->setEditable(true);
    m_pcomboDataFile->setEnabled(false);
    m_pcomboDataFile->setAccessibleName(QStringLiteral("data file combo box"));
    m_pcomboDataFile->setAccessibleDescription(QStringLiteral("the one data file to analyze, empty for all"));
    m_pcomboDataFile->lineEdit()->setPlaceholderText(QStringLiteral("(all data files)"));
    AddOptionRow(box, m_pcomboDataFile, true);
    m_pcheckboxThumbnails = NewOptionBox(dialog, box, "Analyze thumbnail cache", "m_pcheckboxThumbnails",
                                         "thumbnail checkbox", "analyze thumbnail cache", engine.m_bFullThumbnailScan,
                                         false);
    m_pcheckboxCrossCheck = NewOptionBox(dialog, box, "Cross-check repository database against archive delta files",
                                         "m_pcheckboxCrossCheck", "cross-check checkbox",
                                         "cross-check repository database against archive delta files",
                                         engine.m_bCrossCheckArchiveFiles, false);
    m_pcheckboxIgnoreOld = NewOptionBox(dialog, box, "Ignore old problems", "m_pcheckboxIgnoreOld",
                                        "ignore old problems checkbox", "ignore old problems",
                                        engine.m_bIgnoreOldProblems, true);
    m_pcheckboxReplaceMissing = NewOptionBox(dialog, box, "Replace missing revisions with empty files",
                                             "m_pcheckboxReplaceMissing", "replace missing revisions checkbox",
                                             "replace missing revisions with empty files",
                                             engine.m_bReplaceMissingRevisions, true);
    m_pcheckboxVerbose = NewOptionBox(dialog, box, "verbose reporting", "m_pcheckboxVerbose", "verbose checkbox",
                                      "verbose reporting", engine.m_bVerboseReport, true);
    // Out of sight but still in use: ReadAnalyzeOptionSettings copies this tick too, so the engine
    // gets back the value the box was last given.
    m_pcheckboxVerbose->hide();
    // A run over archive data with neither check ticked names the two
    // boxes as the user sees them.
    const QString checkNames = QStringLiteral("\"%1\" or \"%2\" in the advanced options")
                                   .arg(m_pcheckboxArchiveDelta->text(), m_pcheckboxCrossCheck->text());
    // Taking the words from the boxes means that a changed label also reaches the engine's
    // message.
    m_Analyzer.m_strArchiveCheckNames = CKRString(CKRString::kConstructUTF8, checkNames.toUtf8().constData());

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    // The expanding spacer pushes both buttons to the right edge and adds 150 pixels to the row's
    // preferred width.
    buttons->addSpacerItem(new QSpacerItem(150, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QPushButton* ok = NewDialogButton(dialog, "OK", "m_pbuttonOptionsOK", "ok button", "ok");
    QPushButton* cancel = NewDialogButton(dialog, "Cancel", "m_pbuttonOptionsCancel", "cancel button", "cancel");
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    box->addLayout(buttons);

    // OK goes through a check that can refuse and leave the dialog open. Cancel closes the dialog,
    // which Qt treats as a rejection, so exec does not return Accepted.
    connect(ok, &QPushButton::clicked, this, &CSCMAnalyzeUtil::AcceptAnalyzeOptions);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    // The clicked signal comes from the user and not from setChecked, so
    // UpdateAnalyzeOptionControls can set ticks without running these slots.
    connect(m_pcheckboxArchiveDelta, &QCheckBox::clicked, this, &CSCMAnalyzeUtil::slotArchiveDirDeltaCheckChanged);
    connect(m_pcheckboxCrossCheck, &QCheckBox::clicked, this, &CSCMAnalyzeUtil::slotArchiveDirRepoCheckChanged);
    FixToSizeHint(dialog);
}

// Carries the state from the engine to the dialog: ticks follow the engine's options, and what is
// enabled follows the kind of directory. Analyze and Repair call it just before the dialog opens,
// because they have just set m_bRepair and the choice of all mainlines. Ticks that
// ReadAnalyzeOptionSettings has not yet copied are overwritten.
void CSCMAnalyzeUtil::UpdateAnalyzeOptionControls()
{
    CSCMAnalyzer& engine = m_Analyzer;
    const bool set = !engine.m_strDBDirectory.IsEmpty();
    const bool archive = engine.m_bIsArchiveDataDir;
    const bool mainline = engine.m_bIsMainlineDB;
    const bool all = engine.m_bAnalyzeAllMainlines;

    // In a repair this option is offered for an archive directory alone. With a mainline database,
    // Repair clears and greys the box, while Analyze leaves it enabled. The engine's flag is
    // cleared as well, and first, because the rows below read it.
    if (m_bRepair && !archive)
        engine.m_bAnalyzeArchiveDeltaFiles = false;
    m_pcheckboxArchiveDelta->setChecked(engine.m_bAnalyzeArchiveDeltaFiles);
    m_pcheckboxArchiveDelta->setEnabled(set && (archive || mainline || all) && (!m_bRepair || archive));

    m_pcheckboxExtract->setChecked(engine.m_bExtractAllRevisions);
    m_pcheckboxExtract->setEnabled(set && engine.m_bAnalyzeArchiveDeltaFiles && (archive || mainline || all));

    if (!set || !archive) {
        m_pcomboDataFile->setEnabled(false);
        m_pcomboDataFile->hide();
    } else {
        CKRStringList files;
        engine.GetListArchiveDirDataFiles(files);
        std::vector<std::string> names;
        // The list counts from 1, and an entry that comes back null is skipped. Each name is
        // copied with its length, so it does not depend on a terminating zero.
        for (unsigned int i = 1; i <= files.GetCount(); ++i)
            if (const CKRString* name = files.GetStringAt(i))
                names.emplace_back(name->GetSafeStringPtr(), name->GetLength());
        // Sorts by byte value, not by the rules of a language: "B.dat" comes before "a.dat".
        std::sort(names.begin(), names.end());
        // Refilling drops an earlier choice or typed name, which may belong to another directory.
        // The empty entry put first and made current stands for all data files and lets the
        // placeholder text show.
        m_pcomboDataFile->clear();
        m_pcomboDataFile->addItem(QString());
        for (const std::string& name : names)
            m_pcomboDataFile->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
        m_pcomboDataFile->setCurrentIndex(0);
        SetQtWidthToSizeHint(m_pcomboDataFile, true);
        m_pcomboDataFile->show();
        m_pcomboDataFile->setEnabled(engine.m_bAnalyzeArchiveDeltaFiles);
    }

    m_pcheckboxCrossCheck->setChecked(engine.m_bCrossCheckArchiveFiles);
    m_pcheckboxCrossCheck->setEnabled(set && (archive || mainline || all));

    // This option is held off: flag, tick and visibility are reset together, so that
    // ReadAnalyzeOptionSettings, which reads the hidden box as well, hands the engine false again.
    engine.m_bReplaceMissingRevisions = false;
    m_pcheckboxReplaceMissing->setEnabled(false);
    m_pcheckboxReplaceMissing->setChecked(false);
    m_pcheckboxReplaceMissing->hide();

    m_pcheckboxIgnoreOld->setChecked(engine.m_bIgnoreOldProblems);
    // Depends on the cross-check as well as on the directory. While the dialog is open,
    // slotArchiveDirRepoCheckChanged keeps up the first of these conditions.
    m_pcheckboxIgnoreOld->setEnabled(engine.m_bCrossCheckArchiveFiles && set && (archive || mainline || all));

    m_pcheckboxVerbose->setChecked(engine.m_bVerboseReport);
    m_pcheckboxVerbose->setEnabled(set && archive);

    m_pcheckboxLabelScan->setChecked(engine.m_bFullLabelScan);
    // An archive data directory alone does not enable the label scan, nor the thumbnail check
    // below: both need a mainline database or a run over all mainlines.
    m_pcheckboxLabelScan->setEnabled(set && (mainline || all));

    m_pcheckboxThumbnails->setChecked(engine.m_bFullThumbnailScan);
    m_pcheckboxThumbnails->setEnabled(set && (mainline || all));

    // The data file row may have appeared or gone, which changes the size the dialog needs.
    FixToSizeHint(m_pdialogOptions);
}

// The way back from the dialog to the engine. A greyed box counts with its tick, since isChecked
// ignores the enabled state; an option that must not apply therefore needs its tick cleared, not
// just its box disabled. Runs also call this without having opened the dialog, and then the ticks
// count as they were left.
void CSCMAnalyzeUtil::ReadAnalyzeOptionSettings()
{
    CSCMAnalyzer& engine = m_Analyzer;
    engine.m_bFullLabelScan = m_pcheckboxLabelScan->isChecked();
    engine.m_bAnalyzeArchiveDeltaFiles = m_pcheckboxArchiveDelta->isChecked();
    engine.m_bExtractAllRevisions = m_pcheckboxExtract->isChecked();
    engine.m_bCrossCheckArchiveFiles = m_pcheckboxCrossCheck->isChecked();
    engine.m_bReplaceMissingRevisions = m_pcheckboxReplaceMissing->isChecked();
    engine.m_bIgnoreOldProblems = m_pcheckboxIgnoreOld->isChecked();
    engine.m_bVerboseReport = m_pcheckboxVerbose->isChecked();
    engine.m_bFullThumbnailScan = m_pcheckboxThumbnails->isChecked();
    engine.m_strSelectedDataFile = SelectedDataFileName();
}

// Tests isHidden and not isVisible, because the name is also read after the dialog has closed: by
// then no control in it is visible, but isHidden is still false for a box that was not itself
// hidden. An empty result means all data files.
CKRString CSCMAnalyzeUtil::SelectedDataFileName() const
{
    // A greyed or hidden name box (the delta files are not analyzed, or the
    // directory is no archive directory) limits nothing.
    if (!m_pcomboDataFile->isEnabled() || m_pcomboDataFile->isHidden())
        return CKRString();
    // The current text is what stands in the edit field, so a typed name counts like a chosen one.
    const QByteArray dataFile = m_pcomboDataFile->currentText().toUtf8();
    return CKRString(CKRString::kConstructUTF8, dataFile.constData(), static_cast<unsigned int>(dataFile.size()));
}

void CSCMAnalyzeUtil::AcceptAnalyzeOptions()
{
    // The run examines only the data file of that name: a name that matches
    // none (a typing error) would check nothing and end without a problem.
    const CKRString name = SelectedDataFileName();
    // An empty name passes without a look at the directory, as it asks for every data file.
    if (!name.IsEmpty() && !m_Analyzer.IsArchiveDirFileName(name)) {
        CKRString message("No archived file of this directory is named \"");
        message += name;
        message += "\".\nChoose a data file from the list, or leave the field empty to analyze every data file.";
        VKMessageBox(message, m_pdialogOptions, QMessageBox::Warning, nullptr, CKRString("Advanced Analyze Options"),
                     true);
        // The dialog stays open with the rejected name selected, so that the next key typed
        // replaces it.
        m_pcomboDataFile->setFocus(Qt::OtherFocusReason);
        m_pcomboDataFile->lineEdit()->selectAll();
        return;
    }
    // Nothing is copied to the engine here; the run that opened the dialog calls
    // ReadAnalyzeOptionSettings once exec has returned.
    m_pdialogOptions->accept();
}

// Applies the delta rule while the dialog is open. Only controls change; the engine's options stay
// as they are until the ticks are read.
void CSCMAnalyzeUtil::slotArchiveDirDeltaCheckChanged()
{
    const bool on = m_pcheckboxArchiveDelta->isChecked();
    m_pcheckboxExtract->setEnabled(on);
    // The tick has to go as well, because it would be read from the greyed box and ask for an
    // extraction without the delta files.
    if (!on)
        m_pcheckboxExtract->setChecked(false);
    // For a directory that is no archive directory this may enable a hidden box;
    // SelectedDataFileName tests for that and still returns an empty name.
    m_pcomboDataFile->setEnabled(on);
}

void CSCMAnalyzeUtil::slotArchiveDirRepoCheckChanged()
{
    m_pcheckboxReplaceMissing->setEnabled(false);
    m_pcheckboxReplaceMissing->setChecked(false);
    m_pcheckboxReplaceMissing->hide();
    // Only the enabled state follows the cross-check. The tick is kept, so switching the
    // cross-check off and on again brings back the earlier choice.
    m_pcheckboxIgnoreOld->setEnabled(m_pcheckboxCrossCheck->isChecked());
}
