// Filling combo boxes from the program's list types, and tidying trees.
#include "VKQtFunctions.h"

#include "KRDropdownData.h"
#include "KRString.h"
#include "KRStringList.h"
#include "LArray.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>

namespace {

// Bytes are read as UTF-8, while the char-array filler below reads Latin-1, so the two kinds of
// source differ once text leaves ASCII.
QString FromUtf8(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr());
}

}  // namespace

// Entries count from 1 and combo rows from 0. Rows are appended without clearing, so a caller that
// refills a combo must clear it first.
void PopulateQtComboBoxFromCKRDropdownData(QComboBox& combo, const CKRDropdownData& data)
{
    const int count = static_cast<int>(data.GetCount());
    for (int i = 1; i <= count; ++i) {
        CKRString text;
        data.GetEntryAt(i, nullptr, text);
        combo.addItem(FromUtf8(text));
    }
    const int selected = data.GetSelectedIndex();
    // -1 stands for no selection and picks the first row; otherwise the entry number drops by one,
    // so entry 3 becomes row 2.
    combo.setCurrentIndex(selected == -1 ? 0 : selected - 1);
}

void PopulateQtComboBoxFromCKRStringList(QComboBox& combo, const CKRStringList& list)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CKRString* text = list.GetStringAt(i))
            combo.addItem(FromUtf8(*text));
}

void PopulateQtComboBoxFromCharStringList(QComboBox* combo, const char** strings)
{
    if (combo == nullptr || strings == nullptr)
        return;
    // Unlike the two fillers above, this one replaces the old rows. The array must end in a null
    // pointer, the loop's only stop.
    combo->clear();
    for (const char** text = strings; *text != nullptr; ++text)
        combo->addItem(QString::fromLatin1(*text));
}

uint32_t GetSelectedItemData(const QComboBox& combo, const CKRDropdownData& data, unsigned long defaultData)
{
    // The default goes in first, so it is the result when GetEntryDataAt writes nothing. With no
    // row selected, currentIndex is -1 and entry 0 is asked for.
    uint32_t value = static_cast<uint32_t>(defaultData);
    data.GetEntryDataAt(combo.currentIndex() + 1, &value);
    return value;
}

QStringList GetQtStringListFromCKRDropdownData(const CKRDropdownData* data)
{
    QStringList texts;
    const int count = static_cast<int>(data->GetCount());
    for (int i = 1; i <= count; ++i) {
        CKRString text;
        data->GetEntryAt(i, nullptr, text);
        texts.append(FromUtf8(text));
    }
    return texts;
}

void BlockAllActionListSignals(const LList& list, bool block)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        QObject* action = nullptr;
        if (list.FetchItemAt(i, &action) && action != nullptr)
            action->blockSignals(block);
    }
}

int VKQt_QTreeWidgetItemDepth(const QTreeWidgetItem* item)
{
    int depth = 0;
    // Null gives 0, the same as a top-level item.
    if (item == nullptr)
        return depth;
    for (const QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent())
        ++depth;
    return depth;
}

void VKQt_ResizeQTreeWidgetColumnsToContents(QTreeWidget* tree)
{
    if (tree == nullptr || tree->model() == nullptr || tree->header() == nullptr)
        return;
    QHeaderView* header = tree->header();
    // The loop moves the sort indicator, so its place is kept here and put back at the end; with
    // sorting enabled, moving it also sorts the rows.
    const bool indicator = header->isSortIndicatorShown();
    const int section = header->sortIndicatorSection();
    const Qt::SortOrder order = header->sortIndicatorOrder();
    for (int column = 0; column < tree->model()->columnCount(); ++column) {
        // With the indicator on this column its width leaves room for it.
        if (indicator)
            header->setSortIndicator(column, order);
        header->setSectionResizeMode(column, header->sectionResizeMode(column));
        tree->resizeColumnToContents(column);
    }
    if (indicator)
        header->setSortIndicator(section, order);
}

void VKQt_ResortQTreeWidgetContents(QTreeWidget* tree)
{
    if (tree == nullptr || tree->model() == nullptr || tree->header() == nullptr)
        return;
    // Sorting goes straight to the model, so it works even when the tree's own sorting is switched
    // off.
    tree->model()->sort(tree->header()->sortIndicatorSection(), tree->header()->sortIndicatorOrder());
}
