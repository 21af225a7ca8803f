// CSCMArchiveObjMgr: the thumbnail cache file of an archived file, its one
// reader and its one writer.
//
// Layout (integers unsigned 32-bit little-endian): 0x01 0x74, a start mark
// 0, the records oldest first, an end mark 0. A record is L, V, the version
// text (V bytes), width, height, D, the image (D bytes), L again, where
// L = V + D + 16. Records are only appended; the reader walks them from the
// end mark backwards, so the newest record of a version is found first.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "VKThumbnail.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr unsigned char kMagic[2] = {0x01, 0x74};
constexpr unsigned int kHeaderBytes = 6;      // magic and start mark
constexpr unsigned int kMarkBytes = 4;        // the end mark
constexpr unsigned int kSmallestCache = kHeaderBytes + kMarkBytes;
constexpr uint32_t kRecordFixedBytes = 16;    // V, width, height, D
// Positions at or beyond 2 GiB would be taken from the end by SeekTo.
constexpr uint64_t kLargestCache = 0x7FFFFFFF;

uint32_t GetU32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void PutU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads exactly count bytes at position; false on a short read.
bool ReadAt(CKRFile& file, uint64_t position, void* out, unsigned int count)
{
    if (!file.SeekToOffset(position))
        return false;
    unsigned int got = 0;
    while (got < count) {
        const int n = file.Read(static_cast<char*>(out) + got, count - got);
        if (n <= 0)
            return false;
        got += static_cast<unsigned int>(n);
    }
    return true;
}

bool ReadU32At(CKRFile& file, uint64_t position, uint32_t& value)
{
    unsigned char bytes[4];
    if (!ReadAt(file, position, bytes, sizeof bytes))
        return false;
    value = GetU32(bytes);
    return true;
}

// Where a found record's thumbnail goes, and what is still looked for.
class CRecordTargets
{
public:
    CRecordTargets(const CKRString* version, CVKThumbnail* thumbnail, CKRStringList* versions,
                   CVKThumbnailList* thumbnails)
        : m_version(version), m_thumbnail(thumbnail), m_versions(versions), m_thumbnails(thumbnails)
    {
        if (m_versions == nullptr || m_thumbnails == nullptr)
            return;
        // The first position of each version text, as a list search finds it.
        for (unsigned int i = m_versions->GetCount(); i >= 1; --i)
            if (const CKRString* text = m_versions->GetStringAt(i))
                m_positions[std::string(text->GetSafeStringPtr(), text->GetLength())] = i;
    }

    bool AnalyzeMode() const
    {
        return m_version != nullptr && m_version->IsEmpty() && m_versions != nullptr && m_thumbnail == nullptr &&
               m_thumbnails == nullptr;
    }

    // The thumbnail that receives the record of versionText, or null.
    // result becomes 0 when what was asked for is complete.
    CVKThumbnail* TargetFor(const std::string& versionText, int& result)
    {
        if (m_version != nullptr && m_thumbnail != nullptr &&
            versionText.compare(0, std::string::npos, m_version->GetSafeStringPtr(), m_version->GetLength()) == 0) {
            result = kArchiveOK;
            return m_thumbnail;
        }
        if (m_thumbnails == nullptr || m_positions.empty())
            return nullptr;
        const auto found = m_positions.find(versionText);
        if (found == m_positions.end() || m_thumbnails->GetThumbnailAt(found->second) != nullptr)
            return nullptr;  // not asked for, or a newer record gave it already
        auto* thumbnail = new CVKThumbnail;
        m_thumbnails->AssignItemsAt(1, found->second, &thumbnail);
        if (++m_found == m_versions->GetCount())
            result = kArchiveOK;
        return thumbnail;
    }

private:
    const CKRString* m_version;
    CVKThumbnail* m_thumbnail;
    CKRStringList* m_versions;
    CVKThumbnailList* m_thumbnails;
    std::unordered_map<std::string, unsigned int> m_positions;  // version text -> first list position
    unsigned int m_found = 0;                                    // list positions filled
};

