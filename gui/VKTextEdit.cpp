/*
 * Keeps a text field within a length limit in two stages. Key presses and pasted data are filtered
 * before they reach the document; whatever still gets in raises contentsChange, and the slot
 * connected in the constructor measures the text again and undoes or trims the change. Those
 * corrections edit the document too and so re-enter the slot, which returns early for changes that
 * do not grow the text.
 */
#include "VKTextEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

CVKTextEdit::CVKTextEdit(QWidget* parent) : QTextEdit(parent)
{
    setTabChangesFocus(true);
    setAcceptRichText(false);
    connect(document(), &QTextDocument::contentsChange, this, &CVKTextEdit::TextContentsChanged);
}

CVKTextEdit::~CVKTextEdit() = default;

void CVKTextEdit::SetMaxLength(long maxLength)
{
    m_nMaxLength = maxLength;
}

long CVKTextEdit::GetMaxLength() const
{
    return m_nMaxLength;
}

int CVKTextEdit::TextLength() const
{
    return acceptRichText() ? document()->toHtml().length() : document()->toPlainText().length();
}

void CVKTextEdit::TextContentsChanged(int position, int charsRemoved, int charsAdded)
{
    if (m_nMaxLength < 0 || charsAdded <= charsRemoved)
        return;
    const int length = TextLength();
    if (length <= m_nMaxLength)
        return;
    // A replacement cannot be repaired by trimming, since the old text would stay lost, so it is
    // undone whole. A plain insertion that is 3 too long loses the 3 characters before the cursor.
    if (charsRemoved > 0 || (acceptRichText() && charsAdded > 1))
        TakeBackChange(position, charsAdded);
    else
        TrimBeforeCursor(length - static_cast<int>(m_nMaxLength));
}

void CVKTextEdit::TakeBackChange(int position, int charsAdded)
{
    QTextDocument* doc = document();
    if (doc->isUndoRedoEnabled() && doc->isUndoAvailable()) {
        doc->undo();
        return;
    }
    // Without an undo history the replaced characters cannot come back;
    // removing what was added keeps the limit.
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    cursor.setPosition(position + charsAdded, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void CVKTextEdit::TrimBeforeCursor(int excess)
{
    QTextDocument* doc = document();
    const bool undoEnabled = doc->isUndoRedoEnabled();
    // Switching undo off keeps the trim from becoming an undo step; Qt also empties the existing
    // history at this point.
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor = textCursor();
    for (int i = 0; i < excess; ++i)
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    cursor.removeSelectedText();
    doc->setUndoRedoEnabled(undoEnabled);
}

void CVKTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || source == nullptr)
        return;
    QString text;
    bool html = false;
    if (source->hasFormat(QStringLiteral("application/x-qrichtext")) && acceptRichText()) {
        text = QString::fromUtf8(source->data(QStringLiteral("application/x-qrichtext")));
        html = true;
    } else if (source->hasHtml() && acceptRichText()) {
        text = source->html();
        html = true;
    } else {
        text = source->text();
        if (text.isNull())
            return;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    if (m_nMaxLength != -1) {
        const int length = TextLength();
        const int selected = textCursor().selectedText().length();
        // The selection will be replaced, so it does not count. With limit 10, length 8, 3
        // selected and 9 pasted, 14 is too long; the cut leaves 10 - 8 + 3 = 5 characters, and the
        // result is 10 long.
        if (length + text.length() - selected > m_nMaxLength) {
            if (html)
                return;
            text.truncate(static_cast<int>(m_nMaxLength) - length + selected);
        }
    }
    if (html)
        insertHtml(text);
    else
        insertPlainText(text);
    ensureCursorVisible();
}

void CVKTextEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (m_nMaxLength >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(acceptRichText() && (event->modifiers() & Qt::ControlModifier))) {
        // Return replaces the selection, so the selected characters are taken off before
        // comparing.
        const int remaining = toPlainText().length() - textCursor().selectedText().length();
        if (remaining > m_nMaxLength)
            return;
        QTextEdit::keyPressEvent(event);
        return;
    }
    // A limit of 0 also passes through here; TextContentsChanged then does the enforcing.
    if (m_nMaxLength <= 0) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    // Qt sets the bit of Key_Escape in the code of every key that types no
    // character.
    const bool characterKey = (key & Qt::Key_Escape) == 0;
    if (toPlainText().length() > m_nMaxLength && characterKey)
        return;
    QTextEdit::keyPressEvent(event);
}
