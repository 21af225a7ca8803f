// Archive directory housekeeping: the operations that look across the
// object files that the branches keep in one archive directory. Which
// archive file name a file gets in a branch, whether an archive file (and
// which of its internal versions) is still referenced, how many branches
// use the directory, and the removal of a directory nobody uses.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"
#include "RepositoryObjWriteScope.h"
#include "RepositoryPathNames.h"

#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
constexpr unsigned int kGlobalListBranch = 0xFFFFFFFE;
constexpr int kNameTaken = -9011;
constexpr unsigned int kListingRoom = 50;
// Branch object files whose parse (names only) is kept between lookups.
constexpr size_t kKeptBranchFileParses = 256;

// The archive directory of base in the mainline directory; empty when base
// is not one plain path component (nothing outside is ever touched).
CKRString ArchiveDirectory(const CKRString& mainlineDirectory, const CKRString& base)
{
    if (!repodbpaths::IsPlainPathComponent(base))
        return CKRString();
    return repodbpaths::JoinPath(mainlineDirectory, base);
}

// "/" + base + "/data": the archive store's name of the data directory.
CKRString DataDirectoryOf(const CKRString& base)
{
    CKRString path("/");
    path += base;
    path += "/data";
    return path;
}

bool EndsWith(const CKRString& name, const char* suffix)
{
    return name.EndsWith(CKRString(suffix));
}

// The lower-cased form of an archive name: the key under which names that
// differ only in case meet.
std::string FoldedName(const CKRString& name)
{
    CKRString folded(name);
    folded.MakeLower();
    return folded.GetSafeStringPtr();
}

// Appends to list what file references of its archive file ("link" for a
// share, else each internal version), leaving out what held lists already.
void AddReferencedVersions(const CRepositoryFile& file, CKRStringList& list, std::unordered_set<std::string>& held)
{
    auto add = [&](const CKRString& text) {
        if (held.insert(text.GetSafeStringPtr()).second)
            list.AddStringToList(text);
    };
    if ((file.m_nFlags & CRepositoryFile::kShare) != 0) {
        add(CKRString("link"));
        return;
    }
    for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(v);
        if (version != nullptr && !version->m_internalVersion.IsEmpty())
            add(version->m_internalVersion);
    }
}
}  // namespace

bool CRepositoryDatabase::GetListOfBranchRepoDBFilesInArchiveDir(const CKRString& directory, CKRStringList& list)
{
    CRepositoryObjWriteScope::BeforeOtherAccess();
    CKRStringList names;
    const CKRString suffix(".rpo");
    if (!GetFileListForDirectory(directory, names, &suffix))
        return false;
    for (unsigned int i = 1; i <= names.GetCount(); ++i) {
        const CKRString* name = names.GetStringAt(i);
        if (name != nullptr && !EndsWith(*name, "_event.rpo"))
            list.AddStringToList(*name);
    }
    return true;
}

bool CRepositoryDatabase::GetListOfBranchRepoDBFilesAndLoneSavepoints(const CKRString& directory,
                                                                      CKRStringList& list)
{
    CKRStringList savepoints;
    const CKRString suffix(".rp~");
    if (!GetListOfBranchRepoDBFilesInArchiveDir(directory, list) ||
        !GetFileListForDirectory(directory, savepoints, &suffix))
        return false;
    std::unordered_set<std::string> objects;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        objects.insert(list.GetStringAt(i)->GetSafeStringPtr());
    for (unsigned int i = 1; i <= savepoints.GetCount(); ++i) {
        const CKRString& name = *savepoints.GetStringAt(i);
        if (EndsWith(name, "_event.rp~"))
            continue;
        std::string object(name.GetSafeStringPtr(), name.GetLength());
        object.back() = 'o';
        if (objects.count(object) == 0)
            list.AddStringToList(name);
    }
    return true;
}

