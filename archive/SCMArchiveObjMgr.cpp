// CSCMArchiveObjMgr: construction, the file-type and line-end tables,
// archive paths and the resolution of shares.
#include "SCMArchiveObjMgr.h"

#include "ArchiveLog.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <cerrno>

namespace {

constexpr int kWorkDirectoryMode = 0770;
constexpr int16_t kCompressedLevel = 6;
// Shares of shares are followed at most this far.
constexpr int kMaxLinkDepth = 32;

bool EndsWithSeparator(const CKRString& text)
{
    const unsigned int length = text.GetLength();
    const char last = length > 0 ? text.GetSafeStringPtr()[length - 1] : '\0';
    return last == '/' || last == '\\';
}

bool BeginsWithSeparator(const CKRString& text)
{
    const char first = text.GetSafeStringPtr()[0];
    return first == '/' || first == '\\';
}

}  // namespace

CSCMArchiveObjMgr::CSCMArchiveObjMgr()
    : m_clientDate(0), m_repositoryCache(nullptr), m_heldLockDevice(0), m_heldLockInode(0), m_infoFile(nullptr),
      m_dataFile(nullptr), m_compressionLevel(0), m_crlfText(true), m_addTextAsUTF8(false)
{
}

CSCMArchiveObjMgr::CSCMArchiveObjMgr(const CKRString& databaseDirectory, const CKRString& applicationDirectory,
                                     bool compress, bool addTextAsUTF8)
    : m_clientDate(0), m_repositoryCache(nullptr), m_heldLockDevice(0), m_heldLockInode(0), m_infoFile(nullptr),
      m_dataFile(nullptr), m_compressionLevel(compress ? kCompressedLevel : 0), m_crlfText(false),
      m_addTextAsUTF8(addTextAsUTF8)
{
    m_infoFile = new CSCMArchiveInfoFile();
    m_dataFile = new CSCMArchiveDataFile(m_infoFile);
    m_applicationDirectory = applicationDirectory.IsEmpty() ? CKRString(".") : applicationDirectory;
    m_databaseDirectory = databaseDirectory.IsEmpty() ? CKRString(".") : databaseDirectory;
    if (EndsWithSeparator(m_databaseDirectory))
        m_databaseDirectory.TruncateAfterByte(m_databaseDirectory.GetLength() - 1);
    m_workDirectory = m_databaseDirectory;
    m_workDirectory += "/workDir/";
    if (kr_access(m_workDirectory, 'w', nullptr))
        return;
    if (!kr_mkdir(m_workDirectory, false) && errno != EEXIST && errno != EISDIR) {
        const int error = errno;
        LogArchiveMessage(1, error, "CSCMArchiveObjMgr::CSCMArchiveObjMgr - Could not create working directory %s - error = %d - %s",
                          m_workDirectory.GetSafeStringPtr(), error, ArchiveErrorText(error));
    }
    if (kr_chmod(m_workDirectory, kWorkDirectoryMode) != 0) {
        const int error = errno;
        LogArchiveMessage(1, error, "CSCMArchiveObjMgr::CSCMArchiveObjMgr - Could not chmod() working directory %s - error = %d - %s",
                          m_workDirectory.GetSafeStringPtr(), error, ArchiveErrorText(error));
        m_databaseDirectory.Empty();
    }
}

CSCMArchiveObjMgr::~CSCMArchiveObjMgr()
{
    delete m_dataFile;
    delete m_infoFile;
    releaseArchiveObjectLock();
}

short CSCMArchiveObjMgr::getSCMFileType(int archiveType)
{
    // Archive types 0..4 are SCM types 2..6.
    return archiveType >= kFileTypeASCII && archiveType <= kFileTypeUTF16 ? static_cast<short>(archiveType + 2) : 0;
}

short CSCMArchiveObjMgr::getSCMFileType() const
{
    return m_infoFile != nullptr ? getSCMFileType(m_infoFile->m_fileType) : 0;
}

void CSCMArchiveObjMgr::setDestinationFileFormat(int eolFormat)
{
    if (m_infoFile == nullptr)
        return;
    // 0..2 CR LF, LF, CR; 3..5 the same with an extra final line end.
    const bool known = eolFormat >= 0 && eolFormat <= 5;
    m_infoFile->m_lineEndKind = known ? eolFormat % 3 : 0;
    m_infoFile->m_extraLineEnd = known && eolFormat >= 3;
}

