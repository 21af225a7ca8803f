// Finding the layout that holds a widget and rearranging widgets in layouts.
#include "VKQtFunctions.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

// Starts at the top layout of the parent, because a layout makes the widgets it holds children of
// the widget it is installed on. A window without a parent therefore gives null.
QLayout* VKQtFindLayoutForWidget(QWidget* widget)
{
    if (widget == nullptr || widget->parentWidget() == nullptr)
        return nullptr;
    return VKQtFindLayoutForWidgetRecursive(widget->parentWidget()->layout(), widget);
}

// The widget must not be null, since spacers and nested layouts also report a null widget and
// would match. For items that are not layouts item->layout() is null, which ends the recursion.
QLayout* VKQtFindLayoutForWidgetRecursive(QLayout* layout, QWidget* widget)
{
    if (layout == nullptr)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item == nullptr)
            continue;
        if (item->widget() == widget)
            return layout;
        if (QLayout* found = VKQtFindLayoutForWidgetRecursive(item->layout(), widget))
            return found;
    }
    return nullptr;
}

void SwapQtWidgetLocations(QWidget* first, QWidget* second)
{
    if (first == nullptr || second == nullptr)
        return;
    // The cast also fails for a grid, so nothing moves unless both widgets sit in box layouts.
    auto* firstLayout = qobject_cast<QBoxLayout*>(VKQtFindLayoutForWidget(first));
    auto* secondLayout = qobject_cast<QBoxLayout*>(VKQtFindLayoutForWidget(second));
    if (firstLayout == nullptr || secondLayout == nullptr)
        return;
    // Both positions are taken before either removal, which would shift the items behind it.
    // Swapping A and C in A, B, C leaves B, then C goes in at 0 and A at 2.
    const int firstIndex = firstLayout->indexOf(first);
    const int secondIndex = secondLayout->indexOf(second);
    if (firstIndex == -1 || secondIndex == -1)
        return;
    firstLayout->removeWidget(first);
    secondLayout->removeWidget(second);
    firstLayout->insertWidget(firstIndex, second, 0, Qt::Alignment());
    secondLayout->insertWidget(secondIndex, first, 0, Qt::Alignment());
    // Only direct neighbours in the focus chain are handled: first, second, next becomes second,
    // first, next. The follower must be read before setTabOrder changes the chain.
    if (first->nextInFocusChain() == second) {
        QWidget* next = second->nextInFocusChain();
        QWidget::setTabOrder(second, first);
        QWidget::setTabOrder(first, next);
    }
}

void VKQt_InsertWidgetIntoRow(QLayout* layout, QWidget* widget, int row)
{
    if (layout == nullptr || widget == nullptr)
        return;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout)) {
        // A negative row appends the widget at the end.
        box->insertWidget(row, widget, 0, Qt::Alignment());
        return;
    }
    auto* grid = qobject_cast<QGridLayout*>(layout);
    if (grid == nullptr)
        return;
    // Runs backwards because takeAt closes the gap and addItem appends at the end. Moved items
    // thus stay at or above index i, and each original item is visited once.
    for (int i = grid->count() - 1; i >= 0; --i) {
        int itemRow = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &itemRow, &column, &rowSpan, &columnSpan);
        if (itemRow < row)
            continue;
        QLayoutItem* item = grid->takeAt(i);
        grid->addItem(item, itemRow + 1, column, rowSpan, columnSpan, Qt::Alignment());
    }
    grid->addWidget(widget, row, 0, 1, grid->columnCount(), Qt::Alignment());
}
