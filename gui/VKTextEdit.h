// CVKTextEdit: the toolkit's multi-line text field, a QTextEdit that holds
// at most a given number of characters. The limit holds on every path by
// which text can grow: typed keys are refused over the limit, pasted or
// dropped text is cut to fit (rich text is refused), and a change that
// still makes the text too long is taken back or trimmed at once. Without a
// limit (the default) it is a plain-text QTextEdit in which Tab moves the
// focus; the desktop window's results pane is one. GUI thread only.
//
// Length: characters of the plain text, or of the HTML form (markup
// included) when the field accepts rich text; the key filter always
// measures the plain text.
#pragma once

#include <QTextEdit>

class QKeyEvent;
class QMimeData;

class CVKTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit CVKTextEdit(QWidget* parent = nullptr);
    ~CVKTextEdit() override;

    // -1: no limit; 0 or more: the largest length. The text already in the
    // field is not cut; the limit applies from the next change on.
    virtual void SetMaxLength(long maxLength);
    virtual long GetMaxLength() const;

public slots:
    // Enforces the limit after every change of the document: a change that
    // removed characters, or a rich-text insertion of several, is taken
    // back whole (removed, when the document keeps no undo history); a
    // plain insertion loses its last characters.
    virtual void TextContentsChanged(int position, int charsRemoved, int charsAdded);
    // Pastes and drops, cut to the limit; HTML that does not fit is refused.
    void insertFromMimeData(const QMimeData* source) override;

protected slots:
    // Refuses Return/Enter and typed characters while the text is over the
    // limit; moving and deleting keys still work.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int TextLength() const;
    // Takes a whole change back: undo when the document keeps a history,
    // else removes the added characters.
    void TakeBackChange(int position, int charsAdded);
    // Removes excess characters before the cursor, keeping the document's
    // own undo setting.
    void TrimBeforeCursor(int excess);

    long m_nMaxLength = -1;  // -1: no limit
};
