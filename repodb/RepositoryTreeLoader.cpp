// The repair-aware tree loader: a repository and its subtree of one branch,
// read from their object files, checked and fixed in memory in the
// analysis modes, and kept in step with the global repository list.
//
// Choices made here:
// - A tree nested deeper than CRepositoryObj::kMaxTreeDepth (a sub-
//   repository entry that leads back to an ancestor's directory, say) stops
//   the load with "Repository database file error, repository tree is
//   nested too deeply: [path]" instead of recursing without end.
// - A repository whose object file cannot be used gets back the record id,
//   name, branch id and archive base name its parent gave it, with no
//   files and no sub-repositories, before it is recovered or reported.
// - The analysis mode 1 writes nothing: the fix of a repository that the
//   global repository list names only under renamed entries is made in
//   memory and reported as "Will remove renamed flag."; mode 2 also writes
//   the entry's object file with its record id changed. When that write
//   fails the entry keeps its mark and the finding is unresolved.
// - A savepoint is read as it stands; an older version is not rewritten.
// - A branch object file that a repair recovers from its savepoint or
//   rebuilds from the global list is first set aside (a hard link named
//   after it with ".bad" added): what only it named stays named for the
//   analyses and the compact, beyond the next write of its repository.
// - A repository name that is not valid text is never copied into another
//   file: its own file's takes its entry's valid name, and the global list
//   gets no entry under it.
// - Reconstruction from the global repository list takes one entry per
//   archive directory, preferring the entry that is not a renamed one.
// - An object file that exists but cannot be read (no permission, not a
//   regular file, a name in place of its folder) is reported with the
//   system's reason at kLogLevelUnresolvedProblem and gets the load status
//   kUnreadable: it keeps its parent's entry, is not recovered, and no
//   write touches it. A global entry of that status is not used as a
//   counterpart. A missing object file is recovered from its savepoint or
//   rebuilt from the global list when it can be; otherwise it is reported
//   the same way ("Cannot find ...") and its entry kept, never removed
//   from the branch: only a file that was read and judged damaged is. The
//   global list's own entries are the exception where their archive
//   directory is there: the list is rebuilt from the branches, so such an
//   entry is dropped and made again.
// - Duplicate version records and sub-repository entries are found through
//   an index of what was seen, so a large repository is checked in one pass.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRPath.h"
#include "KRPrintableText.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMVersionInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
constexpr uint32_t kNewRecord = 0xFFFFFFFF;
constexpr uint32_t kRenamedRecord = 0;

void Log(int level, const CKRString& text)
{
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void Log(int level, const char* text)
{
    LogMessage(level, text, 0, nullptr, nullptr);
}

CKRString Concat(const char* a, const CKRString& b, const char* c = "")
{
    CKRString text(a);
    text += b;
    text += c;
    return text;
}

CKRString RepositoryPath(const CRepositoryObj& obj)
{
    CKRString path;
    obj.BuildRepositoryPathString(path, false);
    return path;
}

bool HasSlash(const CKRString& name)
{
    return name.InStr("/") || name.InStr("\\");
}

// Case-folded form of a name, for indexes that compare ignoring case.
std::string Folded(const CKRString& text)
{
    CKRString folded(text);
    folded.MakeLower();
    return folded.GetSafeStringPtr();
}

// Compared whole: a name read with a damaged length may hold another name
// followed by a NUL and more bytes.
bool SameWhole(const CKRString& a, const CKRString& b)
{
    return a.GetLength() == b.GetLength() && a.Compare(b) == 0;
}

bool SameIgnoringCase(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, true) == 0;
}

// What the parent's entry said about a repository before its file was read.
struct Remembered
{
    uint32_t recordID;
    uint32_t branchID;
    CKRString name;
    CKRString archiveBaseName;

    explicit Remembered(const CRepositoryObj& obj)
        : recordID(obj.m_nDBRecordID), branchID(obj.m_nBranchID), name(obj.m_name),
          archiveBaseName(obj.m_archiveBaseName)
    {
    }

    // Gives obj back its entry's identity, with no files or sub-repositories.
    void Restore(CRepositoryObj& obj) const
    {
        obj.m_nDBRecordID = recordID;
        obj.m_nBranchID = branchID;
        obj.m_name = name;
        obj.m_archiveBaseName = archiveBaseName;
        obj.m_files.EmptyListAndDeleteContents();
        obj.m_subRepositories.EmptyListAndDeleteContents();
    }

    bool SameFile(const CRepositoryObj& obj) const
    {
        return obj.m_nBranchID == branchID && SameWhole(obj.m_archiveBaseName, archiveBaseName);
    }
};

// Whether the folder that holds the file at path is there.
bool InAFolderThatIsThere(const CKRString& path)
{
    CKRString folder;
    GetDirectoryFromFullFilePathname(path, folder, 0);
    return !folder.IsEmpty() && kr_isdir(folder, 'e');
}

// A bare entry for the global repository list: name and archive directory
// of entry, with the given record id.
CRepositoryObj* NewGlobalEntry(const CRepositoryObj& entry, uint32_t recordID)
{
    auto* copy = new CRepositoryObj;
    copy->m_nDBRecordID = recordID;
    copy->m_bMarkedForDeletion = 0;
    copy->m_name = entry.m_name;
    copy->m_archiveBaseName = entry.m_archiveBaseName;
    copy->m_nBranchID = CRepositoryObj::kGlobalRepositoryListBranch;
    return copy;
}

// Adds entry under parent with its name check; deletes it when refused.
bool AddOrDelete(CRepositoryObj& parent, CRepositoryObj* entry)
{
    if (parent.AddSubRepositoryObj(entry, false))
        return true;
    delete entry;
    return false;
}

