// The base file of a mainline, stem + "_base.rpo": the branch list. Version
// 12 is written; versions 1 to 12 are read (branch flags exist from
// version 6 on). The flag bits that describe a running cache (loaded, load
// failed, some branch failed, being added) are never written and are
// cleared when a file holding them is read, so that a branch loaded on
// demand before a restart is loaded again after it.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "SCMBranch.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr char kLetter = 'b';
// Smallest stored branch: ids, deleted byte, four empty texts, type, two
// date-times (the flags come on top from version 6).
constexpr unsigned int kMinBranchBytes = 4 + 1 + 4 + 2 + 4 + 4 + 4 + 4 + 9 + 9 + 4;

void WriteBranch(CKRReqBuffer& b, const CSCMBranch& branch)
{
    b += static_cast<unsigned int>(branch.m_nDBRecordID);
    b += static_cast<unsigned char>(branch.m_bMarkedForDeletion);
    b += branch.m_strName;
    b += static_cast<short>(branch.m_nType);
    b += static_cast<unsigned int>(branch.m_nOwner);
    b += static_cast<unsigned int>(branch.m_nParent);
    b += branch.m_strRootPath;
    b += branch.m_strRootArchiveBaseName;
    b += branch.m_dtCreated;
    b += branch.m_dtModified;
    b += branch.m_strNotes;
    b += static_cast<unsigned int>(branch.m_nFlags & ~kSCMBranchRuntimeFlags);
}

void ReadBranch(CKRReqBuffer& b, unsigned char version, CSCMBranch& branch)
{
    b.GetDetail(&branch.m_nDBRecordID);
    b.GetDetail(&branch.m_bMarkedForDeletion);
    b.GetDetail(branch.m_strName);
    short type = 0;
    b.GetDetail(&type);
    branch.m_nType = type;
    b.GetDetail(&branch.m_nOwner);
    b.GetDetail(&branch.m_nParent);
    b.GetDetail(branch.m_strRootPath);
    b.GetDetail(branch.m_strRootArchiveBaseName);
    b.GetDetail(branch.m_dtCreated);
    b.GetDetail(branch.m_dtModified);
    b.GetDetail(branch.m_strNotes);
    if (version > 5) {
        b.GetDetail(&branch.m_nFlags);
        branch.m_nFlags &= ~kSCMBranchRuntimeFlags;
    }
}

void LogDamage(const CKRString& path)
{
    CKRString name("CRepositoryDatabase::ReadRepositoryBaseFile - ");
    name += path;
    LogMessageForException(1, name.GetSafeStringPtr(), 0, nullptr, nullptr);
    RepositoryFileFrame::LogHadProblem(path);
}

}  // namespace

bool CRepositoryDatabase::ReadBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc,
                                       bool allowOldFormat, bool noRewrite, bool& bodyDamaged, bool quiet)
{
    bodyDamaged = false;
    CKRReqBuffer buffer;
    unsigned char version = 0;
    CKRFile file(path);
    if (!RepositoryFileFrame::Read(file, kLetter, kBaseFileVersion, allowOldFormat, false, &crc, buffer, version))
        return false;
    list.EmptyListAndDeleteContents();
    try {
        unsigned int count = 0;
        buffer.GetDetail(&count);
        buffer.CheckCountFits(count, kMinBranchBytes + (version > 5 ? 4 : 0));
        for (unsigned int i = 0; i < count; ++i) {
            auto branch = std::make_unique<CSCMBranch>();
            ReadBranch(buffer, version, *branch);
            if (list.AddSCMBranchToList(branch.get()))
                branch.release();
            else if (!quiet)
                LogMessage(1, "Error adding branch to list. ", 0, nullptr, nullptr);
        }
        // Bytes after the last branch may be branches a damaged count
        // hides: the list is not whole, and writing it would drop them.
        if (const uint64_t left = RepositoryFileFrame::EndRead(file, buffer); left > 0) {
            if (!quiet)
                RepositoryFileFrame::LogBytesAfterRecords(path, left);
            throw 0;
        }
        if (version < kBaseFileVersion && !noRewrite)
            WriteRepositoryBaseFile(path, list, crc, allowOldFormat);
    } catch (const std::bad_alloc&) {
        if (!quiet) {
            LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
            LogDamage(path);
        }
        bodyDamaged = true;
    } catch (...) {
        if (!quiet)
            LogDamage(path);
        bodyDamaged = true;
    }
    buffer.EndReadingFromFile();
    list.InitializeNextAvailableRecID();
    return !bodyDamaged;
}

