// Path names: splitting and joining them, turning any typed path into a
// full one, and finding the application's folder. Results go to a CKRString
// out-parameter; the split and join functions return the byte length of the
// result. Used by every layer that builds file names.
//
// Choices made here:
// - GetAppDir with a program path that holds no '/' (the program was found
//   through the search path) takes the current directory.
// - Current directories longer than the read buffers (1024 bytes for
//   GetFullPathFromAnyPathInput, 8192 for GetAppDir) fail there; GetAppDir
//   then returns the folder as cut from the program path.
// - A registry "ApplicationDirectory" that is empty counts as not set.
#pragma once

#include "KRString.h"

class CKRRegistry;

// The part of `path` up to and including its last '\\', '/' or ':' (the
// whole path when there is none). A non-zero `separator` is appended unless
// the result already ends in '/' or '\\'; with 0 such an ending is removed.
unsigned int GetDirectoryFromFullFilePathname(const CKRString& path, CKRString& out, char separator);

// The part after the last '\\', '/' or ':'; the whole path when none.
unsigned int GetFilenameFromFullFilePathname(const CKRString& path, CKRString& out);

// The first path component, leading slashes and backslashes skipped.
unsigned int GetRootFromFullFilePathname(const CKRString& path, CKRString& out);

// `directory` joined with `name`; with `separator` 0 the join is '/', and a
// '\\' separator becomes '/' when the directory already holds a '/'.
unsigned int GetFullFilePathnameFromDirectoryAndFilename(const CKRString& directory, const CKRString& name,
                                                         CKRString& out, char separator);

// A full path for what a user typed: absolute input as it is, anything else
// joined to the current directory ("." and "*" give the current directory).
// A trailing "/*" names a whole directory. `*isFile` (when given) becomes
// false for "*" or a whole directory, true otherwise. False only when the
// current directory cannot be read (`out` then unchanged).
bool GetFullPathFromAnyPathInput(const CKRString& input, CKRString& out, bool* isFile);

// The application's folder, always ending in '/': the registry's
// "ApplicationDirectory" when set, else the folder of `programPath` made
// absolute. Leaves the process's current directory there. Returns `out`.
CKRString& GetAppDir(CKRString& out, const CKRString& programPath, const CKRRegistry* registry);
