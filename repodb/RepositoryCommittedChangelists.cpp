// The committed changelist file (stem + "_commcl.rpo"), the history of a
// mainline's changelists: version 4, letter 'C', then one record per
// commit, oldest first, each framed as u32 L, the L bytes of the changelist
// record (no request-buffer header) and u32 L again, and a closing u32 0.
// The trailing lengths let readers walk it from its newest end, so the
// newest page costs only the records in front of it.
//
// Commits append in place: the new record, its trailing length and a new
// closing 0 are written behind the old closing 0 and synced, and only then
// is that 0 overwritten by the record's leading length. Until then the
// record is no part of the history, for both directions of reading: a
// forward walk stops at the old 0, and the newest-first walk passes over a
// newest record whose leading length is still 0. A crash thus never leaves
// a torn record inside the history; an append finds what a crash left
// behind the closing 0 and cuts it off before it writes.
//
// A commit session's move of its changelist appends in two steps, so that
// the append reaches its point of no return with the files of the
// changelist's changes (RepositoryFilesCommit.h): the record is staged
// behind the closing 0 (and as a copy of its own in the mainline's pending
// folder), and made part of the history by the write's roll forward. The
// write adds the record's bytes to the history, whatever its length, and
// nothing here walks the history: where it ends, and which record is its
// newest, are read from its end.
//
// Whole rewrites (repair, conversion) go through the replace routine with
// the temporary "_commcl.~po" and the savepoint "_commcl.rp~"; they keep
// the commit order, and a rewrite that would leave the file with fewer
// records than it holds is made only by a repair.
#include "RepositoryChangelistFiles.h"
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "SCMChangelist.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
constexpr unsigned char kHistoryVersion = 4;
constexpr char kHistoryLetter = 'C';
constexpr unsigned int kFirstRecordAt = 2;  // the leading length of the oldest record
constexpr unsigned int kWriteGrowStep = 4096;

const ChangelistFiles::RecoveryTexts kCommittedTexts = {
    "Data recovered from last internal savepoint. Some committed changelist info may have been lost.",
    "Data will be recovered from last internal savepoint. Some committed changelist info may have been lost.",
    "Reintializing with any data recovered from corrupt file. Some committed changelist info may have been lost.",
    "File will be reintialized with any data recovered from corrupt file. Some committed changelist info may have "
    "been lost.",
};

// The length of the open file for the walks below, whose offsets are
// 32-bit: a file too long for them gives 0, so that it holds no chain
// (damage) instead of being read as if cut at a wrapped length.
unsigned int WalkableLength(CKRFile& file)
{
    const uint64_t length = file.GetLength();
    return length > UINT32_MAX ? 0 : static_cast<unsigned int>(length);
}

