// The widget helpers: sizing within the desktop, layouts, combo boxes,
// trees, labels and placement.
#include "GuiTestSupport.h"

#include "VKQtFunctions.h"

#include "KRDropdownData.h"
#include "KRString.h"
#include "KRStringList.h"
#include "LArray.h"

#include <gtest/gtest.h>

#include <array>

#include <QAction>
#include <QHeaderView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

using guitest::ScopedDesktop;

// A widget whose size hint a test chooses.
class HintedWidget : public QWidget
{
public:
    // The hint is fixed at construction, so the sizes expected in these tests follow from the
    // desktop's size and not from fonts or style.
    explicit HintedWidget(QSize hint) : m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

QRect Desktop(int width, int height)
{
    return QRect(0, 0, width, height);
}

TEST(WidgetSizing, WidthAndHeightStayWithinTheDesktop)
{
    struct Case
    {
        int desktopWidth, desktopHeight;
        QSize hint;
        // Each expected side is the smaller of the hint and a limit: the desktop's width, taken as
        // at least 500, less 10, and its height, taken as at least 400, less 75. So 1280 x 768
        // allows 1270 x 693, and 400 x 300 is treated as 500 x 400 and allows 490 x 325.
        QSize expected;  // after widening and heightening a 10 x 10 widget
    };
    const Case cases[] = {
        {400, 300, QSize(2000, 2000), QSize(490, 325)},   // below the floors 500 and 400
        {500, 400, QSize(2000, 2000), QSize(490, 325)},
        {1280, 768, QSize(2000, 2000), QSize(1270, 693)},
        {1280, 768, QSize(300, 200), QSize(300, 200)},     // the hint fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.desktopWidth << "x" << c.desktopHeight);
        // Declared before the widgets in the loop body, so each case has its own desktop and the
        // widgets are destroyed before it is.
        ScopedDesktop desktop(Desktop(c.desktopWidth, c.desktopHeight), Desktop(c.desktopWidth, c.desktopHeight));
        HintedWidget widget(c.hint);
        widget.resize(10, 10);
        SetQtWidthToSizeHint(&widget, false);
        SetQtHeightToSizeHint(&widget);
        EXPECT_EQ(widget.size(), c.expected);

        // A second widget, because the first has already been widened. This one shows that the
        // minimum width obeys the same limit as the width.
        HintedWidget minimum(c.hint);
        minimum.resize(10, 10);
        SetQtMinimumWidthToSizeHint(&minimum, false);
        EXPECT_EQ(minimum.minimumWidth(), c.expected.width());
    }
}

TEST(WidgetSizing, NeverShrinksAndSizesTextEditsToTheirDocument)
{
    ScopedDesktop desktop(Desktop(1280, 1024), Desktop(1280, 1024));
    // The hint is smaller than the widget's size both ways, so an unchanged 300 x 80 shows that
    // the two calls only ever enlarge.
    HintedWidget wide(QSize(100, 50));
    wide.resize(300, 80);
    SetQtWidthToSizeHint(&wide, false);
    SetQtHeightToSizeHint(&wide);
    EXPECT_EQ(wide.size(), QSize(300, 80));

    QTextEdit edit;
    edit.resize(200, 20);
    // Forty lines make a document taller than the edit's own size hint, so the height must come
    // from the document to pass the first check below.
    edit.setPlainText(QStringLiteral("line\n").repeated(40));
    edit.show();
    SetQtHeightToSizeHint(&edit);
    // Line heights depend on the font, so the height is only bounded: above the plain hint, and at
    // most 1024 - 75 = 949.
    EXPECT_GT(edit.height(), edit.sizeHint().height());
    EXPECT_LE(edit.height(), 1024 - 75);
}

TEST(WidgetSizing, MacSizeFixSetsOnlyMissingMinimums)
{
    ScopedDesktop desktop(Desktop(500, 400), Desktop(500, 400));
    // With a width of 0 neither minimum is set, not even the height's, although the height is 20.
    HintedWidget zeroWidth(QSize(80, 20));
    zeroWidth.resize(0, 20);
    SetQtMacSizeFix(&zeroWidth);
    EXPECT_EQ(zeroWidth.minimumSize(), QSize(0, 0));

    HintedWidget hasWidth(QSize(80, 20));
    hasWidth.resize(50, 20);
    // A minimum that is already set wins over the hint: the width stays at 30 and not 80, while
    // the missing minimum height becomes 20.
    hasWidth.setMinimumWidth(30);
    SetQtMacSizeFix(&hasWidth);
    EXPECT_EQ(hasWidth.minimumSize(), QSize(30, 20));

    // The hint of 600 is over the limit of 500 - 10, so the minimum width becomes 490, though the
    // widget itself is only 50 wide.
    HintedWidget tooWide(QSize(600, 20));
    tooWide.resize(50, 20);
    SetQtMacSizeFix(&tooWide);
    EXPECT_EQ(tooWide.minimumSize(), QSize(490, 20));
}

TEST(WidgetSizing, ComboWidthHintCountsItemsAndIcon)
{
    QComboBox combo;
    const int empty = GetQtWidthSizeHint(&combo, true);
    EXPECT_GE(empty, combo.sizeHint().width());
    combo.addItem(QStringLiteral("short"));
    combo.addItem(QStringLiteral("a considerably longer entry of the list"));
    combo.setCurrentIndex(0);
    const int all = GetQtWidthSizeHint(&combo, true);
    const int current = GetQtWidthSizeHint(&combo, false);
    // For whole numbers this means at least as wide: equal widths pass too.
    EXPECT_GT(all, current - 1);
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    combo.setItemIcon(0, QIcon(icon));
    // The icon is on the shorter entry, yet the hint over all entries has to grow. With an icon
    // size of 16 it must gain at least 15 pixels.
    EXPECT_GE(GetQtWidthSizeHint(&combo, true), all + combo.iconSize().width() - 1);

    HintedWidget plain(QSize(120, 20));
    // A maximum width below the hint caps the result: 90 and not 120.
    plain.setMaximumWidth(90);
    EXPECT_EQ(GetQtWidthSizeHint(&plain, false), 90);
}

TEST(WidgetLayouts, InsertIntoGridRowMovesLaterRowsDown)
{
    QWidget parent;
    auto* grid = new QGridLayout(&parent);
    QLabel* cells[3][2];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            grid->addWidget(cells[row][column] = new QLabel(&parent), row, column);
    auto* inserted = new QLabel(&parent);
    VKQt_InsertWidgetIntoRow(grid, inserted, 1);

    // Gathers the four values that getItemPosition writes through pointers, so that one comparison
    // covers place and spans.
    auto position = [grid](QWidget* widget) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        return std::array<int, 4>{row, column, rowSpan, columnSpan};
    };
    // The array is wrapped in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(position(cells[0][1]), (std::array<int, 4>{0, 1, 1, 1}));
    EXPECT_EQ(position(cells[1][0]), (std::array<int, 4>{2, 0, 1, 1}));
    EXPECT_EQ(position(cells[2][1]), (std::array<int, 4>{3, 1, 1, 1}));
    // The new widget takes row 1 for itself and spans both columns; the old rows 1 and 2 are now
    // rows 2 and 3.
    EXPECT_EQ(position(inserted), (std::array<int, 4>{1, 0, 1, 2}));

