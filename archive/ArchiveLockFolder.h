// Whether this process can make lock files in the database directory's
// "lockDir" (CSCMArchiveObjMgr's archive object lock). A lockDir of another
// user, or a read-only one, holds no lock worth waiting for: the archive
// layer takes no lock while it is so, and the analyzer names it once as
// what keeps a run from the archived files.
#pragma once

#include "KRString.h"

// The path of the database directory's "lockDir" when it is a folder in
// which this process cannot make files, else empty (also when it is not
// there, or is no folder: RuntimeFoldersNotFollowed tells of that).
CKRString LockFolderNotWritable(const CKRString& databaseDirectory);
