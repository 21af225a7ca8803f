// The length-limited text edit: typing, pasting and programmatic changes
// against the limit, in plain and rich text, with and without undo.
#include "GuiTestSupport.h"

#include "VKTextEdit.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace {

// A field holding text with the limit set afterwards (the text is not cut),
// the selection from selectFrom to the cursor at cursorAt.
struct Field
{
    // With selectFrom at -1 both positions are the same and nothing is selected. With cursorAt 3
    // and selectFrom 0 the first three characters are selected.
    Field(long limit, const QString& text, int cursorAt, int selectFrom = -1)
    {
        // setPlainText also clears the undo history, so undoing a refused change cannot go back
        // past this starting text.
        edit.setPlainText(text);
        edit.SetMaxLength(limit);
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(selectFrom >= 0 ? selectFrom : cursorAt);
        cursor.setPosition(cursorAt, QTextCursor::KeepAnchor);
        // textCursor() returns a copy, so the selection takes effect only once it is set back.
        edit.setTextCursor(cursor);
    }
    QString Text() const { return edit.toPlainText(); }
    // Hands the data straight to the edit, leaving the system clipboard untouched. The data lives
    // only for the length of the call.
    void Paste(const QString& text)
    {
        QMimeData data;
        data.setText(text);
        edit.insertFromMimeData(&data);
    }
    void Type(int key) { QTest::keyClick(&edit, static_cast<Qt::Key>(key)); }

    CVKTextEdit edit;
};

TEST(TextEdit, StartsPlainWithTabMovingFocusAndNoLimit)
{
    CVKTextEdit edit;
    // -1 means no limit, unlike 0, which allows no characters at all.
    EXPECT_EQ(edit.GetMaxLength(), -1);
    EXPECT_FALSE(edit.acceptRichText());
    EXPECT_TRUE(edit.tabChangesFocus());
}

