// Word wrapping of display strings by pixel width.
#include "VKQtPrint.h"

#include <QFontMetrics>

namespace {

// How far past a word a newline keeps the word on its line, so that a line
// is not broken just before the text breaks it anyway.
constexpr int kNewlineLookAhead = 15;

bool NewlineFollows(const QString& text, int end, int last)
{
    for (int i = end + 1; i <= end + kNewlineLookAhead && i <= last; ++i)
        if (text[i] == QLatin1Char('\n'))
            return true;
    return false;
}

}  // namespace

QString QtWordWrapDisplayString(const QString& text, const QFontMetrics& metrics, int maxWidth)
{
    QString result;
    const int spaceWidth = metrics.horizontalAdvance(QLatin1Char(' '));
    const int last = text.length() - 1;
    int lineWidth = 0;
    for (int start = 0; start <= last;) {
        // A word runs to the first white space (its separator, kept with
        // it) or to the end of the text.
        int end = start;
        while (end != last && !text[end].isSpace())
            ++end;
        const QString word = text.mid(start, end - start + 1);
        const int width = metrics.horizontalAdvance(word);
        if (NewlineFollows(text, end, last) || lineWidth + width <= maxWidth) {
            result += word;
            lineWidth += width + spaceWidth;
        } else {
            result += QLatin1Char('\n');
            result += word;
            lineWidth = width + spaceWidth;
        }
        if (end != last &&
            (text[end] == QLatin1Char('\n') || text[end].category() == QChar::Separator_Paragraph))
            lineWidth = 0;
        start = end + 1;
    }
    return result;
}

QSize QtWordWrappedSize(const QString& text, const QFontMetrics& metrics)
{
    // Every line takes part, the last one included.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString* longest = &lines.first();
    for (const QString& line : lines)
        if (line.length() > longest->length())
            longest = &line;
    const int height = lines.size() * (metrics.height() + 3) - 3;
    return QSize(metrics.horizontalAdvance(*longest), height);
}
