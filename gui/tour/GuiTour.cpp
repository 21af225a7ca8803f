// qscmguitour: shows each dialog of the desktop toolkit on the X screen
// and saves what the screen shows, one PNG per dialog, into the folder
// named by the first argument (the analyzer's window and its menus are
// toured by qscmfrontendtour). scripts/screenshots.sh runs it on Xvfb so
// that the pictures can be looked at as a user would see the dialogs
// (clipped text, overlapping widgets, sizes). Modal dialogs are captured
// from inside their own event loop and then dismissed.
#include "SCMHelpSettingsDlg.h"
#include "SCMResources.h"
#include "VKFindTextDlg.h"
#include "VKMessageBox.h"
#include "VKQtPrint.h"
#include "TourCapture.h"

#include "KRString.h"
#include "KRStringList.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

namespace {

using tour::Capture;
using tour::CaptureModal;
using tour::CaptureShown;
using tour::Settle;

CKRString Text(const char* utf8)
{
    return CKRString::fromUTF8(utf8);
}

// Needs the shared pixmaps loaded first, since most boxes take g_ppixmapMain as their icon. Each
// modal box runs its own event loop inside the CaptureModal call, so the boxes appear strictly one
// after another and never overlap in the pictures.
void TourMessageBoxes()
{
    CVKMessageBox question(Text("The directory \"/srv/scm/SCMServDb\" holds a server database of an older "
                                "format. Convert it to the current format now?"),
                           nullptr, g_ppixmapMain, CVKMessageBox::MBButtonYes, CVKMessageBox::MBButtonNo,
                           CVKMessageBox::MBButtonCancel, CVKMessageBox::MBButtonNone, CVKMessageBox::MBButtonNone,
                           CVKMessageBox::MBButtonNone, CVKMessageBox::MBButtonNone, 1, Text("Drevanta SCM"), false);
    // CaptureModal starts its timer before it calls the lambda, because exec() does not return
    // until the box is dismissed. It returns only after exec() has ended, which is why capturing
    // the local box by reference is sound.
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
    // show() returns at once, so no event loop of the box's own is running. Settle has to run one
    // before Capture, or the window may not yet be mapped and painted.
    working.show();
    Settle();
    Capture(&working, "messagebox-text-only");
    working.hide();

    // The box is created inside VKMessageBox and no pointer to it reaches this code. The capture
    // step finds it through QApplication::activeModalWidget() instead, as it does for the helper
    // functions below.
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
        // The pixmap is passed by dereferencing, so a picture that did not load is replaced by an
        // empty QPixmap rather than following a null pointer.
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
    // The lookup goes by Qt object name, not by the C++ member, so this string must match the name
    // the dialog gives its combo box.
    auto* combo = find.findChild<QComboBox*>(QStringLiteral("m_pcomboBoxFindText"));
    // Each text is inserted at the top, which reverses their order: "aaaaaaab" ends up first, then
    // "was fixed", then "had a problem". Index 0 below therefore selects "aaaaaaab".
    for (const char* text : {"had a problem", "was fixed", "aaaaaaab"})
        combo->insertItem(0, QString::fromLatin1(text));
    combo->setCurrentIndex(0);
    CaptureShown(&find, "find");

    CaptureModal("help-settings", []() {
        CSCMHelpSettingsDlg dialog(Text("/usr/bin/firefox-esr"), Text("/opt/drevanta/help"), nullptr, nullptr);
        dialog.exec();
    });

    // Declared outside the lambda so that the document outlives the print dialog that refers to
    // it.
    QTextDocument report;
    report.setPlainText(QStringLiteral("Report of the analysis\n"));
    CaptureModal("print-dialog", [&report]() { VKQt_PrintTextDocument(nullptr, &report, true); });
}

// A page of images at their own size, each with its name below it.
class ImagePage : public QWidget
{
public:
    // columns must not be zero, because Add divides by it. The image grid sits inside a vertical
    // layout so that AddFileStateIcons can append a second grid with a different number of columns
    // beneath it.
    explicit ImagePage(int columns) : m_columns(columns)
    {
        m_layout = new QVBoxLayout(this);
        m_grid = new QGridLayout();
        m_layout->addLayout(m_grid);
    }

