// CSCMArchiveObjMgr: the one-pass check of every revision of one archived
// file (the analysis with option e). Under one object lock the ".info" is
// read once and its headers parsed in file order, each data file segment is
// read once and its records listed once, each stored base is inflated once
// and each delta is applied to its parent's content already in hand. Every
// size and CRC check of a retrieval is made; keywords are not expanded, as
// the rebuilt text is only checked, never handed out.
//
// Only clean revisions are settled here. At the first revision that is not
// (a record not where its header says, a record whose trailer does not
// frame its stored bytes, a size or CRC that does not match, a revision too
// large to hold), the pass stops and leaves that revision and the rest to
// getFileVersion, whose retrieval reports exactly what is wrong, so the
// analysis reads the same either way.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileOperation.h"
#include "ArchiveFileUtil.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "DeltaFiles.h"
#include "KRFile.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"
#include "VKDecompressor.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Revisions larger than this are left to getFileVersion (which rebuilds
// them on disk); so are segments and held bases beyond these totals.
constexpr uint32_t kLargestCheckedRevision = 16u << 20;
constexpr uint64_t kMostSegmentBytes = 256u << 20;
constexpr uint64_t kMostBaseBytes = 64u << 20;
// Segment numbers beyond this are left to getFileVersion.
constexpr unsigned int kMostSegments = 64;
// The window through which a segment too large to be held is checked.
constexpr unsigned int kScanBlockBytes = 128u << 10;

// One record of a segment: where it starts and where its stored bytes lie.
struct SRecord
{
    uint64_t start = 0;   // offset of its opening marker
    uint64_t stored = 0;  // offset of its first stored byte
    uint32_t size = 0;    // its "Delta Size"
};

// One data file segment held in memory with its records.
struct SSegment
{
    std::string bytes;
    std::vector<SRecord> records;                                   // in file order
    std::unordered_map<std::string, std::vector<size_t>> byName;  // record indexes per revision
    std::unordered_set<uint64_t> starts;                           // every record's start

    // The first record of revision at or after offset from; null when none.
    const SRecord* Find(const CKRString& revision, uint64_t from) const
    {
        const auto found = byName.find(revision.GetSafeStringPtr());
        if (found == byName.end())
            return nullptr;
        for (size_t index : found->second) {
            if (records[index].start >= from)
                return &records[index];
        }
        return nullptr;
    }
    // A retrieval's scan from offset sees the same records as the listing
    // only when it starts at a record (or at the file's start).
    bool ScanStartsCleanly(uint64_t offset) const { return offset == 0 || starts.count(offset) != 0; }
};

// Where the closed revision blocks of an info file held in memory end when
// only zeros follow them (padding, which is counted apart and which a repair
// cuts); otherwise its whole length, so that the line check finds what is
// wrong there (an unclosed last block, bytes that belong to no block).
size_t InfoBlocksEnd(const std::string& infoBytes)
{
    CArchiveScanWindow window(infoBytes.data(), static_cast<unsigned int>(infoBytes.size()), 0);
    const uint64_t end = FindArchiveInfoBlocksEnd(window);
    if (end == 0 || infoBytes.find_first_not_of('\0', static_cast<size_t>(end)) != std::string::npos)
        return infoBytes.size();
    return static_cast<size_t>(end);
}

// Reads the regular file at path whole when it holds at most limit bytes.
bool ReadBoundedFile(const CKRString& path, uint64_t limit, std::string& bytes)
{
    int error = 0;
    return ReadWholeArchiveFile(path, bytes, error, limit);
}

