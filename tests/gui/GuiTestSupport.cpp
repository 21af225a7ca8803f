#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QList>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace guitest {

namespace {

// The application object, created before the first test. It is never
// destroyed: Qt's offscreen platform does not release its screen objects
// when the application goes, which the leak checker would report.
QApplication* g_application = nullptr;

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (g_application == nullptr)
            g_application = new QApplication(argc, argv);
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

QList<QTimer*> g_pendingModalActions;

}  // namespace

void WhenModalShown(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer();
    g_pendingModalActions.append(timer);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        g_pendingModalActions.removeOne(timer);
        action(modal);
    });
    timer->start();
}

bool AllModalActionsRan()
{
    const bool allRan = g_pendingModalActions.isEmpty();
    // Actions that never ran must not act on a later test's boxes.
    qDeleteAll(g_pendingModalActions);
    g_pendingModalActions.clear();
    return allRan;
}

void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

ScopedDesktop::ScopedDesktop(const QRect& screen, const QRect& available)
{
    m_previous = VKQtSetDesktopSource([screen, available]() {
        VKQtDesktopLayout layout;
        layout.screens.append(screen);
        layout.available.append(available);
        return layout;
    });
}

ScopedDesktop::~ScopedDesktop()
{
    VKQtSetDesktopSource(m_previous);
}

}  // namespace guitest

// Leaks of the system's font library, which Qt loads to lay out text and
// which keeps caches for the life of the process; the leak checker of the
// sanitizer build reads these at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
