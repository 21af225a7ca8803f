// CSCMArchiveInfoFile: the read-only scans of the info file that answer
// which revisions exist (with their sizes, dates, CRCs and repository
// versions), which labels are set on which revisions, and which revision
// carries a label. Each walks the header blocks once through a scan window.
#include "SCMArchiveInfoFile.h"

#include "ArchiveHeaderCheck.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRStringList.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr unsigned int kListMargin = 20;
constexpr unsigned int kLabelMargin = 45;
constexpr unsigned int kMinimumWindow = 4096 + 64;
constexpr unsigned int kValueLookahead = 4096;

using BlockVisitor = std::function<bool(const SArchiveBlock&, CArchiveRecordWalker&, CArchiveScanWindow&)>;

// Walks the header blocks seen through window, calling visit for each
// until it returns false. The errno of a read error, -9024, or 0.
int WalkInfoHeaders(CArchiveScanWindow& window, const BlockVisitor& visit)
{
    if (!window.Valid())
        return kArchiveNoMemory;
    CArchiveRecordWalker walker(window, false);
    SArchiveBlock block;
    while (walker.Next(block) && visit(block, walker, window)) {
    }
    return window.ReadError();
}

// The same over the open info file.
int WalkInfoHeaders(CKRFile& file, CKRBuffer& storage, unsigned int margin, const BlockVisitor& visit)
{
    CArchiveScanWindow window(file, storage, ArchiveScanBlockSize(file.GetLength(), margin, kMinimumWindow));
    return WalkInfoHeaders(window, visit);
}

// The value after key in the block's header, as text to the line's end;
// false without the key.
bool HeaderValue(const SArchiveBlock& block, CArchiveRecordWalker& walker, CArchiveScanWindow& window, const char* key,
                 unsigned int keyLength, CKRString& value)
{
    uint64_t offset = 0;
    if (!walker.FindInHeader(block, key, keyLength, offset))
        return false;
    window.Ensure(offset, kValueLookahead);
    ScanHeaderToken(window.At(offset), window.Held(offset), true, CKRString::kConstructUTF8, value);
    return true;
}

// HeaderValue for a value that is what its line holds as written: a line
// that does not parse as its field is damage (the file's analysis reports
// it), and its value is taken for absent, so that no check or repair
// carries it into another file.
bool CheckedHeaderValue(const SArchiveBlock& block, CArchiveRecordWalker& walker, CArchiveScanWindow& window,
                        const char* key, CKRString& value)
{
    if (!HeaderValue(block, walker, window, key, static_cast<unsigned int>(strlen(key)), value))
        return false;
    if (IsRevisionHeaderValue(key, std::string_view(value.GetSafeStringPtr(), value.GetLength())))
        return true;
    value.Empty();
    return false;
}

// Adds an empty text for a value the previous header lacked, keeping the
// list parallel to the versions up to the header before this one.
void PadFor(CKRStringList* list, unsigned int versions)
{
    if (list != nullptr && list->GetCount() + 1 < versions)
        list->AddStringToList(CKRString());
}

// The label whose key ends just before offset: the text up to where
// "Comments:  " begins (its line feed dropped), at most 255 bytes.
CKRString ReadLabel(CArchiveScanWindow& window, uint64_t offset, bool latin1)
{
    window.Ensure(offset, kLabelReadBytes);
    const char* bytes = window.At(offset);
    const unsigned int length = static_cast<unsigned int>(LabelValueLength(bytes, window.Held(offset)));
    CKRString label;
    if (latin1)
        label.SetFromLatin1(bytes, length);
    else
        label = CKRString(CKRString::kConstructUTF8, bytes, length);
    label.TruncateAfterByte(kMaxLabelBytes);
    return label;
}

// Calls found(label) for each live label line of the block's header,
// actionDate(value) for each "Action Date" before it and author(value,
// latin1) for each "Author"; stops when found returns false. False when
// stopped.
bool VisitLabels(const SArchiveBlock& block, CArchiveScanWindow& window,
                 const std::function<void(uint64_t)>& actionDate, const std::function<bool(const CKRString&)>& found,
                 const std::function<void(uint64_t, bool)>& author = nullptr)
{
    bool latin1 = false;
    for (uint64_t pos = block.start + kHeaderStartAndVersionLength; pos < block.scanEnd; ++pos) {
        if (window.Matches(pos, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1))) {
            latin1 = true;
        } else if (window.Matches(pos, cszKeyAction, KeyLength(cszKeyAction))) {
            latin1 = false;
        } else if (window.Matches(pos, cszKeyActionDate, KeyLength(cszKeyActionDate))) {
            actionDate(pos + KeyLength(cszKeyActionDate));
        } else if (author && window.Matches(pos, cszKeyAuthor, KeyLength(cszKeyAuthor))) {
            author(pos + KeyLength(cszKeyAuthor), latin1);
        } else if (window.Matches(pos, cszLabelLine, KeyLength(cszLabelLine))) {
            const CKRString label = ReadLabel(window, pos + 1 + KeyLength(cszKeyLabels), latin1);
            if (IsLiveLabel(label) && !found(label))
                return false;
        }
    }
    return true;
}

}  // namespace

