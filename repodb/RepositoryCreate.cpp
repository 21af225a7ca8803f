// Creation of a new mainline database directory with its default files,
// and the file stem of a mainline name.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryPathNames.h"

#include "BaseRepositorySecurity.h"
#include "KRDomainName.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMLabel.h"
#include "VKDateTime.h"

namespace
{
// Serves as the root's folder name, the start of its file names, the archive base name stored in
// the branch record and both root objects, and the first entry of the unique-name file. These uses
// must agree, or the stored name would not lead to the files.
const char* const kRootArchiveName = "aaaaaaaa";
constexpr unsigned int kMaxCommentChars = 4096;
// Equals 4294967294 in decimal, the number written out in the global file's name below; change
// both together.
constexpr uint32_t kGlobalRepositoryListBranch = 0xFFFFFFFE;
constexpr uint32_t kBranchFlagCaseSensitive = 0x20;

void LogCreateFailed()
{
    LogMessage(2, "Create repository failed.", 0, nullptr, nullptr);
}

// Fills the two root objects a new mainline needs, which differ only in branch id. Both carry the
// same archive base name, so their files share one folder and are told apart by the id in the file
// name.
void SetUpRoot(CRepositoryObj& obj, uint32_t branchId, const CKRString& name, const CKRString& comment,
               const CVKDateTime& when, bool caseSensitive)
{
    obj.m_nDBRecordID = 0;
    obj.m_nBranchID = branchId;
    obj.m_name = name;
    obj.m_comment = comment;
    obj.m_comment.TruncateAfterChar(kMaxCommentChars);
    obj.m_archiveBaseName = kRootArchiveName;
    obj.m_renameDate = when;
    // Case sensitivity is held in three places, the object's own flags and its file and
    // sub-repository lists, so all three are set together.
    if (caseSensitive) {
        obj.m_nFlags |= CRepositoryObj::kCaseSensitive;
        obj.m_files.m_bCaseSensitive = 1;
        obj.m_subRepositories.m_bCaseSensitive = 1;
    }
}
}  // namespace

// Turns a mainline name into the start of its file names: the name is converted, made fit for a
// file name and cut to 25 characters. The test for empty or reserved stems comes last because the
// earlier steps can change the text. An empty stem becomes "X" and "workDir" becomes "workDirX".
CKRString CRepositoryDatabase::MainlineFileStem(const CKRString& name)
{
    CKRString stem;
    InternationalizedDomainName(name, stem);
    CKRFile::MakeStringSafeForFilename(stem);
    stem.TruncateAfterChar(25);
    if (stem.IsEmpty() || stem.Compare("workDir") == 0 || stem.Compare("lockDir") == 0)
        stem += "X";
    return stem;
}