// Walks the records of an open, terminated cache of length bytes backwards.
// Returns -9014 (not all found), 0 (found) or -9602 (a damaged record).
int WalkRecords(CKRFile& file, uint64_t length, CRecordTargets& targets, CKRStringList* analyzed)
{
    int result = kArchiveRevisionNotFound;
    uint64_t position = length - kMarkBytes - 4;  // the newest record's trailing length
    uint32_t recordLength = 0;
    if (!ReadU32At(file, position, recordLength))
        return result;
    while (recordLength != 0) {
        // The record and the header must fit in front of its trailing length.
        if (recordLength < kRecordFixedBytes || position < uint64_t(recordLength) + 4 + kHeaderBytes)
            return kArchiveThumbnailCacheDamaged;
        const uint64_t start = position - recordLength - 4;
        unsigned char head[8];
        if (!ReadAt(file, start, head, sizeof head) || GetU32(head) != recordLength)
            break;  // a damaged length ends the walk; older records are made again
        const uint32_t versionLength = GetU32(head + 4);
        if (versionLength > recordLength - kRecordFixedBytes)
            return kArchiveThumbnailCacheDamaged;
        std::string text(versionLength + 12, '\0');
        if (!ReadAt(file, start + 8, text.data(), static_cast<unsigned int>(text.size())))
            break;
        const auto* values = reinterpret_cast<const unsigned char*>(text.data()) + versionLength;
        const uint32_t imageLength = GetU32(values + 8);
        if (uint64_t(versionLength) + imageLength + kRecordFixedBytes != recordLength)
            return kArchiveThumbnailCacheDamaged;
        const uint32_t width = GetU32(values);
        const uint32_t height = GetU32(values + 4);
        text.resize(versionLength);

        if (analyzed != nullptr)
            analyzed->AddStringToList(CKRString(CKRString::kConstructUTF8, text.data(), versionLength));
        if (CVKThumbnail* target = targets.TargetFor(text, result)) {
            target->m_nFirstAttribute = width;
            target->m_nSecondAttribute = height;
            std::string image(imageLength, '\0');
            if (imageLength > 0 && !ReadAt(file, start + 8 + versionLength + 12, image.data(), imageLength))
                return kArchiveThumbnailCacheDamaged;
            target->SetThumbData(image.data(), imageLength);
        }
        if (result != kArchiveRevisionNotFound)
            break;
        position = start - 4;
        if (!ReadU32At(file, position, recordLength))
            break;
    }
    return result;
}

