// CSCMArchiveDataFile: retrieving a revision. The record holding the base
// (the revision itself when it is stored whole) is found first, then for a
// delta the revision's own record; the delta engine rebuilds the revision,
// which is checked against the info header's size and CRC and, for text,
// gets its keywords expanded and its line ends converted.
#include "SCMArchiveDataFile.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "DeltaFiles.h"
#include "DeltaFormat.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "KRSubFile.h"
#include "SCMArchiveInfoFile.h"

#include <algorithm>
#include <memory>

namespace {

// Deltas and bases up to this size are held in memory.
constexpr unsigned int kLargestMemoryHolder = 65335;
// A memory output is made ready for at most this much before the revision
// is rebuilt (a damaged "File Size" must not reserve gigabytes); it grows
// as written beyond that.
constexpr unsigned int kLargestOutputReserve = 32u << 20;

}  // namespace

// One retrieval: the holders of the stored bytes and the steps between
// them. The holders are removed when it ends, unless one became the output.
class CSCMArchiveDataFile::Retrieval
{
public:
    Retrieval(CSCMArchiveDataFile& data, const CKRString& name, const CKRString& workDirectory,
              const CKRString& directory, CKRFile& output, bool baseOnly)
        : m_data(data), m_info(*data.m_info), m_name(name), m_workDirectory(workDirectory),
          m_directory(directory), m_output(output), m_baseOnly(baseOnly)
    {
    }
    ~Retrieval()
    {
        Discard(m_baseHolder);
        Discard(m_deltaHolder);
    }
    Retrieval(const Retrieval&) = delete;
    Retrieval& operator=(const Retrieval&) = delete;

    // Rebuilds the revision into the output; crc as getRevision.
    int Run(unsigned int& crc);

private:
    static void Discard(std::unique_ptr<CKRFile>& holder)
    {
        if (holder) {
            holder->Close();
            holder->Remove();
            holder.reset();
        }
    }
    int MakeHolders();
    int OpenFiles(CKRFile& archive);
    // The segment's bytes in memory: those the caller held, or the open
    // segment read whole when it is small enough (kLargestArchiveFileHeld);
    // the scans then read them and the base is copied out of them rather
    // than read again through a window. False on a read error.
    bool HoldSegmentInMemory(CKRFile& archive);
    // The record holding the base, in the revision's segment or another.
    int ScanForBase(CKRFile& archive);
    int SearchOtherSegments();
    // The revision's own record (a delta), only in its own segment.
    int ScanForDelta(CKRFile& archive);
    int ScanFrom(CKRFile& archive, unsigned int offset, CKRFile& holder, unsigned int& count, unsigned int& crc);
    // The base holder is the revision itself: it becomes the output.
    int UseBaseAsRevision();

    CSCMArchiveDataFile& m_data;
    CSCMArchiveInfoFile& m_info;
    const CKRString& m_name;
    const CKRString& m_workDirectory;
    const CKRString& m_directory;
    CKRFile& m_output;
    const bool m_baseOnly;
    CKRString m_wanted;                        // revision asked for
    CKRString m_parent;                        // its base revision
    bool m_withDelta = false;                  // a delta record is applied to the base
    std::unique_ptr<CKRFile> m_deltaHolder;    // the delta's stored bytes
    std::unique_ptr<CKRFile> m_baseHolder;     // the base's stored bytes (a window when a delta follows)
    SArchiveHeldFile m_segmentRead;            // the segment read whole here, when small
    CKRMemFile* m_segmentBytes = nullptr;      // the segment's bytes in memory, or null
    unsigned int m_baseCount = 0;              // stored bytes of the base and their CRC-32
    unsigned int m_baseCRC = 0xFFFFFFFF;
    unsigned int m_deltaCount = 0;             // stored bytes of the delta and their CRC-32
    unsigned int m_deltaCRC = 0xFFFFFFFF;
};

