// The share checks of the mainline pass over one branch tree: base and
// share flags that contradict each other, a base's list of its shares, each
// share's link to its base (a share of a share is relinked to the base at
// the end of the chain), names stored with bytes after a zero byte, the tip
// version of ordinary files and a blank first inherited revision. Every
// repair is made in the in-memory tree, in analyze mode too, so that later
// checks see the mended entries; the pass writes the tree back in repair
// mode. Then the archive side: the ".link" file of each share and the
// ".linked" list of each base, checked and mended by the archive object
// manager.
//
// Choices made here:
// - A share whose chain of bases leads back to a base already named while
//   following it (a loop of shares) is reported and removed as a share
//   with an invalid base, as a share whose base names the share itself
//   is; the loop is never followed round again.
// - Removed entries take part only in the name, tip and first-revision
//   checks, also in the check of conflicting flags.
// - A base's tip version is checked before its shares are brought in line
//   with it, so that they copy the corrected one in the same pass.
// - A path of a shared-file list that leads into a repository whose object
//   file could not be read names a file that is unknown, not missing: the
//   share or the list entry is kept (the repository was reported).
// - So is one that leads into a repository rebuilt from the global list or
//   recovered from its savepoint when its object file was found damaged,
//   whose damaged file is set aside (".rpo.bad"): the share or entry may be
//   among the entries that file held. It is reported unresolved with the
//   same line in every run, analysis and repair alike, while the set-aside
//   file stands. A share whose base's repository was removed from its
//   branch, its damaged object file left detached in the archive directory
//   the share's ".link" names, is kept the same way: the base may be in
//   that file. (A base's list entry for a share in such a repository is
//   not: the path does not tell the share's archive directory.)
// - A share whose base cannot be followed (none named, its entry missing,
//   or a share itself that leads nowhere) is relinked to a base of the
//   branch whose list names it (its own path to the base was damaged).
//   Without one it is removed only when its own archive files lead to none
//   of the revisions it names; otherwise its base's entry was lost while
//   the archive is whole (a repository rebuilt or removed from the branch
//   when its object file was damaged, say), and it becomes an ordinary
//   file with its own version records, whose revisions its ".link" still
//   reaches. A share as the system writes it has no version records of its
//   own (they were its base's): it is kept as it stands and reported
//   unresolved. Analysis and repair alike.
// - A share whose ".link" cannot be used (it cannot be read, or is an
//   invalid link file) or names an archive directory that does not exist
//   is reported, counted and left unresolved: its base cannot be told, so
//   neither the share's nor any base's files are changed for it.
// - A base's ".linked" that is there but cannot be read (no permission, a
//   FIFO or a folder in its place), and a share directory of its list that
//   cannot be looked into, are reported as cannot read (once each), counted
//   and left unresolved: what could not be read is neither damaged nor
//   sound, and no list entry is dropped or added for it.
// - An archive-side repair is checked by asking the manager once more in
//   analyze mode: only a share or base it then finds sound is reported as
//   restored; otherwise the line keeps its "will be" wording, a line says
//   the repair could not be saved, and the problem counts as unresolved.
#include "SCMAnalyzer.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMArchiveObjMgr.h"
#include "SCMVersionInfo.h"

#include <sys/stat.h>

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

// True when the file path (a full path from the branch root) leads
// through a repository whose object file could not be read: what lies
// below it is unknown, so a path there that names nothing is no proof that
// the file is gone.
bool BelowUnreadableRepository(CRepositoryObj& root, const CKRString& filePath)
{
    const std::string path(filePath.GetSafeStringPtr(), filePath.GetLength());
    std::string prefix;
    for (size_t start = path.compare(0, 1, "/") == 0 ? 1 : 0, slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        prefix = path.substr(0, slash);
        const CRepositoryObj* repository = root.FindRepositoryObjUsingFullRepositoryName(
            CKRString(CKRString::kConstructUTF8, prefix.data(), static_cast<unsigned int>(prefix.size())));
        if (repository == nullptr)
            return false;
        if (repository->m_nLoadStatus == CRepositoryObj::kUnreadable)
            return true;
    }
    return false;
}