void RemoveAndDelete(CRepositoryObj& parent, const CRepositoryObj* entry)
{
    CRepositoryObjList& subs = parent.m_subRepositories;
    for (unsigned int i = subs.GetCount(); i >= 1; --i) {
        if (subs.FetchRepositoryObjAt(i) == entry) {
            subs.RemoveItemsAt(1, i);
            delete entry;
            return;
        }
    }
}

class TreeLoader
{
public:
    TreeLoader(CRepositoryDatabase& db, int mode, bool keepCrc, void (*progress)(void*), CKRReqBuffer& buffer)
        : m_db(db), m_mode(mode), m_bKeepCrc(keepCrc), m_progress(progress), m_buffer(buffer)
    {
    }

    bool Load(CRepositoryObj& obj, bool recursive, CRepositoryObj* global, unsigned int depth);

private:
    bool Checking() const { return m_mode == 1 || m_mode == 2; }
    const char* ByMode(const char* willText, const char* wasText) const { return m_mode == 1 ? willText : wasText; }
    void Problem(const CRepositoryObj& obj) const { RepositoryFileFrame::LogHadProblem(RepositoryPath(obj)); }

    // An object file whose records were read whole but are followed by
    // more bytes. Zeros (a file padded after its records): its repository
    // is kept as read, the rewrite of a repair drops them, and the result
    // is true. Anything else may be records a damaged count no longer
    // reaches: reported unresolved, and false (the caller keeps the file
    // as one that could not be read).
    bool ReportBytesAfterRecords(const CRepositoryObj& obj, const CKRString& path, uint64_t count) const;
    bool ZerosReachIntoTheRecords(const CRepositoryObj& obj, const Remembered& entry, const CKRString& path,
                                  uint64_t count);
    void CheckName(CRepositoryObj& obj, const Remembered& entry) const;
    // Whether obj is a global-list entry whose repository's object file of
    // the base branch reads and gives it name.
    bool NamedInItsBaseBranch(const CRepositoryObj& obj, const CKRString& name) const;
    void CheckFiles(CRepositoryObj& obj) const;
    void ReportDamagedLocalVersions(const CRepositoryObj& obj, const CRepositoryFile& file) const;
    void RemoveDuplicateVersions(CRepositoryObj& obj, CRepositoryFile& file) const;
    void CheckSubEntries(CRepositoryObj& obj) const;
    void ClearRenamedFlag(CRepositoryObj& entry, const std::vector<CRepositoryObj*>& sameDirectory) const;
    // Writes the record id of an entry whose renamed mark a repair takes off
    // into its own object file (path receives the file's name); false when
    // that write failed.
    bool WriteRecordIdOfOwnFile(const CRepositoryObj& entry, CKRString& path) const;
    bool CounterpartNamesAnotherDirectory(const CRepositoryObj& obj, const CRepositoryObj* counterpart) const;
    bool TakeCounterpartDirectory(CRepositoryObj& obj, const Remembered& entry, const CRepositoryObj* counterpart,
                                  CKRString& path);
    void Recover(CRepositoryObj& obj, const Remembered& entry, const CKRString& path, bool contentsWrong,
                 CRepositoryObj* global);
    void SetAsideDamagedFile(const CKRString& path) const;
    unsigned int Reconstruct(CRepositoryObj& obj, const CRepositoryObj& global) const;
    bool LoadSubRepositories(CRepositoryObj& obj, CRepositoryObj* global, const CKRString& path,
                             unsigned int depth);
    void AddRenamedEntryForNewName(CRepositoryObj& global, const CRepositoryObj& entry) const;
    CRepositoryObj* FindCounterpart(const CRepositoryObj& global, const CRepositoryObj& entry,
                                    bool& byDirectoryOnly) const;

    CRepositoryDatabase& m_db;
    int m_mode;                    // analysis mode 0, 1 or 2
    bool m_bKeepCrc;               // remember each object file's CRC
    void (*m_progress)(void*);     // called with each loaded repository, may be null
    CKRReqBuffer& m_buffer;        // scratch space of every read
    // Entries whose renamed mark an analysis takes off: a repair writes the
    // record id into the entry's own object file too.
    mutable std::unordered_set<const CRepositoryObj*> m_renamedMarkCleared;
};

