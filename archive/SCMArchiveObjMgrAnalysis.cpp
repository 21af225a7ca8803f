// CSCMArchiveObjMgr: the analyzer's checks and repairs of archive files:
// the two sides of a share, the delta size repair, the hiding of orphaned
// data file records, the removal of work files that interrupted rewrites
// left, and the placeholders that report failure. The repairs that
// rewrite an archived file take its object lock around the check and the
// rewrite: the analyzer may repair one archive directory while the server
// saves into it.
#include "SCMArchiveObjMgr.h"

#include "AdvDynamicArray.h"
#include "ArchiveFileOperation.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "ArchiveStatus.h"
#include "ArchiveWorkFileNames.h"
#include "KRDirectoryList.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kNotDone = -1;
// Findings of the share checks.
constexpr int kShareMissing = -1;          // neither a data file nor a ".link"
constexpr int kShareNotListed = -2;        // the base has no ".linked"
constexpr int kShareNotInList = -3;        // the base's ".linked" lacks the share
constexpr int kShareHasOwnFile = -4;       // a data file of its own
constexpr int kShareBaseFolderMissing = -5;  // the ".link" names a directory that is not there
constexpr int kShareLinkUnusable = -6;     // the ".link" cannot be read or names nothing valid
constexpr int kShareLinkedUnreadable = -7;  // the base's ".linked" cannot be read
constexpr int kLinkedFileMissing = -1;     // the base has no ".linked"
constexpr int kLinkedEntriesInvalid = -2;  // an entry is not a valid share
constexpr int kLinkedFileUnreadable = -3;  // the ".linked" is there but cannot be read
// Where "t V" stands in the key "Current Version:  " (and what hides it).
constexpr unsigned int kHiddenKeyOffset = 6;
const char kHiddenKeyText[] = "XXX";
static_assert(cszHiddenHeaderStartAndVersion[kMarkerLineLength + kHiddenKeyOffset] == 'X' &&
              cszHiddenHeaderStartAndVersion[kMarkerLineLength + kHiddenKeyOffset + 2] == 'X' &&
              cszHiddenHeaderStartAndVersion[kMarkerLineLength + kHiddenKeyOffset + 3] ==
                  cszHeaderStartAndVersion[kMarkerLineLength + kHiddenKeyOffset + 3]);
constexpr unsigned int kCopyBlock = 65536;

// Puts the rewritten copy at workPath (made in full when copied) in place
// of the segment; otherwise logs why not, in the words of operation, and
// removes the copy. True when in place.
bool InstallRewrittenSegment(const CKRString& workPath, const CKRString& segment, bool copied, const char* operation)
{
    CKRString errorText;
    if (copied && InstallArchiveFile(workPath, segment, CKRString(), errorText))
        return true;
    LogArchiveMessage(1, kNotDone, "%s - Could not rewrite archive file %s - %s", operation, segment.GetSafeStringPtr(),
                      copied ? errorText.GetSafeStringPtr() : ArchiveErrorText(errno));
    kr_remove(workPath);
    return false;
}

// Rewrites the header value key of revision in the archive file at path,
// writable only while it is changed. True when done.
bool UpdateDeltaSize(const CKRString& path, const CKRString& revision, const CKRString& value)
{
    SetArchiveFileMode(path, kArchiveModeWritable);
    if (CSCMArchiveObj::updateHeaderValueForRevision(path, revision, CKRString(cszKeyDeltaSize), value, false) != 0)
        return false;
    SetArchiveFileMode(path, kArchiveModeReadOnly);
    return true;
}

}  // namespace

