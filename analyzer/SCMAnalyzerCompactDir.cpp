// The purges of one archive directory in a compact run of CSCMAnalyzer:
// its thumbnail caches, the versions and whole archived files that no
// branch object file of the directory references, the directory itself
// when nothing is left in it, and the values of removed custom fields in
// its branch object files.
//
// Choices made here:
// - Nothing of an archive directory's archived files is purged unless
//   every one of its branch object files can be read: a file that cannot
//   be read would hide the versions it references. Each such file is
//   reported ("\n  " + name + " - Error parsing file!") and the result is
//   -1. A branch whose object file is missing is read from its savepoint
//   (".rp~"), as the tree loader recovers it; so is reported a savepoint
//   that cannot be read.
// - A version named only as the alternate version of a version record
//   (the content of a promote or rebase) is kept like one named as an
//   internal version; an archived file that any record flags as a share
//   or as the base of shares keeps every version, whatever the base's
//   ".linked" says: the shares' own records, in other archive
//   directories, name its versions too.
// - Work files that an interrupted rewrite left beside the archived files
//   are removed (one line per directory says how many), and records that a
//   data file holds but its ".info" no longer lists (a removal ended
//   between its two commits) are hidden; the file's line says how many.
// - " - was purged." is reported only when the archived file was deleted.
// - A branch object file is rewritten only when a value was removed from
//   it, so a second compact changes nothing; every value of a removed
//   field goes, not only a file's first one.
// - The thumbnail figures stop at the largest 32-bit value.
#include "SCMAnalyzer.h"

#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositoryPathNames.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMVersionInfo.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

using repodbpaths::JoinPath;