bool TreeLoader::Load(CRepositoryObj& obj, bool recursive, CRepositoryObj* global, unsigned int depth)
{
    const Remembered entry(obj);
    CKRString path;
    const bool named = m_db.BuildFullRepoObjDBFileName(obj, ".rpo", path);
    if (depth > CRepositoryObj::kMaxTreeDepth) {
        Log(1, Concat("Repository database file error, repository tree is nested too deeply: [", path, "]"));
        return false;
    }
    uint64_t bytesAfterRecords = 0;
    bool read = named && CRepositoryDatabase::ReadObjFile(m_db.ObjFileToRead(path), obj, m_db.IsOldFormatAllowed(),
                                                          m_bKeepCrc, false, &m_buffer, true, &bytesAfterRecords,
                                                          m_db.GetObjFileImages());
    bool contentsWrong = false;
    if (read && !entry.SameFile(obj)) {
        Log(1, Concat("Repository database file error, File contents not as expected: [", path, "]"));
        contentsWrong = true;
        read = false;
    }
    if (!read) {
        entry.Restore(obj);
        if (Checking() && (!named || contentsWrong || !kr_access(path, 'f', nullptr)) &&
            TakeCounterpartDirectory(obj, entry, global, path)) {
            read = true;
            bytesAfterRecords = 0;
        }
    } else if (Checking() && !SameWhole(obj.m_name, entry.name) && CounterpartNamesAnotherDirectory(obj, global)) {
        // Another repository's copy under the entry's directory name: the
        // directory name may be what was damaged.
        entry.Restore(obj);
        if (TakeCounterpartDirectory(obj, entry, global, path))
            bytesAfterRecords = 0;
        else
            read = CRepositoryDatabase::ReadObjFile(path, obj, m_db.IsOldFormatAllowed(), m_bKeepCrc, false, &m_buffer,
                                                    true, &bytesAfterRecords, m_db.GetObjFileImages()) &&
                   entry.SameFile(obj);
    }
    if (read && Checking() && bytesAfterRecords > 0 && ZerosReachIntoTheRecords(obj, entry, path, bytesAfterRecords)) {
        // Read as damaged: the savepoint is taken below.
        read = false;
        entry.Restore(obj);
    }
    if (read && Checking()) {
        if (bytesAfterRecords > 0 && !ReportBytesAfterRecords(obj, path, bytesAfterRecords)) {
            // Kept as a file that could not be read whole: its entry stays,
            // and no write touches it or anything below it.
            entry.Restore(obj);
            obj.m_nLoadStatus = CRepositoryObj::kUnreadable;
            obj.m_nFileChecksum = 0;
            return true;
        }
        CheckName(obj, entry);
        CheckFiles(obj);
        CheckSubEntries(obj);
    }
    if (!read) {
        if (!Checking()) {
            CKRString text = Concat("Error loading repository: ", RepositoryPath(obj));
            text += " - failed to load from archive location [";
            text += obj.m_archiveBaseName;
            text += "] referenced from [";
            if (obj.m_pParent != nullptr)
                text += obj.m_pParent->m_archiveBaseName;
            text += "] BranchID: ";
            text += static_cast<unsigned int>(obj.m_nBranchID);
            Log(1, text);
            return false;
        }
        // A file that could not be read was not judged damaged: it keeps
        // its entry and is neither recovered nor rewritten.
        if (!contentsWrong && named && LogIfStoredFileCannotBeRead(path)) {
            obj.m_nLoadStatus = CRepositoryObj::kUnreadable;
            obj.m_nFileChecksum = 0;
            return true;
        }
        Recover(obj, entry, named ? path : CKRString(), contentsWrong, global);
    }
    if (!recursive)
        return true;
    if (m_progress != nullptr)
        m_progress(&obj);
    return LoadSubRepositories(obj, global, path, depth);
}

bool TreeLoader::ReportBytesAfterRecords(const CRepositoryObj& obj, const CKRString& path,
                                         uint64_t count) const
{
    if (!RepositoryFileFrame::BytesAfterRecordsAreZeros(path, count)) {
        RepositoryFileFrame::LogBytesAfterRecords(path, count);
        Log(kLogLevelUnresolvedProblem,
            "  - They are not all zeros, so a repair keeps them and leaves the file as it is: it needs to be "
            "restored from a backup.");
        return false;
    }
    Problem(obj);
    RepositoryFileFrame::LogBytesAfterRecords(path, count);
    Log(1, ByMode("  - The bytes after the last record will be removed.",
                  "  - The bytes after the last record were removed."));
    return true;
}

// Zeros after the records that reach into them: the zeros were read as
// records too, one of which holds a local version number that no writer
// stores. The records are then not known whole, and the repository's own
// savepoint, when it reads whole, is a copy that holds them whole: it is
// taken (as for a file that cannot be read), and the damaged file set aside.
// Without such a savepoint the zeros are cut as after any whole file.
bool TreeLoader::ZerosReachIntoTheRecords(const CRepositoryObj& obj, const Remembered& entry, const CKRString& path,
                                          uint64_t count)
{
    bool zerosReadAsRecords = false;
    for (unsigned int i = 1; i <= obj.m_files.GetCount() && !zerosReadAsRecords; ++i) {
        const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        for (unsigned int v = 1; file != nullptr && v <= file->m_versions.GetCount(); ++v) {
            const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v);
            if (version != nullptr && !version->HasValidLocalVersion())
                zerosReadAsRecords = true;
        }
    }
    if (!zerosReadAsRecords || !RepositoryFileFrame::BytesAfterRecordsAreZeros(path, count))
        return false;
    const CKRString savepoint = RepositoryFileFrame::Sibling(path, ".rp~");
    CRepositoryObj saved;
    if (!kr_isfile(savepoint, 'e') ||
        !CRepositoryDatabase::ReadObjFile(savepoint, saved, m_db.IsOldFormatAllowed(), false, false, &m_buffer,
                                          false) ||
        !entry.SameFile(saved))
        return false;
    RepositoryFileFrame::LogBytesAfterRecords(path, count);
    Log(1, "  - The zeros reach into the records before them, which read as numbers no writer stores.");
    return true;
}