// Lists the records of a segment held in memory for the pass, and with
// listed every record's revision too (as the data file's own lister lists
// them). False when any record is not framed by its trailer (a damaged
// size, or a record cut short): the retrieval's own scan may then see other
// records than the listing, so the segment is not used by the pass.
bool ListRecords(SSegment& segment, CKRStringList* listed = nullptr, uint64_t* bytesAfterRecords = nullptr)
{
    CArchiveScanWindow window(segment.bytes.data(), static_cast<unsigned int>(segment.bytes.size()), 0);
    CArchiveRecordWalker walker(window, true);
    SArchiveBlock block;
    bool usable = true;
    while (walker.Next(block)) {
        if (listed != nullptr)
            listed->AddStringToList(block.revision);
        if (!usable)
            continue;
        if (!block.framedByTrailer || !block.hasDeltaSize || block.headerEnd == SArchiveBlock::kNone ||
            block.StoredStart() + block.deltaSize > segment.bytes.size()) {
            usable = false;
            if (listed == nullptr)
                break;
            continue;
        }
        SRecord record;
        record.start = block.start;
        record.stored = block.StoredStart();
        record.size = block.deltaSize;
        segment.byName[block.revision.GetSafeStringPtr()].push_back(segment.records.size());
        segment.starts.insert(record.start);
        segment.records.push_back(record);
    }
    if (bytesAfterRecords != nullptr) {
        // 0: the last record has no trailer (or there is none).
        CArchiveScanWindow whole(segment.bytes.data(), static_cast<unsigned int>(segment.bytes.size()), 0);
        const uint64_t recordsEnd = FindArchiveRecordsEnd(whole);
        if (recordsEnd != 0)
            *bytesAfterRecords += segment.bytes.size() - recordsEnd;
    }
    return usable && window.ReadError() == 0;
}

// A memory file holding bytes, open for reading from its start.
void FillMemFile(CKRMemFile& file, const char* bytes, uint32_t count)
{
    file.OpenReadWriteCreate();
    file.GrowTo(count);
    if (count > 0)
        file.Write(bytes, count);
    file.SeekToBegin();
}

// What a stored record rebuilds to on its own: the stored bytes inflated
// when they are compressed, else the stored bytes themselves; with the
// length and CRC-32 that a retrieval of it as a whole revision checks.
struct SBase
{
    CKRMemFile content;
    unsigned int size = 0;
    unsigned int crc = 0xFFFFFFFF;
};

bool RebuildBase(const SSegment& segment, const SRecord& record, SBase& base)
{
    CKRMemFile stored;
    FillMemFile(stored, segment.bytes.data() + record.stored, record.size);
    if (CVKDecompressor::IsFileCompressed(stored)) {
        stored.SeekToBegin();
        base.content.OpenReadWriteCreate();
        CVKDecompressor decompressor;
        if (decompressor.DecompressFile(stored, base.content) != VK_DECOMPRESS_OK)
            return false;
        base.size = decompressor.GetBytesProduced();
        base.crc = decompressor.GetCRC();
    } else {
        base.size = record.size;
        base.crc = 0xFFFFFFFF;
        CKRFile::baseCRC32(segment.bytes.data() + record.stored, static_cast<int>(record.size), base.crc);
        base.content.StealContentsFrom(stored);
    }
    base.content.SeekToBegin();
    return true;
}

// The pass over one archived file: its segments and inflated bases.
class CVersionCheckPass
{
public:
    CVersionCheckPass(const CKRString& dataPath, CSCMArchiveInfoFile& info) : m_dataPath(dataPath), m_info(info) {}

    // Rebuilds the revision whose header the info object holds; true when
    // it rebuilds cleanly and passes every check of a retrieval.
    bool CheckRevision();
    // Hands over segment number, already read and listed (null: unusable).
    // Once any segment was handed over, segments not handed over are not
    // read: the pass sees the segments that the listing saw.
    void Adopt(unsigned int number, std::unique_ptr<SSegment> segment)
    {
        m_adopted = true;
        if (segment != nullptr)
            m_segmentBytes += segment->bytes.size();
        m_segments[number] = std::move(segment);
    }

private:
    const SSegment* Segment(unsigned int number);
    SBase* Base(const SSegment& segment, const SRecord& record);
    bool CheckWhole(const SSegment& segment, const CKRString& wanted);
    bool CheckDelta(const SSegment& segment, const CKRString& wanted, const CKRString& parent);

    const CKRString& m_dataPath;  // segment 0's path
    CSCMArchiveInfoFile& m_info;
    std::map<unsigned int, std::unique_ptr<SSegment>> m_segments;  // null: unusable
    uint64_t m_segmentBytes = 0;
    std::map<std::pair<const SSegment*, uint64_t>, std::unique_ptr<SBase>> m_bases;
    uint64_t m_baseBytes = 0;
    bool m_adopted = false;  // the segments were handed over
};

