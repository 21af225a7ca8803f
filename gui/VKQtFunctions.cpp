// Read-only state, sizing, buttons, labels, keys and placement. The layout
// functions are in VKQtLayouts.cpp, the list and tree functions in
// VKQtLists.cpp.
#include "VKQtFunctions.h"

#include "VKQtDesktop.h"

#include "KRString.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <climits>

// Read at each SetQtMacSizeFix call, so a new value affects only later calls.
int32_t g_nDefaultButtonWidth = 0;
int32_t g_nDefaultButtonHeight = 0;

namespace {

// The desktop's available width (or height), but at least floor.
int DesktopLimit(bool width, int floor)
{
    // Without screens the available rectangle is empty and floor is the result, so the sizing
    // functions still get a usable limit.
    const QRect available = VKQtAvailableGeometry();
    return std::max(floor, width ? available.width() : available.height());
}

// Changes one role in a copy of the palette, so the other colours survive. QPalette::All covers
// the active, inactive and disabled groups, which keeps the tint when the window loses focus.
void PaintBase(QWidget* widget, const QColor& background)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(background));
    widget->setPalette(palette);
}

// Shared by the line and text edit forms, which have no common base class with setReadOnly. The
// field stays enabled, so its text can still be selected and copied with the mouse.
template <class Edit>
void MakeReadOnly(Edit* edit, const QColor& background, bool clickFocusOnly)
{
    PaintBase(edit, background);
    edit->setReadOnly(true);
    if (clickFocusOnly)
        edit->setFocusPolicy(Qt::ClickFocus);
}

// Undoes MakeReadOnly. The default palette drops the widget's own colours, tint included, and lets
// it inherit again; any other colour set on the widget goes too.
template <class Edit>
void MakeEditable(Edit* edit)
{
    if (edit->focusPolicy() != Qt::StrongFocus)
        edit->setFocusPolicy(Qt::StrongFocus);
    edit->setPalette(QPalette());
    edit->setReadOnly(false);
    edit->setEnabled(true);
}

// Width of text followed by "x" in the widget's font.
int TextWidth(const QWidget* widget, const QString& text)
{
    // The extra letter leaves room after the text and gives an empty text a width above zero.
    return QFontMetrics(widget->font()).boundingRect(text + QLatin1Char('x')).width();
}

// Adds up text, icon and arrow widths. In an empty combo the current index is -1, which yields an
// empty text and a null icon, so only the base width and the arrow count.
int ComboWidthHint(QComboBox* combo, bool allItems)
{
    int width = 1;
    if (allItems) {
        for (int i = 0; i < combo->count(); ++i)
            width = std::max(width, TextWidth(combo, combo->itemText(i)));
    } else {
        width = TextWidth(combo, combo->currentText());
    }
    // The current item's icon decides for the whole combo, even when allItems measures every text.
    if (!combo->itemIcon(combo->currentIndex()).isNull())
        width += combo->iconSize().width();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // initFrom copies only general widget state, so the combo's frame flag is set by hand before
    // the style is asked for the arrow.
    option.frame = combo->hasFrame();
    width += combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo).width();
    return width;
}

}  // namespace

// ---- read-only state ----------------------------------------------------

void SetQtWidgetReadOnly(QLineEdit* edit, const QColor& background, bool clickFocusOnly)
{
    MakeReadOnly(edit, background, clickFocusOnly);
}

void SetQtWidgetReadOnly(QTextEdit* edit, const QColor& background, bool clickFocusOnly)
{
    MakeReadOnly(edit, background, clickFocusOnly);
}

void SetQtWidgetReadOnly(QListWidget* list, const QColor& background, bool clickFocusOnly)
{
    PaintBase(list, background);
    // Silences the list's own signals, such as itemChanged, until blockSignals(false) is called on
    // it. Nothing stops the user from selecting items.
    list->blockSignals(true);
    if (clickFocusOnly)
        list->setFocusPolicy(Qt::ClickFocus);
}

