/*
 * Lays one image over another in place, reading the source row by row and writing into the target.
 * The merge itself handles pixels whose alpha is zero on either side, so Mix runs only when both
 * alphas are at least 1; the resulting alpha then stays above zero, as the division in MixChannel
 * needs.
 */
#include "QtImage.h"

#include <QImage>

namespace {

// One colour channel of the mix; the weights are 0..255 x 255 and total at
// most resultAlpha x 255, so the result stays within 0..255.
int MixChannel(int source, int sourceAlpha, int target, int targetAlpha, int resultAlpha)
{
    const int sourceWeight = sourceAlpha * 255;
    const int targetWeight = targetAlpha * (255 - sourceAlpha);
    // Red with alpha 128 over opaque white has weights 32640 and 32385: red stays 255, green
    // becomes 255 x 32385 / 65025 = 127.
    return (source * sourceWeight + target * targetWeight) / (resultAlpha * 255);
}

QRgb Mix(QRgb source, QRgb target)
{
    const int sourceAlpha = qAlpha(source);
    const int targetAlpha = qAlpha(target);
    const int resultAlpha = 255 - ((255 - targetAlpha) * (255 - sourceAlpha)) / 255;
    return qRgba(MixChannel(qRed(source), sourceAlpha, qRed(target), targetAlpha, resultAlpha),
                 MixChannel(qGreen(source), sourceAlpha, qGreen(target), targetAlpha, resultAlpha),
                 MixChannel(qBlue(source), sourceAlpha, qBlue(target), targetAlpha, resultAlpha), resultAlpha);
}

}  // namespace

void QtMergeOntoImage(QImage& target, const QImage& source)
{
    // Centring needs a source that fits both ways, so the offsets cannot be negative.
    const bool centred = source.size() != target.size() && target.width() >= source.width() &&
                         target.height() >= source.height();
    const int offsetX = centred ? (target.width() - source.width()) / 2 : 0;
    const int offsetY = centred ? (target.height() - source.height()) / 2 : 0;
    for (int y = 0; y < source.height(); ++y) {
        const int targetY = offsetY + y;
        if (targetY >= target.height())
            break;
        for (int x = 0; x < source.width(); ++x) {
            const int targetX = offsetX + x;
            if (targetX >= target.width())
                break;
            const QRgb sourcePixel = source.pixel(x, y);
            if (qAlpha(sourcePixel) == 0)
                continue;
            const QRgb targetPixel = target.pixel(targetX, targetY);
            target.setPixel(targetX, targetY, qAlpha(targetPixel) == 0 ? sourcePixel : Mix(sourcePixel, targetPixel));
        }
    }
}