void TreeLoader::CheckName(CRepositoryObj& obj, const Remembered& entry) const
{
    if (obj.m_pParent == nullptr)
        return;
    // A sub-repository holds in its own file the record id of its parent's
    // entry (all ones; a global-list entry is read only then, and a rename
    // never writes the own file of its renamed entry). Another id there is
    // damage: the entry's stands, or the parent would be written with a
    // renamed mark that no rename made, for the next repair to take back.
    if (obj.m_nDBRecordID != entry.recordID && entry.recordID == kNewRecord && m_mode == 1 &&
        m_renamedMarkCleared.count(&obj) != 0) {
        // The fix of the entry's renamed mark writes the id into this file
        // as well (a repair has written it already): one finding, as in
        // the repair.
        obj.m_nDBRecordID = entry.recordID;
    } else if (obj.m_nDBRecordID != entry.recordID && entry.recordID == kNewRecord) {
        Problem(obj);
        obj.m_nDBRecordID = entry.recordID;
        Log(1, ByMode("  - Sub-Repository record id inconsistency will be fixed.",
                      "  - Sub-Repository record id inconsistency was fixed."));
    }
    if (!obj.m_name.IsValidText() && entry.name.IsValidText()) {
        // A damaged byte in its own file: the parent's entry tells the name.
        // Kept as it was read, the damaged name would be written into the
        // parent's healthy file.
        Problem(obj);
        CKRString text = Concat("", PrintableText(RepositoryPath(obj)),
                                ByMode(": the repository's name is not valid text; it will be given its entry's name [",
                                       ": the repository's name is not valid text; it was given its entry's name ["));
        text += entry.name;
        text += "].";
        obj.m_name = entry.name;
        Log(1, text);
    } else if (!obj.m_name.IsValidText()) {
        // A damaged byte: the name it had is not known.
        Log(kLogLevelUnresolvedProblem, Concat("", PrintableText(RepositoryPath(obj)),
                                               ": the repository's name is not valid text; it is left as it is."));
    } else if (obj.m_name.Compare(entry.name) != 0 && entry.name.IsValidText() && NamedInItsBaseBranch(obj, entry.name)) {
        // A global-list entry's own file and its parent's entry name it
        // alike, and a rename writes both: its repository's object file of
        // the base branch tells which of the two was damaged.
        Problem(obj);
        CKRString text = Concat("", PrintableText(RepositoryPath(obj)),
                                ByMode(": the repository's own file names it [", ": the repository's own file named it ["));
        text += obj.m_name;
        text += "], but its entry and its object file of the base branch name it [";
        text += entry.name;
        text += ByMode("]; it will be given that name.", "]; it was given that name.");
        obj.m_name = entry.name;
        Log(1, text);
    } else if (obj.m_name.Compare(entry.name) != 0) {
        Problem(obj);
        Log(1, ByMode("  - Sub-Repository name inconsistency will be fixed.",
                      "  - Sub-Repository name inconsistency was fixed."));
    } else if (HasSlash(obj.m_name)) {
        Problem(obj);
        obj.m_name.ReplaceChar("/\\", '_');
        Log(1, Concat(ByMode(" - Sub-Repository name containing '/' will be changed to: ",
                             " - Sub-Repository name containing '/' was changed to: "),
                      obj.m_name));
    }
}

bool TreeLoader::NamedInItsBaseBranch(const CRepositoryObj& obj, const CKRString& name) const
{
    if (obj.m_nBranchID != CRepositoryObj::kGlobalRepositoryListBranch)
        return false;
    CRepositoryObj base;
    base.m_archiveBaseName = obj.m_archiveBaseName;
    base.m_nBranchID = 0;
    CKRString path;
    if (!m_db.BuildFullRepoObjDBFileName(base, ".rpo", path))
        return false;
    // Only a witness: what is wrong with that file is the branch step's to
    // report.
    CRepositoryObj stored;
    const KRLogSink report = SetLogSink([](const KRLogRecord&) {});
    const bool read = CRepositoryDatabase::ReadObjFile(m_db.ObjFileToRead(path), stored, m_db.IsOldFormatAllowed(),
                                                       false, false, nullptr, false);
    SetLogSink(report);
    return read && stored.m_name.IsValidText() && stored.m_name.Compare(name) == 0;
}

void TreeLoader::CheckFiles(CRepositoryObj& obj) const
{
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
        if (file == nullptr)
            continue;
        if (!file->m_name.IsValidText()) {
            // A damaged byte: the name it had is not known.
            CKRString text = Concat("", PrintableText(RepositoryPath(obj)), "/");
            text += PrintableText(file->m_name);
            text += ": the file's name is not valid text; it is left as it is.";
            Log(kLogLevelUnresolvedProblem, text);
        }
        ReportDamagedLocalVersions(obj, *file);
        const CRepositoryFileExtendedInfo* renamed = file->GetExtendedInfo();
        if (renamed != nullptr && renamed->m_renameDate.IsDateTimeSet() && HasSlash(file->m_name)) {
            Problem(obj);
            file->m_name.ReplaceChar("/\\", '_');
            Log(1, Concat(ByMode(" - File name containing '/' will be changed to: ",
                                 " - File name containing '/' was changed to: "),
                          file->m_name));
        }
        const int current = file->m_currentVersion.AtoI();
        if (static_cast<int64_t>(file->m_versions.GetCount()) > current)
            RemoveDuplicateVersions(obj, *file);
    }
}

// A version record's local number that fails its check (a damaged byte:
// the number it had is not known, and no other file holds it) is reported
// where it stands, unresolved, with the way out; nothing is taken from the
// file or its history for it.
void TreeLoader::ReportDamagedLocalVersions(const CRepositoryObj& obj, const CRepositoryFile& file) const
{
    for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(v);
        if (version == nullptr || version->HasValidLocalVersion())
            continue;
        CKRString objectFile;
        m_db.BuildFullRepoObjDBFileName(obj, ".rpo", objectFile);
        CKRString text = Concat("", PrintableText(RepositoryPath(obj)), "/");
        text += PrintableText(file.m_name);
        text += ": a version record (internal version ";
        text += PrintableText(version->m_internalVersion);
        text += ") holds the local version number ";
        text += static_cast<uint32_t>(version->m_nLocalVersion);
        text += ", which is no version number; it is left as it is. Way out: restore \"";
        text += objectFile;
        text += "\" from a backup, then repair again.";
        Log(kLogLevelUnresolvedProblem, text);
    }
}