namespace {

using VersionSet = std::unordered_set<std::string>;

// The directory holding `directory` and its last component, byte for byte
// ("." for a bare name).
void SplitDirectory(const CKRString& directory, CKRString& parent, CKRString& name)
{
    const unsigned int slash = directory.ReverseFind('/');
    if (slash == 0xFFFFFFFF) {
        parent = ".";
        name = directory;
        return;
    }
    parent = directory;
    parent.TruncateAfterByte(slash == 0 ? 1 : slash);
    name = reinterpret_cast<const unsigned char*>(directory.GetSafeStringPtr() + slash + 1);
}

std::string Key(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

// Archive names compare ignoring case, as the reference scan compares them.
std::string FoldedKey(const CKRString& text)
{
    CKRString folded(text);
    folded.MakeLower();
    return Key(folded);
}

void AddSaturated(int32_t& figure, int64_t amount)
{
    const int64_t sum = int64_t{figure} + amount;
    figure = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Reports a branch object file that cannot be read or written:
// "\n  " + name + what.
void ReportObjectFileError(CSCMAnalyzer& engine, const CKRString& name, const char* what)
{
    CKRString text("\n  ");
    text += name;
    text += what;
    engine.UpdateReport(text, false);
}

// What the version records of the branch object files name beside their
// internal versions.
struct BranchReferences
{
    // The alternate versions, by folded archive name.
    std::unordered_map<std::string, VersionSet> alternates;
    // The folded archive names a record flags as a share or a share base.
    std::unordered_set<std::string> shared;
};

// Reads every branch object file of the archive directory (the savepoint
// of a missing one) and collects what it names. Each file that cannot be
// read is reported; false when there was one.
bool ReadBranchReferences(CSCMAnalyzer& engine, const CKRString& directory, BranchReferences& references)
{
    CKRStringList files;
    CRepositoryDatabase::GetListOfBranchRepoDBFilesAndLoneSavepoints(directory, files);
    CKRReqBuffer buffer;
    bool allRead = true;
    for (unsigned int i = 1; i <= files.GetCount(); ++i) {
        const CKRString& name = *files.GetStringAt(i);
        CRepositoryObj object;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(JoinPath(directory, name), object, false, false, false,
                                                        &buffer)) {
            ReportObjectFileError(engine, name, " - Error parsing file!");
            allRead = false;
            continue;
        }
        for (unsigned int f = 1; f <= object.m_files.GetCount(); ++f) {
            const CRepositoryFile* file = object.m_files.FetchRepositoryFileAt(f);
            const std::string archiveName = FoldedKey(file->GetArchiveName());
            if ((file->m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0)
                references.shared.insert(archiveName);
            for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
                const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v);
                if (version != nullptr && !version->m_altVersion.IsEmpty())
                    references.alternates[archiveName].insert(Key(version->m_altVersion));
            }
        }
    }
    return allRead;
}

// Removes (checkOnly: tries the removal of) every version of an archived
// file that is not kept, from the last to the first; the number removed.
unsigned int PurgeVersions(CSCMArchiveObjMgr& manager, const CKRString& dataDirectory, const CKRString& fileName,
                           const VersionSet& kept, bool checkOnly)
{
    CKRStringList versions;
    if (manager.getAvailableVersions(dataDirectory, fileName, versions) == nullptr)
        return 0;
    unsigned int purged = 0;
    for (unsigned int i = versions.GetCount(); i >= 1; --i) {
        const CKRString& version = *versions.GetStringAt(i);
        if (kept.count(Key(version)) == 0 &&
            manager.deleteRevision(dataDirectory, fileName, version, checkOnly, nullptr) == 0)
            ++purged;
    }
    return purged;
}

// Hides (checkOnly: finds) the records the data file holds but the
// ".info" does not list; the number hidden (found). A revision named with
// ".." is left alone, as the data file analysis leaves it.
unsigned int HideOrphanedRecords(CSCMArchiveObjMgr& manager, const CKRString& dataDirectory,
                                 const CKRString& fileName, bool checkOnly)
{
    CKRStringList listed;
    if (manager.getAvailableVersions(dataDirectory, fileName, listed) == nullptr)
        return 0;
    const CKRStringList* inData = manager.getAvailableVersionsFromDataFile(dataDirectory, fileName);
    if (inData == nullptr)
        return 0;
    const VersionSet inInfo = [&] {
        VersionSet set;
        for (unsigned int i = 1; i <= listed.GetCount(); ++i)
            set.insert(Key(*listed.GetStringAt(i)));
        return set;
    }();
    CKRStringList orphans;
    for (unsigned int i = 1; i <= inData->GetCount(); ++i) {
        const CKRString& version = *inData->GetStringAt(i);
        if (inInfo.count(Key(version)) == 0 && !version.InStr(".."))
            orphans.AddStringToList(version);
    }
    unsigned int hidden = 0;
    for (unsigned int i = 1; i <= orphans.GetCount(); ++i)
        if (manager.removeOrphanedDeltaFileRevision(dataDirectory, fileName, *orphans.GetStringAt(i), !checkOnly) == 0)
            ++hidden;
    return hidden;
}

// Drops from every file of the object the values of the removed fields,
// reporting each file and field found. True when a value was dropped.
bool DropRemovedFieldValues(CSCMAnalyzer& engine, CRepositoryObj& object, const CSCMCustomFieldList& removedFields,
                            bool analyzeOnly, bool reportEach, const CKRString& objectFileName)
{
    bool dropped = false;
    for (unsigned int f = 1; f <= object.m_files.GetCount(); ++f) {
        CRepositoryFile* file = object.m_files.FetchRepositoryFileAt(f);
        CSCMCustomFieldValueList* values = file->GetCustomFieldValuesNonConst();
        if (values == nullptr || values->GetCount() == 0)
            continue;
        bool fileChanged = false;
        for (unsigned int r = removedFields.GetCount(); r >= 1; --r) {
            const unsigned int fieldID = removedFields.FetchCustomFieldAt(r)->m_nDBRecordID;
            if (values->FindCustomFieldValueWithFieldID(fieldID) == nullptr)
                continue;
            CKRString text;
            if (analyzeOnly) {
                text = "  Found removed custom field data related to file ";
            } else {
                while (values->RemoveCustomFieldValueWithFieldID(fieldID)) {
                }
                fileChanged = true;
                text = "  Purged removed custom field data related to file";
            }
            text += file->m_name;
            text += " in ";
            text += objectFileName;
            if (reportEach)
                engine.UpdateReport(text, false);
        }
        if (fileChanged && values->GetCount() == 0)
            file->DeleteCustomFieldValues();
        dropped = dropped || fileChanged;
    }
    return dropped;
}

}  // namespace

