/*
 * Gives each front-end test its own folder, configuration and log sink, and answers the modal
 * dialogs that would otherwise block it. A test hands over its actions before the call that opens
 * a dialog, and the remaining ones are armed before the current one runs. A repeating timer fails
 * the test and closes a dialog that nobody answers. SetUp saves the process-wide settings it
 * replaces, and TearDown restores them.
 */
#include "FrontendTestSupport.h"

#include "KRRegistry.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMResources.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace fetest {

std::string MessageText(QWidget* box)
{
    QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    return label != nullptr ? label->text().toStdString() : std::string();
}

void ClickButton(QWidget* dialog, const QString& text)
{
    // Mnemonic marks are ignored, so "&OK" matches "OK". It returns right after the click, which
    // may already have closed the dialog.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible() && button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    // Closing the dialog lets its exec() return, so the test fails instead of hanging.
    ADD_FAILURE() << "no button " << text.toStdString() << " in " << dialog->windowTitle().toStdString();
    dialog->close();
}

void AnswerModals(std::vector<std::function<void(QWidget*)>> actions)
{
    if (actions.empty())
        return;
    guitest::WhenModalShown([actions](QWidget* dialog) mutable {
        // Copied out first, because erase() destroys the list's front element.
        const std::function<void(QWidget*)> action = actions.front();
        actions.erase(actions.begin());
        // The next action waits for the next dialog, also one that this
        // action opens from inside its own click.
        AnswerModals(actions);
        action(dialog);
    });
}

std::function<void(QWidget*)> Click(const char* text)
{
    const QString label = QString::fromUtf8(text);
    return [label](QWidget* dialog) { ClickButton(dialog, label); };
}

void FrontendTest::SetUp()
{
    // A static, so the images are loaded once for the whole test program.
    static const bool loaded = SCMLoadAllResources();
    (void)loaded;
    ASSERT_FALSE(m_folder.Path().isEmpty());
    m_previousDirectory = QDir::currentPath();
    QDir::setCurrent(m_folder.Path());
    QDir(m_folder.Path()).mkdir(QStringLiteral("etc"));
    m_previousConfigFolder = CKRRegistryInd::SetSystemConfigFolder(Bytes(Path("etc/")));
    m_previousSink = InstallAnalyzerLogSink();
    m_watchdog = new QTimer();
    m_watchdog->setInterval(30000);
    // A dialog is left open when the same one is still up a whole interval
    // later: a test longer than the interval may be inside a dialog that
    // its actions are answering at any one tick.
    QObject::connect(m_watchdog, &QTimer::timeout, [seen = QPointer<QWidget>()]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog opened after 10 seconds is noted at 30 and closed at 60. QPointer turns null
        // when its dialog is destroyed, so a later one at the same address is not mistaken for it.
        if (modal == nullptr || modal != seen) {
            seen = modal;
            return;
        }
        ADD_FAILURE() << "a dialog was left open: " << modal->windowTitle().toStdString();
        seen = nullptr;
        modal->close();
    });
    m_watchdog->start();
}

void FrontendTest::TearDown()
{
    delete m_watchdog;
    SetLogSink(m_previousSink);
    CKRRegistryInd::SetSystemConfigFolder(m_previousConfigFolder);
    QDir::setCurrent(m_previousDirectory);
    // A test must have destroyed its window by now.
    EXPECT_EQ(g_pCSCMAnalyzeUtil, nullptr);
    EXPECT_TRUE(guitest::AllModalActionsRan());
}

std::string FrontendTest::Path(const std::string& name) const
{
    return m_folder.File(Text(name)).toStdString();
}

void FrontendTest::WriteConfiguration(const std::string& text) const
{
    QFile file(QString::fromStdString(Path("etc/vkscm.conf")));
    // Truncating replaces all earlier settings; the file is closed on return, before a dialog
    // reads it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

std::unique_ptr<CSCMAnalyzeUtil> FrontendTest::OpenWindow(const QList<QByteArray>& arguments, bool show) const
{
    auto window = std::make_unique<CSCMAnalyzeUtil>("/opt/drevanta/bin/qscmanalyzeutil", arguments);
    if (show) {
        window->show();
        window->activateWindow();
    }
    return window;
}

std::unique_ptr<CSCMAnalyzeUtil> FrontendTest::OpenWindowOn(const std::string& directory) const
{
    return OpenWindow({QByteArray::fromStdString(directory)});
}

}  // namespace fetest
