// CSCMArchiveObjMgr: thumbnails of revisions, made with Qt's image classes
// and kept in the file's thumbnail cache.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileOperation.h"
#include "ArchiveStatus.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "MacBinary.h"
#include "QtImage.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "VKThumbnail.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <memory>

namespace {

// ClampLimit forces width and height limits into this range: 0 or a negative limit becomes 16, and
// 1000 becomes 512.
constexpr short kSmallestLimit = 16;
constexpr short kLargestLimit = 512;
constexpr short kDefaultQuality = 70;
// Revisions up to this size are decoded from memory.
constexpr uint32_t kLargestRevisionInMemory = 24999;

short ClampLimit(short limit)
{
    return limit < kSmallestLimit ? kSmallestLimit : (limit > kLargestLimit ? kLargestLimit : limit);
}

// Decodes the image on device with the format (empty: recognised from the
// content). An image whose stated size is too large is not decoded.
bool Decode(QIODevice& device, const QByteArray& format, QImage& image, bool& tooLarge)
{
    // LoadImage may decode the same device twice, so each attempt rewinds past whatever the one
    // before it consumed.
    device.seek(0);
    QImageReader reader(&device, format);
    reader.setDecideFormatFromContent(format.isEmpty());
    const QSize size = reader.size();
    // The reader's size comes before any pixels are decoded, so an oversized image costs little
    // memory. The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and
    // pass the check. A format that states no size gives an invalid QSize and goes on to the read.
    if (size.isValid() && uint64_t(size.width()) * uint64_t(size.height()) > CSCMArchiveObjMgr::kMaxThumbnailSourcePixels) {
        tooLarge = true;
        return false;
    }
    return reader.read(&image);
}

// Loads the image of file by the format rule: "PNG" alone, else the content
// first and then the given format.
bool LoadImage(CKRFile& file, const char* format, QImage& image)
{
    std::unique_ptr<QIODevice> device;
    QByteArray bytes;
    if (file.IsMemFile()) {
        auto& memory = static_cast<CKRMemFile&>(file);
        // fromRawData does not copy, so the memory file's contents must stay in place and
        // unchanged until decoding is done.
        bytes = QByteArray::fromRawData(memory.GetContents(), static_cast<int>(memory.GetLength()));
        device = std::make_unique<QBuffer>(&bytes);
    } else {
        // Only a regular file is read: a FIFO or a device would block.
        if (!kr_isfile(file.GetFileName(), 'r'))
            return false;
        device = std::make_unique<QFile>(QString::fromUtf8(file.GetFileName().GetSafeStringPtr()));
    }
    if (!device->open(QIODevice::ReadOnly))
        return false;
    const QByteArray given = format != nullptr ? QByteArray(format) : QByteArray();
    bool tooLarge = false;
    // The comparison is exact and case-sensitive: "png" takes the route below, which tries the
    // content first.
    if (given == "PNG")
        return Decode(*device, given, image, tooLarge);
    if (Decode(*device, QByteArray(), image, tooLarge))
        return true;
    // An image refused for its size is not tried again. A null or empty format also ends here,
    // since the first attempt already went by content alone.
    return !tooLarge && !given.isEmpty() && Decode(*device, given, image, tooLarge);
}

}  // namespace

