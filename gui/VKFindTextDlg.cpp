/*
 * Collects a search request in the form's widgets and tells the owner when to search. The getters
 * and setters work on the widgets directly, so no second copy of the options has to be kept in
 * step. Find Next arrives in HandleFindBtn and F3 in keyPressEvent, and an event filter on the
 * combo box's line edit looks after the list of remembered texts.
 */
#include "VKFindTextDlg.h"

#include "KRString.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

CVKFindTextDlg::CVKFindTextDlg(QWidget* parent) : QDialog(parent)
{
    setupUi(this);
    Initialize();
    connect(m_pFindBtn, &QPushButton::clicked, this, &CVKFindTextDlg::HandleFindBtn);
    connect(m_pCancelBtn, &QPushButton::clicked, this, &CVKFindTextDlg::HandleCancelBtn);
}

CVKFindTextDlg::~CVKFindTextDlg() = default;

void CVKFindTextDlg::Initialize()
{
    // Needs an editable combo box; lineEdit() is null for any other.
    m_pcomboBoxFindText->lineEdit()->installEventFilter(this);
}

bool CVKFindTextDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the key before the line edit does, so room is made before the combo box
    // handles Return. With 20 of 20 texts and a new one, item 19 goes; an empty or already listed
    // text removes nothing.
    if (watched == m_pcomboBoxFindText->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QComboBox* combo = m_pcomboBoxFindText;
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && combo->count() >= combo->maxCount() &&
            !combo->currentText().isEmpty() && combo->findText(combo->currentText()) < 0)
            combo->removeItem(combo->count() - 1);
    }
    return QDialog::eventFilter(watched, event);
}

CKRString& CVKFindTextDlg::GetFindText(CKRString& text) const
{
    text = CKRString::fromUTF8(m_pcomboBoxFindText->currentText().toUtf8().constData());
    return text;
}

bool CVKFindTextDlg::GetMatchCase() const
{
    return m_pcheckBoxMatchCase->isChecked();
}

bool CVKFindTextDlg::GetMatchWholeWord() const
{
    return m_pcheckBoxMatchWholeWord->isChecked();
}

bool CVKFindTextDlg::GetFindForward() const
{
    return m_pradioButtonDown->isChecked();
}

void CVKFindTextDlg::SetMatchCase(bool matchCase)
{
    m_pcheckBoxMatchCase->setChecked(matchCase);
}

void CVKFindTextDlg::SetMatchWholeWord(bool wholeWord)
{
    m_pcheckBoxMatchWholeWord->setChecked(wholeWord);
}

void CVKFindTextDlg::SetFindForward(bool forward)
{
    m_pradioButtonDown->setChecked(forward);
    m_pradioButtonUp->setChecked(!forward);
}

void CVKFindTextDlg::HandleFindBtn()
{
    // Tested at each click, because exec() makes the dialog modal only while it runs.
    if (windowModality() != Qt::NonModal)
        accept();
    else
        emit SignalFindNext();
}

void CVKFindTextDlg::HandleCancelBtn()
{
    reject();
}

void CVKFindTextDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_F3) {
        event->ignore();
        return;
    }
    emit SignalFindNext();
    event->accept();
}

void CVKFindTextDlg::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F3)
        event->accept();
    else
        event->ignore();
}
