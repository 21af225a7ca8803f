// qscmdamagecheck: the engine runs and the listing that the random-damage
// driver (tests/analyzer/damage/damage_run.py) makes on each damaged copy
// of a sample database.
//
//   qscmdamagecheck run FOLDER analyze|repair [LETTERS [--fail N ERRNO [PREFIX]]]
//       one analyze or repair run of the engine on FOLDER, registered as
//       the desktop window registers it (every log line of every library
//       is a report line, level-5 lines are counted); LETTERS are command
//       line option letters (a c d e). With --fail, the N-th write, sync,
//       link, rename, unlink or open for writing of a file whose path
//       begins with PREFIX (default: FOLDER) fails with the error number
//       ERRNO. Prints every
//       report text, then the line "@@ result R recommend N failed F" (N 1
//       when the summary recommends a repair, F 1 when the failure asked
//       for happened).
//   qscmdamagecheck catalog FOLDER
//       what the database names, as the server reads it, one line each:
//       "L" mainline list entries (a server database), "M" each mainline
//       directory listed, "B" branches, "R" repositories of each branch
//       tree with the object file they were read from and the load status
//       the read gave them (CRepositoryObj::kUnreadable and
//       kNotLoaded: nothing was read from it), "F" files with
//       their version records, "V" every revision each archived file's
//       ".info" lists with the status of its retrieval and its CRC-32;
//       and the records of every list file, the events of every history
//       and what each kept copy holds (DamageCatalogFiles.h). The stored
//       texts are printed with every byte outside printable ASCII as
//       "\xNN". Meant for a copy of the database: a reader may upgrade an
//       older file in place, and the first retrieval from an archive
//       directory finishes a cut check-in there.
//
// Exit code 0, or 2 for wrong arguments.
#include "DamageCatalogFiles.h"
#include "DbRepository.h"
#include "KRDirectoryList.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMAnalyzer.h"
#include "SCMAnalyzerLogSink.h"
#include "SCMArchiveObjMgr.h"
#include "SCMBranch.h"
#include "SCMServerDatabase.h"
#include "SCMVersionInfo.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using damagecatalog::Printable;
using damagecatalog::PrintFile;
using damagecatalog::Relative;

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s run FOLDER analyze|repair [LETTERS [--fail N ERRNO [PREFIX]]]\n"
                 "       %s catalog FOLDER\n",
                 program, program);
    return 2;
}

// ---- engine runs ----------------------------------------------------------------

CSCMAnalyzer* g_engine = nullptr;

bool PrintingCallback(const CSCMAnalyzerCallbackParameter* parameter)
{
    if (parameter != nullptr && !parameter->m_strReportText.IsEmpty()) {
        std::fwrite(parameter->m_strReportText.GetSafeStringPtr(), 1, parameter->m_strReportText.GetLength(), stdout);
        std::fputc('\n', stdout);
    }
    return true;
}

// The failure a run is asked to meet: the failNth-th change to a file
// whose path begins with failPrefix fails with failErrno (no failure when
// failNth is 0).
int Run(const CKRString& folder, bool repair, const char* letters, unsigned int failNth, int failErrno,
        const char* failPrefix)
{
    CSCMAnalyzer engine;
    engine.m_bAnalyzeAllMainlines = std::strchr(letters, 'a') != nullptr;
    engine.m_bCrossCheckArchiveFiles = std::strchr(letters, 'c') != nullptr;
    engine.m_bAnalyzeArchiveDeltaFiles = std::strchr(letters, 'd') != nullptr;
    engine.m_bExtractAllRevisions = std::strchr(letters, 'e') != nullptr;
    engine.m_bFullLabelScan = false;
    // Registered as the desktop window registers its engine.
    g_engine = &engine;
    g_pCSCMAnalyzeUtil = reinterpret_cast<CSCMAnalyzeUtil*>(&engine);  // only compared with null
    g_pfnGetDesktopAnalyzer = [](CSCMAnalyzeUtil*) { return g_engine; };
    InstallAnalyzerLogSink();
    if (failNth != 0)
        CKRFileFaults::FailAtNth(CKRFileFaults::kCrashSteps | CKRFileFaults::Bit(CKRFileFaults::kOpenForWrite),
                                 failNth, failErrno, failPrefix);
    int result = -2;
    if (engine.SetDBDirectory(folder, PrintingCallback) == 0)
        result = engine.AnalyzeDB(repair, nullptr, PrintingCallback);
    const bool failed = CKRFileFaults::FailureFired();
    CKRFileFaults::Reset();
    g_pCSCMAnalyzeUtil = nullptr;
    const bool recommend = engine.m_strLastSummary.InStr("It is recommended that you run Repair");
    std::printf("@@ result %d recommend %d failed %d\n", result, recommend ? 1 : 0, failed ? 1 : 0);
    return 0;
}