// Of the records sharing a local version number the last stays (a number
// that fails its check is shared by no record).
void TreeLoader::RemoveDuplicateVersions(CRepositoryObj& obj, CRepositoryFile& file) const
{
    CSCMVersionInfoList& versions = file.m_versions;
    std::unordered_set<int32_t> seen;
    for (unsigned int i = versions.GetCount(); i >= 1; --i) {
        CSCMVersionInfo* version = versions.FetchSCMVersionInfoAt(i);
        if (version == nullptr || !version->HasValidLocalVersion() || seen.insert(version->m_nLocalVersion).second)
            continue;
        Problem(obj);
        CKRString text = Concat(ByMode(" - Duplicate versioninfo record will be removed for file: ",
                                       " - Duplicate versioninfo record was removed for file: "),
                                file.m_name, "  version: ");
        text += static_cast<int>(version->m_nLocalVersion);
        Log(1, text);
        versions.RemoveItemsAt(1, i);
        delete version;
    }
}

void TreeLoader::CheckSubEntries(CRepositoryObj& obj) const
{
    CRepositoryObjList& subs = obj.m_subRepositories;
    // Entries by archive directory (ignoring case), in list order; a removed
    // entry's slot becomes null.
    std::unordered_map<std::string, std::vector<CRepositoryObj*>> byDirectory;
    for (unsigned int i = 1; i <= subs.GetCount(); ++i)
        if (CRepositoryObj* sub = subs.FetchRepositoryObjAt(i))
            byDirectory[Folded(sub->m_archiveBaseName)].push_back(sub);
    auto forget = [&byDirectory](CRepositoryObj* sub) {
        for (CRepositoryObj*& slot : byDirectory[Folded(sub->m_archiveBaseName)])
            if (slot == sub)
                slot = nullptr;
    };

    for (unsigned int i = subs.GetCount(); i >= 1; --i) {
        CRepositoryObj* sub = subs.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        if (SameIgnoringCase(sub->m_archiveBaseName, obj.m_archiveBaseName)) {
            Problem(obj);
            Log(1, Concat(ByMode(" - Repository contains itself as a sub-repo. Sub-repo entry will be removed: ",
                                 " - Repository contains itself as a sub-repo. Sub-repo entry was removed: "),
                          sub->m_name));
            forget(sub);
            subs.RemoveItemsAt(1, i);
            delete sub;
            continue;
        }
        std::vector<CRepositoryObj*>& sameDirectory = byDirectory[Folded(sub->m_archiveBaseName)];
        if (sub->m_nDBRecordID != kNewRecord)
            ClearRenamedFlag(*sub, sameDirectory);

        // An earlier entry of the same archive directory (exactly) makes
        // this one a duplicate or a conflict.
        const char* willText = nullptr;
        const char* wasText = nullptr;
        for (CRepositoryObj* earlier : sameDirectory) {
            if (earlier == sub)
                break;  // the rest come later in the list
            if (earlier == nullptr || earlier->m_archiveBaseName.Compare(sub->m_archiveBaseName) != 0)
                continue;
            if (earlier->m_name.Compare(sub->m_name) == 0) {
                willText = " - Duplicate sub-repo entry will be removed: ";
                wasText = " - Duplicate sub-repo entry was removed: ";
                break;
            }
            if (earlier->m_nDBRecordID == kNewRecord && sub->m_nDBRecordID == kNewRecord) {
                willText = " - Conflicting sub-repo entry will be removed: ";
                wasText = " - Conflicting sub-repo entry was removed: ";
                break;
            }
        }
        if (willText == nullptr)
            continue;
        Problem(obj);
        Log(1, Concat(ByMode(willText, wasText), sub->m_name));
        forget(sub);
        subs.RemoveItemsAt(1, i);
        delete sub;
    }
}

// entry has the renamed flag. When no entry of its archive directory is
// without it, one of them gets its record id back.
void TreeLoader::ClearRenamedFlag(CRepositoryObj& entry, const std::vector<CRepositoryObj*>& sameDirectory) const
{
    std::vector<CRepositoryObj*> others;
    for (CRepositoryObj* sub : sameDirectory) {
        if (sub == nullptr || !SameIgnoringCase(sub->m_archiveBaseName, entry.m_archiveBaseName))
            continue;
        if (sub->m_nDBRecordID == kNewRecord)
            return;
        if (sub->m_name.Compare(entry.m_name) != 0)
            others.push_back(sub);
    }
    CRepositoryObj* fixed = nullptr;
    if (entry.m_subRepositories.GetCount() > 0 || others.empty()) {
        fixed = &entry;
    } else {
        for (CRepositoryObj* other : others)
            if (other->m_subRepositories.GetCount() > 0) {
                fixed = other;
                break;
            }
    }
    if (fixed == nullptr)
        fixed = &entry;
    CKRString text;
    if (m_mode == 1) {
        fixed->m_nDBRecordID = kNewRecord;
        m_renamedMarkCleared.insert(fixed);
        // A fix a repair writes: a finding of the analysis too.
        Problem(*fixed);
        text.SafeFormat("Global repository list contained only a renamed entry for a repository [%s]. "
                        "Will remove renamed flag.",
                        fixed->m_archiveBaseName.GetSafeStringPtr());
        Log(1, text);
        return;
    }
    CKRString path;
    if (!WriteRecordIdOfOwnFile(*fixed, path)) {
        // The entry keeps its mark: taken off in the list alone, it would
        // stand for an own file that still holds another id.
        RepositoryFileFrame::LogHadProblem(RepositoryPath(*fixed), 1);
        text.SafeFormat("Global repository list contained only a renamed entry for a repository [%s]. "
                        "The renamed flag was not removed: %s could not be written.",
                        fixed->m_archiveBaseName.GetSafeStringPtr(), path.GetSafeStringPtr());
        Log(kLogLevelUnresolvedProblem, text);
        return;
    }
    fixed->m_nDBRecordID = kNewRecord;
    Problem(*fixed);
    text.SafeFormat("Global repository list contained only a renamed entry for a repository [%s]. "
                    "Removing renamed flag.",
                    fixed->m_archiveBaseName.GetSafeStringPtr());
    Log(1, text);
}