void SetQtWidgetReadOnly(QTreeWidget* tree, const QColor&, bool clickFocusOnly)
{
    // The disabled colour is read before PaintBase overwrites all groups with it, so a second call
    // finds and paints the same colour.
    PaintBase(tree, tree->palette().color(QPalette::Disabled, QPalette::Base));
    tree->blockSignals(true);
    if (clickFocusOnly)
        tree->setFocusPolicy(Qt::ClickFocus);
}

// Text fields go through the read-only forms, which keep their text selectable; the other
// supported classes are simply enabled or disabled. The text branches return early so that
// setEnabled is not used to lock them.
void SetWidgetReadOnly(QWidget* reference, QWidget* widget, bool readOnly)
{
    if (widget == nullptr)
        return;
    // Without a reference the widget's own window colour serves, so the field's base blends with
    // its surroundings.
    const QWidget* colours = reference != nullptr ? reference : widget;
    const QColor window = colours->palette().brush(QPalette::Current, QPalette::Window).color();
    // A cast to the concrete class is needed to pick the right overload. A QTreeWidget matches
    // neither branch and is disabled below as a QTreeView, not passed to the tree form above.
    if (auto* textEdit = qobject_cast<QTextEdit*>(widget)) {
        if (readOnly)
            SetQtWidgetReadOnly(textEdit, window, true);
        else
            MakeEditable(textEdit);
        return;
    }
    if (auto* lineEdit = qobject_cast<QLineEdit*>(widget)) {
        if (readOnly)
            SetQtWidgetReadOnly(lineEdit, window, true);
        else
            MakeEditable(lineEdit);
        return;
    }
    // A label, and any class not listed, stays as it is.
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QTimeEdit*>(widget) || qobject_cast<QTableView*>(widget) ||
        qobject_cast<QTreeView*>(widget) || qobject_cast<QSpinBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
        qobject_cast<QPushButton*>(widget))
        widget->setEnabled(!readOnly);
}

void VKQT_SetTextEditForComments(QTextEdit* edit)
{
    // Affects what the user types or pastes; rich text set from code is still shown as such.
    edit->setAcceptRichText(false);
    edit->setTabChangesFocus(true);
}

// ---- sizing ---------------------------------------------------------------

int GetQtWidthSizeHint(QWidget* widget, bool allItems)
{
    // Classes without a branch keep 1 here, so their size hint decides.
    int width = 1;
    if (auto* textEdit = qobject_cast<QTextEdit*>(widget))
        width = static_cast<int>(textEdit->document()->documentLayout()->documentSize().width());
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        width = ComboWidthHint(combo, allItems);
    else if (auto* lineEdit = qobject_cast<QLineEdit*>(widget))
        width = TextWidth(lineEdit, lineEdit->text());
    width = std::max(width, widget->sizeHint().width());
    // Applied last, so the maximum width wins even over a larger size hint: text 300, hint 120 and
    // maximum 250 give 250.
    return std::min(width, widget->maximumSize().width());
}

void SetQtWidthToSizeHint(QWidget* widget, bool allItems)
{
    // With 1920 pixels available, a hint of 2500 is cut to 1910; without screens the limit is 500
    // and the cut is at 490.
    const int limit = DesktopLimit(true, 500);
    const int hint = GetQtWidthSizeHint(widget, allItems);
    if (widget->width() < hint)
        widget->resize(std::min(hint, limit - 10), widget->height());
}

// A minimum binds the layout as well, so a later layout pass cannot shrink the widget below it, as
// it could after a plain resize.
void SetQtMinimumWidthToSizeHint(QWidget* widget, bool allItems)
{
    const int limit = DesktopLimit(true, 500);
    const int hint = GetQtWidthSizeHint(widget, allItems);
    if (widget->width() < hint)
        widget->setMinimumWidth(std::min(hint, limit - 10));
}

void SetQtHeightToSizeHint(QWidget* widget)
{
    // A size hint of -1 means that the widget has no recommended height, so there is nothing to
    // grow to.
    if (widget->height() <= 0 || widget->sizeHint().height() <= 0)
        return;
    const int limit = DesktopLimit(false, 400);
    int height = 1;
    if (auto* textEdit = qobject_cast<QTextEdit*>(widget))
        height = static_cast<int>(textEdit->document()->documentLayout()->documentSize().height());
    height = std::max(height, widget->sizeHint().height());
    height = std::min(height, widget->maximumSize().height());
    // With 1040 pixels available the height stops at 965.
    if (widget->height() < height)
        widget->resize(widget->width(), std::min(height, limit - 75));
}

