/*
 * Decides from environment variables whether a window can be shown, and runs the main window on
 * the heap so that it is destroyed after the event loop ends and before the images are unloaded.
 */
#include "SCMDesktopStart.h"

#include "KRString.h"
#include "SCMAnalyzeUtil.h"
#include "SCMResources.h"
#include "VKMessageBox.h"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace {

// Unset and empty variables both give an empty string; the null test is needed because std::string
// cannot be built from a null pointer.
std::string Environment(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

bool SCMDesktopDisplayAvailable()
{
    // Qt's default platform here is X11; one named explicitly needs its
    // own display only when it is X11 or Wayland.
    const std::string platform = Environment("QT_QPA_PLATFORM");
    // rfind at position 0 tests for a prefix, so "xcb;wayland" goes by DISPLAY and "offscreen"
    // reaches the final true.
    if (platform.empty() || platform.rfind("xcb", 0) == 0)
        return !Environment("DISPLAY").empty();
    if (platform.rfind("wayland", 0) == 0)
        return !Environment("WAYLAND_DISPLAY").empty();
    return true;
}

int SCMRunDesktopAnalyzeUtil(QApplication& application, int argc, char** argv)
{
    // A failed load is reported but does not stop the start.
    if (!SCMLoadAllResources())
        VKMessageBox(CKRString("There was an error loading the resources.  It is possible that your executable has "
                               "become corrupt."),
                     nullptr, QMessageBox::NoIcon, nullptr, CKRString("Drevanta SCM"), true);

    const char* programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    QList<QByteArray> startArguments;
    for (int i = 1; i < argc; ++i)
        startArguments.append(QByteArray(argv[i] != nullptr ? argv[i] : ""));
    auto* window = new CSCMAnalyzeUtil(programPath, startArguments);
    window->setVisible(true);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, &QCoreApplication::quit);
    const int result = application.exec();
    delete window;
    SCMUnloadAllResources();
    return result;
}