const SSegment* CVersionCheckPass::Segment(unsigned int number)
{
    if (number >= kMostSegments)
        return nullptr;
    auto found = m_segments.find(number);
    if (found != m_segments.end())
        return found->second.get();
    if (m_adopted)
        return nullptr;
    auto segment = std::make_unique<SSegment>();
    if (!ReadBoundedFile(ArchiveSegmentPath(m_dataPath, number), kMostSegmentBytes - m_segmentBytes, segment->bytes) ||
        !ListRecords(*segment))
        segment.reset();
    else
        m_segmentBytes += segment->bytes.size();
    return (m_segments[number] = std::move(segment)).get();
}

SBase* CVersionCheckPass::Base(const SSegment& segment, const SRecord& record)
{
    const auto key = std::make_pair(&segment, record.start);
    auto found = m_bases.find(key);
    if (found != m_bases.end())
        return found->second.get();
    auto base = std::make_unique<SBase>();
    if (!RebuildBase(segment, record, *base))
        return nullptr;
    // Bounded: when the bases held grow too large they are dropped, and a
    // later revision inflates its base again.
    if (m_baseBytes + base->content.GetLength() > kMostBaseBytes) {
        m_bases.clear();
        m_baseBytes = 0;
    }
    m_baseBytes += base->content.GetLength();
    return (m_bases[key] = std::move(base)).get();
}

bool CVersionCheckPass::CheckRevision()
{
    if (m_info.m_fileSize > kLargestCheckedRevision)
        return false;
    const SSegment* segment = Segment(m_info.m_versionIndex);
    if (segment == nullptr)
        return false;
    const CKRString wanted = m_info.getRevisionNum();
    const CKRString& parent = m_info.m_parentRevisionNum;
    if (parent.Compare(cszFirstParent) == 0 || parent.Compare(wanted) == 0)
        return CheckWhole(*segment, wanted);
    return CheckDelta(*segment, wanted, parent);
}

bool CVersionCheckPass::CheckWhole(const SSegment& segment, const CKRString& wanted)
{
    // As a retrieval: from the header's offset when the revision is its
    // own base, else (or when not found there) from the segment's start.
    const uint64_t offset = m_info.m_versionOffset;
    const bool atOffset = m_info.m_parentRevisionNum.Compare(wanted) == 0 && offset != 0 && offset < segment.bytes.size();
    if (atOffset && !segment.ScanStartsCleanly(offset))
        return false;
    const SRecord* record = segment.Find(wanted, atOffset ? offset : 0);
    if (record == nullptr && atOffset)
        record = segment.Find(wanted, 0);
    if (record == nullptr)
        return false;  // in another segment: the retrieval searches it
    const SBase* base = Base(segment, *record);
    return base != nullptr && base->size == m_info.m_fileSize && base->crc == m_info.m_fileCRC;
}

bool CVersionCheckPass::CheckDelta(const SSegment& segment, const CKRString& wanted, const CKRString& parent)
{
    const SRecord* baseRecord = segment.Find(parent, 0);
    const uint64_t offset = m_info.m_versionOffset;
    if (baseRecord == nullptr || offset >= segment.bytes.size() || !segment.ScanStartsCleanly(offset))
        return false;
    const SRecord* record = segment.Find(wanted, offset);
    if (record == nullptr && offset != 0)
        record = segment.Find(wanted, 0);
    if (record == nullptr || record->size == 0 || record->size != m_info.m_deltaSize)
        return false;
    const char* stored = segment.bytes.data() + record->stored;
    unsigned int deltaCRC = 0xFFFFFFFF;
    CKRFile::baseCRC32(stored, static_cast<int>(record->size), deltaCRC);
    if (deltaCRC != m_info.m_deltaCRC)
        return false;

    SBase* base = Base(segment, *baseRecord);
    if (base == nullptr)
        return false;
    CKRMemFile delta;
    FillMemFile(delta, stored, record->size);
    CKRMemFile inflated;
    CKRMemFile* useDelta = &delta;
    if (CVKDecompressor::IsFileCompressed(delta)) {
        delta.SeekToBegin();
        inflated.OpenReadWriteCreate();
        CVKDecompressor decompressor;
        if (decompressor.DecompressFile(delta, inflated) != VK_DECOMPRESS_OK)
            return false;
        useDelta = &inflated;
    }
    useDelta->SeekToBegin();
    CKRMemFile& baseContent = base->content;
    baseContent.SeekToBegin();
    CKRMemFile output;
    output.OpenReadWriteCreate();
    output.GrowTo(m_info.m_fileSize);
    unsigned int size = 0;
    unsigned int crc = 0xFFFFFFFF;
    if (SCMundiffFiles(baseContent, *useDelta, output, size, crc) < 0)
        return false;
    return size == m_info.m_fileSize && crc == m_info.m_fileCRC;
}