// ---- catalog ----------------------------------------------------------------------

void PrintTree(CRepositoryDatabase& database, uint32_t branch, const CRepositoryObj& obj, const std::string& parent,
               const CKRString& mainline, unsigned int depth)
{
    const std::string path = parent.empty() ? Printable(obj.m_name) : parent + "/" + Printable(obj.m_name);
    CKRString objFile;
    database.BuildFullRepoObjDBFileName(obj, ".rpo", objFile);
    std::printf("R\t%u\t%s\t%s\t%s\t%u\n", branch, path.c_str(), Printable(obj.m_archiveBaseName).c_str(),
                Relative(objFile, mainline).c_str(), static_cast<unsigned int>(obj.m_nLoadStatus));
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i) {
        if (const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(i))
            PrintFile(branch, path, *file, Printable(obj.m_archiveBaseName));
    }
    if (depth > 64)
        return;
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
        if (const CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i))
            PrintTree(database, branch, *sub, path, mainline, depth + 1);
    }
}

void PrintRevisions(const CKRString& mainline)
{
    CKRString databaseDirectory(mainline);
    if (databaseDirectory.GetLength() == 0 || databaseDirectory[databaseDirectory.GetLength() - 1] != '/')
        databaseDirectory += "/";
    std::vector<std::string> directories;
    if (DIR* scan = opendir(mainline.GetSafeStringPtr())) {
        while (const dirent* entry = readdir(scan)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            CKRString data(databaseDirectory);
            data += name.c_str();
            data += "/data";
            if (kr_isdir(data, 'r'))
                directories.push_back(name);
        }
        closedir(scan);
    }
    std::sort(directories.begin(), directories.end());
    CSCMArchiveObjMgr manager(databaseDirectory, CKRString(), false, false);
    for (const std::string& directory : directories) {
        CKRString managerName("/");
        managerName += directory.c_str();
        managerName += "/data";
        CKRStringList names;
        manager.getListOfArchiveFilenames(managerName, names, CSCMArchiveObjMgr::kListArchivedFiles);
        for (unsigned int i = 1; i <= names.GetCount(); ++i) {
            const CKRString& name = *names.GetStringAt(i);
            CKRStringList revisions;
            if (const CKRStringList* listed = manager.getAvailableVersions(managerName, name))
                listed->Clone(revisions);
            for (unsigned int r = 1; r <= revisions.GetCount(); ++r) {
                const CKRString& revision = *revisions.GetStringAt(r);
                CKRMemFile output;
                output.OpenReadWriteCreate();
                unsigned int crc = 0;
                const int status = manager.getFileVersion(managerName, name, revision, output, crc);
                std::printf("V\t%s\t%s\t%s\t%d\t%u\n", Printable(CKRString(directory.c_str())).c_str(),
                            Printable(name).c_str(), Printable(revision).c_str(), status, status == 0 ? crc : 0);
            }
        }
    }
}

