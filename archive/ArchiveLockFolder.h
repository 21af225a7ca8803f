// Whether this process can make lock files in the database directory's
// "lockDir" (CSCMArchiveObjMgr's archive object lock), and work files in
// its "workDir". A lockDir of another user, or a read-only one, holds no
// lock worth waiting for: the archive layer takes no lock while it is so.
// A workDir of another user takes none of the work files a merge, a
// retrieval or a compact writes there. The analyzer names each such
// folder once as what keeps a run from the archived files.
#pragma once

#include "KRString.h"

#include <vector>

// The path of the database directory's "lockDir" when it is a folder in
// which this process cannot make files, else empty (also when it is not
// there, or is no folder: RuntimeFoldersNotFollowed tells of that).
CKRString LockFolderNotWritable(const CKRString& databaseDirectory);

// The paths of the database directory's "lockDir" and "workDir" that are
// folders in which this process cannot make files. A workDir of this
// process's own user is left out: the archive layer makes it writable
// again when it opens the database directory.
std::vector<CKRString> RuntimeFoldersNotWritable(const CKRString& databaseDirectory);