    // A layout that is not a grid is left unchanged. This one has no parent to own it, so the test
    // deletes it; the label belongs to the parent widget.
    auto* row = new QHBoxLayout();
    auto* ignored = new QLabel(&parent);
    VKQt_InsertWidgetIntoRow(row, ignored, 0);
    EXPECT_EQ(row->count(), 0);
    delete row;
}

TEST(WidgetLayouts, SwapExchangesPlacesAndTabOrder)
{
    QWidget parent;
    auto* outer = new QVBoxLayout(&parent);
    auto* inner = new QHBoxLayout();
    // The parent's own layout is the outer one, so finding a button's layout means descending into
    // nested layouts.
    outer->addLayout(inner);
    QPushButton* buttons[4];
    for (int i = 0; i < 4; ++i)
        inner->addWidget(buttons[i] = new QPushButton(QString::number(i), &parent));
    EXPECT_EQ(VKQtFindLayoutForWidget(buttons[1]), inner);
    EXPECT_EQ(VKQtFindLayoutForWidget(nullptr), nullptr);
    QWidget orphan;
    EXPECT_EQ(VKQtFindLayoutForWidget(&orphan), nullptr);

    // The row goes from 0, 1, 2, 3 to 0, 3, 2, 1: the buttons between the two keep their places.
    SwapQtWidgetLocations(buttons[1], buttons[3]);
    EXPECT_EQ(inner->indexOf(buttons[1]), 3);
    EXPECT_EQ(inner->indexOf(buttons[3]), 1);

    // Neighbours in the focus chain swap their tab order too.
    SwapQtWidgetLocations(buttons[0], buttons[1]);
    EXPECT_EQ(buttons[1]->nextInFocusChain(), buttons[0]);
}

