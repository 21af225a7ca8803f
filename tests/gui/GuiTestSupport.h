// Shared pieces of the toolkit's tests: the application object (created
// once for the whole binary, on the offscreen platform), a way to act on a
// modal box from inside its event loop, and a desktop of known size.
#pragma once

#include "ScopedTempDir.h"
#include "VKQtDesktop.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

namespace guitest {

// Runs action on the active modal widget as soon as one is shown, from the
// event loop of the modal run that shows it.
void WhenModalShown(std::function<void(QWidget*)> action);

// True when every action given to WhenModalShown has run; a test checks it
// after its modal call returned. Drops the actions that did not run.
bool AllModalActionsRan();

// Presses a key on a widget (the event goes where Qt would send it).
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Installs a one-screen desktop of the given whole and available areas for
// the test's lifetime.
class ScopedDesktop
{
public:
    ScopedDesktop(const QRect& screen, const QRect& available);
    ~ScopedDesktop();
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    VKQtDesktopSource m_previous;
};

// A fresh temporary folder, removed with its contents by the destructor
// (names that are no text in the locale included).
class TempFolder
{
public:
    QString Path() const { return QString::fromLocal8Bit(m_dir.path().c_str()); }
    // Path of name inside the folder.
    QString File(const QString& name) const { return Path() + QLatin1Char('/') + name; }

private:
    testsupport::ScopedTempDir m_dir{"qscm-gui-"};
};

}  // namespace guitest
