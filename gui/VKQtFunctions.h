// Free functions over Qt widgets that the toolkit's dialogs and windows call
// after building their forms: read-only fields with a tinted background,
// sizing to contents within the desktop, finding and rearranging widgets in
// layouts, filling combo boxes from the program's list types, tidy tree
// columns, equal button widths, warning labels, F1 help and keeping a window
// on the desktop. Sizes are in pixels; "the desktop" is the available area
// of the primary screen (VKQtDesktop.h). None of them keeps a pointer to a
// widget it is given. GUI thread only.
#pragma once

#include <QList>
#include <QStringList>

#include <cstdint>

class CKRDropdownData;
class CKRString;
class CKRStringList;
class LList;
class QAbstractButton;
class QButtonGroup;
class QColor;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Smallest minimum width and height that SetQtMacSizeFix gives; 0 here, so
// the size hint alone decides.
extern int32_t g_nDefaultButtonWidth;
extern int32_t g_nDefaultButtonHeight;

// ---- read-only state ----------------------------------------------------

// Paints the field's base in background and makes it read-only; with
// clickFocusOnly Tab passes it by (Qt::ClickFocus).
void SetQtWidgetReadOnly(QLineEdit* edit, const QColor& background, bool clickFocusOnly);
void SetQtWidgetReadOnly(QTextEdit* edit, const QColor& background, bool clickFocusOnly);
// As above, but the list's signals are blocked instead.
void SetQtWidgetReadOnly(QListWidget* list, const QColor& background, bool clickFocusOnly);
// As the list form; the base becomes the tree's own disabled base colour.
void SetQtWidgetReadOnly(QTreeWidget* tree, const QColor& background, bool clickFocusOnly);
// Makes widget (of any supported class) read-only in the colours of
// reference's window, or editable again. A null widget does nothing.
void SetWidgetReadOnly(QWidget* reference, QWidget* widget, bool readOnly);
// Plain text only, and Tab moves the focus on.
void VKQT_SetTextEditForComments(QTextEdit* edit);

// ---- sizing ---------------------------------------------------------------

// The width that shows the widget's text: for a combo box its widest item
// (allItems) or its current text, with icon and arrow; at least the size
// hint, at most the maximum width.
int GetQtWidthSizeHint(QWidget* widget, bool allItems);
// Widens the widget to its width hint, at most the desktop width (at least
// 500) less 10. Never narrows it.
void SetQtWidthToSizeHint(QWidget* widget, bool allItems);
// As SetQtWidthToSizeHint, raising the minimum width instead.
void SetQtMinimumWidthToSizeHint(QWidget* widget, bool allItems);
// Heightens the widget to its size hint (a text edit: its document), at
// most the desktop height (at least 400) less 75. Never lowers it.
void SetQtHeightToSizeHint(QWidget* widget);
// Gives a widget without a minimum width or height one from its size hint.
void SetQtMacSizeFix(QWidget* widget);
// SetQtMacSizeFix on every push button among the widget's descendants.
void FixButtonSizesForUnix(QWidget* widget);
// Fixes a text-less check box or radio button to its indicator's size.
void QtFixNoTextCheckBoxSize(QAbstractButton* button);

// ---- layouts --------------------------------------------------------------

// The layout, among those of the widget's parent, whose item holds widget;
// null when none.
QLayout* VKQtFindLayoutForWidget(QWidget* widget);
// The search step: layout or a layout nested in it, depth first.
QLayout* VKQtFindLayoutForWidgetRecursive(QLayout* layout, QWidget* widget);
// Exchanges the places of two widgets held by box layouts and keeps the
// tab order following the new places.
void SwapQtWidgetLocations(QWidget* first, QWidget* second);
// Inserts widget as a new row of a vertical box or grid layout (a grid's
// rows from row on move down; the widget spans all columns).
void VKQt_InsertWidgetIntoRow(QLayout* layout, QWidget* widget, int row);

// ---- buttons --------------------------------------------------------------

// Gives the push buttons directly in the layouts of first and second the
// minimum width of the widest size hint among them.
void QtEnsureAllSiblingsSameWidth(QPushButton* first, QPushButton* second);
// Appends the layout's direct push buttons to buttons and raises
// maxWidthHint to their widest size-hint width.
void GetTopLevelButtonsAndTheirMaxWidthHintFromLayout(QLayout* layout, QList<QPushButton*>& buttons,
                                                      int& maxWidthHint);
void SetButtonsInGroupDisabled(QButtonGroup* group, bool disabled);

// ---- combo boxes and lists -----------------------------------------------

// Appends the entries' texts and selects the selected entry (the first when
// none is selected).
void PopulateQtComboBoxFromCKRDropdownData(QComboBox& combo, const CKRDropdownData& data);
// Appends the list's strings; null entries are passed by.
void PopulateQtComboBoxFromCKRStringList(QComboBox& combo, const CKRStringList& list);
// Replaces the items by the strings of a null-terminated array.
void PopulateQtComboBoxFromCharStringList(QComboBox* combo, const char** strings);
// The data value of the entry at the combo's current position, else
// defaultData.
uint32_t GetSelectedItemData(const QComboBox& combo, const CKRDropdownData& data, unsigned long defaultData);
QStringList GetQtStringListFromCKRDropdownData(const CKRDropdownData* data);
// Blocks or unblocks the signals of every action (QObject*) in list.
void BlockAllActionListSignals(const LList& list, bool block);

// ---- tree widgets ---------------------------------------------------------

// Number of ancestors: 0 for a top-level item.
int VKQt_QTreeWidgetItemDepth(const QTreeWidgetItem* item);
// Sizes every column to its contents with room for the sort indicator.
void VKQt_ResizeQTreeWidgetColumnsToContents(QTreeWidget* tree);
// Sorts again by the header's sort column and order.
void VKQt_ResortQTreeWidgetContents(QTreeWidget* tree);

// ---- labels, keys and placement -----------------------------------------

// Shows text in bold, or clears the label (font kept) for an empty text.
void SetWarnTextForQLabel(QLabel* label, const CKRString& text);
// Binds F1 (window shortcut) to the widget's slot slotF1Help().
void Install_F1Help(QWidget* widget);
// Centres a window on the primary screen's available area, measured from
// the desktop's origin.
void SetQtCenterDialog(QWidget* widget);
// Moves a window lying off the screens back into view (centring it when no
// screen shows enough of it); leaves a visible window where it is.
void QtEnsureWidgetVisibleOnDesktop(QWidget* widget);

// ---- fixes for another platform: nothing to do here ---------------------

void SetQtMacIconFix(QPushButton* button);
void SwapQtOkCancelButtonsOnMac(QWidget* ok, QWidget* cancel);
void QtPrepButtonToShow16x16Icon(QPushButton* button);