TEST(WidgetLayouts, SiblingButtonsGetTheWidestHint)
{
    QWidget parent;
    auto* row = new QHBoxLayout(&parent);
    auto* narrow = new QPushButton(QStringLiteral("OK"), &parent);
    auto* wide = new QPushButton(QStringLiteral("A much wider button label"), &parent);
    row->addWidget(narrow);
    row->addWidget(new QLabel(QStringLiteral("not a button"), &parent));
    row->addWidget(wide);
    // Only the narrow button is passed in. The wide one is reached through the layout, past the
    // label between them, and both end up with the larger hint as their minimum.
    QtEnsureAllSiblingsSameWidth(narrow, nullptr);
    EXPECT_EQ(narrow->minimumWidth(), wide->sizeHint().width());
    EXPECT_EQ(wide->minimumWidth(), wide->sizeHint().width());
}

TEST(WidgetLists, ComboBoxesFillFromTheProgramsLists)
{
    CKRDropdownData data;
    data.AddEntry(10, CKRString("Open"));
    data.AddEntry(20, CKRString("Closed"));
    data.AddEntry(30, CKRString("Deferred"));

    QComboBox combo;
    PopulateQtComboBoxFromCKRDropdownData(combo, data);
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.currentIndex(), 0);  // nothing selected: the first
    EXPECT_EQ(GetSelectedItemData(combo, data, 99), 10u);
    // The selected index counts from one: 3 means the third entry, which is combo index 2 and
    // carries the value 30.
    data.SetSelectedIndex(3);
    PopulateQtComboBoxFromCKRDropdownData(combo, data);
    EXPECT_EQ(combo.count(), 6);  // appended, not replaced
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(GetSelectedItemData(combo, data, 99), 30u);
    // With no current entry the caller's default, 99, comes back.
    combo.setCurrentIndex(-1);
    EXPECT_EQ(GetSelectedItemData(combo, data, 99), 99u);
    EXPECT_EQ(GetQtStringListFromCKRDropdownData(&data),
              (QStringList{QStringLiteral("Open"), QStringLiteral("Closed"), QStringLiteral("Deferred")}));

    CKRStringList list;
    list.AddStringToList("alpha");
    list.AddStringToList("\xC3\xA9t\xC3\xA9");  // UTF-8
    QComboBox fromList;
    // This fill appends as well: the entry already there stays at index 0 and the list's two
    // strings follow at 1 and 2.
    fromList.addItem(QStringLiteral("kept"));
    PopulateQtComboBoxFromCKRStringList(fromList, list);
    EXPECT_EQ(fromList.count(), 3);
    EXPECT_EQ(fromList.itemText(2), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));

    // The null pointer ends the array. Unlike the fills above, this one clears the combo first, so
    // three entries become two.
    const char* names[] = {"one", "two", nullptr};
    PopulateQtComboBoxFromCharStringList(&fromList, names);
    EXPECT_EQ(fromList.count(), 2);
    PopulateQtComboBoxFromCharStringList(nullptr, names);
}

TEST(WidgetLists, ActionSignalsBlockAsAList)
{
    QAction first(QStringLiteral("first")), second(QStringLiteral("second"));
    LList actions;
    // The null entry sits between the actions, so the second is blocked only if the walk skips the
    // null and carries on.
    QObject* pointers[] = {&first, nullptr, &second};
    for (QObject* pointer : pointers)
        actions.InsertItemsAt(1, 0x7FFFFFFF, &pointer);
    BlockAllActionListSignals(actions, true);
    EXPECT_TRUE(first.signalsBlocked());
    EXPECT_TRUE(second.signalsBlocked());
    BlockAllActionListSignals(actions, false);
    EXPECT_FALSE(first.signalsBlocked());
}