void SetQtMacSizeFix(QWidget* widget)
{
    const QSize hint = widget->sizeHint();
    // Zero is Qt's value for no minimum set, so a minimum chosen earlier is kept. Width and height
    // are judged separately.
    if (widget->minimumSize().width() == 0) {
        // Leaves the whole function, so the height gets no minimum either.
        if (widget->width() <= 0 || hint.width() <= 0 || widget->height() <= 0 || hint.height() <= 0)
            return;
        const int limit = DesktopLimit(true, 500);
        widget->setMinimumWidth(std::min(std::max(hint.width(), static_cast<int>(g_nDefaultButtonWidth)), limit - 10));
    }
    if (widget->minimumSize().height() == 0)
        widget->setMinimumHeight(std::max(hint.height(), static_cast<int>(g_nDefaultButtonHeight)));
}

// Walks the object tree, not the layouts: widgets placed by a nested layout are still children of
// the parent widget. Children that are not widgets, such as layouts and shortcuts, fail both casts
// and are passed by. A push button's own children are not searched.
void FixButtonSizesForUnix(QWidget* widget)
{
    for (QObject* child : widget->children()) {
        if (auto* button = qobject_cast<QPushButton*>(child))
            SetQtMacSizeFix(button);
        else if (auto* childWidget = qobject_cast<QWidget*>(child))
            FixButtonSizesForUnix(childWidget);
    }
}

// Asks the style for the indicator alone, so the space normally kept for a label goes. Other
// button classes are left unchanged.
void QtFixNoTextCheckBoxSize(QAbstractButton* button)
{
    QStyle::SubElement indicator;
    if (button->inherits("QCheckBox"))
        indicator = QStyle::SE_CheckBoxIndicator;
    else if (button->inherits("QRadioButton"))
        indicator = QStyle::SE_RadioButtonIndicator;
    else
        return;
    // A default option suffices because only the size of the returned rectangle is used, not its
    // position.
    const QStyleOptionButton option;
    const QRect rect = button->style()->subElementRect(indicator, &option, nullptr);
    button->setFixedSize(rect.width(), rect.height());
}

// ---- buttons --------------------------------------------------------------

void QtEnsureAllSiblingsSameWidth(QPushButton* first, QPushButton* second)
{
    if (first == nullptr)
        return;
    // Both layouts feed one list and one maximum, so hints of 75 and 90 in one and 110 in the
    // other give every button 110. If both buttons share a layout its buttons are listed twice,
    // which only repeats the same setting.
    QList<QPushButton*> buttons;
    // Stays -1 only when no button was found, and then the loop below has nothing to set.
    int widest = -1;
    GetTopLevelButtonsAndTheirMaxWidthHintFromLayout(VKQtFindLayoutForWidget(first), buttons, widest);
    if (second != nullptr)
        GetTopLevelButtonsAndTheirMaxWidthHintFromLayout(VKQtFindLayoutForWidget(second), buttons, widest);
    for (QPushButton* button : buttons)
        button->setMinimumWidth(widest);
}

// Adds to what the caller passes in, so calls can be chained over several layouts. Start with an
// empty list and a value below any real width.
void GetTopLevelButtonsAndTheirMaxWidthHintFromLayout(QLayout* layout, QList<QPushButton*>& buttons,
                                                      int& maxWidthHint)
{
    if (layout == nullptr)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Items for spacers and nested layouts have no widget and are skipped, so buttons in
        // nested layouts do not count.
        auto* button = item != nullptr ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
        if (button == nullptr)
            continue;
        maxWidthHint = std::max(maxWidthHint, button->sizeHint().width());
        buttons.append(button);
    }
}

void SetButtonsInGroupDisabled(QButtonGroup* group, bool disabled)
{
    for (QAbstractButton* button : group->buttons())
        button->setDisabled(disabled);
}

