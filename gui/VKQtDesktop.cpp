/*
 * Answers every screen question from one source: the installed function, or Qt's own screens when
 * that function is empty. The geometry functions all go through VKQtGetDesktopLayout, which evens
 * out the layout before they index it. No layout is cached, so a changed screen or source shows at
 * the next call.
 */
#include "VKQtDesktop.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace {

// Built on first use, so a source can be installed even during static initialisation.
VKQtDesktopSource& InstalledSource()
{
    static VKQtDesktopSource source;
    return source;
}

VKQtDesktopLayout QtScreens()
{
    VKQtDesktopLayout layout;
    // Without a GUI application the layout stays empty; QScreen data exists only under a
    // QGuiApplication.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return layout;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (int i = 0; i < screens.size(); ++i) {
        layout.screens.append(screens[i]->geometry());
        layout.available.append(screens[i]->availableGeometry());
        if (screens[i] == primary)
            layout.primary = i;
    }
    return layout;
}

}  // namespace

VKQtDesktopSource VKQtSetDesktopSource(VKQtDesktopSource source)
{
    return std::exchange(InstalledSource(), std::move(source));
}

VKQtDesktopLayout VKQtGetDesktopLayout()
{
    VKQtDesktopLayout layout = InstalledSource() ? InstalledSource()() : QtScreens();
    if (layout.available.size() != layout.screens.size())
        layout.available = layout.screens;
    // Runs even without screens, leaving primary at 0, so callers test for an empty list before
    // indexing.
    if (layout.primary < 0 || layout.primary >= layout.screens.size())
        layout.primary = 0;
    return layout;
}

QRect VKQtAvailableGeometry()
{
    const VKQtDesktopLayout layout = VKQtGetDesktopLayout();
    return layout.available.isEmpty() ? QRect() : layout.available[layout.primary];
}

QRect VKQtScreenGeometryAt(const QPoint& point)
{
    const VKQtDesktopLayout layout = VKQtGetDesktopLayout();
    for (const QRect& screen : layout.screens)
        if (screen.contains(point))
            return screen;
    return layout.screens.isEmpty() ? QRect() : layout.screens[layout.primary];
}