void CatalogMainline(const CKRString& mainline, const CKRString& folder)
{
    std::printf("M\t%s\n", Relative(mainline, folder).c_str());
    damagecatalog::PrintKeptCopies(mainline, folder, false);
    damagecatalog::PrintLiveFiles(mainline, folder, false);
    CRepositoryDatabase database;
    if (!database.Initialize(mainline, nullptr) || !database.OpenDatabaseTables()) {
        std::printf("E\tmainline not opened\n");
        PrintRevisions(mainline);
        return;
    }
    CSCMBranchList branches;
    if (!database.ReadBranchList(branches, true))
        std::printf("E\tbranch list not read whole\n");
    CKRReqBuffer buffer;
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch == nullptr)
            continue;
        std::printf("B\t%u\t%s\t%u\n", branch->m_nDBRecordID, Printable(branch->m_strName).c_str(),
                    branch->m_nFlags);
        if ((branch->m_nFlags & kSCMBranchFlagDestroyed) != 0)
            continue;
        CRepositoryObj root;
        root.m_nBranchID = branch->m_nDBRecordID;
        root.m_name = branch->m_strRootPath;
        root.m_archiveBaseName = branch->m_strRootArchiveBaseName;
        if (!database.ReadRepositoryObj(root, true, nullptr, 0, false, nullptr, &buffer))
            std::printf("E\tbranch %u tree not read whole\n", branch->m_nDBRecordID);
        PrintTree(database, branch->m_nDBRecordID, root, std::string(), mainline, 0);
    }
    database.CloseDatabaseTables();
    PrintRevisions(mainline);
}

int Catalog(const CKRString& folder)
{
    SetLogSink([](const KRLogRecord&) {});
    int format = -1;
    if (!CSCMServerDatabase::GetServerDBInfoForDirectory(folder, format)) {
        CatalogMainline(folder, folder);
        return 0;
    }
    damagecatalog::PrintKeptCopies(folder, folder, true);
    damagecatalog::PrintLiveFiles(folder, folder, true);
    CKRString listPath;
    CSCMServerDatabase::GetDbFilenameWithPath(listPath, folder, "SCMREPOS.SDB");
    CDbRepositoryList mainlines;
    unsigned int crc = 0;
    if (!CSCMServerDatabase::ReadDbRepositoryListFile(listPath, mainlines, crc, false))
        std::printf("E\tmainline list not read whole\n");
    // Every mainline the list names, and every mainline database under
    // "SCMRepos/" whatever the list says.
    std::vector<CKRString> directories;
    CKRString repositories(folder);
    repositories += "/SCMRepos";
    if (DIR* scan = opendir(repositories.GetSafeStringPtr())) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(scan)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(scan);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            CKRString directory(repositories);
            directory += "/";
            directory += name.c_str();
            directory += "/";
            if (CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(directory))
                directories.push_back(directory);
        }
    }
    for (unsigned int i = 1; i <= mainlines.GetCount(); ++i) {
        const CDbRepository* mainline = mainlines.FetchDbRepositoryAt(i);
        if (mainline == nullptr)
            continue;
        CKRString directory;
        CSCMServerDatabase::BuildFullRepositoryPath(folder, true, mainline->m_strPath, directory);
        std::printf("L\t%u\t%s\t%s\t%u\n", mainline->GetDBRecordID(), Printable(mainline->m_strName).c_str(),
                    Printable(mainline->m_strPath).c_str(), mainline->m_bActive);
        const bool listed = std::any_of(directories.begin(), directories.end(), [&](const CKRString& known) {
            return known.Compare(directory) == 0;
        });
        if (!listed && kr_isdir(directory, 'r'))
            directories.push_back(directory);
    }
    for (const CKRString& directory : directories)
        CatalogMainline(directory, folder);
    return 0;
}

// A count of at least 1 from text, whole.
bool ParseCount(const char* text, unsigned int& value)
{
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, value);
    return parsed.ec == std::errc() && parsed.ptr == end && value > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0 && (argc <= 5 || argc == 8 || argc == 9)) {
        const bool repair = std::strcmp(argv[3], "repair") == 0;
        if (!repair && std::strcmp(argv[3], "analyze") != 0)
            return Usage(argv[0]);
        unsigned int failNth = 0;
        unsigned int failErrno = 0;
        if (argc >= 8 && (std::strcmp(argv[5], "--fail") != 0 || !ParseCount(argv[6], failNth) ||
                          !ParseCount(argv[7], failErrno)))
            return Usage(argv[0]);
        return Run(CKRString(CKRString::kConstructUTF8, argv[2]), repair, argc >= 5 ? argv[4] : "", failNth,
                   static_cast<int>(failErrno), argc == 9 ? argv[8] : argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "catalog") == 0)
        return Catalog(CKRString(CKRString::kConstructUTF8, argv[2]));
    return Usage(argv[0]);
}