int CSCMAnalyzer::CompactArchiveDirThumbFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress)
{
    const CKRString thumbDirectory = JoinPath(archiveDirectory, "data/thumb");
    CKRStringList caches;
    GetListOfThumbnailFilesInDir(thumbDirectory, caches);
    const unsigned int count = caches.GetCount();
    if (count == 0)
        return 0;
    if (showProgress)
        UpdateProgress(nullptr, 1, static_cast<long>(count));
    int canceled = 0;
    for (unsigned int k = 1; k <= count && canceled == 0; ++k) {
        const CKRString path = JoinPath(thumbDirectory, *caches.GetStringAt(k));
        CKRString progress("  ");
        progress += path;
        CKRStringList thumbnails;
        const int length =
            CSCMArchiveObjMgr::analyzeThumbnailCacheFile(path, CSCMArchiveObjMgr::eAnalyzeArchiveOnly, thumbnails);
        if (length > 0) {
            UpdateProgress(&progress, showProgress ? static_cast<long>(k + 1) : -1, -1);
            AddSaturated(m_nThumbnailCount, thumbnails.GetCount());
            AddSaturated(m_nThumbnailBytes, length);
        }
        AddSaturated(m_nThumbnailCacheFiles, 1);
        if (!analyzeOnly)
            kr_remove(path);
        CKRString check;
        canceled = UpdateReport(check, false);
    }
    return canceled;
}