// Why a file path (a full path from the branch root) that names nothing
// may still name a file, for a report line; empty when it names nothing. A
// file of the repository the path leads to whose name is not valid text
// (a damaged byte) may be the one the path names.
CKRString WhyNameMayBeDamaged(CRepositoryObj& root, const CKRString& filePath)
{
    const std::string path(filePath.GetSafeStringPtr(), filePath.GetLength());
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return CKRString();
    const CRepositoryObj* repository = root.FindRepositoryObjUsingFullRepositoryName(
        CKRString(CKRString::kConstructUTF8, path.data(), static_cast<unsigned int>(slash)));
    if (repository == nullptr)
        return CKRString();
    for (unsigned int i = 1; i <= repository->m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository->m_files.FetchRepositoryFileAt(i);
        if (file != nullptr && !file->m_name.IsValidText())
            return CKRString("a file there has a name that is not valid text, which may be its name damaged");
    }
    return CKRString();
}

// True when the bytes of name before its first zero byte (all of them
// when it holds none) are valid text.
bool IsTextUpToAnyZeroByte(const CKRString& name)
{
    const char* bytes = name.GetSafeStringPtr();
    const void* zero = std::memchr(bytes, 0, name.GetLength());
    const unsigned int length =
        zero == nullptr ? name.GetLength() : static_cast<unsigned int>(static_cast<const char*>(zero) - bytes);
    return CKRString(CKRString::kConstructUTF8, bytes, length).IsValidText();
}

// True when path names a regular file itself (not a symbolic link, a
// folder or a device in its place).
bool IsRegularFile(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode);
}

// Why a file path (a full path from the branch root) that names nothing is
// no proof that the file is gone, for a report line; empty when it is.
// The deepest repository of the tree on the way to it may have lost
// entries: its object file was found damaged and the repository rebuilt
// from the global list or recovered from its savepoint, and the damaged
// file is set aside beside it as ".rpo.bad". That set-aside file is the
// mark every later run reads: while it stands, the entries it may have
// held are not known to be gone, so the same line is given in every run.
// In an analysis, a repository that the repair will rebuild or recover
// counts as marked already, since the repair sets the file aside first.
// A repository that leaves its branch in this run (its object file could
// be neither rebuilt nor recovered) gives no reason here: no later run
// finds it through the branch (see WhyDetachedRepositoryMayHoldBase).
CKRString WhyEntriesMayBeMissing(const CSCMAnalyzer& engine, CRepositoryObj& root, const CKRString& filePath)
{
    const std::string path(filePath.GetSafeStringPtr(), filePath.GetLength());
    const CRepositoryObj* repository = nullptr;
    for (size_t start = path.compare(0, 1, "/") == 0 ? 1 : 0, slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string prefix = path.substr(0, slash);
        const CRepositoryObj* next = root.FindRepositoryObjUsingFullRepositoryName(
            CKRString(CKRString::kConstructUTF8, prefix.data(), static_cast<unsigned int>(prefix.size())));
        if (next == nullptr)
            break;
        if (next->m_nLoadStatus == CRepositoryObj::kNotLoaded)
            return CKRString();
        repository = next;
    }
    CKRString objectFile;
    if (repository == nullptr || engine.m_strDBDirectory.IsEmpty() ||
        !CRepositoryDatabase::BuildFullRepoObjDBFileName(engine.m_strDBDirectory, *repository, ".rpo", objectFile))
        return CKRString();
    CKRString aside(objectFile);
    aside += ".bad";
    const bool rebuilt = repository->m_nLoadStatus == CRepositoryObj::kLoadedFromSavepoint ||
                         repository->m_nLoadStatus == CRepositoryObj::kReconstructed;
    if (!IsRegularFile(aside) &&
        !(rebuilt && !engine.m_bRepair && !kr_access(aside, 'e', nullptr) && IsRegularFile(objectFile)))
        return CKRString();
    // Named from the mainline's folder, as the database's own lines name
    // its files.
    const unsigned int folder = engine.m_strDBDirectory.GetLength();
    const char* shown = aside.GetSafeStringPtr() + folder;
    if (*shown == '/')
        ++shown;
    CKRString repositoryPath;
    repository->GetRepositoryPath(repositoryPath);
    CKRString why("the object file of its repository [");
    why += repositoryPath;
    why += "] was found damaged and is kept as ";
    why += shown;
    why += "; the repository may have lost entries";
    return why;
}

