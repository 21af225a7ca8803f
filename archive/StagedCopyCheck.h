// The check of the staged copies of a committed all-or-nothing write
// before its finisher puts any of them in place: the archive commit
// session's roll forward (ArchiveSessionJournal.h), the roll forward of a
// write of repository files (RepositoryFilesCommit.h), and the clean-up of
// what a cut merge of archive directories staged. Each finisher lists its
// copies with what it knows of them and how one is put in place; a copy
// is placed only when every copy of the write checks out, so a damaged or
// substituted copy leaves the live files, the journal and the copies as
// they are.
//
// A copy checks out when it is a regular file with no second name (other
// than the file it goes over), opened
// without following a link and looked at through the opened descriptor,
// and holds exactly the length and CRC-32 recorded when it was staged. A
// journal written before those sums were recorded names copies that are
// checked as far as they can be: a sole regular file that reads whole as
// the kind of file it replaces (its own content check).
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archivejournal {

// The length and zlib CRC-32 of a staged copy's bytes, as the journal
// records them.
struct SStagedSum
{
    uint32_t length = 0;
    uint32_t crc = 0;
};

// Measures the staged copy at path (opened without following a link):
// false with the reason in why when it is no sole regular file, cannot be
// read, or is longer than a recorded length can say.
bool SumStagedCopy(const CKRString& path, SStagedSum& sum, std::string& why);

// One staged copy of a committed write.
struct SStagedCopy
{
    CKRString staged;          // the copy's path
    // The file the copy goes over. A put back cut short may leave the copy
    // as a second name of that very file (both then hold the staged
    // bytes): that name is no other name.
    CKRString live;
    bool hasSum = false;       // the journal recorded its sum
    SStagedSum sum;            // that sum
    // Without a recorded sum: whether the whole bytes read as the kind of
    // file the copy replaces. Unset: no check of the content beyond the
    // file's kind.
    std::function<bool(const std::string& bytes)> readsWhole;
    // Unset, or whether what the copy goes into stands as the copy needs
    // it (a history's live tail); why receives the reason when not.
    // Checked with the copy, before anything is placed.
    std::function<bool(std::string& why)> ready;
    // Puts the copy in place; false (logged by it) when that failed.
    std::function<bool()> place;
};

// What CheckStagedCopy found of one copy.
enum class ECopyCheck
{
    eSound,   // checks out
    eGone,    // nothing at its path: put in place by an earlier roll forward
    eFailed,  // damaged, substituted, a link, linked from elsewhere, or unreadable
};
// Checks one copy; why receives the reason of eFailed.
ECopyCheck CheckStagedCopy(const SStagedCopy& copy, std::string& why);

// Checks every copy still staged first; only when each checks out are
// they put in place, in order. A copy that is gone was put in place by an
// earlier attempt and is skipped. False when a copy failed its check
// (failed then names it and why says why; nothing was placed) or a place
// step failed (failed stays empty).
bool PlaceCheckedCopies(const std::vector<SStagedCopy>& copies, CKRString& failed, std::string& why);

}  // namespace archivejournal
