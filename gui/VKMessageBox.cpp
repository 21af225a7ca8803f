// CVKMessageBox. The free message box functions are in VKMessageBoxes.cpp.
#include "VKMessageBox.h"

#include "SCMResources.h"
#include "VKQtDesktop.h"
#include "VKQtFunctions.h"
#include "VKQtPrint.h"

#include "KRString.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

// The extern declarations in the header give these constants external linkage. A namespace-scope
// const is otherwise private to its source file, and VKMessageBoxes.cpp, which uses
// g_ciMBWidthMargin, would not link.
const int32_t g_ciMBButtonSpacing = 10;
const int32_t g_ciMBButtonHeight = 25;
const int32_t g_ciMBMaxTextWidth = 600;
const int32_t g_ciMBWidthMargin = 85;

namespace {

// Title bar with a system menu, fixed size; QDialog adds the dialog type.
const Qt::WindowFlags kBoxFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint;
constexpr int kSpacing = 10;

// Entry i is the slot that ends the box with m_slots[i]. BuildButtonRow connects with these
// strings and ConnectButtonToSlot disconnects with the same ones, so the order must match
// slotButton1 to slotButton7.
const char* const kButtonSlotNames[CVKMessageBox::kButtonSlots] = {
    SLOT(slotButton1()), SLOT(slotButton2()), SLOT(slotButton3()), SLOT(slotButton4()),
    SLOT(slotButton5()), SLOT(slotButton6()), SLOT(slotButton7())};

QString FromUtf8(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr());
}

}  // namespace

CVKMessageBox::CVKMessageBox(const CKRString& text, QWidget* parent, const QPixmap* windowIcon, bool)
    : QDialog(parent, kBoxFlags)
{
    setObjectName(QStringLiteral("CVKMessageBox"));
    setModal(true);
    if (windowIcon != nullptr)
        setWindowIcon(QIcon(*windowIcon));
    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(kSpacing);
    m_pMainLayout->setSizeConstraint(QLayout::SetMinimumSize);
    BuildTopRow(0, QSizePolicy::Expanding, 20);
    m_pTextLabel->setText(FromUtf8(text));
}

