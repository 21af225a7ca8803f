// The frame every repository database file shares (version byte, type
// letter, request buffer) and the steps every reader and writer of the
// family takes: version checks, the remembered CRC, strict loading, and
// the crash-safe replacement with the ".~po" temporary and ".rp~"
// savepoint siblings. Used only inside the repository database.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

class CKRFile;

#include <vector>

namespace RepositoryFileFrame {

// Logs prefix + text at the level.
void LogText(int level, const char* prefix, const CKRString& text);

// Logs path + "  had a problem." at level 5, the line the analyzer counts
// as a problem found (at `level` when given: kLogLevelUnresolvedProblem for
// a problem the reader leaves as it is).
void LogHadProblem(const CKRString& path, int level = 5);

// The path with its ".rpo" ending replaced by `ending` (".~po", ".rp~",
// "_event.rpo"); a path without that ending gets `ending` appended.
CKRString Sibling(const CKRString& path, const char* ending);

// Opens file (a closed file named by its path), remembers its CRC-32 in
// *crc when crc is given, checks version (1..current, and current unless
// allowOld) and letter, and begins reading the rest strictly into buffer in
// steps (CKRReqBuffer::BeginReadingFromFile): as a whole request buffer,
// or as a body behind the buffer's own header when bodyOnly. The caller
// parses the buffer while file stays open, then calls EndRead. False after
// logging (nothing to end then).
bool Read(CKRFile& file, char letter, unsigned char current, bool allowOld, bool bodyOnly, unsigned int* crc,
          CKRReqBuffer& buffer, unsigned char& version);
// Ends the reading Read began and closes file. Returns the bytes the parse
// left after the file's records, counted in 64 bits (a file of 4 GiB or
// more is read only as far as 32-bit counts go, and what lies beyond is
// left too); a read error of the file met on the way is logged and counts
// as everything left.
uint64_t EndRead(CKRFile& file, CKRReqBuffer& buffer);
// Logs "Repository database file error, " + count + " bytes follow the
// last record: " + path at level 1.
void LogBytesAfterRecords(const CKRString& path, uint64_t count);
// True when the last count bytes of the file at path are all zeros (a file
// padded after its records; its holes are passed over unread); false when
// any is not, or they cannot be read.
bool BytesAfterRecordsAreZeros(const CKRString& path, uint64_t count);

// The CRC-32 of the file at path as this process last read (with its CRC
// asked for) or wrote it, while the file still shows the same device,
// inode, size and times; false when that is not known, and the caller
// reads the file.
bool KnownCRC(const CKRString& path, unsigned int& crc);

// Safely replaces the file by version, letter and the buffer (whole, or
// its body when bodyOnly). Refused, file untouched, when the stored version
// is neither 0 nor `version` (unless allowOld) or when the file changed
// since crc was remembered. The file's version and CRC now are those this
// process last read or wrote while the file shows the same device, inode,
// size and times, else read from it. On success crc is the new file's
// CRC-32.
bool Write(const CKRString& path, char letter, unsigned char version, const CKRReqBuffer& buffer, bool bodyOnly,
           unsigned int& crc, bool allowOld);

// Write for a file image the caller made: length bytes at image, the first
// two left for the version and letter (which it sets). With keepWhenSame, a
// file that already holds exactly those bytes is not written again: it and
// its savepoint stay as they are, crc is its CRC, and the result is true.
bool WriteImage(const CKRString& path, char letter, unsigned char version, unsigned char* image, size_t length,
                unsigned int& crc, bool allowOld, bool keepWhenSame = false);

// Replaces the file at path by the bytes of image through
// CKRFile::ReplaceContentsSafely with the family's ".~po" temporary and,
// when keepSavepoint, its ".rp~" savepoint (none is taken of a file this
// thread wrote under CRepositoryDatabase::FirstSavepointsKept: the one its
// first write took stays); failures are logged in the
// family's wording, a failure to prepare the new content at failLevel. On
// success crc is the CRC-32 of the new file.
bool Replace(const CKRString& path, const std::vector<unsigned char>& image, bool keepSavepoint, int failLevel,
             unsigned int& crc);
bool Replace(const CKRString& path, const unsigned char* image, size_t length, bool keepSavepoint, int failLevel,
             unsigned int& crc);

// The name a repair keeps a damaged copy of the file at path under: the
// first of path + "~~", "~~2", ... "~~999" that names nothing, or that
// already names this very file (kept by a repair a crash cut short).
// Empty when every one is taken by another file.
CKRString SetAsideName(const CKRString& path);

// While one lives on this thread, every replacement of the file at path
// (Write, WriteImage, Replace) keeps the old file as a second name `aside`
// (from SetAsideName) instead of as the savepoint, which stays as it is: a
// repair that writes over a damaged file keeps its bytes, and the
// savepoint may hold the only whole copy of what it named. A replacement
// is refused, the file untouched, when the old file cannot be kept there
// (or aside is empty). Both strings must outlive it.
class DamagedFileKeptAside
{
public:
    DamagedFileKeptAside(const CKRString& path, const CKRString& aside);
    ~DamagedFileKeptAside();
    DamagedFileKeptAside(const DamagedFileKeptAside&) = delete;
    DamagedFileKeptAside& operator=(const DamagedFileKeptAside&) = delete;

private:
    const CKRString* m_previousPath;   // the scope this one hides
    const CKRString* m_previousAside;  // its set-aside name
};

// Replace under a DamagedFileKeptAside of path and aside. On success crc is
// the new file's CRC-32.
bool ReplaceKeepingAside(const CKRString& path, const std::vector<unsigned char>& image, const CKRString& aside,
                         unsigned int& crc);

// The lines after the notice of a damaged file's recovery from its whole
// records and its savepoint's: how many `items` ("events", "labels") only
// the savepoint held whole (none: no line), and where the damaged file is
// (done) or will be kept.
void LogRecoveredFromBoth(const CKRString& savepoint, const CKRString& aside, unsigned int fromSavepoint,
                          const char* items, bool done);
// The one line, counted unresolved, of a damaged file that a repair leaves
// as it is because SetAsideName found every name taken; `what` names the
// file ("history").
void LogNoSetAsideName(const CKRString& path, const char* what);

// A replacement in two steps, for a write that has to reach its point of
// no return together with others (RepositoryFilesCommit.h). StageImage
// makes WriteImage's checks and writes the whole new file to staged (a
// file of its own, synced; its folder is synced by the caller's commit);
// crc is taken as WriteImage takes it and then holds the new content's
// CRC-32. PutStagedInPlace puts a staged file over path as Replace does
// (the old file kept as the ".rp~" savepoint, the staged copy given its
// mode and owner), without syncing the folder (syncFolder false: the
// caller syncs it once for several files); length, version and crc are
// those of the staged content (version 0: not known, as when a crash left
// the staged file, and the next writer reads the file for them).
// savepointKept, when given, tells whether an old file was kept as the
// savepoint. The placement counts as a write of the run under
// CRepositoryDatabase::FirstSavepointsKept, so that a later Replace of the
// run keeps the savepoint it took.
bool StageImage(const CKRString& path, const CKRString& staged, char letter, unsigned char version,
                unsigned char* image, size_t length, unsigned int& crc, bool allowOld);
bool PutStagedInPlace(const CKRString& path, const CKRString& staged, size_t length, unsigned char version,
                      unsigned int crc, bool syncFolder, bool* savepointKept = nullptr);
// Writes length bytes to a new file at path (replacing one of that name),
// synced; false (logged at level 1) when that fails, and nothing is left.
bool WriteSyncedFile(const CKRString& path, const unsigned char* bytes, size_t length);

}  // namespace RepositoryFileFrame