// Returns kArchiveOK with JPEG data in thumbnail, kArchiveThumbnailNotImage when nothing could be
// decoded, or kArchiveThumbnailNotEncoded when saving fails or anything throws. No exception
// leaves this method.
int CSCMArchiveObjMgr::generateThumbnail(CKRFile& imageFile, const char* format, short widthLimit, short heightLimit,
                                         short quality, CVKThumbnail& thumbnail)
{
    try {
        // Cleared first so that a reused thumbnail keeps nothing of its former image when a later
        // step fails.
        thumbnail.m_nFirstAttribute = 0;
        thumbnail.m_nSecondAttribute = 0;
        thumbnail.SetThumbData(nullptr, 0);
        QImage image;
        const bool loaded = LoadImage(imageFile, format, image);
        widthLimit = ClampLimit(widthLimit);
        heightLimit = ClampLimit(heightLimit);
        // -1 passes through because Qt takes it as its default quality; -5 or 200 becomes 70.
        if (quality < -1 || quality > 100)
            quality = kDefaultQuality;
        if (!loaded || image.isNull())
            return kArchiveThumbnailNotImage;

        // These are the dimensions of the source image, so they must be taken before scaling
        // replaces it. They stay set if encoding fails later.
        thumbnail.m_nFirstAttribute = static_cast<uint32_t>(image.width());
        thumbnail.m_nSecondAttribute = static_cast<uint32_t>(image.height());
        // Images are only ever shrunk; one that fits both limits keeps its size.
        if (image.width() > widthLimit || image.height() > heightLimit) {
            QSize target = image.size();
            // With limits of 200 x 200, a 4000 x 1000 image gets a target of 200 x 50.
            target.scale(widthLimit, heightLimit, Qt::KeepAspectRatio);
            // Integer scaling can reach zero: 2000 x 10 under limits of 100 x 100 gives 100 x 0,
            // and scaling to that would yield a null image. The target becomes 100 x 1, and the
            // next call ignores the aspect ratio so that this correction survives.
            target = target.expandedTo(QSize(1, 1));
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // JPEG has no alpha channel, so transparent images are laid on white. The fill is needed
        // because a QImage created by size starts with undefined pixels.
        if (image.hasAlphaChannel()) {
            QImage onWhite(image.size(), QImage::Format_RGB32);
            onWhite.fill(Qt::white);
            QtMergeOntoImage(onWhite, image);
            image = onWhite;
        } else {
            image = image.convertToFormat(QImage::Format_RGB32);
        }

        QByteArray encoded;
        QBuffer buffer(&encoded);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", quality))
            return kArchiveThumbnailNotEncoded;
        thumbnail.SetThumbData(encoded.constData(), static_cast<uint32_t>(encoded.size()));
        return kArchiveOK;
    } catch (...) {
        LogMessageForException(2, "CSCMArchiveObjMgr::generateThumbnail", kArchiveThumbnailNotEncoded, nullptr, nullptr);
        return kArchiveThumbnailNotEncoded;
    }
}

// Two outcomes are kept apart: the return value tells whether the revision was retrieved, and
// generated receives the result of making the image. generated is written only after a successful
// retrieval.
int CSCMArchiveObjMgr::makeThumbnailOfRevision(const CKRString& archivePath, const CKRString& fileName,
                                               const CKRString& version, const ThumbnailRequest& request,
                                               CVKThumbnail& thumbnail, int* generated)
{
    std::unique_ptr<CKRFile> revision;
    // Neither getRevision call below is given the version, so this must come before both.
    prepareRevisionRead(version);
    const CKRString temporaries = getRetrievalDirectory();
    int result = m_infoFile->getRevision(fileName, temporaries, archivePath);
    if (result == kArchiveOK) {
        // m_fileSize is consulted only after the info file's getRevision has succeeded.
        if (m_infoFile->m_fileSize <= kLargestRevisionInMemory) {
            revision = std::make_unique<CKRMemFile>();
        } else {
            revision = std::make_unique<CKRFile>(CKRString());
            if (!revision->CreateTempFile(nullptr))
                result = kArchiveCommitFailed;
        }
    }
    unsigned int crc = 0;
    if (result == kArchiveOK)
        result = m_dataFile->getRevision(fileName, temporaries, archivePath, *revision, crc, false);
    if (result != kArchiveOK) {
        // revision is still null when the header lookup itself failed.
        if (revision)
            revision->Remove();
        return result;
    }
    revision->Close();
    CKRFile* image = revision.get();
    CKRFile dataFork{CKRString()};
    // For this file type the image is looked for in the extracted data fork. If the temporary file
    // or the extraction fails, image still points to the whole revision, which is then tried as it
    // is.
    if (m_infoFile->m_fileType == kFileTypeMacCombined && dataFork.CreateTempFile(nullptr)) {
        revision->OpenReadOnly();
        if (ExtractBinaryDataFromMacBinary(*revision, dataFork))
            image = &dataFork;
        revision->Close();
        dataFork.Close();
    }
    // No format is passed, so the image is recognised by content alone.
    const int made = generateThumbnail(*image, nullptr, request.widthLimit, request.heightLimit, request.quality, thumbnail);
    if (generated != nullptr)
        *generated = made;
    // The save does not depend on made: a revision that gave no image is passed to the cache too.
    if (request.saveToCache)
        saveCachedThumbnailForRevision(request.cachePath, version, thumbnail);
    dataFork.Remove();
    revision->Remove();
    return kArchiveOK;
}

// operation lives until work returns, so the callback runs entirely within it. A failed Begin is
// returned without calling work.
int CSCMArchiveObjMgr::runThumbnailOperation(const CKRString& archiveDirectory, const CKRString& fileName,
                                             short widthLimit, short heightLimit, short quality, bool saveToCache,
                                             const ThumbnailWork& work)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    // While a merge of the directory waits to be finished the thumbnail is
    // still made, but its cache is not written.
    const bool cache = saveToCache && MergeJournalBlockingWrite(m_databaseDirectory, operation.Path()).IsEmpty();
    // The request carries the reduced cache flag, not the caller's saveToCache. The cache path is
    // always filled in, because both callers look in the cache even when saving is off.
    const ThumbnailRequest request{ThumbnailCachePath(operation.Path(), fileName), widthLimit, heightLimit, quality,
                                   cache};
    return work(operation.Path(), request);
}

