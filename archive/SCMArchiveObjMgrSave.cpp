// CSCMArchiveObjMgr::saveFileVersion: storing a new revision of an archived
// file. An existing file's revision is stored as a delta against the base
// of its line (the revision stored whole that its parent's delta is based
// on), or whole when the delta would be more than three quarters of the
// base; a new file's first revision is stored whole. The info header and
// the data record go to work copies, which are committed together (the
// data file first) or moved into the pending directory of a commit
// session.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileOperation.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "DeltaFiles.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"
#include "VKDateTime.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// Contents up to these sizes are held in memory while they are stored.
constexpr uint64_t kLargestMemoryWorkFile = 0x20000;
constexpr uint64_t kLargestMemoryStrippedCopy = 0x1FFFF;
constexpr uint64_t kLargestArchivedFile = 0x7FFFFFFF;
constexpr unsigned int kMemoryFileSlack = 1024;
// A delta is kept while it is at most three quarters of its base.
constexpr uint64_t kDeltaShareNumerator = 3;
constexpr uint64_t kDeltaShareDenominator = 4;
// Version flag bit 1: the revision is stored whole.
constexpr int kStoreWhole = 2;

bool IsTextType(int fileType)
{
    return fileType == kFileTypeASCII || fileType == kFileTypeUTF8;
}

bool IsNewFile(int versionFlags)
{
    return versionFlags == -1 || versionFlags == -2;
}

// The length of a file in 64 bits (a disk file's size as it stands).
uint64_t ContentLength(CKRFile& file)
{
    struct stat status {};
    if (!file.IsMemFile() && ::stat(file.GetFileName().GetSafeStringPtr(), &status) == 0)
        return static_cast<uint64_t>(status.st_size);
    return file.GetLength();
}

// A memory file grown for length bytes, or a new temporary file in the work
// directory; null when no temporary could be made.
std::unique_ptr<CKRFile> MakeHolder(uint64_t length, uint64_t largestInMemory, const CKRString& workDirectory)
{
    if (length <= largestInMemory) {
        auto memory = std::make_unique<CKRMemFile>();
        memory->GrowTo(static_cast<unsigned int>(length + kMemoryFileSlack));
        return memory;
    }
    auto file = std::make_unique<CKRFile>(CKRString());
    if (!file->CreateTempFile(workDirectory))
        return nullptr;
    return file;
}

void Discard(std::unique_ptr<CKRFile>& file)
{
    if (file) {
        file->Close();
        file->Remove();
        file.reset();
    }
}

// One save: its inputs, its temporaries (removed when it ends, whatever
// happened) and its steps.
class CArchiveSave
{
public:
    struct Request
    {
        const CKRString& fileName;
        const CKRString& parentVersion;
        CKRFile& content;
        int versionFlags;
        const CKRString& author;
        const CKRString& label;
        const CKRString& comment;
        bool allowIdentical;
        bool labelMayMove;
        CSCMArchiveObjMgrCommitSession* session;
    };

    CArchiveSave(CSCMArchiveObjMgr& manager, const Request& request, const CKRString& archivePath, double date)
        : m_manager(manager), m_info(*manager.getInfoFile()), m_data(*manager.getDataFile()), m_request(request),
          m_workingPath(archivePath), m_date(date)
    {
        // A file that already waits in the session is saved over its
        // pending copies.
        m_pending = request.session != nullptr && request.session->GetIndexOfPendingCommit(archivePath, request.fileName) != 0;
        if (m_pending) {
            m_workingPath += "~pending/";
            m_heldInfo = &request.session->KeptPendingInfo();
            m_heldData = &request.session->KeptPendingData();
        }
        // Only what this save's own Refresh found stands for a look at
        // the pending copies.
        m_heldInfo->Uncheck();
        m_heldData->Uncheck();
    }
    ~CArchiveSave()
    {
        m_heldInfo->Uncheck();
        m_heldData->Uncheck();
        Discard(m_base);
        Discard(m_stripped);
        Discard(m_work);
    }
    CArchiveSave(const CArchiveSave&) = delete;
    CArchiveSave& operator=(const CArchiveSave&) = delete;