bool ReadU32At(CKRFile& file, unsigned int offset, uint32_t& value)
{
    unsigned char bytes[4];
    if (!file.SeekTo(offset) || file.Read(bytes, 4) != 4)
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

void PutU32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Version 1 to 4 and letter 'C'; the version in version.
bool ReadHistoryHeader(CKRFile& file, unsigned char& version)
{
    unsigned char header[2] = {0, 0};
    if (!file.SeekTo(0) || file.Read(header, 2) != 2)
        return false;
    version = header[0];
    return version >= 1 && version <= kHistoryVersion && header[1] == kHistoryLetter;
}

// A strict buffer for the records of a file of that version (version 1
// holds its strings in the local 8-bit set).
void PrepareReadBuffer(CKRReqBuffer& buffer, unsigned char version)
{
    buffer.m_bStrict = true;
    buffer.SetUTF8Encoded(version != 1);
}

// The changelist whose record body lies at start, or null when its bytes
// cannot all be read. Damage inside the record throws as the codec does.
std::unique_ptr<CSCMChangelist> LoadRecord(CKRFile& file, CKRReqBuffer& buffer, unsigned int start,
                                           unsigned int length, unsigned char version)
{
    if (!file.SeekTo(start) || buffer.LoadDetailFromFile(file, length) != static_cast<int>(length))
        return nullptr;
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    return std::unique_ptr<CSCMChangelist>(
        CRepositoryDatabase::ReadOneChangelistFromBuffer(buffer, static_cast<char>(version), kHistoryLetter));
}

// Opens an existing file read-only: 1 open, 0 it does not exist, -1 it
// cannot be opened (logged at level 2).
int OpenIfExists(CKRFile& file)
{
    if (!CKRFile::DoesFileExist(file.GetFileName()))
        return 0;
    if (file.OpenReadOnly())
        return 1;
    CRepositoryDatabase::LogFileErrorMsg(2, file);
    return -1;
}

// Walks the records of an open committed file from the newest to the
// oldest, checking the leading and trailing length of each. A newest record
// whose leading length is still 0 is an append that never finished: it is
// passed over. The file must stay open while the walk is used.
class NewestFirstWalk
{
public:
    // A walk over file, whose records are of that version.
    NewestFirstWalk(CKRFile& file, unsigned char version) : m_file(file), m_version(version)
    {
        PrepareReadBuffer(m_buffer, version);
    }
    NewestFirstWalk(const NewestFirstWalk&) = delete;
    NewestFirstWalk& operator=(const NewestFirstWalk&) = delete;

    // False when the file does not end in the closing 0.
    bool Start()
    {
        const unsigned int end = WalkableLength(m_file);
        uint32_t closing = 1;
        if (end < kFirstRecordAt + 4 || !ReadU32At(m_file, end - 4, closing) || closing != 0)
            return false;
        if (end == kFirstRecordAt + 4)
            m_done = true;
        else if (end < kFirstRecordAt + 8 || !ReadU32At(m_file, end - 8, m_length))
            Fail();
        else
            m_trailingAt = end - 8;
        return true;
    }

    // The body offset and length of the next record; false at the end of
    // the history and at damage (Damaged() tells which).
    bool Next(unsigned int& start, unsigned int& length)
    {
        while (!m_done) {
            const uint32_t bodyLength = m_length;
            if (bodyLength == 0 || m_trailingAt < kFirstRecordAt + 4 ||
                bodyLength > m_trailingAt - kFirstRecordAt - 4)
                return Fail();
            const unsigned int bodyAt = m_trailingAt - bodyLength;
            const bool oldest = bodyAt == kFirstRecordAt + 4;
            uint32_t leading = 0;
            uint32_t previous = 0;
            if (!ReadU32At(m_file, bodyAt - 4, leading))
                return Fail();
            if (!oldest && (bodyAt < kFirstRecordAt + 8 || !ReadU32At(m_file, bodyAt - 8, previous)))
                return Fail();
            const bool newest = m_first;
            m_first = false;
            m_done = oldest;
            m_trailingAt = bodyAt - 8;
            m_length = previous;
            if (leading == bodyLength) {
                start = bodyAt;
                length = bodyLength;
                return true;
            }
            if (!newest || leading != 0)
                return Fail();
        }
        return false;
    }

    bool Damaged() const { return m_damaged; }

    // The changelist of the record Next gave, or null when its bytes cannot
    // all be read; damage inside the record throws as the codec does.
    std::unique_ptr<CSCMChangelist> Load(unsigned int start, unsigned int length)
    {
        return LoadRecord(m_file, m_buffer, start, length, m_version);
    }

private:
    bool Fail()
    {
        m_damaged = true;
        m_done = true;
        return false;
    }

    CKRFile& m_file;
    unsigned char m_version;        // of the file's records
    CKRReqBuffer m_buffer;          // the record being read
    unsigned int m_trailingAt = 0;  // offset of the trailing length of the next record
    uint32_t m_length = 0;          // that length
    bool m_first = true;            // the next record is the newest
    bool m_done = false;            // no record is left
    bool m_damaged = false;         // the walk stopped at damage
};

// Where a walk from the oldest record stopped.
struct Chain
{
    bool closed = false;            // it reached the closing 0
    unsigned int closingAt = 0;     // the offset of that 0
    unsigned int records = 0;       // whole records before it (or before the break)
    unsigned int newestBodyAt = 0;  // body offset of the last of them; 0 when none
};

// Walks the records of an open committed file from the oldest on, calling
// visit(start, length) for each whole record (both lengths agree and it
// lies inside the file); visit returns false to stop there.
Chain WalkOldestFirst(CKRFile& file, const std::function<bool(unsigned int, unsigned int)>& visit = nullptr)
{
    Chain chain;
    const unsigned int end = WalkableLength(file);
    unsigned int position = kFirstRecordAt;
    uint32_t length = 0;
    while (end >= 4 && position <= end - 4 && ReadU32At(file, position, length)) {
        if (length == 0) {
            chain.closed = true;
            chain.closingAt = position;
            break;
        }
        uint32_t trailing = 0;
        if (end - position < 8 || length > end - position - 8 ||
            !ReadU32At(file, position + 4 + length, trailing) || trailing != length)
            break;
        if (visit && !visit(position + 4, length))
            break;
        ++chain.records;
        chain.newestBodyAt = position + 4;
        position += 8 + length;
    }
    return chain;
}

// Reads the whole records of the open committed file, oldest first, into
// `into` up to the first that cannot be read.
Chain ReadOldestFirst(CKRFile& file, unsigned char version, CSCMChangelistList& into)
{
    CKRReqBuffer buffer;
    PrepareReadBuffer(buffer, version);
    return WalkOldestFirst(file, [&](unsigned int start, unsigned int length) {
        try {
            std::unique_ptr<CSCMChangelist> changelist = LoadRecord(file, buffer, start, length, version);
            if (!changelist)
                return false;
            if (into.AddChangelist(changelist.get()))
                changelist.release();
            return true;
        } catch (...) {
            return false;
        }
    });
}

// The whole records of the committed file at path, oldest first, into
// `into` up to the first that cannot be read; versions 1 to 3 only when
// acceptOld. True when every record up to the closing 0 was read. Logs
// nothing.
bool ReadHistoryOldestFirst(const CKRString& path, CSCMChangelistList& into, bool acceptOld)
{
    CKRFile file(path);
    unsigned char version = 0;
    if (!file.OpenReadOnly() || !ReadHistoryHeader(file, version) || (version != kHistoryVersion && !acceptOld))
        return false;
    return ReadOldestFirst(file, version, into).closed;
}

// The whole records of a damaged history at path: oldest first up to the
// damage into head, and into tail (oldest first too) those a walk from the
// file's end reaches before it comes to the damage. Logs nothing.
void SalvageHistory(const CKRString& path, CSCMChangelistList& head, CSCMChangelistList& tail)
{
    CKRFile file(path);
    unsigned char version = 0;
    if (!file.OpenReadOnly() || !ReadHistoryHeader(file, version))
        return;
    const Chain chain = ReadOldestFirst(file, version, head);
    if (chain.closed)
        return;
    NewestFirstWalk walk(file, version);
    if (!walk.Start())
        return;
    CSCMChangelistList newestFirst;
    unsigned int start = 0;
    unsigned int length = 0;
    while (walk.Next(start, length) && start > chain.newestBodyAt) {
        try {
            std::unique_ptr<CSCMChangelist> changelist = walk.Load(start, length);
            if (!changelist)
                break;
            if (newestFirst.AddChangelist(changelist.get()))
                changelist.release();
        } catch (...) {
            break;
        }
    }
    ChangelistFiles::MoveReversed(newestFirst, tail);
}

// The number of whole records of the file at path (0 when it does not
// exist). False, logged, when it exists and cannot be read.
bool CountRecordsOnDisk(const CKRString& path, unsigned int& records)
{
    records = 0;
    CKRFile file(path);
    const int open = OpenIfExists(file);
    if (open > 0)
        records = WalkOldestFirst(file).records;
    return open >= 0;
}

// Appends the framed record of changelist (u32 L, body, u32 L) to image.
void AppendFramedRecord(std::vector<unsigned char>& image, const CSCMChangelist& changelist)
{
    CKRReqBuffer buffer(512, kWriteGrowStep);
    CRepositoryDatabase::WriteOneChangelistToBuffer(&changelist, buffer);
    const unsigned int length = buffer.GetLength() - CKRReqBuffer::kHeaderSize;
    PutU32(image, length);
    const unsigned char* body = buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize;
    image.insert(image.end(), body, body + length);
    PutU32(image, length);
}

// Rewrites the history at path from list, which holds it newest first
// when newestFirst, else oldest first; the file keeps the commit order.
// Unless allowShorter, a list with fewer records than the file is refused.
// The old file is kept as the savepoint, or under aside when given.
bool WriteHistory(const CSCMChangelistList& list, const CKRString& path, bool convert, bool newestFirst,
                  bool allowShorter, const CKRString* aside = nullptr)
{
    try {
        if (!convert) {
            const unsigned char stored = CRepositoryDatabase::GetDBFileVersion(path);
            if (stored != 0 && stored != kHistoryVersion) {
                RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
                return false;
            }
        }
        const unsigned int count = list.GetCount();
        if (!allowShorter) {
            unsigned int onDisk = 0;
            if (!CountRecordsOnDisk(path, onDisk))
                return false;
            if (count < onDisk) {
                RepositoryFileFrame::LogText(
                    2, "Committed changelist file not rewritten, the list holds fewer changelists than the file - ",
                    path);
                return false;
            }
        }
        std::vector<unsigned char> image{kHistoryVersion, static_cast<unsigned char>(kHistoryLetter)};
        for (unsigned int i = 1; i <= count; ++i)
            if (const CSCMChangelist* changelist = list.FetchChangelistAt(newestFirst ? count + 1 - i : i))
                AppendFramedRecord(image, *changelist);
        PutU32(image, 0);
        return ChangelistFiles::Replace(path, ChangelistFiles::kCommitted, image, true, aside);
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::WriteCommittedChangelistsFile", 0, nullptr, nullptr);
        return false;
    }
}

// Finds where the next record of an open current committed file goes: the
// offset of its closing 0, and the body offset of its newest record (0 when
// it has none). What a crashed append left behind the closing 0 is cut off
// and reported. False, logged, when the records do not form a closed chain.
bool FindHistoryEnd(CKRFile& file, const CKRString& path, unsigned int& closingAt, unsigned int& newestBodyAt)
{
    unsigned char version = 0;
    if (!ReadHistoryHeader(file, version) || version != kHistoryVersion) {
        RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
        return false;
    }
    const unsigned int end = WalkableLength(file);
    newestBodyAt = 0;
    uint32_t closing = 1;
    uint32_t trailing = 0;
    uint32_t leading = 0;
    // The usual file ends in its newest whole record and the closing 0.
    if (end == kFirstRecordAt + 4 && ReadU32At(file, kFirstRecordAt, closing) && closing == 0) {
        closingAt = kFirstRecordAt;
    } else if (end >= kFirstRecordAt + 13 && ReadU32At(file, end - 4, closing) && closing == 0 &&
               ReadU32At(file, end - 8, trailing) && trailing != 0 && trailing <= end - kFirstRecordAt - 12 &&
               ReadU32At(file, end - 12 - trailing, leading) && leading == trailing) {
        closingAt = end - 4;
        newestBodyAt = end - 8 - trailing;
    } else {
        const Chain chain = WalkOldestFirst(file);
        if (!chain.closed) {
            RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
            return false;
        }
        closingAt = chain.closingAt;
        newestBodyAt = chain.newestBodyAt;
        if (end > closingAt + 4) {
            RepositoryFileFrame::LogText(
                1, "Repository database file error, committed changelist file held bytes after its last record, "
                   "removed: ",
                path);
            if (!file.SetLength(closingAt + 4)) {
                CRepositoryDatabase::LogFileErrorMsg(1, file);
                return false;
            }
        }
    }
    return true;
}

// True when the bytes from `from` up to `to` of the open file are framed.
bool HoldsAt(CKRFile& file, unsigned int from, unsigned int to, const std::vector<unsigned char>& framed)
{
    if (to < from || to - from != framed.size())
        return false;
    std::vector<unsigned char> stored(framed.size());
    return file.SeekTo(from) && file.Read(stored.data(), static_cast<unsigned int>(stored.size())) ==
                                    static_cast<int>(stored.size()) &&
           stored == framed;
}

// Appends changelist to the history at path, creating the file when it
// does not exist. When the newest record is already this very record (an
// earlier move was interrupted after its append), nothing is appended.
// recordAt receives where the record's length word stands, for
// CutHistoryBack.
// Ends the history at recordAt again: the closing zero written over the
// length word there and the file cut after it.
void CutHistoryBack(CKRFile& file, unsigned int recordAt)
{
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (!(file.SeekTo(recordAt) && file.Write(zero, 4) == 4 && file.Flush() == 0 && file.SetLength(recordAt + 4)))
        CRepositoryDatabase::LogFileErrorMsg(1, file);
}

bool AppendToHistory(const CKRString& path, const CSCMChangelist& changelist, unsigned int& recordAt)
{
    const unsigned char stored = CRepositoryDatabase::GetDBFileVersion(path);
    if (stored != 0 && stored != kHistoryVersion) {
        RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
        return false;
    }
    if (!CKRFile::DoesFileExist(path)) {
        const std::vector<unsigned char> empty{kHistoryVersion, static_cast<unsigned char>(kHistoryLetter), 0, 0, 0, 0};
        ChangelistFiles::Replace(path, ChangelistFiles::kCommitted, empty, false);
    }
    CKRFile file(path);
    if (!file.OpenReadWrite()) {
        CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    unsigned int closingAt = 0;
    unsigned int newestBodyAt = 0;
    if (!FindHistoryEnd(file, path, closingAt, newestBodyAt))
        return false;
    std::vector<unsigned char> record;
    AppendFramedRecord(record, changelist);
    if (newestBodyAt != 0 && HoldsAt(file, newestBodyAt - 4, closingAt, record)) {
        recordAt = newestBodyAt - 4;
        return true;
    }
    recordAt = closingAt;
    std::vector<unsigned char> tail(record.begin() + 4, record.end());
    PutU32(tail, 0);
    const bool written = file.SeekTo(closingAt + 4) &&
                         file.Write(tail.data(), static_cast<unsigned int>(tail.size())) ==
                             static_cast<int>(tail.size()) &&
                         file.Flush() == 0 && file.SeekTo(closingAt) && file.Write(record.data(), 4) == 4 &&
                         file.Flush() == 0;
    if (written)
        return true;
    CRepositoryDatabase::LogFileErrorMsg(2, file);
    CutHistoryBack(file, closingAt);
    return false;
}

// The end of an open current committed file as it stands, read from its
// end alone (no walk, nothing changed): where the chain's closing 0 is, its
// newest whole record, and a whole record standing behind the closing 0
// (its leading length still 0: an append that was not made part of the
// history). known is false when the end does not tell (damage, or bytes
// behind the chain that are no whole record).
struct HistoryTail
{
    bool known = false;
    unsigned int closingAt = 0;
    unsigned int newestBodyAt = 0;  // 0 when the history holds no record
    uint32_t newestLength = 0;
    unsigned int behindBodyAt = 0;  // 0 when nothing stands behind the closing 0
    uint32_t behindLength = 0;
};

// Whether the record whose body ends with its trailing length at
// trailingAt is whole (its two lengths agree and it lies in the file);
// bodyAt and length receive where it is.
bool WholeRecordEndingAt(CKRFile& file, unsigned int trailingAt, unsigned int& bodyAt, uint32_t& length)
{
    uint32_t leading = 0;
    if (trailingAt < kFirstRecordAt + 4 || !ReadU32At(file, trailingAt, length) || length == 0 ||
        length > trailingAt - kFirstRecordAt - 4)
        return false;
    bodyAt = trailingAt - length;
    return ReadU32At(file, bodyAt - 4, leading) && leading == length;
}

HistoryTail LocateTail(CKRFile& file)
{
    HistoryTail tail;
    const unsigned int end = WalkableLength(file);
    uint32_t closing = 1;
    if (end < kFirstRecordAt + 4 || !ReadU32At(file, end - 4, closing) || closing != 0)
        return tail;
    if (end == kFirstRecordAt + 4) {
        tail.known = true;
        tail.closingAt = kFirstRecordAt;
        return tail;
    }
    uint32_t length = 0;
    uint32_t leading = 1;
    if (end < kFirstRecordAt + 13 || !ReadU32At(file, end - 8, length) || length == 0 ||
        length > end - kFirstRecordAt - 12 || !ReadU32At(file, end - 12 - length, leading))
        return tail;
    if (leading == length) {
        tail.known = true;
        tail.closingAt = end - 4;
        tail.newestBodyAt = end - 8 - length;
        tail.newestLength = length;
        return tail;
    }
    if (leading != 0)
        return tail;
    // A record behind the closing 0 at X: the chain must end there, with
    // no record or a whole one in front of it.
    const unsigned int closingAt = end - 12 - length;
    if (closingAt != kFirstRecordAt && !WholeRecordEndingAt(file, closingAt - 4, tail.newestBodyAt, tail.newestLength))
        return tail;
    tail.known = true;
    tail.closingAt = closingAt;
    tail.behindBodyAt = end - 8 - length;
    tail.behindLength = length;
    return tail;
}

// The bytes of an open file from offset on, length of them; false when
// they cannot all be read.
bool ReadBytesAt(CKRFile& file, unsigned int offset, unsigned int length, std::vector<unsigned char>& bytes)
{
    bytes.resize(length);
    return file.SeekTo(offset) &&
           (length == 0 || file.Read(bytes.data(), length) == static_cast<int>(length));
}

// Whether two changelists are the same one: record id, name and owner (an
// id alone may be handed out again after a damaged pending file was
// recovered).
bool SameChangelist(const CSCMChangelist& one, const CSCMChangelist& other)
{
    return one.GetDBRecordID() == other.GetDBRecordID() && one.m_strName.Compare(other.m_strName) == 0 &&
           one.m_strOwner.Compare(other.m_strOwner) == 0;
}

// The changelist of the record whose body is at bodyAt in an open current
// history; null when it cannot be read or decoded.
std::unique_ptr<CSCMChangelist> DecodeRecordAt(CKRFile& file, unsigned int bodyAt, uint32_t length)
{
    try {
        CKRReqBuffer buffer;
        PrepareReadBuffer(buffer, kHistoryVersion);
        return LoadRecord(file, buffer, bodyAt, length, kHistoryVersion);
    } catch (...) {
        return nullptr;
    }
}

// The index (from 1) in list of the changelist that is the same as
// changelist; 0 when none.
unsigned int IndexOfSame(const CSCMChangelistList& list, const CSCMChangelist& changelist)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CSCMChangelist* entry = list.FetchChangelistAt(i); entry != nullptr && SameChangelist(*entry, changelist))
            return i;
    return 0;
}

