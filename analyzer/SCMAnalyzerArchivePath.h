// How the archive passes of the engine address an archive directory D of a
// mainline: an archive object manager is built on D's parent (the mainline
// directory) and every archived file is named by the archive name, D's
// last component followed by "/data", and its own name. The manager joins
// its directory and an archive name as they stand, so it is handed the
// archive name with a leading '/'; reports show it without.
#pragma once

#include "KRString.h"

struct SAnalyzerArchivePath
{
    CKRString databaseDirectory;  // directory part of D, with a trailing '/'
    CKRString archiveName;        // D's last component + "/data", as reported
    CKRString managerName;        // "/" + archiveName, as the manager takes it

    explicit SAnalyzerArchivePath(const CKRString& archiveDirectory)
    {
        CKRString directory(archiveDirectory);
        while (directory.GetLength() > 1 && directory[directory.GetLength() - 1] == '/')
            directory.TruncateAfterByte(directory.GetLength() - 1);
        // Byte positions throughout: paths are used byte for byte.
        unsigned int slash = 0;
        if (directory.InStrReverse('/', &slash)) {
            databaseDirectory = directory;
            databaseDirectory.TruncateAfterByte(slash + 1);
            archiveName = CKRString(CKRString::kConstructUTF8, directory.GetSafeStringPtr() + slash + 1,
                                    directory.GetLength() - slash - 1);
        } else {
            databaseDirectory = "./";
            archiveName = directory;
        }
        archiveName += "/data";
        managerName = "/";
        managerName += archiveName;
    }
};

class CSCMAnalyzer;
class CSCMArchiveObjMgr;

// Why an archived file could not be read when its object lock was held
// elsewhere: "the archive file is locked by another process (lock file "
// + the lock file's path + ")", or, for a lock file the run reported as
// stale, "the archive file is locked by a stale lock file, which a repair
// removes (" + its path + ")". Such a file is not judged: a lock is no
// damage.
CKRString LockedArchiveFileText(const CSCMAnalyzer& engine, const CSCMArchiveObjMgr& manager,
                                const SAnalyzerArchivePath& path, const CKRString& fileName);
