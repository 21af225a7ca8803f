// The free message box functions: each builds a box for one call, runs it
// modally and destroys it before it returns.
#include "VKMessageBox.h"

#include "KRString.h"
#include "KRStringList.h"
#include "SCMCmdStatusText.h"
#include "VKQtDesktop.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace {

const Qt::WindowFlags kMessageBoxFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
const char* const kErrorBoxTitle = "Drevanta SCM";
// The status that is not reported as an error ('L').
constexpr unsigned char kStatusNotReported = 76;

QString FromUtf8(const CKRString& text)
{
    return QString::fromUtf8(text.GetSafeStringPtr());
}

int TitleWidth(const QWidget& box)
{
    return QFontMetrics(box.font()).horizontalAdvance(box.windowTitle());
}

// Qt wraps a message box's text once it is wider than half the screen (at
// most 500 pixels): that leaves the last word of a line alone on the next
// and splits a path at its slashes. The text's widest line is kept whole
// as long as the box can be that wide on the screen (Qt lets it grow to
// the screen's width less 480 pixels, or the whole of a small screen);
// only a wider line is wrapped.
void KeepLinesWhole(QMessageBox& box)
{
    // The text label, the icon and the grid are found by the names and layout that QMessageBox
    // uses inside. Where the label or the grid is not found, the box stays as Qt lays it out.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (label == nullptr || grid == nullptr)
        return;
    // Beside the text: the margins, the icon and the space between them.
    const QMargins margins = grid->contentsMargins();
    int beside = margins.left() + margins.right() + std::max(grid->horizontalSpacing(), 0);
    if (const auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        beside += icon->sizeHint().width();
    const int screenWidth = VKQtScreenGeometryAt(QCursor::pos()).width();
    // A screen 1920 wide gives min(1440, 1000) = 1000, one of 1366 gives 886 and one of 1024 all
    // of its 1024. With 80 beside the text, a line of 700 on the first screen is kept whole, while
    // a line of 1200 gets a minimum of 920.
    const int widest = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    const int lines = QFontMetrics(label->font()).size(0, label->text()).width();
    label->setMinimumWidth(std::max(0, std::min(lines, widest - beside)));
}

// The warning box with one OK button (default and escape) of the error boxes.
void RunErrorBox(const QString& message, QWidget* parent, const QPixmap* windowIcon, bool fixMinimumHeight)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kErrorBoxTitle), message, QMessageBox::Ok, parent,
                    kMessageBoxFlags);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.activateWindow();
    if (windowIcon != nullptr)
        box.setWindowIcon(QIcon(*windowIcon));
    box.setMinimumWidth(TitleWidth(box) + 20);
    // Comes before the height is taken, because the label's new minimum width changes the size
    // hint.
    KeepLinesWhole(box);
    if (fixMinimumHeight)
        box.setMinimumHeight(box.sizeHint().height());
    CVKChangeCursor cursor(Qt::ArrowCursor);
    box.exec();
}

}  // namespace

void VKMessageBox(const CKRString& text, QWidget* parent, QMessageBox::Icon icon, const QPixmap* windowIcon,
                  const CKRString& title, bool)
{
    QMessageBox box(icon, QString(), FromUtf8(text), QMessageBox::Ok, parent, kMessageBoxFlags);
    if (windowIcon != nullptr)
        box.setWindowIcon(QIcon(*windowIcon));
    box.setWindowTitle(QLatin1Char(' ') + FromUtf8(title));
    KeepLinesWhole(box);
    // The title has to be set before its width is measured. A hint of 300 against a title of 340
    // gives a minimum width of 360. Minimum and maximum height both take the hint, so the height
    // cannot change.
    const int titleWidth = TitleWidth(box) + 20;
    const QSize hint = box.sizeHint();
    box.setMinimumWidth(hint.width() > titleWidth ? hint.width() : titleWidth);
    box.setMaximumHeight(hint.height());
    box.setMinimumHeight(hint.height());
    CVKChangeCursor cursor(Qt::ArrowCursor);
    box.setSizeGripEnabled(false);
    box.exec();
}

int VKAskBox(const CKRString& text, QWidget* parent, QMessageBox::Icon icon, const char* label1,
             const char* label2, const char* label3, const CKRString& title, int defaultIndex, int escapeIndex,
             const QPixmap* windowIcon, const QPixmap* iconPixmap)
{
    QMessageBox box(icon, FromUtf8(title), FromUtf8(text), QMessageBox::NoButton, parent, kMessageBoxFlags);
    // Yes, No and Cancel stand for the first, second and third button.
    const char* const labels[3] = {label1, label2, label2 != nullptr ? label3 : nullptr};
    const QMessageBox::StandardButton kinds[3] = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    QAbstractButton* buttons[3] = {};
    // A null label2 ends the loop and so drops label3 too, which fills the array from the front
    // without gaps. The first button is always made; a null label1 leaves it Qt's own text for
    // Yes.
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && labels[i] == nullptr)
            break;
        buttons[i] = box.addButton(kinds[i]);
        if (labels[i] != nullptr)
            buttons[i]->setText(QString::fromUtf8(labels[i]));
    }
    // Without a third button buttons[2] is null, and an escape index of 2 would set no escape
    // button at all.
    if (label3 == nullptr && escapeIndex == 2)
        escapeIndex = 1;
    const bool hasDefault = defaultIndex >= 0 && defaultIndex <= 2 && buttons[defaultIndex] != nullptr;
    if (hasDefault)
        box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultIndex]));
    if (escapeIndex >= 0 && escapeIndex <= 2 && buttons[escapeIndex] != nullptr)
        box.setEscapeButton(buttons[escapeIndex]);

    if (windowIcon != nullptr)
        box.setWindowIcon(QIcon(*windowIcon));
    if (iconPixmap != nullptr)
        box.setIconPixmap(*iconPixmap);
    box.setMinimumWidth(TitleWidth(box) + g_ciMBWidthMargin);
    KeepLinesWhole(box);
    CVKChangeCursor cursor(Qt::ArrowCursor);
    // Minimum and maximum take the same size, so the box cannot be resized. Title, labels, icon
    // and text width must be set by now, as they feed the hint or the minimum.
    const QSize size = box.sizeHint().expandedTo(box.minimumSize());
    box.setMinimumSize(size);
    box.setMaximumSize(size);
    box.activateWindow();
    if (hasDefault)
        buttons[defaultIndex]->setFocus(Qt::OtherFocusReason);
    box.exec();

    // The answer goes by pointer, since Qt orders the buttons on screen by platform. The null test
    // matters with a single button: buttons[1] is null then, and a box with no clicked button
    // would otherwise answer 1. Escape reports the button flagged above, so with an escape index
    // of 1 it answers 1.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == buttons[0])
        return 0;
    if (clicked != nullptr && clicked == buttons[1])
        return 1;
    return 2;
}

