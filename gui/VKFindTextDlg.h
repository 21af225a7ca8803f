// CVKFindTextDlg: the toolkit's find dialog. It holds a search request (the
// text, match case, whole word, direction) and tells its owner when to
// search; it does not search itself. Shown modeless, Find Next and F3 emit
// SignalFindNext() and the dialog stays open; run modally, Find Next
// accepts it and the owner reads the request afterwards. F3 emits the
// signal in both uses. The owner sets the options; the form sets none.
// The search texts entered are remembered, newest first, at most 20 and
// each once: when the list is full the oldest text makes room.
#pragma once

#include "ui_VKFindText.h"

#include <QDialog>

class CKRString;
class QKeyEvent;

class CVKFindTextDlg : public QDialog, private Ui::VKFindText
{
    Q_OBJECT

public:
    explicit CVKFindTextDlg(QWidget* parent = nullptr);
    ~CVKFindTextDlg() override;

    // Fills text with the combo box's current text (also text typed but
    // never added to the list) as UTF-8; returns text.
    CKRString& GetFindText(CKRString& text) const;
    bool GetMatchCase() const;
    bool GetMatchWholeWord() const;
    // True when Down (forward) is selected.
    bool GetFindForward() const;
    void SetMatchCase(bool matchCase);
    void SetMatchWholeWord(bool wholeWord);
    // Selects Down when forward, Up otherwise.
    void SetFindForward(bool forward);

signals:
    void SignalFindNext();

protected slots:
    // Modal: accepts the dialog. Modeless: emits SignalFindNext().
    void HandleFindBtn();
    void HandleCancelBtn();
    // F3 emits SignalFindNext(); every other key is left to others, so
    // Escape does not close the dialog and Return presses no button.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

protected:
    // Makes room for a new text in a full list before the combo box, which
    // would otherwise refuse it, takes it in.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Initialize();
};
