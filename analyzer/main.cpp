// Program entry of qscmanalyzeutil. Any argument beginning with '-' makes
// the run a command-line run: a QCoreApplication (no display needed), the
// common Qt message handler, the analyzer's log sink, one
// CSCMCLIAnalyzeUtil whose Execute gives the exit code. Without such an
// argument the run is a desktop run: a QApplication and the desktop start
// of the front end, which opens the main window on the first argument.
//
// The program is built twice from this file. qscmanalyzeutil links the
// engine alone, so a command-line run loads none of Qt's widget and
// graphics libraries (their loading took longer than analyzing a small
// database); its desktop run starts qscmanalyzeutil-desktop, found beside
// the program's own file (never through the search path), with the same
// arguments. qscmanalyzeutil-desktop holds the window as well as the
// command line.
//
// Choices made here:
// - Qt 5 loads its platform and image-format support from plug-ins, so the
//   plug-in search path is limited to Qt's own installed plug-in folder
//   rather than emptied; no folder of the user's is searched.
// - A desktop run without a display prints one line and exits 1 instead of
//   letting Qt abort.
#include "SCMAnalyzerLogSink.h"
#include "SCMCLIAnalyzeUtil.h"
#include "VKQtCommon.h"

#ifdef QSCM_DESKTOP_PROGRAM
#include "SCMDesktopStart.h"

#include <QApplication>
#else
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#endif
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>

namespace {

bool IsCommandLineRun(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && argv[i][0] == '-')
            return true;
    return false;
}

void PrepareApplication()
{
    VKQtCommonOverrideMessageHandler();
    QCoreApplication::setLibraryPaths(QStringList{QLibraryInfo::location(QLibraryInfo::PluginsPath)});
    InstallAnalyzerLogSink();
}

#ifdef QSCM_DESKTOP_PROGRAM
int RunDesktop(int argc, char** argv)
{
    if (!SCMDesktopDisplayAvailable()) {
        fputs("qscmanalyzeutil: no display to show the window on (DISPLAY is not set); "
              "run with command-line options instead (qscmanalyzeutil -h).\n",
              stdout);
        return 1;
    }
    QApplication application(argc, argv);
    PrepareApplication();
    return SCMRunDesktopAnalyzeUtil(application, argc, argv);
}
#else
// Replaces this process by the desktop program beside this program's file;
// returns only when that fails (1, with a line saying why).
int RunDesktop(int, char** argv)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string desktop;
    if (length > 0) {
        desktop.assign(self, static_cast<size_t>(length));
        desktop.resize(desktop.rfind('/') + 1);
        desktop += "qscmanalyzeutil-desktop";
        fflush(stdout);
        ::execv(desktop.c_str(), argv);
    }
    const int error = errno;
    fprintf(stdout, "qscmanalyzeutil: the desktop program %s cannot be started: %s\n",
            desktop.empty() ? "qscmanalyzeutil-desktop" : desktop.c_str(), strerror(error));
    return 1;
}
#endif

int RunCommandLine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    PrepareApplication();
    CSCMCLIAnalyzeUtil frontEnd(argc, argv);
    return frontEnd.Execute();
}

}  // namespace

int main(int argc, char** argv)
{
    const int exitCode = IsCommandLineRun(argc, argv) ? RunCommandLine(argc, argv) : RunDesktop(argc, argv);
    SetLogSink(KRLogSink());
    return exitCode;
}
