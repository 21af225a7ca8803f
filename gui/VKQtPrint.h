// Printing of Qt rich-text documents and word wrapping of display strings.
// A document without a page size of its own is printed with 2 cm margins,
// a 10-point default font and its page number at the bottom right of each
// page; one with a page size is scaled to the paper without page numbers.
// The message boxes wrap their texts with QtWordWrapDisplayString. Nothing
// here keeps state between calls.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

class QFontMetrics;
class QPainter;
class QPrinter;
class QTextDocument;
class QWidget;

// Shows the print dialog over parent and prints document on the printer
// chosen there. With pageRangeFromDocument, a document of more than one
// page offers its page range. True when the dialog was accepted and pages
// were printed.
bool VKQt_PrintTextDocument(QWidget* parent, const QTextDocument* document, bool pageRangeFromDocument);

// Prints document on a configured printer, honouring its copies, collation,
// page range and page order. The range is cut to the document's pages;
// false, printing nothing, for a null document, a document of no pages or
// of a zero page size, a range that holds none of its pages, or a printer
// that cannot be painted on.
bool VKQt_PrintTextDocument(QPrinter* printer, const QTextDocument* document);

// Draws page index (from 1) of document into body, and the page number with
// its right edge and baseline at pageNumberPosition (relative to body); the
// point (0, 0) draws no number.
void VKQt_PrintPage(int index, QPainter* painter, const QTextDocument* document, const QRectF& body,
                    const QPointF& pageNumberPosition);

// text with "\n" inserted before words so that lines fit maxWidth pixels;
// nothing is removed, and a word too wide for any line stands alone.
QString QtWordWrapDisplayString(const QString& text, const QFontMetrics& metrics, int maxWidth);

// Pixel size of a text that holds its line breaks: the widest line by
// character count, lines 3 pixels apart.
QSize QtWordWrappedSize(const QString& text, const QFontMetrics& metrics);