bool CSCMArchiveInfoFile::openInfoFileForScan(CKRFile& file, const char* operation, int level, bool quietWhileAdding)
{
    file.Initialize(m_infoPath);
    if (OpenArchiveFileReadOnly(file))
        return true;
    const int error = errno;
    if (!quietWhileAdding || m_parentRevisionNum.Compare(cszFirstParent) != 0)
        LogArchiveMessage(level, kArchiveSourceUnopenable, "CSCMArchiveInfoFile::%s - Could not open source file %s - error = %d - %s",
                          operation, m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
    return false;
}

int CSCMArchiveInfoFile::getAvailableRevisions(const CKRString& name, const CKRString& directory)
{
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openInfoFileForScan(file, "getAvailableRevisions", 3, true))
        return kArchiveSourceUnopenable;
    const int result = listRevisions(file);
    file.Close();
    return result;
}

int CSCMArchiveInfoFile::listRevisions(CKRFile& file)
{
    resetVersionList();
    const int result = WalkInfoHeaders(file, m_parseBuffer, kListMargin,
                                       [&](const SArchiveBlock& block, CArchiveRecordWalker&, CArchiveScanWindow&) {
        m_versions->AddStringToList(block.revision);
        return true;
    });
    if (result != 0 && result != kArchiveNoMemory) {
        delete m_versions;
        m_versions = nullptr;
    }
    return result;
}

namespace {

// The revisions of the headers seen through window with the values asked
// for (see getAvailableRevisionsWithExtendedInfo); the walk's result.
// crcType, when not -1, is the archive type whose CRC currentCRCs takes
// for every revision, whatever type its header names.
int ListExtendedInfo(CArchiveScanWindow& window, CKRStringList& versions, int& fileType, CKRStringList* fileSizes,
                     CKRStringList* archiveDates, CKRStringList* clientDates, CKRStringList* currentCRCs,
                     CKRStringList* repoVersions, bool* fileTypeRead = nullptr, int crcType = -1)
{
    if (fileTypeRead != nullptr)
        *fileTypeRead = false;
    versions.EmptyListAndDeleteContents();
    for (CKRStringList* list : {fileSizes, archiveDates, clientDates, currentCRCs, repoVersions}) {
        if (list != nullptr)
            list->EmptyListAndDeleteContents();
    }
    int type = fileType;
    const int result = WalkInfoHeaders(window, [&](const SArchiveBlock& block, CArchiveRecordWalker& walker,
                                                   CArchiveScanWindow& held) {
        versions.AddStringToList(block.revision);
        for (CKRStringList* list : {fileSizes, archiveDates, clientDates, currentCRCs, repoVersions})
            PadFor(list, versions.GetCount());
        CKRString value;
        const std::pair<const char*, CKRStringList*> lists[] = {
            {cszKeyArchiveDate, archiveDates}, {cszKeyClientDate, clientDates},
            {cszKeyFileSize, fileSizes},       {cszKeyRepoVersion, repoVersions}};
        for (const auto& [key, list] : lists) {
            if (list != nullptr && CheckedHeaderValue(block, walker, held, key, value))
                list->AddStringToList(value);
        }
        if (CheckedHeaderValue(block, walker, held, cszKeyFileType, value)) {
            type = ArchiveFileTypeFromName(value.GetSafeStringPtr(), value.GetLength());
            if (fileTypeRead != nullptr)
                *fileTypeRead = true;
        }
        if (currentCRCs != nullptr && block.headerEnd != SArchiveBlock::kNone) {
            // The CRC by which a revision's content is recognised: the text
            // CRC of text, the file CRC of everything else.
            const int kind = crcType != -1 ? crcType : type;
            const bool text = kind == kFileTypeASCII || kind == kFileTypeUTF8;
            const bool other = kind == kFileTypeBinary || kind == kFileTypeMacCombined || kind == kFileTypeUTF16;
            if (text || other) {
                value.Empty();
                CheckedHeaderValue(block, walker, held, text ? cszKeyTextCRC : cszKeyFileCRC, value);
                currentCRCs->AddStringToList(value);
            }
        }
        return true;
    });
    fileType = type;
    return result;
}

}  // namespace