int CSCMArchiveObjMgr::analyzeArchiveLinkFile(const CKRString& shareDirectory, const CKRString& fileName,
                                              analyzeArchiveMode mode, CKRString& baseDirectory)
{
    if (fileName.IsEmpty())
        return kArchiveOK;
    if (kr_access(siblingPath(shareDirectory, fileName, CKRString()), 'f', nullptr))
        return kShareHasOwnFile;
    const CKRString linkPath = siblingPath(shareDirectory, fileName, krstrLINK_SUFFIX());
    CKRString reason;
    if (CKRFile::CannotBeRead(linkPath, reason)) {
        LogArchiveMessage(1, kArchiveSourceUnopenable,
                          "CSCMArchiveObjMgr::analyzeArchiveLinkFile - Could not open link file %s - error = %s",
                          linkPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
        return kShareLinkUnusable;
    }
    if (!kr_access(linkPath, 'f', nullptr)) {
        if (mode == eRepairArchive && !baseDirectory.IsEmpty())
            createArchiveLinkFiles(baseDirectory, shareDirectory, fileName);
        return kShareMissing;
    }
    m_linkTarget.Empty();
    if (verifyArchiveLinkFile(shareDirectory, fileName, 0, 0) != kArchiveOK) {
        m_linkTarget.Empty();
        return kShareLinkUnusable;  // logged as an invalid link file
    }
    if (m_linkTarget.IsEmpty()) {
        // The ".link" is there but its text names no directory (a damaged
        // first byte leaves that): it counts as absent, and the repair
        // writes it again for the base the caller knows.
        if (mode == eRepairArchive && !baseDirectory.IsEmpty() &&
            refuseShareWrite({shareDirectory, baseDirectory}, "CSCMArchiveObjMgr::analyzeArchiveLinkFile",
                             kArchiveLinkNotWritten) == kArchiveOK &&
            kr_remove(linkPath))
            createArchiveLinkFiles(baseDirectory, shareDirectory, fileName);
        return kShareMissing;
    }
    baseDirectory = m_linkTarget;
    m_linkTarget.Empty();
    // A list that cannot be read (also in a base folder that cannot be
    // searched) says nothing of the share; nor is one written over it.
    const CKRString linkedPath = siblingPath(baseDirectory, fileName, krstrLINKED_SUFFIX());
    CKRString unreadable;
    if (CKRFile::CannotBeRead(linkedPath, unreadable))
        return kShareLinkedUnreadable;
    // A base that is not there cannot be asked about the share, and no
    // ".linked" is written for it.
    CKRString baseFolder = m_databaseDirectory;
    addToPath(baseFolder, baseDirectory);
    if (!kr_access(baseFolder, 'f', nullptr))
        return kShareBaseFolderMissing;
    CKRStringList list;
    int result = kArchiveOK;
    if (!kr_access(linkedPath, 'f', nullptr))
        result = kShareNotListed;
    else if (readArchiveLinkedFile(linkedPath, list) == kArchiveOK && !list.IsStringInList(shareDirectory, false))
        result = kShareNotInList;
    if (result != kArchiveOK && mode == eRepairArchive) {
        list.AddStringToList(shareDirectory);
        writeArchiveLinkedFile(linkedPath, list);
    }
    return result;
}

int CSCMArchiveObjMgr::analyzeArchiveLinkedFiles(const CKRString& baseDirectory, const CKRString& fileName,
                                                 analyzeArchiveMode mode, CKRStringList& valid,
                                                 CKRStringList& missing, CKRStringList& invalid)
{
    if (fileName.IsEmpty())
        return kArchiveOK;
    const CKRString linkedPath = siblingPath(baseDirectory, fileName, krstrLINKED_SUFFIX());
    // A list that is there but cannot be read (no permission, a FIFO or a
    // folder in its place) is neither missing nor empty.
    CKRString unreadable;
    if (CKRFile::CannotBeRead(linkedPath, unreadable))
        return kLinkedFileUnreadable;
    if (!kr_access(linkedPath, 'f', nullptr))
        return kLinkedFileMissing;
    CKRStringList list;
    readArchiveLinkedFile(linkedPath, list);
    int result = kArchiveOK;
    bool removed = false;
    for (unsigned int i = list.GetCount(); i >= 1; --i) {
        const CKRString entry = *list.GetStringAt(i);
        // Only an archive directory is looked up; any other text names
        // nothing here and is never joined into a path.
        const bool stored = IsStoredArchiveDirectory(entry);
        m_linkTarget.Empty();
        const int verified = stored ? verifyArchiveLinkFile(entry, fileName, 0, 0) : kNotDone;
        const CKRString target = m_linkTarget;
        const bool toThisBase = stored && target.Compare(baseDirectory) == 0;
        m_linkTarget.Empty();
        if (toThisBase) {
            valid.AddStringToList(entry);
            continue;
        }
        result = kLinkedEntriesInvalid;
        CKRString folder = m_databaseDirectory;
        addToPath(folder, entry);
        // A ".link" whose text names no directory counts as absent. Only a
        // stored archive directory is looked into.
        const bool lostItsLink =
            stored && kr_isdir(folder, 'e') &&
            (!kr_access(siblingPath(entry, fileName, krstrLINK_SUFFIX()), 'f', nullptr) ||
             (verified == kArchiveOK && target.IsEmpty())) &&
            !kr_access(siblingPath(entry, fileName, krstrINFO_SUFFIX()), 'f', nullptr);
        // A share whose ".link" cannot be used, or names a base that is not
        // there, has not been shown to belong elsewhere: it stays listed.
        CKRString targetFolder = m_databaseDirectory;
        addToPath(targetFolder, target);
        const bool undecided = stored && kr_isdir(folder, 'e') &&
                               (verified != kArchiveOK || (!target.IsEmpty() && !kr_access(targetFolder, 'f', nullptr)));
        // Nor has a share whose directory cannot be looked into.
        CKRString reason;
        const bool unreadable = stored && shareDirectoryCannotBeRead(entry, fileName, reason);
        if (lostItsLink || undecided || unreadable) {
            missing.AddStringToList(entry);  // the share lost its ".link", or cannot tell its base
        } else {
            invalid.AddStringToList(entry);
            list.DeleteStringAt(i);
            removed = true;
        }
    }
    if (removed && mode == eRepairArchive)
        writeArchiveLinkedFile(linkedPath, list);
    return result;
}

bool CSCMArchiveObjMgr::shareDirectoryCannotBeRead(const CKRString& shareDirectory, const CKRString& fileName,
                                                   CKRString& reason) const
{
    CKRString folder = m_databaseDirectory;
    addToPath(folder, shareDirectory);
    struct stat status {};
    if (::stat(folder.GetSafeStringPtr(), &status) != 0) {
        if (errno == ENOENT)
            return false;
        reason = strerror(errno);
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        reason = strerror(ENOTDIR);
        return true;
    }
    return CKRFile::CannotBeRead(siblingPath(shareDirectory, fileName, krstrLINK_SUFFIX()), reason);
}

int CSCMArchiveObjMgr::attemptBAD_DELTA_CRCfix(bool checkOnly)
{
    try {
        if (m_infoFile == nullptr || m_infoFile->m_deltaSize != 0 || m_dataFile->m_deltaSize != 0 ||
            m_infoFile->m_deltaCRC == 0 || m_infoFile->m_deltaCRC != m_dataFile->m_deltaCRC)
            return kNotDone;
        // Measured and rewritten under the lock: no save runs in between.
        CArchiveFileOperation operation(*this);
        if ((checkOnly ? operation.Begin(m_lastReadDirectory, m_lastReadFileName)
                       : operation.BeginWrite(m_lastReadDirectory, m_lastReadFileName,
                                              "CSCMArchiveObjMgr::attemptBAD_DELTA_CRCfix", kNotDone)) != kArchiveOK)
            return kNotDone;
        const CKRString segment = m_dataFile->segmentPath();
        const CKRString revision = m_dataFile->getRevisionNum();
        unsigned int headerSize = 0, headerCRC = 0, actualSize = 0, actualCRC = 0;
        CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(segment, revision, headerSize, headerCRC,
                                                                        actualSize, actualCRC);
        if (actualCRC != headerCRC || actualSize == headerSize)
            return kNotDone;
        if (checkOnly)
            return kArchiveOK;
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

int CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision(const CKRString& archiveDirectory, const CKRString& fileName,
                                                       const CKRString& version, bool repair)
{
    try {
        // One lock around both listings and the rewrite: a save commits its
        // data file before its info file, and holds the lock in between.
        CArchiveFileOperation operation(*this);
        if ((repair ? operation.BeginWrite(archiveDirectory, fileName,
                                           "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision", kNotDone)
                    : operation.Begin(archiveDirectory, fileName)) != kArchiveOK)
            return kNotDone;
        // Only what the ".info" was read to lack is an orphan. A ".info"
        // that is missing, cannot be read or is damaged says nothing; one
        // that lists no revision at all is damaged too (every archived
        // file has its first revision).
        if (m_infoFile->getAvailableRevisions(fileName, operation.Path()) != kArchiveOK)
            return kNotDone;
        const CKRStringList* listed = m_infoFile->getVersionList();
        if (listed == nullptr || listed->GetCount() == 0 || listed->IsStringInList(version, false))
            return kNotDone;
        m_dataFile->getAvailableRevisions(fileName, operation.Path());
        const CKRStringList* stored = m_dataFile->getVersionList();
        const CKRString dataFilePath = m_dataFile->segmentPath();
        if (stored == nullptr || dataFilePath.IsEmpty())
            return kNotDone;
        // Only a record the data file still lists is an orphan: for a
        // revision in neither file the caller's reference has nothing behind
        // it at all, and the caller must not take it for a hidden orphan.
        if (!stored->IsStringInList(version, false))
            return kNotDone;
        // An analysis answers as the repair would: a record whose opening
        // is not as a save writes it is not hidden, so no analysis asks for
        // a repair that leaves it.
        return hideDataFileRecord(dataFilePath, version, !repair);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}

int CSCMArchiveObjMgr::isDataFileRecordWhole(const CKRString& archiveDirectory, const CKRString& fileName,
                                             const CKRString& version)
{
    try {
        CArchiveFileOperation operation(*this);
        if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
            return kNotDone;
        CKRString dataFilePath = operation.Path();
        dataFilePath += fileName;
        CKRStringList versions;
        CAdvDynamicArray segments(4);
        if (CSCMArchiveDataFile::getListsOfVersionsAndOffsets(dataFilePath, &versions, nullptr, &segments, nullptr,
                                                              nullptr) != kArchiveOK)
            return kNotDone;
        unsigned int index = 0;
        for (unsigned int i = 1; i <= versions.GetCount() && index == 0; ++i)
            if (versions.GetStringAt(i)->Compare(version) == 0)
                index = i;
        uint32_t segment = 0;
        if (index == 0 || !segments.FetchItemAt(index, &segment))
            return kNotDone;
        unsigned int headerSize = 0, headerCRC = 0;
        unsigned int actualSize = UINT32_MAX, actualCRC = 0;  // unmeasured: a header without its end
        if (CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(ArchiveSegmentPath(dataFilePath, segment),
                                                                           version, headerSize, headerCRC, actualSize,
                                                                           actualCRC) != kArchiveOK)
            return kNotDone;
        return actualSize != UINT32_MAX && actualSize == headerSize && actualCRC == headerCRC ? 1 : 0;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::isDataFileRecordWhole", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}

int CSCMArchiveObjMgr::removeAbandonedWorkFiles(const CKRString& archiveDirectory, bool checkOnly,
                                                CKRStringList& found,
                                                std::vector<std::pair<CKRString, int>>* notRemoved)
{
    try {
        if (!usable())
            return 0;
        CKRString directory = m_databaseDirectory;
        addToPath(directory, archiveDirectory);
        CKRStringList listing;
        GetFileListForDirectory(directory, listing, nullptr);
        std::unordered_set<std::string> names;
        for (unsigned int i = 1; i <= listing.GetCount(); ++i) {
            const CKRString& name = *listing.GetStringAt(i);
            names.insert(std::string(name.GetSafeStringPtr(), name.GetLength()));
        }
        CKRString folder(directory);
        folder += "/";
        const CArchiveWorkFileNames work(folder, names);
        int count = 0;
        for (const auto& [owner, leftovers] : work.ByOwner()) {
            // Under the archived file's lock: a writer that is alive holds
            // it while its work files exist, and they are none of ours.
            CArchiveFileOperation operation(*this);
            const CKRString ownerName(CKRString::kConstructUTF8, owner.data(), static_cast<unsigned int>(owner.size()));
            if ((checkOnly ? operation.Begin(archiveDirectory, ownerName)
                           : operation.BeginWrite(archiveDirectory, ownerName,
                                                  "CSCMArchiveObjMgr::removeAbandonedWorkFiles", kNotDone)) != kArchiveOK)
                continue;
            for (const std::string& leftover : leftovers) {
                const CKRString name(CKRString::kConstructUTF8, leftover.data(),
                                     static_cast<unsigned int>(leftover.size()));
                CKRString path = directory;
                addToPath(path, name);
                // Only what is there (a writer may have finished since the
                // listing) and, in repair, what was really removed counts.
                struct stat status {};
                if (::lstat(path.GetSafeStringPtr(), &status) != 0)
                    continue;
                if (!checkOnly && !RemoveArchiveFile(path)) {
                    const int error = errno;
                    // Gone all the same (its writer removed it first): nothing is left.
                    if (notRemoved != nullptr && ::lstat(path.GetSafeStringPtr(), &status) == 0)
                        notRemoved->emplace_back(name, error);
                    continue;
                }
                found.AddStringToList(name);
                ++count;
            }
        }
        return count;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::removeAbandonedWorkFiles", kNotDone, nullptr, nullptr);
        return 0;
    }
}

namespace {

// Where the records of the open data file segment (info: the revision
// blocks of the open ".info") end; see FindArchiveRecordsEnd and
// FindArchiveInfoBlocksEnd.
uint64_t RecordsEnd(CKRFile& file, bool info)
{
    CKRBuffer storage;
    CArchiveScanWindow window(file, storage, ArchiveScanBlockSize(file.GetLength(), 20, 4096 + 64));
    if (!window.Valid())
        return 0;
    return info ? FindArchiveInfoBlocksEnd(window) : FindArchiveRecordsEnd(window);
}

// Replaces the archive file at path by its first `end` bytes through a work
// copy.
bool CutArchiveFile(CKRFile& source, const CKRString& path, uint64_t end)
{
    CKRString workPath = path;
    workPath += ".work";
    CKRFile work(workPath);
    std::string buffer(kCopyBlock, '\0');
    const bool copied = CreateArchiveWorkFile(work) && source.SeekToBegin() &&
                        CopyArchiveBytes(source, end, work, buffer.data(), kCopyBlock);
    work.Close();
    return InstallRewrittenSegment(workPath, path, copied, "CSCMArchiveObjMgr::checkBytesAfterLastRecords");
}

// Adds to bytes what the open archive file at path holds after its records
// (info: its revision blocks), measured in 64 bits; a file whose last
// record cannot be told is not judged. With repair they are cut. Bytes that
// are not all zeros may be records the walker could not frame: they are
// never cut, and the result is false, as it is when a cut fails. After the
// blocks of an info file only zeros are counted: other bytes there belong
// to no block, which the header line check reports.
bool CheckBytesAfterRecords(CKRFile& file, const CKRString& path, bool info, bool repair, uint64_t& bytes)
{
    const uint64_t end = RecordsEnd(file, info);
    const uint64_t size = file.GetLength();
    if (end == 0 || size <= end)
        return true;
    const bool zeros = file.OnlyZerosFrom(end);
    if (info && !zeros)
        return true;
    bytes += size - end;
    return zeros && (!repair || CutArchiveFile(file, path, end));
}

}  // namespace

int CSCMArchiveObjMgr::checkBytesAfterLastRecords(const CKRString& archiveDirectory, const CKRString& fileName,
                                                  bool repair, uint64_t& bytes, uint64_t* infoBytes)
{
    bytes = 0;
    if (infoBytes != nullptr)
        *infoBytes = 0;
    try {
        CArchiveFileOperation operation(*this);
        if ((repair ? operation.BeginWrite(archiveDirectory, fileName, "CSCMArchiveObjMgr::checkBytesAfterLastRecords",
                                           kNotDone)
                    : operation.Begin(archiveDirectory, fileName)) != kArchiveOK)
            return kNotDone;
        CKRString dataPath = operation.Path();
        dataPath += fileName;
        int result = kArchiveOK;
        if (infoBytes != nullptr) {
            CKRString infoPath = dataPath;
            infoPath += krstrINFO_SUFFIX();
            CKRFile info(infoPath);
            if (!OpenArchiveFileReadOnly(info) || !CheckBytesAfterRecords(info, infoPath, true, repair, *infoBytes))
                result = kNotDone;
        }
        for (unsigned int number = 0;; ++number) {
            const CKRString segment = ArchiveSegmentPath(dataPath, number);
            CKRFile file(segment);
            if (!OpenArchiveFileReadOnly(file))
                return number == 0 ? kNotDone : result;
            if (!CheckBytesAfterRecords(file, segment, false, repair, bytes))
                result = kNotDone;
        }
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::checkBytesAfterLastRecords", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}

int CSCMArchiveObjMgr::createStubbedArchiveObjectForReferencedVersions(const CKRString& archiveDirectory,
                                                                       const CKRString& fileName,
                                                                       const CKRStringList& versions,
                                                                       const CKRStringList& repositoryVersions,
                                                                       CKRString& contentPath)
{
    CKRFile emptyContent{CKRString()};
    try {
        CKRStringList listed;
        getAvailableVersions(archiveDirectory, fileName, listed);
        const CKRString directory = m_linkTarget.IsEmpty() ? archiveDirectory : m_linkTarget;
        CKRFile givenContent(contentPath);
        CKRFile* content = &givenContent;
        if (!kr_access(contentPath, 'f', nullptr)) {
            if (!emptyContent.CreateTempFile(nullptr))
                return kNotDone;
            content = &emptyContent;
        }
        const auto saveStub = [&](const CKRString& version, const CKRString& repositoryVersion, int flags) {
            m_infoFile->setRepoVersionNum(repositoryVersion);
            return saveFileVersion(directory, fileName, version, *content, flags, CKRString(), CKRString(), CKRString(),
                                   1, nullptr, false, nullptr);
        };
        const CKRString first("1.0");
        int saved = kArchiveOK;
        if (!listed.IsStringInList(first, false)) {
            saved = saveStub(first, CKRString("1"), -1);
            listed.AddStringToList(first);
        }
        for (unsigned int i = 1; i <= versions.GetCount() && saved == kArchiveOK; ++i) {
            const CKRString* version = versions.GetStringAt(i);
            const CKRString* repositoryVersion = repositoryVersions.GetStringAt(i);
            if (version == nullptr || listed.IsStringInList(*version, false))
                continue;
            saved = saveStub(*version, repositoryVersion != nullptr ? *repositoryVersion : CKRString(), -2);
        }
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::createStubbedArchiveObjectForReferencedVersions", kNotDone,
                               nullptr, nullptr);
    }
    emptyContent.Remove();
    return kNotDone;
}

int CSCMArchiveObjMgr::recoverInfoFileEntryFromDeltaFile(const CKRString&, const CKRString&, const CKRString&,
                                                         const CKRString&, bool)
{
    return kNotDone;
}

int CSCMArchiveObjMgr::hideDataFileRecord(const CKRString& dataFilePath, const CKRString& version, bool checkOnly)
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
        if (checkOnly)
            return kArchiveOK;

        // A patched copy of the segment replaces it whole.
        workPath = segment;
        workPath += ".work";
        CKRFile work(workPath);
        std::string buffer(kCopyBlock, '\0');
        const uint64_t key = uint64_t(offset) + kMarkerLineLength + kHiddenKeyOffset;
        const uint64_t length = source.GetLength();
        const bool copied = CreateArchiveWorkFile(work) && source.SeekTo(0) &&
                            CopyArchiveBytes(source, key, work, buffer.data(), kCopyBlock) &&
                            work.Write(kHiddenKeyText, 3) == 3 && source.SeekToOffset(key + 3) &&
                            CopyArchiveBytes(source, length - key - 3, work, buffer.data(), kCopyBlock);
        work.Close();
        source.Close();
        return InstallRewrittenSegment(workPath, segment, copied, "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision")
                   ? kArchiveOK
                   : kNotDone;
    } catch (...) {
        if (!workPath.IsEmpty())
            kr_remove(workPath);
        LogMessageForException(1, "CSCMArchiveObjMgr::removeOrphanedDeltaFileRevision", kNotDone, nullptr, nullptr);
        return kNotDone;
    }
}