bool CRepositoryDatabase::DetermineNumberOfBranchesReferencingArchiveBaseName(const CKRString& base,
                                                                              unsigned int& count)
{
    const CKRString directory = ArchiveDirectory(m_mainlineDirectory, base);
    CKRStringList files;
    if (directory.IsEmpty() || !GetListOfBranchRepoDBFilesInArchiveDir(directory, files))
        return false;
    count = files.GetCount();
    return true;
}

int CRepositoryDatabase::BuildListOfReferencedInternalVersions(const CKRString& directory, const CKRString& base,
                                                               const CKRStringList& names,
                                                               CKRStringListList* results, unsigned int ignoreID)
{
    const CKRString archiveDirectory = ArchiveDirectory(directory, base);
    CKRStringList files;
    if (archiveDirectory.IsEmpty() || !GetListOfBranchRepoDBFilesAndLoneSavepoints(archiveDirectory, files))
        return -1;
    // What each name's list holds already, so that a version is listed once
    // however many branches reference it.
    std::vector<std::unordered_set<std::string>> held(names.GetCount());
    // The positions of the names by folded name: each object file's files
    // are looked up here in one pass, not scanned once per name.
    std::unordered_map<std::string, std::vector<unsigned int>> positions;
    for (unsigned int n = 1; n <= names.GetCount(); ++n)
        positions[FoldedName(*names.GetStringAt(n))].push_back(n);
    bool found = false;
    CKRReqBuffer buffer;
    for (unsigned int f = files.GetCount(); f >= 1; --f) {
        const CKRString& fileName = *files.GetStringAt(f);
        if (ParseBranchIdFromRepoDBFilename(fileName) == ignoreID)
            continue;
        CRepositoryObj obj;
        if (!ReadRepositoryObjFile(repodbpaths::JoinPath(archiveDirectory, fileName), obj, false, false, false,
                                   &buffer))
            continue;
        // A name counts the first file of the object that carries it.
        std::vector<bool> matched(names.GetCount() + 1, false);
        for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
            const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i);
            const auto at = file != nullptr ? positions.find(FoldedName(file->GetArchiveName())) : positions.end();
            if (at == positions.end())
                continue;
            for (const unsigned int n : at->second) {
                if (matched[n] || file->GetArchiveName().Compare(*names.GetStringAt(n), true) != 0)
                    continue;
                matched[n] = true;
                found = true;
                if (results == nullptr)
                    return 1;
                if (CKRStringList* list = results->GetStringListAt(n))
                    AddReferencedVersions(*file, *list, held[n - 1]);
            }
        }
    }
    if (!found)
        return 0;
    const CKRStringList* first = results->GetStringListAt(1);
    return first != nullptr ? static_cast<int>(first->GetCount()) : 0;
}

bool CRepositoryDatabase::IsArchiveFilenameReferencedInArchiveDirFiles(const CKRString& directory,
                                                                      const CKRString& base, const CKRString& name,
                                                                      unsigned int ignoreID)
{
    CKRStringList names;
    names.AddStringToList(name);
    return BuildListOfReferencedInternalVersions(directory, base, names, nullptr, ignoreID) != 0;
}

int CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
    const CKRString& directory, const CKRString& base, const CKRString& name, CKRStringList& versions,
    unsigned int ignoreID)
{
    CKRStringList names;
    names.AddStringToList(name);
    CKRStringListList results;
    const int count = GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(directory, base, names, results,
                                                                                      ignoreID);
    if (const CKRStringList* list = results.GetStringListAt(1))
        versions.AddStringListToList(*list);
    return count;
}

int CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
    const CKRString& directory, const CKRString& base, const CKRStringList& names, CKRStringListList& results,
    unsigned int ignoreID)
{
    for (unsigned int i = results.GetCount() + 1; i <= names.GetCount(); ++i)
        results.AddStringListToList(new CKRStringList);
    return BuildListOfReferencedInternalVersions(directory, base, names, &results, ignoreID);
}

