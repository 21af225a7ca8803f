// The message boxes: CVKMessageBox's buttons, answers, sizing and cursor,
// and the free boxes' answers.
#include "GuiTestSupport.h"

#include "SCMResources.h"
#include "VKChangeCursor.h"
#include "VKLaunchApplication.h"
#include "VKMessageBox.h"

#include "KRString.h"
#include "KRStringList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

using guitest::AllModalActionsRan;
using guitest::PressKey;
using guitest::WhenModalShown;
using Id = CVKMessageBox::ButtonId;

// Marks a slot without a button. It is also the answer expected below from a dismissed box that
// has neither Cancel nor No.
constexpr Id kNone = CVKMessageBox::MBButtonNone;

// The box of slots (-1, 3, -1, 2, -1, -1, -1): No and Yes.
std::unique_ptr<CVKMessageBox> NoYesBox(long defaultPosition)
{
    // No is in the second of the seven slots and Yes in the fourth, with empty slots around them,
    // so a test can tell a slot position from a button's place in the row. defaultPosition counts
    // slots from 1.
    return std::make_unique<CVKMessageBox>(CKRString("Replace the file?"), nullptr, nullptr, kNone,
                                           CVKMessageBox::MBButtonNo, kNone, CVKMessageBox::MBButtonYes, kNone,
                                           kNone, kNone, defaultPosition, CKRString("Question"), false);
}

// Compares the whole label, accelerator mark included: "&Yes" is found, "Yes" is not. Returns null
// when no button matches, which one test uses as its check.
QPushButton* ButtonLabelled(QWidget* box, const QString& label)
{
    for (QPushButton* button : box->findChildren<QPushButton*>())
        if (button->text() == label)
            return button;
    return nullptr;
}

// Qt shows only the top of its override cursor stack, so the depth is found by popping to the
// bottom and pushing the cursors back. Only the shapes are kept, which is enough for the standard
// cursors these tests push.
int OverrideCursorDepth()
{
    int depth = 0;
    QList<Qt::CursorShape> shapes;
    while (QApplication::overrideCursor() != nullptr) {
        // Prepending puts the bottom cursor first: popping Arrow and then Wait gives the list
        // Wait, Arrow, and pushing in that order rebuilds the stack.
        shapes.prepend(QApplication::overrideCursor()->shape());
        QApplication::restoreOverrideCursor();
        ++depth;
    }
    for (Qt::CursorShape shape : shapes)
        QApplication::setOverrideCursor(QCursor(shape));
    return depth;
}

// The resources are loaded once for the whole suite, while the check for actions that did not run
// follows each test.
class MessageBoxTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SCMLoadAllResources(); }
    static void TearDownTestSuite() { SCMUnloadAllResources(); }
    void TearDown() override { EXPECT_TRUE(AllModalActionsRan()); }
};

TEST_F(MessageBoxTest, ButtonLabelsFollowTheirKinds)
{
    // The box holds only No and Yes, yet the labels of other kinds are asked from it: the text
    // depends on the kind, not on the buttons present.
    const auto box = NoYesBox(0);
    EXPECT_EQ(box->ButtonTextById(kNone), QString());
    // A value cast from outside the named kinds used here must give an empty label, as the empty
    // slot does.
    EXPECT_EQ(box->ButtonTextById(static_cast<Id>(19)), QString());
    EXPECT_EQ(box->ButtonTextById(CVKMessageBox::MBButtonOK), QStringLiteral("&OK"));
    EXPECT_EQ(box->ButtonTextById(CVKMessageBox::MBButtonIgnoreAll), QStringLiteral("I&gnore All"));
    EXPECT_EQ(box->ButtonTextById(CVKMessageBox::MBButtonDifferences), QStringLiteral("&Differences"));
    EXPECT_EQ(box->ButtonTextById(CVKMessageBox::MBButtonMergeAll), QStringLiteral("Merge All"));
}

