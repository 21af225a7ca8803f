// The label file (stem + "_lbls.rpo", version 2, letter 'l') and the
// security overrides file (stem + "_security.rpo", version 2, letter 's'):
// bare request-buffer bodies after the two header bytes, written by the
// safe-write protocol and recovered from their ".rp~" savepoints.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"

#include "BaseRepositorySecurity.h"
#include "KRCopyJoin.h"
#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "SCMLabel.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Begins reading a label or security file (open in `file`): its header
// checks, the remembered CRC and the body, whose strings are Latin-1 in
// version 1. The caller parses the body, then calls EndBody.
bool ReadBody(CKRFile& file, char letter, bool allowOld, unsigned int& crc, CKRReqBuffer& body,
              unsigned char& version)
{
    unsigned int fileCRC = crc;
    if (!RepositoryFileFrame::Read(file, letter, 2, allowOld, true, &fileCRC, body, version))
        return false;
    crc = fileCRC;
    body.SetUTF8Encoded(version >= 2);
    return true;
}

// Ends the reading of a parsed body: bytes after its records are damage
// (the int 0 is thrown after logging them), whatever the records said.
void EndBody(CKRFile& file, CKRReqBuffer& body)
{
    const uint64_t left = RepositoryFileFrame::EndRead(file, body);
    if (left == 0)
        return;
    RepositoryFileFrame::LogBytesAfterRecords(file.GetFileName(), left);
    throw 0;
}

constexpr uint8_t kLabelFileVersion = 2;
constexpr uint8_t kSecurityFileVersion = 2;

void LogText(int level, const char* text)
{
    LogMessage(level, text, 0, nullptr, nullptr);
}

// The report texts of one recovering reader.
struct RecoveryTexts
{
    const char* fromSavepointAnalyze;
    const char* fromSavepointRepair;
    const char* reinitialiseAnalyze;
    const char* reinitialiseRepair;
    const char* items;  // what the file's records are ("labels")
};

const RecoveryTexts kLabelTexts = {
    "Data will be recovered from last internal savepoint. Some label information may be lost, but all labeled "
    "files remain labeled.",
    "Data recovered from last internal savepoint. Some label information may have been lost, but all labeled "
    "files remain labeled.",
    "File will be reintialized with any data recovered from corrupt file. Some label information may have been "
    "lost, but all labeled files remain labeled.",
    "Reintializing with any data recovered from corrupt file. Some label information may have been lost, but all "
    "labeled files remain labeled.",
    "labels",
};

const RecoveryTexts kSecurityTexts = {
    "Data will be recovered from last internal savepoint. Some repository security configuration info may have "
    "been lost.",
    "Data recovered from last internal savepoint. Some repository security configuration info may have been lost.",
    "File will be reintialized with any data recovered from corrupt file. Some repository security configuration "
    "info may have been lost.",
    "Reintializing with any data recovered from corrupt file. Some repository security configuration info may "
    "have been lost.",
    "security overrides",
};

// The recovery of a damaged label or security file in the analysis modes:
// read(path, crc) reads a file into the caller's data, clear() empties it,
// write(crc) writes it back to the file; complete(), when given, completes
// what was read before a repair reinitialises the file from it. With
// join(savepoint), the records the damaged file still holds whole are kept
// and join adds those only the savepoint holds (RecordsOnlyInOlderCopy),
// giving their count; without it a savepoint that reads whole is taken as
// it stands. A repair keeps the damaged file under its set-aside name and
// leaves the savepoint as it is.
bool ReadWithRecovery(const CKRString& path, int mode, uint32_t& crc, const RecoveryTexts& texts,
                      const std::function<bool(const CKRString&, uint32_t&)>& read,
                      const std::function<void()>& clear, const std::function<bool(uint32_t&)>& write,
                      const std::function<void()>& complete = nullptr,
                      const std::function<unsigned int(const CKRString&)>& join = nullptr)
{
    const bool ok = read(path, crc);
    if (ok || mode == 0)
        return ok;
    // A file that could not be read is not damaged: reported, and neither
    // recovered nor reinitialised.
    if (LogIfStoredFileCannotBeRead(path))
        return false;
    // Nor is a missing file with no savepoint to recover it from: an empty
    // file in its place would hide that its contents are gone.
    const CKRString savepoint = RepositoryFileFrame::Sibling(path, ".rp~");
    const bool damaged = CKRFile::DoesFileExist(path);
    if (!damaged && !CKRFile::DoesFileExist(savepoint)) {
        CKRString text("Cannot find ");
        text += path;
        text += ". It is left as it is.";
        LogMessage(kLogLevelUnresolvedProblem, text.GetSafeStringPtr(), 0, nullptr, nullptr);
        return false;
    }
    const CKRString aside = damaged ? RepositoryFileFrame::SetAsideName(path) : CKRString();
    if (damaged && aside.IsEmpty()) {
        RepositoryFileFrame::LogNoSetAsideName(path, "file");
        return false;
    }

    bool fromSavepoint = false;
    unsigned int joined = 0;
    if (damaged && join && CKRFile::DoesFileExist(savepoint)) {
        joined = join(savepoint);
        fromSavepoint = joined > 0;
    } else if (CKRFile::DoesFileExist(savepoint)) {
        clear();
        uint32_t savepointCRC = 0;
        fromSavepoint = read(savepoint, savepointCRC);
        if (fromSavepoint)
            crc = savepointCRC;
    }
    if (mode == 2 && !fromSavepoint && complete)
        complete();
    // The repair is made before it is reported: a file that could not be
    // rewritten is a problem left unresolved, reported in the analyze
    // wording.
    bool written = false;
    if (mode == 2) {
        std::optional<RepositoryFileFrame::DamagedFileKeptAside> keptAside;
        if (damaged)
            keptAside.emplace(path, aside);
        crc = 0;
        written = write(crc);
    }
    RepositoryFileFrame::LogHadProblem(path, mode == 2 && !written ? kLogLevelUnresolvedProblem : 5);
    if (fromSavepoint)
        LogText(1, written ? texts.fromSavepointRepair : texts.fromSavepointAnalyze);
    else
        LogText(1, written ? texts.reinitialiseRepair : texts.reinitialiseAnalyze);
    if (damaged)
        RepositoryFileFrame::LogRecoveredFromBoth(savepoint, aside, joined, texts.items, written);
    if (mode == 2 && !written)
        LogText(1, "  - The file could not be rewritten: it was left as it was.");
    return fromSavepoint || written;
}