int CRepositoryDatabase::GetArchiveFilenameForRepoFile(const CKRString& base, const CKRString& fileName,
                                                       bool caseSensitive, unsigned int ignoreID, CKRString& out)
{
    out.Empty();
    const CKRString directory = ArchiveDirectory(m_mainlineDirectory, base);
    if (!directory.IsEmpty() && FindArchiveNameInBranches(directory, fileName, caseSensitive, ignoreID, out))
        return 1;

    out = fileName;
    CSCMArchiveObjMgr::makeStringSafeForArchiveFilename(out);
    const CKRString data = DataDirectoryOf(base);
    int answer = CSCMArchiveObjMgr::isArchiveFilenameAvailable(m_mainlineDirectory, data, out);
    while (answer == kNameTaken) {
        // A name of one byte cannot be advanced; it grows like the
        // unchanged name instead.
        if (out.Compare(fileName) == 0 || !IncrementUniqueName(out))
            out += "_a";
        answer = CSCMArchiveObjMgr::isArchiveFilenameAvailable(m_mainlineDirectory, data, out);
    }
    return answer;
}

bool CRepositoryDatabase::FindArchiveNameInBranches(const CKRString& directory, const CKRString& fileName,
                                                    bool caseSensitive, unsigned int ignoreID, CKRString& out)
{
    // The listing of the last directory examined is kept: this is asked for
    // every file added to a branch, mostly for one directory after another.
    if (directory.Compare(m_lastListedArchiveDir) != 0 || ignoreID != m_nLastListedIgnoreID) {
        m_lastListedArchiveDir = directory;
        m_nLastListedIgnoreID = ignoreID;
        m_lastListedBranchFiles.EmptyListAndDeleteContents();
        m_lastListedBranchFiles.AdjustAllocation(kListingRoom);
        // The parses of other directories' files are kept: adds spread over
        // many repositories come back to each, and every use checks the
        // file's CRC first. Too many kept are let go all at once.
        if (m_parsedBranchFiles.size() >= kKeptBranchFileParses)
            m_parsedBranchFiles.clear();
        if (!GetListOfBranchRepoDBFilesInArchiveDir(directory, m_lastListedBranchFiles)) {
            m_lastListedArchiveDir.Empty();  // listed again next time
            return false;
        }
    }
    CKRReqBuffer buffer;
    for (unsigned int i = m_lastListedBranchFiles.GetCount(); i >= 1; --i) {
        const CKRString& name = *m_lastListedBranchFiles.GetStringAt(i);
        const unsigned int branch = ParseBranchIdFromRepoDBFilename(name);
        if (branch == kGlobalListBranch || branch == ignoreID)
            continue;
        ParsedBranchFile* parsed = BranchFilesForNames(repodbpaths::JoinPath(directory, name), buffer);
        if (parsed == nullptr) {
            LogMessage(2, "CRepositoryDatabase::GetArchiveFilenameForRepoFile - error parsing db file - possible "
                          "orphaned db file.",
                       0, nullptr, nullptr);
            continue;
        }
        CRepositoryFileList& files = parsed->obj->m_files;
        files.m_bCaseSensitive = caseSensitive || parsed->obj->IsCaseSensitive() ? 1 : parsed->caseSensitive;
        const CRepositoryFile* file =
            files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(fileName.GetSafeStringPtr()));
        if (file != nullptr) {
            out = file->GetArchiveName();
            return true;
        }
    }
    return false;
}