// A new cache file holding the one record (bytes from its L to its end
// mark) appears whole or not at all: written under a work name and renamed
// into place only where no cache exists. 0, 1 (a cache appeared meanwhile:
// append to it) or -9006.
int CreateCacheWithRecord(const CKRString& cachePath, const std::string& record)
{
    CKRString folder = cachePath;
    folder.TruncateAtFoundChar('/', true, true);
    if (!folder.IsEmpty() && !kr_isdir(folder, 'e') && !kr_mkdir(folder, false) && errno != EEXIST) {
        const int error = errno;
        LogArchiveMessage(1, kArchiveCommitFailed,
                          "CSCMArchiveObjMgr::saveCachedThumbnailForRevision - Could not open new cache file %s - error = %d - %s",
                          cachePath.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveCommitFailed;
    }
    std::string content(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    PutU32(content, 0);
    content += record;
    CKRString workPath = cachePath;
    workPath += ".work";
    CKRFile work(workPath);
    const bool written = work.OpenReadWriteCreate() &&
                         work.Write(content.data(), static_cast<unsigned int>(content.size())) ==
                             static_cast<int>(content.size()) &&
                         work.Flush() == 0;
    const int writeError = errno;
    work.Close();
    if (written && RenameArchiveFileNoReplace(workPath, cachePath))
        return kArchiveOK;
    const int error = written ? errno : writeError;
    kr_remove(workPath);
    if (written && error == EEXIST)
        return 1;
    LogArchiveMessage(1, kArchiveCommitFailed,
                      "CSCMArchiveObjMgr::saveCachedThumbnailForRevision - Could not create cache file %s - error = %d - %s",
                      cachePath.GetSafeStringPtr(), error, ArchiveErrorText(error));
    return kArchiveCommitFailed;
}

// Appends the record (with its end mark) over the end mark of an existing
// cache in one write; a write cut short is cut back to the old end.
int AppendRecord(const CKRString& cachePath, const std::string& record)
{
    CKRFile file(cachePath);
    if (!file.OpenReadWrite()) {
        const int error = errno;
        LogArchiveMessage(1, kArchiveCommitFailed,
                          "CSCMArchiveObjMgr::saveCachedThumbnailForRevision - Could not open cache file %s - error = %d - %s",
                          cachePath.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveCommitFailed;
    }
    const uint64_t length = file.GetLength();
    unsigned char magic[2] = {0, 0};
    if (length < kSmallestCache || !ReadAt(file, 0, magic, sizeof magic) || memcmp(magic, kMagic, sizeof kMagic) != 0) {
        LogArchiveMessage(1, kArchiveCommitFailed,
                          "CSCMArchiveObjMgr::saveCachedThumbnailForRevision - Unrecognized cache file format %s",
                          cachePath.GetSafeStringPtr());
        return kArchiveCommitFailed;
    }
    uint32_t endMark = 1;
    if (!ReadU32At(file, length - kMarkBytes, endMark) || endMark != 0)
        return kArchiveCommitFailed;
    if (length + record.size() - kMarkBytes > kLargestCache)
        return kArchiveCommitFailed;
    const uint64_t endMarkAt = length - kMarkBytes;
    if (file.SeekToOffset(endMarkAt) &&
        file.Write(record.data(), static_cast<unsigned int>(record.size())) == static_cast<int>(record.size()))
        return kArchiveOK;
    const int error = errno;
    const char zero[kMarkBytes] = {0, 0, 0, 0};
    const bool cutBack = file.SetLength(static_cast<unsigned int>(length)) && file.SeekToOffset(endMarkAt) &&
                         file.Write(zero, kMarkBytes) == static_cast<int>(kMarkBytes);
    LogArchiveMessage(1, kArchiveCommitFailed,
                      "CSCMArchiveObjMgr::saveCachedThumbnailForRevision - Could not write to cache file %s - error = %d - %s%s",
                      cachePath.GetSafeStringPtr(), error, ArchiveErrorText(error),
                      cutBack ? "" : " - the cache could not be cut back");
    return kArchiveCommitFailed;
}

}  // namespace

CKRString CSCMArchiveObjMgr::ThumbnailCachePath(const CKRString& archivePath, const CKRString& fileName)
{
    CKRString path = archivePath;
    addToPath(path, CKRString("thumb/"));
    path += fileName;
    path += krstrTHUMB_SUFFIX();
    return path;
}

int CSCMArchiveObjMgr::saveCachedThumbnailForRevision(const CKRString& cachePath, const CKRString& version,
                                                      const CVKThumbnail& thumbnail)
{
    try {
        const uint32_t imageLength = thumbnail.GetThumbDataLength();
        const uint64_t recordLength = uint64_t(version.GetLength()) + imageLength + kRecordFixedBytes;
        if (recordLength + 8 + kSmallestCache > kLargestCache)
            return kArchiveCommitFailed;
        std::string record;
        record.reserve(static_cast<size_t>(recordLength) + 8 + kMarkBytes);
        PutU32(record, static_cast<uint32_t>(recordLength));
        PutU32(record, version.GetLength());
        record.append(version.GetSafeStringPtr(), version.GetLength());
        PutU32(record, thumbnail.m_nFirstAttribute);
        PutU32(record, thumbnail.m_nSecondAttribute);
        PutU32(record, imageLength);
        if (imageLength > 0)
            record.append(reinterpret_cast<const char*>(thumbnail.GetThumbData()), imageLength);
        PutU32(record, static_cast<uint32_t>(recordLength));
        PutU32(record, 0);  // the new end mark

        if (!kr_access(cachePath, 'f', nullptr)) {
            const int created = CreateCacheWithRecord(cachePath, record);
            if (created != 1)
                return created;
        }
        return AppendRecord(cachePath, record);
    } catch (...) {
        LogMessageForException(2, "CSCMArchiveObjMgr::saveCachedThumbnailForRevision", kArchiveCommitFailed, nullptr, nullptr);
        return kArchiveCommitFailed;
    }
}

int CSCMArchiveObjMgr::getCachedThumbnailsFromFile(const CKRString& cachePath, const CKRString* version,
                                                   CVKThumbnail* thumbnail, CKRStringList* versions,
                                                   CVKThumbnailList* thumbnails)
{
    try {
        if (thumbnail != nullptr) {
            thumbnail->m_nFirstAttribute = 0;
            thumbnail->m_nSecondAttribute = 0;
            thumbnail->SetThumbData(nullptr, 0);
        }
        if (versions != nullptr && thumbnails != nullptr) {
            thumbnails->EmptyListAndDeleteContents();
            for (unsigned int i = 0; i < versions->GetCount(); ++i)
                thumbnails->AddThumbnailToList(nullptr);
        }
        CRecordTargets targets(version, thumbnail, versions, thumbnails);
        const bool analyze = targets.AnalyzeMode();

        CKRFile file(cachePath);
        if (!file.OpenReadOnly())
            return analyze ? 0 : kArchiveRevisionNotFound;
        const uint64_t length = file.GetLength();
        unsigned char magic[2] = {0, 0};
        if (length > kLargestCache || !ReadAt(file, 0, magic, sizeof magic) || memcmp(magic, kMagic, sizeof kMagic) != 0)
            return kArchiveThumbnailCacheDamaged;
        uint32_t endMark = 1;
        if (length < kSmallestCache || !ReadU32At(file, length - kMarkBytes, endMark) || endMark != 0) {
            // A write that did not finish: the cache is made again on demand.
            // The analyzer only reports it.
            file.Close();
            if (!analyze)
                RemoveArchiveFile(cachePath);
            return kArchiveThumbnailCacheDamaged;
        }
        const int result = WalkRecords(file, length, targets, analyze ? versions : nullptr);
        if (result != kArchiveRevisionNotFound)
            return result;
        return analyze ? static_cast<int>(length) : kArchiveRevisionNotFound;
    } catch (...) {
        LogMessageForException(2, "CSCMArchiveObjMgr::getCachedThumbnailsFromFile", kArchiveRevisionNotFound, nullptr, nullptr);
        return kArchiveRevisionNotFound;
    }
}

int CSCMArchiveObjMgr::getCachedThumbnailForRevision(const CKRString& cachePath, const CKRString& version,
                                                     CVKThumbnail& thumbnail)
{
    return getCachedThumbnailsFromFile(cachePath, &version, &thumbnail, nullptr, nullptr);
}

int CSCMArchiveObjMgr::getCachedThumbnailsForRevisions(const CKRString& cachePath, const CKRStringList& versions,
                                                       CVKThumbnailList& thumbnails)
{
    return getCachedThumbnailsFromFile(cachePath, nullptr, nullptr, const_cast<CKRStringList*>(&versions),
                                       &thumbnails);
}

int CSCMArchiveObjMgr::analyzeThumbnailCacheFile(const CKRString& cachePath, analyzeArchiveMode, CKRStringList& versions)
{
    const CKRString noVersion;
    return getCachedThumbnailsFromFile(cachePath, &noVersion, nullptr, &versions, nullptr);
}
