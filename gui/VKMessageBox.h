// The toolkit's message boxes. CVKMessageBox is a dialog of its own: a text
// beside a warning picture above a row of up to seven buttons of fixed
// kinds (ButtonId), sized from its text, its buttons and the screen, that
// ends with the kind of the button pressed. The free functions build a
// standard QMessageBox (the list question a plain QDialog) for one call,
// run it modally and return a plain answer: a notice, a question with up to
// three buttons, Yes/No and Yes/No/Cancel, a Yes/No question over a list,
// and the boxes that report a failed command by its status text.
//
// Every box but the list question shows the arrow cursor while it is open,
// over whatever override cursor the application had (a wait cursor during a
// long run), and gives that cursor back when it closes. Texts and titles
// are CKRString (UTF-8); button labels given as char pointers are UTF-8.
// GUI thread only.
#pragma once

#include "VKChangeCursor.h"

#include <QDialog>
#include <QMessageBox>

#include <cstdint>

class CKRString;
class CKRStringList;
class QHBoxLayout;
class QLabel;
class QPixmap;
class QPushButton;
class QVBoxLayout;

// Space before each button of a CVKMessageBox's row and after the last.
extern const int32_t g_ciMBButtonSpacing;
// Height allowance of the button row; half of it starts the margin.
extern const int32_t g_ciMBButtonHeight;
// Width to which a CVKMessageBox wraps its text.
extern const int32_t g_ciMBMaxTextWidth;
// Width VKAskBox adds to the width of its title.
extern const int32_t g_ciMBWidthMargin;

class CVKMessageBox : public QDialog
{
    Q_OBJECT

public:
    enum ButtonId {
        MBButtonNone = -1,
        MBButtonOK = 0,
        MBButtonCancel = 1,
        MBButtonYes = 2,
        MBButtonNo = 3,
        MBButtonAbort = 4,
        MBButtonRetry = 5,
        MBButtonIgnore = 6,
        MBButtonIgnoreAll = 7,
        MBButtonYesAll = 8,
        MBButtonNoAll = 9,
        MBButtonReplace = 10,
        MBButtonReplaceAll = 11,
        MBButtonDelete = 12,
        MBButtonDeleteAll = 13,
        MBButtonSkip = 14,
        MBButtonSkipAll = 15,
        MBButtonDifferences = 16,
        MBButtonMerge = 17,
        MBButtonMergeAll = 18,
    };
    static constexpr int kButtonSlots = 7;

    // The text-only box: no title, no buttons. windowIcon may be null; the
    // flag changes nothing.
    CVKMessageBox(const CKRString& text, QWidget* parent, const QPixmap* windowIcon, bool flag);
    // The box with buttons: slots 1 to 7 hold a kind each (MBButtonNone for
    // an empty slot); defaultPosition (1 to 7) names the slot whose button
    // is the default and has the focus, any other value none.
    CVKMessageBox(const CKRString& text, QWidget* parent, const QPixmap* windowIcon, ButtonId button1,
                  ButtonId button2, ButtonId button3, ButtonId button4, ButtonId button5, ButtonId button6,
                  ButtonId button7, long defaultPosition, const CKRString& title, bool flag);
    // Gives back every arrow cursor the box still holds.
    ~CVKMessageBox() override;

    // Replaces the text; it is not wrapped again and the box keeps its size.
    virtual void UpdateText(const CKRString& text);
    // The text shown, as UTF-8.
    virtual CKRString text() const;
    // Connects signal of the first button of kind id to receiver's member;
    // with replace, that button no longer ends the box. False when no
    // button has the kind or Qt refuses the connection.
    virtual bool ConnectButtonToSlot(ButtonId id, const char* signal, QObject* receiver, const char* member,
                                     bool replace);
    // Relabels the first button of kind id; nothing when none has it.
    virtual void SetButtonText(ButtonId id, const CKRString& label);