int CSCMAnalyzer::CompactArchiveDirDataFiles(const CKRString& archiveDirectory, bool analyzeOnly, bool showProgress)
{
    CKRString mainlineDirectory;
    CKRString directoryName;
    SplitDirectory(archiveDirectory, mainlineDirectory, directoryName);
    CKRString archiveName(directoryName);  // as the report names it
    archiveName += "/data";
    CKRString dataDirectory("/");  // as the archive manager takes it
    dataDirectory += archiveName;

    CSCMArchiveObjMgr manager(mainlineDirectory, CKRString(), false, false);
    CKRStringList files;
    manager.getListOfArchiveFilenames(dataDirectory, files, CSCMArchiveObjMgr::kListArchivedFilesAndShares);
    const unsigned int count = files.GetCount();
    if (count == 0) {
        if (CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(archiveDirectory))
            return 0;
        CKRString text("Empty archive directory: ");
        text += directoryName;
        if (analyzeOnly)
            text += " can be removed.";
        else if (CRepositoryDatabase::RemoveArchiveDirIfEmpty(mainlineDirectory, directoryName))
            text += " was removed.";
        else
            return 0;
        return UpdateReport(text, false);
    }

    if (showProgress)
        UpdateProgress(nullptr, 1, static_cast<long>(count));
    BranchReferences references;
    if (!ReadBranchReferences(*this, archiveDirectory, references))
        return -1;
    CKRStringListList referenced;
    for (unsigned int i = 1; i <= count; ++i)
        referenced.AddStringListToList(new CKRStringList);
    if (CRepositoryDatabase::GetInternalVersionsOfArchiveFilenameReferencedInArchiveDirFiles(
            mainlineDirectory, directoryName, files, referenced, 0xFFFFFFFF) < 0)
        return -1;

    int result = 0;
    CKRStringList workFiles;
    const int abandoned = manager.removeAbandonedWorkFiles(dataDirectory, analyzeOnly, workFiles);
    if (abandoned > 0) {
        CKRString text;
        text.SafeFormat(analyzeOnly ? "  %s - %d work files of interrupted rewrites can be removed."
                                    : "  %s - %d work files of interrupted rewrites removed.",
                        archiveName.GetSafeStringPtr(), abandoned);
        result = UpdateReport(text, false);
    }
    unsigned int examined = 0;
    for (unsigned int k = 1; k <= count && result == 0; ++k) {
        ++examined;
        const CKRString& fileName = *files.GetStringAt(k);
        CKRString line("  ");
        line += archiveName;
        line += '/';
        line += fileName;
        UpdateProgress(&line, showProgress ? static_cast<long>(k + 1) : -1, -1);

        VersionSet kept;
        const CKRStringList* versions = referenced.GetStringListAt(k);
        for (unsigned int v = 1; versions != nullptr && v <= versions->GetCount(); ++v)
            kept.insert(Key(*versions->GetStringAt(v)));
        const auto named = references.alternates.find(FoldedKey(fileName));
        if (named != references.alternates.end())
            kept.insert(named->second.begin(), named->second.end());

        bool report = false;
        if (!kept.empty()) {
            // Shares name versions of their base from other directories.
            const bool keepAll = manager.isArchiveFileLinked(dataDirectory, fileName) ||
                                 manager.isArchiveFileALink(dataDirectory, fileName) ||
                                 references.shared.count(FoldedKey(fileName)) != 0;
            const unsigned int purged =
                keepAll ? 0 : PurgeVersions(manager, dataDirectory, fileName, kept, analyzeOnly);
            if (purged > 0) {
                line += " - ";
                line += purged;
                line += analyzeOnly ? " versions can be purged." : " versions purged.";
                report = true;
            }
            const unsigned int hidden = HideOrphanedRecords(manager, dataDirectory, fileName, analyzeOnly);
            if (hidden > 0) {
                line += " - ";
                line += hidden;
                line += analyzeOnly ? " orphaned records can be hidden." : " orphaned records hidden.";
                report = true;
            }
        } else if (!manager.isArchiveFileLinked(dataDirectory, fileName) &&
                   references.shared.count(FoldedKey(fileName)) == 0) {
            if (analyzeOnly) {
                line += " - can be purged.";
                report = true;
            } else if (manager.permanentlyDeleteFile(dataDirectory, fileName, nullptr) == 0) {
                line += " - was purged.";
                report = true;
            }
        }
        if (!report)
            line.Empty();
        result = UpdateReport(line, false);
    }
    if (showProgress) {
        CKRString text;
        text.SafeFormat("%u archived files examined.", examined);
        const int answer = UpdateReport(text, false);
        if (result == 0)
            result = answer;
    }
    return result;
}

int CSCMAnalyzer::CompactFilesWithRemovedCustomFieldData(const CKRString& archiveDirectory, bool analyzeOnly,
                                                         bool reportEach, const CSCMCustomFieldList& removedFields)
{
    CKRStringList objectFiles;
    GetListOfBranchRepoFilesInDir(archiveDirectory, objectFiles);
    CKRReqBuffer buffer;
    int result = 0;
    for (unsigned int i = 1; i <= objectFiles.GetCount() && result == 0; ++i) {
        const CKRString& name = *objectFiles.GetStringAt(i);
        const CKRString path = JoinPath(archiveDirectory, name);
        CRepositoryObj object;
        if (!CRepositoryDatabase::ReadRepositoryObjFile(path, object, false, true, false, &buffer)) {
            result = -1;
            if (reportEach)
                ReportObjectFileError(*this, name, " - Error parsing file!");
            break;
        }
        if (!DropRemovedFieldValues(*this, object, removedFields, analyzeOnly, reportEach, name) || analyzeOnly)
            continue;
        if (!CRepositoryDatabase::WriteRepositoryObjFile(path, object, false)) {
            result = -1;
            if (reportEach)
                ReportObjectFileError(*this, name, " - Error saving file!");
        }
    }
    return result;
}
