// CSCMArchiveDataFile: the lister of every record of every segment, the
// revision list, and the measuring scan of the delta-size repair.
#include "SCMArchiveDataFile.h"

#include "AdvDynamicArray.h"
#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"

#include <cerrno>
#include <cstring>

namespace {

// Walks the records of archive segments, either to list each record's revision, offset, segment,
// size and CRC, or to measure one record's stored bytes beside what its header says. Both jobs go
// through WalkRecords, which sets up a scan window on a file and hands each block to a visitor.
// The lister takes segments 0, 1, 2 and so on until one cannot be opened, and reads a held
// in-memory segment in place of the disk file when there is one. Results are added to the lists,
// or set in the references, that are passed in.
constexpr unsigned int kListReserve = 200;
constexpr unsigned int kMinimumWalkBlock = 4096 + 64;

void Append(CAdvDynamicArray* list, uint32_t value)
{
    if (list != nullptr)
        list->InsertItemsAt(1, 0x7FFFFFFF, &value);
}

void Reserve(CAdvDynamicArray* list)
{
    if (list != nullptr)
        list->AdjustAllocation(kListReserve, 0);
}

// Walks the records of the open segment file, calling visit(block, window)
// for each until it returns false. 0, or -9024 without a window buffer.
template <class Visit>
int WalkRecords(CKRFile& file, Visit visit)
{
    // Declared before the window, and so destroyed after it, because the window is built on this
    // buffer.
    CKRBuffer storage;
    CArchiveScanWindow window(file, storage, ArchiveScanBlockSize(file.GetLength(), 20, kMinimumWalkBlock));
    if (!window.Valid())
        return kArchiveNoMemory;
    CArchiveRecordWalker walker(window, true);
    SArchiveBlock block;
    // A visitor that stops early and a walk that runs out of records both end in kArchiveOK, so
    // the result does not tell whether a wanted record was met.
    while (walker.Next(block) && visit(block, window)) {
    }
    return kArchiveOK;
}

// Counts the bytes from start up to the next trailer line (or the end of
// the file) and their CRC-32, whatever the header says their size is.
void MeasureStoredBytes(CArchiveScanWindow& window, uint64_t start, unsigned int& size, unsigned int& crc)
{
    size = 0;
    crc = 0xFFFFFFFF;
    for (uint64_t pos = start;;) {
        const bool whole = window.Ensure(pos, kMarkerLineLength);
        const unsigned int held = window.Held(pos);
        if (held == 0)
            return;
        const char* bytes = window.At(pos);
        // Only positions where a whole marker fits are tested. With 100 bytes held and a marker
        // of, say, 20 bytes, limit is 81 (positions 0 to 80). The other 19 bytes are looked at
        // again in the next round, so a marker split between two blocks is still found. Near the
        // end of the file no marker fits and all held bytes count.
        const unsigned int limit = whole ? held - kMarkerLineLength + 1 : held;
        unsigned int i = 0;
        while (i < limit && !(whole && bytes[i] == cszTrailerStartLine[0] &&
                              memcmp(bytes + i, cszTrailerStartLine, kMarkerLineLength) == 0))
            ++i;
        CKRFile::baseCRC32(bytes, static_cast<int>(i), crc);
        size += i;
        pos += i;
        if (i < limit || !whole)
            return;
    }
}

}  // namespace