// True when a repository of the tree below repository uses the archive
// directory (one leaving its branch in this run aside).
bool TreeUsesArchiveDirectory(const CRepositoryObj& repository, const CKRString& directory)
{
    if (repository.m_nLoadStatus != CRepositoryObj::kNotLoaded &&
        repository.m_archiveBaseName.Compare(directory, false) == 0)
        return true;
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub != nullptr && TreeUsesArchiveDirectory(*sub, directory))
            return true;
    }
    return false;
}

// Why a share's base that is not found is not known to be gone although
// the path to it leads to no repository of the branch, for a report line;
// empty when it is gone. A repository removed from its branch when its
// object file was found damaged leaves that file behind, detached: the
// share's ".link" names the base's archive directory, and when no
// repository of the branch uses that directory while the branch's object
// file there cannot be read as that repository's own, or is set aside
// (".rpo.bad"), or reads whole and holds an entry of the base's name, the
// base may be there. That file stays where it is in every later run, so
// the same line is given in each.
CKRString WhyDetachedRepositoryMayHoldBase(const CSCMAnalyzer& engine, CRepositoryObj& root,
                                           const CRepositoryFile& share, const CKRString& basePath)
{
    const CKRString archiveName = share.GetArchiveName();
    if (engine.m_strDBDirectory.IsEmpty() || !repodbpaths::IsPlainPathComponent(archiveName))
        return CKRString();
    CKRString shareDirectory;
    share.BuildArchivePathString(shareDirectory);
    CSCMArchiveObjMgr manager(engine.m_strDBDirectory, CKRString(), false, false);
    CKRString baseData;
    const int link = manager.analyzeArchiveLinkFile(shareDirectory, archiveName,
                                                    CSCMArchiveObjMgr::eAnalyzeArchiveOnly, baseData);
    if (link != 0 && link != -2 && link != -3 && link != -7)
        return CKRString();
    // "/<archive directory>/data"
    const std::string given(baseData.GetSafeStringPtr(), baseData.GetLength());
    const std::string ending = "/data";
    if (given.size() <= 1 + ending.size() || given[0] != '/' ||
        given.compare(given.size() - ending.size(), ending.size(), ending) != 0)
        return CKRString();
    const std::string name = given.substr(1, given.size() - 1 - ending.size());
    const CKRString directory(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    if (!repodbpaths::IsPlainPathComponent(directory) || TreeUsesArchiveDirectory(root, directory))
        return CKRString();
    CRepositoryObj expected;
    expected.m_archiveBaseName = directory;
    expected.m_nBranchID = root.m_nBranchID;
    CKRString objectFile;
    if (!CRepositoryDatabase::BuildFullRepoObjDBFileName(engine.m_strDBDirectory, expected, ".rpo", objectFile))
        return CKRString();
    CKRString aside(objectFile);
    aside += ".bad";
    bool mayHold = IsRegularFile(aside);
    if (!mayHold && IsRegularFile(objectFile)) {
        CRepositoryObj stored;
        const bool whole = CRepositoryDatabase::ReadRepositoryObjFile(objectFile, stored, false, false, false, nullptr) &&
                           stored.m_nBranchID == expected.m_nBranchID &&
                           stored.m_archiveBaseName.Compare(directory, false) == 0;
        const std::string path(basePath.GetSafeStringPtr(), basePath.GetLength());
        const std::string file = path.substr(path.rfind('/') + 1);
        mayHold = !whole || stored.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(file.c_str())) !=
                                nullptr;
    }
    if (!mayHold)
        return CKRString();
    CKRString why("no repository of the branch uses the archive directory ");
    why += directory;
    why += " that its .link names, whose object file of the branch was left there, detached, when its repository "
           "was removed from the branch";
    return why;
}

// True when the file names revisions of its own: a version record with an
// internal version. A share as the system writes it names none: its
// versions are its base's.
bool NamesRevisionsOfItsOwn(const CRepositoryFile& file)
{
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version != nullptr && !version->m_internalVersion.IsEmpty())
            return true;
    }
    return false;
}

