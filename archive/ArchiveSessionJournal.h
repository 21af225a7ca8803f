// The commit journal of a commit session's pending directory
// ("~pending/session~journal"): the names of the files that the session
// puts in place in one archive directory, in the order it does so. It is
// written and synced after every pending file was synced; once it is on
// disk the session counts as committed, and whoever finds it (the next
// session or compact run in that directory) finishes the renames it names.
// A pending directory without a valid journal holds nothing committed and
// is discarded; one whose journal is there but cannot be read (no
// permission, a FIFO or a folder in its place) may commit its copies and
// is left alone, and a "~pending" that is a symbolic link is never
// followed.
//
// Layout (integers little-endian): the 8 bytes "QSCMJNL1"; the session id
// as a 32-bit length and its bytes; a 32-bit count; per entry a 32-bit
// length and the bytes of a plain file name (the pending file
// "~pending/NAME" goes over "NAME"); a 32-bit zlib CRC-32 of every byte
// before it. A journal that is short, too long, or whose CRC, counts or
// names do not check out is no journal.
//
// Used by CSCMArchiveObjMgr::commitSession and CSCMArchiveObjMgrCommitSession.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace archivejournal {

// Writes the journal of the archive directory path (ending with '/') and
// syncs it and the pending directory. False with the reason in errorText
// when it could not be made durable; no journal is left then.
bool WriteSessionJournal(const CKRString& path, const CKRString& sessionID, const std::vector<std::string>& names,
                         CKRString& errorText);

// What ReadSessionJournal found.
enum class EJournal
{
    eNone,        // no journal, or one that is not valid (a commit that never reached its point)
    eValid,       // a whole journal: names holds its entries
    eCannotRead,  // something is there that cannot be read (no permission, a FIFO, a folder, a
                  // link, a read error): whether it commits anything is unknown
};
// Reads the journal of path; names is empty unless eValid.
EJournal ReadSessionJournal(const CKRString& path, std::vector<std::string>& names);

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

// Whether a staged copy the journal names (in path + "~pending") is there
// but is no regular file, or cannot be looked at: then the commit cannot be
// finished. found receives its name.
bool UnplaceableStagedCopy(const CKRString& path, const std::vector<std::string>& names, std::string& found);

// Puts each pending file the journal names that is still pending over its
// live file, in order, syncs the archive directory and deletes the
// journal. A file already put in place (no staged copy left) is skipped,
// so a roll forward cut short is simply run again. False when a rename
// failed or a staged copy is no regular file (then nothing is renamed):
// the journal then stays for the next attempt.
bool RollForwardSessionJournal(const CKRString& path, const std::vector<std::string>& names);

// The journal's path for the archive directory path.
CKRString SessionJournalPath(const CKRString& path);

}  // namespace archivejournal
