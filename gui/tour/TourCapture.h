// Screen captures for the tours of scripts/screenshots.sh (qscmguitour and
// qscmfrontendtour): each saves what the screen shows of a window, a modal
// dialog or a window with an open menu as one PNG in the output folder.
// On Xvfb the X screen is read; on the offscreen platform (as under ctest)
// the windows paint themselves instead. A picture of a window counts as
// failed when it does not show that window: when its size is not the
// window's, or when a dialog's picture shows the window beneath it.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QMainWindow;
class QWidget;

namespace tour {

// Where the PNG files go; created when missing.
void SetOutputFolder(const QString& folder);
// The number of pictures saved so far, and of those that could not be
// taken (a dialog that did not appear, a file that could not be written).
int SavedCount();
int FailedCount();
// Counts a picture that could not be taken, with what on standard error.
void ReportFailure(const char* what);

// Runs the event loop for a while, so that windows map and paint on the X
// screen (briefly on a platform without one).
void Settle(int milliseconds = 400);

// Saves the window of widget as name.png.
void Capture(QWidget* widget, const char* name);
// Shows a modeless widget, captures it and hides it again.
void CaptureShown(QWidget* widget, const char* name);
// One step of a run of modal dialogs: the picture of the dialog shown
// (none when name is null), then what is done to it (Escape when act is
// empty).
struct ModalStep
{
    const char* name;
    std::function<void(QWidget*)> act;
};
// Runs open, which shows modal dialogs one after the other; each step
// waits for the next dialog, captures it from inside its event loop and
// acts on it.
void CaptureModalSteps(const std::vector<ModalStep>& steps, const std::function<void()>& open);
// One step: captures the modal dialog open shows, then dismisses it with
// Escape (or closes it).
void CaptureModal(const char* name, const std::function<void()>& open);
// Presses the dialog's push button whose text, without '&', is text.
void PressButton(QWidget* dialog, const QString& text);
// Saves widget's window as it paints itself, at its own size: for a sheet
// larger than the screen. The window need not be shown.
void CapturePainted(QWidget* widget, const char* name);
// Opens menu from the window's menu bar and captures window and menu.
void CaptureMenu(QMainWindow* window, QMenu* menu, const char* name);

}  // namespace tour
