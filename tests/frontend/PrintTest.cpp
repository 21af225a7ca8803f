// Print Results: a report of more than a page printed to PDF and read back
// with pdftotext; a line wider than the page is wrapped, not cut off.
#include "FrontendTestSupport.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTextEdit>

namespace {

using fetest::AnswerModals;
using fetest::Child;
using fetest::FrontendTest;
using guitest::AllModalActionsRan;
using guitest::PressKey;

// The text pdftotext reads from a PDF file: pages separated by form feeds.
QString ReadPdf(const QString& path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(pdftotext.waitForFinished(60000)) << "pdftotext did not run";
    EXPECT_EQ(pdftotext.exitCode(), 0);
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

QString WithoutSpace(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

TEST_F(FrontendTest, PrintedReportHasEveryLineWholeOverTwoPages)
{
    auto window = OpenWindow({});
    QStringList lines;
    for (int i = 1; i <= 70; ++i)
        lines.append(QStringLiteral("Report line %1 of the analysis").arg(i, 3, 10, QLatin1Char('0')));
    // One line far wider than the page, with blanks and without.
    QString wide = QStringLiteral("/srv/scm/SCMServDb/SCMRepos/Main/aaaaaaab/data/");
    for (int i = 0; i < 12; ++i)
        wide += QStringLiteral("segment%1_").arg(i);
    lines.insert(10, wide + QStringLiteral(" had a problem and will be restored from its savepoint ") + wide);
    lines.append(QStringLiteral("** Finished: the last line **"));
    Child<QTextEdit>(window.get(), "m_ptexteditResults")->setPlainText(lines.join(QLatin1Char('\n')));

    const QString pdf = m_folder.File(QStringLiteral("report.pdf"));
    AnswerModals({[&pdf](QWidget* shown) {
        auto* dialog = qobject_cast<QPrintDialog*>(shown);
        ASSERT_NE(dialog, nullptr);
        // The dialog applies its own fields to the printer when accepted: its
        // PDF printer and output file field.
        Child<QLineEdit>(dialog, "filename")->setText(pdf);
        dialog->accept();
    }});
    window->slotPrint();
    ASSERT_TRUE(AllModalActionsRan());

    const QString printed = ReadPdf(pdf);
    QStringList pages = printed.split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    EXPECT_GE(pages.size(), 2);
    // Every report line, the wide one included, is printed whole and in
    // order (a wrapped line's pieces follow each other).
    const QString all = WithoutSpace(printed);
    int from = 0;
    for (const QString& line : lines) {
        const int at = all.indexOf(WithoutSpace(line), from);
        EXPECT_GE(at, 0) << line.toStdString();
        if (at >= 0)
            from = at;
    }
    // Each page starts on a report line and none is printed twice.
    EXPECT_TRUE(pages.value(1).trimmed().startsWith(QStringLiteral("Report line")));
    EXPECT_EQ(printed.count(QStringLiteral("Report line 042")), 1);

    // A cancelled print dialog prints nothing.
    QFile::remove(pdf);
    AnswerModals({[](QWidget* shown) { PressKey(shown, Qt::Key_Escape); }});
    window->slotPrint();
    ASSERT_TRUE(AllModalActionsRan());
    EXPECT_FALSE(QFile::exists(pdf));
}

}  // namespace