// The history at path (which must exist) opened for a change, read-write.
// Logged when it cannot be.
bool OpenHistoryForChange(CKRFile& file)
{
    if (file.OpenReadWrite())
        return true;
    CRepositoryDatabase::LogFileErrorMsg(1, file);
    return false;
}

// Writes value at offset of an open file and syncs it.
bool WriteU32AtSynced(CKRFile& file, unsigned int offset, uint32_t value)
{
    std::vector<unsigned char> bytes;
    PutU32(bytes, value);
    return file.SeekTo(offset) && file.Write(bytes.data(), 4) == 4 && file.Flush() == 0;
}

// Whether the newest record of the history at path is changelist's (an
// earlier move appended it already); found from the history's end alone.
bool NewestRecordHolds(const CKRString& path, const CSCMChangelist& changelist)
{
    CKRFile file(path);
    unsigned char version = 0;
    if (!CKRFile::DoesFileExist(path) || !file.OpenReadOnly() || !ReadHistoryHeader(file, version) ||
        version != kHistoryVersion)
        return false;
    const HistoryTail tail = LocateTail(file);
    if (!tail.known || tail.newestBodyAt == 0)
        return false;
    const std::unique_ptr<CSCMChangelist> newest = DecodeRecordAt(file, tail.newestBodyAt, tail.newestLength);
    return newest != nullptr && SameChangelist(*newest, changelist);
}


