// Program entry of qscmanalyzeutil. Any argument beginning with '-' makes
// the run a command-line run: a QCoreApplication (no display needed), the
// common Qt message handler, the analyzer's log sink, one
// CSCMCLIAnalyzeUtil whose Execute gives the exit code. Without such an
// argument the run would open the desktop window, which this build does not
// contain yet.
//
// Choice made here: Qt 5 loads its platform and image-format support from
// plug-ins, so the plug-in search path is limited to Qt's own installed
// plug-in folder rather than emptied; no folder of the user's is searched.
#include "SCMAnalyzerLogSink.h"
#include "SCMCLIAnalyzeUtil.h"
#include "VKQtCommon.h"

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

}  // namespace

int main(int argc, char** argv)
{
    if (!IsCommandLineRun(argc, argv)) {
        fputs("The desktop front end is not available in this build; run with command-line options "
              "(qscmanalyzeutil -h).\n",
              stdout);
        return 1;
    }

    QCoreApplication application(argc, argv);
    VKQtCommonOverrideMessageHandler();
    QCoreApplication::setLibraryPaths(QStringList{QLibraryInfo::location(QLibraryInfo::PluginsPath)});
    InstallAnalyzerLogSink();

    int exitCode = 1;
    {
        CSCMCLIAnalyzeUtil frontEnd(argc, argv);
        exitCode = frontEnd.Execute();
    }
    SetLogSink(KRLogSink());
    return exitCode;
}
