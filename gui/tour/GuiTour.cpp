// qscmguitour: shows each dialog of the desktop toolkit on the X screen
// and saves what the screen shows, one PNG per dialog, into the folder
// named by the first argument. scripts/screenshots.sh runs it on Xvfb so
// that the pictures can be looked at as a user would see the dialogs
// (clipped text, overlapping widgets, sizes). Modal dialogs are captured
// from inside their own event loop and then dismissed.
#include "SCMActions.h"
#include "SCMHelpSettingsDlg.h"
#include "SCMResources.h"
#include "VKFindTextDlg.h"
#include "VKMessageBox.h"
#include "VKQtPrint.h"
#include "VKTextEdit.h"

#include "KRString.h"
#include "KRStringList.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

namespace {

QString g_outputFolder;
int g_saved = 0;

// Lets the X server map and the widgets paint before a capture.
void Settle(int milliseconds = 400)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Saves what the screen shows of the window of widget.
void Capture(QWidget* widget, const char* name)
{
    QWidget* window = widget->window();
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = g_outputFolder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
    if (shot.save(path)) {
        ++g_saved;
        std::printf("%s (%dx%d)\n", qPrintable(path), frame.width(), frame.height());
    } else {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    }
}

// Shows a modeless widget, captures it and hides it again.
void CaptureShown(QWidget* widget, const char* name)
{
    widget->show();
    widget->raise();
    widget->activateWindow();
    Settle();
    Capture(widget, name);
    widget->hide();
}

// Runs open, which shows a modal dialog; captures the dialog from inside its
// event loop and then dismisses it with Escape.
void CaptureModal(const char* name, const std::function<void()>& open)
{
    QTimer::singleShot(600, [name]() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            std::fprintf(stderr, "no modal dialog for %s\n", name);
            return;
        }
        Capture(dialog, name);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
        if (dialog->isVisible())
            dialog->close();
    });
    open();
}

CKRString Text(const char* utf8)
{
    return CKRString::fromUTF8(utf8);
}

void TourMessageBoxes()
{
    CVKMessageBox question(Text("The directory \"/srv/scm/SCMServDb\" holds a server database of an older "
                                "format. Convert it to the current format now?"),
                           nullptr, g_ppixmapMain, CVKMessageBox::MBButtonYes, CVKMessageBox::MBButtonNo,
                           CVKMessageBox::MBButtonCancel, CVKMessageBox::MBButtonNone, CVKMessageBox::MBButtonNone,
                           CVKMessageBox::MBButtonNone, CVKMessageBox::MBButtonNone, 1, Text("Drevanta SCM"), false);
    CaptureModal("messagebox-question", [&question]() { question.exec(); });

    CVKMessageBox conflict(
        Text("The archive directory \"aaaaaaab\" is used by the branch copies of the repository \"Main/source/"
             "library\" although the repository's own archive directory is \"aaaaaaaa\". A repair merges the "
             "files of \"aaaaaaab\" into \"aaaaaaaa\", appends the revisions of shared files and renumbers the "
             "version records of every branch. The old object files are kept with the ending \".r~~\". What "
             "should be done with this directory?"),
        nullptr, g_ppixmapMain, CVKMessageBox::MBButtonMerge, CVKMessageBox::MBButtonMergeAll,
        CVKMessageBox::MBButtonSkip, CVKMessageBox::MBButtonSkipAll, CVKMessageBox::MBButtonDifferences,
        CVKMessageBox::MBButtonCancel, CVKMessageBox::MBButtonNone, 1, Text("Archive Directory Conflict"), false);
    CaptureModal("messagebox-long-text", [&conflict]() { conflict.exec(); });

    CVKMessageBox working(Text("Analyzing the mainline \"Main\", please wait..."), nullptr, g_ppixmapMain, false);
    working.show();
    Settle();
    Capture(&working, "messagebox-text-only");
    working.hide();

    CaptureModal("notice", []() {
        VKMessageBox(Text("The analysis is complete. No problems were found."), nullptr, QMessageBox::Information,
                     g_ppixmapMain, Text("Drevanta SCM"), false);
    });
    CaptureModal("question-yes-no-cancel", []() {
        VKMessageBoxYesNoCancel(Text("The report has not been saved. Save it before closing?"), nullptr,
                                QMessageBox::Yes, Text("Drevanta SCM Analyze Utility"));
    });
    CaptureModal("question-yes-no", []() {
        VKMessageBoxYesNo(Text("Analyze every active mainline of this server database as well?"), nullptr, true,
                          Text("Drevanta SCM"), QMessageBox::Question);
    });
    CKRStringList users;
    for (const char* name : {"akeller", "bmorales", "cdubois", "d.nakamura", "emilia.sorensen"})
        users.AddStringToList(name);
    CaptureModal("question-list", [&users]() {
        VKMessageBoxYesNoList(nullptr, Text("These users of the server database already exist in the user "
                                            "directory:"),
                              users, Text("Merge them with the user directory's entries?"),
                              g_ppixmapUsers32 != nullptr ? *g_ppixmapUsers32 : QPixmap(), true,
                              Text("User Conflicts"));
    });
    CaptureModal("error-box", []() {
        VKMessageIfErrorBox(5, Text("The mainline could not be opened: "), nullptr, g_ppixmapMain, nullptr);
    });
}