CRepositoryDatabase::ParsedBranchFile* CRepositoryDatabase::BranchFilesForNames(const CKRString& path, CKRReqBuffer& buffer)
{
    // Every file added to a repository asks each other branch's object file
    // of it for the file's name: parsing a large one costs many times
    // reading it for its CRC, which tells whether the last parse still
    // holds. The CRC this process last saw of the file serves while the
    // file shows the same identity; reading the whole file at every add
    // made each add cost as much as the other branch's repository.
    const std::string key(path.GetSafeStringPtr(), path.GetLength());
    const auto kept = m_parsedBranchFiles.find(key);
    if (kept != m_parsedBranchFiles.end()) {
        CRepositoryObjWriteScope::BeforeReading(path);  // a noted write of it reaches the file first
        unsigned int crc = 0;
        bool unchanged = false;
        if (RepositoryFileFrame::KnownCRC(path, crc)) {
            unchanged = crc == kept->second.crc;
        } else {
            CKRFile file(path);
            unchanged = file.OpenReadOnly() && file.GetCRC32(false, nullptr, nullptr) == kept->second.crc;
        }
        if (unchanged)
            return &kept->second;
        m_parsedBranchFiles.erase(kept);
    }
    auto obj = std::make_shared<CRepositoryObj>();
    if (!ReadRepositoryObjFile(path, *obj, false, true, false, &buffer))
        return nullptr;
    // Only the names and archive names are asked for.
    for (unsigned int i = 1; i <= obj->m_files.GetCount(); ++i)
        obj->m_files.FetchRepositoryFileAt(i)->m_versions.EmptyListAndDeleteContents();
    ParsedBranchFile& parsed = m_parsedBranchFiles[key];
    parsed.crc = obj->m_nFileChecksum;
    parsed.caseSensitive = obj->m_files.m_bCaseSensitive;
    parsed.obj = std::move(obj);
    return &parsed;
}

void CRepositoryDatabase::KeepArchiveDirListingInStep(const CRepositoryObj& obj, bool exists)
{
    if (m_lastListedArchiveDir.IsEmpty() ||
        ArchiveDirectory(m_mainlineDirectory, obj.m_archiveBaseName).Compare(m_lastListedArchiveDir) != 0)
        return;
    CKRString path;
    if (!BuildFullRepoObjDBFileName(obj, ".rpo", path))
        return;
    const std::string bytes(path.GetSafeStringPtr(), path.GetLength());
    const std::string last = bytes.substr(bytes.rfind('/') + 1);
    const CKRString name(CKRString::kConstructUTF8, last.data(), static_cast<unsigned int>(last.size()));
    unsigned int index = 0;
    const bool listed = m_lastListedBranchFiles.IsStringInList(name, false, &index);
    if (exists && !listed)
        m_lastListedBranchFiles.AddStringToList(name);
    else if (!exists && listed)
        m_lastListedBranchFiles.DeleteStringAt(index);
}

bool CRepositoryDatabase::RemoveArchiveDirIfEmpty(const CKRString& directory, const CKRString& base)
{
    try {
        CRepositoryObjWriteScope::BeforeOtherAccess();
        const CKRString archiveDirectory = ArchiveDirectory(directory, base);
        if (archiveDirectory.IsEmpty() || !kr_isdir(archiveDirectory, 'e') ||
            DoesDirectoryContainAnyRepositoryDatabaseFile(archiveDirectory))
            return false;
        const CKRString data = DataDirectoryOf(base);
        {
            CSCMArchiveObjMgr manager(directory, CKRString(), false, false);
            CKRStringList archived;
            manager.getListOfArchiveFilenames(data, archived, CSCMArchiveObjMgr::kListArchivedFilesAndShares);
            for (unsigned int i = 1; i <= archived.GetCount(); ++i)
                manager.permanentlyDeleteFile(data, *archived.GetStringAt(i), nullptr);
        }
        const CKRString dataDirectory = repodbpaths::JoinPath(archiveDirectory, "data");
        kr_rmdir(repodbpaths::JoinPath(dataDirectory, "thumb"));
        if (kr_isdir(dataDirectory, 'e') && !kr_rmdir(dataDirectory))
            return false;
        CKRStringList leftovers;
        const CKRString temporary(".r~~");
        GetFileListForDirectory(archiveDirectory, leftovers, &temporary);
        for (unsigned int i = 1; i <= leftovers.GetCount(); ++i)
            kr_remove(repodbpaths::JoinPath(archiveDirectory, *leftovers.GetStringAt(i)));
        return kr_rmdir(archiveDirectory);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RemoveArchiveDirIfEmpty", 0, nullptr, nullptr);
        return false;
    }
}
