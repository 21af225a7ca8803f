// Printing of text documents, read back from PDF files with pdftotext, and
// word wrapping.
#include "GuiTestSupport.h"

#include "VKQtPrint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

namespace {

// A document of three pages, "Alpha", "Bravo" and "Charlie", each starting
// on a new page; without a page size, so it is printed with page numbers.
std::unique_ptr<QTextDocument> ThreePageDocument()
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    const char* const pages[] = {"Alpha", "Bravo", "Charlie"};
    for (int i = 0; i < 3; ++i) {
        QTextBlockFormat format;
        if (i > 0) {
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            cursor.insertBlock(format);
        }
        cursor.insertText(QString::fromLatin1(pages[i]));
    }
    return document;
}

struct PrintedPage
{
    QString word;  // the page's body text
    int number;    // the page number printed on it, -1 when none
};

// The pages of a PDF file as pdftotext reads them.
std::vector<PrintedPage> ReadPdf(const QString& path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(pdftotext.waitForFinished(60000)) << "pdftotext did not run";
    EXPECT_EQ(pdftotext.exitCode(), 0);
    QStringList pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    std::vector<PrintedPage> printed;
    for (const QString& page : pages) {
        PrintedPage result{QString(), -1};
        for (const QString& token : page.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            bool isNumber = false;
            const int number = token.toInt(&isNumber);
            if (isNumber)
                result.number = number;
            else
                result.word += token;
        }
        printed.push_back(result);
    }
    return printed;
}

std::vector<int> Numbers(const std::vector<PrintedPage>& pages)
{
    std::vector<int> numbers;
    for (const PrintedPage& page : pages)
        numbers.push_back(page.number);
    return numbers;
}

struct PrintSettings
{
    const char* name;
    int copies;
    bool collate;
    bool lastPageFirst;
    int from, to;          // 0, 0: all pages
    std::vector<int> pages;  // the page numbers printed, in order
};

TEST(Printing, CopiesCollationOrderAndRangeAsPdf)
{
    const PrintSettings cases[] = {
        {"two copies collated", 2, true, false, 0, 0, {1, 1, 2, 2, 3, 3}},
        {"two copies not collated", 2, false, false, 0, 0, {1, 2, 3, 1, 2, 3}},
        {"last page first", 1, false, true, 0, 0, {3, 2, 1}},
        {"pages 2 to 3", 1, false, false, 2, 3, {2, 3}},
        {"a range past the end ends at the last page", 1, false, false, 2, 9, {2, 3}},
        {"past the end, last page first", 1, false, true, 2, 9, {3, 2}},
    };
    guitest::TempFolder folder;
    const auto document = ThreePageDocument();
    for (const PrintSettings& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.File(QString::fromLatin1(c.name).replace(QLatin1Char(' '), '_') + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setFullPage(true);
        printer.setCopyCount(c.copies);
        printer.setCollateCopies(c.collate);
        printer.setPageOrder(c.lastPageFirst ? QPrinter::LastPageFirst : QPrinter::FirstPageFirst);
        if (c.from != 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(c.from, c.to);
        }
        ASSERT_TRUE(VKQt_PrintTextDocument(&printer, document.get()));
        const std::vector<PrintedPage> pages = ReadPdf(path);
        EXPECT_EQ(Numbers(pages), c.pages);
        const char* const words[] = {"", "Alpha", "Bravo", "Charlie"};
        for (const PrintedPage& page : pages) {
            ASSERT_TRUE(page.number >= 1 && page.number <= 3);
            EXPECT_EQ(page.word, QString::fromLatin1(words[page.number]));
        }
    }
}

TEST(Printing, NothingToPrintGivesFalseAndNoFile)
{
    guitest::TempFolder folder;
    const auto document = ThreePageDocument();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.File(QStringLiteral("none.pdf")));

    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(5, 7);  // beyond the document
    EXPECT_FALSE(VKQt_PrintTextDocument(&printer, document.get()));
    EXPECT_FALSE(VKQt_PrintTextDocument(&printer, nullptr));

    // A document with a page size of zero height.
    QTextDocument flat;
    flat.setPlainText(QStringLiteral("text"));
    flat.setPageSize(QSizeF(300, 0));
    printer.setPrintRange(QPrinter::AllPages);
    EXPECT_FALSE(VKQt_PrintTextDocument(&printer, &flat));
    EXPECT_FALSE(QFile::exists(folder.File(QStringLiteral("none.pdf"))));
}