bool TreeLoader::WriteRecordIdOfOwnFile(const CRepositoryObj& entry, CKRString& path) const
{
    // The entry's own object file keeps its files and entries; only the
    // record id changes. A file that already holds it is left as it is: a
    // rewrite of the same bytes would replace its savepoint. A file that
    // cannot be read is the load's to report and recover.
    CRepositoryObj stored;
    if (!m_db.BuildFullRepoObjDBFileName(entry, ".rpo", path) ||
        !CRepositoryDatabase::ReadObjFile(path, stored, m_db.IsOldFormatAllowed(), true, false, nullptr, false))
        return true;
    stored.m_nDBRecordID = kNewRecord;
    return CRepositoryDatabase::WriteRepositoryObjFile(path, stored, m_db.IsOldFormatAllowed(), false, true);
}

// Whether obj is a sub-repository whose global entry names another
// archive directory than obj's entry does.
bool TreeLoader::CounterpartNamesAnotherDirectory(const CRepositoryObj& obj, const CRepositoryObj* counterpart) const
{
    return obj.m_pParent != nullptr && counterpart != nullptr &&
           !SameWhole(counterpart->m_archiveBaseName, obj.m_archiveBaseName);
}

// A sub-repository entry whose own directory holds no copy of it (its name
// makes no path, the file is not there, or the file there is another
// repository's) while the directory its global entry names holds this
// branch's copy under the same name: the entry's directory name is what was
// damaged, so the copy is read from there and the entry names it from now
// on (the parent's rewrite stores it). Removing the repository from its
// branch would drop a copy that is intact. True when the copy was read
// (path then names its file); else obj is back to its entry.
bool TreeLoader::TakeCounterpartDirectory(CRepositoryObj& obj, const Remembered& entry,
                                          const CRepositoryObj* counterpart, CKRString& path)
{
    if (!CounterpartNamesAnotherDirectory(obj, counterpart))
        return false;
    const CKRString& directory = counterpart->m_archiveBaseName;
    obj.m_archiveBaseName = directory;
    CKRString copy;
    if (!m_db.BuildFullRepoObjDBFileName(obj, ".rpo", copy) || !kr_access(copy, 'f', nullptr) ||
        !CRepositoryDatabase::ReadObjFile(copy, obj, m_db.IsOldFormatAllowed(), m_bKeepCrc, false, &m_buffer, true,
                                          nullptr, m_db.GetObjFileImages()) ||
        obj.m_nBranchID != entry.branchID || !SameWhole(obj.m_archiveBaseName, directory) ||
        !SameWhole(obj.m_name, entry.name)) {
        entry.Restore(obj);
        return false;
    }
    path = copy;
    Problem(obj);
    CKRString text(ByMode("  - Its entry names an archive directory that holds no copy of it; its copy in [",
                          "  - Its entry named an archive directory that holds no copy of it; its copy in ["));
    text += directory.GetSafeStringPtr();
    text += ByMode("], the directory of the global repository list, will be used.",
                   "], the directory of the global repository list, was used.");
    Log(1, text);
    return true;
}

void TreeLoader::Recover(CRepositoryObj& obj, const Remembered& entry, const CKRString& path, bool contentsWrong,
                         CRepositoryObj* global)
{
    uint16_t status = CRepositoryObj::kNotLoaded;
    // A file holding another repository's contents is damaged like one that
    // cannot be read: the savepoint, once it proves to be this repository's
    // own copy, holds entries that removing the repository would drop.
    const CKRString savepoint = RepositoryFileFrame::Sibling(path, ".rp~");
    if (!path.IsEmpty() && kr_isfile(savepoint, 'e')) {
        if (CRepositoryDatabase::ReadObjFile(savepoint, obj, m_db.IsOldFormatAllowed(), false, false, &m_buffer,
                                             false) &&
            entry.SameFile(obj)) {
            // The savepoint may be older than a rename that its parent's
            // entry already shows: the repository keeps the entry's name.
            obj.m_name = entry.name;
            status = CRepositoryObj::kLoadedFromSavepoint;
        } else {
            entry.Restore(obj);
        }
    }
    // In the base branch a file that is not there keeps its entry (below),
    // and a sub-repository's file that is there but cannot be read is
    // rebuilt like any other branch's: removing it from the branch would
    // drop its sub-repositories too, whose own files may be whole. The
    // damaged file is kept as the savepoint of the rebuilt one when a repair
    // writes it. A branch's root is never rebuilt: it is left as it is
    // (below).
    const bool rebuildable = obj.m_pParent != nullptr &&
                             (obj.m_nBranchID != 0 || (!path.IsEmpty() && kr_access(path, 'f', nullptr)));
    if (status == CRepositoryObj::kNotLoaded && !contentsWrong && global != nullptr && rebuildable &&
        Reconstruct(obj, *global) > 0)
        status = CRepositoryObj::kReconstructed;
    obj.m_nFileChecksum = 0;
    // A branch's root has no parent to take it out of: emptied and written
    // back, or rebuilt from the global list's entries (which name its
    // sub-repositories, never its own files), it would leave the branch
    // without files its records named, and a compact would then purge
    // every version only they named. With nothing to recover it from, its
    // file is left as it is, missing or damaged, for a restore. (The global
    // repository list's root is rebuilt from the branches.)
    if (status == CRepositoryObj::kNotLoaded && obj.m_pParent == nullptr &&
        obj.m_nBranchID != CRepositoryObj::kGlobalRepositoryListBranch) {
        Log(kLogLevelUnresolvedProblem,
            Concat("  - Nothing to recover the branch's root from: ", path,
                   " is left as it is and needs to be restored from a backup."));
        obj.m_nLoadStatus = CRepositoryObj::kUnreadable;
        return;
    }
    // A file that is not there, with nothing to rebuild it from, was never
    // read: the entry that names it stays, the problem unresolved. The
    // global repository list is the exception where the entry's archive
    // directory is there: the list is an index of what the branches hold,
    // so an entry whose file is gone is dropped, and the branches that hold
    // its repository give it back its entry and file. (An entry whose
    // directory is not there may name it wrongly; it stays.)
    if (status == CRepositoryObj::kNotLoaded && !contentsWrong && !path.IsEmpty() &&
        !kr_access(path, 'f', nullptr) &&
        !(obj.m_nBranchID == CRepositoryObj::kGlobalRepositoryListBranch && InAFolderThatIsThere(path))) {
        Log(kLogLevelUnresolvedProblem, Concat("Cannot find ", path, ". The repository's entry is left as it is."));
        obj.m_nLoadStatus = CRepositoryObj::kUnreadable;
        return;
    }
    Problem(obj);
    obj.m_nLoadStatus = status;
    switch (status) {
    case CRepositoryObj::kReconstructed:
        Log(1, ByMode("  - Repository will be reconstructed from global repository list. Some data will be lost.",
                      "  - Repository reconstructed from global repository list. Some data lost."));
        break;
    case CRepositoryObj::kLoadedFromSavepoint:
        Log(1, ByMode("  - Repository will be recovered from last internal savepoint. Some data will be lost.",
                      "  - Repository recovered from last internal savepoint. Some data lost."));
        break;
    default:
        Log(1, ByMode("  - Repository will be removed from branch.", "  - Repository removed from branch."));
        break;
    }
    if (status != CRepositoryObj::kNotLoaded && obj.m_nBranchID != CRepositoryObj::kGlobalRepositoryListBranch &&
        !path.IsEmpty() && kr_access(path, 'f', nullptr))
        SetAsideDamagedFile(path);
}

