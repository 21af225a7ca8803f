// Mainlines whose branch copies of Main/src use a stray archive directory
// beside Main/src's own, written by the fixture generator
// (CMainlineFixtureBuilder::WriteStrayArchiveDirSample), and what their
// version records name: the archive conflict repair must leave every
// record naming the content it named before.
#pragma once

#include "MainlineTestSupport.h"

#include "FixtureArchives.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "KRStringList.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMVersionInfo.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace conflicttest {

using mainlinetest::SampleDate;

// Main/src's own archive directory and the stray one.
inline const char* const kOwn = "aaaaaaab";
inline const char* const kStray = "aaaaaaac";

using StrayFiles = std::vector<CMainlineFixtureBuilder::StrayDirectoryFile>;

// f.txt only in the stray directory, g.txt in both.
inline StrayFiles SampleFiles()
{
    return {{"f.txt", 0, 3}, {"g.txt", 3, 2}};
}

// Writes the sample into folder/Main; its path, or empty on failure.
inline std::string WriteSample(const std::string& folder, const StrayFiles& files = SampleFiles(),
                               bool otherBranches = true)
{
    const std::string mainline = folder + "/Main";
    std::filesystem::create_directories(mainline);
    const bool written = CMainlineFixtureBuilder::WriteStrayArchiveDirSample(CKRString(mainline.c_str()), "Main",
                                                                            SampleDate(), files, otherBranches);
    return written ? mainline : std::string();
}

// Each branch's copy of src as stored, read with its whole tree.
class StoredCopies
{
public:
    explicit StoredCopies(const std::string& mainline)
    {
        CRepositoryDatabase db;
        CSCMBranchList branches;
        if (!db.Initialize(CKRString(mainline.c_str()), nullptr) || !db.ReadBranchList(branches, true))
            return;
        for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
            const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
            auto root = std::make_unique<CRepositoryObj>();
            root->m_nBranchID = branch->m_nDBRecordID;
            root->m_name = branch->m_strRootPath;
            root->m_archiveBaseName = branch->m_strRootArchiveBaseName;
            if (!db.ReadRepositoryObj(*root, true, nullptr, 0, false, nullptr, nullptr))
                continue;
            if (CRepositoryObj* src = root->FindRepositoryObj(reinterpret_cast<const unsigned char*>("src")))
                m_src[branch->m_nDBRecordID] = src;
            m_roots.push_back(std::move(root));
        }
    }

    const std::map<uint32_t, CRepositoryObj*>& Src() const { return m_src; }

    // The archive directory of each branch's copy.
    std::map<uint32_t, std::string> Directories() const
    {
        std::map<uint32_t, std::string> directories;
        for (const auto& [branch, src] : m_src)
            directories[branch] = src->m_archiveBaseName.GetSafeStringPtr();
        return directories;
    }

private:
    std::vector<std::unique_ptr<CRepositoryObj>> m_roots;
    std::map<uint32_t, CRepositoryObj*> m_src;
};

// The content every version record of src names, by "branch/file/local
// version": an own record names a revision of its branch's directory, an
// inherited one a revision of the directory of the branch it came from.
inline std::map<std::string, std::string> RecordContents(const std::string& mainline)
{
    const StoredCopies copies(mainline);
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    manager.setDestinationFileFormat(1);
    ScratchDir out;
    const std::string rebuilt = out / "rebuilt";
    std::map<std::string, std::string> contents;
    for (const auto& [branch, src] : copies.Src()) {
        for (unsigned int f = 1; f <= src->m_files.GetCount(); ++f) {
            const CRepositoryFile* file = src->m_files.FetchRepositoryFileAt(f);
            for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
                const CSCMVersionInfo* record = file->m_versions.FetchSCMVersionInfoAt(v);
                const bool inherited = (record->m_nFlags & CSCMVersionInfo::kInherited) != 0;
                const auto maker = copies.Src().find(inherited ? record->m_nSourceBranch : branch);
                const std::string key = std::to_string(branch) + "/" + file->m_name.GetSafeStringPtr() + "/" +
                                        std::to_string(record->m_nLocalVersion);
                if (maker == copies.Src().end()) {
                    contents[key] = "<no branch>";
                    continue;
                }
                const std::string directory = std::string("/") + maker->second->m_archiveBaseName.GetSafeStringPtr() + "/data";
                std::filesystem::remove(rebuilt);
                const int status = manager.getFileVersion(directory.c_str(), file->GetArchiveName(),
                                                          record->m_internalVersion, CKRString(rebuilt.c_str()));
                contents[key] = status == 0 ? ReadBytes(rebuilt) : "<error " + std::to_string(status) + ">";
            }
        }
    }
    return contents;
}

// The records of a history: owner, type, version, date and comment of
// each, as often as each stands; none when it cannot be read.
inline std::multiset<std::string> HistoryEvents(const std::string& path)
{
    CSCMEventList events;
    CKRStringList owners;
    CRepositoryDatabase::ReadSCMEventListForFileFromFile(CKRString(path.c_str()), CKRString(), false, events, false, 0,
                                                         &owners, SCMEventUnknown);
    std::multiset<std::string> records;
    for (unsigned int i = 1; i <= events.GetCount() && i <= owners.GetCount(); ++i) {
        const CSCMEvent* event = events.FetchSCMEventAt(i);
        records.insert(std::string(owners.GetStringAt(i)->GetSafeStringPtr()) + "|" +
                       std::to_string(event->m_nEventType) + "|" + event->m_version.GetSafeStringPtr() + "|" +
                       std::to_string(event->m_date.GetSeconds()) + "|" + event->m_comment.GetSafeStringPtr());
    }
    return records;
}

}  // namespace conflicttest