// ---- labels, keys and placement -----------------------------------------

void SetWarnTextForQLabel(QLabel* label, const CKRString& text)
{
    if (label == nullptr)
        return;
    if (text.GetLength() == 0) {
        label->setText(QString());
        return;
    }
    // Works on a copy of the label's font, so family and size stay as they are.
    QFont bold = label->font();
    bold.setWeight(QFont::Bold);
    label->setFont(bold);
    label->setText(QString::fromUtf8(text.GetSafeStringPtr()));
}

void Install_F1Help(QWidget* widget)
{
    // The widget owns the shortcut and deletes it. The slot is looked up by name at run time, so a
    // class without slotF1Help() still compiles but F1 does nothing. Install it once per window:
    // two shortcuts on the same key are ambiguous and neither calls its slot.
    new QShortcut(QKeySequence(Qt::Key_F1), widget, SLOT(slotF1Help()), nullptr, Qt::WindowShortcut);
}

void SetQtCenterDialog(QWidget* widget)
{
    if (widget == nullptr)
        return;
    const VKQtDesktopLayout desktop = VKQtGetDesktopLayout();
    if (desktop.available.isEmpty())
        return;
    // The index is valid because VKQtGetDesktopLayout keeps primary in range and both lists
    // equally long.
    const QRect area = desktop.available[desktop.primary];
    // The frame includes the title bar and borders, and move() places the frame's corner. A 400 by
    // 300 frame in a 1920 by 1040 area goes to 760, 370.
    const QRect frame = widget->frameGeometry();
    widget->move(area.width() / 2 - frame.width() / 2, area.height() / 2 - frame.height() / 2);
}

// First pulls down a window whose top lies above every screen, then looks for a screen that shows
// enough of it, and centres it if there is none.
void QtEnsureWidgetVisibleOnDesktop(QWidget* widget)
{
    if (widget == nullptr)
        return;
    const VKQtDesktopLayout desktop = VKQtGetDesktopLayout();
    if (desktop.available.isEmpty())
        return;
    QRect frame = widget->frameGeometry();
    int minLeft = INT_MAX, minTop = INT_MAX, maxRight = -1, maxBottom = -1;
    for (const QRect& area : desktop.available) {
        minLeft = std::min(minLeft, area.left());
        minTop = std::min(minTop, area.top());
        maxRight = std::max(maxRight, area.right());
        maxBottom = std::max(maxBottom, area.bottom());
    }
    if (frame.top() < minTop) {
        // Shifts by the missing distance: with minTop 0 and a frame top of -30 the window moves
        // down 30. The frame is read again because the tests below need the new position.
        widget->move(widget->x(), widget->y() + (minTop - frame.top()));
        frame = widget->frameGeometry();
    }
    // For the test only: a frame larger than the desktop counts as its size.
    if (frame.width() > maxRight)
        frame.setWidth(maxRight);
    if (frame.height() > maxBottom)
        frame.setHeight(maxBottom);
    // Asking the frame's bottom to reach area.top() + reach means that its top may lie at most 9
    // pixels above the area, which keeps the title bar within grasp.
    const int reach = frame.height() - 10;
    for (const QRect& area : desktop.available) {
        // Only the outer edges of the desktop get the 60 pixel margin. Where screens meet there is
        // none, so a window across two screens counts as visible. For a single area from 0 to 1919
        // the right limit is 1859: a frame starting there passes, one starting at 1860 is centred.
        const int left = area.left() == minLeft ? area.left() + 60 : area.left();
        const int right = area.right() == maxRight ? area.right() - 60 : area.right();
        const int top = area.top() + reach;
        const int bottom = area.bottom() - 60;
        if (std::max(left, frame.left()) <= std::min(right, frame.right()) &&
            std::max(top, frame.top()) <= std::min(bottom, frame.bottom()))
            return;
    }
    SetQtCenterDialog(widget);
}

// ---- fixes for another platform ----------------------------------------

void SetQtMacIconFix(QPushButton*) {}

void SwapQtOkCancelButtonsOnMac(QWidget*, QWidget*) {}

void QtPrepButtonToShow16x16Icon(QPushButton*) {}