void TourDialogs()
{
    CVKFindTextDlg find;
    find.SetFindForward(true);
    find.SetMatchCase(false);
    find.SetMatchWholeWord(true);
    auto* combo = find.findChild<QComboBox*>(QStringLiteral("m_pcomboBoxFindText"));
    for (const char* text : {"had a problem", "was fixed", "aaaaaaab"})
        combo->insertItem(0, QString::fromLatin1(text));
    combo->setCurrentIndex(0);
    CaptureShown(&find, "find");

    CaptureModal("help-settings", []() {
        CSCMHelpSettingsDlg dialog(Text("/usr/bin/firefox-esr"), Text("/opt/drevanta/help"), nullptr, nullptr);
        dialog.exec();
    });

    QTextDocument report;
    report.setPlainText(QStringLiteral("Report of the analysis\n"));
    CaptureModal("print-dialog", [&report]() { VKQt_PrintTextDocument(nullptr, &report, true); });
}

// A stand-in for the analyzer's window: its File and Help menus built from
// group 8, and the results pane.
class TourWindow : public QMainWindow
{
public:
    TourWindow()
    {
        m_actions = new CSCMActions(this);
        m_actions->InitializeActionGroup(CSCMActions::SCMAnalyzerGroup, nullptr);
        m_file = menuBar()->addMenu(QStringLiteral("&File"));
        m_file->addAction(m_actions->m_pactionOpenDatabase);
        m_file->addSeparator();
        m_file->addAction(m_actions->m_pactionExit);
        m_help = menuBar()->addMenu(QStringLiteral("&Help"));
        m_help->addAction(m_actions->m_pactionHelpContents);
        m_help->addAction(m_actions->m_pactionHelpSettings);
        m_help->addSeparator();
        m_help->addAction(m_actions->m_pactionHelpAbout);
        auto* results = new CVKTextEdit(this);
        results->setReadOnly(true);
        results->setPlainText(QStringLiteral(
            "Drevanta SCM Analyze Utility\n"
            "Database directory: /srv/scm/SCMServDb/SCMRepos/Main\n"
            "Mainline database \"Main\"\n\n"
            "/srv/scm/SCMServDb/SCMRepos/Main/aaaaaaab/aaaaaaab_3.rpo  had a problem.\n"
            "The file will be restored from its savepoint.\n\n"
            "Problems found: 1\n"));
        setCentralWidget(results);
        statusBar()->showMessage(QStringLiteral("Ready"));
        resize(640, 360);
    }

