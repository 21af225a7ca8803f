// Free functions over Qt's QImage for composing images and for thumbnails
// of image files. The archive storage lays a revision's image with an alpha
// channel over a white background before it encodes the thumbnail as JPEG;
// the embedded images of the desktop toolkit are composed the same way. The
// thumbnail, temporary-file and format functions serve clients of the same
// library (QtImageFiles.cpp).
//
// Choices made here for images read from files:
// - An image whose header states more than kQtMaxImagePixels pixels is
//   refused before it is decoded.
// - A thumbnail is at least 1 pixel wide and high.
// - A thumbnail file is replaced through CKRFile::ReplaceContentsSafely: a
//   failed write leaves the old thumbnail.
// - A temporary image file is created new (O_CREAT|O_EXCL|O_NOFOLLOW,
//   mode 0600): an existing name, a symbolic link included, is never
//   opened but counts as taken. A base name holding '/' is refused.
#pragma once

#include <cstdint>

class QImage;
class CKRDropdownData;
class CKRFile;
class CKRString;

// Largest image (width x height) decoded from a file.
constexpr uint64_t kQtMaxImagePixels = 100'000'000;
// Largest side of a thumbnail.
constexpr int kQtThumbnailSide = 128;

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

// Sets every pixel to white with alpha 0 (0x00FFFFFF).
void QtFillTransparentWhite(QImage& image);

// Reads the image file at path in the format named by the part of type
// after its last '.' (all of type without one) and makes its thumbnail: an
// image narrower and lower than 129 pixels as it is, a larger one scaled
// smoothly to fit 128 x 128 keeping its aspect ratio. True when a thumbnail
// was made.
bool QtGenerateThumbnailFromImage(const CKRString& path, QImage& thumbnail, const CKRString& type);
// The same thumbnail, encoded as BMP, becomes the whole content of the file
// at outputPath. True only when it is in place.
bool QtGenerateThumbnailFromImage(const CKRString& path, const CKRString& outputPath, const CKRString& type);

// Writes image, encoded in format, to a new file: with an empty base name a
// unique temporary file, else "/tmp/" + base + "." + format in lower case,
// or the first free "/tmp/" + base + "_" + n + "." + format (n = 1, 2, ...).
// file takes the name. True when every byte was written; a file made for a
// failed write is removed again.
bool QtGenerateTemporaryFileFromImage(CKRFile& file, const CKRString& baseName, const QImage& image,
                                      CKRString& format);

// Empties the dropdown, then adds each of "BMP", "PNG", "JPEG", "PPM",
// "XPM" that Qt can write, with the number of entries before it as data.
void QtPopulateDropdownWithSupportedImageTypes(CKRDropdownData& dropdown);
