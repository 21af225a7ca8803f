// The desktop start: whether a window can be shown, and a whole desktop run
// that ends when its window is closed.
#include "FrontendTestSupport.h"

#include "../analyzer/DatabaseFixtures.h"
#include "SCMDesktopStart.h"
#include "SCMResources.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using fetest::FrontendTest;

// Sets or unsets an environment variable for its lifetime.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DesktopStart, DisplayAvailable)
{
    struct Case
    {
        const char* platform;
        const char* display;
        const char* wayland;
        bool available;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false}, {nullptr, ":0", nullptr, true},       {nullptr, "", nullptr, false},
        {nullptr, nullptr, "wayland-0", false}, {"offscreen", nullptr, nullptr, true}, {"xcb", nullptr, nullptr, false},
        {"xcb", ":1", nullptr, true},        {"wayland", nullptr, "wayland-0", true}, {"wayland", ":0", nullptr, false},
        {"", ":0", nullptr, true},
    };
    for (const Case& c : cases) {
        ScopedEnvironment platform("QT_QPA_PLATFORM", c.platform);
        ScopedEnvironment display("DISPLAY", c.display);
        ScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(SCMDesktopDisplayAvailable(), c.available)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
    }
}

// The window opens on the first argument, shown; closing it ends the run
// with the event loop's result, and the images are released.
TEST_F(FrontendTest, DesktopRunEndsWhenTheWindowCloses)
{
    std::filesystem::create_directory(Path("main"));
    MakeMainline(Path("main"), 12);
    SCMUnloadAllResources();
    std::string program = "/opt/drevanta/bin/qscmanalyzeutil";
    std::string directory = Path("main");
    char* argv[] = {program.data(), directory.data(), nullptr};
    QString shownDirectory;
    bool shown = false;
    // Once the event loop runs with the window shown, it is closed.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&]() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* analyzer = qobject_cast<CSCMAnalyzeUtil*>(window);
            if (analyzer == nullptr || !analyzer->isVisible())
                continue;
            shown = true;
            shownDirectory = analyzer->findChild<QLabel*>(QStringLiteral("m_plabelDirectory"))->text();
            closer.stop();
            analyzer->close();
        }
    });
    closer.start();
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    EXPECT_EQ(SCMRunDesktopAnalyzeUtil(*application, 2, argv), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(shownDirectory, fetest::Text(directory));
    EXPECT_EQ(g_ppixmapSCMSplashScreen, nullptr);
    EXPECT_TRUE(SCMLoadAllResources());
    // The run quits the application when its last window closes; the
    // tests' application goes on.
    QObject::disconnect(application, &QGuiApplication::lastWindowClosed, nullptr, nullptr);
}

}  // namespace
