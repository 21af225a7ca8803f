#include "VKQtPrint.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// 2 cm in inches.
constexpr double kMarginInches = 0.7874015748031495;
// Gap between the bottom margin and the page number, in points.
constexpr int kPageNumberGapPoints = 5;

// The resolution Qt lays text out in when a document has no paint device of
// its own (the primary screen's logical resolution), as Qt's own text
// printing reckons it.
int DefaultDpiY()
{
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    return 100;
}

bool IsPaginated(const QTextDocument& document)
{
    const QSizeF size = document.pageSize();
    return size.width() >= 0 && size.height() >= 0 && size.height() != INT_MAX;
}

// What to print and where: the document (or its prepared clone), the page
// body and the page-number position.
struct PrintLayout
{
    const QTextDocument* document = nullptr;
    std::unique_ptr<QTextDocument> clone;  // the copy printed for an unpaginated document
    QRectF body;
    QPointF pageNumberPosition;
    QPointF scale{1, 1};                   // painter scale (a paginated document to the paper)
};

// A paginated document keeps its page rectangle and is scaled to the paper.
bool LayOutPaginated(const QTextDocument& document, QPrinter& printer, PrintLayout& layout)
{
    const QSizeF page = document.pageSize();
    if (page.width() <= 0 || page.height() <= 0)
        return false;
    // Scaling from the layout's resolution to the printer's and then the
    // scaled page to the paper comes to scaling the page to the paper.
    layout.scale = QPointF(printer.width() / page.width(), printer.height() / page.height());
    layout.document = &document;
    layout.body = QRectF(QPointF(0, 0), page);
    return true;
}

// An unpaginated document is cloned, laid out on the paper with 2 cm
// margins in a 10-point font, and numbered.
bool LayOutUnpaginated(const QTextDocument& document, QPrinter& printer, PrintLayout& layout)
{
    layout.clone.reset(document.clone());
    QTextDocument& clone = *layout.clone;
    clone.documentLayout()->setPaintDevice(&printer);
    const int dpiY = printer.logicalDpiY();
    const int margin = static_cast<int>(dpiY * kMarginInches);
    // Qt's text layout scales frame margins from the layout resolution to
    // the device's, so the margin is given in layout pixels.
    QTextFrameFormat frame = clone.rootFrame()->frameFormat();
    frame.setMargin(static_cast<qreal>(margin) * DefaultDpiY() / dpiY);
    clone.rootFrame()->setFrameFormat(frame);
    layout.body = QRectF(0, 0, printer.width(), printer.height());
    if (layout.body.width() <= 0 || layout.body.height() <= 0)
        return false;
    const int ascent = QFontMetrics(clone.defaultFont(), &printer).ascent();
    const int gap = kPageNumberGapPoints * dpiY / 72;
    layout.pageNumberPosition =
        QPointF(layout.body.width() - margin, layout.body.height() - margin + ascent + gap);
    QFont font = clone.defaultFont();
    font.setPointSize(10);
    clone.setDefaultFont(font);
    clone.setPageSize(layout.body.size());
    layout.document = &clone;
    return true;
}

}  // namespace

bool VKQt_PrintTextDocument(QWidget* parent, const QTextDocument* document, bool pageRangeFromDocument)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setFromTo(0, 0);
    if (pageRangeFromDocument && document != nullptr && document->pageCount() > 1)
        printer.setFromTo(1, document->pageCount());
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return VKQt_PrintTextDocument(&printer, document);
}

bool VKQt_PrintTextDocument(QPrinter* printer, const QTextDocument* document)
{
    if (printer == nullptr || document == nullptr)
        return false;
    PrintLayout layout;
    const bool laidOut = IsPaginated(*document) ? LayOutPaginated(*document, *printer, layout)
                                                : LayOutUnpaginated(*document, *printer, layout);
    if (!laidOut)
        return false;

    // The range is cut to the document's pages, so that the page loop
    // always reaches its end; a range holding none of them prints nothing.
    const int pageCount = layout.document->pageCount();
    int first = printer->fromPage();
    int last = printer->toPage();
    if ((first == 0 && last == 0) || printer->printRange() == QPrinter::AllPages) {
        first = 1;
        last = pageCount;
    }
    first = std::max(first, 1);
    last = std::min(last, pageCount);
    if (pageCount < 1 || first > last)
        return false;
    int step = 1;
    if (printer->pageOrder() == QPrinter::LastPageFirst) {
        std::swap(first, last);
        step = -1;
    }
    // A printer that makes copies itself is sent one.
    const int copies = printer->supportsMultipleCopies() ? 1 : std::max(1, printer->copyCount());
    const int documentPasses = printer->collateCopies() ? 1 : copies;
    const int pageCopies = printer->collateCopies() ? copies : 1;

    QPainter painter(printer);
    if (!painter.isActive())
        return false;
    painter.scale(layout.scale.x(), layout.scale.y());
    for (int pass = 0; pass < documentPasses; ++pass) {
        if (pass > 0)
            printer->newPage();
        for (int page = first;; page += step) {
            for (int copy = 0; copy < pageCopies; ++copy) {
                if (copy > 0)
                    printer->newPage();
                VKQt_PrintPage(page, &painter, layout.document, layout.body, layout.pageNumberPosition);
            }
            if (page == last)
                break;
            printer->newPage();
        }
    }
    painter.end();
    return true;
}

void VKQt_PrintPage(int index, QPainter* painter, const QTextDocument* document, const QRectF& body,
                    const QPointF& pageNumberPosition)
{
    painter->save();
    painter->translate(body.left(), body.top() - (index - 1) * body.height());
    const QRectF view(0, (index - 1) * body.height(), body.width(), body.height());
    painter->setClipRect(view, Qt::ReplaceClip);

    QAbstractTextDocumentLayout::PaintContext context;
    context.cursorPosition = -1;
    context.clip = view;
    // Printed text is black whatever the screen's palette says.
    context.palette.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::black));
    document->documentLayout()->draw(painter, context);

    if (pageNumberPosition.x() != 0 || pageNumberPosition.y() != 0) {
        painter->setClipping(false);
        painter->setFont(document->defaultFont());
        const QString number = QString::number(index);
        const double x = pageNumberPosition.x() - painter->fontMetrics().horizontalAdvance(number);
        const double y = pageNumberPosition.y() + view.top();
        painter->drawText(QPoint(static_cast<int>(std::floor(x + 0.5)), static_cast<int>(std::floor(y + 0.5))),
                          number);
    }
    painter->restore();
}