    int Run()
    {
        const uint64_t length = ContentLength(m_request.content);
        m_info.m_fileSize = static_cast<uint32_t>(length);
        if (length > kLargestArchivedFile) {
            LogArchiveMessage(2, kArchiveFileTooLarge, "CSCMArchiveObjMgr::saveFileVersion : File too large for archive.");
            return kArchiveFileTooLarge;
        }
        m_work = MakeHolder(length, kLargestMemoryWorkFile, m_manager.getWorkDirectory());
        if (!m_work)
            return kArchiveCommitFailed;
        m_stored = m_work.get();
        int result = IsNewFile(m_request.versionFlags) ? PrepareNewFile() : PrepareRevision(length);
        if (result != kArchiveOK)
            return result;
        Record();
        result = Write();
        if (result == kArchiveOK)
            result = Commit();
        if (result != kArchiveOK) {
            // What a failed save leaves of the pending copies is read again.
            m_heldInfo->Forget();
            m_heldData->Forget();
        }
        return result;
    }

private:
    // Strips the text's keywords into output (crc1: without the history
    // entries, crc2: with them, crc3: its text CRC).
    int StripText(CKRFile& output, unsigned int& crc1, unsigned int& crc2, unsigned int& crc3)
    {
        m_data.m_archiveDate = m_info.m_archiveDate;
        m_data.setComment(m_request.comment);
        m_data.makeCommentSafeForParser();
        m_data.setAuthor(m_request.author);
        return m_data.stripKeyWords(m_request.content, true, output, crc1, crc2, &crc3);
    }

    void SetStoredCRCs(CKRFile& stored, unsigned int crc2, unsigned int crc3)
    {
        if (crc2 != 0) {
            m_info.m_fileCRC = crc2;
            m_info.m_textCRC = crc3;
        } else {
            m_info.setFileCRC(stored);
            m_info.m_textCRC = 0;
        }
    }

    int PrepareNewFile()
    {
        CKRString dataPath = m_workingPath;
        dataPath += m_request.fileName;
        if (m_request.versionFlags == -1 && kr_access(dataPath, 'f', nullptr))
            return kArchiveNameTaken;
        m_info.setParentRevisionNum(CKRString(cszFirstParent));
        m_info.setAvailableBranchNum(CKRString("1"));
        // A new file has no original name of its own: one the manager read
        // from another file's info is never written into this one's.
        m_info.m_originalName.Empty();
        m_info.m_fileType = kFileTypeUndetermined;
        const int type = m_info.determineFileType(m_request.content, m_manager.getAddTextAsUTF8());
        if (type < 0)
            return type;
        unsigned int crc1 = 0, crc2 = 0, crc3 = 0;
        if (IsTextType(type)) {
            m_info.m_deltaFlags = (m_info.m_deltaFlags & ~1u) | (m_manager.getCRLFTextFlag() ? 1u : 0u);
            const int stripped = StripText(*m_work, crc1, crc2, crc3);
            if (stripped != kArchiveOK)
                return stripped;
        } else {
            m_info.m_deltaFlags &= ~1u;
            if (!m_work->CreateFromFile(m_request.content, &crc2))
                return kArchiveCommitFailed;
        }
        m_info.m_fileSize = m_work->GetLength();
        SetStoredCRCs(*m_work, crc2, crc3);
        return dehydrateFiles(*m_work, nullptr, nullptr, type, m_manager.getCompressionLevel(), m_manager.getWorkDirectory());
    }

