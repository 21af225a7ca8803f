// CSCMArchiveObjMgr: retrieving a revision, the marks of the next save or
// update, recording them on an existing revision, and the comparison of
// two revisions' CRCs.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileOperation.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMEventList.h"
#include "VKDateTime.h"

void CSCMArchiveObjMgr::prepareRevisionRead(const CKRString& revision)
{
    m_infoFile->m_newRevisionNum.Empty();
    m_dataFile->m_newRevisionNum.Empty();
    delete m_infoFile->m_versions;
    m_infoFile->m_versions = nullptr;
    delete m_infoFile->m_events;
    m_infoFile->m_events = nullptr;
    // The data object adds the action of every record it parses: kept
    // from one retrieval to the next, the list would grow without bound.
    delete m_dataFile->m_events;
    m_dataFile->m_events = nullptr;
    m_infoFile->setRevisionNum(revision);
}

int CSCMArchiveObjMgr::getFileVersion(const CKRString& archiveDirectory, const CKRString& fileName,
                                      const CKRString& version, CKRFile& output, unsigned int& crc)
{
    CArchiveFileOperation operation(*this);
    int result = operation.Begin(archiveDirectory, fileName, m_retrievalsUnderHeldLock);
    if (result != kArchiveOK)
        return result;
    prepareRevisionRead(version);
    m_lastReadDirectory = archiveDirectory;
    m_lastReadFileName = fileName;
    // Under a lock held across retrievals the info file and the data
    // segment are read once, and again only when they change.
    m_dataFile->keepSegmentRead(m_retrievalsUnderHeldLock);
    result = m_retrievalsUnderHeldLock ? m_infoFile->getRevisionFromKeptBytes(fileName, operation.Path())
                                       : m_infoFile->getRevision(fileName, CKRString(), operation.Path());
    if (result == kArchiveOK) {
        // The work folder is looked for only by a retrieval that may make
        // a temporary file there.
        const CKRString temporaries =
            m_dataFile->retrievalMayUseWorkDirectory(output) ? getRetrievalDirectory() : CKRString();
        result = m_dataFile->getRevision(fileName, temporaries, operation.Path(), output, crc, false);
    }
    m_infoFile->m_headerOnly = false;
    return result;
}

int CSCMArchiveObjMgr::holdArchiveObjectLockForRetrievals(const CKRString& archiveDirectory,
                                                          const CKRString& fileName)
{
    CArchiveFileOperation operation(*this);
    const int begun = operation.Begin(archiveDirectory, fileName);
    if (begun != kArchiveOK)
        return begun;
    operation.Keep();
    m_retrievalsUnderHeldLock = true;
    // Each retrieval checks the status of the info file and the data
    // segment it keeps at this path: the file is still there, and no
    // share needs to be looked for again.
    if (m_linkTarget.IsEmpty())
        m_heldRetrievalPath = operation.Path();
    return kArchiveOK;
}

bool CSCMArchiveObjMgr::getHeldRetrievalPath(const CKRString& archiveDirectory, const CKRString& fileName,
                                             CKRString& path) const
{
    if (!m_retrievalsUnderHeldLock || m_heldRetrievalPath.IsEmpty() ||
        m_heldLockPath.Compare(archiveObjectLockPath(archiveDirectory, fileName)) != 0)
        return false;
    path = m_heldRetrievalPath;
    return true;
}

int CSCMArchiveObjMgr::getFileVersion(const CKRString& archiveDirectory, const CKRString& fileName,
                                      const CKRString& version, const CKRString& outputPath)
{
    CKRFile output(outputPath);
    unsigned int crc = 0;
    return getFileVersion(archiveDirectory, fileName, version, output, crc);
}

int CSCMArchiveObjMgr::getRebuiltRevisionSize(const CKRString& archiveDirectory, const CKRString& fileName,
                                              const CKRString& version, uint32_t& size)
{
    // Rebuilt into a temporary file: a revision of any size costs no memory.
    CKRString directory;
    CKRFile::GetTempDirectoryPath(directory);
    CKRFile output{CKRString()};
    if (!output.CreateTempFile(directory))
        return kArchiveNoMemory;
    unsigned int crc = 0;
    int result = getFileVersion(archiveDirectory, fileName, version, output, crc);
    if (result == kArchiveOK) {
        size = m_infoFile->m_fileSize;
    } else if (result == kArchiveFileSizeMismatch) {
        // Only the recorded size disagrees: the bytes rebuilt are the
        // revision when they have the CRC its header records.
        if (output.GetCRC32(false, nullptr, nullptr) == m_infoFile->m_fileCRC) {
            size = output.GetLength();
            result = kArchiveOK;
        }
    }
    output.Remove();
    return result;
}

