// The history (event file) the archive directory merge leaves at a copy's
// new place under the target directory when a history already stands
// there that differs from the copy's own (a merge that a crash cut short
// copied it, and one of the two was damaged or written to since): every
// record that either holds whole is kept, and the history that stood
// there is set aside under a name the caller reports whenever it is
// replaced. Used by the merge (SCMAnalyzerArchiveMerge.cpp).
#pragma once

#include "KRString.h"

#include <string>

// What PlaceMergedHistory did.
struct SMergedHistory
{
    enum EResult
    {
        kKept,        // the history in place is whole and holds every record of the copy's own
        kReplaced,    // the copy's own is whole and holds every record of the one in place: its bytes went there
        kJoined,      // neither holds all: one history of every whole record of both went there
        kUnreadable,  // the history in place could not be read from disk: nothing changed
        kNotWritten   // the new history could not be made or put in place: nothing changed
    };
    EResult result = kKept;
    CKRString reason;  // kUnreadable, kNotWritten: the file and the system's reason
};

// Leaves at target (the history at the copy's new place) every whole record
// of both histories: the copy's own (sourceBytes) and target. When target
// changes, its old bytes stay under setAside first (already holding them
// when setAsideHolds), a name that is not taken otherwise. Both histories
// are read from copies in workDirectory, so that reading never rewrites a
// stored file.
SMergedHistory PlaceMergedHistory(const std::string& sourceBytes, const CKRString& target,
                                  const CKRString& setAside, bool setAsideHolds, const CKRString& workDirectory);
