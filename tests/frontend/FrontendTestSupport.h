// Shared pieces of the desktop front end's tests: each test runs in a
// temporary folder that is the current directory (the window's log file
// lands there) and holds the configuration folder ("etc/"), with the
// analyzer's log sink installed and the embedded images loaded; the window
// is opened on start arguments, and its children are found by name. The
// application object and the modal-dialog helpers are the GUI tests'.
#pragma once

#include "GuiTestSupport.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "SCMAnalyzeUtil.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace fetest {

template <class Widget>
Widget* Child(const QObject* parent, const char* name)
{
    Widget* child = parent->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

inline CKRString Bytes(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

inline QString Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The text of a message box.
std::string MessageText(QWidget* box);

// Clicks the visible push button of dialog whose text, without '&', is text.
void ClickButton(QWidget* dialog, const QString& text);

// Acts on the modal dialogs shown from now on, one action each, in order.
void AnswerModals(std::vector<std::function<void(QWidget*)>> actions);
// An action that clicks the button of that text.
std::function<void(QWidget*)> Click(const char* text);

class FrontendTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Path of name in the test's folder.
    std::string Path(const std::string& name) const;
    // Writes the configuration file "etc/vkscm.conf" of the test.
    void WriteConfiguration(const std::string& text) const;
    // Opens the window with the start arguments (the database directory
    // first); it is shown when show is set.
    std::unique_ptr<CSCMAnalyzeUtil> OpenWindow(const QList<QByteArray>& arguments, bool show = true) const;
    std::unique_ptr<CSCMAnalyzeUtil> OpenWindowOn(const std::string& directory) const;

    guitest::TempFolder m_folder;

private:
    // Fails the test and rejects a modal dialog no action was given for,
    // so that a test never waits for ever.
    QTimer* m_watchdog = nullptr;
    QString m_previousDirectory;
    CKRString m_previousConfigFolder;
    KRLogSink m_previousSink;
};

}  // namespace fetest
