// Archived files for the fixture generator: a few files with a history of
// revisions added to the root repository of a new mainline, stored through
// the archive object manager's own save path under archive file names made
// by its name rules, and recorded in the root's object file and event file
// as the server records them. Header-only so the repository tests can check
// what the generator makes.
#pragma once

#include "KRMemFile.h"
#include "KRString.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "VKDateTime.h"

#include <cstring>
#include <string>
#include <vector>

namespace fixture {

// The files the generator archives, with how many revisions each has.
struct FixtureFile
{
    const char* name;
    int revisions;
    bool binary;
    int variant = 0;  // another number gives other texts for the same name and revision
};

inline const std::vector<FixtureFile>& FixtureFiles()
{
    static const std::vector<FixtureFile> files = {
        {"readme.txt", 4, false},
        {"main.c", 6, false},
        {"\xC3\x9C" "bersicht.txt", 2, false},  // a non-ASCII name: its archive name is its "xn--" form
        {"notes: draft?.txt", 3, false},          // bytes a file system refuses are substituted
        {"logo.bin", 3, true},
    };
    return files;
}

// The content of revision n (from 0) of a file.
inline std::string ArchivedFileContent(const FixtureFile& entry, int n)
{
    std::string content;
    if (entry.binary) {
        for (int i = 0; i < 3000; ++i)
            content += static_cast<char>((i * 7 + entry.variant + (i / 500 == n ? 13 : 0)) & 0xFF);
        return content;
    }
    const std::string variant = entry.variant != 0 ? " variant " + std::to_string(entry.variant) : std::string();
    for (int line = 0; line < 60 + 5 * n; ++line) {
        content += std::string(entry.name) + variant + " line " + std::to_string(line);
        content += line % 11 == n ? " revised in revision " + std::to_string(n) + "\n" : "\n";
    }
    return content;
}

// Removes the option from the arguments; true when it was there.
inline bool TakeOption(int& argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    }
    return false;
}

// Archives every revision of one file and records it in root; false on
// the first failure (reported on stderr by the caller's log sink).
inline bool ArchiveOneFile(CRepositoryDatabase& db, CSCMArchiveObjMgr& manager, CRepositoryObj& root,
                           const FixtureFile& entry, const CKRString& author, CVKDateTime& when)
{
    CKRString archiveDirectory;
    root.BuildArchivePathString(archiveDirectory);
    const CKRString name(CKRString::kConstructUTF8, entry.name);
    // The archive name the repository database gives a new file of the
    // base branch: its safe form, advanced while it is taken.
    CKRString archiveName;
    if (db.GetArchiveFilenameForRepoFile(root.m_archiveBaseName, name, false, 0, archiveName) < 0)
        return false;
    auto* file = new CRepositoryFile;
    file->m_name = name;
    if (archiveName.Compare(name) != 0)
        file->UpdateExtendedInfo(archiveName, when);
    if (!root.AddRepositoryFile(file, false)) {
        delete file;
        return false;
    }
    CKRString parent("1.0");
    for (int n = 0; n < entry.revisions; ++n) {
        when.SetDateTimeFromSeconds(when.GetSecondsSince1970GMT() + 3600);
        const std::string text = ArchivedFileContent(entry, n);
        CKRMemFile content;
        content.OpenReadWriteCreate();
        content.Write(text.data(), static_cast<unsigned int>(text.size()));
        content.Close();
        const CKRString comment(n == 0 ? "Added by the fixture generator" : "Revised by the fixture generator");
        manager.addAction(n == 0 ? SCMEventAddedToRepository : SCMEventCheckedIn);
        if (manager.saveFileVersion(archiveDirectory, archiveName, parent, content, n == 0 ? -1 : 0, author,
                                    CKRString(), comment, 0, &when, false, nullptr) != 0)
            return false;
        parent = manager.getInfoFile()->m_newRevisionNum;
        const CKRString localVersion = CKRString::fromUInt(static_cast<unsigned int>(n + 1));
        file->m_versions.AddVersionInfoToList(localVersion, parent, manager.getCurrentVersionCRC(), when, 0,
                                              CKRString(), 0, 0, 1, CKRString());
        file->m_currentVersion = localVersion;
        file->m_nFileType = static_cast<int8_t>(manager.getSCMFileType());
        file->m_nSize = static_cast<uint32_t>(text.size());
        file->m_checkinDate = when;
        file->m_modifiedDate = when;
        CSCMEvent* event = CSCMEvent::ConstructEventOfType(n == 0 ? SCMEventAddedToRepository : SCMEventCheckedIn);
        event->m_author = author;
        event->m_date = when;
        event->m_version = localVersion;
        event->m_comment = comment;
        const bool logged = db.WriteSCMEventInfo(*file, *event);
        delete event;
        if (!logged)
            return false;
    }
    return true;
}

