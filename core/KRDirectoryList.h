// Lists of the files and directories under a path, as string lists of
// names or full paths. Used by the analyzer to find databases, archive
// directories and data files, and by the table layer to find its tables.
//
// Choice made here: GetFileAndDirectoryListFromPath descends into each
// directory (a linked one included) at most once per call, so links that
// point back up the tree cannot make it loop.
#pragma once

#include "KRString.h"

class CKRStringList;

// Adds `path` itself when it is a readable regular file. Otherwise adds the
// path first when `addPath` is set, then the full path of every entry,
// listing readable subdirectories recursively (each before its contents)
// when `recurse` is set. False when an add fails; a directory that cannot
// be scanned adds nothing more and gives true.
bool GetFileAndDirectoryListFromPath(const CKRString& path, CKRStringList& list, bool recurse, bool addPath);

// Adds the bare names of the entries of `directory` that are not
// directories (a symbolic link is not one) and, when `suffix` is given, end
// with it (case-sensitive). False when the path is a readable regular file,
// cannot be scanned, or an add fails.
bool GetFileListForDirectory(const CKRString& directory, CKRStringList& list, const CKRString* suffix);

// The same for the entries that are directories, "." and ".." left out.
bool GetDirListForDirectory(const CKRString& directory, CKRStringList& list);

// True when something is at `directory` but it cannot be listed: no
// permission, not a folder, an I/O error. `reason` then holds the system's
// reason. False when it can be listed or nothing is there.
bool CannotListDirectory(const CKRString& directory, CKRString& reason);