    // Wraps the text to g_ciMBMaxTextWidth and fixes the box's size from
    // the text, the buttons and the screen, never larger than the screen.
    // Sets the arrow cursor until the box ends.
    void PrepForDisplay();
    int GetNumButtons() const;
    // The default label of a kind ("&Yes"); empty for MBButtonNone and
    // unknown kinds.
    QString ButtonTextById(ButtonId id) const;

public slots:
    // Prepares and runs the box modally; the kind of the button pressed.
    // Closed without a button (Escape, the title bar) it answers the kind
    // of its Cancel button, else of its No button, else MBButtonNone: a
    // dismissed box is never taken for consent.
    int exec() override;
    // Prepares, activates and shows the box; returns at once.
    void show();
    void slotButton1();
    void slotButton2();
    void slotButton3();
    void slotButton4();
    void slotButton5();
    void slotButton6();
    void slotButton7();
    // Ends the box and gives back the arrow cursor of its display.
    void done(int result) override;
    // Escape and the close control: the answer of a dismissed box.
    void reject() override;

private:
    struct ButtonSlot
    {
        ButtonId id = MBButtonNone;       // kind, MBButtonNone while empty
        QPushButton* button = nullptr;    // null while empty
    };

    // The icon and text row shared by both forms.
    void BuildTopRow(int iconWidth, QSizePolicy::Policy textPolicy, int trailingSpacing);
    void BuildButtonRow();
    void EndWithSlot(int slot);
    // The first slot (0-based) holding a button of kind id; -1 when none.
    int FindButtonSlot(ButtonId id) const;
    ButtonId DismissAnswer() const;

    QVBoxLayout* m_pMainLayout = nullptr;   // the dialog's layout
    QLabel* m_pIconLabel = nullptr;         // the warning picture
    QLabel* m_pTextLabel = nullptr;         // the message
    ButtonSlot m_slots[kButtonSlots];       // slots 1 to 7
    CVKChangeCursor m_cursor;               // arrow cursors of PrepForDisplay
    QHBoxLayout* m_pTopRow = nullptr;       // icon label and text label
};

// A notice with one OK button; the window title is " " followed by title.
void VKMessageBox(const CKRString& text, QWidget* parent, QMessageBox::Icon icon, const QPixmap* windowIcon,
                  const CKRString& title, bool flag);

// A question with one to three buttons (Yes, No, Cancel relabelled with
// label1 to label3; label2 and label3 may be null). defaultIndex and
// escapeIndex (0-based) flag a button; with a null label3 an escape index
// of 2 flags the second button. 0 for the first button, 1 for the second,
// 2 for anything else.
int VKAskBox(const CKRString& text, QWidget* parent, QMessageBox::Icon icon, const char* label1,
             const char* label2, const char* label3, const CKRString& title, int defaultIndex, int escapeIndex,
             const QPixmap* windowIcon, const QPixmap* iconPixmap);

// "&Yes" / "&No"; Escape answers No. True for Yes.
bool VKMessageBoxYesNo(const CKRString& text, QWidget* parent, bool yesIsDefault, const CKRString& title,
                       QMessageBox::Icon icon);

// "Yes" / "No" / "Cancel" with a warning icon; defaultButton is a
// QMessageBox button value (No, Cancel, anything else Yes). Escape answers
// QMessageBox::Cancel. Returns QMessageBox::Yes, No or Cancel.
int VKMessageBoxYesNoCancel(const CKRString& text, QWidget* parent, int defaultButton, const CKRString& title);

// A Yes/No dialog showing items between two texts, pixmap at the left.
// True for Yes; No, Escape and the close control give false.
bool VKMessageBoxYesNoList(QWidget* parent, const CKRString& textAbove, const CKRStringList& items,
                           const CKRString& textBelow, const QPixmap& pixmap, bool yesIsDefault,
                           const CKRString& title);

// Shows the default text of status (every status, 0 included).
void VKErrorMessageBox(unsigned char status, QWidget* parent, const QPixmap* windowIcon);

// For a status other than 0 (success) and 76: shows text followed by the
// error text (replacement when given and not empty, else the status's
// default text ending in "."). Returns status.
unsigned char VKMessageIfErrorBox(unsigned char status, const CKRString& text, QWidget* parent,
                                  const QPixmap* windowIcon, const CKRString* replacementText);