// True when the share's own archive files reach an archived file: its
// ".link" leads to a base directory that holds the file, or its directory
// holds the file itself. The revisions the share stands for are then
// readable whatever became of its base's entry. Nothing is locked or
// written.
bool ArchiveReachesRevisionsOf(const CSCMAnalyzer& engine, const CRepositoryFile& share)
{
    const CKRString archiveName = share.GetArchiveName();
    if (engine.m_strDBDirectory.IsEmpty() || !repodbpaths::IsPlainPathComponent(archiveName))
        return false;
    CKRString directory;
    share.BuildArchivePathString(directory);
    CSCMArchiveObjMgr manager(engine.m_strDBDirectory, CKRString(), false, false);
    CKRString base;
    const int link = manager.analyzeArchiveLinkFile(directory, archiveName, CSCMArchiveObjMgr::eAnalyzeArchiveOnly,
                                                    base);
    constexpr int kHoldsTheFile = -4;  // the share's directory holds the archived file itself
    if (link == kHoldsTheFile)
        return true;
    // 0, -2, -3 and -7: the ".link" leads to base, whichever way its
    // ".linked" stands.
    if (link != 0 && link != -2 && link != -3 && link != -7)
        return false;
    CKRString archived(engine.m_strDBDirectory);
    archived += base;
    archived += "/";
    archived += archiveName;
    CKRString info(archived);
    info += CSCMArchiveObjMgr::krstrINFO_SUFFIX();
    return kr_isfile(archived, 'r') && kr_isfile(info, 'r');
}

// The full path of a base of the tree below repository whose shared-file
// list names path (exactly); empty when none does.
CKRString BaseListing(const CRepositoryObj& repository, const CKRString& path)
{
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
        if (file == nullptr || IsRemoved(*file) || (file->m_nFlags & (kShareBase | kShare)) != kShareBase)
            continue;
        const CKRStringList* listed = file->GetSharedFileList();
        if (listed != nullptr && listed->IsStringInList(path, false, nullptr))
            return FullPath(*file);
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i)) {
            const CKRString found = BaseListing(*sub, path);
            if (!found.IsEmpty())
                return found;
        }
    return CKRString();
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
    // Notes an entry kept because what it points to may be in a repository
    // whose object file was found damaged (why): counted unresolved, with
    // the restore advice, the same line in every run.
    void NoteKeptForRestore(CKRString text, const CKRString& why);
    void CheckConflictingFlags(CRepositoryFile& file);
    void CheckBase(CRepositoryFile& file);
    // False when the entry was removed from its repository; again is set
    // when the share was relinked and must be examined once more.
    bool CheckShare(CRepositoryFile& file, bool& again);
    void RemoveEntry(CRepositoryFile& file, const char* repaired, const char* planned);
    // A share whose base cannot be followed (what names the problem, as
    // ": Share with missing base"): relinked to a base of the branch that
    // lists it (again is then set), else, when its own archive files still
    // lead to the revisions it stands for, made an ordinary file with its
    // version records, so that the branch keeps what it can read, or, with
    // no records of its own, kept as it is and reported unresolved; else
    // removed. False when the entry was removed.
    // missingBase is the path of a base that was not found (empty for
    // other causes): a share whose base's repository may have lost entries
    // (WhyEntriesMayBeMissing) is kept and reported unresolved, not removed.
    bool RelinkKeepOrRemove(CRepositoryFile& share, const char* what, bool& again,
                            const CKRString& missingBase = CKRString());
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

void ShareEntryCheck::NoteKeptForRestore(CKRString text, const CKRString& why)
{
    m_engine.m_nSharedFileProblems += 1;
    m_engine.m_nUnresolvedProblems += 1;
    text += why;
    text += ". The repository's object file needs to be restored from a backup.";
    Note(text);
}

