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

// The whole history at path with changelist appended, its version and
// letter in its first two bytes: for a write that replaces the file whole.
// One whose newest record is already this very record is given as it is.
bool HistoryImageWith(const CKRString& path, const CSCMChangelist& changelist, std::vector<unsigned char>& image)
{
    std::vector<unsigned char> record;
    AppendFramedRecord(record, changelist);
    image.assign({kHistoryVersion, static_cast<unsigned char>(kHistoryLetter)});
    if (!CKRFile::DoesFileExist(path)) {
        image.insert(image.end(), record.begin(), record.end());
        PutU32(image, 0);
        return true;
    }
    const unsigned char stored = CRepositoryDatabase::GetDBFileVersion(path);
    if (stored != kHistoryVersion) {
        RepositoryFileFrame::LogText(2, "Old DB file format - ", path);
        return false;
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
    const bool appended = newestBodyAt != 0 && HoldsAt(file, newestBodyAt - 4, closingAt, record);
    image.resize(closingAt);
    if (closingAt > 2 && !(file.SeekTo(2) && file.Read(image.data() + 2, closingAt - 2) == static_cast<int>(closingAt - 2))) {
        CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    if (!appended)
        image.insert(image.end(), record.begin(), record.end());
    PutU32(image, 0);
    return true;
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
        const CKRString history = BuildMainlineFilePath(ChangelistFiles::kCommitted.file);
        if (entry == nullptr)
            return append != 0 && IsCommitted(changelist.GetDBRecordID());
        // A changelist the history already holds (a pending list written
        // again with it after its commit) is only taken out of the pending
        // list: a record is never appended twice.
        if (append != 0) {
            std::unordered_set<uint32_t> committed;
            CommittedAmong({entry}, committed);
            if (!committed.empty())
                append = 0;
        }
        entry->m_bPending = 0;
        if (CRepositoryObjWriteScope* scope = CRepositoryObjWriteScope::For(*this)) {
            std::vector<unsigned char> committed;
            std::vector<unsigned char> stillPending;
            if (append != 0 && !HistoryImageWith(history, *entry, committed))
                return false;
            pending.RemoveItemsAt(1, index);
            delete entry;
            // Each image holds its version and letter in its first two bytes.
            const auto note = [scope](const CKRString& path, std::vector<unsigned char>& image) {
                const unsigned char version = image[0];
                const char letter = static_cast<char>(image[1]);
                return scope->NoteMainlineFile(path, letter, version, std::move(image), nullptr);
            };
            return PendingChangelistsImage(pending, stillPending) && (append == 0 || note(history, committed)) &&
                   note(BuildMainlineFilePath(ChangelistFiles::kPending.file), stillPending);
        }
        unsigned int recordAt = 0;
        if (append != 0 && !AppendToHistory(history, *entry, recordAt))
            return false;
        pending.RemoveItemsAt(1, index);
        delete entry;
        // The list as read, less the changelist: it needs no look at the
        // history as the cache's list does.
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