int CSCMArchiveObjMgr::getFileThumbnail(const CKRString& archiveDirectory, const CKRString& fileName,
                                        const CKRString& version, CVKThumbnail& thumbnail, short widthLimit,
                                        short heightLimit, short quality, bool saveToCache)
{
    return runThumbnailOperation(
        archiveDirectory, fileName, widthLimit, heightLimit, quality, saveToCache,
        [&](const CKRString& archivePath, const ThumbnailRequest& request) -> int {
            if (getCachedThumbnailForRevision(request.cachePath, version, thumbnail) == kArchiveOK)
                return kArchiveOK;
            int generated = kArchiveOK;
            const int result = makeThumbnailOfRevision(archivePath, fileName, version, request, thumbnail, &generated);
            // A retrieval error takes precedence; otherwise the caller learns whether the image
            // could be made.
            return result == kArchiveOK ? generated : result;
        });
}

int CSCMArchiveObjMgr::getFileThumbnails(const CKRString& archiveDirectory, const CKRString& fileName,
                                         const CKRStringList& versions, CVKThumbnailList& thumbnails, short widthLimit,
                                         short heightLimit, short quality, bool saveToCache)
{
    return runThumbnailOperation(
        archiveDirectory, fileName, widthLimit, heightLimit, quality, saveToCache,
        [&](const CKRString& archivePath, const ThumbnailRequest& request) -> int {
            if (getCachedThumbnailsForRevisions(request.cachePath, versions, thumbnails) == kArchiveOK)
                return kArchiveOK;
            // Positions count from 1 and match between versions and thumbnails. Entries already
            // present are kept, so only the gaps are generated.
            for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
                const CKRString* version = versions.GetStringAt(i);
                if (version == nullptr || thumbnails.GetThumbnailAt(i) != nullptr)
                    continue;
                auto* thumbnail = new (std::nothrow) CVKThumbnail;
                if (thumbnail == nullptr)
                    return kArchiveNoMemory;
                // The entry joins the list before it is filled, and the code below goes on writing
                // through the same pointer.
                thumbnails.AssignItemsAt(1, i, &thumbnail);
                if (version->IsEmpty()) {
                    // An empty version has nothing to retrieve; its entry is marked with all bits
                    // set in both attributes, unlike the zeros of a revision that is not an image.
                    thumbnail->m_nFirstAttribute = 0xFFFFFFFF;
                    thumbnail->m_nSecondAttribute = 0xFFFFFFFF;
                    continue;
                }
                // With generated null, a revision that is not an image does not stop the loop. A
                // retrieval error does, leaving the entries made so far in the list.
                const int result = makeThumbnailOfRevision(archivePath, fileName, *version, request, *thumbnail, nullptr);
                if (result != kArchiveOK)
                    return result;
            }
            return kArchiveOK;
        });
}
