// CSCMAnalyzer::CheckCutSavepoints: the savepoints that replacements of
// database files cut short by a crash left waiting. A replacement keeps
// the old file under a waiting name until the older savepoint makes room
// (CKRFile::ReplaceContentsSafely); a crash between those steps leaves the
// waiting name, which nothing else would ever rewrite. A repair finishes
// it before any file is read from its savepoint.
#include "SCMAnalyzer.h"

#include "KRFile.h"
#include "RepositoryPathNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The savepoints of the mainline's own files ("X.rpo" with "X.rp~", the
// table files "X" with "X~") and of the server database's ("X.SDB" with
// "X.SDB~"); a repository folder holds only the first kind. A damaged
// object file set aside ("X.rpo.bad") is made the same way, by a second
// name or a copy.
const std::vector<CKRFile::SavepointNaming> kMainlineNamings = {{".rpo", ".rp~"}, {".rpo", ".rpo.bad"}, {"", "~"}};
const std::vector<CKRFile::SavepointNaming> kRepositoryFolderNamings = {{".rpo", ".rp~"}, {".rpo", ".rpo.bad"}};
const std::vector<CKRFile::SavepointNaming> kServerNamings = {{"", "~"}};

// The folders directly inside directory, symbolic links left out (what a
// link leads to is never looked at).
std::vector<CKRString> FoldersIn(const CKRString& directory)
{
    std::vector<CKRString> folders;
    DIR* dir = ::opendir(directory.GetSafeStringPtr());
    if (dir == nullptr)
        return folders;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const CKRString folder = repodbpaths::JoinPath(directory, CKRString(name.c_str()));
        struct stat status {};
        if (::lstat(folder.GetSafeStringPtr(), &status) == 0 && S_ISDIR(status.st_mode))
            folders.push_back(folder);
    }
    ::closedir(dir);
    return folders;
}

CKRString Quoted(const CKRString& path)
{
    CKRString text("\"");
    text += path;
    text += "\"";
    return text;
}

}  // namespace

int CSCMAnalyzer::CheckCutSavepoints(const CKRString& directory, bool mainline)
{
    std::vector<CKRFile::CutSavepoint> found =
        CKRFile::FindCutSavepoints(directory, mainline ? kMainlineNamings : kServerNamings);
    if (mainline) {
        for (const CKRString& folder : FoldersIn(directory)) {
            const std::vector<CKRFile::CutSavepoint> more = CKRFile::FindCutSavepoints(folder, kRepositoryFolderNamings);
            found.insert(found.end(), more.begin(), more.end());
        }
    }
    int cancel = 0;
    for (const CKRFile::CutSavepoint& cut : found) {
        ++m_nDatabaseFileProblems;
        CKRString reason(cut.cannotRead);
        const bool finished = reason.IsEmpty() && (!m_bRepair || CKRFile::FinishCutSavepoint(cut, reason));
        CKRString line("  ");
        line += Quoted(cut.left);
        if (!finished) {
            ++m_nUnresolvedProblems;
            line = "  *** Problem: ";
            line += Quoted(cut.left);
            line += " - what an interrupted replacement of ";
            line += Quoted(cut.target);
            line += cut.cannotRead.IsEmpty() ? " left could not be finished (" : " left cannot be read (";
            line += reason;
            line += "); it, the file and its savepoint are left as they are. Way out: move aside ";
            line += Quoted(cut.left);
            // What could not be read cannot show that the file still holds
            // the waiting name's bytes: the most it may hold is named.
            const bool mayBeOlder = cut.replaced || !cut.cannotRead.IsEmpty();
            line += mayBeOlder ? " (this loses the state of " : " (this loses only a second copy of ";
            line += Quoted(cut.target);
            line += mayBeOlder ? " before its last replacement), then repair again. ***"
                               : " as it stands), then repair again. ***";
        } else if (cut.replaced) {
            line += " - the savepoint that an interrupted replacement of ";
            line += Quoted(cut.target);
            line += m_bRepair ? " left waiting was put in place." : " left waiting will be put in place.";
        } else {
            line += " - what an interrupted replacement of ";
            line += Quoted(cut.target);
            line += m_bRepair ? " left before the file was replaced was removed; the file and its savepoint are "
                                "as they were."
                              : " left before the file was replaced will be removed; the file and its savepoint "
                                "are as they were.";
        }
        cancel = UpdateReport(line, false);
        if (cancel != 0)
            break;
    }
    return cancel;
}
