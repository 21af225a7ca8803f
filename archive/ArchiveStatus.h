// Status codes of the archive files (info file, data file, the header
// parser and the file-level services around them). Operations return 0 for
// success or one of these negative codes; the archive object manager hands
// them on to its callers, and the analyzer reports them per revision.
#pragma once

enum ArchiveStatus : int
{
    kArchiveOK = 0,

    // Results of CSCMArchiveObj::parseHeader.
    kHeaderSkipped = -2,     // the block is another revision
    kHeaderMalformed = -1,   // the block does not end with an action's comment

    kArchiveNothingDone = -1,           // nothing found or nothing done

    kArchiveFileIsLinked = -9003,       // the file is a base of shares, or its info file stays
    kArchiveDataNotDeleted = -9004,     // the data file or a segment cannot be deleted
    kArchiveNoDatabaseDirectory = -9005,  // the manager has no database directory
    kArchiveCommitFailed = -9006,       // a rewrite could not be put in place
    kArchiveRevisionIsABase = -9007,    // another revision is stored against it
    kArchiveNothingMarked = -9008,      // no change marked for an update
    kArchiveLabelAlreadySet = -9009,    // the label is on another revision
    kArchiveUnchanged = -9010,          // the content equals its parent; or a share over a data file
    kArchiveNameTaken = -9011,          // a data file or a ".link" file of the name exists
    kArchiveRevisionNotFound = -9014,
    kArchiveVersionOrder = -9015,       // version numbers empty or out of order
    kArchiveLinkedElsewhere = -9017,    // the share's ".link" names another base
    kArchiveLinkNotWritten = -9018,     // the ".link" or the base's ".linked" cannot be written
    kArchiveNotALink = -9019,           // not a share, or the base lists no shares
    kArchiveNoMemory = -9024,
    kArchiveSavedFileEmpty = -9025,     // a saved work copy is empty
    kArchiveFileTooLarge = -9026,       // 2 GiB or more

    kArchiveFileTypeUnreadable = -9304, // the file cannot be opened or read
    kArchiveCopySourceUnopenable = -9305,
    kArchiveCopyTargetUnopenable = -9306,
    kArchiveCopyReadError = -9307,
    kArchiveCopyWriteError = -9308,
    kArchiveNotMacBinary = -9309,       // MacCombined demanded, not such a file

    kArchiveFileUnopenable = -9400,     // info or data file cannot be opened
    kArchiveBaseHolderUnopenable = -9401,
    kArchiveDeltaHolderUnopenable = -9402,
    kArchiveDeltaFileUnopenable = -9403,  // the delta to append cannot be read
    kArchiveOutputWriteError = -9404,   // stored bytes could not be delivered
    kArchiveReadError = -9405,
    kArchiveExpandOutputUnopenable = -9406,
    kArchiveExpandWriteError = -9407,
    kArchiveDeltaCRCMismatch = -9408,   // stored delta differs from its "Delta CRC"
    kArchiveDeltaSizeMismatch = -9409,  // stored delta differs from its "Delta Size"
    kArchiveFileCRCMismatch = -9410,    // rebuilt revision differs from "File CRC"
    kArchiveFileSizeMismatch = -9411,   // rebuilt revision differs from "File Size"
    kArchiveWorkCopyUnopenable = -9412, // the segment's work copy cannot be opened
    kArchiveMalformedHeader = -9413,
    kArchiveExtractRenameFailed = -9414,
    kArchiveUnbound = -9415,            // data file object without info object

    kArchiveSourceUnopenable = -9500,
    kArchiveWorkUnopenable = -9501,
    kArchiveWorkWriteError = -9502,
    kArchiveWorkReadError = -9503,
    kArchiveRenameFailed = -9505,
    kArchivePendingNotRemoved = -9506,

    // The commit session.
    kArchiveNoPendingEntry = -9504,     // no pending entry at that index
    kArchiveSessionFailed = -9507,      // a session file or a pending commit failed
    kArchiveSessionOther = -9508,       // the pending directory belongs to another session
    kArchiveSessionMissing = -9509,     // the session file is missing
    kArchiveAlreadyPending = -9510,     // the file already has a pending commit
    kArchiveCommitUnfinished = -9511,   // a commit past its point could neither finish nor be
                                        // undone: its journal and backups stay for the next run

    // The archive object lock.
    kArchiveLockNotObtained = -9700,
    kArchiveLockException = -9701,
    kArchiveLockHeldForOther = -9702,   // the manager holds another file's lock
    kArchiveLockHeldAlready = -9703,    // the manager holds this file's lock
    kArchiveRuntimeFolderNotFollowed = -9704,  // "lockDir" or "workDir" is a symbolic link or no folder,
                                               // or "lockDir" takes no files of this user

    kArchiveLabelSameDate = -9800,      // the label is on another revision with the same action date

    // Merges and thumbnails of the manager.
    kArchiveMergeClientIsLatest = -9012,    // the client file equals the latest version
    kArchiveMergeClientIsBase = -9013,      // the client file equals the base version
    kArchiveMergeNotNeeded = -9020,         // base and latest equal: saved without merging
    kArchiveMergeEncodingUnsupported = -9021,
    kArchiveMergeConflicts = -9022,
    kArchiveMergeFailed = -9023,            // the merge program failed to run or ran too long
    kArchiveThumbnailNotImage = -9601,      // the image cannot be loaded
    kArchiveThumbnailCacheDamaged = -9602,  // the cache file is not recognised or damaged
    kArchiveThumbnailNotEncoded = -9603,    // the image cannot be encoded
};