CVKMessageBox::CVKMessageBox(const CKRString& text, QWidget* parent, const QPixmap* windowIcon, ButtonId button1,
                             ButtonId button2, ButtonId button3, ButtonId button4, ButtonId button5,
                             ButtonId button6, ButtonId button7, long defaultPosition, const CKRString& title,
                             bool)
    : QDialog(parent, kBoxFlags)
{
    setObjectName(QStringLiteral("CVKMessageBox"));
    setModal(true);
    const ButtonId ids[kButtonSlots] = {button1, button2, button3, button4, button5, button6, button7};
    for (int i = 0; i < kButtonSlots; ++i)
        m_slots[i].id = ids[i];
    setWindowTitle(FromUtf8(title));
    if (windowIcon != nullptr)
        setWindowIcon(QIcon(*windowIcon));

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(kSpacing);
    m_pMainLayout->setSizeConstraint(QLayout::SetFixedSize);
    BuildTopRow(40, QSizePolicy::Preferred, kSpacing);
    m_pTextLabel->setText(FromUtf8(text));
    if (g_ppixmapMBExclamation32 != nullptr)
        m_pIconLabel->setPixmap(*g_ppixmapMBExclamation32);
    m_pMainLayout->addSpacing(kSpacing);
    BuildButtonRow();
    m_pMainLayout->addSpacing(kSpacing);

    // Positions count from 1 and slots from 0: position 2 picks m_slots[1]. A position that names
    // an empty slot finds a null button and sets no default. The buttons must exist by now, so
    // this follows BuildButtonRow.
    if (defaultPosition >= 1 && defaultPosition <= kButtonSlots) {
        if (QPushButton* button = m_slots[defaultPosition - 1].button) {
            button->setDefault(true);
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}

CVKMessageBox::~CVKMessageBox() = default;

// The constructors create m_pMainLayout first, because the finished row is added to it here. The
// fixed icon size also holds against the later adjustSize() calls: a label 40 wide stays 40 by 32
// whatever the picture's size.
void CVKMessageBox::BuildTopRow(int iconWidth, QSizePolicy::Policy textPolicy, int trailingSpacing)
{
    m_pTopRow = new QHBoxLayout();
    m_pTopRow->addSpacing(kSpacing);
    m_pIconLabel = new QLabel(this);
    m_pIconLabel->setFixedSize(iconWidth, 32);
    m_pIconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pIconLabel->setAlignment(Qt::AlignCenter);
    m_pTopRow->addWidget(m_pIconLabel);
    m_pTopRow->addSpacing(kSpacing);
    m_pTextLabel = new QLabel(this);
    m_pTextLabel->setSizePolicy(textPolicy, QSizePolicy::Minimum);
    m_pTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pTopRow->addWidget(m_pTextLabel);
    m_pTopRow->addSpacing(trailingSpacing);
    m_pMainLayout->addLayout(m_pTopRow);
}

void CVKMessageBox::BuildButtonRow()
{
    auto* row = new QHBoxLayout();
    row->setSizeConstraint(QLayout::SetFixedSize);
    row->addStretch(10);
    // A button keeps the index of its slot, not its place in the row. With Yes, none and Cancel in
    // slots 1 to 3, Cancel is the second button made but is connected to slotButton3, which reads
    // m_slots[2].
    for (int i = 0; i < kButtonSlots; ++i) {
        if (m_slots[i].id == MBButtonNone)
            continue;
        row->addSpacing(g_ciMBButtonSpacing);
        auto* button = new QPushButton(ButtonTextById(m_slots[i].id), this);
        button->setDefault(false);
        SetQtMacSizeFix(button);
        connect(button, SIGNAL(clicked()), this, kButtonSlotNames[i]);
        row->addWidget(button);
        m_slots[i].button = button;
    }
    row->addStretch(10);
    row->addSpacing(g_ciMBButtonSpacing);
    m_pMainLayout->addLayout(row);
}

void CVKMessageBox::UpdateText(const CKRString& text)
{
    m_pTextLabel->setText(FromUtf8(text));
}

CKRString CVKMessageBox::text() const
{
    return CKRString::fromUTF8(m_pTextLabel->text().toUtf8().constData());
}

// The search stops at the first slot of the kind, so a repeated kind is reached only in its first
// slot. Asking for MBButtonNone gives -1, because an empty slot has no button.
int CVKMessageBox::FindButtonSlot(ButtonId id) const
{
    for (int i = 0; i < kButtonSlots; ++i)
        if (m_slots[i].id == id)
            return m_slots[i].button != nullptr ? i : -1;
    return -1;
}

bool CVKMessageBox::ConnectButtonToSlot(ButtonId id, const char* signal, QObject* receiver, const char* member,
                                        bool replace)
{
    const int slot = FindButtonSlot(id);
    if (slot < 0)
        return false;
    QPushButton* button = m_slots[slot].button;
    if (replace)
        disconnect(button, SIGNAL(clicked()), this, kButtonSlotNames[slot]);
    return static_cast<bool>(connect(button, signal, receiver, member));
}

void CVKMessageBox::SetButtonText(ButtonId id, const CKRString& label)
{
    const int slot = FindButtonSlot(id);
    if (slot >= 0)
        m_slots[slot].button->setText(FromUtf8(label));
}

int CVKMessageBox::GetNumButtons() const
{
    return static_cast<int>(std::count_if(std::begin(m_slots), std::end(m_slots),
                                          [](const ButtonSlot& slot) { return slot.button != nullptr; }));
}

QString CVKMessageBox::ButtonTextById(ButtonId id) const
{
    // Indexed by kind, MBButtonOK (0) to MBButtonMergeAll (18).
    static const char* const kLabels[] = {
        "&OK",       "&Cancel",      "&Yes",    "&No",        "&Abort",       "&Retry",   "&Ignore",
        "I&gnore All", "Ye&s All",   "N&o All", "R&eplace",   "Re&place All", "D&elete",  "&Delete All",
        "&Skip",     "S&kip All",    "&Differences", "&Merge", "Merge All"};
    // The check proves the number of labels, not their order: a new kind needs its label at the
    // index equal to its value.
    static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == MBButtonMergeAll + 1, "one label per kind");
    if (id < MBButtonOK || id > MBButtonMergeAll)
        return QString();
    return QString::fromLatin1(kLabels[id]);
}

void CVKMessageBox::PrepForDisplay()
{
    m_cursor.SetOverrideCursor(Qt::ArrowCursor);
    m_pIconLabel->adjustSize();
    // The label's text is replaced by the wrapped string, so text() returns that string from here
    // on.
    m_pTextLabel->setText(
        QtWordWrapDisplayString(m_pTextLabel->text(), QFontMetrics(m_pTextLabel->font()), g_ciMBMaxTextWidth));
    m_pTextLabel->adjustSize();
    const int textWidth = m_pTextLabel->width();
    const int textHeight = m_pTextLabel->height();

    // Half of 25 is 12 in integer division. A default indicator of 3 leaves 9; one of 12 or more
    // falls back to 10.
    int margin = g_ciMBButtonHeight / 2 - style()->pixelMetric(QStyle::PM_ButtonDefaultIndicator);
    if (margin <= 0)
        margin = 10;
    int spacing = g_ciMBButtonSpacing;
    if (style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem) != 0)
        spacing = std::max(margin, static_cast<int>(g_ciMBButtonSpacing));
    // One gap before each button and one after the last: 2 buttons at spacing 10 take 30 plus
    // their widths.
    int buttonsWidth = (GetNumButtons() + 1) * spacing;
    for (const ButtonSlot& slot : m_slots)
        if (slot.button != nullptr)
            buttonsWidth += slot.button->width();

    // With a margin of 12, a text 40 high gives 25 + 36 + 40 = 101, and no text gives 25 + 24 =
    // 49. An icon label 32 high raises the height to at least 36 + 32 + 25 = 93.
    int height = textHeight != 0 ? g_ciMBButtonHeight + 3 * margin + textHeight : g_ciMBButtonHeight + 2 * margin;
    int iconWidth = 0;
    if (m_pIconLabel->pixmap(Qt::ReturnByValue).width() != 0) {
        m_pIconLabel->adjustSize();
        iconWidth = margin + m_pIconLabel->width();
        height = std::max(height, 3 * margin + m_pIconLabel->height() + g_ciMBButtonHeight);
    }
    int width = std::max(buttonsWidth, textWidth + iconWidth) + 2 * margin;

    // Never smaller than what the layout needs to show everything, and
    // never larger than the screen: a text too long for the screen is cut
    // rather than pushing the buttons out of reach.
    const QSize natural = m_pMainLayout->totalSizeHint();
    width = std::max(width, natural.width());
    height = std::max(height, natural.height());
    const QRect screen = VKQtScreenGeometryAt(pos());
    if (!screen.isEmpty()) {
        width = std::min(width, screen.width());
        height = std::min(height, screen.height());
    }
    // The constraint is lifted before the resize, since a layout with SetFixedSize would force its
    // own size on the box and undo the limit to the screen.
    m_pMainLayout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(width, height);
    setFixedSize(width, height);
}