    int PrepareRevision(uint64_t length)
    {
        // The parent's header, read with objects of its own.
        CSCMArchiveInfoFile parent;
        CSCMArchiveDataFile parentData(&parent);
        parent.setRevisionNum(m_request.parentVersion);
        parent.m_keywordFlag = 1;
        // A save over pending copies takes each of them from the bytes
        // the session kept of the last save's appends while the file still
        // shows the status those appends left, else reads it once; those
        // bytes serve the parent's header and base, the recorded revisions
        // and the revision list.
        CKRString dataPath = m_workingPath;
        dataPath += m_request.fileName;
        if (m_pending) {
            CKRString infoPath = dataPath;
            infoPath += ".info";
            m_heldInfo->Refresh(infoPath);
        }
        int result = parent.getRevisionFrom(*m_heldInfo, m_request.fileName, m_workingPath);
        if (result != kArchiveOK)
            return result;
        if (m_pending)
            m_heldData->Refresh(ArchiveSegmentPath(dataPath, parent.m_versionIndex));
        parentData.readSegmentFrom(m_heldData);
        m_info.m_fileType = parent.m_fileType;
        m_info.m_nextBranchNum = parent.m_nextBranchNum;
        // A data file segment this save starts takes the original name of
        // the file's own info (the writer drops one that is not text).
        m_info.m_originalName = parent.m_originalName;
        // The base of the new revision: the parent's base, or the parent
        // itself when it is the first revision.
        const CKRString base = parent.m_parentRevisionNum.Compare(cszFirstParent) != 0 ? parent.m_parentRevisionNum
                                                                                       : m_request.parentVersion;
        unsigned int crc1 = 0, crc2 = 0, crc3 = 0;
        m_toStore = &m_request.content;
        if (IsTextType(m_info.m_fileType)) {
            m_info.m_deltaFlags = (m_info.m_deltaFlags & ~1u) | (parent.m_deltaFlags & 1u);
            m_stripped = MakeHolder(length, kLargestMemoryStrippedCopy, m_manager.getWorkDirectory());
            if (!m_stripped)
                return kArchiveCommitFailed;
            result = StripText(*m_stripped, crc1, crc2, crc3);
            if (result != kArchiveOK)
                return result;
            m_toStore = m_stripped.get();
        }
        SetStoredCRCs(*m_toStore, crc2, crc3);
        const unsigned int compared = crc1 != 0 ? crc1 : m_info.m_fileCRC;
        if (!m_request.allowIdentical && compared == parent.m_fileCRC)
            return kArchiveUnchanged;
        m_info.m_fileSize = m_toStore->GetLength();

        // The base is rebuilt in memory when the revisions beside it are
        // small enough to be held there, else into a work file.
        m_base = MakeHolder(std::max<uint64_t>(length, parent.m_fileSize), kLargestMemoryWorkFile,
                            m_manager.getWorkDirectory());
        if (!m_base)
            return kArchiveCommitFailed;
        parent.m_newRevisionNum.Empty();
        parentData.m_newRevisionNum.Empty();
        unsigned int baseCRC = 0;
        result = parentData.getRevision(m_request.fileName, m_manager.getWorkDirectory(), m_workingPath, *m_base, baseCRC, true);
        if (result != kArchiveOK)
            return result;
        result = dehydrateFiles(*m_base, m_toStore, m_work.get(), m_info.m_fileType, m_manager.getCompressionLevel(),
                                m_manager.getWorkDirectory());
        if (result != kArchiveOK)
            return result;
        result = ChooseWholeCopy();
        Discard(m_base);
        m_info.setParentRevisionNum(base);
        return result;
    }

    // A delta of more than three quarters of its base, or one the caller
    // does not want, gives way to the whole revision, compressed.
    int ChooseWholeCopy()
    {
        // The ratio of an empty base counts as 0.
        const uint64_t deltaLength = m_work->GetLength();
        const uint64_t baseLength = m_base->GetLength();
        const bool tooLarge = baseLength != 0 && deltaLength * kDeltaShareDenominator > baseLength * kDeltaShareNumerator;
        if (!tooLarge && (m_request.versionFlags & kStoreWhole) == 0)
            return kArchiveOK;
        m_request.versionFlags |= kStoreWhole;
        Discard(m_work);
        m_stored = m_toStore;
        return dehydrateFiles(*m_stored, nullptr, nullptr, m_info.m_fileType, m_manager.getCompressionLevel(),
                              m_manager.getWorkDirectory());
    }

    void Record()
    {
        m_info.m_deltaSize = m_stored->GetLength();
        m_info.setLabel(m_request.label);
        m_info.makeLabelSafeForParser();
        m_info.m_labelMayMove = m_request.labelMayMove;
        m_info.setRevisionNum(m_request.parentVersion);
        m_info.m_newRevisionNum.Empty();
        m_info.setPreviousRevisionNum(m_request.parentVersion);
        m_info.m_newVersionFlags = m_request.versionFlags;
        m_info.setAuthor(m_request.author);
        m_info.setComment(m_request.comment);
        m_info.makeCommentSafeForParser();
        m_info.m_archiveDate = m_date;
        m_info.m_actionDate = m_date;
        m_info.m_clientDate = m_manager.m_clientDate != 0 ? m_manager.m_clientDate : m_date;
    }

    int Write()
    {
        // Numbers of records already in the data file (left by a save that
        // crashed between its two commits) are not given out again.
        CKRString dataPath = m_workingPath;
        dataPath += m_request.fileName;
        m_info.m_recordedVersions.EmptyListAndDeleteContents();
        CSCMArchiveDataFile::getListsOfVersionsAndOffsets(dataPath, &m_info.m_recordedVersions, nullptr, nullptr,
                                                          nullptr, nullptr, m_heldData);
        // The file's pending copies of a session are appended to where
        // they are: no reader sees them, and a crash before the session's
        // commit discards them.
        int result = m_info.saveRevision(m_request.fileName, m_workingPath, *m_stored, m_pending, m_heldInfo, m_heldData);
        if (result != kArchiveOK)
            return result;
        result = m_pending ? m_data.appendRevisionInPlace(m_request.fileName, m_workingPath, *m_stored, m_heldData)
                           : m_data.saveRevision(m_request.fileName, m_workingPath, *m_stored);
        if (result != kArchiveOK)
            return Revert(result);
        if (m_info.m_parentRevisionNum.Compare(cszFirstParent) != 0 &&
            (SavedSize(m_info, *m_heldInfo) == 0 || SavedSize(m_data, *m_heldData) == 0)) {
            LogArchiveMessage(2, kArchiveSavedFileEmpty,
                              "CSCMArchiveObjMgr::saveFileVersion : Failed to create file or database filesize limit reached.");
            return Revert(kArchiveSavedFileEmpty);
        }
        return kArchiveOK;
    }