int CSCMArchiveDataFile::Retrieval::Run(unsigned int& crcOut)
{
    if (m_data.m_keywordFileName.IsEmpty())
        m_data.m_keywordFileName = m_name;
    m_data.setSegmentPath(m_name, m_directory, m_info.m_versionIndex);
    m_wanted = m_info.getRevisionNum();
    m_parent = m_info.m_parentRevisionNum;
    m_withDelta = !m_baseOnly && m_parent.Compare(cszFirstParent) != 0 && m_parent.Compare(m_wanted) != 0;
    // A versions list left by a listing would make every listed revision
    // wanted by the scans.
    delete m_data.m_versions;
    m_data.m_versions = nullptr;

    int result = MakeHolders();
    if (result != kArchiveOK)
        return result;
    CKRFile segment(m_data.m_segmentPath);
    result = OpenFiles(segment);
    if (result != kArchiveOK)
        return result;
    CKRFile& archive = m_segmentBytes ? static_cast<CKRFile&>(*m_segmentBytes) : segment;
    result = ScanForBase(archive);
    if (result == kArchiveOK && m_withDelta)
        result = ScanForDelta(archive);
    segment.Close();
    m_baseHolder->Close();
    if (m_deltaHolder)
        m_deltaHolder->Close();
    if (result != kArchiveOK)
        return result;
    if (m_withDelta && m_deltaCount != m_info.m_deltaSize)
        return kArchiveDeltaSizeMismatch;
    if (m_withDelta && m_deltaCRC != m_info.m_deltaCRC)
        return kArchiveDeltaCRCMismatch;

    unsigned int size = m_baseCount;
    unsigned int crc = m_baseCRC;
    if (m_output.IsMemFile())
        static_cast<CKRMemFile&>(m_output).GrowTo(std::min(m_info.m_fileSize, kLargestOutputReserve));
    result = reconstituteFiles(*m_baseHolder, m_deltaHolder.get(), m_output, size, crc);
    if (result == RECON_NOTHING_TO_DO) {
        size = m_baseCount;
        crc = m_baseCRC;
        result = UseBaseAsRevision();
    }
    if (result == kArchiveOK && !m_baseOnly) {
        if (size != m_info.m_fileSize)
            return kArchiveFileSizeMismatch;
        if (crc != m_info.m_fileCRC)
            return kArchiveFileCRCMismatch;
    }
    m_data.m_keywordsFound = false;
    crcOut = crc;
    const int type = m_info.m_fileType;
    if (result == kArchiveOK && !m_baseOnly && (type == kFileTypeASCII || type == kFileTypeUTF8))
        result = m_data.expandKeyWords(m_output, &crcOut);
    return result;
}

bool CSCMArchiveDataFile::retrievalMayUseWorkDirectory(CKRFile& output) const
{
    // MakeHolders' choices, without knowing whether a delta is applied.
    return m_info != nullptr &&
           (m_info->m_deltaSize > kLargestMemoryHolder || (!output.IsMemFile() && m_info->m_fileSize > kLargestMemoryHolder));
}

int CSCMArchiveDataFile::Retrieval::MakeHolders()
{
    if (m_withDelta) {
        if (m_info.m_deltaSize <= kLargestMemoryHolder) {
            m_deltaHolder = std::make_unique<CKRMemFile>();
        } else {
            m_deltaHolder = std::make_unique<CKRFile>(CKRString());
            m_deltaHolder->CreateTempFile(m_workDirectory);
        }
        if (!m_deltaHolder->OpenReadWriteCreate()) {
            LogArchiveMessage(1, kArchiveDeltaHolderUnopenable, "CSCMArchiveDataFile::getRevision - Could not open delta file %s - error = %s",
                              m_deltaHolder->GetFileName().GetSafeStringPtr(),
                              m_deltaHolder->GetErrorText().GetSafeStringPtr());
            Discard(m_deltaHolder);
            return kArchiveDeltaHolderUnopenable;
        }
    }
    if (m_withDelta) {
        m_baseHolder = std::make_unique<CKRSubFile>();
    } else if (!m_output.IsMemFile() && m_info.m_fileSize > kLargestMemoryHolder) {
        CKRString path = m_workDirectory;
        path += m_name;
        path += ".bXXXXXX";
        if (!kr_mktemp(path))
            path.Empty();
        m_baseHolder = std::make_unique<CKRFile>(path);
    } else {
        m_baseHolder = std::make_unique<CKRMemFile>();
    }
    return kArchiveOK;
}

