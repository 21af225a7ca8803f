// Where the toolkit learns the layout of the screens: the widget helpers
// size and place windows within the available area of the desktop, and the
// message box keeps within the screen it stands on. Production code reads
// Qt's screens (QScreen); tests install a desktop of known size, as they
// install a clock, so that the size limits give known answers whatever
// display the tests run on.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <functional>

struct VKQtDesktopLayout
{
    QList<QRect> screens;    // whole area of each screen
    QList<QRect> available;  // area of each screen less panels and docks, same order
    int primary = 0;         // index of the primary (default) screen
};

using VKQtDesktopSource = std::function<VKQtDesktopLayout()>;

// Installs the desktop that every later call below reads; an empty function
// restores Qt's screens. Returns the source installed before.
VKQtDesktopSource VKQtSetDesktopSource(VKQtDesktopSource source);

// The current layout; no screens when the application has none.
VKQtDesktopLayout VKQtGetDesktopLayout();

// Available area of the primary screen; an empty rectangle without screens.
QRect VKQtAvailableGeometry();

// Whole area of the screen that holds point, else of the primary screen;
// an empty rectangle without screens.
QRect VKQtScreenGeometryAt(const QPoint& point);
