// The commit journal of a commit session's pending directory
// ("~pending/session~journal"): the names of the files that the session
// puts in place in one archive directory, in the order it does so. It is
// written and synced after every pending file was synced, under a
// temporary name that is then renamed to it; once it is on disk the
// session counts as committed, and whoever finds it (the next session or
// compact run in that directory) finishes the renames it names. A pending
// directory without a journal holds nothing committed and is discarded;
// one whose journal is there but does not check out (damaged after its
// commit point, perhaps after some copies were put in place) or cannot be
// read (no permission, a FIFO or a folder in its place) may commit its
// copies and is left alone, and a "~pending" that is a symbolic link is
// never followed.
//
// Layout (integers little-endian): the 8 bytes "QSCMJNL2"; the session id
// as a 32-bit length and its bytes; a 32-bit count; per entry a 32-bit
// length and the bytes of a plain file name (the pending file
// "~pending/NAME" goes over "NAME"); a 32-bit count of staged copies; per
// copy its path below the archive directory (plain names joined by '/')
// as a 32-bit length and its bytes, then its 32-bit length and the zlib
// CRC-32 of its bytes as staged; last a 32-bit zlib CRC-32 of every byte
// before it. A journal that is short, too long, or whose CRC, counts or
// names do not check out is no journal. The earlier layout ("QSCMJNL1",
// the same without the copies), which a crash before an upgrade may have
// left, is still read, so that it is reported and kept; it is never
// finished, as nothing proves that its copies hold what was staged.
//
// Used by CSCMArchiveObjMgr::commitSession and CSCMArchiveObjMgrCommitSession.
#pragma once

#include "KRString.h"
#include "StagedCopyCheck.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace archivejournal {

// A staged copy's path below the journal's archive directory, and its sum.
struct SJournalCopy
{
    std::string path;  // e.g. "~pending/NAME", "FOLDER/~pending/NAME"
    SStagedSum sum;
};

// What a valid journal holds.
struct SSessionJournal
{
    std::vector<std::string> names;  // the entries, in order
    bool hasSums = false;            // the layout that records its copies' sums
    std::map<std::string, SStagedSum> sums;  // the recorded copies' sums, by the copy's path
    // The recorded sum of the copy at path (below the archive directory),
    // or null.
    const SStagedSum* SumOf(const std::string& path) const;
};

// Writes the journal of the archive directory path (ending with '/') and
// syncs it and the pending directory. False with the reason in errorText
// when it could not be made durable; no journal is left then.
bool WriteSessionJournal(const CKRString& path, const CKRString& sessionID, const std::vector<std::string>& names,
                         const std::vector<SJournalCopy>& copies, CKRString& errorText);
// The sums of the staged copies "~pending/NAME" of names in path, as the
// archive commit records them. False with the reason in errorText when a
// copy cannot be measured or is no sole regular file.
bool SumPendingCopies(const CKRString& path, const std::vector<std::string>& names, std::vector<SJournalCopy>& copies,
                      CKRString& errorText);

// What ReadSessionJournal found.
enum class EJournal
{
    eNone,        // no journal (a commit that never reached its point)
    eValid,       // a whole journal: names holds its entries
    eCannotRead,  // something is there that cannot be read (no permission, a FIFO, a folder, a
                  // link, a read error) or that does not check out as a whole journal:
                  // whether it commits anything is unknown
};
// Reads the journal of path; names is empty unless eValid.
EJournal ReadSessionJournal(const CKRString& path, std::vector<std::string>& names);
EJournal ReadSessionJournal(const CKRString& path, SSessionJournal& journal);

// The most bytes a journal (a commit session's or another one's) is read
// whole with; a longer file is no journal this program wrote.
constexpr uint64_t kLargestJournal = 64u * 1024u * 1024u;
// Reads the journal file at journalPath whole into bytes: eNone when
// nothing is there, eCannotRead when what is there is not a regular file
// (a symbolic link is never followed), cannot be read, or holds more than
// kLargestJournal bytes (tooLarge is then set and nothing is read), else
// eValid.
EJournal ReadJournalFile(const CKRString& journalPath, std::string& bytes, bool& tooLarge);

// Whether path + "~pending" is a real folder (eValid), absent (eNone), or
// something that is not followed or cannot be looked at (eCannotRead: a
// symbolic link, a file, no permission to look).
EJournal PendingFolderKind(const CKRString& path);

// Checks every staged copy the journal (one that records sums) names, in
// path + "~pending", as the roll forward does before it puts anything in
// place (StagedCopyCheck.h): true when one fails, with its name in found
// and the reason in why. anyStaged (when given) tells whether a copy is
// still staged: false when every one is in place already.
bool FailedStagedCopy(const CKRString& path, const SSessionJournal& journal, std::string& found, std::string& why,
                      bool* anyStaged = nullptr);

// Puts each pending file the journal names that is still pending over its
// live file, in order, once every one of them checked out, syncs the
// archive directory and deletes the journal. A file already put in place
// (no staged copy left, its live file holding the recorded bytes) is
// skipped, so a roll forward cut short is simply run again. False when
// the journal records no sums or a copy failed its check (then nothing is
// renamed and it is logged, named) or a rename failed: the journal then
// stays for the next attempt.
bool RollForwardSessionJournal(const CKRString& path, const SSessionJournal& journal);

// Why a journal in the layout without sums is never finished, as a
// report line says it after the journal's name.
const char* JournalWithoutSumsText();

// The archived file a name of a commit journal belongs to: NAME for
// "NAME.info", a segment "NAME.d~N-" and the data file "NAME".
std::string ArchivedFileOf(const std::string& journalName);

// A stamp of everything that decides whether the commit journaled in path
// can be finished: the pending folder and each entry in it, and the live
// file of each name the journal names, each by identity, length and change
// times. Two equal stamps: nothing of it changed in between.
std::string PendingStamp(const CKRString& path);

// The journal's path for the archive directory path.
CKRString SessionJournalPath(const CKRString& path);
// The name, inside "~pending", the journal is written under before it is
// renamed into place: what a crash during that write leaves, no staged file.
const char* SessionJournalTemporaryName();

}  // namespace archivejournal