TEST(TextEdit, LimitCases)
{
    struct Case
    {
        const char* name;
        long limit;
        const char* text;
        int cursorAt, selectFrom;
        // Performs the one change under test on a field prepared from the row.
        std::function<void(Field&)> act;
        const char* expected;
    };
    // The room for a paste is the limit less the text that stays: with 3 of 8 selected, 5 stay and
    // 5 of "abcdef" fit. After line ends are converted, "a\nb\ncdef" has 8 characters, and 6 fit
    // beside "0123". Return over 3 of 7 selected gives 7 - 3 + 1 = 5, just within the limit.
    const Case cases[] = {
        {"no limit: a paste goes in whole", -1, "0123", 4, -1,
         [](Field& f) { f.Paste(QStringLiteral("abcdefghijkl")); }, "0123abcdefghijkl"},
        {"typing at 10 of 10 is taken back", 10, "0123456789", 10, -1, [](Field& f) { f.Type(Qt::Key_A); },
         "0123456789"},
        {"Backspace at 10 of 10 works", 10, "0123456789", 10, -1, [](Field& f) { f.Type(Qt::Key_Backspace); },
         "012345678"},
        {"paste into 8 of 10 keeps the first two", 10, "01234567", 8, -1,
         [](Field& f) { f.Paste(QStringLiteral("abcdef")); }, "01234567ab"},
        {"paste over a selection of 3 keeps five", 10, "01234567", 3, 0,
         [](Field& f) { f.Paste(QStringLiteral("abcdef")); }, "abcde34567"},
        {"CR LF becomes LF before the cut", 10, "0123", 4, -1,
         [](Field& f) { f.Paste(QStringLiteral("a\r\nb\r\ncdef")); }, "0123a\nb\ncd"},
        {"over a lowered limit a letter is refused", 5, "0123456", 7, -1, [](Field& f) { f.Type(Qt::Key_X); },
         "0123456"},
        {"over a lowered limit Delete works", 5, "0123456", 0, -1, [](Field& f) { f.Type(Qt::Key_Delete); },
         "123456"},
        {"over a lowered limit Return is refused", 5, "0123456", 7, -1, [](Field& f) { f.Type(Qt::Key_Return); },
         "0123456"},
        {"Return over 3 selected of 7 leaves 5", 5, "0123456", 3, 0, [](Field& f) { f.Type(Qt::Key_Return); },
         "\n3456"},
        {"limit 0 keeps the field empty", 0, "", 0, -1, [](Field& f) { f.Type(Qt::Key_A); }, ""},
        {"a replacement that ends too long is undone whole", 5, "01234", 2, 0,
         [](Field& f) { f.edit.textCursor().insertText(QStringLiteral("abc")); }, "01234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new field for each row, so no limit, text or undo history carries over.
        Field field(c.limit, QString::fromLatin1(c.text), c.cursorAt, c.selectFrom);
        c.act(field);
        EXPECT_EQ(field.Text(), QString::fromLatin1(c.expected));
    }
}

// With the document's undo off, a change over the limit cannot be undone:
// the added characters are removed instead, and trimming leaves undo off.
TEST(TextEdit, UndoOffStillKeepsTheLimit)
{
    Field replaced(5, QStringLiteral("01234"), 2, 0);
    replaced.edit.document()->setUndoRedoEnabled(false);
    replaced.edit.textCursor().insertText(QStringLiteral("abc"));
    // The replacement gives "abc234", 6 characters against a limit of 5. All three added
    // characters go, not just the one too many, and the replaced "01" does not come back.
    EXPECT_EQ(replaced.Text(), QStringLiteral("234"));
    EXPECT_FALSE(replaced.edit.document()->isUndoRedoEnabled());

    Field typed(5, QStringLiteral("01234"), 5);
    typed.edit.document()->setUndoRedoEnabled(false);
    typed.Type(Qt::Key_A);
    EXPECT_EQ(typed.Text(), QStringLiteral("01234"));
    EXPECT_FALSE(typed.edit.document()->isUndoRedoEnabled());

    // With undo on, trimming leaves it on.
    Field normal(5, QStringLiteral("01234"), 5);
    normal.Type(Qt::Key_A);
    EXPECT_EQ(normal.Text(), QStringLiteral("01234"));
    EXPECT_TRUE(normal.edit.document()->isUndoRedoEnabled());
}

TEST(TextEdit, RichTextMeasuresTheHtml)
{
    CVKTextEdit edit;
    edit.setAcceptRichText(true);
    edit.setPlainText(QStringLiteral("abc"));
    // In rich text the limit counts the markup too, so it is set relative to the current HTML
    // length, leaving room for exactly two more plain characters.
    const int html = edit.document()->toHtml().length();
    edit.SetMaxLength(html + 2);
    // setPlainText leaves the cursor at the start; without this move the typed letters would land
    // before "abc".
    edit.moveCursor(QTextCursor::End);

    // HTML that would pass the limit is refused whole.
    QMimeData data;
    data.setHtml(QStringLiteral("<b>bold words</b>"));
    edit.insertFromMimeData(&data);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abc"));

    // Typed characters fit until the HTML form reaches the limit.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&edit, Qt::Key_X);
    // Of the five keystrokes two fit, each x adding one character to the HTML, and the other three
    // are refused.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("abcxx"));
    EXPECT_LE(edit.document()->toHtml().length(), html + 2);
}

TEST(TextEdit, ReadOnlyFieldIgnoresPastes)
{
    // No limit is set, so only the read-only state can be what stops the paste.
    Field field(-1, QStringLiteral("kept"), 4);
    field.edit.setReadOnly(true);
    field.Paste(QStringLiteral("more"));
    EXPECT_EQ(field.Text(), QStringLiteral("kept"));
    // Null data must simply be survived; nothing is checked after the call.
    field.edit.insertFromMimeData(nullptr);
}

}  // namespace
