// CSCMAnalyzer::ReportSymbolicLinks: stored files and archive folders that
// are symbolic links. The storage code reads a stored file through a link
// but never writes through one; a compact or repair that meets one leaves
// it and what it points to alone, and says so here, once per link and run
// step, counted as an unresolved archive file problem. The same for the
// mainline's runtime folders (lock and work files), which are never
// followed at all.
#include "SCMAnalyzer.h"

#include "ArchiveLockFolder.h"
#include "RepositoryPathNames.h"
#include "SCMArchiveObjMgr.h"

#include <sys/stat.h>

#include <string>
#include <vector>

using repodbpaths::JoinPath;

namespace {

bool IsSymbolicLink(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool Exists(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0;
}

// The stored files of the archived file at dataPath (".../data/NAME"):
// the data file and its segments, ".info", ".link", ".linked".
std::vector<CKRString> StoredFilesOf(const CKRString& dataPath)
{
    std::vector<CKRString> files{dataPath};
    for (const char* suffix : {".info", ".link", ".linked"}) {
        CKRString file(dataPath);
        file += suffix;
        files.push_back(file);
    }
    for (unsigned int segment = 1;; ++segment) {
        CKRString file(dataPath);
        file += (".d~" + std::to_string(segment) + "-").c_str();
        if (!Exists(file))
            break;
        files.push_back(file);
    }
    return files;
}

}  // namespace

unsigned int CSCMAnalyzer::ReportSymbolicLinks(const CKRString& archiveDirectory, const CKRString& name)
{
    const CKRString dataFolder = JoinPath(archiveDirectory, "data");
    const std::vector<CKRString> paths =
        name.IsEmpty() ? std::vector<CKRString>{archiveDirectory, dataFolder} : StoredFilesOf(JoinPath(dataFolder, name));
    unsigned int found = 0;
    for (const CKRString& path : paths) {
        if (!ReportSymbolicLink(path))
            continue;
        ++found;
        // A folder that is a link hides what lies below it.
        if (name.IsEmpty())
            break;
    }
    return found;
}

bool CSCMAnalyzer::ReportSymbolicLink(const CKRString& path)
{
    if (!IsSymbolicLink(path))
        return false;
    // Phases that meet the same link (the thumbnail scan and the archive
    // checks meet a "data" folder) say it once.
    if (!m_reportedLinks.insert(std::string(path.GetSafeStringPtr(), path.GetLength())).second)
        return true;
    ++m_nArchiveFileProblems;
    ++m_nUnresolvedProblems;
    CKRString line("  *** Problem: ");
    line += path;
    line += " is a symbolic link: it is not followed, and neither it nor what it points to is changed ***";
    UpdateReport(line, false);
    return true;
}

unsigned int CSCMAnalyzer::ReportRuntimeFoldersNotFollowed(const CKRString& mainlineDirectory,
                                                          const char* consequence)
{
    const std::vector<CKRString> folders = CSCMArchiveObjMgr::RuntimeFoldersNotFollowed(mainlineDirectory);
    for (const CKRString& folder : folders) {
        ++m_nArchiveFileProblems;
        ++m_nUnresolvedProblems;
        CKRString line("  *** Problem: ");
        line += folder;
        line += " is a symbolic link or no folder: it is not followed, and neither it nor what it points to is "
                "changed; archived files cannot be locked or worked on without it, so ";
        line += consequence;
        line += " ***";
        UpdateReport(line, false);
    }
    const std::vector<CKRString> notWritable = RuntimeFoldersNotWritable(mainlineDirectory);
    for (const CKRString& folder : notWritable) {
        ++m_nArchiveFileProblems;
        ++m_nUnresolvedProblems;
        const bool lockFolder = folder.EndsWith(CKRString("lockDir"));
        CKRString line("  *** Problem: ");
        line += folder;
        line += lockFolder ? " cannot be written by this user: archived files cannot be locked without it, so "
                           : " cannot be written by this user: archived files cannot be worked on without it, so ";
        line += consequence;
        line += " ***";
        UpdateReport(line, false);
    }
    return static_cast<unsigned int>(folders.size() + notWritable.size());
}