    // Fills the grid from left to right and then downwards. The label keeps its own QPixmap value,
    // so the page stays intact if the caller's pixmap is later replaced or deleted.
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
        // Every row of images takes two grid rows, the pictures above and the captions below. With
        // 8 columns, the image added when m_count is 10 goes to row 2, column 2, and its caption
        // to row 3, column 2.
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
            // An icon that did not load still gets an empty label, so the others keep their places
            // and position tells the index: icon 37 is in row 2, column 5.
            if (g_ppixmapFile[flags] != nullptr)
                picture->setPixmap(*g_ppixmapFile[flags]);
            grid->addWidget(picture, flags / 16, flags % 16, Qt::AlignCenter);
        }
        m_layout->addLayout(grid);
    }

    // Counts only the images given to Add; the file-state icons are not included.
    int Count() const { return m_count; }

private:
    int m_columns;
    // Also the index of the next free cell, from which Add derives row and column.
    int m_count = 0;
    // Both layouts belong to the widget through Qt's parent ownership, so there is nothing to
    // delete here.
    QVBoxLayout* m_layout;
    QGridLayout* m_grid;
};

// Every embedded image at its own size, with its name: the icons on two
// pages, the large pictures on a third.
void TourImages()
{
    // Borrows the global pixmap; the pointer is null when that image is not loaded.
    struct Image
    {
        const char* name;
        QPixmap* pixmap;
    };
// Turns one table row into one initializer and ignores the array, size and drawing columns. A row
// whose first entry is Foo becomes {"Foo", g_ppixmapFoo}, so the caption is the name without its
// prefix.
#define SCM_TOUR_IMAGE(pixmap, array, width, height, motif, colour, badge) {#pixmap, g_ppixmap##pixmap},
    const Image images[] = {SCM_SINGLE_IMAGES(SCM_TOUR_IMAGE)};
#undef SCM_TOUR_IMAGE
    ImagePage firstIcons(8), moreIcons(8), pictures(2);
    for (const Image& image : images) {
        if (image.pixmap == nullptr)
            continue;
        // Only the width decides what counts as a large picture, so exactly 64 pixels is still an
        // icon. The first page takes 96 icons, 12 rows of 8, and the 97th starts the second page.
        ImagePage& page = image.pixmap->width() > 64 ? pictures : firstIcons.Count() < 96 ? firstIcons : moreIcons;
        page.Add(*image.pixmap, QString::fromLatin1(image.name));
    }
    moreIcons.AddFileStateIcons();
    CaptureShown(&firstIcons, "images-icons-1");
    CaptureShown(&moreIcons, "images-icons-2");
    CaptureShown(&pictures, "images-pictures");

    // The toolbar pictures in the large size.
    if (!SCMLoadToolbarResources(false))
        tour::ReportFailure("some toolbar pictures did not load");
#define SCM_TOUR_TOOLBAR_IMAGE(pixmap, largeArray, smallPixmap) {#pixmap, g_ppixmap##pixmap},
    // Built after the load above because the array copies the pointers as they are at this moment.
    // A failed load has been counted by then, and the pictures that are present are still shown.
    const Image toolbarImages[] = {SCM_TOOLBAR_PIXMAPS(SCM_TOUR_TOOLBAR_IMAGE)};
#undef SCM_TOUR_TOOLBAR_IMAGE
    ImagePage toolbar(8);
    for (const Image& image : toolbarImages)
        if (image.pixmap != nullptr)
            toolbar.Add(*image.pixmap, QString::fromLatin1(image.name));
    CaptureShown(&toolbar, "images-toolbar-large");
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before any pixmap or widget is created, as Qt requires. It also removes the
    // options Qt itself understands, such as -platform, from argc and argv, so the check below
    // sees only the tour's own arguments.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    // Has to precede the first capture, since every PNG path is formed from this folder.
    tour::SetOutputFolder(QString::fromLocal8Bit(argv[1]));
    // A failure here only prints a message and the tour goes on; TourImages leaves out the images
    // whose pointer is null.
    if (!SCMLoadAllResources())
        std::fprintf(stderr, "some embedded images did not load\n");

    TourMessageBoxes();
    TourDialogs();
    TourImages();

    // Runs after the tours, whose windows are gone by now, and while the QApplication still
    // exists, which pixmaps depend on.
    SCMUnloadAllResources();
    std::printf("%d screenshots\n", tour::SavedCount());
    // Success needs at least one saved picture and no failure. A picture that does not show its
    // window is saved and also counted as failed, so 20 saved with 1 failed gives 1. Wrong usage
    // gives 2.
    return tour::SavedCount() > 0 && tour::FailedCount() == 0 ? 0 : 1;
}
