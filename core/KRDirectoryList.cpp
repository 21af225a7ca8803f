/*
 * Scans directories and gathers their entries in a string list, either as full paths, down the
 * tree if asked, or as the bare names of one kind of entry. The recursive walk shares one set of
 * device and inode pairs per call to know which directories it has entered. A failed add ends the
 * scan, but the handle is still closed before the result is given. A separate check calls opendir
 * to learn why a folder cannot be listed.
 */
#include "KRDirectoryList.h"

#include "KRFileSystem.h"
#include "KRPath.h"
#include "KRStringList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

using DirectoryId = std::pair<dev_t, ino_t>;

bool ListPath(const CKRString& path, CKRStringList& list, bool recurse, bool addPath,
              std::set<DirectoryId>& visited)
{
    if (kr_isfile(path, 'r'))
        return list.AddStringToList(path);
    if (addPath && !list.AddStringToList(path))
        return false;
    CKRString directory(path);
    // The empty test comes first because it guards the index GetLength() - 1.
    if (directory.IsEmpty() || directory.GetSafeStringPtr()[directory.GetLength() - 1] != '/')
        directory.Append('/');
    struct stat st {};
    // The starting directory is recorded too, or a link inside it that leads back would be walked
    // a second time.
    if (stat(directory.GetSafeStringPtr(), &st) == 0)
        visited.insert({st.st_dev, st.st_ino});
    CKRString name;
    DIR* scan = kr_startscandir(directory, name);
    if (!scan)
        return true;
    bool ok = true;
    do {
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (kr_isdotordotdot(name.GetSafeStringPtr()))
            continue;
        CKRString full;
        GetFullFilePathnameFromDirectoryAndFilename(directory, name, full, 0);
        struct stat sub {};
        // The order matters: kr_access fills sub before S_ISDIR reads it, and insert runs last so
        // that just the directories about to be entered are recorded. For one already seen, insert
        // reports false and its path is listed without a descent.
        bool descend = recurse && kr_access(full, 'r', &sub) && S_ISDIR(sub.st_mode) &&
                       visited.insert({sub.st_dev, sub.st_ino}).second;
        // The recursive call adds full itself, as addPath is true there, so neither branch lists
        // it twice.
        ok = descend ? ListPath(full, list, true, true, visited) : list.AddStringToList(full);
    } while (ok && kr_scandirnext(scan, name));
    bool closed = kr_scandirclose(scan);
    return ok && closed;
}

// Adds the names of the entries whose kind is `wantDirectories`.
bool ListEntries(const CKRString& directory, CKRStringList& list, bool wantDirectories, const CKRString* suffix)
{
    if (kr_isfile(directory, 'r'))
        return false;
    CKRString name;
    bool isDirectory = false;
    kr_scandirExtHandle* scan = kr_startscandirExt(directory, name, isDirectory);
    if (!scan)
        return false;
    bool ok = true;
    do {
        if (isDirectory != wantDirectories || (wantDirectories && kr_isdotordotdot(name.GetSafeStringPtr())))
            continue;
        if (suffix && !name.EndsWith(*suffix, false))
            continue;
        ok = list.AddStringToList(name);
    } while (ok && kr_scandirnextExt(scan, name, isDirectory));
    bool closed = kr_scandircloseExt(scan);
    return ok && closed;
}

}  // namespace

bool GetFileAndDirectoryListFromPath(const CKRString& path, CKRStringList& list, bool recurse, bool addPath)
{
    std::set<DirectoryId> visited;
    return ListPath(path, list, recurse, addPath, visited);
}

bool GetFileListForDirectory(const CKRString& directory, CKRStringList& list, const CKRString* suffix)
{
    return ListEntries(directory, list, false, suffix);
}

bool GetDirListForDirectory(const CKRString& directory, CKRStringList& list)
{
    return ListEntries(directory, list, true, nullptr);
}

bool CannotListDirectory(const CKRString& directory, CKRString& reason)
{
    DIR* scan = opendir(directory.GetSafeStringPtr());
    if (scan != nullptr) {
        closedir(scan);
        return false;
    }
    // errno is read straight after the failed opendir, before another call can overwrite it. A
    // missing directory leaves reason untouched.
    if (errno == ENOENT)
        return false;
    reason = CKRString(strerror(errno));
    return true;
}