CKRString WithPath(const char* text, const CKRString& path)
{
    CKRString out(text);
    out += path;
    return out;
}
}  // namespace

// ---- labels ------------------------------------------------------------------

namespace
{
std::vector<uint32_t> LabelIds(const CSCMLabelList& list)
{
    std::vector<uint32_t> ids;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids.push_back(static_cast<uint32_t>(list.FetchSCMLabelAt(i)->m_nDBRecordID));
    return ids;
}

// Adds to list (the labels a damaged file still holds whole) the labels
// only its savepoint holds (RecordsOnlyInOlderCopy); gives their count. A
// savepoint of an older version is not read (its reader would rewrite it).
unsigned int AddLabelsOnlyInSavepoint(const CKRString& savepoint, CSCMLabelList& list)
{
    CSCMLabelList saved;
    unsigned int crc = 0;
    CRepositoryDatabase::ReadRepositoryLabelFile(savepoint, saved, crc, false);
    unsigned int added = 0;
    for (size_t i : RecordsOnlyInOlderCopy(LabelIds(list), LabelIds(saved))) {
        std::unique_ptr<CSCMLabel> label(saved.FetchSCMLabelAt(static_cast<unsigned int>(i + 1))->Clone());
        if (list.AddSCMLabelToList(label.get(), false)) {
            label.release();
            ++added;
        }
    }
    return added;
}
}  // namespace

