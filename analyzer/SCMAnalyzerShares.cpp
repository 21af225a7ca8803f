// The share checks of the mainline pass over one branch tree: base and
// share flags that contradict each other, a base's list of its shares, each
// share's link to its base (a share of a share is relinked to the base at
// the end of the chain), names stored with bytes after a zero byte, the tip
// version of ordinary files and a blank first inherited revision. Every
// repair is made in the in-memory tree, in analyze mode too, so that later
// checks see the mended entries; the pass writes the tree back in repair
// mode.
//
// Choices made here:
// - A share whose chain of bases leads back to a base already named while
//   following it (a loop of shares) is reported and removed as a share
//   with an invalid base, as a share whose base names the share itself
//   is; the loop is never followed round again.
// - Removed entries take part only in the name, tip and first-revision
//   checks, also in the check of conflicting flags.
#include "SCMAnalyzer.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMVersionInfo.h"

#include <cstring>
#include <set>
#include <string>

namespace {

constexpr uint32_t kShare = CRepositoryFile::kShare;
constexpr uint32_t kShareBase = CRepositoryFile::kShareBase;

// The repository path of the file and its name, without a leading '/'.
CKRString FullPath(const CRepositoryFile& file)
{
    CKRString path;
    file.BuildFullRepositoryPathAndNameString(path, false);
    return path;
}

// The first path of the file's shared-file list; empty when it has none.
CKRString FirstSharedPath(const CRepositoryFile& file)
{
    const CKRStringList* list = file.GetSharedFileList();
    const CKRString* first = list != nullptr ? list->GetStringAt(1) : nullptr;
    return first != nullptr ? *first : CKRString();
}

unsigned int SharedPathCount(const CRepositoryFile& file)
{
    const CKRStringList* list = file.GetSharedFileList();
    return list != nullptr ? list->GetCount() : 0;
}

bool IsRemoved(const CRepositoryFile& file)
{
    return file.m_bMarkedForDeletion != 0;
}

// The length of a text up to its first zero byte.
unsigned int TextLength(const CKRString& text)
{
    return static_cast<unsigned int>(std::strlen(text.GetSafeStringPtr()));
}

// The checks of one file entry; see FixSharedFileProblems.
class ShareEntryCheck
{
public:
    ShareEntryCheck(CSCMAnalyzer& engine, CRepositoryObj& root, CRepositoryObj& repository, unsigned int position)
        : m_engine(engine), m_root(root), m_repository(repository), m_position(position)
    {
    }

    // The cancel state after the checks of the entry.
    int Run();

private:
    // Reports subject + one of the two endings and counts one problem.
    void Problem(const CKRString& subject, const char* repaired, const char* planned);
    // Reports a text that has one wording only.
    void Note(CKRString text);
    void CheckConflictingFlags(CRepositoryFile& file);
    void CheckBase(CRepositoryFile& file);
    // False when the entry was removed from its repository; again is set
    // when the share was relinked and must be examined once more.
    bool CheckShare(CRepositoryFile& file, bool& again);
    void RemoveEntry(CRepositoryFile& file, const char* repaired, const char* planned);
    void CheckNameLengths(CRepositoryFile& file);
    void CheckTipVersion(CRepositoryFile& file);