// The file the repair writes over was judged damaged, yet it may name
// versions that nothing else names: as the rewrite's savepoint alone it
// would be gone at the next write of its repository, and a compact would
// purge what only it named. A second name (a hard link, or a synced copy
// where none can be made) keeps it aside as a file set aside by a repair,
// which the data file analysis and the compact read.
void TreeLoader::SetAsideDamagedFile(const CKRString& path) const
{
    CKRString aside(path);
    aside += ".bad";
    CKRString name;
    GetFilenameFromFullFilePathname(aside, name);
    if (m_mode == 1) {
        Log(1, Concat("  - The damaged file will be set aside as ", name, "."));
        return;
    }
    if (m_mode != 2)
        return;
    // A repair ended before its rewrite left the link: it is the same file.
    struct stat damaged {}, kept {};
    const bool linked = ::stat(path.GetSafeStringPtr(), &damaged) == 0 &&
                        ::lstat(aside.GetSafeStringPtr(), &kept) == 0 && damaged.st_dev == kept.st_dev &&
                        damaged.st_ino == kept.st_ino;
    const char* problem = nullptr;
    if (!linked && kr_access(aside, 'f', nullptr))
        problem = "that name is taken";
    else if (!linked && !CKRFile::MakeSecondName(path, aside))
        problem = std::strerror(errno);
    if (problem == nullptr) {
        Log(1, Concat("  - The damaged file was set aside as ", name, "."));
        return;
    }
    CKRString text = Concat("  - The damaged file could not be set aside as ", name, " (");
    text += problem;
    text += "): it is kept only as the savepoint of the rewritten one.";
    Log(kLogLevelUnresolvedProblem, text);
}

// Entries for the sub-repositories global lists whose object files exist
// in obj's branch; returns how many were kept.
unsigned int TreeLoader::Reconstruct(CRepositoryObj& obj, const CRepositoryObj& global) const
{
    obj.m_subRepositories.EmptyListAndDeleteContents();
    std::unordered_set<std::string> directories;
    unsigned int kept = 0;
    for (const bool renamedPass : {false, true}) {
        for (unsigned int i = 1; i <= global.m_subRepositories.GetCount(); ++i) {
            const CRepositoryObj* source = global.m_subRepositories.FetchRepositoryObjAt(i);
            if (source == nullptr || (source->m_nDBRecordID != kNewRecord) != renamedPass ||
                directories.count(Folded(source->m_archiveBaseName)) != 0)
                continue;
            auto rebuilt = std::make_unique<CRepositoryObj>();
            rebuilt->m_nDBRecordID = obj.m_nDBRecordID;
            rebuilt->m_nBranchID = obj.m_nBranchID;
            rebuilt->m_name = source->m_name;
            rebuilt->m_archiveBaseName = source->m_archiveBaseName;
            CKRString path;
            if (!m_db.BuildFullRepoObjDBFileName(*rebuilt, ".rpo", path) || !kr_isfile(path, 'e'))
                continue;
            if (AddOrDelete(obj, rebuilt.release())) {
                directories.insert(Folded(source->m_archiveBaseName));
                ++kept;
            }
        }
    }
    return kept;
}