bool CRepositoryDatabase::ReadRepositoryLabelFile(const CKRString& path, CSCMLabelList& list,
                                                  unsigned int& crc, bool allowOld)
{
    try {
        CKRFile file(path);
        CKRReqBuffer body;
        unsigned char version = 0;
        if (!ReadBody(file, 'l', allowOld, crc, body, version))
            return false;
        unsigned int count = 0;
        body.GetDetail(&count);
        body.CheckCountFits(count, CSCMLabel::kMinStoredBytes - 2 + 1);
        for (unsigned int i = 0; i < count; ++i) {
            auto label = std::make_unique<CSCMLabel>();
            unsigned int recordId = 0;
            unsigned char deleted = 0;
            body.GetDetail(&recordId);
            body.GetDetail(&deleted);
            body.GetDetail(label->m_strName);
            body.GetDetail(label->m_strComment);
            body.GetDetail(label->m_dtDate);
            label->m_nDBRecordID = recordId;
            label->m_bMarkedForDeletion = deleted;
            CSCMLabel* raw = label.release();
            if (!list.AddSCMLabelToList(raw, false)) {
                CKRString message("Error adding label to list. ");
                message += " - ";
                message += raw->m_strName;
                LogMessage(2, message.GetSafeStringPtr(), 0, path.GetSafeStringPtr(), nullptr);
                delete raw;
            }
        }
        EndBody(file, body);
        if (version != kLabelFileVersion)
            WriteRepositoryLabelFile(path, list, crc, allowOld);
        return true;
    } catch (...) {
        LogMessageForException(1, WithPath("CRepositoryDatabase::ReadRepositoryLabelFile - ", path).GetSafeStringPtr(),
                               0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteRepositoryLabelFile(const CKRString& path, CSCMLabelList& list,
                                                   unsigned int& crc, bool allowOld)
{
    try {
        CKRReqBuffer body;
        const unsigned int count = list.GetCount();
        body += count;
        for (unsigned int i = 1; i <= count; ++i) {
            const CSCMLabel* label = list.FetchSCMLabelAt(i);
            body += static_cast<unsigned int>(label->m_nDBRecordID);
            body += static_cast<unsigned char>(label->m_bMarkedForDeletion);
            body += label->m_strName;
            body += label->m_strComment;
            body += label->m_dtDate;
        }
        return RepositoryFileFrame::Write(path, 'l', kLabelFileVersion, body, true, crc, allowOld);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteRepositoryLabelFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadLabelList(CSCMLabelList& list, int mode)
{
    if (!CheckInitialized())
        return false;
    const CKRString path = BuildMainlineFilePath("_lbls.rpo");
    return ReadWithRecovery(
        path, mode, m_nLabelFileCRC, kLabelTexts,
        [&](const CKRString& file, uint32_t& crc) {
            unsigned int value = crc;
            const bool ok = ReadRepositoryLabelFile(file, list, value, m_bAllowOldFormat);
            crc = value;
            return ok;
        },
        [&] { list.EmptyListAndDeleteContents(); },
        [&](uint32_t& crc) {
            unsigned int value = crc;
            const bool ok = WriteRepositoryLabelFile(path, list, value, m_bAllowOldFormat);
            crc = value;
            return ok;
        },
        nullptr, [&](const CKRString& savepoint) { return AddLabelsOnlyInSavepoint(savepoint, list); });
}

bool CRepositoryDatabase::WriteLabelList(CSCMLabelList& list)
{
    if (!CheckInitialized())
        return false;
    unsigned int crc = m_nLabelFileCRC;
    const bool ok = WriteRepositoryLabelFile(BuildMainlineFilePath("_lbls.rpo"), list, crc, m_bAllowOldFormat);
    m_nLabelFileCRC = crc;
    return ok;
}

// ---- security overrides ------------------------------------------------------

bool CRepositoryDatabase::ReadRepositorySecurityFile(const CKRString& path, CBaseRepositorySecurity& security,
                                                     unsigned int& crc, bool allowOld)
{
    try {
        security.EmptyListsAndDeleteContents();
        CKRFile file(path);
        CKRReqBuffer body;
        unsigned char version = 0;
        if (!ReadBody(file, 's', allowOld, crc, body, version))
            return false;
        if (!security.ReadMembersFromReqBuffer(body))
            throw 0;
        EndBody(file, body);
        if (version != kSecurityFileVersion)
            WriteRepositorySecurityFile(path, security, crc, allowOld);
        return true;
    } catch (...) {
        LogMessageForException(1,
                               WithPath("CRepositoryDatabase::ReadRepositorySecurityFile - ", path).GetSafeStringPtr(),
                               0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteRepositorySecurityFile(const CKRString& path, CBaseRepositorySecurity& security,
                                                      unsigned int& crc, bool allowOld)
{
    try {
        CKRReqBuffer body;
        security.WriteMembersToReqBuffer(body);
        return RepositoryFileFrame::Write(path, 's', kSecurityFileVersion, body, true, crc, allowOld);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteRepositorySecurityFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadSecurityOverrides(CBaseRepositorySecurity& security, int mode)
{
    if (!CheckInitialized())
        return false;
    const CKRString path = BuildMainlineFilePath("_security.rpo");
    return ReadWithRecovery(
        path, mode, m_nSecurityFileCRC, kSecurityTexts,
        [&](const CKRString& file, uint32_t& crc) {
            unsigned int value = crc;
            const bool ok = ReadRepositorySecurityFile(file, security, value, m_bAllowOldFormat);
            crc = value;
            return ok;
        },
        [&] { security.EmptyListsAndDeleteContents(); },
        [&](uint32_t& crc) {
            unsigned int value = crc;
            const bool ok = WriteRepositorySecurityFile(path, security, value, m_bAllowOldFormat);
            crc = value;
            return ok;
        },
        [&] {
            // Branch 0 must not be left without any security state.
            if (security.GetBranchOverrideList(0, nullptr) == nullptr && !security.IsBranchUsingDefaults(0))
                security.AddBranchUsingDefaults(0);
        });
}

bool CRepositoryDatabase::WriteSecurityOverrides(CBaseRepositorySecurity& security)
{
    if (!CheckInitialized())
        return false;
    unsigned int crc = m_nSecurityFileCRC;
    const bool ok = WriteRepositorySecurityFile(BuildMainlineFilePath("_security.rpo"), security, crc,
                                                m_bAllowOldFormat);
    m_nSecurityFileCRC = crc;
    return ok;
}
