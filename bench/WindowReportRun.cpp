// One Analyze run in the analyzer's desktop window, as a whole process, for
// bench/run_window_bench.sh: opens the window on DIRECTORY (offscreen or on
// a display, as QT_QPA_PLATFORM says), presses Analyze, answers the advanced
// options with the boxes of OPTIONS checked (the command line's letters l,
// d, e, t and c; every other box cleared), waits for the end of the run and
// exits at once, without tearing the window down. Prints the number of
// lines the results view shows. Its time from start to exit is what an
// administrator waits for the report in the window; the script times it
// beside the command line on the same database.
//
//   WindowReportRun DIRECTORY [OPTIONS]
#include "SCMAnalyzeUtil.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMResources.h"
#include "VKQtCommon.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Checks the boxes of the options dialog that the letters name and clears
// the others, then presses OK.
void AnswerOptions(QDialog* dialog, const char* letters)
{
    const std::pair<char, const char*> boxes[] = {{'l', "m_pcheckboxLabelScan"},
                                                  {'d', "m_pcheckboxArchiveDelta"},
                                                  {'e', "m_pcheckboxExtract"},
                                                  {'t', "m_pcheckboxThumbnails"},
                                                  {'c', "m_pcheckboxCrossCheck"}};
    for (const auto& [letter, name] : boxes)
        if (auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(name)))
            box->setChecked(std::strchr(letters, letter) != nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("m_pbuttonOptionsOK"))->click();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY [OPTIONS]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    VKQtCommonOverrideMessageHandler();
    InstallAnalyzerLogSink();
    SCMLoadAllResources();
    const char* letters = argc > 2 ? argv[2] : "";

    CSCMAnalyzeUtil window(argv[0], {QByteArray(argv[1])});
    window.show();
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QLatin1String("m_pdialogOptions"))
            return;
        poll.stop();
        answered = true;
        AnswerOptions(dialog, letters);
    });
    poll.start();
    window.slotAnalyze();
    if (!answered) {
        std::fprintf(stderr, "the options dialog did not appear (is %s a mainline or archive directory?)\n", argv[1]);
        return 1;
    }
    const auto* results = window.findChild<QTextEdit*>(QStringLiteral("m_ptexteditResults"));
    std::printf("%d lines shown\n", results->document()->blockCount());
    std::fflush(stdout);
    // The report is shown: that is where the administrator's wait ends. The
    // window is left as it stands rather than torn down line by line.
    std::_Exit(0);
}
