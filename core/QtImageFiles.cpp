// QtImage.h: thumbnails of image files, temporary image files and the
// image formats Qt can write.
#include "QtImage.h"

#include "KRDropdownData.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRString.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Tries "/tmp/base.ext", then "/tmp/base_1.ext" and so on up to this n.
constexpr int kMaxTemporaryNameTries = 10000;

// The whole content of the regular file at path; false when it cannot be
// read whole.
bool ReadWholeFile(const CKRString& path, QByteArray& bytes)
{
    CKRFile file(path);
    if (!file.OpenReadOnly())
        return false;
    const uint64_t length = file.GetLength();
    if (length > static_cast<uint64_t>(INT_MAX))
        return false;
    bytes.resize(static_cast<int>(length));
    const int got = length > 0 ? file.Read(bytes.data(), static_cast<unsigned int>(length)) : 0;
    file.Close();
    return got == static_cast<int>(length);
}

// The format named by type: the part after its last '.', or all of it.
QByteArray FormatOfType(const CKRString& type)
{
    const char* text = type.GetSafeStringPtr();
    const char* dot = std::strrchr(text, '.');
    return QByteArray(dot != nullptr ? dot + 1 : text);
}

// Decodes bytes in format; an image whose header states more than
// kQtMaxImagePixels pixels is refused undecoded.
bool DecodeWithinLimit(QByteArray& bytes, const QByteArray& format, QImage& image)
{
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&device, format);
    const QSize size = reader.size();
    if (size.isValid() && uint64_t(size.width()) * uint64_t(size.height()) > kQtMaxImagePixels)
        return false;
    return reader.read(&image) && !image.isNull();
}

bool Encode(const QImage& image, const char* format, int quality, QByteArray& encoded)
{
    QBuffer buffer(&encoded);
    return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, format, quality);
}

// Creates the file at path, which must not exist yet (a symbolic link
// counts as existing); errno tells why when it fails.
bool CreateNewFile(const CKRString& path)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kOpenForWrite, path.GetSafeStringPtr()))
        return false;
    const int fd = ::open(path.GetSafeStringPtr(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Creates the first free name of base name and extension in /tmp and puts
// it into name.
bool CreateNamedTemporaryFile(const CKRString& baseName, const CKRString& extension, CKRString& name)
{
    for (int n = 0; n <= kMaxTemporaryNameTries; ++n) {
        name = "/tmp/";
        name += baseName;
        if (n > 0) {
            name += "_";
            name += n;
        }
        name += ".";
        name += extension;
        if (CreateNewFile(name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

void QtFillTransparentWhite(QImage& image)
{
    image.fill(QColor::fromRgba(0x00FFFFFFu));
}

bool QtGenerateThumbnailFromImage(const CKRString& path, QImage& thumbnail, const CKRString& type)
{
    QByteArray bytes;
    QImage image;
    if (!ReadWholeFile(path, bytes) || !DecodeWithinLimit(bytes, FormatOfType(type), image))
        return false;
    if (image.width() > kQtThumbnailSide || image.height() > kQtThumbnailSide) {
        QSize size = image.size();
        size.scale(kQtThumbnailSide, kQtThumbnailSide, Qt::KeepAspectRatio);
        image = image.scaled(size.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    thumbnail = image;
    return true;
}

bool QtGenerateThumbnailFromImage(const CKRString& path, const CKRString& outputPath, const CKRString& type)
{
    QImage thumbnail;
    QByteArray encoded;
    if (!QtGenerateThumbnailFromImage(path, thumbnail, type) || !Encode(thumbnail, "BMP", 70, encoded))
        return false;
    CKRString errorText;
    return CKRFile::ReplaceContentsSafely(outputPath, encoded.constData(), static_cast<unsigned int>(encoded.size()),
                                          errorText);
}

bool QtGenerateTemporaryFileFromImage(CKRFile& file, const CKRString& baseName, const QImage& image,
                                      CKRString& format)
{
    QByteArray encoded;
    if (image.isNull() || std::strchr(baseName.GetSafeStringPtr(), '/') != nullptr ||
        !Encode(image, format.GetSafeStringPtr(), -1, encoded))
        return false;
    CKRString name;
    if (baseName.IsEmpty()) {
        if (!CKRFile::GetTempFilename(name, CKRString()))
            return false;
    } else {
        CKRString extension(format);
        extension.MakeLower();
        if (!CreateNamedTemporaryFile(baseName, extension, name))
            return false;
    }
    file.Close();
    file.Initialize(name);
    const unsigned int length = static_cast<unsigned int>(encoded.size());
    const bool written = file.OpenReadWrite() && file.Write(encoded.constData(), length) == static_cast<int>(length);
    file.Close();
    if (!written)
        file.Remove();
    return written;
}

void QtPopulateDropdownWithSupportedImageTypes(CKRDropdownData& dropdown)
{
    dropdown.ClearEntries();
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const char* type : {"BMP", "PNG", "JPEG", "PPM", "XPM"}) {
        if (writable.contains(QByteArray(type).toLower()))
            dropdown.AddEntry(dropdown.GetCount(), type);
    }
}