int ShareEntryCheck::Run()
{
    CRepositoryFile* file = m_repository.m_files.FetchRepositoryFileAt(m_position);
    // A name that is not valid text (reported by the tree loader) is never
    // written into a base's list or the share files of the archive. Bytes
    // after a zero byte are another matter: the name is cut there below.
    if (file == nullptr || !IsTextUpToAnyZeroByte(file->m_name))
        return 0;
    bool again = true;
    bool tipChecked = false;
    while (again) {
        again = false;
        if (!IsRemoved(*file)) {
            CheckConflictingFlags(*file);
            if ((file->m_nFlags & kShareBase) != 0) {
                // A base's shares copy its tip: it is set right before they
                // are brought in line with the base.
                if (!tipChecked)
                    CheckTipVersion(*file);
                tipChecked = true;
                CheckBase(*file);
            } else if ((file->m_nFlags & kShare) != 0 && !CheckShare(*file, again)) {
                return m_state;
            }
        }
        CheckNameLengths(*file);
    }
    if ((file->m_nFlags & kShare) == 0 && !tipChecked)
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
        if (share == nullptr && BelowUnreadableRepository(m_root, path))
            continue;  // kept: its repository could not be read
        CKRString why = share == nullptr ? WhyEntriesMayBeMissing(m_engine, m_root, path) : CKRString();
        if (share == nullptr && why.IsEmpty())
            why = WhyNameMayBeDamaged(m_root, path);
        if (!why.IsEmpty()) {
            // The share may still be there: kept for a restore of its
            // repository's object file.
            CKRString text = FullPath(base);
            text += ": Shared base file's link to ";
            text += path;
            text += " is kept: the share cannot be looked for, as ";
            NoteKeptForRestore(text, why);
            continue;
        }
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

bool ShareEntryCheck::RelinkKeepOrRemove(CRepositoryFile& share, const char* what, bool& again,
                                         const CKRString& missingBase)
{
    const CKRString path = FullPath(share);
    CKRString subject(path);
    subject += what;
    // A base that lists the share shows where it belongs (the path to the
    // base is what was damaged); one already met on this chain would loop.
    const CKRString listing = BaseListing(m_root, path);
    if (!listing.IsEmpty() && m_bases.insert(listing.GetSafeStringPtr()).second) {
        for (unsigned int left = SharedPathCount(share); left > 0; --left)
            share.DeleteFromSharedFileList(CKRString(*share.GetSharedFileList()->GetStringAt(1)));
        share.AddToSharedFileList(listing);
        Problem(subject, " relinked to the base that lists it.", " will be relinked to the base that lists it.");
        again = true;
        return true;
    }
    if (ArchiveReachesRevisionsOf(m_engine, share)) {
        if (!NamesRevisionsOfItsOwn(share)) {
            // Its versions were its base's entry's, which is lost: the share
            // is kept as it stands, for a restore of the base's repository
            // to find it again.
            m_engine.m_nSharedFileProblems += 1;
            m_engine.m_nUnresolvedProblems += 1;
            Note(subject += " is kept: its archive holds its base's revisions, but the base's entry, which names "
                            "its versions, is lost. The base's repository needs to be restored from a backup.");
            return true;
        }
        share.m_nFlags &= ~kShare;
        for (unsigned int left = SharedPathCount(share); left > 0; --left)
            share.DeleteFromSharedFileList(CKRString(*share.GetSharedFileList()->GetStringAt(1)));
        Problem(subject, " was turned into an ordinary file: its archive holds its revisions.",
                " will be turned into an ordinary file: its archive holds its revisions.");
        return true;
    }
    // Its base may still be there: the repository that would hold it may
    // have lost entries. Kept for a restore of that repository's file.
    CKRString why = missingBase.IsEmpty() ? CKRString() : WhyEntriesMayBeMissing(m_engine, m_root, missingBase);
    if (why.IsEmpty() && !missingBase.IsEmpty())
        why = WhyDetachedRepositoryMayHoldBase(m_engine, m_root, share, missingBase);
    if (!why.IsEmpty()) {
        subject += " is kept: its base ";
        subject += missingBase;
        subject += " cannot be looked for, as ";
        NoteKeptForRestore(subject, why);
        return true;
    }
    const std::string removed = std::string(what) + " removed.";
    const std::string planned = std::string(what) + " will be removed.";
    RemoveEntry(share, removed.c_str(), planned.c_str());
    return false;
}

bool ShareEntryCheck::CheckShare(CRepositoryFile& share, bool& again)
{
    const CKRString basePath = FirstSharedPath(share);
    if (basePath.IsEmpty())
        return RelinkKeepOrRemove(share, ": Share without base", again);
    m_bases.insert(basePath.GetSafeStringPtr());
    CRepositoryFile* base = m_root.FindRepositoryFileUsingFullRepositoryName(basePath);
    if (base == nullptr && BelowUnreadableRepository(m_root, basePath))
        return true;  // kept: the base's repository could not be read
    if (base == nullptr)
        return RelinkKeepOrRemove(share, ": Share with missing base", again, basePath);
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
            m_bases.count(nextBase.GetSafeStringPtr()) != 0)
            return RelinkKeepOrRemove(share, " : Share with invalid base", again);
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
        // A number that fails its check (reported by the tree loader) never
        // becomes the current version, which shares copy.
        if (!version->HasValidLocalVersion())
            return;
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

namespace {

// Results of the archive object manager's share checks.
constexpr int kLinkMissing = -1;        // the share has no ".link"
constexpr int kLinkedMissing = -2;      // the base has no ".linked" / some listed share is not confirmed
constexpr int kNotInLinked = -3;        // the base's ".linked" does not list the share
constexpr int kShareHoldsFile = -4;     // the share's directory holds an archived file of the name
constexpr int kBaseFolderMissing = -5;  // the share's ".link" names a directory that is not there
constexpr int kLinkUnusable = -6;       // the share's ".link" cannot be read or is invalid
constexpr int kBaseLinkedUnreadable = -7;  // the share's base's ".linked" cannot be read
constexpr int kLinkedUnreadable = -3;   // the base's ".linked" cannot be read

// "/" + the archive base name of the file's repository + "/data".
CKRString ArchivePath(const CRepositoryFile& file)
{
    CKRString path;
    file.BuildArchivePathString(path);
    return path;
}

// directory + "/" + the file's archive name + suffix.
CKRString ArchiveFile(const CKRString& directory, const CRepositoryFile& file, const char* suffix)
{
    CKRString path(directory);
    path += "/";
    path += file.GetArchiveName();
    path += suffix;
    return path;
}

// The archive-side checks of one branch tree; see
// FixSharedFileArchiveMgrProblems.
class ShareLinkCheck
{
public:
    ShareLinkCheck(CSCMAnalyzer& engine, CRepositoryObj& root)
        : m_engine(engine),
          m_root(root),
          m_manager(engine.m_strDBDirectory, CKRString(), false, false),
          m_mode(engine.m_bRepair ? CSCMArchiveObjMgr::eRepairArchive : CSCMArchiveObjMgr::eAnalyzeArchiveOnly)
    {
    }

    int Walk(CRepositoryObj& repository);

private:
    void CheckBase(const CRepositoryFile& base);
    void CheckShare(const CRepositoryFile& share);
    // Reports a problem the manager mends in repair mode, worded by whether
    // the repair holds (saved), and counts it.
    void Problem(bool saved, CKRString repaired, CKRString planned, const CKRStringList* entries = nullptr);
    void Report(CKRString text);
    // False, with the file reported as unresolved, when its archive name is
    // not one plain file name.
    bool HasPlainArchiveName(const CRepositoryFile& file);
    // One "-> [entry]" line per entry.
    void ReportEntries(const CKRStringList& entries);
    // Reports the ".linked" file (an archive path) as one that cannot be
    // read, once however many shares lead to it; unresolved.
    void ReportUnreadableLinked(const CKRString& linked);
    // Takes the entries of unmatched whose share directory cannot be looked
    // into out of it and reports each; unresolved.
    void ReportUnreadableEntries(CKRStringList& unmatched, const CKRString& linked, const CKRString& fileName);
    // Counts a finding that this pass leaves as it is and reports its line.
    void Unresolved(CKRString line);

    CSCMAnalyzer& m_engine;
    CRepositoryObj& m_root;                       // branch root: paths are resolved from it
    CSCMArchiveObjMgr m_manager;                  // the mainline's archive object manager
    const CSCMArchiveObjMgr::analyzeArchiveMode m_mode;
    std::set<std::string> m_unreadableLinked;     // ".linked" files reported as unreadable
    int m_state = 0;                              // cancel state
};

void ShareLinkCheck::Report(CKRString text)
{
    m_state |= m_engine.UpdateReport(text, false);
}

bool ShareLinkCheck::HasPlainArchiveName(const CRepositoryFile& file)
{
    // The archive name comes from the branch file: it names the ".link" and
    // ".linked" files a repair writes only as one plain path component,
    // never a path that leads out of the archive directory.
    const CKRString archiveName = file.GetArchiveName();
    if (repodbpaths::IsPlainPathComponent(archiveName) && archiveName.IsValidText())
        return true;
    ++m_engine.m_nUnresolvedArchiveProblems;
    CKRString line(" - *** ERROR *** archive name [");
    line += archiveName;
    line += "] is not a valid file name: its share files were not checked: ";
    line += ArchivePath(file);
    Report(line);
    return false;
}

void ShareLinkCheck::ReportEntries(const CKRStringList& entries)
{
    for (unsigned int i = 1; i <= entries.GetCount(); ++i) {
        CKRString line("                -> [");
        line += *entries.GetStringAt(i);
        line += "]";
        Report(line);
    }
}

void ShareLinkCheck::Unresolved(CKRString line)
{
    m_engine.m_nShareLinkProblems += 1;
    m_engine.m_nUnresolvedProblems += 1;
    Report(line);
}

void ShareLinkCheck::ReportUnreadableLinked(const CKRString& linked)
{
    if (!m_unreadableLinked.insert(std::string(linked.GetSafeStringPtr(), linked.GetLength())).second)
        return;
    CKRString path(m_engine.m_strDBDirectory);
    path += linked;
    CKRString reason;
    CKRFile::CannotBeRead(path, reason);
    CKRString line(" - *** ERROR *** Cannot read ");
    line += linked;
    line += ": ";
    line += reason;
    line += ". The share files were left as they are.";
    Unresolved(line);
}

void ShareLinkCheck::ReportUnreadableEntries(CKRStringList& unmatched, const CKRString& linked,
                                             const CKRString& fileName)
{
    for (unsigned int i = unmatched.GetCount(); i >= 1; --i) {
        const CKRString entry(*unmatched.GetStringAt(i));
        CKRString reason;
        if (!m_manager.shareDirectoryCannotBeRead(entry, fileName, reason))
            continue;
        unmatched.DeleteStringAt(i);
        CKRString line(" - *** ERROR *** Cannot read the share directory ");
        line += entry;
        line += " that ";
        line += linked;
        line += " lists: ";
        line += reason;
        line += ". The entry was left as it is.";
        Unresolved(line);
    }
}

void ShareLinkCheck::Problem(bool saved, CKRString repaired, CKRString planned, const CKRStringList* entries)
{
    m_engine.m_nShareLinkProblems += 1;
    Report(m_engine.m_bRepair && saved ? repaired : planned);
    if (entries != nullptr)
        ReportEntries(*entries);
    if (m_engine.m_bRepair && !saved) {
        m_engine.m_nUnresolvedProblems += 1;
        Report(CSCMAnalyzer::NotSavedLine("The repair of these share files"));
    }
}

void ShareLinkCheck::CheckBase(const CRepositoryFile& base)
{
    const CKRString directory = ArchivePath(base);
    CKRStringList confirmed, unmatched, missing;
    const int result =
        m_manager.analyzeArchiveLinkedFiles(directory, base.GetArchiveName(), m_mode, confirmed, unmatched, missing);
    const CKRString linked = ArchiveFile(directory, base, ".linked");
    if (result == kLinkedUnreadable)
        ReportUnreadableLinked(linked);
    if (result != kLinkedMissing)
        return;
    ReportUnreadableEntries(unmatched, linked, base.GetArchiveName());
    if (unmatched.GetCount() > 0) {
        Report(CKRString(" - .linked file has unmatched .link: ") += linked);
        ReportEntries(unmatched);
    }
    if (missing.GetCount() == 0)
        return;
    bool saved = true;
    if (m_engine.m_bRepair) {
        CKRStringList stillConfirmed, stillUnmatched, stillMissing;
        m_manager.analyzeArchiveLinkedFiles(directory, base.GetArchiveName(), CSCMArchiveObjMgr::eAnalyzeArchiveOnly,
                                            stillConfirmed, stillUnmatched, stillMissing);
        saved = stillMissing.GetCount() == 0;
    }
    CKRString repaired(" - Missing .link references removed from .linked file: ");
    repaired += linked;
    CKRString planned(" - Missing .link references will be removed from .linked file: ");
    planned += linked;
    Problem(saved, repaired, planned, &missing);
}

void ShareLinkCheck::CheckShare(const CRepositoryFile& share)
{
    const CKRString directory = ArchivePath(share);
    const CRepositoryFile* base = m_root.FindRepositoryFileUsingFullRepositoryName(FirstSharedPath(share));
    CKRString baseDirectory = base != nullptr ? ArchivePath(*base) : CKRString();
    const CKRString givenBase = baseDirectory;
    const int result = m_manager.analyzeArchiveLinkFile(directory, share.GetArchiveName(), m_mode, baseDirectory);
    if (result == kShareHoldsFile) {
        Report(CKRString(" - Missing .link file conflict: ") += ArchiveFile(directory, share, ".link"));
        return;
    }
    if (result == kBaseLinkedUnreadable) {
        ReportUnreadableLinked(ArchiveFile(baseDirectory, share, ".linked"));
        return;
    }
    if (result == kBaseFolderMissing || result == kLinkUnusable) {
        // The share's base cannot be told: nothing of either side is
        // changed, and no repair of this pass resolves it.
        m_engine.m_nShareLinkProblems += 1;
        m_engine.m_nUnresolvedProblems += 1;
        CKRString line(" - *** ERROR *** ");
        line += ArchiveFile(directory, share, ".link");
        if (result == kBaseFolderMissing) {
            line += " names the archive directory ";
            line += baseDirectory;
            line += ", which does not exist. The share was left as it is.";
        } else {
            line += " cannot be used. The share was left as it is.";
        }
        Report(line);
        return;
    }
    if (result != kLinkMissing && result != kLinkedMissing && result != kNotInLinked)
        return;
    if (result == kLinkMissing && base == nullptr) {
        // A share kept while its base is not found (its base's repository
        // could not be read whole): no ".link" can be written without the
        // base's archive directory, in this run or any other.
        m_engine.m_nShareLinkProblems += 1;
        m_engine.m_nUnresolvedProblems += 1;
        CKRString line(" - *** ERROR *** Missing .link file ");
        line += ArchiveFile(directory, share, ".link");
        line += " cannot be restored: the share's base is not found. The share was left as it is.";
        Report(line);
        return;
    }
    bool saved = true;
    if (m_engine.m_bRepair) {
        CKRString recheckedBase = givenBase;
        saved = m_manager.analyzeArchiveLinkFile(directory, share.GetArchiveName(),
                                                 CSCMArchiveObjMgr::eAnalyzeArchiveOnly, recheckedBase) == 0;
    }
    if (result == kLinkMissing) {
        const CKRString link = ArchiveFile(directory, share, ".link");
        Problem(saved, CKRString(" - Missing .link files restored: ") += link,
                CKRString(" - Missing .link files will be restored: ") += link);
        return;
    }
    const CKRString linked = ArchiveFile(baseDirectory, share, ".linked");
    if (result == kLinkedMissing)
        Problem(saved, CKRString(" - Missing .linked file restored: ") += linked,
                CKRString(" - Missing .linked file will be restored: ") += linked);
    else
        Problem(saved, CKRString(" - Missing entry in .linked file restored: ") += linked,
                CKRString(" - Missing entry in .linked file will be restored: ") += linked);
}

int ShareLinkCheck::Walk(CRepositoryObj& repository)
{
    m_state = m_engine.LetAppProcessEvents(false);
    if (m_state == 0) {
        for (unsigned int position = repository.m_files.GetCount(); position >= 1 && m_state == 0; --position) {
            const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(position);
            if (file == nullptr || IsRemoved(*file))
                continue;
            if ((file->m_nFlags & (kShareBase | kShare)) != 0 && !HasPlainArchiveName(*file))
                continue;
            if ((file->m_nFlags & kShareBase) != 0)
                CheckBase(*file);
            else if ((file->m_nFlags & kShare) != 0)
                CheckShare(*file);
        }
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount() && m_state == 0; ++i)
        if (CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            m_state = Walk(*sub);
    return m_state;
}

}  // namespace

int CSCMAnalyzer::FixSharedFileArchiveMgrProblems(CRepositoryObj& root, CRepositoryObj& repository)
{
    ShareLinkCheck check(*this, root);
    return check.Walk(repository);
}
