// The check of the staged copies of a committed all-or-nothing write
// before its finisher puts any of them in place: the archive commit
// session's roll forward (ArchiveSessionJournal.h) and the roll forward of
// a write of repository files (RepositoryFilesCommit.h). Each finisher
// lists every copy its journal records, with the length and CRC-32 the
// journal recorded for it and how one is put in place; a copy is placed
// only when every copy of the write checks out, so a damaged, substituted
// or missing copy leaves the live files, the journal and the copies as
// they are.
//
// A copy checks out when it is a regular file with no second name (other
// than the file it goes over), opened without following a link and looked
// at through the opened descriptor, and holds exactly the length and
// CRC-32 recorded when it was staged. A copy that is gone counts as put in
// place only when the file it goes over shows the recorded bytes in place
// (by default: holds exactly that length and CRC-32); otherwise nothing of
// the write can be finished. A journal that records no sums (an earlier
// layout) proves no copy, and its finisher places nothing.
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
    SStagedSum sum;            // the length and CRC-32 the journal recorded for it
    // Unset, or whether what the copy goes into stands as the copy needs
    // it (a history's live tail); why receives the reason when not.
    // Checked with the copy, before anything is placed.
    std::function<bool(std::string& why)> ready;
    // For a copy that is gone: whether live shows it put in place. Unset:
    // live is a regular file (not followed through a link) that holds
    // exactly the recorded length and CRC-32 (LiveFileHoldsSum).
    std::function<bool()> placedInLive;
    // Puts the copy in place; false (logged by it) when that failed.
    std::function<bool()> place;
};

// Whether the file at path, opened without following a link, is a regular
// file that holds exactly sum's length and CRC-32.
bool LiveFileHoldsSum(const CKRString& path, const SStagedSum& sum);

// What CheckStagedCopy found of one copy.
enum class ECopyCheck
{
    eSound,   // checks out
    ePlaced,  // nothing at its path, and its live file shows it put in place by an
              // earlier roll forward
    eFailed,  // damaged, substituted, a link, linked from elsewhere, unreadable, or
              // gone while its live file does not show it in place
};
// Checks one copy; why receives the reason of eFailed.
ECopyCheck CheckStagedCopy(const SStagedCopy& copy, std::string& why);

// Checks every copy first; only when each checks out (or shows in place
// already: it is skipped) are they put in place, in order. False when a
// copy failed its check (failed then names it and why says why; nothing
// was placed) or a place step failed (failed stays empty).
bool PlaceCheckedCopies(const std::vector<SStagedCopy>& copies, CKRString& failed, std::string& why);

}  // namespace archivejournal
