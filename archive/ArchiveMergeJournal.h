// The journal of the archive directory conflict repair: what one merge of
// a stray archive directory into a repository's own is about to write to
// the repository database, kept in the mainline directory (stem +
// "_merge.jnl") from just before the first database file of the merge is
// written until the last one is. A run that finds it (the merge was ended
// by a crash or a failed write) finishes the merge from it before anything
// else merges: every recorded record gets its new internal version, every
// recorded branch copy is pointed at the target directory, and the journal
// is removed. The analyzer's conflict repair writes and finishes it; the
// archive object manager reads it to refuse writes into the two archive
// directories while it stands (MergeJournalBlockingWrite).
//
// Stored form: byte 2 (version), letter 'j', then request-buffer details
// without the request-buffer header: string entry path, string target
// archive base name, string stray archive base name, u32 count and that
// many u32 branch ids (the copies that used the stray directory), u32
// count and that many record changes: u32 branch id, string archive file
// name, u32 local version, string old internal version, string new
// internal version; last the zlib CRC-32 of every byte before it (u32,
// little-endian). Version 1, the same without the CRC, is recognised but
// never used: nothing in it can be proven whole.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <vector>

struct SArchiveMergeJournal
{
    // One version record the merge renumbers.
    struct RecordChange
    {
        uint32_t branchID;        // the branch whose copy holds the record
        CKRString archiveName;    // the archived file the record belongs to
        uint32_t localVersion;    // the record's local version number
        CKRString oldVersion;     // internal version in the stray directory
        CKRString newVersion;     // internal version in the target directory
    };

    CKRString entryPath;                  // repository path of the global list entry
    CKRString targetBaseName;             // the entry's own archive directory
    CKRString strayBaseName;              // the directory merged into it
    std::vector<uint32_t> movedBranches;  // branches whose copy used the stray directory
    std::vector<RecordChange> changes;    // every record the merge renumbers

    // The journal's path beside the mainline's base file (its path ending
    // in "_base.rpo").
    static CKRString PathFor(const CKRString& baseFilePath);
    // Writes the journal in one step (a synced temporary renamed over it);
    // false when it could not be written.
    bool Write(const CKRString& path) const;
    // What Read found.
    enum ReadResult
    {
        kNoJournal,  // nothing at path
        kRead,       // read whole
        kUnproven,   // version 1: it holds no sum, so a changed byte (a version digit pointing a
                     // record at another revision) cannot be told; nothing is read from it
        kDamaged     // there, but not a whole journal (its CRC does not match), unreadable,
                     // a symbolic link or larger than a journal can be
    };
    ReadResult Read(const CKRString& path);
    // Removes the journal; true when none is left.
    static bool Remove(const CKRString& path);
};

// Why a write into the archive directory at archivePath (an archive path as
// the manager builds it, "/data/" at its end) of the mainline at
// mainlineDirectory must not run now: the mainline's merge journal stands
// and names that directory as the merge's source or its target, or it
// cannot be used, so that it may name any. A record the merge has not yet
// renumbered would otherwise end naming a revision written into the
// source after the merge copied it, or the merge would point records at
// revisions changed under it. Empty when nothing stands in the way.
CKRString MergeJournalBlockingWrite(const CKRString& mainlineDirectory, const CKRString& archivePath);

// The archive object manager's guard over its writes: failure, with the
// reason MergeJournalBlockingWrite gives logged once for the write caller
// was asked for, when the write into archivePath must not run; else 0.
int RefuseWriteWhileMergeWaits(const CKRString& mainlineDirectory, const CKRString& archivePath, const char* caller,
                               int failure);
