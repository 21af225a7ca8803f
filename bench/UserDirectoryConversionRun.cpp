// One conversion of an old server database against a large user directory,
// as a whole process, for bench/run_userdir_bench.sh:
//
//   UserDirectoryConversionRun make SERVER          writes the old server sample
//   UserDirectoryConversionRun convert SERVER FOLDER converts it
//
// "make" writes the conversion's sample server database (the fixture
// builder's old-format users, none of whom is in a directory filled by
// UserDirectoryReadBench). "convert" opens the analyzer's window on SERVER
// (offscreen or on a display, as QT_QPA_PLATFORM says), presses Convert
// and answers its dialogs as an administrator accepting everything would:
// the warning, the folder FOLDER (which holds "LicenseServDb") and the
// conflict list. It prints the closing line, or the whole report when the
// server database was not converted, and exits at once; 0 when it was. The
// run reads the whole directory twice, keeps a copy of its tables and saves
// the server's users into it.
#include "OldServerFixture.h"
#include "SCMAnalyzeUtil.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMResources.h"
#include "VKQtCommon.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kConverted = "** Finished: the server database was converted **";

// Answers whichever of the conversion's dialogs is up; false when an
// unknown one is.
bool AnswerModal(QWidget* modal, const QString& folder)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1String("Convert") || button->text() == QLatin1String("OK")) {
                button->click();
                return true;
            }
        return false;
    }
    if (auto* line = modal->findChild<QLineEdit*>(QStringLiteral("m_lineLSDbDir"))) {
        line->setText(folder);
        modal->findChild<QPushButton*>(QStringLiteral("m_pushOK"))->click();
        return true;
    }
    if (auto* carry = modal->findChild<QPushButton*>(QStringLiteral("m_pushContinue"))) {
        carry->click();
        return true;
    }
    return false;
}

int Convert(int argc, char** argv)
{
    QApplication application(argc, argv);
    VKQtCommonOverrideMessageHandler();
    InstallAnalyzerLogSink();
    SCMLoadAllResources();
    const QString folder = QString::fromLocal8Bit(argv[3]);

    CSCMAnalyzeUtil window(argv[0], {QByteArray(argv[2])});
    window.show();
    bool stuck = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && !AnswerModal(modal, folder)) {
            std::fprintf(stderr, "an unexpected dialog: %s\n", modal->windowTitle().toLocal8Bit().constData());
            stuck = true;
            modal->close();
        }
    });
    poll.start();
    window.slotConvert();
    const auto* results = window.findChild<QTextEdit*>(QStringLiteral("m_ptexteditResults"));
    const std::string report = results->toPlainText().toStdString();
    const bool converted = report.find(kConverted) != std::string::npos;
    std::printf("%s\n", converted ? kConverted : report.c_str());
    std::fflush(stdout);
    // The report is shown: the administrator's wait ends there.
    std::_Exit(!stuck && converted ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make") == 0)
        return MakeOldServerFixture(CKRString(argv[2])) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "convert") == 0)
        return Convert(argc, argv);
    std::fprintf(stderr, "usage: %s make SERVER | convert SERVER FOLDER\n", argv[0]);
    return 2;
}