    // Shows a menu open over the window and captures window and menu.
    void CaptureMenu(QMenu* menu, const char* name)
    {
        const QRect titleRect = menuBar()->actionGeometry(menu->menuAction());
        menu->popup(menuBar()->mapToGlobal(titleRect.bottomLeft()));
        Settle();
        const QRect area = frameGeometry().united(menu->frameGeometry());
        const QPixmap shot = screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QString path = g_outputFolder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        if (shot.save(path)) {
            ++g_saved;
            std::printf("%s (%dx%d)\n", qPrintable(path), area.width(), area.height());
        }
        menu->hide();
    }

    QMenu* m_file = nullptr;
    QMenu* m_help = nullptr;

private:
    CSCMActions* m_actions = nullptr;
};

void TourActions()
{
    TourWindow window;
    window.move(40, 40);
    CaptureShown(&window, "results-pane");
    window.show();
    Settle();
    window.CaptureMenu(window.m_file, "menu-file");
    window.CaptureMenu(window.m_help, "menu-help");
}

// A page of images at their own size, each with its name below it.
class ImagePage : public QWidget
{
public:
    explicit ImagePage(int columns) : m_columns(columns)
    {
        m_layout = new QVBoxLayout(this);
        m_grid = new QGridLayout();
        m_layout->addLayout(m_grid);
    }

    void Add(const QPixmap& pixmap, const QString& name)
    {
        auto* picture = new QLabel(this);
        picture->setPixmap(pixmap);
        picture->setAlignment(Qt::AlignCenter);
        auto* caption = new QLabel(name, this);
        QFont small = caption->font();
        small.setPointSize(7);
        caption->setFont(small);
        caption->setAlignment(Qt::AlignCenter);
        m_grid->addWidget(picture, (m_count / m_columns) * 2, m_count % m_columns);
        m_grid->addWidget(caption, (m_count / m_columns) * 2 + 1, m_count % m_columns);
        ++m_count;
    }

    // The 64 file-state icons in rows of 16, below the named images.
    void AddFileStateIcons()
    {
        m_layout->addWidget(new QLabel(QStringLiteral("File-state icons 0 to 63:"), this));
        auto* grid = new QGridLayout();
        for (int flags = 0; flags < kSCMFileStateIconCount; ++flags) {
            auto* picture = new QLabel(this);
            if (g_ppixmapFile[flags] != nullptr)
                picture->setPixmap(*g_ppixmapFile[flags]);
            grid->addWidget(picture, flags / 16, flags % 16, Qt::AlignCenter);
        }
        m_layout->addLayout(grid);
    }

    int Count() const { return m_count; }

private:
    int m_columns;
    int m_count = 0;
    QVBoxLayout* m_layout;
    QGridLayout* m_grid;
};

// Every embedded image at its own size, with its name: the icons on two
// pages, the large pictures on a third.
void TourImages()
{
    struct Image
    {
        const char* name;
        QPixmap* pixmap;
    };
#define SCM_TOUR_IMAGE(pixmap, array, width, height, motif, colour, badge) {#pixmap, g_ppixmap##pixmap},
    const Image images[] = {SCM_SINGLE_IMAGES(SCM_TOUR_IMAGE)};
#undef SCM_TOUR_IMAGE
    ImagePage firstIcons(8), moreIcons(8), pictures(2);
    for (const Image& image : images) {
        if (image.pixmap == nullptr)
            continue;
        ImagePage& page = image.pixmap->width() > 64 ? pictures : firstIcons.Count() < 96 ? firstIcons : moreIcons;
        page.Add(*image.pixmap, QString::fromLatin1(image.name));
    }
    moreIcons.AddFileStateIcons();
    CaptureShown(&firstIcons, "images-icons-1");
    CaptureShown(&moreIcons, "images-icons-2");
    CaptureShown(&pictures, "images-pictures");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    g_outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_outputFolder);
    if (!SCMLoadAllResources())
        std::fprintf(stderr, "some embedded images did not load\n");

    TourMessageBoxes();
    TourDialogs();
    TourActions();
    TourImages();

    SCMUnloadAllResources();
    std::printf("%d screenshots\n", g_saved);
    return g_saved > 0 ? 0 : 1;
}