// Builds a mainline in dir in a fixed order: refuse an occupied folder, prepare the branch record,
// write the root objects, event, label, security and unique-name files, then the base file. A null
// when means the current time.
bool CRepositoryDatabase::CreateRepositoryWithDefaults(const CKRString& dir, const CKRString& name,
                                                       const CKRString& comment, const CKRString& author,
                                                       const CVKDateTime* when, bool caseSensitive)
{
    using repodbpaths::Concat;
    using repodbpaths::JoinPath;
    // One instant is shared by the branch record, both root objects and the first event, so their
    // dates agree.
    CVKDateTime now;
    if (when != nullptr)
        now = *when;
    else
        now.SetWithCurrentDateTime();

    const CKRString stem = MainlineFileStem(name);
    const CKRString basePath = JoinPath(dir, Concat(stem, "_base.rpo"));
    CKRString existing;
    // A base file of any stem blocks creation. This returns directly instead of through undo,
    // which would delete basePath and with it possibly the existing mainline's own base file.
    if (CRepositoryDatabase::DoesDirectoryContainBaseRepoFile(dir, existing)) {
        RepositoryFileFrame::LogText(2, "Create repository failed, directory already contains a mainline branch: ",
                                     dir);
        return false;
    }

    CSCMBranchList branches;
    auto* branchRecord = new CSCMBranch;
    // A record the list refuses is still owned here and must be deleted; after a successful add it
    // is only filled in through the reference.
    if (!branches.AddSCMBranchToList(branchRecord)) {
        delete branchRecord;
        LogCreateFailed();
        return false;
    }
    CSCMBranch& branch = *branchRecord;
    // Record id 0 is also the branch id of the first root object and the branch given default
    // security below; the three must match.
    branch.m_nDBRecordID = 0;
    branch.m_strName = name;
    branch.m_nType = 1;
    branch.m_nOwner = 0;
    branch.m_nParent = 0;
    branch.m_strNotes = comment;
    branch.m_strRootArchiveBaseName = kRootArchiveName;
    branch.m_dtCreated = now;
    branch.m_dtModified = now;
    branch.m_nFlags = caseSensitive ? kBranchFlagCaseSensitive : 0;
    // The base file, which makes the folder a mainline, is written last: a
    // crash before it leaves no half-made mainline, and the next creation
    // overwrites what the crash left.
    const CKRString archiveDir = JoinPath(dir, kRootArchiveName);
    const CKRString objectPath = JoinPath(archiveDir, Concat(CKRString(kRootArchiveName), ".rpo"));
    const CKRString globalPath = JoinPath(archiveDir, Concat(CKRString(kRootArchiveName), "_4294967294.rpo"));
    const CKRString eventPath = JoinPath(archiveDir, Concat(CKRString(kRootArchiveName), "_event.rpo"));
    const CKRString labelPath = JoinPath(dir, Concat(stem, "_lbls.rpo"));
    const CKRString securityPath = JoinPath(dir, Concat(stem, "_security.rpo"));
    const CKRString uniquePath = JoinPath(dir, Concat(stem, "_uniq.rpo"));
    // Removes everything this call made, so a failure leaves the folder as
    // it was.
    auto undo = [&] {
        LogCreateFailed();
        for (const CKRString* made : {&basePath, &objectPath, &globalPath, &eventPath, &labelPath, &securityPath,
                                      &uniquePath})
            kr_remove(*made);
        // The folders go only when empty, so foreign files in them survive. "data" goes first,
        // since the archive folder cannot be empty while it holds it.
        if (kr_isdirempty(JoinPath(archiveDir, "data")))
            kr_rmdir(JoinPath(archiveDir, "data"));
        if (kr_isdirempty(archiveDir))
            kr_rmdir(archiveDir);
        return false;
    };

    CRepositoryObj root;
    SetUpRoot(root, 0, name, comment, now, caseSensitive);
    kr_mkdir(archiveDir, false);
    kr_mkdir(JoinPath(archiveDir, "data"), false);
    CRepositoryDatabase::WriteRepositoryObjFile(objectPath, root, false);

    CRepositoryObj global;
    SetUpRoot(global, kGlobalRepositoryListBranch, name, comment, now, caseSensitive);
    if (!CRepositoryDatabase::WriteRepositoryObjFile(globalPath, global, false))
        return undo();

    CSCMEventAddedToRepository added;
    added.m_date = now;
    added.m_comment = comment;
    added.m_comment.TruncateAfterChar(kMaxCommentChars);
    added.m_author = author;
    kr_remove(eventPath);  // a leftover of a crashed creation holds no history
    WriteSCMEventInfoToFile(eventPath, name, added, false);

    CSCMLabelList labels;
    unsigned int crc = 0;
    if (!WriteRepositoryLabelFile(labelPath, labels, crc, false))
        return undo();

    CBaseRepositorySecurity security;
    // Branch 0 is the mainline root, the only branch that exists yet.
    security.AddBranchUsingDefaults(0);
    crc = 0;
    if (!WriteRepositorySecurityFile(securityPath, security, crc, false))
        return undo();

    // The root's archive name is the only one handed out so far, so it is recorded as the last
    // one.
    WriteLastUniqueNameFile(uniquePath, CKRString(kRootArchiveName));

    unsigned int baseCRC = 0;
    if (!CRepositoryDatabase::WriteRepositoryBaseFile(basePath, branches, baseCRC, false))
        return undo();
    return true;
}