bool MatchesFilters(const CSCMChangelist& changelist, const CKRString& userFilter, const CKRString& branchFilter)
{
    return (userFilter.IsEmpty() || changelist.m_strOwner.Compare(userFilter, true) == 0) &&
           (branchFilter.IsEmpty() || changelist.m_strBranchName.Compare(branchFilter, true) == 0);
}
}  // namespace

bool CRepositoryDatabase::ReadCommittedChangelistsFromFile(CSCMChangelistList& list, int page, int pageSize,
                                                           int& pageCount, const CKRString& path, bool convert,
                                                           const CKRString& userFilter,
                                                           const CKRString& branchFilter)
{
    list.EmptyListAndDeleteContents();
    CKRFile file(path);
    const int open = OpenIfExists(file);
    if (open <= 0)
        return open == 0;
    try {
        unsigned char version = 0;
        if (!ReadHistoryHeader(file, version)) {
            RepositoryFileFrame::LogText(2, "Invalid DB file format - ", path);
            return false;
        }
        const bool wholeHistory = pageSize <= 0;
        if (version != kHistoryVersion && !(convert && wholeHistory)) {
            RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
            return false;
        }
        NewestFirstWalk walk(file, version);
        if (!walk.Start())
            return false;
        const bool filtered = !userFilter.IsEmpty() || !branchFilter.IsEmpty();
        // Whether the record counted as the number-th (from 1) is on the page.
        auto onPage = [&](unsigned int number) {
            return wholeHistory || static_cast<long long>((number - 1) / static_cast<unsigned int>(pageSize)) == page;
        };
        unsigned int counted = 0;
        unsigned int start = 0;
        unsigned int length = 0;
        while (walk.Next(start, length)) {
            if (!filtered && !onPage(++counted))
                continue;  // off the page: not even loaded
            std::unique_ptr<CSCMChangelist> changelist = walk.Load(start, length);
            if (!changelist)
                continue;
            if (filtered && (!MatchesFilters(*changelist, userFilter, branchFilter) || !onPage(++counted)))
                continue;
            if (list.AddChangelist(changelist.get()))
                changelist.release();
        }
        if (walk.Damaged())
            return false;
        pageCount = wholeHistory ? 1 : static_cast<int>((counted + static_cast<unsigned int>(pageSize) - 1) /
                                                         static_cast<unsigned int>(pageSize));
        file.Close();
        if (version == kHistoryVersion)
            return true;
        // An older file read while converting becomes the current version;
        // it is rewritten from all its records, whatever the filters took.
        CSCMChangelistList whole;
        return ReadHistoryOldestFirst(path, whole, true) && WriteHistory(whole, path, true, false, false);
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::ReadCommittedChangelists", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadCommittedChangelists(CSCMChangelistList& list, int page, int pageSize, int& pageCount,
                                                   int mode, const CKRString& userFilter,
                                                   const CKRString& branchFilter)
{
    if (!CheckInitialized())
        return false;
    const CKRString path = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
    const bool ok =
        ReadCommittedChangelistsFromFile(list, page, pageSize, pageCount, path, m_bAllowOldFormat, userFilter,
                                         branchFilter);
    if (ok || mode == 0)
        return ok;
    const ChangelistFiles::Recovery recovery{
        ChangelistFiles::kCommitted,
        kCommittedTexts,
        [&path](CSCMChangelistList& head, CSCMChangelistList& tail) { SalvageHistory(path, head, tail); },
        [](const CKRString& savepoint, CSCMChangelistList& into) { ReadHistoryOldestFirst(savepoint, into, true); },
        [this, &path](const CSCMChangelistList& recovered, const CKRString& aside) {
            return WriteHistory(recovered, path, m_bAllowOldFormat, false, true, &aside);
        },
        nullptr,
        true,
    };
    return ChangelistFiles::Recover(path, mode, list, recovery);
}

bool CRepositoryDatabase::WalkCommittedIDs(
    const std::function<bool(uint32_t id, const std::function<std::unique_ptr<CSCMChangelist>()>& load)>& visit)
{
    if (!CheckInitialized())
        return false;
    const CKRString path = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
    CKRFile file(path);
    const int open = OpenIfExists(file);
    if (open <= 0)
        return open == 0;
    try {
        unsigned char version = 0;
        if (!ReadHistoryHeader(file, version) || version != kHistoryVersion) {
            RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
            return false;
        }
        NewestFirstWalk walk(file, version);
        if (!walk.Start())
            return false;
        unsigned int start = 0;
        unsigned int length = 0;
        while (walk.Next(start, length)) {
            // The record id leads the record: only the records asked for
            // are decoded.
            uint32_t id = 0;
            if (length < 4 || !ReadU32At(file, start, id))
                continue;
            if (visit(id, [&]() { return walk.Load(start, length); }))
                return true;
        }
        return !walk.Damaged();
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::WalkCommittedIDs", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadSingleCommittedChangelist(CSCMChangelistList& list, unsigned int recordID)
{
    list.EmptyListAndDeleteContents();
    return WalkCommittedIDs([&](uint32_t id, const std::function<std::unique_ptr<CSCMChangelist>()>& load) {
        if (id != recordID)
            return false;
        std::unique_ptr<CSCMChangelist> changelist = load();
        if (changelist && list.AddChangelist(changelist.get()))
            changelist.release();
        return true;
    });
}

bool CRepositoryDatabase::WriteCommittedChangelistsFile(const CSCMChangelistList& list, const CKRString& path,
                                                        bool convert)
{
    return WriteHistory(list, path, convert, false, false);
}

bool CRepositoryDatabase::WriteAllCommittedChangelists(const CSCMChangelistList& list)
{
    if (!CheckWritable())
        return false;
    return WriteCommittedChangelistsFile(list, BuildMainlineFilePath(ChangelistFiles::kCommitted.file),
                                         m_bAllowOldFormat);
}

bool CRepositoryDatabase::IsCommitted(unsigned int recordID)
{
    bool found = false;
    WalkCommittedIDs([&](uint32_t id, const auto&) { return found = id == recordID; });
    return found;
}


void CRepositoryDatabase::CommittedAmong(const std::vector<const CSCMChangelist*>& changelists,
                                         std::unordered_set<uint32_t>& committed)
{
    std::unordered_map<uint32_t, const CSCMChangelist*> byID;
    for (const CSCMChangelist* changelist : changelists)
        if (changelist != nullptr)
            byID.emplace(changelist->GetDBRecordID(), changelist);
    if (byID.empty())
        return;
    WalkCommittedIDs([&](uint32_t id, const std::function<std::unique_ptr<CSCMChangelist>()>& load) {
        const auto listed = byID.find(id);
        if (listed == byID.end())
            return false;
        // An id alone could be one handed out again after a damaged
        // pending file was recovered: the record must be the same
        // changelist.
        const std::unique_ptr<CSCMChangelist> record = load();
        if (record && record->m_strName.Compare(listed->second->m_strName) == 0 &&
            record->m_strOwner.Compare(listed->second->m_strOwner) == 0)
            committed.insert(id);
        return false;
    });
}

bool CRepositoryDatabase::MarkPendingChangelistAsCommitted(const CSCMChangelist& changelist, unsigned char append)
{
    if (!CheckWritable())
        return false;
    try {
        CSCMChangelistList pending;
        if (!ReadPendingChangelists(pending, 0))
            return false;
        unsigned int index = 0;
        CSCMChangelist* entry = nullptr;
        for (unsigned int i = 1; i <= pending.GetCount() && entry == nullptr; ++i) {
            CSCMChangelist* candidate = pending.FetchChangelistAtNonConst(i);
            if (candidate != nullptr && candidate->GetDBRecordID() == changelist.GetDBRecordID()) {
                entry = candidate;
                index = i;
            }
        }
        // Not pending: committed already when a session of this process
        // moved it.
        if (entry == nullptr)
            return append != 0 && WasMovedID(changelist.GetDBRecordID());
        // One a session moved that the pending file lists again, or whose
        // record is the history's newest already, is only taken out of it:
        // a record is never appended twice.
        const CKRString history = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
        const bool moved = WasMoved(*entry);
        if (moved || (append != 0 && NewestRecordHolds(history, *entry)))
            append = 0;
        entry->m_bPending = 0;
        unsigned int recordAt = 0;
        if (append != 0 && !AppendToHistory(history, *entry, recordAt))
            return false;
        pending.RemoveItemsAt(1, index);
        delete entry;
        if (WritePendingChangelistsFile(pending, BuildMainlineFilePath(ChangelistFiles::kPending.file),
                                        m_bAllowOldFormat))
            return true;
        // Still pending: the history must not hold it as committed as well.
        if (append != 0) {
            CKRFile file(history);
            if (file.OpenReadWrite())
                CutHistoryBack(file, recordAt);
            else
                LogFileErrorMsg(1, file);
        }
        return false;
    } catch (...) {
        LogMessageForException(2,
                               append != 0 ? "CRepositoryDatabase::MarkPendingChangelistAsCommitted"
                                           : "CRepositoryDatabase::MarkPendingChangelistAsCommitted(,false)",
                               0, nullptr, nullptr);
        return false;
    }
}

CRepositoryDatabase::EChangelistCommit CRepositoryDatabase::NoteChangelistCommit(uint32_t recordID)
{
    CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(*this);
    if (scope == nullptr || !CheckWritable())
        return EChangelistCommit::eFailed;
    try {
        CSCMChangelistList pending;
        if (!ReadPendingChangelists(pending, 0))
            return EChangelistCommit::eFailed;
        unsigned int index = 0;
        for (unsigned int i = 1; i <= pending.GetCount() && index == 0; ++i)
            if (const CSCMChangelist* entry = pending.FetchChangelistAt(i); entry != nullptr && entry->GetDBRecordID() == recordID)
                index = i;
        if (index == 0)
            return WasMovedID(recordID) ? EChangelistCommit::eCommittedAlready : EChangelistCommit::eNotPending;
        std::unique_ptr<CSCMChangelist> entry(pending.FetchChangelistAtNonConst(index));
        pending.RemoveItemsAt(1, index);
        if (WasMoved(*entry))
            return EChangelistCommit::eCommittedAlready;
        entry->m_bPending = 0;
        std::vector<unsigned char> record;
        AppendFramedRecord(record, *entry);
        const CKRString history = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
        // The newest record is this changelist's when an earlier build's
        // move was cut short after its append: it is not appended twice.
        const bool appendedAlready = NewestRecordHolds(history, *entry);
        std::unordered_set<uint32_t> moved;
        for (unsigned int i = 1; i <= pending.GetCount(); ++i)
            if (const CSCMChangelist* other = pending.FetchChangelistAt(i); other != nullptr && WasMoved(*other))
                moved.insert(other->GetDBRecordID());
        std::vector<unsigned char> stillPending;
        if (!PendingChangelistsImage(pending, stillPending, &moved) ||
            (!appendedAlready && !scope->NoteChangelistAppend(history, std::move(record))))
            return EChangelistCommit::eFailed;
        // The image holds its version and letter in its first two bytes.
        const unsigned char version = stillPending[0];
        const char letter = static_cast<char>(stillPending[1]);
        if (!scope->NoteMainlineFile(BuildMainlineFilePath(ChangelistFiles::kPending.file), letter, version,
                                     std::move(stillPending), nullptr))
            return EChangelistCommit::eFailed;
        RememberMovedChangelist(*entry);
        CRepositoryObjWriteScope::TakeBackIfWriteFails(*this, [this, recordID] { ForgetMovedChangelist(recordID); });
        return EChangelistCommit::eNoted;
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::NoteChangelistCommit", 0, nullptr, nullptr);
        return EChangelistCommit::eFailed;
    }
}

// ---- changelists a commit session moved ----------------------------------------------------

void CRepositoryDatabase::RememberMovedChangelist(const CSCMChangelist& changelist)
{
    const std::lock_guard<std::mutex> guard(m_movedMutex);
    m_movedChangelists[changelist.GetDBRecordID()] = {changelist.m_strName, changelist.m_strOwner};
}

bool CRepositoryDatabase::WasMoved(const CSCMChangelist& changelist) const
{
    const std::lock_guard<std::mutex> guard(m_movedMutex);
    const auto moved = m_movedChangelists.find(changelist.GetDBRecordID());
    return moved != m_movedChangelists.end() && moved->second.first.Compare(changelist.m_strName) == 0 &&
           moved->second.second.Compare(changelist.m_strOwner) == 0;
}

bool CRepositoryDatabase::WasMovedID(uint32_t recordID) const
{
    const std::lock_guard<std::mutex> guard(m_movedMutex);
    return m_movedChangelists.count(recordID) != 0;
}

void CRepositoryDatabase::ForgetMovedChangelist(uint32_t recordID)
{
    const std::lock_guard<std::mutex> guard(m_movedMutex);
    m_movedChangelists.erase(recordID);
}

void CRepositoryDatabase::ForgetMovedChangelists()
{
    const std::lock_guard<std::mutex> guard(m_movedMutex);
    m_movedChangelists.clear();
}

// ---- what an earlier build's cut move left --------------------------------------------------

bool CRepositoryDatabase::FindCutChangelistMove(const CSCMChangelistList& pending, SCutChangelistMove& found)
{
    using EKind = SCutChangelistMove::EKind;
    found = SCutChangelistMove();
    const CKRString path = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
    CKRFile file(path);
    const int open = OpenIfExists(file);
    if (open <= 0)
        return open == 0;
    unsigned char version = 0;
    if (!ReadHistoryHeader(file, version) || version != kHistoryVersion)
        return true;  // the readers report it
    const HistoryTail tail = LocateTail(file);
    if (!tail.known)
        return true;  // damage, which the readers report
    const bool behind = tail.behindBodyAt != 0;
    const unsigned int bodyAt = behind ? tail.behindBodyAt : tail.newestBodyAt;
    if (bodyAt == 0)
        return true;
    const std::unique_ptr<CSCMChangelist> record = DecodeRecordAt(file, bodyAt, behind ? tail.behindLength : tail.newestLength);
    const bool listed = record != nullptr && IndexOfSame(pending, *record) != 0;
    if (listed) {
        found.kind = behind ? EKind::eRecordBehindChain : EKind::eStillListed;
        found.recordID = record->GetDBRecordID();
        found.name = record->m_strName;
    } else if (behind) {
        found.kind = EKind::eBytesBehindChain;
    }
    if (behind)
        found.bytes = WalkableLength(file) - tail.closingAt - 4;
    return true;
}

bool CRepositoryDatabase::SettleCutChangelistMove(CSCMChangelistList& pending, const SCutChangelistMove& found)
{
    using EKind = SCutChangelistMove::EKind;
    if (found.kind == EKind::eNone)
        return true;
    if (!CheckWritable())
        return false;
    if (found.kind != EKind::eStillListed) {
        // What stands behind the closing 0 is looked at again as it is now.
        const CKRString path = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
        CKRFile file(path);
        if (!OpenHistoryForChange(file))
            return false;
        const HistoryTail tail = LocateTail(file);
        if (!tail.known || tail.behindBodyAt == 0)
            return false;
        const bool done = found.kind == EKind::eBytesBehindChain
                              ? file.SetLength(tail.closingAt + 4) && file.Flush() == 0
                              : WriteU32AtSynced(file, tail.closingAt, tail.behindLength);
        if (!done) {
            LogFileErrorMsg(1, file);
            return false;
        }
        if (found.kind == EKind::eBytesBehindChain)
            return true;
    }
    for (unsigned int i = 1; i <= pending.GetCount(); ++i) {
        CSCMChangelist* entry = pending.FetchChangelistAtNonConst(i);
        if (entry == nullptr || entry->GetDBRecordID() != found.recordID || entry->m_strName.Compare(found.name) != 0)
            continue;
        const std::unordered_set<uint32_t> committed{found.recordID};
        if (!WritePendingChangelistsFile(pending, BuildMainlineFilePath(ChangelistFiles::kPending.file),
                                         m_bAllowOldFormat, &committed))
            return false;
        pending.RemoveItemsAt(1, i);
        delete entry;
        return true;
    }
    return true;
}

// ---- a history append in two steps ---------------------------------------------------------

namespace
{
// The staged copy of a history append: a history of its own holding the
// one framed record; false when it is not whole.
bool ReadStagedAppend(const CKRString& staged, std::vector<unsigned char>& framed)
{
    CKRFile file(staged);
    if (!CKRFile::DoesFileExist(staged) || !file.OpenReadOnly())
        return false;
    const unsigned int length = WalkableLength(file);
    uint32_t recordLength = 0;
    uint32_t trailing = 0;
    uint32_t closing = 1;
    unsigned char version = 0;
    if (length < kFirstRecordAt + 13 || !ReadHistoryHeader(file, version) || version != kHistoryVersion ||
        !ReadU32At(file, kFirstRecordAt, recordLength) || recordLength != length - kFirstRecordAt - 12 ||
        !ReadU32At(file, length - 8, trailing) || trailing != recordLength || !ReadU32At(file, length - 4, closing) ||
        closing != 0 || !ReadBytesAt(file, kFirstRecordAt, length - kFirstRecordAt - 4, framed))
        return false;
    return true;
}
}  // namespace

bool CRepositoryDatabase::StageChangelistAppend(const CKRString& path, const CKRString& staged,
                                                const std::vector<unsigned char>& record, SChangelistAppendMark& mark)
{
    try {
        if (record.size() < 9)
            return false;
        const unsigned char stored = GetDBFileVersion(path);
        if (stored != 0 && stored != kHistoryVersion) {
            RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
            return false;
        }
        if (!CKRFile::DoesFileExist(path)) {
            const std::vector<unsigned char> empty{kHistoryVersion, static_cast<unsigned char>(kHistoryLetter), 0, 0, 0, 0};
            if (!ChangelistFiles::Replace(path, ChangelistFiles::kCommitted, empty, false))
                return false;
        }
        // The staged copy first: a stage a crash cuts short leaves nothing
        // behind the chain that its copy does not tell.
        std::vector<unsigned char> copy{kHistoryVersion, static_cast<unsigned char>(kHistoryLetter)};
        copy.insert(copy.end(), record.begin(), record.end());
        PutU32(copy, 0);
        if (!RepositoryFileFrame::WriteSyncedFile(staged, copy.data(), copy.size()))
            return false;
        CKRFile file(path);
        unsigned int closingAt = 0;
        unsigned int newestBodyAt = 0;
        if (!OpenHistoryForChange(file) || !FindHistoryEnd(file, path, closingAt, newestBodyAt))
            return false;
        std::vector<unsigned char> tail(record.begin() + 4, record.end());
        PutU32(tail, 0);
        if (!(file.SeekTo(closingAt + 4) &&
              file.Write(tail.data(), static_cast<unsigned int>(tail.size())) == static_cast<int>(tail.size()) &&
              file.Flush() == 0)) {
            LogFileErrorMsg(1, file);
            CutHistoryBack(file, closingAt);
            return false;
        }
        mark.closingAt = closingAt;
        mark.length = static_cast<uint32_t>(record.size() - 8);
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::StageChangelistAppend", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::RevealStagedChangelist(const CKRString& path, const SChangelistAppendMark& mark)
{
    CKRFile file(path);
    if (!OpenHistoryForChange(file))
        return false;
    if (WriteU32AtSynced(file, mark.closingAt, mark.length))
        return true;
    LogFileErrorMsg(1, file);
    return false;
}

bool CRepositoryDatabase::HideRevealedChangelist(const CKRString& path, const SChangelistAppendMark& mark)
{
    CKRFile file(path);
    if (!OpenHistoryForChange(file))
        return false;
    if (WriteU32AtSynced(file, mark.closingAt, 0))
        return true;
    LogFileErrorMsg(1, file);
    return false;
}

CRepositoryDatabase::EStagedEvents CRepositoryDatabase::FindStagedChangelist(const CKRString& path,
                                                                             const CKRString& staged,
                                                                             SChangelistAppendMark& mark)
{
    try {
        std::vector<unsigned char> framed;
        CKRFile file(path);
        unsigned char version = 0;
        if (!ReadStagedAppend(staged, framed) || !CKRFile::DoesFileExist(path) || !file.OpenReadOnly() ||
            !ReadHistoryHeader(file, version) || version != kHistoryVersion)
            return EStagedEvents::eUnknown;
        const HistoryTail tail = LocateTail(file);
        const uint32_t length = static_cast<uint32_t>(framed.size() - 8);
        std::vector<unsigned char> stored;
        if (!tail.known)
            return EStagedEvents::eUnknown;
        if (tail.behindBodyAt != 0) {
            // Staged: the old closing 0, then the record less its leading
            // length, then the new closing 0.
            std::vector<unsigned char> hidden(framed.begin() + 4, framed.end());
            PutU32(hidden, 0);
            if (tail.behindLength != length ||
                !ReadBytesAt(file, tail.behindBodyAt, static_cast<unsigned int>(hidden.size()), stored) ||
                stored != hidden)
                return EStagedEvents::eUnknown;
            mark.closingAt = tail.closingAt;
            mark.length = length;
            return EStagedEvents::eStaged;
        }
        if (tail.newestBodyAt == 0 || tail.newestLength != length ||
            !HoldsAt(file, tail.newestBodyAt - 4, tail.closingAt, framed))
            return EStagedEvents::eUnknown;
        mark.closingAt = tail.newestBodyAt - 4;
        mark.length = length;
        return EStagedEvents::eRevealed;
    } catch (...) {
        return EStagedEvents::eUnknown;
    }
}

bool CRepositoryDatabase::DropStagedChangelist(const CKRString& path, const CKRString& staged)
{
    try {
        if (!CKRFile::DoesFileExist(path))
            return true;
        SChangelistAppendMark mark;
        const EStagedEvents state = FindStagedChangelist(path, staged, mark);
        if (state == EStagedEvents::eRevealed)
            return true;  // made part of the history by a write that was finished
        CKRFile file(path);
        if (!OpenHistoryForChange(file))
            return false;
        unsigned int closingAt = mark.closingAt;
        if (state == EStagedEvents::eUnknown) {
            // The staged record, or the part of it that a crash let the
            // stage write, behind the chain; anything else is left to the
            // readers. (A whole record there is the stage's even when its
            // copy cannot be read: what stood behind the chain before was
            // cut off when the stage began.)
            std::vector<unsigned char> framed;
            const HistoryTail tail = LocateTail(file);
            Chain chain;
            if (tail.known) {
                if (tail.behindBodyAt == 0)
                    return true;
                closingAt = tail.closingAt;
            } else if (ReadStagedAppend(staged, framed) && (chain = WalkOldestFirst(file)).closed) {
                std::vector<unsigned char> hidden(framed.begin() + 4, framed.end());
                PutU32(hidden, 0);
                std::vector<unsigned char> behind;
                const unsigned int end = WalkableLength(file);
                if (end <= chain.closingAt + 4 ||
                    !ReadBytesAt(file, chain.closingAt + 4, end - chain.closingAt - 4, behind) ||
                    behind.size() > hidden.size() || !std::equal(behind.begin(), behind.end(), hidden.begin()))
                    return true;
                closingAt = chain.closingAt;
            } else {
                return true;
            }
        }
        if (file.SetLength(closingAt + 4) && file.Flush() == 0)
            return true;
        LogFileErrorMsg(1, file);
        return false;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::DropStagedChangelist", 0, nullptr, nullptr);
        return false;
    }
}
