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

    kArchiveCommitFailed = -9006,       // a rewrite could not be put in place
    kArchiveLabelAlreadySet = -9009,    // the label is on another revision
    kArchiveRevisionNotFound = -9014,
    kArchiveNoMemory = -9024,

    kArchiveFileTypeUnreadable = -9304, // the file cannot be opened or read
    kArchiveCopySourceUnopenable = -9305,
    kArchiveCopyTargetUnopenable = -9306,
    kArchiveCopyReadError = -9307,
    kArchiveCopyWriteError = -9308,
    kArchiveNotMacBinary = -9309,       // MacCombined demanded, not such a file

    kArchiveFileUnopenable = -9400,     // info or data file cannot be opened
    kArchiveOutputWriteError = -9404,   // stored bytes could not be delivered
    kArchiveReadError = -9405,
    kArchiveExpandOutputUnopenable = -9406,
    kArchiveExpandWriteError = -9407,
    kArchiveMalformedHeader = -9413,
    kArchiveUnbound = -9415,            // data file object without info object

    kArchiveSourceUnopenable = -9500,
    kArchiveWorkUnopenable = -9501,
    kArchiveWorkWriteError = -9502,
    kArchiveWorkReadError = -9503,
    kArchiveRenameFailed = -9505,
    kArchivePendingNotRemoved = -9506,
};