// Fills parallel lists: the same index in each describes the same record, and a null list is
// skipped. Entries are added to what the lists already hold, and those added before a failed walk
// stay.
int CSCMArchiveDataFile::getListsOfVersionsAndOffsets(const CKRString& basePath, CKRStringList* versions,
                                                      CAdvDynamicArray* offsets, CAdvDynamicArray* segments,
                                                      CAdvDynamicArray* deltaSizes, CAdvDynamicArray* deltaCRCs,
                                                      const SArchiveHeldFile* held)
{
    if (versions != nullptr)
        versions->AdjustAllocation(kListReserve, 0);
    for (CAdvDynamicArray* list : {offsets, segments, deltaSizes, deltaCRCs})
        Reserve(list);
    const bool onlyVersions =
        offsets == nullptr && segments == nullptr && deltaSizes == nullptr && deltaCRCs == nullptr;
    for (unsigned int segment = 0;; ++segment) {
        const CKRString path = ArchiveSegmentPath(basePath, segment);
        // Only the revision names of segment 0 can come from the held listing; offsets, sizes or
        // CRCs need a walk. On success the loop goes on with segment 1.
        if (onlyVersions && held != nullptr && versions != nullptr && segment == 0) {
            // The held segment's listing resumes where the last one ended.
            if (held->ListRevisions(path, true, *versions))
                continue;
        }
        CKRMemFile* bytes = held != nullptr ? held->For(path) : nullptr;
        CKRFile disk(path);
        // Running out of segments is the normal way out: with segments 0 and 1 present, failing to
        // open 2 gives kArchiveOK. Only a failure on segment 0 is an error.
        if (bytes == nullptr && !OpenArchiveFileReadOnly(disk))
            return segment == 0 ? kArchiveFileUnopenable : kArchiveOK;
        CKRFile& file = bytes != nullptr ? static_cast<CKRFile&>(*bytes) : disk;
        const int walked = WalkRecords(file, [&](const SArchiveBlock& block, CArchiveScanWindow&) {
            if (versions != nullptr)
                versions->AddStringToList(block.revision);
            Append(offsets, static_cast<uint32_t>(block.start));
            Append(segments, segment);
            // A field the header lacks is entered as 0 rather than left out, which keeps the lists
            // aligned.
            Append(deltaSizes, block.hasDeltaSize ? block.deltaSize : 0);
            Append(deltaCRCs, block.hasDeltaCRC ? block.deltaCRC : 0);
            return true;
        });
        if (walked != kArchiveOK)
            return walked;
    }
}

int CSCMArchiveDataFile::getAvailableRevisions(const CKRString& name, const CKRString& directory)
{
    // Here the member holds the base path without a segment number; the lister derives each
    // segment's path from it.
    m_segmentPath = directory;
    m_segmentPath += name;
    resetVersionList();
    const int result = getListsOfVersionsAndOffsets(m_segmentPath, m_versions, nullptr, nullptr, nullptr, nullptr);
    if (result != kArchiveFileUnopenable)
        return result;
    const int error = errno;
    // With a first parent of cszFirstParent the failure is returned but not logged.
    if (m_info == nullptr || m_info->m_parentRevisionNum.Compare(cszFirstParent) != 0)
        LogArchiveMessage(1, result, "CSCMArchiveDataFile::getAvailableRevisions - Could not open archive file %s - error = %d - %s",
                          m_segmentPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
    return result;
}

// Values are set only for what is found: an absent revision or header field leaves its reference
// untouched, and an absent revision still gives kArchiveOK. The caller therefore has to preset all
// four.
int CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(const CKRString& path, const CKRString& revision,
                                                                    unsigned int& headerDeltaSize,
                                                                    unsigned int& headerDeltaCRC,
                                                                    unsigned int& actualDeltaSize,
                                                                    unsigned int& actualDeltaCRC)
{
    if (!kr_access(path, 'f', nullptr))
        return kArchiveSourceUnopenable;
    CKRFile file(path);
    if (!OpenArchiveFileReadOnly(file)) {
        const int error = errno;
        LogArchiveMessage(1, kArchiveSourceUnopenable,
                          "CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision - Could not open source file %s - error = %d - %s",
                          path.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveSourceUnopenable;
    }
    const int walked = WalkRecords(file, [&](const SArchiveBlock& block, CArchiveScanWindow& window) {
        if (block.revision.Compare(revision) != 0)
            return true;
        if (block.hasDeltaSize)
            headerDeltaSize = block.deltaSize;
        if (block.hasDeltaCRC)
            headerDeltaCRC = block.deltaCRC;
        // Without a header end there is no known start of the stored bytes, so nothing is
        // measured.
        if (block.headerEnd != SArchiveBlock::kNone)
            MeasureStoredBytes(window, block.StoredStart(), actualDeltaSize, actualDeltaCRC);
        return false;
    });
    file.Close();
    return walked;
}