// The repository object of one branch in its archive directory, read and
// written back through the repository database.
class ObjectFile
{
public:
    ObjectFile(CRepositoryDatabase& db, const char* name, const CKRString& base, uint32_t branch)
    {
        m_obj.m_name = name;
        m_obj.m_archiveBaseName = base;
        m_obj.m_nBranchID = branch;
        m_ok = db.BuildFullRepoObjDBFileName(m_obj, ".rpo", m_path) &&
               CRepositoryDatabase::ReadRepositoryObjFile(m_path, m_obj, false, true, false, nullptr);
    }
    bool Ok() const { return m_ok; }
    CRepositoryObj& Obj() { return m_obj; }
    CRepositoryFile* File(const char* name)
    {
        return m_obj.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name));
    }
    bool Write() { return CRepositoryDatabase::WriteRepositoryObjFile(m_path, m_obj, false); }

private:
    CRepositoryObj m_obj;
    CKRString m_path;
    bool m_ok = false;
};

// Keeps of a file's version records those whose internal version keep()
// accepts, in their order (the versions of the others are then referenced
// by no record of this branch).
template <class Keep>
inline void KeepVersionRecords(CRepositoryFile& file, Keep keep)
{
    std::vector<CSCMVersionInfo*> kept;
    for (unsigned int v = 1; v <= file.m_versions.GetCount(); ++v) {
        const CSCMVersionInfo* record = file.m_versions.FetchSCMVersionInfoAt(v);
        if (record != nullptr && keep(std::string(record->m_internalVersion.GetSafeStringPtr())))
            kept.push_back(record->Clone());
    }
    file.m_versions.EmptyListAndDeleteContents();
    for (CSCMVersionInfo* record : kept)
        file.m_versions.AddSCMVersionInfoToList(record);
}

// Opens the mainline database in folder (made by
// CreateRepositoryWithDefaults) and reads its root repository into root.
// True when both worked.
inline bool OpenMainlineRoot(const CKRString& folder, CRepositoryDatabase& db, CRepositoryObj& root)
{
    if (!db.Initialize(folder, nullptr) || !db.OpenDatabaseTables())
        return false;
    CSCMBranchList branches;
    if (!db.ReadBranchList(branches, true) || branches.GetCount() == 0)
        return false;
    root.m_archiveBaseName = branches.FetchSCMBranchAt(1)->m_strRootArchiveBaseName;
    CKRString objectPath;
    return db.BuildFullRepoObjDBFileName(root, ".rpo", objectPath) &&
           CRepositoryDatabase::ReadRepositoryObjFile(objectPath, root, false, true, false, nullptr);
}

// Adds the files of FixtureFiles to the root repository of the
// mainline in folder (made by CreateRepositoryWithDefaults). True when
// every file was archived and recorded.
inline bool AddArchivedFiles(const CKRString& folder, const CKRString& author)
{
    CRepositoryDatabase db;
    CRepositoryObj root;
    if (!OpenMainlineRoot(folder, db, root))
        return false;
    CSCMArchiveObjMgr manager(folder, CKRString(), false, false);
    // The history starts when the mainline was made.
    CVKDateTime when = root.m_renameDate;
    if (!when.IsDateTimeSet())
        when.SetWithCurrentDateTime();
    for (const FixtureFile& entry : FixtureFiles()) {
        if (!ArchiveOneFile(db, manager, root, entry, author, when))
            return false;
    }
    return db.WriteRepositoryObj(root, false, false);
}

}  // namespace fixture
