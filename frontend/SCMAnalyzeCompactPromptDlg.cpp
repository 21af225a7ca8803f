/*
 * Asks which leftovers a compact run may purge and passes the answer back through the analyzer
 * object, which the dialog holds by reference. InitializeCtrls copies the analyzer's flags into
 * the check boxes, and StoreChoices copies them back when either confirming button is pressed.
 * Cancel goes straight to QDialog::reject, so the flags keep their earlier values.
 */
#include "SCMAnalyzeCompactPromptDlg.h"

#include "SCMAnalyzer.h"
#include "SCMResources.h"
#include "VKQtFunctions.h"

#include <QIcon>
#include <QPixmap>
#include <QStyle>

namespace {

constexpr int kWarningIconSize = 32;
// Must differ from QDialog::Rejected (0) and QDialog::Accepted (1), so that the caller of exec()
// can tell the three endings apart.
constexpr int kAnalyzeOnly = 2;

}  // namespace

CSCMAnalyzeCompactPromptDlg::CSCMAnalyzeCompactPromptDlg(CSCMAnalyzer& analyzer, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_Analyzer(analyzer)
{
    setModal(true);
    // Creates the widgets that InitializeCtrls fills, so it has to run first.
    setupUi(this);
    InitializeCtrls();
}

CSCMAnalyzeCompactPromptDlg::~CSCMAnalyzeCompactPromptDlg() = default;

void CSCMAnalyzeCompactPromptDlg::InitializeCtrls()
{
    setWindowTitle(QStringLiteral("Compact Database"));
    if (g_ppixmapAnalyzeUtil != nullptr)
        setWindowIcon(QIcon(*g_ppixmapAnalyzeUtil));
    m_ptextlabelWarning->setText(QStringLiteral("Compacting the database modifies the data files on the disk.\n"
                                                "Make sure you back up the files before continuing."));
    m_ppixmapWarning->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(kWarningIconSize));
    m_pcheckboxVersions->setText(QStringLiteral("Purge unreferenced file versions from archive storage"));
    m_pcheckboxThumbnails->setText(QStringLiteral("Purge cached thumbnail files"));

    m_pcheckboxVersions->setChecked(m_Analyzer.m_bPurgeUnreferencedVersions);
    m_pcheckboxCustomFields->setChecked(m_Analyzer.m_bPurgeRemovedCustomFieldData);
    m_pcheckboxThumbnails->setChecked(m_Analyzer.m_bPurgeThumbnails);
    // Hidden before the size is computed below, so that the layout reserves no room for it.
    m_pbuttonGroupCompressionOptions->hide();

    adjustSize();
    SetQtWidthToSizeHint(this, false);
    setMinimumSize(minimumSizeHint());
    setMaximumSize(minimumSizeHint());

    m_pbuttonOK->setText(QStringLiteral("Compact"));
    m_pbuttonAnalyze->setText(QStringLiteral("Analyze"));
    m_pbuttonCancel->setText(QStringLiteral("Cancel"));
    connect(m_pbuttonOK, &QPushButton::clicked, this, &CSCMAnalyzeCompactPromptDlg::accept);
    connect(m_pbuttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pbuttonAnalyze, &QPushButton::clicked, this, &CSCMAnalyzeCompactPromptDlg::slotAnalyze);
}

void CSCMAnalyzeCompactPromptDlg::StoreChoices()
{
    m_Analyzer.m_bPurgeUnreferencedVersions = m_pcheckboxVersions->isChecked();
    m_Analyzer.m_bPurgeThumbnails = m_pcheckboxThumbnails->isChecked();
    m_Analyzer.m_bPurgeRemovedCustomFieldData = m_pcheckboxCustomFields->isChecked();
}

void CSCMAnalyzeCompactPromptDlg::accept()
{
    StoreChoices();
    m_Analyzer.m_nCompressionOption = 0;
    QDialog::accept();
}

void CSCMAnalyzeCompactPromptDlg::slotAnalyze()
{
    StoreChoices();
    // Closes through done() and not accept(), which would report 1 and reset the compression
    // option; here that option keeps its value.
    done(kAnalyzeOnly);
}