// Parses the headers of versions (each name once, in the ".info" file's
// order) from the ".info" bytes in hand and checks each through the pass
// until one cannot be settled; prepare readies the info object for a
// revision. settled(i) for each settled one; the number settled.
unsigned int CheckInOrder(CSCMArchiveInfoFile& infoFile, const std::string& infoBytes, CVersionCheckPass& pass,
                          const CKRStringList& versions, const std::function<void(const CKRString&)>& prepare,
                          const std::function<void(unsigned int)>& settled)
{
    // The revisions are parsed in file order from one copy of the ".info"
    // in memory: a name listed twice would be found at its second header,
    // where a retrieval finds the first.
    std::unordered_set<std::string> names;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        if (!names.insert(versions.GetStringAt(i)->GetSafeStringPtr()).second)
            return 0;
    }
    CKRMemFile info;
    FillMemFile(info, infoBytes.data(), static_cast<uint32_t>(infoBytes.size()));
    unsigned int count = 0;
    for (unsigned int i = 1; i <= versions.GetCount(); ++i) {
        prepare(*versions.GetStringAt(i));
        uint64_t headerEnd = 0;
        if (infoFile.parseFile(info, &headerEnd) != kArchiveOK || !pass.CheckRevision())
            break;
        info.SeekToOffset(headerEnd);
        settled(i);
        ++count;
    }
    return count;
}

}  // namespace

