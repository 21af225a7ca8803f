/*
 * Merges small single-colour images and compares pixels of the target, which QtMergeOntoImage
 * changes in place. The first test covers where the source lands, the second how two pixels blend.
 * The second uses 1 x 1 images, so placement plays no part in its results.
 */
#include "QtImage.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The fill is needed because QImage leaves the pixels of a new image unset.
QImage Filled(int width, int height, QRgb pixel)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(pixel);
    return image;
}

}  // namespace

TEST(QtImage, SmallerSourceIsCentredElseClippedAtTheCorner)
{
    const QRgb red = qRgba(255, 0, 0, 255);
    const QRgb blank = qRgba(0, 0, 255, 255);

    // The margin is (48 - 16) / 2 = 16, so the source covers pixels 16 to 31 and its neighbours 15
    // and 32 keep the old colour.
    QImage large = Filled(48, 48, blank);
    QtMergeOntoImage(large, Filled(16, 16, red));
    EXPECT_EQ(large.pixel(15, 15), blank);
    EXPECT_EQ(large.pixel(16, 16), red);
    EXPECT_EQ(large.pixel(31, 31), red);
    EXPECT_EQ(large.pixel(32, 32), blank);

    QImage small = Filled(10, 10, blank);
    QtMergeOntoImage(small, Filled(16, 16, red));
    EXPECT_EQ(small.pixel(0, 0), red);
    EXPECT_EQ(small.pixel(9, 9), red);

    // Wider but lower target: not centred.
    QImage wide = Filled(40, 8, blank);
    // The target is 8 high and the source 16, so it starts at the corner and covers columns 0 to
    // 15; centring across would have begun at column 12.
    QtMergeOntoImage(wide, Filled(16, 16, red));
    EXPECT_EQ(wide.pixel(0, 0), red);
    EXPECT_EQ(wide.pixel(16, 0), blank);
}

TEST(QtImage, PixelRules)
{
    struct Case
    {
        const char* what;
        QRgb target;
        QRgb source;
        QRgb expected;
    };
    const Case cases[] = {
        {"transparent target takes the source unchanged", qRgba(9, 9, 9, 0), qRgba(10, 20, 30, 40),
         qRgba(10, 20, 30, 40)},
        {"transparent source leaves the target", qRgba(1, 2, 3, 200), qRgba(255, 255, 255, 0), qRgba(1, 2, 3, 200)},
        {"opaque source shows its own colour", qRgba(255, 255, 255, 255), qRgba(10, 20, 30, 255),
         qRgba(10, 20, 30, 255)},
        // 255 x 128 x 255 + 255 x 255 x 127 over 255 x 255: 255; 255 x 127 / 255: 127.
        {"half-transparent red over opaque white is pink", qRgba(255, 255, 255, 255), qRgba(255, 0, 0, 128),
         qRgba(255, 127, 127, 255)},
        // Alpha 255 - 127 x 127 / 255 = 192; red (255 x 128 x 255) / (192 x 255) = 170,
        // blue (255 x 128 x 127) / (192 x 255) = 84.
        {"both half transparent", qRgba(0, 0, 255, 128), qRgba(255, 0, 0, 128), qRgba(170, 0, 84, 192)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage target = Filled(1, 1, c.target);
        QtMergeOntoImage(target, Filled(1, 1, c.source));
        EXPECT_EQ(target.pixel(0, 0), c.expected) << std::hex << target.pixel(0, 0);
    }
}