TEST(Printing, ADocumentWithItsOwnPageSizeHasNoPageNumbers)
{
    guitest::TempFolder folder;
    const auto document = ThreePageDocument();
    document->setPageSize(QSizeF(400, 600));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.File(QStringLiteral("sized.pdf")));
    ASSERT_TRUE(VKQt_PrintTextDocument(&printer, document.get()));
    const std::vector<PrintedPage> pages = ReadPdf(folder.File(QStringLiteral("sized.pdf")));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Numbers(pages), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(pages[2].word, QStringLiteral("Charlie"));
}

// The dialog form offers the document's page range when asked and prints
// nothing when cancelled.
TEST(Printing, CancelledDialogPrintsNothing)
{
    // Only a document laid out in pages knows it has three.
    const auto threePages = ThreePageDocument();
    threePages->setPageSize(QSizeF(400, 600));
    QTextDocument onePage;
    onePage.setPlainText(QStringLiteral("one page"));
    struct Case
    {
        const QTextDocument* document;
        bool rangeFromDocument;
        int from, to;  // the range the dialog offers
    };
    const Case cases[] = {{threePages.get(), true, 1, 3}, {threePages.get(), false, 0, 0}, {&onePage, true, 0, 0}};
    for (const Case& c : cases) {
        int from = -1, to = -1;
        guitest::WhenModalShown([&from, &to](QWidget* shown) {
            auto* dialog = qobject_cast<QPrintDialog*>(shown);
            ASSERT_NE(dialog, nullptr);
            from = dialog->printer()->fromPage();
            to = dialog->printer()->toPage();
            guitest::PressKey(shown, Qt::Key_Escape);
        });
        EXPECT_FALSE(VKQt_PrintTextDocument(nullptr, c.document, c.rangeFromDocument));
        EXPECT_TRUE(guitest::AllModalActionsRan());
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
    }
}

class WordWrap : public ::testing::Test
{
protected:
    QFont m_font{QStringLiteral("DejaVu Sans"), 10};
    QFontMetrics m_metrics{m_font};
    int Width(const char* text) const { return m_metrics.horizontalAdvance(QString::fromLatin1(text)); }
    QString Wrap(const char* text, int maxWidth) const
    {
        return QtWordWrapDisplayString(QString::fromLatin1(text), m_metrics, maxWidth);
    }
};

TEST_F(WordWrap, BreaksBeforeWordsThatDoNotFit)
{
    const int space = Width(" ");
    struct Case
    {
        const char* text;
        int maxWidth;
        const char* wrapped;
    };
    const Case cases[] = {
        {"", 100, ""},
        {"fits easily", 1000, "fits easily"},
        // The blank before a moved word stays at the end of the line.
        {"aaaa bbbb cccc", Width("aaaa ") + space + Width("bbbb "), "aaaa bbbb \ncccc"},
        // A word wider than any line stands alone, even at the start.
        {"wwwwwwwwww ok", Width("wwww"), "\nwwwwwwwwww \nok"},
        // A newline close ahead keeps words on their line rather than
        // leaving a short line before it.
        {"aaaa bbbb cc\ndd", Width("aaaa ") + 1, "aaaa bbbb \ncc\ndd"},
        // After a newline of the text the line starts empty again.
        {"aaaaaaaaaaaaaaaaaaaa\nbbbb cccc", Width("bbbb ") + space + Width("cccc"),
         "\naaaaaaaaaaaaaaaaaaaa\nbbbb cccc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrap(c.text, c.maxWidth), QString::fromLatin1(c.wrapped)) << c.text;
}

TEST_F(WordWrap, WrappedSizeMeasuresTheLongestLine)
{
    EXPECT_EQ(QtWordWrappedSize(QString(), m_metrics), QSize(0, m_metrics.height()));
    EXPECT_EQ(QtWordWrappedSize(QStringLiteral("ab\nthe longest\ncd"), m_metrics),
              QSize(Width("the longest"), 3 * (m_metrics.height() + 3) - 3));
    // The last line counts too.
    EXPECT_EQ(QtWordWrappedSize(QStringLiteral("ab\nthe longest"), m_metrics).width(), Width("the longest"));
}

}  // namespace