int CSCMArchiveInfoFile::getAvailableRevisionsWithExtendedInfo(const CKRString& name, const CKRString& directory,
                                                              CKRStringList& versions, int& fileType,
                                                              CKRStringList* fileSizes, CKRStringList* archiveDates,
                                                              CKRStringList* clientDates, CKRStringList* currentCRCs,
                                                              CKRStringList* repoVersions, bool* fileTypeRead)
{
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openInfoFileForScan(file, "getAvailableRevisionsWithExtendedInfo", 3, true))
        return kArchiveSourceUnopenable;
    CArchiveScanWindow window(file, m_parseBuffer, ArchiveScanBlockSize(file.GetLength(), kListMargin, kMinimumWindow));
    const int result = ListExtendedInfo(window, versions, fileType, fileSizes, archiveDates, clientDates, currentCRCs,
                                        repoVersions, fileTypeRead);
    file.Close();
    if (result != 0 && result != kArchiveNoMemory) {
        delete m_versions;
        m_versions = nullptr;
    }
    return result;
}

int CSCMArchiveInfoFile::getRevisionCRCsForType(const CKRString& name, const CKRString& directory, int type,
                                                CKRStringList& versions, CKRStringList& crcs)
{
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openInfoFileForScan(file, "getRevisionCRCsForType", 3, true))
        return kArchiveSourceUnopenable;
    CArchiveScanWindow window(file, m_parseBuffer, ArchiveScanBlockSize(file.GetLength(), kListMargin, kMinimumWindow));
    int headerType = kFileTypeASCII;
    const int result = ListExtendedInfo(window, versions, headerType, nullptr, nullptr, nullptr, &crcs, nullptr,
                                        nullptr, type);
    file.Close();
    return result;
}

int CSCMArchiveInfoFile::getAvailableRevisionsWithExtendedInfo(const std::string& bytes, CKRStringList& versions,
                                                              int& fileType, CKRStringList* fileSizes)
{
    CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    return ListExtendedInfo(window, versions, fileType, fileSizes, nullptr, nullptr, nullptr, nullptr);
}

int CSCMArchiveInfoFile::getLabels(const CKRString& name, const CKRString& directory)
{
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openInfoFileForScan(file, "getLabels", 1, false))
        return kArchiveSourceUnopenable;
    resetVersionList();
    if (m_labels == nullptr)
        m_labels = new CKRStringList();
    else
        m_labels->EmptyListAndDeleteContents();
    const int result = WalkInfoHeaders(file, m_parseBuffer, kLabelMargin,
                                       [&](const SArchiveBlock& block, CArchiveRecordWalker&, CArchiveScanWindow& window) {
        VisitLabels(block, window, [](uint64_t) {}, [&](const CKRString& label) {
            m_labels->AddStringToList(label);
            m_versions->AddStringToList(block.revision);
            return true;
        });
        return true;
    });
    file.Close();
    if (result == kArchiveNoMemory)
        return result;
    if (result != 0) {
        delete m_labels;
        m_labels = nullptr;
        delete m_versions;
        m_versions = nullptr;
        LogArchiveMessage(1, kArchiveWorkReadError, "CSCMArchiveInfoFile::getLabels - Error reading source file %s - error = %d - %s",
                          m_infoPath.GetSafeStringPtr(), result, ArchiveErrorText(result));
        return kArchiveWorkReadError;
    }
    return kArchiveOK;
}

int CSCMArchiveInfoFile::getLabeledVersion(const CKRString& name, const CKRString& directory, const CKRString& label,
                                           CKRString& revision, CKRString* actionDate, CKRString* author)
{
    revision.Empty();
    updateInfoFileName(name, directory);
    CKRFile file(m_infoPath);
    if (!openInfoFileForScan(file, "getLabeledVersion", 1, false))
        return kArchiveSourceUnopenable;
    const int result = WalkInfoHeaders(file, m_parseBuffer, kLabelMargin,
                                       [&](const SArchiveBlock& block, CArchiveRecordWalker&, CArchiveScanWindow& window) {
        return VisitLabels(
            block, window,
            [&](uint64_t offset) {
                if (actionDate == nullptr)
                    return;
                window.Ensure(offset, kValueLookahead);
                ScanHeaderToken(window.At(offset), window.Held(offset), false, CKRString::kConstructUTF8, *actionDate);
            },
            [&](const CKRString& found) {
                if (found.Compare(label, true) != 0)
                    return true;
                revision = block.revision;
                return false;
            },
            [&](uint64_t offset, bool latin1) {
                if (author == nullptr)
                    return;
                window.Ensure(offset, kValueLookahead);
                ScanHeaderToken(window.At(offset), window.Held(offset), true,
                                latin1 ? CKRString::kConstructLatin1 : CKRString::kConstructUTF8, *author);
            });
    });
    file.Close();
    if (result == kArchiveNoMemory)
        return result;
    if (result != 0) {
        LogArchiveMessage(1, kArchiveWorkReadError, "CSCMArchiveInfoFile::getLabeledVersion - Error reading source file %s - error = %d - %s",
                          m_infoPath.GetSafeStringPtr(), result, ArchiveErrorText(result));
        return kArchiveWorkReadError;
    }
    return kArchiveOK;
}
