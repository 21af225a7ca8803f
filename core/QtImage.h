// Free functions over Qt's QImage for composing images. The archive storage
// lays a revision's image with an alpha channel over a white background
// before it encodes the thumbnail as JPEG; the embedded images of the
// desktop toolkit are composed the same way.
#pragma once

class QImage;

// Lays source over target, pixel by pixel. When the two differ in size and
// target is at least as wide and as high as source, source is centred
// (offsets are half the differences, rounded toward zero); otherwise it
// starts at the top-left corner. Source pixels that fall outside target and
// fully transparent source pixels are skipped; a fully transparent target
// pixel takes the source pixel unchanged. Elsewhere the result's alpha is
// 255 - (255 - target alpha) x (255 - source alpha) / 255 (truncated), and
// each colour channel is the straight-alpha "source over target" mix:
// (source x source alpha x 255 + target x target alpha x (255 - source
// alpha)) / (result alpha x 255), so a half-transparent red over opaque
// white gives pink and an opaque source pixel shows its own colour.
void QtMergeOntoImage(QImage& target, const QImage& source);