bool CRepositoryDatabase::ReadRepositoryBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc,
                                                 bool allowOldFormat, bool noRewrite)
{
    bool bodyDamaged = false;
    return ReadBaseFile(path, list, crc, allowOldFormat, noRewrite, bodyDamaged);
}

bool CRepositoryDatabase::BranchListImage(CSCMBranchList& list, std::vector<unsigned char>& image)
{
    try {
        CKRReqBuffer buffer;
        buffer += list.GetCount();
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            WriteBranch(buffer, *list.FetchSCMBranchAt(i));
        image.assign(2 + static_cast<size_t>(buffer.GetLength()), 0);
        std::memcpy(image.data() + 2, buffer.GetBufferPtr(), buffer.GetLength());
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::BranchListImage", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteRepositoryBaseFile(const CKRString& path, CSCMBranchList& list, unsigned int& crc,
                                                  bool allowOldFormat)
{
    std::vector<unsigned char> image;
    return BranchListImage(list, image) &&
           RepositoryFileFrame::WriteImage(path, kLetter, kBaseFileVersion, image.data(), image.size(), crc,
                                           allowOldFormat);
}


bool CRepositoryDatabase::ReadBranchList(CSCMBranchList& list, bool noRewrite)
{
    if (!CheckInitialized())
        return false;
    bool bodyDamaged = false;
    unsigned int crc = m_nBaseFileCRC;
    const bool ok = ReadBaseFile(m_baseFilePath, list, crc, m_bAllowOldFormat, noRewrite, bodyDamaged);
    m_nBaseFileCRC = crc;
    m_bBranchListDamaged = bodyDamaged;
    return ok;
}

bool CRepositoryDatabase::WriteBranchList(CSCMBranchList& list)
{
    if (!CheckWritable())
        return false;
    if (m_bBranchListDamaged) {
        // Only part of the list could be read; writing it would drop the rest.
        RepositoryFileFrame::LogText(1, "Repository Database file error: branch list is incomplete. - ",
                                     m_baseFilePath);
        return false;
    }
    // Under a write scope the list goes in the scope's write, after the
    // object files and histories it names.
    if (CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(*this)) {
        std::vector<unsigned char> image;
        return BranchListImage(list, image) &&
               scope->NoteMainlineFile(m_baseFilePath, kLetter, kBaseFileVersion, std::move(image), &m_nBaseFileCRC);
    }
    unsigned int crc = m_nBaseFileCRC;
    const bool ok = WriteRepositoryBaseFile(m_baseFilePath, list, crc, m_bAllowOldFormat);
    m_nBaseFileCRC = crc;
    return ok;
}

bool CRepositoryDatabase::GetRepositoryDBInfoForDirectory(const CKRString& directory, int& state, CKRString& name)
{
    CKRString path;
    if (!DoesDirectoryContainBaseRepoFile(directory, path))
        return false;
    // The frame is looked at here without a word: the pass that opens the
    // database reports a base file it cannot use, once.
    unsigned char head[2] = {0, 0};
    CKRFile file(path);
    if (file.Open(4)) {
        file.Read(head, 2);
        file.Close();
    }
    const unsigned char version = head[0];
    state = head[1] != static_cast<unsigned char>(kLetter)
                ? -1
                : (version == kBaseFileVersion ? 0 : (version >= 1 && version < kBaseFileVersion ? 1 : -1));
    if (state == -1)
        return true;
    // Only the name is wanted here: damage is reported by the pass that
    // reads the branch list, not once more by every look at the directory.
    CSCMBranchList branches;
    unsigned int crc = 0;
    bool bodyDamaged = false;
    ReadBaseFile(path, branches, crc, true, true, bodyDamaged, true);
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch->m_nDBRecordID == 0) {
            name = branch->m_strName;
            break;
        }
    }
    return true;
}
