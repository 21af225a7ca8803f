// CSCMArchiveInfoFile: names, reading a revision, the revision list and the
// text form of a new header block.
#include "SCMArchiveInfoFile.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderWriter.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRMemFile.h"
#include "KRStringList.h"

#include <cerrno>

namespace {

constexpr unsigned int kParseMargin = 50;
constexpr unsigned int kMinimumParseWindow = 8192;
// A block that is not wanted is passed this far at once; no header is
// shorter.
constexpr unsigned int kUnwantedHeaderSkip = 200;
// An ".info" up to this size is kept in memory between reads; a larger one
// (a file padded with gigabytes, say) is parsed from the file each time.
constexpr uint64_t kLargestKeptInfoFile = 64u << 20;

// The first offset from pos on where one of the keys the parse looks for
// may begin (the first byte of the version line, the original name line or
// a header's start line), or the end of what the window holds from pos.
uint64_t NextKeyCandidate(CArchiveScanWindow& window, uint64_t pos)
{
    if (!window.Ensure(pos, 1))
        return pos;
    const char* at = window.At(pos);
    const unsigned int held = window.Held(pos);
    for (unsigned int i = 0; i < held; ++i) {
        const char c = at[i];
        if (c == cszHeaderStartLine[0] || c == cszKeySCMVersion[0] || c == cszKeyOriginalName[0])
            return pos + i;
    }
    // A hole of a sparse file holds only zero bytes: passed over unread.
    return window.NextData(pos + held);
}

}  // namespace

CSCMArchiveInfoFile::CSCMArchiveInfoFile() : m_deleteMask(0), m_updateMask(0), m_labelMayMove(false)
{
}

CSCMArchiveInfoFile::~CSCMArchiveInfoFile() = default;

void CSCMArchiveInfoFile::updateArchFileName(const CKRString& name, const CKRString& directory)
{
    m_dataFilePath = directory;
    m_dataFilePath += name;
    m_dataPath = m_dataFilePath;
}

void CSCMArchiveInfoFile::updateInfoFileName(const CKRString& name, const CKRString& directory)
{
    m_infoPath = directory;
    m_infoPath += name;
    m_infoPath += ".info";
}

CKRString CSCMArchiveInfoFile::PendingPath(const CKRString& name, const CKRString& directory)
{
    CKRString path = directory;
    path += "~pending/";
    path += name;
    path += ".info";
    return path;
}

CKRStringList* CSCMArchiveInfoFile::getVersionList()
{
    return m_versions;
}

CKRStringList* CSCMArchiveInfoFile::getLabelList()
{
    return m_labels;
}

int CSCMArchiveInfoFile::getRevision(const CKRString& name, const CKRString&, const CKRString& directory)
{
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openForRevision(file))
        return kArchiveFileUnopenable;
    file.SeekToBegin();
    const int result = parseRevision(file);
    file.Close();
    return result;
}

int CSCMArchiveInfoFile::getRevisionFrom(const SArchiveHeldFile& held, const CKRString& name,
                                         const CKRString& directory)
{
    updateInfoFileName(name, directory);
    CKRMemFile* bytes = held.For(m_infoPath);
    return bytes != nullptr ? parseRevision(*bytes) : getRevision(name, CKRString(), directory);
}

int CSCMArchiveInfoFile::getRevisionFromKeptBytes(const CKRString& name, const CKRString& directory)
{
    updateInfoFileName(name, directory);
    struct stat status {};
    const bool known = ::stat(m_infoPath.GetSafeStringPtr(), &status) == 0;
    if (!known || m_keptBytes == nullptr || m_keptPath.Compare(m_infoPath) != 0 || !SameFileStatus(status, m_keptStatus)) {
        forgetKeptBytes();
        CKRFile file(m_infoPath);
        if (!openForRevision(file))
            return kArchiveFileUnopenable;
        uint64_t device = 0;
        uint64_t inode = 0;
        const uint64_t wholeLength = file.GetLength();
        const bool same = known && file.GetFileIdentity(device, inode) && device == static_cast<uint64_t>(status.st_dev) &&
                          inode == static_cast<uint64_t>(status.st_ino) && wholeLength == static_cast<uint64_t>(status.st_size);
        if (!same || wholeLength > kLargestKeptInfoFile) {
            // Not the file whose status was taken, or larger than is held
            // in memory: parsed as it is read, and not kept.
            return parseRevision(file);
        }
        const unsigned int length = static_cast<unsigned int>(wholeLength);
        std::string data(length, '\0');
        const int got = file.Read(data.data(), length);
        file.Close();
        auto bytes = std::make_unique<CKRMemFile>();
        const unsigned int held = got > 0 ? static_cast<unsigned int>(got) : 0;
        if (bytes->Write(data.data(), held) != static_cast<int>(held))
            return kArchiveNoMemory;
        m_keptBytes = std::move(bytes);
        m_keptPath = m_infoPath;
        m_keptStatus = status;
        // A read that failed part way is parsed as a file that ends there,
        // as a scan of the file itself sees it, and is not kept.
        if (held != length)
            m_keptPath.Empty();
    }
    m_keptBytes->SeekToBegin();
    return parseRevision(*m_keptBytes);
}

bool CSCMArchiveInfoFile::openForRevision(CKRFile& file)
{
    if (OpenArchiveFileReadOnly(file))
        return true;
    const int error = errno;
    LogArchiveMessage(1, kArchiveFileUnopenable, "CSCMArchiveInfoFile::getRevision - Could not open source file %s - error = %d - %s",
                      m_infoPath.GetSafeStringPtr(), error, file.GetErrorText().GetSafeStringPtr());
    return false;
}

