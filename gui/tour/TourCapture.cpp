#include "TourCapture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace tour {

namespace {

QString g_outputFolder;
int g_saved = 0;
int g_failed = 0;

bool Offscreen()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Without a real screen nothing needs time to map or paint.
int Scaled(int milliseconds)
{
    return Offscreen() ? milliseconds / 8 : milliseconds;
}

// Main windows first, then dialogs over them, then open menus.
int Layer(const QWidget* window)
{
    return window->windowType() == Qt::Popup ? 2 : window->windowType() == Qt::Dialog ? 1 : 0;
}

// The area as the screen shows it; without a screen that can be read, the
// visible windows that meet the area painted in their places, top (the
// window being captured) over the others of its layer. The offscreen
// platform answers a screen grab with the backing store of the first
// window that contains the area, which is the main window under a dialog,
// never the dialog: there the windows always paint themselves.
QPixmap GrabArea(QScreen* screen, const QRect& area, QWidget* top)
{
    QPixmap shot = screen != nullptr && !Offscreen()
                       ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                       : QPixmap();
    if (!shot.isNull())
        return shot;
    shot = QPixmap(area.size());
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    if (windows.removeOne(top))
        windows.append(top);
    for (int drawn = 0; drawn <= 2; ++drawn)
        for (QWidget* window : windows)
            if (Layer(window) == drawn && window->isVisible() && window->frameGeometry().intersects(area))
                painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    return shot;
}

QImage Pixels(const QPixmap& pixmap, const QRect& part)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32).copy(part);
}

// Why shot, taken of window's area, does not show window: it has another
// size, or, for a dialog or menu, where another window lies beneath it the
// picture shows that window's own pixels. Empty when it shows window.
QString WhyNotShown(const QWidget* window, const QRect& area, const QPixmap& shot)
{
    if (shot.size() != area.size())
        return QStringLiteral("the picture is %1x%2, the window %3x%4")
            .arg(shot.width())
            .arg(shot.height())
            .arg(area.width())
            .arg(area.height());
    if (Layer(window) == 0)
        return QString();
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || Layer(other) > Layer(window))
            continue;
        const QRect overlap = other->geometry().intersected(window->geometry());
        if (overlap.isEmpty())
            continue;
        if (Pixels(shot, overlap.translated(-area.topLeft())) ==
            Pixels(other->grab(), overlap.translated(-other->geometry().topLeft())))
            return QStringLiteral("the picture shows the window \"%1\" beneath it").arg(other->windowTitle());
    }
    return QString();
}

void Save(const QPixmap& shot, const char* name)
{
    const QString path = g_outputFolder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    if (!shot.isNull() && shot.save(path)) {
        ++g_saved;
        std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    } else {
        ++g_failed;
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    }
}

}  // namespace

void SetOutputFolder(const QString& folder)
{
    g_outputFolder = folder;
    QDir().mkpath(folder);
}

int SavedCount()
{
    return g_saved;
}

int FailedCount()
{
    return g_failed;
}

void ReportFailure(const char* what)
{
    ++g_failed;
    std::fprintf(stderr, "%s\n", what);
}

void Settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(Scaled(milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
}

void Capture(QWidget* widget, const char* name)
{
    QWidget* window = widget->window();
    const QRect area = window->frameGeometry();
    const QPixmap shot = GrabArea(window->screen(), area, window);
    const QString why = WhyNotShown(window, area, shot);
    if (!why.isEmpty()) {
        ++g_failed;
        std::fprintf(stderr, "%s does not show its window: %s\n", name, qPrintable(why));
    }
    Save(shot, name);
}

void CapturePainted(QWidget* widget, const char* name)
{
    QWidget* window = widget->window();
    window->ensurePolished();
    window->resize(window->sizeHint());
    Save(window->grab(), name);
}

void CaptureShown(QWidget* widget, const char* name)
{
    widget->show();
    widget->raise();
    widget->activateWindow();
    Settle();
    Capture(widget, name);
    widget->hide();
}

namespace {

void Dismiss(QWidget* dialog)
{
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    if (dialog->isVisible())
        dialog->close();
}

void RunStep(std::vector<ModalStep> steps, size_t index)
{
    if (index >= steps.size())
        return;
    QTimer::singleShot(Scaled(600), [steps, index]() {
        const ModalStep& step = steps[index];
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            ++g_failed;
            std::fprintf(stderr, "no modal dialog for %s\n", step.name != nullptr ? step.name : "a step");
            return;
        }
        if (step.name != nullptr)
            Capture(dialog, step.name);
        RunStep(steps, index + 1);
        if (step.act)
            step.act(dialog);
        else
            Dismiss(dialog);
    });
}

}  // namespace

void CaptureModalSteps(const std::vector<ModalStep>& steps, const std::function<void()>& open)
{
    RunStep(steps, 0);
    open();
}

void CaptureModal(const char* name, const std::function<void()>& open)
{
    CaptureModalSteps({{name, nullptr}}, open);
}

void PressButton(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text().remove(QLatin1Char('&')) == text && button->isVisible()) {
            button->click();
            return;
        }
    ++g_failed;
    std::fprintf(stderr, "no button %s\n", qPrintable(text));
    dialog->close();
}

void CaptureMenu(QMainWindow* window, QMenu* menu, const char* name)
{
    const QRect titleRect = window->menuBar()->actionGeometry(menu->menuAction());
    menu->popup(window->menuBar()->mapToGlobal(titleRect.bottomLeft()));
    Settle();
    Save(GrabArea(window->screen(), window->frameGeometry().united(menu->frameGeometry()), menu), name);
    menu->hide();
}

}  // namespace tour