int CSCMArchiveObjMgr::addComment(const CKRString& comment)
{
    return m_infoFile != nullptr ? m_infoFile->addComment(comment) : kArchiveOK;
}

int CSCMArchiveObjMgr::addLabel(const CKRString& label)
{
    return m_infoFile != nullptr ? m_infoFile->addLabel(label) : kArchiveOK;
}

int CSCMArchiveObjMgr::deleteLabel(const CKRString& label)
{
    return m_infoFile != nullptr ? m_infoFile->deleteLabel(label) : kArchiveOK;
}

int CSCMArchiveObjMgr::addAction(int action)
{
    return m_infoFile != nullptr ? m_infoFile->addAction(action) : kArchiveOK;
}

int CSCMArchiveObjMgr::setActionBranchName(const CKRString& name)
{
    if (m_infoFile != nullptr)
        m_infoFile->m_actionBranchName = name;
    return kArchiveOK;
}

int CSCMArchiveObjMgr::setActionBranchVersion(const CKRString& version)
{
    if (m_infoFile != nullptr)
        m_infoFile->m_actionBranchVersion = version;
    return kArchiveOK;
}

int CSCMArchiveObjMgr::setActionBranchAction(unsigned int action)
{
    if (m_infoFile != nullptr)
        m_infoFile->m_actionBranchAction = action;
    return kArchiveOK;
}

int CSCMArchiveObjMgr::setActionChangelistName(const CKRString& name)
{
    if (m_infoFile != nullptr)
        m_infoFile->m_changeListName = name;
    return kArchiveOK;
}

int CSCMArchiveObjMgr::setActionChangelistID(unsigned int id)
{
    if (m_infoFile != nullptr)
        m_infoFile->m_changeListID = static_cast<int32_t>(id);
    return kArchiveOK;
}

int CSCMArchiveObjMgr::updateSCMFileType(short scmFileType)
{
    // SCM types 2..6 are archive types 0..4.
    if (m_infoFile == nullptr || scmFileType < eSCMFileTypeText || scmFileType > eSCMFileTypeUTF16Text)
        return kArchiveNothingDone;
    return m_infoFile->updateFileType(scmFileType - eSCMFileTypeText);
}

int CSCMArchiveObjMgr::updateRevision(const CKRString& archiveDirectory, const CKRString& fileName,
                                      const CKRString& version, const CKRString& author, int moveLabel)
{
    CArchiveFileOperation operation(*this);
    const int begun =
        operation.BeginWrite(archiveDirectory, fileName, "CSCMArchiveObjMgr::updateRevision", kArchiveCommitFailed);
    if (begun != kArchiveOK)
        return begun;
    m_infoFile->setRevisionNum(version);
    m_infoFile->m_newRevisionNum.Empty();
    m_infoFile->setAuthor(author);
    // An update made without a client date happens now.
    m_infoFile->m_actionDate = m_clientDate != 0 ? m_clientDate : CVKDateTime(kDateTimeNowGMT).GetSeconds();
    return m_infoFile->updateInformation(fileName, operation.Path(), moveLabel != 0);
}

bool CSCMArchiveObjMgr::areVersionCRCsIdentical(const CKRString& archiveDirectory, const CKRString& fileName,
                                                const CKRString& versionA, const CKRString& versionB,
                                                bool* crlfDiffers)
{
    if (versionA.Compare(versionB) == 0)
        return true;
    CArchiveFileOperation operation(*this);
    if (operation.Begin(archiveDirectory, fileName) != kArchiveOK)
        return false;
    m_infoFile->m_headerOnly = true;
    // A header that cannot be read leaves the values of an earlier read:
    // such a revision is never identical to another.
    prepareRevisionRead(versionA);
    const bool readA = m_infoFile->getRevision(fileName, CKRString(), operation.Path()) == kArchiveOK;
    const uint32_t crcA = m_infoFile->m_fileCRC;
    const uint32_t crlfA = m_infoFile->m_deltaFlags & 1u;
    prepareRevisionRead(versionB);
    const bool readB = readA && m_infoFile->getRevision(fileName, CKRString(), operation.Path()) == kArchiveOK;
    const uint32_t crcB = m_infoFile->m_fileCRC;
    const uint32_t crlfB = m_infoFile->m_deltaFlags & 1u;
    m_infoFile->m_headerOnly = false;
    prepareRevisionRead(versionB);
    if (!readB)
        return false;
    if (crlfDiffers != nullptr)
        *crlfDiffers = crlfA != crlfB;
    return crcA == crcB;
}