    CSCMAnalyzer& m_engine;
    CRepositoryObj& m_root;          // branch root: paths are resolved from it
    CRepositoryObj& m_repository;    // holder of the entry
    const unsigned int m_position;   // the entry's position in its file list
    std::set<std::string> m_bases;   // bases this share has named while it is examined
    int m_state = 0;                 // cancel state
};

void ShareEntryCheck::Problem(const CKRString& subject, const char* repaired, const char* planned)
{
    CKRString repairedText(subject);
    repairedText += repaired;
    CKRString plannedText(subject);
    plannedText += planned;
    m_engine.m_nSharedFileProblems += 1;
    m_state |= m_engine.ReportFinding(repairedText, plannedText);
}

void ShareEntryCheck::Note(CKRString text)
{
    m_state |= m_engine.UpdateReport(text, false);
}

int ShareEntryCheck::Run()
{
    CRepositoryFile* file = m_repository.m_files.FetchRepositoryFileAt(m_position);
    if (file == nullptr)
        return 0;
    bool again = true;
    while (again) {
        again = false;
        if (!IsRemoved(*file)) {
            CheckConflictingFlags(*file);
            if ((file->m_nFlags & kShareBase) != 0)
                CheckBase(*file);
            else if ((file->m_nFlags & kShare) != 0 && !CheckShare(*file, again))
                return m_state;
        }
        CheckNameLengths(*file);
    }
    if ((file->m_nFlags & kShare) == 0)
        CheckTipVersion(*file);
    return m_state;
}

void ShareEntryCheck::CheckConflictingFlags(CRepositoryFile& file)
{
    if ((file.m_nFlags & (kShare | kShareBase)) != (kShare | kShareBase))
        return;
    if (file.m_versions.GetCount() > 0) {
        file.m_nFlags &= ~kShare;
        Problem(FullPath(file), ": Share base file conflicting share flag was fixed.",
                ": Share base file with conflicting share flag will be fixed.");
    } else {
        file.m_nFlags &= ~kShareBase;
        Problem(FullPath(file), ": Share with conflicting base file flag was fixed.",
                ": Share with conflicting base file flag will be fixed.");
    }
}

void ShareEntryCheck::CheckBase(CRepositoryFile& base)
{
    if (SharedPathCount(base) == 0) {
        base.m_nFlags &= ~kShareBase;
        Problem(FullPath(base), ": Shared base file with no links fixed.",
                ": Shared base file with no links will be fixed.");
        return;
    }
    bool dropped = false;
    for (unsigned int i = SharedPathCount(base); i >= 1; --i) {
        const CKRString path(*base.GetSharedFileList()->GetStringAt(i));
        CRepositoryFile* share = m_root.FindRepositoryFileUsingFullRepositoryName(path);
        if (share == nullptr || (share->m_nFlags & kShare) == 0) {
            base.DeleteFromSharedFileList(path);
            dropped = true;
            continue;
        }
        if (share->UpdateSharedDataFromBaseFileIfNeeded(base))
            Problem(path, " - Share with inconsistent details was updated.",
                    " - Share with inconsistent details will be updated.");
        if (share->SyncSharedCheckoutListWithBaseFileIfNeeded(base))
            Problem(path, ": Shared file with bad checkout info fixed.",
                    ": Shared file with bad checkout info will be fixed.");
    }
    if (dropped) {
        if (SharedPathCount(base) == 0)
            base.m_nFlags &= ~kShareBase;
        Problem(FullPath(base), ": Shared base file with bad links fixed.",
                ": Shared base file with bad links will be fixed.");
    }
}

void ShareEntryCheck::RemoveEntry(CRepositoryFile& file, const char* repaired, const char* planned)
{
    const CKRString path = FullPath(file);
    m_repository.RemoveRepositoryFileAt(m_position);
    Problem(path, repaired, planned);
}

bool ShareEntryCheck::CheckShare(CRepositoryFile& share, bool& again)
{
    const CKRString basePath = FirstSharedPath(share);
    if (basePath.IsEmpty()) {
        RemoveEntry(share, ": Share without base removed.", ": Share without base will be removed.");
        return false;
    }
    m_bases.insert(basePath.GetSafeStringPtr());
    CRepositoryFile* base = m_root.FindRepositoryFileUsingFullRepositoryName(basePath);
    if (base == nullptr) {
        RemoveEntry(share, ": Share with missing base removed.", ": Share with missing base will be removed.");
        return false;
    }
    const CKRString path = FullPath(share);
    if ((base->m_nFlags & kShareBase) != 0) {
        const CKRStringList* listed = base->GetSharedFileList();
        if (listed != nullptr && listed->IsStringInList(path, false, nullptr))
            return true;
        base->AddToSharedFileList(path);
        share.UpdateSharedDataFromBaseFile(*base);
        share.SyncSharedCheckoutListWithBaseFileIfNeeded(*base);
        const CRepositoryFileExtendedInfo* info = base->GetExtendedInfo();
        if (info != nullptr && share.GetExtendedInfo() == nullptr)
            share.SetExtendedInfo(new CRepositoryFileExtendedInfo(info->m_archiveName, info->m_renameDate));
        Problem(path, ": Share with missing link on base fixed.", ": Share with missing link on base will be fixed.");
        return true;
    }
    if ((base->m_nFlags & kShare) != 0) {
        const CKRString nextBase = FirstSharedPath(*base);
        if (nextBase.IsEmpty() || nextBase.Compare(path, false) == 0 ||
            m_bases.count(nextBase.GetSafeStringPtr()) != 0) {
            RemoveEntry(share, " : Share with invalid base removed.", " : Share with invalid base will be removed.");
            return false;
        }
        for (unsigned int left = SharedPathCount(share); left > 0; --left)
            share.DeleteFromSharedFileList(CKRString(*share.GetSharedFileList()->GetStringAt(1)));
        share.AddToSharedFileList(nextBase);
        Problem(path, " : Share based on share relinked to new base.",
                " : Share based on share will be relinked to new base.");
        again = true;
        return true;
    }
    base->m_nFlags |= kShareBase;
    base->AddToSharedFileList(path);
    share.UpdateSharedDataFromBaseFile(*base);
    share.SyncSharedCheckoutListWithBaseFileIfNeeded(*base);
    Problem(path, ": Share with broken link on base fixed.", ": Share with broken link on base will be fixed.");
    return true;
}

void ShareEntryCheck::CheckNameLengths(CRepositoryFile& file)
{
    const char* repaired = ": Share or broken share with filename length inconsistency was fixed.";
    const char* planned = ": Share or broken share with filename length inconsistency will be fixed to recover wasted space.";
    const unsigned int nameLength = TextLength(file.m_name);
    if (nameLength != file.m_name.GetLength()) {
        file.m_name.TruncateAfterByte(nameLength);
        Problem(FullPath(file), repaired, planned);
    }
    const CRepositoryFileExtendedInfo* info = file.GetExtendedInfo();
    if (info == nullptr)
        return;
    const unsigned int archiveNameLength = TextLength(info->m_archiveName);
    if (archiveNameLength != info->m_archiveName.GetLength()) {
        CKRString archiveName(info->m_archiveName);
        archiveName.TruncateAfterByte(archiveNameLength);
        file.UpdateExtendedInfo(archiveName, info->m_renameDate);
        Problem(FullPath(file), repaired, planned);
    }
}

void ShareEntryCheck::CheckTipVersion(CRepositoryFile& file)
{
    const unsigned long current = file.m_currentVersion.AtoUL();
    const unsigned int count = file.m_versions.GetCount();
    if (current == count) {
        const CSCMVersionInfo* first = file.m_versions.FetchSCMVersionInfoAt(1);
        if (current == 1 && first != nullptr && first->m_internalVersion.IsEmpty()) {
            CKRString text(file.m_name);
            text += ": File with blank initial inherited internal revision. You should \"Remove (Permanently)\" in "
                    "this branch, and rebase the repo.";
            Note(text);
        }
        return;
    }
    for (unsigned int i = count; i >= 1; --i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version == nullptr || version->m_internalVersion.IsEmpty())
            continue;
        CKRString tip;
        tip += static_cast<uint32_t>(version->m_nLocalVersion);
        if (tip.Compare(file.m_currentVersion, false) != 0) {
            CKRString subject(file.m_name);
            subject += ": File with incorrect tip version of ";
            subject += file.m_currentVersion;
            subject += " which should be ";
            subject += tip;
            file.m_currentVersion = tip;
            Problem(subject, " was fixed.", " will be fixed.");
        }
        return;
    }
}

}  // namespace

int CSCMAnalyzer::FixSharedFileProblems(CRepositoryObj& root, CRepositoryObj& repository)
{
    int state = LetAppProcessEvents(false);
    if (state == 0) {
        for (unsigned int position = repository.m_files.GetCount(); position >= 1; --position) {
            state = ShareEntryCheck(*this, root, repository, position).Run();
            if (state == 1)
                break;
        }
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && state == 0; ++i)
        if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            state = FixSharedFileProblems(root, *sub);
    return state;
}
