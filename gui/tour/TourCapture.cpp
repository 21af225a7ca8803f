#include "TourCapture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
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

// Without a real screen nothing needs time to map or paint.
int Scaled(int milliseconds)
{
    return QGuiApplication::platformName() == QLatin1String("offscreen") ? milliseconds / 8 : milliseconds;
}

// The area as the screen shows it; where the screen cannot be read, the
// visible windows that meet the area painted in their places.
QPixmap GrabArea(QScreen* screen, const QRect& area)
{
    QPixmap shot = screen != nullptr ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                     : QPixmap();
    if (!shot.isNull())
        return shot;
    shot = QPixmap(area.size());
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    // Main windows first, then dialogs over them, then open menus.
    const auto layer = [](const QWidget* window) {
        return window->windowType() == Qt::Popup ? 2 : window->windowType() == Qt::Dialog ? 1 : 0;
    };
    for (int drawn = 0; drawn <= 2; ++drawn)
        for (QWidget* window : QApplication::topLevelWidgets())
            if (layer(window) == drawn && window->isVisible() && window->frameGeometry().intersects(area))
                painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    return shot;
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
    Save(GrabArea(window->screen(), window->frameGeometry()), name);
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
    Save(GrabArea(window->screen(), window->frameGeometry().united(menu->frameGeometry())), name);
    menu->hide();
}

}  // namespace tour