bool TreeLoader::LoadSubRepositories(CRepositoryObj& obj, CRepositoryObj* global, const CKRString& path,
                                     unsigned int depth)
{
    const bool globalList = obj.m_nBranchID == CRepositoryObj::kGlobalRepositoryListBranch;
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
        CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
        if (sub == nullptr)
            continue;
        if (sub->m_nBranchID != obj.m_nBranchID) {
            Log(1, Concat("Repository database file error, branch id is inconsistent: [", path, "]"));
            return false;
        }
        if (globalList && sub->m_nDBRecordID != kNewRecord)
            continue;
        CRepositoryObj* counterpart = nullptr;
        CRepositoryObj* added = nullptr;  // the entry this load put into global
        int statusBefore = -1;            // counterpart's status before it was marked as a second directory
        if (global != nullptr) {
            bool byDirectoryOnly = false;
            counterpart = FindCounterpart(*global, *sub, byDirectoryOnly);
            if (counterpart != nullptr && counterpart->m_nLoadStatus == CRepositoryObj::kNotLoaded) {
                RemoveAndDelete(*global, counterpart);
                counterpart = nullptr;
            }
            if (counterpart != nullptr && counterpart->m_nLoadStatus == CRepositoryObj::kUnreadable) {
                // The global entry could not be read: its sub-entries are
                // unknown, so nothing is checked against it or added to it.
                if (!Load(*sub, true, nullptr, depth + 1))
                    return false;
                continue;
            }
            // A name that is not valid text is damage of the entry, which
            // its own file's name mends: it is never copied into the global
            // list, as a new entry or a renamed one.
            const bool validName = sub->m_name.IsValidText();
            if (counterpart == nullptr && validName) {
                CRepositoryObj* copy = NewGlobalEntry(*sub, sub->m_nDBRecordID);
                if (AddOrDelete(*global, copy))
                    counterpart = added = copy;
            } else if (byDirectoryOnly && validName) {
                CRepositoryObj* copy = NewGlobalEntry(*sub, kRenamedRecord);
                if (AddOrDelete(*global, copy))
                    added = copy;
            }
            if (counterpart != nullptr && Checking() &&
                counterpart->m_archiveBaseName.Compare(sub->m_archiveBaseName) != 0) {
                statusBefore = counterpart->m_nLoadStatus;
                Log(1, Concat("", RepositoryPath(*sub), "  had a problem."));
                CKRString text;
                text.SafeFormat("repo with multiple archive dirs [%s][%s]",
                                counterpart->m_archiveBaseName.GetSafeStringPtr(),
                                sub->m_archiveBaseName.GetSafeStringPtr());
                Log(1, text);
                counterpart->m_nLoadStatus = CRepositoryObj::kSeveralArchiveDirs;
            }
        }
        const CKRString nameBefore(sub->m_name);
        if (!Load(*sub, true, counterpart, depth + 1))
            return false;
        if (global != nullptr && sub->m_name.Compare(nameBefore) != 0)
            AddRenamedEntryForNewName(*global, *sub);
        // The entry's own directory name was damaged and it now names the
        // global entry's directory: the branch does not use two directories.
        if (statusBefore >= 0 && SameWhole(counterpart->m_archiveBaseName, sub->m_archiveBaseName))
            counterpart->m_nLoadStatus = static_cast<uint16_t>(statusBefore);
        // An entry that was removed, or whose file could not be read, is
        // no evidence for the global list.
        if ((sub->m_nLoadStatus == CRepositoryObj::kNotLoaded || sub->m_nLoadStatus == CRepositoryObj::kUnreadable) &&
            added != nullptr)
            RemoveAndDelete(*global, added);
    }
    return true;
}

// The load gave entry another name (its own file's, or one made safe): the
// global list gets the renamed entry that the next load, finding the entry
// by its archive directory only, would add, so one repair settles it.
void TreeLoader::AddRenamedEntryForNewName(CRepositoryObj& global, const CRepositoryObj& entry) const
{
    if (entry.m_nLoadStatus == CRepositoryObj::kNotLoaded || entry.m_nLoadStatus == CRepositoryObj::kUnreadable ||
        !entry.m_name.IsValidText())
        return;
    bool byDirectoryOnly = false;
    if (FindCounterpart(global, entry, byDirectoryOnly) != nullptr && byDirectoryOnly)
        AddOrDelete(global, NewGlobalEntry(entry, kRenamedRecord));
}

// The entry of global standing for entry: the one of its name that is not
// a renamed entry, else (the repository was renamed) the first such entry
// of its archive directory; null when none.
CRepositoryObj* TreeLoader::FindCounterpart(const CRepositoryObj& global, const CRepositoryObj& entry,
                                            bool& byDirectoryOnly) const
{
    const CRepositoryObjList& list = global.m_subRepositories;
    // The sorted list finds the name at once in the common case.
    CRepositoryObj* named = list.FetchRepositoryObjAt(list.FindIndexOfName(entry.m_name));
    if (named != nullptr && named->m_nDBRecordID == kNewRecord) {
        byDirectoryOnly = false;
        return named;
    }
    const bool ignoreCase = !global.IsCaseSensitive();
    CRepositoryObj* byDirectory = nullptr;
    for (unsigned int i = list.GetCount(); i >= 1; --i) {
        CRepositoryObj* candidate = list.FetchRepositoryObjAt(i);
        if (candidate == nullptr || candidate->m_nDBRecordID != kNewRecord)
            continue;
        if (candidate->m_name.Compare(entry.m_name, ignoreCase) == 0) {
            byDirectoryOnly = false;
            return candidate;
        }
        if (SameIgnoringCase(candidate->m_archiveBaseName, entry.m_archiveBaseName))
            byDirectory = candidate;
    }
    byDirectoryOnly = byDirectory != nullptr;
    return byDirectory;
}
}  // namespace

bool CRepositoryDatabase::ReadRepositoryObj(CRepositoryObj& obj, bool recursive, CRepositoryObj* global, int mode,
                                            bool keepCrc, void (*progress)(void*), CKRReqBuffer* buffer)
{
    if (!CheckInitialized())
        return false;
    try {
        std::unique_ptr<CKRReqBuffer> scratch;
        if (buffer == nullptr) {
            scratch = std::make_unique<CKRReqBuffer>();
            buffer = scratch.get();
        }
        TreeLoader loader(*this, mode, keepCrc, progress, *buffer);
        return loader.Load(obj, recursive, global, 0);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadRepositoryObj", 0, nullptr, nullptr);
        return false;
    }
}