TEST_F(MessageBoxTest, EmptySlotsLeaveNoGapAndTheDefaultPositionCountsSlots)
{
    // Position 2 is the slot of No, although No is the first button in the row. If positions
    // counted buttons, Yes would be the default.
    const auto box = NoYesBox(2);
    const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("&No"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(box->GetNumButtons(), 2);
    EXPECT_TRUE(buttons[0]->isDefault());
    EXPECT_FALSE(buttons[1]->isDefault());
    // The default button also has the focus before the box is shown.
    EXPECT_EQ(box->focusWidget(), buttons[0]);

    // None of these positions names a button: 0 lies before the first slot, slot 1 is empty, and 8
    // lies past the seventh. The box must then have no default instead of choosing a neighbour.
    for (long position : {0L, 1L, 8L}) {
        const auto other = NoYesBox(position);
        for (QPushButton* button : other->findChildren<QPushButton*>())
            EXPECT_FALSE(button->isDefault()) << position;
    }
}

TEST_F(MessageBoxTest, APressedButtonAnswersItsKind)
{
    const auto box = NoYesBox(2);
    WhenModalShown([](QWidget* shown) { ButtonLabelled(shown, QStringLiteral("&Yes"))->click(); });
    // exec() returns the kind of the pressed button, not QDialog's Accepted or Rejected.
    EXPECT_EQ(box->exec(), CVKMessageBox::MBButtonYes);
}

// A box closed without a button answers its Cancel, else its No, else
// none: never OK, whose value Qt gives a rejected dialog.
TEST_F(MessageBoxTest, ADismissedBoxIsNeverConsent)
{
    struct Case
    {
        const char* name;
        // One entry for each slot, in the order the constructor takes them.
        Id buttons[7];
        bool byTitleBar;
        int answer;
    };
    const Id ok = CVKMessageBox::MBButtonOK, yes = CVKMessageBox::MBButtonYes, no = CVKMessageBox::MBButtonNo,
             cancel = CVKMessageBox::MBButtonCancel;
    // The same box is dismissed both ways, since Escape and closing the window reach a dialog by
    // different events. The last row has both No and Cancel, and Cancel must win.
    const Case cases[] = {
        {"No and Yes, Escape", {kNone, no, kNone, yes, kNone, kNone, kNone}, false, no},
        {"No and Yes, title bar", {kNone, no, kNone, yes, kNone, kNone, kNone}, true, no},
        {"OK only, Escape", {ok, kNone, kNone, kNone, kNone, kNone, kNone}, false, kNone},
        {"OK only, title bar", {ok, kNone, kNone, kNone, kNone, kNone, kNone}, true, kNone},
        {"Yes, No, Cancel", {yes, no, cancel, kNone, kNone, kNone, kNone}, false, cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Id* s = c.buttons;
        // Default position 1 makes OK the default in the rows with OK only, so their expected
        // answer also shows that a dismissal does not fall back on the default button.
        CVKMessageBox box(CKRString("Go on?"), nullptr, nullptr, s[0], s[1], s[2], s[3], s[4], s[5], s[6], 1,
                          CKRString("Question"), false);
        const bool byTitleBar = c.byTitleBar;
        WhenModalShown([byTitleBar](QWidget* shown) {
            if (byTitleBar)
                shown->close();
            else
                PressKey(shown, Qt::Key_Escape);
        });
        EXPECT_EQ(box.exec(), c.answer);
    }
}

// Redirects one button to another object's slot and checks that a click then no longer ends the
// box, while the other button still does.
TEST_F(MessageBoxTest, ReplacedButtonCallsTheReceiverAndKeepsTheBoxOpen)
{
    const auto box = NoYesBox(0);
    // Any object with a slot serves as receiver; its click() is counted.
    QPushButton trigger;
    // Counts the clicks that reach the receiver.
    int calls = 0;
    QObject::connect(&trigger, &QPushButton::clicked, [&calls]() { ++calls; });
    EXPECT_TRUE(box->ConnectButtonToSlot(CVKMessageBox::MBButtonNo, SIGNAL(clicked()), &trigger, SLOT(click()), true));
    // The box has no Cancel button, so there is nothing to connect and the call reports failure.
    EXPECT_FALSE(box->ConnectButtonToSlot(CVKMessageBox::MBButtonCancel, SIGNAL(clicked()), &trigger, SLOT(click()),
                                          true));
    // Connecting to a slot that does not exist must fail too, and must leave the Yes button
    // working; the click near the end relies on it.
    EXPECT_FALSE(box->ConnectButtonToSlot(CVKMessageBox::MBButtonYes, SIGNAL(clicked()), &trigger,
                                          SLOT(noSuchSlot()), false));
    // Shown without exec(), so the test itself can click and then look at whether the box is still
    // open.
    box->show();
    ButtonLabelled(box.get(), QStringLiteral("&No"))->click();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(box->isVisible());
    // Only the label changes. The button keeps its kind, so clicking "Overwrite" still answers
    // Yes.
    box->SetButtonText(CVKMessageBox::MBButtonYes, CKRString("&Overwrite"));
    EXPECT_NE(ButtonLabelled(box.get(), QStringLiteral("&Overwrite")), nullptr);
    ButtonLabelled(box.get(), QStringLiteral("&Overwrite"))->click();
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->result(), CVKMessageBox::MBButtonYes);
}

// Checks wrapping and size limits against a fixed desktop, so the result does not depend on the
// real screen.
TEST_F(MessageBoxTest, LongTextWrapsAndTheBoxStaysWithinTheScreen)
{
    // The screen is 800 by 600 with 570 of the height available. The destructor puts the previous
    // desktop source back at the end of the test.
    guitest::ScopedDesktop desktop(QRect(0, 0, 800, 600), QRect(0, 0, 800, 570));
    QString words;
    // Sixty words of nine characters, blank included, make one line of 540 characters that has to
    // be wrapped.
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("analysis ");
    auto box = NoYesBox(0);
    box->UpdateText(CKRString::fromUTF8(words.toUtf8().constData()));
    box->PrepForDisplay();
    const QString shown = QString::fromUtf8(box->text().GetSafeStringPtr());
    EXPECT_TRUE(shown.contains(QLatin1Char('\n')));
    // Removing the line breaks must give back the original text, blanks included, so wrapping may
    // only insert. The copy is needed because remove() changes the string it is called on.
    EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')), words);
    EXPECT_LE(box->width(), 800);
    for (QPushButton* button : box->findChildren<QPushButton*>())
        EXPECT_GE(button->minimumWidth(), 1);

    // One word wider than the screen: the box is exactly as wide as the
    // screen; hundreds of lines: no taller than the screen.
    box = NoYesBox(0);
    // A word of 300 letters offers no blank to break at, so the limit on the width has to come
    // from the box and not from wrapping.
    box->UpdateText(CKRString(QString(300, QLatin1Char('W')).toLatin1().constData()));
    box->PrepForDisplay();
    EXPECT_EQ(box->width(), 800);
    box = NoYesBox(0);
    box->UpdateText(CKRString(QStringLiteral("line\n").repeated(300).toLatin1().constData()));
    box->PrepForDisplay();
    // The bound is the whole screen height of 600, not the 570 available.
    EXPECT_LE(box->height(), 600);
}

TEST_F(MessageBoxTest, UpdateTextAfterShowKeepsTheSize)
{
    const auto box = NoYesBox(0);
    box->show();
    // Taken after show(), because the size the user already sees is the one that must not change.
    const QSize size = box->size();
    box->UpdateText(CKRString("A different and much longer text than the one shown at first"));
    // Lets pending layout events run first; without this the size could still be the old one only
    // because the layout had not been redone.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->size(), size);
    EXPECT_STREQ(box->text().GetSafeStringPtr(), "A different and much longer text than the one shown at first");
    // Ends the box that show() left open.
    box->done(CVKMessageBox::MBButtonNo);
}

// A box can be built without button slots, for a plain message. With no button row to set its
// width, it must still get a sensible minimum from PrepForDisplay.
TEST_F(MessageBoxTest, TextOnlyBoxHasNoButtonsYetAWidth)
{
    CVKMessageBox box(CKRString("Working..."), nullptr, nullptr, false);
    EXPECT_EQ(box.GetNumButtons(), 0);
    box.PrepForDisplay();
    EXPECT_GE(box.width(), g_ciMBButtonSpacing + 2 * 10);
    box.done(0);
}

// A wait cursor set before a box is back after it, however the box ends.
TEST_F(MessageBoxTest, TheCursorBeforeTheBoxComesBack)
{
    // Depths are compared with this starting value, so a cursor that was already set before the
    // test does not matter.
    const int depthBefore = OverrideCursorDepth();
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The box is ended once by a button and once by Escape, as both ways out must restore the
    // cursor.
    for (bool byEscape : {false, true}) {
        const auto box = NoYesBox(0);
        WhenModalShown([byEscape](QWidget* shown) {
            // While the box is up, the arrow lies over the wait cursor, so the user sees a usable
            // pointer.
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
            if (byEscape)
                PressKey(shown, Qt::Key_Escape);
            else
                ButtonLabelled(shown, QStringLiteral("&Yes"))->click();
        });
        box->exec();
        // Has to stop the test, because the next line dereferences the cursor.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor) << byEscape;
    }
    // The free function gets the same check, as it is a separate way to open a box.
    WhenModalShown([](QWidget* shown) { PressKey(shown, Qt::Key_Escape); });
    VKMessageBox(CKRString("Done."), nullptr, QMessageBox::Information, nullptr, CKRString("Result"), false);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Takes off the test's own wait cursor. If the depth then equals the starting value, the boxes
    // left nothing on the stack and took nothing of others away.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(OverrideCursorDepth(), depthBefore);
}

// The guard must pop exactly as many cursors as it pushed, whether that is two or none.
TEST_F(MessageBoxTest, CursorGuardPopsWhatItPushed)
{
    const int depthBefore = OverrideCursorDepth();
    {
        CVKChangeCursor guard(Qt::WaitCursor);
        // The second push through the same guard: with the constructor's wait cursor the stack is
        // two deeper than before.
        guard.SetOverrideCursor(Qt::ArrowCursor);
        EXPECT_EQ(OverrideCursorDepth(), depthBefore + 2);
        // Takes off only the latest push, so the wait cursor shows again. The destructor removes
        // that one at the end of the block.
        guard.UnsetOverrideCursor();
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(OverrideCursorDepth(), depthBefore);

    // This cursor belongs to the test, not to the guard created next. It must survive both the
    // guard's unset call and its destructor.
    QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    {
        CVKChangeCursor idle;
        idle.UnsetOverrideCursor();  // pushed nothing: pops nothing
        EXPECT_EQ(OverrideCursorDepth(), depthBefore + 1);
    }
    EXPECT_EQ(OverrideCursorDepth(), depthBefore + 1);
    QApplication::restoreOverrideCursor();
}

// Both calls report failure and leave the caller's error text as it was, so a caller cannot expect
// a message from them.
TEST(Launch, OpeningDocumentsInOtherApplicationsIsNotAvailable)
{
    CKRString error("untouched");
    EXPECT_FALSE(VKEditWithAssociatedApplication(CKRString("/tmp/report.txt"), &error));
    EXPECT_FALSE(VKLaunchApplicationWithDocuments(CKRString("/usr/bin/viewer"), CKRString("a"), CKRString("b"),
                                                  CKRString("c"), &error));
    EXPECT_STREQ(error.GetSafeStringPtr(), "untouched");
}

// What each free box answers when it is dismissed with Escape.
TEST_F(MessageBoxTest, FreeBoxesAnswerEscape)
{
    struct Case
    {
        const char* name;
        // The boxes take different arguments and return bool or int, so each call is wrapped to
        // give an int. For the yes/no boxes 1 stands for yes and 0 for no.
        std::function<int()> run;
        int answer;
    };
    // The cases capture these by reference, so they have to be declared before the table and
    // outlive it.
    const CKRString text("Go on?"), title("Question");
    CKRStringList items;
    items.AddStringToList("first");
    // Button indices count from 0. An escape index past the end answers the last button: 2 with
    // two labels gives 1, and 5 with three labels gives 2. In the yes/no/cancel row Yes is the
    // default, yet Escape must answer Cancel.
    const Case cases[] = {
        {"ask, two labels, escape 2 goes to the second",
         [&] { return VKAskBox(text, nullptr, QMessageBox::Question, "Keep", "Drop", nullptr, title, 0, 2, nullptr, nullptr); },
         1},
        {"ask, three labels, escape 2",
         [&] { return VKAskBox(text, nullptr, QMessageBox::Question, "A", "B", "C", title, 0, 2, nullptr, nullptr); },
         2},
        {"ask, three labels, no escape button",
         [&] { return VKAskBox(text, nullptr, QMessageBox::Question, "A", "B", "C", title, 5, 5, nullptr, nullptr); },
         2},
        {"yes/no", [&] { return VKMessageBoxYesNo(text, nullptr, true, title, QMessageBox::Question) ? 1 : 0; }, 0},
        {"yes/no/cancel", [&] { return VKMessageBoxYesNoCancel(text, nullptr, QMessageBox::Yes, title); },
         QMessageBox::Cancel},
        {"yes/no list",
         [&] { return VKMessageBoxYesNoList(nullptr, text, items, CKRString("below"), QPixmap(), true, title) ? 1 : 0; },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued anew for each row, since an action runs once and each call blocks until its box
        // is closed.
        WhenModalShown([](QWidget* shown) { PressKey(shown, Qt::Key_Escape); });
        EXPECT_EQ(c.run(), c.answer);
    }
}

// A line of a free box's text stays whole while the box can be that wide
// on the screen: Qt would wrap it at half the screen, leaving the last
// word of a line alone on the next or splitting a path at its slashes.
TEST_F(MessageBoxTest, FreeBoxesKeepTheirLinesWhole)
{
    const CKRString path("Error saving settings: Could not write to /tmp/qscm-XLZGYB/etc/vkscm.conf");
    const CKRString question("Converting the server database modifies the data files on the disk.\n"
                             "Make sure you back up the files before continuing.");
    const CKRString title("Drevanta SCM");
    // Covers three functions that open boxes: a path without a line break, a text of two lines
    // beside an icon, and a message put together from a prefix and a reason.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"notice with a path", [&] { VKMessageBox(path, nullptr, QMessageBox::NoIcon, nullptr, title, true); }},
        {"question with an icon",
         [&] { VKAskBox(question, nullptr, QMessageBox::Warning, "Convert", "Cancel", nullptr, title, 0, 1, nullptr, nullptr); }},
        {"error box",
         [&] {
             // Passed by address, so it has to live until the call returns, which is after the box
             // has closed.
             const CKRString reason("It is locked.");
             VKMessageIfErrorBox(5, CKRString("The mainline could not be opened from /srv/scm/SCMRepos/Main: "),
                                 nullptr, nullptr, &reason);
         }},
    };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        int labelWidth = 0;
        int linesWidth = -1;
        WhenModalShown([&](QWidget* shown) {
            // The name Qt itself gives to the text label inside a QMessageBox.
            const auto* label = shown->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            labelWidth = label->width();
            // size() honours line breaks, so this is the width of the longest line and not of the
            // whole text run together. Measured in the label's own font.
            linesWidth = QFontMetrics(label->font()).size(0, label->text()).width();
            PressKey(shown, Qt::Key_Escape);
        });
        open();
        // Checked for each case and before the comparison: had no box opened, the starting values
        // 0 and -1 would satisfy it.
        ASSERT_TRUE(AllModalActionsRan());
        EXPECT_GE(labelWidth, linesWidth);
    }
}

TEST_F(MessageBoxTest, AskBoxButtonsDefaultsAndAnswers)
{
    const CKRString text("Save?"), title("Question");
    // YesNoCancel relabels without accelerators; default No.
    WhenModalShown([](QWidget* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(box->defaultButton(), nullptr);
        // The label has no accelerator mark here, unlike the "&Yes" that VKMessageBoxYesNo shows
        // at the end of this test.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("No"));
        EXPECT_EQ(box->buttons().size(), 3);
        // Clicking the default button itself ties the requested default to the value returned
        // below.
        box->defaultButton()->click();
    });
    EXPECT_EQ(VKMessageBoxYesNoCancel(text, nullptr, QMessageBox::No, title), QMessageBox::No);

    WhenModalShown([](QWidget* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        EXPECT_EQ(box->defaultButton(), nullptr);  // default index 5 flags none
        // "Keep" is the first label, so the answer is its index, 0; the escape index 1 plays no
        // part when a button is pressed.
        ButtonLabelled(shown, QStringLiteral("Keep"))->click();
    });
    EXPECT_EQ(VKAskBox(text, nullptr, QMessageBox::Question, "Keep", "Drop", nullptr, title, 5, 1, nullptr, nullptr),
              0);

    WhenModalShown([](QWidget* shown) { ButtonLabelled(shown, QStringLiteral("&Yes"))->click(); });
    EXPECT_TRUE(VKMessageBoxYesNo(text, nullptr, false, title, QMessageBox::Question));
}

TEST_F(MessageBoxTest, NoticeTitleHasALeadingBlank)
{
    // With an empty title the window title is the blank alone.
    for (const char* title : {"Result", ""}) {
        // Filled by the action while the box is open, because the box is gone when VKMessageBox
        // returns.
        QString shownTitle;
        WhenModalShown([&shownTitle](QWidget* shown) {
            shownTitle = shown->windowTitle();
            PressKey(shown, Qt::Key_Escape);
        });
        VKMessageBox(CKRString("Done."), nullptr, QMessageBox::Information, nullptr, CKRString(title), false);
        EXPECT_EQ(shownTitle, QLatin1Char(' ') + QString::fromLatin1(title));
    }
}

// VKMessageIfErrorBox: which statuses show a box, and its text.
TEST_F(MessageBoxTest, ErrorBoxTexts)
{
    struct Case
    {
        unsigned char status;
        const char* text;
        const char* replacement;  // null: none given
        const char* shown;        // null: no box
    };
    // Statuses 0 and 76 open no box. For the others the text is the prefix followed by the
    // status's own message, and a replacement takes that message's place only if it is not empty:
    // null and "" give the same text for status 1. Status 250 has no message of its own and is
    // shown by number.
    const Case cases[] = {
        {0, "Failed: ", nullptr, nullptr},
        {76, "Failed: ", nullptr, nullptr},
        {1, "Could not open: ", nullptr, "Could not open: Invalid repository."},
        {1, "Could not open: ", "", "Could not open: Invalid repository."},
        {1, "Could not open: ", "the disk is full", "Could not open: the disk is full"},
        {6, "Lookup: ", nullptr, "Lookup: Record not found; the selected item may not exist."},
        {250, "", nullptr, "Unknown error: cmdStat=250."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        QString shownText, shownTitle;
        // An action is queued only where a box is expected; in a silent row it would stay queued
        // and fail the check below.
        if (c.shown != nullptr) {
            WhenModalShown([&](QWidget* shown) {
                shownText = qobject_cast<QMessageBox*>(shown)->text();
                shownTitle = shown->windowTitle();
                PressKey(shown, Qt::Key_Escape);
            });
        }
        // Built for each row, but passed only when the row gives one, so that no replacement and
        // an empty one stay two different cases.
        const CKRString replacement(c.replacement);
        // The status comes back unchanged whether or not a box was shown, so a caller can test the
        // result directly.
        EXPECT_EQ(VKMessageIfErrorBox(c.status, CKRString(c.text), nullptr, nullptr,
                                      c.replacement != nullptr ? &replacement : nullptr),
                  c.status);
        // Checked inside the loop, so a missing box is reported for its own row and its action
        // cannot answer the box of a later one.
        EXPECT_TRUE(AllModalActionsRan());
        if (c.shown != nullptr) {
            EXPECT_EQ(shownText, QString::fromUtf8(c.shown));
            // This title has no leading blank, unlike the notices of VKMessageBox.
            EXPECT_EQ(shownTitle, QStringLiteral("Drevanta SCM"));
        }
    }

    QString shownText;
    WhenModalShown([&](QWidget* shown) {
        shownText = qobject_cast<QMessageBox*>(shown)->text();
        PressKey(shown, Qt::Key_Return);
    });
    // Unlike VKMessageIfErrorBox, this function opens a box for status 0 as well, with the text
    // "OK". It is closed with Return, where the other boxes of this test are closed with Escape.
    VKErrorMessageBox(0, nullptr, nullptr);
    EXPECT_EQ(shownText, QStringLiteral("OK"));
}

}  // namespace