TEST(WidgetLists, TreeDepthAndResort)
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    // The columns would sort these two items in opposite orders, so finding "a" first later on
    // proves that column 0 was used.
    auto* top = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("b"), QStringLiteral("1")});
    auto* child = new QTreeWidgetItem(top, QStringList{QStringLiteral("child")});
    new QTreeWidgetItem(&tree, QStringList{QStringLiteral("a"), QStringLiteral("2")});
    EXPECT_EQ(VKQt_QTreeWidgetItemDepth(top), 0);
    EXPECT_EQ(VKQt_QTreeWidgetItemDepth(child), 1);

    // Sorting is not enabled on the tree, so moving the indicator reorders nothing by itself; the
    // resort call reads the column and order from it.
    tree.header()->setSortIndicator(0, Qt::AscendingOrder);
    VKQt_ResortQTreeWidgetContents(&tree);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QStringLiteral("a"));
    VKQt_ResizeQTreeWidgetColumnsToContents(&tree);
    EXPECT_EQ(tree.header()->sortIndicatorSection(), 0);
    VKQt_ResizeQTreeWidgetColumnsToContents(nullptr);
}

TEST(WidgetStates, ReadOnlyAndWarningLabels)
{
    QWidget reference;
    QLineEdit edit;
    // The reference widget supplies the colour: a read-only edit takes its window colour as
    // background. The edit can still be clicked into but is no longer a tab stop.
    SetWidgetReadOnly(&reference, &edit, true);
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(edit.palette().color(QPalette::Base), reference.palette().color(QPalette::Window));
    SetWidgetReadOnly(&reference, &edit, false);
    EXPECT_FALSE(edit.isReadOnly());
    EXPECT_EQ(edit.focusPolicy(), Qt::StrongFocus);

    QPushButton button;
    // A button has no read-only state, so it is disabled instead, while a label is left as it was.
    SetWidgetReadOnly(&reference, &button, true);
    EXPECT_FALSE(button.isEnabled());
    QLabel label(QStringLiteral("stays"));
    SetWidgetReadOnly(&reference, &label, true);
    EXPECT_TRUE(label.isEnabled());
    SetWidgetReadOnly(&reference, nullptr, true);

    SetWarnTextForQLabel(&label, CKRString("Check the path"));
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.text(), QStringLiteral("Check the path"));
    // An empty warning clears the text but does not undo the bold font.
    SetWarnTextForQLabel(&label, CKRString());
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_TRUE(label.font().bold());
}

TEST(WidgetPlacement, CentringAndKeepingWindowsOnTheDesktop)
{
    ScopedDesktop desktop(Desktop(1000, 800), QRect(0, 24, 1000, 776));
    QWidget window;
    window.resize(200, 100);
    window.show();
    const QSize frame = window.frameGeometry().size();
    // The centre is half the available size, 1000 / 2 = 500 and 776 / 2 = 388, without adding the
    // area's top of 24. A 200 x 100 frame would land at (400, 338).
    SetQtCenterDialog(&window);
    // Measured from the desktop's origin, not the available area's.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(500 - frame.width() / 2, 388 - frame.height() / 2));
    const QPoint centred = window.pos();

    window.move(400, 300);
    QtEnsureWidgetVisibleOnDesktop(&window);
    EXPECT_EQ(window.pos(), QPoint(400, 300));  // visible: left alone

    // At 200 wide the window ends near x = -300, so no part of it is on the desktop.
    window.move(-500, 300);
    QtEnsureWidgetVisibleOnDesktop(&window);
    EXPECT_EQ(window.pos(), centred);  // off the screen: centred

    window.move(400, -50);
    QtEnsureWidgetVisibleOnDesktop(&window);
    EXPECT_EQ(window.frameGeometry().top(), 24);  // above every screen: moved down first
}

}  // namespace
