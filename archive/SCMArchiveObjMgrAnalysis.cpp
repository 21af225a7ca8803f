// CSCMArchiveObjMgr: the analyzer's checks and repairs of archive files:
// the delta size repair, the hiding of orphaned data file records, and the
// placeholders that report failure.
#include "SCMArchiveObjMgr.h"

#include "AdvDynamicArray.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kNotDone = -1;
// Where "t V" stands in the key "Current Version:  " (and what hides it).
constexpr unsigned int kHiddenKeyOffset = 6;
const char kHiddenKeyText[] = "XXX";
constexpr unsigned int kCopyBlock = 65536;

// Rewrites the header value key of revision in the archive file at path,
// writable only while it is changed. True when done.
bool UpdateDeltaSize(const CKRString& path, const CKRString& revision, const CKRString& value)
{
    kr_chmod(path, kArchiveModeWritable);
    if (CSCMArchiveObj::updateHeaderValueForRevision(path, revision, CKRString(cszKeyDeltaSize), value, false) != 0)
        return false;
    kr_chmod(path, kArchiveModeReadOnly);
    return true;
}

}  // namespace

int CSCMArchiveObjMgr::attemptBAD_DELTA_CRCfix()
{
    try {
        if (m_infoFile == nullptr || m_infoFile->m_deltaSize != 0 || m_dataFile->m_deltaSize != 0 ||
            m_infoFile->m_deltaCRC == 0 || m_infoFile->m_deltaCRC != m_dataFile->m_deltaCRC)
            return kNotDone;
        const CKRString segment = m_dataFile->segmentPath();
        const CKRString revision = m_dataFile->getRevisionNum();
        unsigned int headerSize = 0, headerCRC = 0, actualSize = 0, actualCRC = 0;
        CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(segment, revision, headerSize, headerCRC,
                                                                        actualSize, actualCRC);
        if (actualCRC != headerCRC || actualSize == headerSize)
            return kNotDone;
        CKRString value;
        value += actualSize;
        // The data file first: after a failed info update its header
        // already holds the measured size.
        if (!UpdateDeltaSize(segment, revision, value) || !UpdateDeltaSize(m_infoFile->infoPath(), revision, value))
            return kNotDone;
        return kArchiveOK;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::attemptBAD_DELTA_CRCfix", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}

int CSCMArchiveObjMgr::recoverInfoFileEntryFromDeltaFile(const CKRString&, const CKRString&, const CKRString&,
                                                         const CKRString&, bool)
{
    return kNotDone;
}

int CSCMArchiveObjMgr::hideDataFileRecord(const CKRString& dataFilePath, const CKRString& version)
{
    CKRString workPath;
    try {
        CKRStringList versions;
        CAdvDynamicArray offsets(4);
        CAdvDynamicArray segments(4);
        if (CSCMArchiveDataFile::getListsOfVersionsAndOffsets(dataFilePath, &versions, &offsets, &segments, nullptr,
                                                              nullptr) != kArchiveOK)
            return kNotDone;
        unsigned int index = 0;
        for (unsigned int i = 1; i <= versions.GetCount() && index == 0; ++i)
            if (versions.GetStringAt(i)->Compare(version) == 0)
                index = i;
        if (index == 0)
            return kNotDone;
        uint32_t offset = 0;
        uint32_t segmentNumber = 0;
        if (!offsets.FetchItemAt(index, &offset) || !segments.FetchItemAt(index, &segmentNumber))
            return kNotDone;
        const CKRString segment = ArchiveSegmentPath(dataFilePath, segmentNumber);

        // The record's opening: its marker line, the key and the version.
        std::string expected(cszHeaderStartAndVersion);
        expected.append(version.GetSafeStringPtr(), version.GetLength());
        expected += '\n';
        CKRFile source(segment);
        std::string found(expected.size(), '\0');
        if (!OpenArchiveFileReadOnly(source) || !source.SeekTo(offset) ||
            source.Read(found.data(), static_cast<unsigned int>(found.size())) != static_cast<int>(found.size()) ||
            found != expected)
            return kNotDone;

        // A patched copy of the segment replaces it whole.
        workPath = segment;
        workPath += ".work";
        CKRFile work(workPath);
        std::string buffer(kCopyBlock, '\0');
        const uint64_t key = uint64_t(offset) + kMarkerLineLength + kHiddenKeyOffset;
        const uint64_t length = source.GetLength();
        const bool copied = CreateArchiveWorkFile(work) && source.SeekTo(0) &&
                            CopyArchiveBytes(source, key, work, buffer.data(), kCopyBlock) &&
                            work.Write(kHiddenKeyText, 3) == 3 && source.SeekTo(static_cast<unsigned int>(key + 3)) &&
                            CopyArchiveBytes(source, length - key - 3, work, buffer.data(), kCopyBlock);
        work.Close();
        source.Close();
        CKRString errorText;
        if (copied && InstallArchiveFile(workPath, segment, CKRString(), errorText))
            return kArchiveOK;
        LogArchiveMessage(1, kNotDone, "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision - Could not rewrite archive file %s - %s",
                          segment.GetSafeStringPtr(), copied ? errorText.GetSafeStringPtr() : ArchiveErrorText(errno));
        kr_remove(workPath);
        return kNotDone;
    } catch (...) {
        if (!workPath.IsEmpty())
            kr_remove(workPath);
        LogMessageForException(1, "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}