int CVKMessageBox::exec()
{
    // QDialog::exec() shows the box through QWidget::show(), which is not virtual, so the show()
    // below does not run and only one arrow cursor is pushed for the one that done() pops.
    PrepForDisplay();
    return QDialog::exec();
}

void CVKMessageBox::show()
{
    PrepForDisplay();
    setVisible(true);
    activateWindow();
}

void CVKMessageBox::EndWithSlot(int slot)
{
    // The result is a ButtonId, not a QDialog code: MBButtonOK is 0 like QDialog::Rejected, and
    // MBButtonCancel is 1 like QDialog::Accepted. Callers must compare it with ButtonId values.
    done(m_slots[slot].id);
}

void CVKMessageBox::slotButton1() { EndWithSlot(0); }
void CVKMessageBox::slotButton2() { EndWithSlot(1); }
void CVKMessageBox::slotButton3() { EndWithSlot(2); }
void CVKMessageBox::slotButton4() { EndWithSlot(3); }
void CVKMessageBox::slotButton5() { EndWithSlot(4); }
void CVKMessageBox::slotButton6() { EndWithSlot(5); }
void CVKMessageBox::slotButton7() { EndWithSlot(6); }

void CVKMessageBox::done(int result)
{
    // The cursor goes first, so code run by the signals of QDialog::done() already sees the
    // earlier one. A box that was never displayed holds no cursor, and the guard then does
    // nothing.
    m_cursor.UnsetOverrideCursor();
    QDialog::done(result);
}

CVKMessageBox::ButtonId CVKMessageBox::DismissAnswer() const
{
    if (FindButtonSlot(MBButtonCancel) >= 0)
        return MBButtonCancel;
    if (FindButtonSlot(MBButtonNo) >= 0)
        return MBButtonNo;
    return MBButtonNone;
}

void CVKMessageBox::reject()
{
    // QDialog::reject() would end the box with 0, the value of MBButtonOK, and a dismissed box
    // would read as confirmed.
    done(DismissAnswer());
}