unsigned int CSCMArchiveObjMgr::getCurrentVersionCRC() const
{
    if (m_infoFile == nullptr)
        return 0;
    switch (m_infoFile->m_fileType) {
    case kFileTypeASCII:
    case kFileTypeUTF8:
        return m_infoFile->m_textCRC;
    case kFileTypeBinary:
    case kFileTypeMacCombined:
    case kFileTypeUTF16:
        return m_infoFile->m_fileCRC;
    default:
        return 0;
    }
}

void CSCMArchiveObjMgr::addToPath(CKRString& path, const CKRString& part)
{
    const bool pathEnds = EndsWithSeparator(path);
    const bool partBegins = !part.IsEmpty() && BeginsWithSeparator(part);
    if (pathEnds && partBegins)
        path.TruncateAfterByte(path.GetLength() - 1);
    else if (!pathEnds && !partBegins)
        path += "/";
    path += part;
}

int CSCMArchiveObjMgr::buildFullArchivePathStrWithCheckForLinkFile(const CKRString& archiveDirectory,
                                                                   const CKRString& fileName, CKRString& path)
{
    m_linkTarget.Empty();
    const int resolved = verifyArchiveLinkFile(archiveDirectory, fileName, 0, 0);
    if (resolved != kArchiveOK)
        return resolved;
    path = m_databaseDirectory;
    addToPath(path, m_linkTarget.IsEmpty() ? archiveDirectory : m_linkTarget);
    if (path.IsEmpty() || path.GetSafeStringPtr()[path.GetLength() - 1] != '/')
        path += "/";
    return kArchiveOK;
}

int CSCMArchiveObjMgr::verifyArchiveLinkFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                             int refuseLink, int following)
{
    return resolveLink(archiveDirectory, fileName, refuseLink != 0, following != 0, 0);
}

int CSCMArchiveObjMgr::resolveLink(const CKRString& archiveDirectory, const CKRString& fileName, bool refuseLink,
                                   bool following, int depth)
{
    const int absent = following ? kArchiveNothingDone : kArchiveOK;
    if (!m_linkTarget.IsEmpty())
        return kArchiveOK;
    CKRString dataPath = m_databaseDirectory;
    addToPath(dataPath, archiveDirectory);
    addToPath(dataPath, fileName);
    if (kr_access(dataPath, 'f', nullptr))
        return absent;
    CKRString linkPath = dataPath;
    linkPath += ".link";
    if (!kr_access(linkPath, 'f', nullptr))
        return absent;
    if (refuseLink)
        return kArchiveNameTaken;
    CKRString target;
    if (!target.LoadFromFile(linkPath)) {
        LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::verifyArchiveLinkFile - Could not open link file %s - error = %s",
                          linkPath.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveSourceUnopenable;
    }
    if (target.IsEmpty() || target.GetSafeStringPtr()[0] != '/')
        return absent;
    // A share of a share is followed to the last directory of the chain; a
    // chain that loops ends where the depth bound stops it.
    if (depth >= kMaxLinkDepth || resolveLink(target, fileName, false, true, depth + 1) != kArchiveOK)
        m_linkTarget = target;
    return kArchiveOK;
}

int CSCMArchiveObjMgr::beginLockedOperation(const CKRString& archiveDirectory, const CKRString& fileName,
                                            CKRString& archivePath, bool acceptHeld, bool* heldAlready)
{
    if (heldAlready != nullptr)
        *heldAlready = false;
    if (m_databaseDirectory.IsEmpty())
        return kArchiveNoDatabaseDirectory;
    int result = buildFullArchivePathStrWithCheckForLinkFile(archiveDirectory, fileName, archivePath);
    if (result != kArchiveOK)
        return result;
    result = getArchiveObjectLock(archiveDirectory, fileName);
    if (result == kArchiveLockHeldAlready && acceptHeld) {
        if (heldAlready != nullptr)
            *heldAlready = true;
        return kArchiveOK;
    }
    return result;
}

int CSCMArchiveObjMgr::readRevisionHeader(const CKRString& archivePath, const CKRString& fileName,
                                          const CKRString& version)
{
    m_infoFile->m_newRevisionNum.Empty();
    m_dataFile->m_newRevisionNum.Empty();
    delete m_infoFile->m_versions;
    m_infoFile->m_versions = nullptr;
    m_infoFile->setRevisionNum(version);
    return m_infoFile->getRevision(fileName, m_workDirectory, archivePath);
}