int CSCMArchiveDataFile::Retrieval::OpenFiles(CKRFile& archive)
{
    if (m_data.m_heldSegment != nullptr)
        m_segmentBytes = m_data.m_heldSegment->For(m_data.m_segmentPath);
    else if (m_data.m_keptSegment != nullptr && m_data.m_keptSegment->Refresh(m_data.m_segmentPath))
        m_segmentBytes = m_data.m_keptSegment->For(m_data.m_segmentPath);
    if (m_segmentBytes == nullptr && !OpenArchiveFileReadOnly(archive)) {
        LogArchiveMessage(1, kArchiveFileUnopenable, "CSCMArchiveDataFile::getRevision - Could not open archive file %s - error = %s",
                          m_data.m_segmentPath.GetSafeStringPtr(), archive.GetErrorText().GetSafeStringPtr());
        return kArchiveFileUnopenable;
    }
    if (!HoldSegmentInMemory(archive)) {
        const int error = errno;
        archive.Close();
        LogArchiveMessage(1, kArchiveReadError, "CSCMArchiveDataFile::getRevision - Could not read archive file %s - error = %s",
                          m_data.m_segmentPath.GetSafeStringPtr(), ArchiveErrorText(error));
        return kArchiveReadError;
    }
    if (m_segmentBytes && m_baseHolder->IsSubFile())
        m_baseHolder = std::make_unique<CKRMemFile>();  // copied out of the segment in memory
    if (m_baseHolder->IsSubFile())
        return kArchiveOK;
    const bool opened = m_baseHolder->IsMemFile() ? m_baseHolder->OpenReadWriteCreate() : m_baseHolder->OpenReadWrite();
    if (!opened) {
        archive.Close();
        LogArchiveMessage(1, kArchiveBaseHolderUnopenable, "CSCMArchiveDataFile::getRevision - Could not open base file %s - error = %s",
                          m_baseHolder->GetFileName().GetSafeStringPtr(), m_baseHolder->GetErrorText().GetSafeStringPtr());
        return kArchiveBaseHolderUnopenable;
    }
    if (m_baseHolder->IsMemFile()) {
        const uint64_t length = m_segmentBytes != nullptr ? m_segmentBytes->GetLength() : archive.GetLength();
        static_cast<CKRMemFile&>(*m_baseHolder).GrowTo(static_cast<unsigned int>(std::min<uint64_t>(m_info.m_fileSize, length)));
    }
    return kArchiveOK;
}

bool CSCMArchiveDataFile::Retrieval::HoldSegmentInMemory(CKRFile& archive)
{
    if (m_segmentBytes != nullptr)
        return true;
    if (!m_segmentRead.HoldOpen(archive, m_data.m_segmentPath))
        return false;
    m_segmentBytes = m_segmentRead.For(m_data.m_segmentPath);
    return true;
}

int CSCMArchiveDataFile::Retrieval::ScanFrom(CKRFile& archive, unsigned int offset, CKRFile& holder,
                                             unsigned int& count, unsigned int& crc)
{
    archive.SeekTo(offset);
    holder.SeekToBegin();
    m_data.m_newRevisionNum.Empty();
    return m_data.parseFile(archive, holder, count, crc);
}

int CSCMArchiveDataFile::Retrieval::ScanForBase(CKRFile& archive)
{
    // A revision stored whole with itself as its base is found at its
    // offset; a base stored under another revision is searched from the
    // start of the segment.
    const unsigned int offset = m_info.m_versionOffset;
    const bool atOffset = m_parent.Compare(m_wanted) == 0 && offset != 0 && offset < archive.GetLength();
    m_data.m_revisionNum = m_parent.Compare(cszFirstParent) == 0 ? m_wanted : m_parent;
    int result = ScanFrom(archive, atOffset ? offset : 0, *m_baseHolder, m_baseCount, m_baseCRC);
    if (result == kArchiveRevisionNotFound && atOffset)
        result = ScanFrom(archive, 0, *m_baseHolder, m_baseCount, m_baseCRC);
    if (result == kArchiveRevisionNotFound)
        result = SearchOtherSegments();
    return result;
}