int CSCMArchiveInfoFile::parseRevision(CKRFile& file)
{
    const int result = parseFile(file);
    if (result == kArchiveMalformedHeader)
        LogArchiveMessage(1, result, "CSCMArchiveInfoFile::getRevision - Error parsing file %s", m_infoPath.GetSafeStringPtr());
    return result;
}

void CSCMArchiveInfoFile::forgetKeptBytes()
{
    m_keptBytes.reset();
    m_keptPath.Empty();
}

int CSCMArchiveInfoFile::parseFile(CKRFile& file, uint64_t* headerEnd)
{
    const int64_t startPosition = file.GetPosition();
    CArchiveScanWindow window(file, m_parseBuffer, ArchiveScanBlockSize(file.GetLength(), kParseMargin, kMinimumParseWindow));
    if (!window.Valid())
        return kArchiveNoMemory;
    CKRString search;
    if (m_versions == nullptr) {
        search = cszKeyCurrentVersion;
        search += getRevisionNum();
    }
    uint64_t pos = startPosition > 0 ? static_cast<uint64_t>(startPosition) : 0;
    while (window.Ensure(pos, 1)) {
        if (window.Matches(pos, cszKeySCMVersion, KeyLength(cszKeySCMVersion))) {
            pos += KeyLength(cszKeySCMVersion);
            if (window.Matches(pos, "0.3", 3) || window.Matches(pos, "0.4", 3))
                pos += 3;
            continue;
        }
        if (window.Matches(pos, cszKeyOriginalName, KeyLength(cszKeyOriginalName))) {
            pos += KeyLength(cszKeyOriginalName);
            window.Ensure(pos, 4096);
            pos += ScanHeaderToken(window.At(pos), window.Held(pos), true, CKRString::kConstructUTF8, m_originalName);
            continue;
        }
        if (!window.Matches(pos, cszHeaderStartLine, kMarkerLineLength)) {
            pos = NextKeyCandidate(window, pos + 1);
            continue;
        }
        pos += kMarkerLineLength;
        if (!search.IsEmpty() && window.Matches(pos, cszKeyCurrentVersion, KeyLength(cszKeyCurrentVersion)) &&
            !window.Matches(pos, search.GetSafeStringPtr(), search.GetLength())) {
            if (window.Held(pos) > kUnwantedHeaderSkip)
                pos += kUnwantedHeaderSkip;
            continue;
        }
        // The window holds the rest of the file: the parser reads it there.
        const bool toEnd = window.Base() + window.HeldTotal() >= window.FileLength();
        uint64_t position = pos;
        const int result = parseHeader(file, position, toEnd ? const_cast<char*>(window.At(pos)) : nullptr,
                                       toEnd ? static_cast<int>(window.Held(pos)) : 0, m_headerBuffer);
        if (result == kArchiveOK && m_versions == nullptr) {
            if (headerEnd != nullptr)
                *headerEnd = position;
            return kArchiveOK;
        }
        if (result == kArchiveNoMemory)
            return kArchiveNoMemory;
        if (result != kArchiveOK && result != kHeaderSkipped)
            return kArchiveMalformedHeader;
        pos = position;
    }
    return kArchiveRevisionNotFound;
}

void CSCMArchiveInfoFile::appendHeaderBlock(std::string& out) const
{
    CArchiveHeaderWriter w(out);
    w.Marker(cszHeaderStartLine);
    w.Text(cszKeyCurrentVersion, m_newRevisionNum);
    w.Text(cszKeyParentVersion, m_parentRevisionNum);
    w.TextOrNull(cszKeyRepoVersion, m_repoVersion);
    w.Text(cszKeyPreviousVersion, m_previousRevisionNum);
    w.Fixed(cszKeyArchiveDate, m_archiveDate);
    w.Fixed(cszKeyClientDate, m_clientDate);
    w.Text(cszKeyNextBranchNumber, m_nextBranchNum);
    w.Unsigned(cszKeyFileSize, m_fileSize);
    w.Unsigned(cszKeyFileCRC, m_fileCRC);
    w.Unsigned(cszKeyVersionOffset, m_versionOffset);
    w.Unsigned(cszKeyVersionIndex, m_versionIndex);
    w.Unsigned(cszKeyDeltaSize, m_deltaSize);
    w.Unsigned(cszKeyDeltaCRC, m_deltaCRC);
    w.Unsigned(cszKeyDeltaFlags, m_deltaFlags);
    const char* typeName = ArchiveFileTypeName(m_fileType);
    w.Text(cszKeyFileType, CKRString(typeName != nullptr ? typeName : ArchiveFileTypeName(kFileTypeBinary)));
    if (m_textCRC != 0)
        w.Unsigned(cszKeyTextCRC, m_textCRC);
    w.Signed(cszKeyAction, m_action);
    w.TextOrNull(cszKeyAuthor, m_author);
    w.Fixed(cszKeyActionDate, m_actionDate);
    if (!m_actionBranchName.IsEmpty())
        w.Text(cszKeyActionBranchName, m_actionBranchName);
    if (!m_actionBranchVersion.IsEmpty())
        w.Text(cszKeyActionBranchVer, m_actionBranchVersion);
    if (m_actionBranchAction != 0)
        w.Unsigned(cszKeyActionBranchAct, m_actionBranchAction);
    if (!m_changeListName.IsEmpty())
        w.Text(cszKeyChangeListName, m_changeListName);
    if (m_changeListID != -1)
        w.Signed(cszKeyChangeListID, m_changeListID);
    w.Label(m_label);
    w.Comment(m_comment);
    w.Marker(cszHeaderEndLine);
}