bool VKMessageBoxYesNo(const CKRString& text, QWidget* parent, bool yesIsDefault, const CKRString& title,
                       QMessageBox::Icon icon)
{
    // VKAskBox pushes an arrow cursor of its own on top of this one, and each guard pops its own.
    // Answers 1 and 2 both become false.
    CVKChangeCursor cursor(Qt::ArrowCursor);
    return VKAskBox(text, parent, icon, "&Yes", "&No", nullptr, title, yesIsDefault ? 0 : 1, 1, nullptr,
                    nullptr) == 0;
}

int VKMessageBoxYesNoCancel(const CKRString& text, QWidget* parent, int defaultButton, const CKRString& title)
{
    int defaultIndex = 0;
    if (defaultButton == QMessageBox::No)
        defaultIndex = 1;
    else if (defaultButton == QMessageBox::Cancel)
        defaultIndex = 2;
    CVKChangeCursor cursor(Qt::ArrowCursor);
    // With a third label the escape index stays 2, so Escape comes back as 2 and becomes
    // QMessageBox::Cancel below, as does any answer other than 0 and 1.
    const int answer =
        VKAskBox(text, parent, QMessageBox::Warning, "Yes", "No", "Cancel", title, defaultIndex, 2, nullptr, nullptr);
    if (answer == 0)
        return QMessageBox::Yes;
    return answer == 1 ? QMessageBox::No : QMessageBox::Cancel;
}

bool VKMessageBoxYesNoList(QWidget* parent, const CKRString& textAbove, const CKRStringList& items,
                           const CKRString& textBelow, const QPixmap& pixmap, bool yesIsDefault,
                           const CKRString& title)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(FromUtf8(title));
    auto* above = new QLabel(FromUtf8(textAbove), &dialog);
    auto* picture = new QLabel(&dialog);
    picture->setPixmap(pixmap);
    auto* list = new QListWidget(&dialog);
    auto* below = new QLabel(FromUtf8(textBelow), &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, &dialog);
    buttons->button(yesIsDefault ? QDialogButtonBox::Yes : QDialogButtonBox::No)->setDefault(true);
    // The string list counts from 1, so the loop runs up to and including GetCount(); an item that
    // comes back null is skipped.
    for (unsigned int i = 1; i <= items.GetCount(); ++i)
        if (const CKRString* item = items.GetStringAt(i))
            list->addItem(FromUtf8(*item));
    list->setMinimumWidth(list->sizeHint().width() + 100);

    auto* grid = new QGridLayout(&dialog);
    grid->addWidget(picture, 0, 0);
    grid->addWidget(above, 0, 1);
    grid->addWidget(list, 1, 1, Qt::AlignHCenter);
    grid->addWidget(below, 2, 1, Qt::AlignHCenter);
    grid->addWidget(buttons, 3, 1, Qt::AlignHCenter);
    // Taken once the grid holds every widget and the list has its extra 100, so that the size
    // fixed here has room for them.
    const QSize size = dialog.sizeHint();
    dialog.setMinimumWidth(size.width());
    dialog.setMaximumWidth(size.width());
    dialog.setMinimumHeight(size.height());
    dialog.setMaximumHeight(size.height());
    dialog.setSizeGripEnabled(false);
    // Yes has an accepting role and No a rejecting one, so the button box turns them into accept()
    // and reject(). Escape also ends in reject(), which gives false.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return dialog.exec() == QDialog::Accepted;
}

void VKErrorMessageBox(unsigned char status, QWidget* parent, const QPixmap* windowIcon)
{
    CKRString text;
    SCMGetDefaultErrorTextForCmdStatus(status, text);
    RunErrorBox(FromUtf8(text), parent, windowIcon, false);
}

unsigned char VKMessageIfErrorBox(unsigned char status, const CKRString& text, QWidget* parent,
                                  const QPixmap* windowIcon, const CKRString* replacementText)
{
    // The status comes back unchanged on each path, so a caller can wrap a command call in this
    // function and still test its result.
    if (status == 0 || status == kStatusNotReported)
        return status;
    CKRString errorText;
    // A replacement is shown as given; only the default text gets a full stop, and only when it
    // lacks one.
    if (replacementText != nullptr && !replacementText->IsEmpty()) {
        errorText = *replacementText;
    } else {
        SCMGetDefaultErrorTextForCmdStatus(status, errorText);
        if (!errorText.EndsWith(".", false))
            errorText += ".";
    }
    // The two texts are joined with nothing between them, so text must bring its own space:
    // "Failed: " and "No access." give "Failed: No access."
    RunErrorBox(FromUtf8(text) + FromUtf8(errorText), parent, windowIcon, true);
    return status;
}