int CSCMArchiveDataFile::Retrieval::SearchOtherSegments()
{
    CKRString dataPath = m_directory;
    dataPath += m_name;
    int result = kArchiveRevisionNotFound;
    for (unsigned int segment = 0; result == kArchiveRevisionNotFound; ++segment) {
        if (segment == m_info.m_versionIndex)
            continue;
        CKRFile other(ArchiveSegmentPath(dataPath, segment));
        if (!OpenArchiveFileReadOnly(other))
            break;
        result = ScanFrom(other, 0, *m_baseHolder, m_baseCount, m_baseCRC);
        other.Close();
    }
    return result;
}

int CSCMArchiveDataFile::Retrieval::ScanForDelta(CKRFile& archive)
{
    m_data.m_revisionNum = m_wanted;
    const unsigned int offset = m_info.m_versionOffset;
    if (offset >= archive.GetLength()) {
        const int result = ScanFrom(archive, 0, *m_deltaHolder, m_deltaCount, m_deltaCRC);
        return result == kArchiveOK ? kArchiveOK : kArchiveMalformedHeader;
    }
    int result = ScanFrom(archive, offset, *m_deltaHolder, m_deltaCount, m_deltaCRC);
    if (result == kArchiveRevisionNotFound && offset != 0)
        result = ScanFrom(archive, 0, *m_deltaHolder, m_deltaCount, m_deltaCRC);
    return result;
}

int CSCMArchiveDataFile::Retrieval::UseBaseAsRevision()
{
    m_output.Remove();
    if (m_baseHolder->IsMemFile()) {
        CKRMemFile& base = static_cast<CKRMemFile&>(*m_baseHolder);
        if (m_output.IsMemFile()) {
            static_cast<CKRMemFile&>(m_output).StealContentsFrom(base);
            return kArchiveOK;
        }
        return m_output.CreateFromMemFile(base, nullptr) ? kArchiveOK : kArchiveOutputWriteError;
    }
    if (m_baseHolder->IsSubFile() || m_output.IsMemFile())
        return m_output.CreateFromFile(*m_baseHolder, nullptr) ? kArchiveOK : kArchiveOutputWriteError;
    // A whole revision extracted to a disk file reaches a disk output by a
    // rename, not a copy.
    if (!m_baseHolder->Rename(m_output.GetFileName(), true)) {
        LogArchiveMessage(1, kArchiveExtractRenameFailed, "CSCMArchiveDataFile::getRevision - Error renaming extracted file to: [%s] error: %s",
                          m_output.GetFileName().GetSafeStringPtr(), m_baseHolder->GetErrorText().GetSafeStringPtr());
        return kArchiveExtractRenameFailed;
    }
    m_baseHolder.reset();
    return kArchiveOK;
}

int CSCMArchiveDataFile::getRevision(const CKRString& name, const CKRString& workDirectory, const CKRString& directory,
                                     CKRFile& output, unsigned int& crc, bool baseOnly)
{
    if (m_info == nullptr)
        return kArchiveUnbound;
    int result;
    try {
        Retrieval retrieval(*this, name, workDirectory, directory, output, baseOnly);
        result = retrieval.Run(crc);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveDataFile::getRevision", kArchiveNoMemory, nullptr, nullptr);
        result = kArchiveNoMemory;
    }
    if (result == kArchiveMalformedHeader)
        LogArchiveMessage(1, result, "CSCMArchiveDataFile::getRevision - Error parsing archive file %s",
                          m_segmentPath.GetSafeStringPtr());
    return result;
}

int CSCMArchiveDataFile::getRevision(const CKRString& name, const CKRString& workDirectory, const CKRString& directory,
                                     const CKRString& outputPath)
{
    CKRFile output(outputPath);
    unsigned int crc = 0;
    return getRevision(name, workDirectory, directory, output, crc, false);
}
