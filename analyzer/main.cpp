// Program entry of qscmanalyzeutil. Any argument beginning with '-' makes
// the run a command-line run: a QCoreApplication (no display needed), the
// common Qt message handler, the analyzer's log sink, one
// CSCMCLIAnalyzeUtil whose Execute gives the exit code. Without such an
// argument the run is a desktop run: a QApplication and the desktop start
// of the front end, which opens the main window on the first argument.
//
// Choices made here:
// - Qt 5 loads its platform and image-format support from plug-ins, so the
//   plug-in search path is limited to Qt's own installed plug-in folder
//   rather than emptied; no folder of the user's is searched.
// - A desktop run without a display prints one line and exits 1 instead of
//   letting Qt abort.
#include "SCMAnalyzerLogSink.h"
#include "SCMCLIAnalyzeUtil.h"
#include "SCMDesktopStart.h"
#include "VKQtCommon.h"

#include <QApplication>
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