bool CSCMArchiveObjMgr::listAndCheckFileVersions(const CKRString& archiveDirectory, const CKRString& fileName,
                                                 bool rebuild, CKRStringList& infoVersions, CKRStringList& fileSizes,
                                                 CKRStringList& dataVersions,
                                                 const std::function<void(unsigned int)>& settled,
                                                 SFileFindings* findings)
{
    if (findings != nullptr)
        *findings = SFileFindings();
    uint64_t* bytesAfterRecords = findings != nullptr ? &findings->bytesAfterRecords : nullptr;
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return false;
    CKRString dataPath = operation.Path();
    dataPath += fileName;
    CVersionCheckPass pass(dataPath, *m_infoFile);
    std::string infoBytes;
    try {
        m_infoFile->updateInfoFileName(fileName, operation.Path());
        if (!ReadBoundedFile(m_infoFile->infoPath(), kMostSegmentBytes, infoBytes))
            return false;
        int type = kFileTypeASCII;
        if (m_infoFile->getAvailableRevisionsWithExtendedInfo(infoBytes, infoVersions, type, &fileSizes) != kArchiveOK)
            return false;
        if (findings != nullptr) {
            const size_t blocksEnd = InfoBlocksEnd(infoBytes);
            findings->infoBytesAfterBlocks = infoBytes.size() - blocksEnd;
            CheckInfoFileLines(infoBytes.data(), blocksEnd, findings->infoLines);
        }

        // Every segment is read whole once, listed, and kept for the pass.
        // Segment 0 must be readable; the list ends at the first later
        // segment that cannot be opened, as the data file's lister ends.
        dataVersions.EmptyListAndDeleteContents();
        uint64_t total = infoBytes.size();
        for (unsigned int number = 0;; ++number) {
            CKRFile file(ArchiveSegmentPath(dataPath, number));
            if (!OpenArchiveFileReadOnly(file)) {
                if (number == 0)
                    return false;
                break;
            }
            auto segment = std::make_unique<SSegment>();
            int error = 0;
            if (!ReadOpenArchiveFile(file, segment->bytes, error, kMostSegmentBytes - total))
                return false;
            file.Close();
            total += segment->bytes.size();
            const bool usable = ListRecords(*segment, &dataVersions, bytesAfterRecords);
            if (findings != nullptr) {
                CArchiveScanWindow window(segment->bytes.data(), static_cast<unsigned int>(segment->bytes.size()), 0);
                CheckDataFileLines(window, findings->dataLines);
            }
            if (!usable || number >= kMostSegments)
                segment.reset();
            pass.Adopt(number, std::move(segment));
        }
    } catch (...) {
        return false;  // listed one call at a time instead
    }
    if (!rebuild)
        return true;
    try {
        // The revisions of the ".info" that the data file lists too.
        std::unordered_set<std::string> inData;
        for (unsigned int i = 1; i <= dataVersions.GetCount(); ++i)
            inData.insert(dataVersions.GetStringAt(i)->GetSafeStringPtr());
        CKRStringList wanted;
        std::vector<unsigned int> infoIndex;
        for (unsigned int i = 1; i <= infoVersions.GetCount(); ++i) {
            const CKRString& revision = *infoVersions.GetStringAt(i);
            if (inData.count(revision.GetSafeStringPtr()) != 0) {
                wanted.AddStringToList(revision);
                infoIndex.push_back(i);
            }
        }
        CheckInOrder(*m_infoFile, infoBytes, pass, wanted,
                     [&](const CKRString& revision) { prepareRevisionRead(revision); },
                     [&](unsigned int i) { settled(infoIndex[i - 1]); });
    } catch (...) {
        // What the pass could not settle, getFileVersion reads alone.
    }
    return true;
}

bool CSCMArchiveObjMgr::checkHeaderLines(const CKRString& archiveDirectory, const CKRString& fileName,
                                         SArchiveLineFault& infoLines, SArchiveLineFault& dataLines)
{
    infoLines = SArchiveLineFault();
    dataLines = SArchiveLineFault();
    try {
        CArchiveFileOperation operation(*this);
        if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
            return false;
        m_infoFile->updateInfoFileName(fileName, operation.Path());
        std::string infoBytes;
        if (ReadBoundedFile(m_infoFile->infoPath(), kMostSegmentBytes, infoBytes))
            CheckInfoFileLines(infoBytes.data(), InfoBlocksEnd(infoBytes), infoLines);
        CKRString dataPath = operation.Path();
        dataPath += fileName;
        CKRBuffer storage;
        for (unsigned int number = 0;; ++number) {
            CKRFile file(ArchiveSegmentPath(dataPath, number));
            if (!OpenArchiveFileReadOnly(file))
                return number > 0;
            CArchiveScanWindow window(file, storage, kScanBlockBytes);
            if (!window.Valid())
                return false;
            CheckDataFileLines(window, dataLines);
        }
    } catch (...) {
        return false;
    }
}

int CSCMArchiveObjMgr::checkFileVersions(const CKRString& archiveDirectory, const CKRString& fileName,
                                         const CKRStringList& versions,
                                         const std::function<void(unsigned int)>& settled)
{
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return 0;
    unsigned int count = 0;
    try {
        m_infoFile->updateInfoFileName(fileName, operation.Path());
        std::string infoBytes;
        if (!ReadBoundedFile(m_infoFile->infoPath(), kMostSegmentBytes, infoBytes))
            return 0;
        CKRString dataPath = operation.Path();
        dataPath += fileName;
        CVersionCheckPass pass(dataPath, *m_infoFile);
        CheckInOrder(*m_infoFile, infoBytes, pass, versions,
                     [&](const CKRString& revision) { prepareRevisionRead(revision); },
                     [&](unsigned int i) {
                         settled(i);
                         ++count;
                     });
    } catch (...) {
        // What the pass could not settle, getFileVersion reads alone.
    }
    return static_cast<int>(count);
}