    // The size of the file a writer saved to: from the status its appends
    // left in held when it kept held in step, else from the disk.
    static uint64_t SavedSize(CSCMArchiveObj& file, const SArchiveHeldFile& held)
    {
        return held.Holds(file.m_workFile) ? static_cast<uint64_t>(held.status.st_size) : file.getSavedFileSize();
    }

    int Commit()
    {
        int result;
        if (m_request.session != nullptr && !m_pending) {
            const int segment = static_cast<int>(m_info.m_versionIndex);
            result = m_request.session->AddPendingCommit(m_workingPath, m_request.fileName, segment);
            if (result == kArchiveOK)
                result = m_info.qpendingRevision(m_request.fileName, m_workingPath);
            if (result == kArchiveOK)
                result = m_data.qpendingRevision(m_request.fileName, m_workingPath, segment);
            return result == kArchiveOK ? kArchiveOK : Revert(result);
        }
        // The record before its header: a crash between the two leaves a
        // record no header names, never a header without its record.
        result = m_data.commitRevision();
        if (result == kArchiveOK)
            result = m_info.commitRevision();
        if (result != kArchiveOK)
            return Revert(kArchiveCommitFailed);
        m_info.removeBackupFile();
        m_data.removeBackupFile();
        return kArchiveOK;
    }

    int Revert(int result)
    {
        m_info.revertRevision();
        m_data.revertRevision();
        return result;
    }

    CSCMArchiveObjMgr& m_manager;
    CSCMArchiveInfoFile& m_info;
    CSCMArchiveDataFile& m_data;
    Request m_request;
    CKRString m_workingPath;              // the archive path, or its pending folder
    double m_date;                        // archive and action date
    bool m_pending = false;               // the file waits in the session already
    std::unique_ptr<CKRFile> m_work;      // the new file's copy, or the delta
    std::unique_ptr<CKRFile> m_stripped;  // the text with its keywords collapsed
    std::unique_ptr<CKRFile> m_base;      // the base the delta is made against
    CKRFile* m_toStore = nullptr;         // the content or its stripped copy
    CKRFile* m_stored = nullptr;          // what is stored: m_work, or m_toStore whole
    SArchiveHeldFile m_ownInfo;           // m_heldInfo and m_heldData outside a session's pending copies
    SArchiveHeldFile m_ownData;
    SArchiveHeldFile* m_heldInfo = &m_ownInfo;  // the pending info copy, read once or kept by the session
    SArchiveHeldFile* m_heldData = &m_ownData;  // the pending data segment, the same
};

}  // namespace

int CSCMArchiveObjMgr::saveFileVersion(const CKRString& archiveDirectory, const CKRString& fileName,
                                       const CKRString& parentVersion, CKRFile& content, int versionFlags,
                                       const CKRString& author, const CKRString& label, const CKRString& comment,
                                       int allowIdentical, const CVKDateTime* date, bool labelMayMove,
                                       CSCMArchiveObjMgrCommitSession* session)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    try {
        m_linkTarget.Empty();
        if (parentVersion.Compare(cszFirstParent) == 0 && verifyArchiveLinkFile(archiveDirectory, fileName, 1, 0) == kArchiveNameTaken)
            return kArchiveNameTaken;
        CArchiveFileOperation operation(*this);
        const int begun = operation.BeginWrite(archiveDirectory, fileName, "CSCMArchiveObjMgr::saveFileVersion",
                                               kArchiveCommitFailed, true);
        if (begun != kArchiveOK)
            return begun;
        const double when = date != nullptr ? date->GetSeconds() : CVKDateTime(kDateTimeNowGMT).GetSeconds();
        m_infoFile->m_archiveDate = when;
        const CArchiveSave::Request request{fileName, parentVersion, content, versionFlags, author, label, comment,
                                            allowIdentical != 0, labelMayMove, session};
        CArchiveSave save(*this, request, operation.Path(), when);
        return save.Run();
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::saveFileVersion", kArchiveCommitFailed, nullptr, nullptr);
        return kArchiveCommitFailed;
    }
}
