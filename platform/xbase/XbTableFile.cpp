/*
 * Opens a table's data, memo and index files, changes its rows, and keeps memos and index keys in
 * step with them. A row change verifies unique tags, joins the running transaction if there is
 * one, checks the keys, then writes memos, row and index entries; EndChange commits it, rolls it
 * back or leaves it to the transaction. A commit runs through PrepareCommit, WriteChanges,
 * SyncChanges and EndTransaction. Pack and MemoCompress instead replace whole files through
 * Rewrite, with nothing pending. A journal left by an interrupted change is played back in Open,
 * and once m_broken is set, rows are neither read by number nor changed.
 */
#include "XbTableFile.h"

#include "XbBytes.h"
#include "XbContext.h"
#include "XbFieldValue.h"
#include "XbTagCheck.h"
#include "XBase.h"

#include "KRClock.h"
#include "KRLogSink.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <strings.h>

namespace {

// One count for the tables of the whole process. ReadRow and ReadRows add to it; the scans made
// through ForEachRow do not.
std::atomic<uint64_t> g_rowsRead{0};  // code4rowsRead


// The memos that rows point at, met in block order: each must follow the
// last from the first block on without a gap, in as many blocks as its
// length needs, none empty (an empty memo needs no block).
class CMemoChain
{
public:
    CMemoChain(CXbMemoFile& memo, const std::vector<CXbColumn>& columns)
        : m_memo(&memo), m_columns(&columns), m_expected(memo.FirstBlock())
    {
    }

    // Calls take with each memo pointer of the row that is not 0, until it
    // returns false; false then.
    template <class Take>
    static bool Pointers(const std::vector<CXbColumn>& columns, const uint8_t* row, Take&& take)
    {
        for (const CXbColumn& column : columns) {
            const uint32_t block = column.type == 'M' ? xb::GetLE32(row + column.offset) : 0;
            if (block != 0 && !take(block))
                return false;
        }
        return true;
    }
    // The row's memos, in column order; false at the first out of line.
    bool Take(const uint8_t* row)
    {
        return Pointers(*m_columns, row, [this](uint32_t block) { return Follows(block); });
    }
    // Moves m_expected past the memo when it starts exactly there. If 8 is expected and the memo
    // at block 8 takes 2 blocks, the next must start at 10; a pointer to 8 again or to 11 fails,
    // as does a memo that cannot be measured.
    bool Follows(uint32_t block)
    {
        uint32_t blocks = 0;
        uint32_t length = 0;
        if (block != m_expected || m_memo->Extent(block, blocks, length) != kXbSuccess || length == 0)
            return false;
        m_expected += blocks;
        return true;
    }
    // After every memo followed: whether the memo file holds blocks beyond
    // them (its length in bytes given).
    bool Unused(uint64_t fileLength) const
    {
        // Two things can be left over: blocks between the last memo and the next free one, and
        // bytes of the file past the next free block. With 20 as the next free block and blocks of
        // 64 bytes, a file without waste is 1280 bytes long.
        return m_expected != m_memo->NextFree() ||
               fileLength != static_cast<uint64_t>(m_memo->NextFree()) * m_memo->BlockSize();
    }

private:
    CXbMemoFile* m_memo;
    const std::vector<CXbColumn>* m_columns;
    uint32_t m_expected;  // the block the next memo must start at
};

// The path with its directory resolved, so that journals name each other
// by paths that hold whatever the current directory is later.
std::string AbsolutePath(const std::string& path)
{
    // The directory is resolved and not the file itself, because the file may not exist yet when a
    // table or index is created. If the directory cannot be resolved the path is used as given.
    char resolved[PATH_MAX];
    if (::realpath(xb::DirectoryOf(path).c_str(), resolved) == nullptr)
        return path;
    std::string directory(resolved);
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory + xb::BaseName(path);
}

void LogWarning(const std::string& text)
{
    LogMessage(3, text.c_str(), 0, nullptr, nullptr);
}

bool ReadWhole(CXbPagedFile& file, std::string& out)
{
    out.assign(file.Length(), '\0');
    return out.empty() || file.Read(0, out.data(), static_cast<uint32_t>(out.size()));
}

std::string Upper(const char* text)
{
    std::string out = text == nullptr ? "" : text;
    for (char& c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

CXbTableFile::CXbTableFile(CXbContext& context) : m_context(context), m_journal(std::string()) {}

CXbTableFile::~CXbTableFile()
{
    Close();
}

// Nothing on disk is touched until the columns have been checked and an existing target is found
// to be replaceable. The old journal goes first, then the memo file is written, then the data
// file. A crash between the last two thus leaves at worst a memo file without a new table.
int CXbTableFile::Create(const std::string& path, const FIELD4INFO* columns, bool replace, std::string& error)
{
    CXbDbfHeader header;
    int result = CXbDbfHeader::FromColumns(columns, header, error);
    if (result != kXbSuccess)
        return result;
    const std::string target = AbsolutePath(path);
    if (xb::PathExists(target) && (!replace || !xb::IsRegularFile(target))) {
        error = "The file " + target + " exists already.";
        return kXbErrCreate;
    }
    // A journal left by an earlier table of that name must never play back
    // into the new one.
    const std::string journal = xb::WithExtension(target, "KRJ");
    if (xb::PathExists(journal) && !xb::RemoveFile(journal)) {
        error = "Could not remove the old journal " + journal;
        return kXbErrCreate;
    }
    StampUpdated(header);
    // The data file comes last: until it exists there is no table.
    const bool existed = xb::PathExists(target);
    const std::string memo = xb::WithExtension(target, "FPT");
    if (header.HasMemo() && xb::PathExists(memo) && !xb::IsRegularFile(memo)) {
        error = memo + " is not a regular file.";
        return kXbErrCreate;
    }
    if (header.HasMemo() && !xb::ReplaceFile(memo, CXbMemoFile::NewFileBytes(), error))
        return kXbErrCreate;
    std::string bytes = header.Encode();
    bytes += static_cast<char>(CXbDbfHeader::kEndOfFile);
    if (!xb::ReplaceFile(target, bytes, error)) {
        // The new memo file is taken away again only if there was no table of this name before;
        // existed was noted before either file was replaced.
        if (header.HasMemo() && !existed)
            xb::RemoveFile(memo);
        return kXbErrCreate;
    }
    return kXbSuccess;
}

// The order of the steps matters: claim the table for writing, open the files, play back a
// journal, clear up leftovers, and only then read the header and attach the memo file. Failures
// after the claim go through Close, which gives the claim back. Index files are not opened here
// but by OpenIndex.
int CXbTableFile::Open(const std::string& path, bool readOnly, std::string& error)
{
    Close();
    m_path = AbsolutePath(path);
    m_readOnly = readOnly;
    if (!xb::PathExists(m_path)) {
        error = "The data file " + m_path + " does not exist.";
        return kXbErrNotFound;
    }
    if (!xb::IsRegularFile(m_path)) {
        error = m_path + " is not a regular file.";
        return kXbErrOpen;
    }
    // The claim is made before the files are opened, so a second writer in this process is turned
    // away without touching them. m_registered is set only on success; otherwise a later Close
    // would give up the claim that belongs to the other table object.
    if (!readOnly) {
        if (!CXbContext::RegisterWriter(m_path)) {
            error = "The table " + m_path + " is open for writing already.";
            return kXbErrInUse;
        }
        m_registered = true;
    }
    int result = kXbErrOpen;
    m_memoPath = xb::WithExtension(m_path, "FPT");
    if (!m_data.Open(m_path, !readOnly) ||
        (xb::IsRegularFile(m_memoPath) && !m_memoData.Open(m_memoPath, !readOnly))) {
        error = "Could not open the table " + m_path + ": " + (m_data.IsOpen() ? m_memoData : m_data).Error();
        Close();
        return result;
    }
    m_journal.SetPath(xb::WithExtension(m_path, "KRJ"));
    const CXbJournal::Verdict verdict = CXbJournal::Inspect(m_journal.Path());
    // Playback comes before ReadHeader, because the header may be that of the interrupted change
    // and its row count at odds with the file's length.
    if (verdict == CXbJournal::Verdict::kRestore) {
        // Read-only: the restored bytes stay in memory and the journal stays.
        m_restoring = readOnly;
        m_indexesUntrusted = readOnly;
        result = CXbJournal::Restore(m_journal.Path(), *this, !readOnly, error);
        m_restoring = false;
        m_restoreFiles.clear();
        if (result != kXbSuccess) {
            Close();
            return result;
        }
        // Restore wrote through the disk files below the page caches, so cached pages and lengths
        // must be taken anew.
        if (!readOnly) {
            m_data.Refresh();
            m_memoData.Refresh();
        }
    }
    if (!readOnly) {
        // The name of the master has to be read out of the journal before the journal is removed.
        // The master itself can go only afterwards, when this journal no longer counts as a user
        // of it.
        uint64_t masterNonce = 0;
        const std::string master = CXbJournal::MasterOf(m_journal.Path(), &masterNonce);
        xb::RemoveSpentJournal(m_journal.Path());
        if (!master.empty())
            xb::RemoveMasterIfUnused(master, masterNonce);
        RemoveLeftovers(xb::BaseName(m_path));
        RemoveLeftovers(xb::BaseName(m_memoPath));
        xb::RemoveOrphanMasters(xb::DirectoryOf(m_path));
        m_journal.SetFileMode(m_data.Disk().Mode());
    }
    if ((result = ReadHeader(error)) != kXbSuccess) {
        Close();
        return result;
    }
    if (m_header.HasMemo()) {
        if (!m_memoData.IsOpen()) {
            error = "The memo file " + m_memoPath + " of the table is missing or not a regular file.";
            Close();
            return kXbErrData;
        }
        if ((result = m_memo.Attach(&m_memoData, error)) != kXbSuccess) {
            error = "The memo file " + m_memoPath + " is damaged: " + error;
            Close();
            return result;
        }
    }
    // The journal is connected last, after playback and header checks, so that nothing done while
    // opening is recorded as a change of a transaction. A read-only table gets none.
    if (!readOnly) {
        m_data.SetJournal(&m_journal, xb::BaseName(m_path));
        m_memoData.SetJournal(&m_journal, xb::BaseName(m_memoPath));
    }
    return kXbSuccess;
}

// Changes still pending are dropped, not written: closing a paged file clears its dirty pages. For
// a read-only or broken table the journal is abandoned instead of retired, since it may still be
// needed to put the files back. If retiring fails, the context is told what was left behind.
void CXbTableFile::Close()
{
    if (m_registered) {
        CXbContext::UnregisterWriter(m_path);
        m_registered = false;
    }
    m_indexes.clear();
    m_memo.Detach();
    m_memoData.Close();
    m_data.Close();
    std::string leftBehind;
    if (m_readOnly || m_broken)
        m_journal.Abandon();
    else if (!m_journal.Retire(leftBehind))
        m_context.NoteStray(leftBehind);
    m_joined = false;
    m_wroteToDisk = false;
}

void CXbTableFile::RemoveLeftovers(const std::string& fileName) const
{
    const std::string directory = xb::DirectoryOf(m_path);
    for (const std::string& name : xb::NamesIn(directory))
        if (xb::IsReplaceTemporaryOf(name, fileName))
            xb::RemoveFile(directory + "/" + name);
    // The set-aside copy of a foreign index file (OpenIndex) that a crash
    // left waiting for the older one to make room.
    const std::string path = directory + "/" + fileName;
    xb::FinishCutSetAside(path, path + ".bad");
}

// Decode gets the fixed 32 bytes first; a positive result is the length of the full header, and it
// is called again with that many. m_header is replaced only when everything fits. The row count is
// checked by division, which ignores the end mark: a file of 158 bytes with a header of 97 and
// rows of 20 holds 61 / 20 = 3 whole rows.
int CXbTableFile::ReadHeader(std::string& error)
{
    const uint64_t length = m_data.Length();
    std::vector<uint8_t> bytes(CXbDbfHeader::kFixedSize);
    CXbDbfHeader header;
    std::string reason;
    int result = kXbErrData;
    if (length >= bytes.size() && m_data.Read(0, bytes.data(), static_cast<uint32_t>(bytes.size())))
        result = CXbDbfHeader::Decode(bytes.data(), bytes.size(), header, reason);
    else
        reason = "it is " + std::to_string(length) + " bytes long, shorter than a table header (32 bytes)";
    if (result > 0) {
        bytes.resize(static_cast<size_t>(result));
        if (length >= bytes.size() && m_data.Read(0, bytes.data(), static_cast<uint32_t>(bytes.size())))
            result = CXbDbfHeader::Decode(bytes.data(), bytes.size(), header, reason);
        else {
            reason = "it is " + std::to_string(length) + " bytes long, shorter than its header, whose length " +
                     "(bytes 8-9) is " + std::to_string(result);
            result = kXbErrData;
        }
    }
    if (result != kXbSuccess) {
        error = "The data file " + m_path + " is damaged: " + reason + ".";
        return kXbErrData;
    }
    // A file cut short has lost rows (and the ids they held): it is read
    // no more than one that holds rows its header does not count.
    const uint64_t whole = (length - header.headerLength) / header.recordLength;
    if (header.recordCount != whole) {
        error = "The data file " + m_path + " is damaged: it is " + std::to_string(length) + " bytes long and holds " +
                std::to_string(whole) + " whole rows, but its header (bytes 4-7) counts " +
                std::to_string(header.recordCount) + ".";
        return kXbErrData;
    }
    m_header = header;
    return kXbSuccess;
}

// Row numbers start at 1. A deleted row is read like a live one, and the caller looks at its first
// byte; a byte that is neither flag makes the row damaged and sets m_damage, although row has been
// filled by then.
int CXbTableFile::ReadRow(uint32_t record, std::vector<uint8_t>& row)
{
    if (m_broken)
        return kXbErrRead;
    if (record < 1 || record > m_header.recordCount)
        return kXbErrParameter;
    row.resize(m_header.recordLength);
    ++g_rowsRead;
    if (!m_data.Read(m_header.RowOffset(record), row.data(), m_header.recordLength))
        return kXbErrRead;
    if (row[0] != ' ' && row[0] != '*')
        return DamagedFlag(record, row[0]);
    return kXbSuccess;
}

// count is compared with the row count first, so the subtraction cannot wrap: with 10 rows and a
// count of 3, first may be at most 8. Deletion flags are not checked here, unlike in ReadRow, so
// the caller has to do it.
int CXbTableFile::ReadRows(uint32_t first, uint32_t count, std::vector<uint8_t>& rows)
{
    if (m_broken)
        return kXbErrRead;
    if (first < 1 || count > m_header.recordCount || first > m_header.recordCount - count + 1)
        return kXbErrParameter;
    rows.resize(static_cast<size_t>(count) * m_header.recordLength);
    g_rowsRead += count;
    return m_data.Read(m_header.RowOffset(first), rows.data(), static_cast<uint32_t>(rows.size())) ? kXbSuccess
                                                                                                  : kXbErrRead;
}

// A block that a second row or column points at is reported as damage before the memo is read.
// Block 0 is an empty memo and needs no memo file. For damage the reason goes to m_damage through
// Damaged; other failures are returned without one.
int CXbTableFile::ReadMemo(const std::vector<uint8_t>& row, uint32_t record, size_t column, std::string& out)
{
    out.clear();
    const CXbColumn& info = m_header.columns[column];
    if (info.type != 'M' || row.size() < info.offset + 4)
        return kXbErrParameter;
    const uint32_t block = xb::GetLE32(row.data() + info.offset);
    // The reason is made only for a memo that cannot be read.
    std::string why;
    const MemoPointer* other = block != 0 && m_memo.IsAttached() ? OtherPointerAt(block, record, column) : nullptr;
    if (other != nullptr)
        why = "the column " + m_header.columns[other->column].name + " of row " + std::to_string(other->record) +
              " points at it too (a memo belongs to one row and column)";
    const int result =
        other == nullptr && (block == 0 || m_memo.IsAttached()) ? m_memo.Read(block, out, why) : kXbErrData;
    if (result != kXbErrData)
        return result;
    if (why.empty())
        why = "the table has no memo file";
    return Damaged("The memo file " + m_memoPath + " is damaged: the column " + info.name + " of row " +
                   std::to_string(record) + " points at block " + std::to_string(block) + ", but " + why + ".");
}

// Block 0 counts as a memo of no blocks and succeeds even without a memo file.
int CXbTableFile::MemoBlocks(uint32_t block, uint32_t& blocks)
{
    blocks = 0;
    if (block == 0)
        return kXbSuccess;
    uint32_t length = 0;
    return m_memo.IsAttached() && m_memo.Extent(block, blocks, length) == kXbSuccess ? kXbSuccess : kXbErrData;
}

bool CXbTableFile::MemoGeometry(uint32_t& blockSize, uint32_t& nextFree) const
{
    blockSize = m_memo.BlockSize();
    nextFree = m_memo.NextFree();
    return m_memo.IsAttached();
}

// Gathers the memo pointers of the table once and keeps them sorted until the data file's version
// changes, so reading many memos costs one scan. A write to the rows makes the next call scan
// again. Deleted rows count as well, since their memos still belong to them. The returned pointer
// aims into the kept list and is good until that list is made anew.
const CXbTableFile::MemoPointer* CXbTableFile::OtherPointerAt(uint32_t block, uint32_t record, size_t column)
{
    if (!m_memoPointers.known || m_memoPointers.rowsVersion != m_data.Version()) {
        std::vector<MemoPointer>& pointers = m_memoPointers.sorted;
        pointers.clear();
        uint32_t number = 0;
        // Rows past a damaged deletion flag are read by no scan; that
        // damage is the scan's to report.
        const std::string damage = m_damage;
        ForEachRow([&](const uint8_t* row) {
            ++number;
            for (size_t c = 0; c < m_header.columns.size(); ++c) {
                const CXbColumn& info = m_header.columns[c];
                const uint32_t at = info.type == 'M' ? xb::GetLE32(row + info.offset) : 0;
                if (at != 0)
                    pointers.push_back({at, number, static_cast<uint32_t>(c)});
            }
            return true;
        });
        m_damage = damage;
        std::sort(pointers.begin(), pointers.end());
        m_memoPointers.known = true;
        m_memoPointers.rowsVersion = m_data.Version();
    }
    const std::vector<MemoPointer>& pointers = m_memoPointers.sorted;
    // Record and column 0 lie before any real pointer to the block, so the search lands on the
    // first one. The loop then passes over the asking row's own pointer: if rows 3 and 9 share
    // block 40, a question from row 3 gives row 9.
    auto at = std::lower_bound(pointers.begin(), pointers.end(), MemoPointer{block, 0, 0});
    for (; at != pointers.end() && at->block == block; ++at)
        if (at->record != record || at->column != column)
            return &*at;
    return nullptr;
}

// Keeps the text for the caller who later asks what was wrong, and returns the code so that it can
// stand in a return statement.
int CXbTableFile::Damaged(const std::string& reason)
{
    m_damage = reason;
    return kXbErrData;
}

int CXbTableFile::DamagedFlag(uint32_t record, uint8_t flag)
{
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", flag);
    return Damaged("The data file " + m_path + " is damaged: row " + std::to_string(record) + " (at byte " +
                   std::to_string(m_header.RowOffset(record)) + ") begins with the byte " + byte +
                   ", where only a deletion flag (' ' live, '*' deleted) may stand.");
}

// A broken table refuses changes because its files could not be put back or attached again, so its
// state in memory may not match them.
int CXbTableFile::Refusal() const
{
    if (m_readOnly)
        return kXbErrReadOnly;
    return m_broken ? kXbErrWrite : kXbSuccess;
}

// The table must join the transaction before its first change, so that a commit or rollback of the
// transaction reaches it. Outside a transaction nothing is done here, and EndChange treats the
// change as a transaction of its own.
int CXbTableFile::BeginChange()
{
    if (const int refused = Refusal())
        return refused;
    if (m_context.IsActive())
        m_context.Join(this);
    return kXbSuccess;
}

// changed tells whether pages may already differ. In a transaction a failure after that dooms the
// whole of it, because one change cannot be undone alone; a failure before it leaves the
// transaction usable. Without a transaction the table is rolled back or committed at once, so a
// successful change can still return the error of its commit.
int CXbTableFile::EndChange(int result, bool changed)
{
    if (m_context.IsActive()) {
        if (result != kXbSuccess && changed)
            m_context.Doom(result);
        else if (result == kXbSuccess)
            m_context.SpillIfLarge();
        return result;
    }
    if (result != kXbSuccess) {
        if (changed)
            m_context.RollbackTables({this});
        return result;
    }
    return m_context.CommitTables({this}, false);
}

double CXbTableFile::KeyOfColumn(const std::vector<uint8_t>& row, size_t column) const
{
    const CXbColumn& info = m_header.columns[column];
    return xb::ParseNumber(reinterpret_cast<const char*>(row.data()) + info.offset, info.width);
}

double CXbTableFile::KeyOf(const std::vector<uint8_t>& row, const CXbOpenIndex& index, size_t tag) const
{
    return KeyOfColumn(row, index.tagColumns[tag]);
}

// Tries out a change without making it, so that a duplicate key or damage shows before anything is
// written. When row 7 goes from key 5 to 8, the entry (5, 7) must be found exactly. A search from
// (8, 0) then gives the first entry with key 8 or above: (8, 12) breaks a unique tag, while (9, 3)
// leaves the key free. Tags whose key stays the same are passed over.
int CXbTableFile::CheckKeysOf(CXbOpenIndex& index, const std::vector<uint8_t>& row,
                              const std::vector<uint8_t>* oldRow, uint32_t record)
{
    const std::vector<CXbTag>& tags = index.index.Tags();
    for (size_t t = 0; t < tags.size(); ++t) {
        const double key = KeyOf(row, index, t);
        CXbIndexEntry found;
        bool any = false;
        int result;
        if (oldRow != nullptr) {
            const CXbIndexEntry old{KeyOf(*oldRow, index, t), record};
            if (old.key == key)
                continue;
            // The entry the change removes must be there.
            if ((result = index.index.SeekAtLeast(t, old, false, found, any)) != kXbSuccess)
                return result;
            if (!any || !(found == old))
                return kXbErrData;
        }
        // The way to where the new entry goes; in a unique tag, nobody else there.
        if ((result = index.index.SeekAtLeast(t, CXbIndexEntry{key, 0}, false, found, any)) != kXbSuccess)
            return result;
        if (tags[t].unique && any && found.key == key && found.record != record)
            return kXbErrUnique;
    }
    return kXbSuccess;
}

int CXbTableFile::VerifyKeysSet(const std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow)
{
    // A unique key a change sets is looked for in the index: the index must
    // know every row that holds one, or the change would make a second. A
    // rebuild here is a change of its own, which the change's failure does
    // not undo.
    for (const auto& index : m_indexes) {
        const std::vector<CXbTag>& tags = index->index.Tags();
        for (size_t t = 0; t < tags.size(); ++t) {
            // A change that leaves the key of a tag as it was cannot make a duplicate there, so
            // that tag's check can wait.
            if (oldRow != nullptr && KeyOf(*oldRow, *index, t) == KeyOf(row, *index, t))
                continue;
            const int result = EnsureVerified(*index, t);
            if (result != kXbSuccess)
                return result;
        }
    }
    return kXbSuccess;
}

// repaired comes back true once a rebuild has begun to change pages. The caller must hand it to
// EndChange even when the check then fails, for instance on a duplicate key, or the rebuild's
// pages would stay pending. An index is rebuilt at most once; if the second check still finds
// damage, that is returned.
int CXbTableFile::CheckKeys(const std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow, uint32_t record,
                            bool& repaired)
{
    for (const auto& index : m_indexes) {
        int result = CheckKeysOf(*index, row, oldRow, record);
        if (result == kXbErrData) {
            // A damaged page, or an entry another program changed the key
            // of: the index is rebuilt from the rows as part of the change.
            bool changed = false;
            result = SetAsideAndRebuild(*index, "The index file " + index->path + " was at odds with its table",
                                        changed);
            repaired = repaired || changed;
            if (result != kXbSuccess)
                return result;
            result = CheckKeysOf(*index, row, oldRow, record);
        }
        if (result != kXbSuccess)
            return result;
    }
    return kXbSuccess;
}

// Runs after CheckKeys has passed for the same rows, so a failure here means damage or a write
// error and not a duplicate. The old entry goes before the new one is added, and a tag with an
// unchanged key is left alone. A failure midway leaves indexes half updated and relies on the
// caller's EndChange.
int CXbTableFile::UpdateKeys(const std::vector<uint8_t>* oldRow, const std::vector<uint8_t>& row, uint32_t record)
{
    for (const auto& index : m_indexes) {
        auto failed = [&](int result) {
            return result == kXbErrData ? Damaged("The index file " + index->path + " holds a damaged page.") : result;
        };
        for (size_t t = 0; t < index->index.Tags().size(); ++t) {
            const double key = KeyOf(row, *index, t);
            int result;
            if (oldRow != nullptr) {
                const double oldKey = KeyOf(*oldRow, *index, t);
                if (oldKey == key)
                    continue;
                if ((result = index->index.Remove(t, CXbIndexEntry{oldKey, record})) != kXbSuccess)
                    return failed(result);
            }
            ++m_keyChanges;
            if ((result = index->index.Insert(t, CXbIndexEntry{key, record})) != kXbSuccess)
                return failed(result);
        }
    }
    return kXbSuccess;
}

// Puts the block of each written memo into row, so it has to run before the row itself is written.
// Entries for columns that are no memo columns are ignored. Empty bytes are accepted without a
// memo file, but text without one is an error.
int CXbTableFile::WriteMemos(std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow, const MemoChanges& memos)
{
    for (const auto& [column, bytes] : memos) {
        if (column >= m_header.columns.size() || m_header.columns[column].type != 'M')
            continue;
        const uint32_t offset = m_header.columns[column].offset;
        const uint32_t oldBlock = oldRow != nullptr ? xb::GetLE32(oldRow->data() + offset) : 0;
        uint32_t block = 0;
        if (!bytes.empty() && !m_memo.IsAttached())
            return kXbErrData;
        const int result = m_memo.Write(bytes, oldBlock, block);
        if (result != kXbSuccess)
            return result;
        xb::PutLE32(row.data() + offset, block);
    }
    return kXbSuccess;
}

// Replaces an existing row. The old row is read first because its keys tell which index entries
// must go and its pointers where the old memos lie. VerifyKeysSet comes before BeginChange because
// a repair it makes begins and ends a change of its own. After CheckKeys, pages may be changed, so
// the failures that follow pass true to EndChange.
int CXbTableFile::WriteRow(uint32_t record, std::vector<uint8_t>& row, const MemoChanges& memos)
{
    if (const int refused = Refusal())
        return refused;
    std::vector<uint8_t> old;
    int result = ReadRow(record, old);
    if (result == kXbSuccess && row.size() != m_header.recordLength)
        result = kXbErrParameter;
    if (result == kXbSuccess)
        result = VerifyKeysSet(row, &old);
    if (result != kXbSuccess || (result = BeginChange()) != kXbSuccess)
        return result;
    bool repaired = false;
    if ((result = CheckKeys(row, &old, record, repaired)) != kXbSuccess)
        return EndChange(result, repaired);
    if ((result = WriteMemos(row, &old, memos)) != kXbSuccess)
        return EndChange(result, true);
    if (!m_data.Write(m_header.RowOffset(record), row.data(), m_header.recordLength))
        return EndChange(kXbErrWrite, true);
    return EndChange(UpdateKeys(&old, row, record), true);
}

// The new row takes the place of the end mark, and the mark is written again behind it. record is
// set only after the keys are in; the caller should use it only when the result is success, as the
// commit in EndChange can still fail.
int CXbTableFile::AppendRow(std::vector<uint8_t>& row, const MemoChanges& memos, uint32_t& record)
{
    if (const int refused = Refusal())
        return refused;
    if (row.size() != m_header.recordLength)
        return kXbErrParameter;
    int result = VerifyKeysSet(row, nullptr);
    if (result != kXbSuccess || (result = BeginChange()) != kXbSuccess)
        return result;
    const uint32_t next = m_header.recordCount + 1;
    // The file must have room for the row and the end mark after it, hence the offset of the row
    // after next plus 1. next is 0 when the count was at its largest value and wrapped.
    if (m_header.RowOffset(next + 1) + 1 > xb::kMaxFileLength || next == 0)
        return EndChange(kXbErrFull, false);
    bool repaired = false;
    if ((result = CheckKeys(row, nullptr, next, repaired)) != kXbSuccess)
        return EndChange(result, repaired);
    if ((result = WriteMemos(row, nullptr, memos)) != kXbSuccess)
        return EndChange(result, true);
    const uint8_t end = CXbDbfHeader::kEndOfFile;
    if (!m_data.Write(m_header.RowOffset(next), row.data(), m_header.recordLength) ||
        !m_data.Write(m_header.RowOffset(next + 1), &end, 1))
        return EndChange(kXbErrWrite, true);
    // From here the count is ahead of the header bytes in the file, which PrepareCommit writes. If
    // a later step fails, the rollback reads the header again and so restores the old count.
    m_header.recordCount = next;
    if ((result = UpdateKeys(nullptr, row, next)) != kXbSuccess)
        return EndChange(result, true);
    record = next;
    return EndChange(kXbSuccess, true);
}

// The date is taken in UTC. struct tm counts years from 1900 and months from 0, so a tm_year of
// 124 and a tm_mon of 0 become 2024 and 1.
void CXbTableFile::StampUpdated(CXbDbfHeader& header)
{
    const time_t now = KRClockNow();
    struct tm gmt {};
    gmtime_r(&now, &gmt);
    header.SetUpdated(gmt.tm_year + 1900, gmt.tm_mon + 1, gmt.tm_mday);
}

bool CXbTableFile::HasChanges() const
{
    // A read-only table's pages may hold a played-back journal: a view,
    // never written.
    if (m_readOnly)
        return false;
    // Dirty pages alone do not tell: after a large transaction has been spilled they are gone from
    // memory, but the files already hold changes that are not committed.
    if (m_wroteToDisk || m_journal.IsWritten() || m_journal.HasPending() || m_data.HasChanges() ||
        m_memoData.HasChanges())
        return true;
    for (const auto& index : m_indexes)
        if (index->file.HasChanges())
            return true;
    return false;
}

// The data file comes first, then the memo file if it is open, then the indexes as they were
// opened. The pointers are borrowed and end with the index or the table, so the list is made anew
// for each use.
std::vector<CXbPagedFile*> CXbTableFile::Files()
{
    std::vector<CXbPagedFile*> files{&m_data};
    if (m_memoData.IsOpen())
        files.push_back(&m_memoData);
    for (const auto& index : m_indexes)
        files.push_back(&index->file);
    return files;
}

size_t CXbTableFile::DirtyBytes() const
{
    size_t bytes = m_data.DirtyBytes() + m_memoData.DirtyBytes();
    for (const auto& index : m_indexes)
        bytes += index->file.DirtyBytes();
    return bytes;
}

// Has to run before WriteChanges, as it makes the last changes of the transaction itself. The same
// raised change counter and the row count go into the table's header and into each open index.
// OpenIndex compares them later: an index that was not open for this commit keeps the old counter
// and is then rebuilt. The other header bytes, the column descriptions, are not written.
int CXbTableFile::PrepareCommit()
{
    ++m_header.changeCounter;
    StampUpdated(m_header);
    uint8_t fixed[CXbDbfHeader::kFixedSize];
    m_header.EncodeFixed(fixed);
    if (!m_data.Write(0, fixed, sizeof fixed))
        return kXbErrWrite;
    for (const auto& index : m_indexes) {
        index->index.SetDataState(m_header.changeCounter, m_header.recordCount);
        const int result = index->index.Seal();
        if (result != kXbSuccess)
            return result;
    }
    return kXbSuccess;
}

bool CXbTableFile::WriteChanges(std::string& error)
{
    for (CXbPagedFile* file : Files()) {
        if (!file->HasChanges())
            continue;
        // Set before the write, because a write that fails halfway has changed the file too, and
        // Rollback must then play the journal back instead of merely dropping pages.
        m_wroteToDisk = true;
        if (!file->WriteDirty()) {
            error = "Could not write " + file->Path() + ": " + file->Error();
            return false;
        }
    }
    return true;
}

bool CXbTableFile::SyncChanges(std::string& error)
{
    for (CXbPagedFile* file : Files()) {
        if (!file->Sync()) {
            error = "Could not sync " + file->Path() + ": " + file->Error();
            return false;
        }
    }
    return true;
}

// The paged files forget which pages were journaled, so the next change of a page records its
// bytes afresh. Runs once the changes are to stay, since the journal is finished here as well.
void CXbTableFile::EndTransaction()
{
    for (CXbPagedFile* file : Files())
        file->EndTransaction();
    m_journal.Finish();
    m_wroteToDisk = false;
    m_joined = false;
}

// Brings what is held in memory back in line with files that have been put back or replaced.
// Forget comes before Attach so that nothing read from the old pages of an index lives on. On
// failure some parts may be attached and others not, and both Rollback and Rewrite then set
// m_broken.
bool CXbTableFile::Reattach(std::string& error)
{
    if (ReadHeader(error) != kXbSuccess)
        return false;
    if (m_header.HasMemo() && (!m_memoData.IsOpen() || m_memo.Attach(&m_memoData, error) != kXbSuccess))
        return false;
    for (const auto& index : m_indexes) {
        index->index.Forget();
        if (index->index.Attach(&index->file, error) != kXbSuccess)
            return false;
    }
    return true;
}

// If nothing reached a file, dropping the dirty pages is enough. Otherwise the journal is played
// back onto the disk files first, and the page caches are emptied afterwards because the playback
// went past them. The header, memo file and indexes are then read again. When playback or
// rereading fails the table becomes broken.
bool CXbTableFile::Rollback(std::string& error)
{
    bool restored = true;
    if (m_wroteToDisk) {
        // Every page that reached a file has its before-image in the journal.
        restored = CXbJournal::Restore(m_journal.Path(), *this, true, error) == kXbSuccess;
        m_restoreFiles.clear();
    }
    ++m_rollbacks;
    // An index whose pages go back may hold again what a check or a
    // rebuild in the transaction had set right.
    ++m_keyChanges;
    for (const auto& index : m_indexes)
        if (m_wroteToDisk || index->file.HasChanges())
            index->verified.assign(index->verified.size(), 0);
    for (CXbPagedFile* file : Files()) {
        file->DiscardChanges();
        file->Refresh();
        file->EndTransaction();
    }
    // After a failed playback the journal is abandoned and not finished, as it still holds what is
    // needed to put the files back.
    if (restored)
        m_journal.Finish();
    else
        m_journal.Abandon();
    m_wroteToDisk = false;
    m_joined = false;
    if (!restored || !Reattach(error)) {
        m_broken = true;
        return false;
    }
    return true;
}

CXbPagedFile* CXbTableFile::FileNamed(const std::string& name)
{
    if (name == xb::BaseName(m_path))
        return &m_data;
    if (name == xb::BaseName(m_memoPath))
        return m_memoData.IsOpen() ? &m_memoData : nullptr;
    for (const auto& index : m_indexes)
        if (name == xb::BaseName(index->path))
            return &index->file;
    return nullptr;
}

// Playback in Open runs before any index is open, so an index file named by the journal is opened
// here for the purpose. It is kept in m_restoreFiles, which lets further pieces of the same file
// reuse the handle and lets FinishRestore sync it. Whoever starts a playback clears that map
// afterwards.
CXbDiskFile* CXbTableFile::DiskFileNamed(const std::string& name)
{
    CXbPagedFile* open = FileNamed(name);
    if (open != nullptr && open->Disk().IsOpen())
        return &open->Disk();
    if (!IsTableFileName(name))
        return nullptr;
    auto known = m_restoreFiles.find(name);
    if (known != m_restoreFiles.end())
        return known->second.get();
    const std::string path = xb::DirectoryOf(m_path) + "/" + name;
    if (!xb::IsRegularFile(path))
        return nullptr;
    auto file = std::make_unique<CXbDiskFile>();
    if (!file->OpenExisting(path, true))
        return nullptr;
    return (m_restoreFiles[name] = std::move(file)).get();
}

bool CXbTableFile::IsTableFileName(const std::string& name) const
{
    // Besides the table's own files a journal reaches only index files.
    if (name == xb::BaseName(m_path) || name == xb::BaseName(m_memoPath))
        return true;
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".KRI") == 0;
}

bool CXbTableFile::Restorable(const std::string& name, CXbDiskFile*& file)
{
    file = DiskFileNamed(name);
    if (file != nullptr)
        return true;
    // A file the journal names that is no file of this table, or no longer
    // exists, is passed over; one that exists but cannot be opened stops the
    // playback.
    return !IsTableFileName(name) || !xb::PathExists(xb::DirectoryOf(m_path) + "/" + name);
}

// While a read-only table is opened, the old bytes go into its pages in memory. Its indexes are
// not open then, so pieces for them are passed over and m_indexesUntrusted makes OpenIndex build
// them from the rows. In the other case the bytes go straight to the disk file, and the caller has
// to refresh the paged file.
bool CXbTableFile::RestoreBytes(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length)
{
    if (m_restoring) {
        CXbPagedFile* file = FileNamed(name);
        return file == nullptr || file->Write(offset, bytes, length);
    }
    CXbDiskFile* file = nullptr;
    if (!Restorable(name, file))
        return false;
    return file == nullptr || file->WriteAt(offset, bytes, length);
}

bool CXbTableFile::RestoreLength(const std::string& name, uint32_t length)
{
    if (m_restoring) {
        CXbPagedFile* file = FileNamed(name);
        if (file != nullptr)
            file->SetLength(length);
        return true;
    }
    // A journal only ever cuts a file back: the lengths it records are
    // those before the transaction, which never made a file shorter.
    CXbDiskFile* file = nullptr;
    if (!Restorable(name, file))
        return false;
    return file == nullptr || file->Size() <= length || file->Truncate(length);
}

// A failed sync does not end the loops, so the remaining files are still synced. The result is
// false if one of them failed, and success must not be assumed before this has run.
bool CXbTableFile::FinishRestore()
{
    if (m_restoring)
        return true;
    bool ok = true;
    for (CXbPagedFile* file : Files())
        if (file->Disk().IsOpen() && !file->Disk().Sync())
            ok = false;
    for (auto& [name, file] : m_restoreFiles)
        if (!file->Sync())
            ok = false;
    return ok;
}

// Holds the whole table in memory, deleted rows included, with row n at place n - 1. The first row
// that cannot be read or has a wrong flag ends it and leaves the rows after it empty.
int CXbTableFile::ReadAllRows(std::vector<std::vector<uint8_t>>& rows)
{
    rows.assign(m_header.recordCount, {});
    for (uint32_t record = 1; record <= m_header.recordCount; ++record) {
        const int result = ReadRow(record, rows[record - 1]);
        if (result != kXbSuccess)
            return result;
    }
    return kXbSuccess;
}

// Makes the image of an index file from rows in memory and writes nothing. A row's place plus 1
// becomes its record number. After sorting, equal keys stand side by side, so comparing neighbours
// finds duplicates. numbers serves Pack: if rows 2 and 5 are the live ones, they get the places 1
// and 2 in the index, but a message about them should say 2 and 5.
int CXbTableFile::BuildIndexBytes(const std::vector<CXbTag>& tags, const std::vector<size_t>& columns,
                                  const std::vector<std::vector<uint8_t>>& rows, uint32_t changeCounter,
                                  uint32_t minPages, std::string& bytes, std::string& twice,
                                  const std::vector<uint32_t>* numbers)
{
    std::vector<std::vector<CXbIndexEntry>> entries(tags.size());
    for (size_t t = 0; t < tags.size(); ++t) {
        entries[t].reserve(rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
            entries[t].push_back(CXbIndexEntry{KeyOfColumn(rows[r], columns[t]), static_cast<uint32_t>(r + 1)});
        std::sort(entries[t].begin(), entries[t].end());
        if (!tags[t].unique)
            continue;
        for (size_t e = 1; e < entries[t].size(); ++e) {
            if (entries[t][e].key != entries[t][e - 1].key)
                continue;
            auto number = [numbers](uint32_t place) {
                return std::to_string(numbers != nullptr ? (*numbers)[place - 1] : place);
            };
            char key[40];
            std::snprintf(key, sizeof key, "%.17g", entries[t][e].key);
            twice = "rows " + number(entries[t][e - 1].record) + " and " + number(entries[t][e].record) + " of " +
                    m_path + " both hold the key " + key + " in its unique tag " + tags[t].name;
            return kXbErrUnique;
        }
    }
    bytes = CXbIndexFile::Build(tags, entries, changeCounter, static_cast<uint32_t>(rows.size()), minPages);
    return kXbSuccess;
}

// Replaces whole files with nothing pending, as CheckRewrite ensures. It keeps old and new
// contents in memory, puts the old ones in the journal and flushes it before the first file is
// overwritten. The change counts once MarkCommitted succeeds; up to there a failure plays the old
// contents back. The files must have had SetJournal called, as the journal knows them by that
// name.
int CXbTableFile::Rewrite(const std::vector<std::pair<CXbPagedFile*, std::string>>& files, std::string& error)
{
    // The old contents go to the journal first: from here on a failure or
    // a crash puts them back.
    for (const auto& [file, bytes] : files) {
        std::string old;
        if (!ReadWhole(*file, old)) {
            m_journal.Finish();
            error = "Could not read " + file->Path();
            return kXbErrRead;
        }
        m_journal.NoteWholeFile(file->JournalName(), old);
    }
    if (!m_journal.Flush(error)) {
        m_journal.Finish();
        return kXbErrWrite;
    }
    bool ok = true;
    for (const auto& [file, bytes] : files) {
        if (!file->Overwrite(bytes)) {
            error = "Could not rewrite " + file->Path() + ": " + file->Error();
            ok = false;
            break;
        }
    }
    std::string ignored;
    ++m_keyChanges;
    // A mark whose writing failed may still be in the journal, so it is taken back before the old
    // contents are played back from it.
    if (ok && !m_journal.MarkCommitted(true, error)) {
        m_journal.UnmarkCommitted(ignored);
        ok = false;
    }
    if (ok) {
        m_journal.Finish();
        if (!Reattach(error)) {
            m_broken = true;
            return kXbErrData;
        }
        return kXbSuccess;
    }
    // The first error stays in error, and what playback or reattaching report is set aside. Even
    // when the old contents are back, the result is a write error: the rewrite did not happen.
    std::string reason;
    const bool restored = CXbJournal::Restore(m_journal.Path(), *this, true, reason) == kXbSuccess;
    m_restoreFiles.clear();
    for (const auto& index : m_indexes)
        index->verified.assign(index->verified.size(), 0);
    for (CXbPagedFile* file : Files())
        file->Refresh();
    if (restored) {
        m_journal.Finish();
    } else {
        m_journal.Abandon();
        m_broken = true;
    }
    if (restored && !Reattach(ignored))
        m_broken = true;
    return kXbErrWrite;
}

// A rewrite takes the contents of the files as they are and uses the journal for itself, so it
// cannot be mixed with a transaction this table has joined or with changes not yet committed.
int CXbTableFile::CheckRewrite() const
{
    if (m_readOnly)
        return kXbErrReadOnly;
    if (m_broken)
        return kXbErrWrite;
    if (m_joined || HasChanges())
        return kXbErrTransaction;
    return kXbSuccess;
}

std::string CXbTableFile::DataBytes(const CXbDbfHeader& header, const std::vector<std::vector<uint8_t>>& rows)
{
    std::string data = header.Encode();
    data.reserve(header.FileLength());
    for (const auto& row : rows)
        data.append(reinterpret_cast<const char*>(row.data()), row.size());
    data += static_cast<char>(CXbDbfHeader::kEndOfFile);
    return data;
}

// Reads about 256 KB at a time: with rows of 100 bytes, 2621 rows a piece, and with a longer row
// than that, one. visit gets deleted rows too, and its pointer is good only during the call. When
// visit returns false the scan ends with success, so the visitor has to remember why it stopped.
int CXbTableFile::ForEachRow(const std::function<bool(const uint8_t* row)>& visit)
{
    // A stretch of whole rows at a time; the deletion flag checked.
    const uint32_t length = m_header.recordLength;
    const uint32_t perPiece = std::max<uint32_t>(1, (256 * 1024) / length);
    std::vector<uint8_t> piece;
    for (uint32_t first = 1; first <= m_header.recordCount; first += perPiece) {
        const uint32_t count = std::min(perPiece, m_header.recordCount - first + 1);
        piece.resize(static_cast<size_t>(count) * length);
        if (!m_data.Read(m_header.RowOffset(first), piece.data(), static_cast<uint32_t>(piece.size())))
            return kXbErrRead;
        for (uint32_t r = 0; r < count; ++r) {
            const uint8_t* row = piece.data() + static_cast<size_t>(r) * length;
            if (row[0] != ' ' && row[0] != '*')
                return DamagedFlag(first + r, row[0]);
            if (!visit(row))
                return kXbSuccess;
        }
    }
    return kXbSuccess;
}

int CXbTableFile::HasDeletedRows(bool& any)
{
    // Rows written in order point at their memos in order: while they do,
    // the memo check of MemoHasUnusedBlocks is made along, and kept when no
    // row is deleted, so that a memo compress after the pack needs no scan.
    any = false;
    m_memoCheck.known = false;
    std::optional<CMemoChain> chain;
    if (m_header.HasMemo())
        chain.emplace(m_memo, m_header.columns);
    bool inOrder = chain.has_value();
    const int result = ForEachRow([&](const uint8_t* row) {
        // Sets any and returns false at the first deleted row, which ends the scan: one is enough
        // for the answer.
        if (row[0] == '*')
            return !(any = true);
        inOrder = inOrder && chain->Take(row);
        return true;
    });
    // The versions of both files are kept with the result, so a later write to the rows or the
    // memos makes it void without anyone having to clear it.
    if (result == kXbSuccess && !any && inOrder)
        m_memoCheck = MemoCheck{true, chain->Unused(m_memoData.Length()), m_data.Version(), m_memoData.Version()};
    return result;
}

// Removes deleted rows by writing the data file and the open indexes anew; without a deleted row
// it does nothing. The memo file is left alone: the kept rows still point at the right blocks, and
// memos of removed rows stay as waste until MemoCompress. The raised counter goes into the new
// header and the new indexes alike, and m_header takes it over when Rewrite reattaches the files.
int CXbTableFile::Pack(std::string& error)
{
    int result = CheckRewrite();
    if (result != kXbSuccess)
        return result;
    bool deleted = false;
    if ((result = HasDeletedRows(deleted)) != kXbSuccess || !deleted)
        return result;
    std::vector<std::vector<uint8_t>> rows;
    if ((result = ReadAllRows(rows)) != kXbSuccess)
        return result;
    // The live rows, with the numbers they have now (for what is reported).
    std::vector<uint32_t> numbers;
    size_t kept = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == '*')
            continue;
        numbers.push_back(static_cast<uint32_t>(r + 1));
        // A row that stays in its place is not moved, since moving a vector onto itself may leave
        // it empty.
        if (kept != r)
            rows[kept] = std::move(rows[r]);
        ++kept;
    }
    rows.resize(kept);
    CXbDbfHeader header = m_header;
    header.recordCount = static_cast<uint32_t>(rows.size());
    ++header.changeCounter;
    StampUpdated(header);
    std::vector<std::pair<CXbPagedFile*, std::string>> files;
    files.emplace_back(&m_data, DataBytes(header, rows));
    for (const auto& index : m_indexes) {
        std::string bytes, twice;
        if ((result = BuildIndexBytes(index->index.Tags(), index->tagColumns, rows, header.changeCounter, 0, bytes,
                                      twice, &numbers)) != kXbSuccess) {
            error = "The live rows of " + m_path + " hold a key twice in a unique tag of " + index->path + ": " +
                    twice + ".";
            return Damaged(error);
        }
        files.emplace_back(&index->file, std::move(bytes));
    }
    // The indexes were just built from the rows and checked for duplicates, so their tags need no
    // further verification.
    if ((result = Rewrite(files, error)) == kXbSuccess)
        for (const auto& index : m_indexes)
            index->verified.assign(index->index.Tags().size(), 1);
    return result;
}

int CXbTableFile::MemoHasUnusedBlocks(bool& any)
{
    // The memos are followed as the rows point at them; only when they are
    // not in order are the pointers gathered and sorted first.
    any = true;
    CMemoChain chain(m_memo, m_header.columns);
    bool inOrder = true;
    int result = ForEachRow([&](const uint8_t* row) { return (inOrder = chain.Take(row)); });
    if (result != kXbSuccess)
        return result;
    if (!inOrder) {
        std::vector<uint32_t> blocks;
        if ((result = ForEachRow([&](const uint8_t* row) {
                 CMemoChain::Pointers(m_header.columns, row, [&blocks](uint32_t block) {
                     blocks.push_back(block);
                     return true;
                 });
                 return true;
             })) != kXbSuccess)
            return result;
        std::sort(blocks.begin(), blocks.end());
        // The first pass moved the chain forward before it failed, so the sorted blocks need one
        // that starts at the first block again.
        chain = CMemoChain(m_memo, m_header.columns);
        for (uint32_t block : blocks)
            if (!chain.Follows(block))
                return kXbSuccess;  // a gap, a memo pointed at twice, or one the full pass reports
    }
    any = chain.Unused(m_memoData.Length());
    return kXbSuccess;
}

// Reads every memo, deleted rows' memos included, and lays them out anew in row and column order.
// memos, places and blocks run in parallel: entry m is one memo, the row and offset that point at
// it, and its new block. A memo that cannot be read stops the work before anything is written.
int CXbTableFile::MemoCompress(std::string& error)
{
    int result = CheckRewrite();
    if (result != kXbSuccess || !m_header.HasMemo())
        return result;
    bool unused = true;
    // The result HasDeletedRows kept is used if neither file has changed since, which saves a scan
    // after Pack found nothing to remove. If the check made here fails, the full pass below goes
    // ahead and reports the damage.
    if (m_memoCheck.known && m_memoCheck.rowsVersion == m_data.Version() &&
        m_memoCheck.memoVersion == m_memoData.Version()) {
        if (!m_memoCheck.unused)
            return kXbSuccess;
    } else if (MemoHasUnusedBlocks(unused) == kXbSuccess && !unused) {
        return kXbSuccess;
    }
    std::vector<std::vector<uint8_t>> rows;
    if ((result = ReadAllRows(rows)) != kXbSuccess)
        return result;
    std::vector<std::string> memos;
    std::vector<std::pair<size_t, uint32_t>> places;  // row, column offset of each memo
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < m_header.columns.size(); ++c) {
            if (m_header.columns[c].type != 'M')
                continue;
            std::string memo;
            if ((result = ReadMemo(rows[r], static_cast<uint32_t>(r + 1), c, memo)) != kXbSuccess) {
                error = m_damage;
                return result;
            }
            memos.push_back(std::move(memo));
            places.emplace_back(r, m_header.columns[c].offset);
        }
    }
    std::vector<uint32_t> blocks;
    std::string memoBytes = CXbMemoFile::Compose(memos, blocks);
    for (size_t m = 0; m < places.size(); ++m)
        xb::PutLE32(rows[places[m].first].data() + places[m].second, blocks[m]);
    std::vector<std::pair<CXbPagedFile*, std::string>> files;
    files.emplace_back(&m_memoData, std::move(memoBytes));
    // The header goes out with its change counter as it was. Row numbers and keys do not change,
    // so the indexes still match and must not look out of date to OpenIndex.
    files.emplace_back(&m_data, DataBytes(m_header, rows));
    return Rewrite(files, error);
}

// The list ends at an entry without a name. Names and columns are compared in capitals; a name has
// 1 to 10 characters and may occur once. out and columns stay parallel, so columns[t] is the place
// of tag t's column in the header. On an error both may be partly filled.
int CXbTableFile::ParseTags(const TAG4INFO* tags, std::vector<CXbTag>& out, std::vector<size_t>& columns,
                            std::string& error) const
{
    out.clear();
    columns.clear();
    for (const TAG4INFO* info = tags; info != nullptr && info->name != nullptr; ++info) {
        CXbTag tag;
        tag.name = Upper(info->name);
        tag.column = Upper(info->expression);
        tag.unique = info->unique == kXbErrUnique;
        const int column = m_header.FindColumn(tag.column.c_str());
        bool duplicate = false;
        for (const CXbTag& other : out)
            duplicate = duplicate || other.name == tag.name;
        if (tag.name.empty() || tag.name.size() > 10 || duplicate || out.size() == CXbIndexFile::kMaxTags) {
            error = "The tag name " + tag.name + " is not valid.";
            return kXbErrParameter;
        }
        if (column < 0 || m_header.columns[column].type != 'N' || (info->filter != nullptr && *info->filter) ||
            (info->unique != 0 && info->unique != kXbErrUnique) || info->descending != 0) {
            error = "The tag " + tag.name + " is not one ascending key over a numeric column.";
            return kXbErrUnsupported;
        }
        out.push_back(tag);
        columns.push_back(static_cast<size_t>(column));
    }
    if (out.empty()) {
        error = "No tag information was given.";
        return kXbErrParameter;
    }
    return kXbSuccess;
}

// The index must lie in the table's directory because the journal names files without a directory
// and playback looks for them beside the table. The rows are read and checked for duplicates
// before the target is replaced, so a failure there leaves an old file as it was. out points at an
// object the table owns, which lives until CloseIndex or Close.
int CXbTableFile::CreateIndex(const std::string& path, const TAG4INFO* tags, bool replace, CXbOpenIndex*& out,
                              std::string& error)
{
    out = nullptr;
    int result = CheckRewrite();
    if (result != kXbSuccess)
        return result;
    const std::string target = AbsolutePath(path);
    if (xb::DirectoryOf(target) != xb::DirectoryOf(m_path)) {
        error = "The index file " + target + " must lie beside its data file.";
        return kXbErrParameter;
    }
    if (xb::PathExists(target) && (!replace || !xb::IsRegularFile(target))) {
        error = "The file " + target + " exists already.";
        return kXbErrCreate;
    }
    auto index = std::make_unique<CXbOpenIndex>();
    index->path = target;
    std::vector<CXbTag> tagList;
    if ((result = ParseTags(tags, tagList, index->tagColumns, error)) != kXbSuccess)
        return result;
    std::vector<std::vector<uint8_t>> rows;
    if ((result = ReadAllRows(rows)) != kXbSuccess) {
        error = m_damage;
        return result;
    }
    std::string bytes, twice;
    result = BuildIndexBytes(tagList, index->tagColumns, rows, m_header.changeCounter, 0, bytes, twice);
    if (result != kXbSuccess) {
        error = "The rows hold duplicate keys for a unique tag: " + twice + ".";
        return result;
    }
    RemoveLeftovers(xb::BaseName(target));
    if (!xb::ReplaceFile(target, bytes, error))
        return kXbErrCreate;
    if (!index->file.Open(target, true) || index->index.Attach(&index->file, error) != kXbSuccess) {
        error = "Could not open the new index file " + target;
        return kXbErrOpen;
    }
    index->file.SetJournal(&m_journal, xb::BaseName(target));
    index->verified.assign(tagList.size(), 1);
    out = index.get();
    m_indexes.push_back(std::move(index));
    ++m_keyChanges;
    return kXbSuccess;
}

// Accepts an index whose columns, change counter and row count agree with the table, and builds
// another from the rows where they do not. Both writable and read-only tables get a usable index
// this way, but a read-only one keeps the new pages in memory. The scan needs rows without pending
// changes, hence the early refusal. The index joins m_indexes only when everything has succeeded.
int CXbTableFile::OpenIndex(const std::string& path, const TAG4INFO* tags, CXbOpenIndex*& out, std::string& error)
{
    out = nullptr;
    if (m_broken)
        return kXbErrRead;
    if (m_joined || HasChanges())
        return kXbErrTransaction;
    const std::string target = AbsolutePath(path);
    if (xb::DirectoryOf(target) != xb::DirectoryOf(m_path)) {
        error = "The index file " + target + " must lie beside its data file.";
        return kXbErrParameter;
    }
    if (!xb::PathExists(target)) {
        error = "The index file " + target + " does not exist.";
        return kXbErrNotFound;
    }
    if (!xb::IsRegularFile(target)) {
        error = target + " is not a regular file.";
        return kXbErrOpen;
    }
    if (!m_readOnly)
        RemoveLeftovers(xb::BaseName(target));
    auto index = std::make_unique<CXbOpenIndex>();
    index->path = target;
    if (!index->file.Open(target, !m_readOnly)) {
        error = "Could not open the index file " + target + ": " + index->file.Error();
        return kXbErrOpen;
    }
    // A sound header whose file is cut or grown is rebuilt like a stale one.
    // Without a sound header the file is not one of ours: with the tags the
    // caller made it with, it is set aside and rebuilt.
    int result = index->index.Attach(&index->file, error);
    // Attach leaves the tags filled in when the header could be read and just the length is wrong,
    // and that tells the two cases apart. In the first case the file's own tags serve for the
    // rebuild; in the second the caller has to supply them.
    const bool lengthAtOdds = result != kXbSuccess && !index->index.Tags().empty();
    const bool foreign = result != kXbSuccess && !lengthAtOdds;
    std::vector<CXbTag> tagList = index->index.Tags();
    if (foreign) {
        if (tags == nullptr) {
            error = "The index file " + target + " is damaged: " + error;
            return result;
        }
        if ((result = ParseTags(tags, tagList, index->tagColumns, error)) != kXbSuccess)
            return result;
    }
    for (size_t t = 0; !foreign && t < tagList.size(); ++t) {
        const int column = m_header.FindColumn(tagList[t].column.c_str());
        if (column < 0 || m_header.columns[column].type != 'N') {
            error = "The index file " + target + " orders by a column its table does not have.";
            return kXbErrData;
        }
        index->tagColumns.push_back(static_cast<size_t>(column));
    }
    bool rebuilt = false;
    // An index with counter 41 beside a table with counter 42 missed a commit, so its entries may
    // be wrong even if its pages are sound. A different row count tells the same. After a playback
    // in memory the counters are no guide, so the index is built regardless.
    if (foreign || lengthAtOdds || m_indexesUntrusted || index->index.ChangeCounter() != m_header.changeCounter ||
        index->index.RecordCount() != m_header.recordCount) {
        std::vector<std::vector<uint8_t>> rows;
        std::string bytes, twice;
        if ((result = ReadAllRows(rows)) != kXbSuccess) {
            error = m_damage;
            return result;
        }
        if (BuildIndexBytes(tagList, index->tagColumns, rows, m_header.changeCounter, 0, bytes, twice) != kXbSuccess) {
            // The rows themselves are at odds with the index: a damaged table.
            error = "The index file " + target + " could not be rebuilt: " + twice + ".";
            return kXbErrData;
        }
        rebuilt = true;
        const std::string setAside = foreign ? target + ".bad" : std::string();
        // ReplaceFile puts another file at the path, so the paged file must be reopened to see it.
        // In both cases Attach has to run again on the new pages.
        if (m_readOnly) {
            index->file.OpenInMemory(bytes);
        } else if (!xb::ReplaceFile(target, bytes, error, setAside) || !index->file.Reopen()) {
            error = "The index file " + target + " could not be rebuilt: " + error;
            return kXbErrWrite;
        }
        if ((result = index->index.Attach(&index->file, error)) != kXbSuccess)
            return result;
        if (foreign && m_readOnly)
            LogWarning("The index file " + target + " is not one this program reads; it was rebuilt from its table in memory.");
        else if (foreign)
            LogWarning("The index file " + target + " is not one this program reads; it was set aside as " + setAside +
                       " and rebuilt from its table.");
        else if (!m_indexesUntrusted)
            LogWarning("The index file " + target + " did not match its data file and was rebuilt.");
    }
    if (!m_readOnly)
        index->file.SetJournal(&m_journal, xb::BaseName(target));
    // An index just built from the rows is known to be right. One taken as found is not, so a
    // change that sets a unique key checks it first.
    index->verified.assign(tagList.size(), rebuilt ? 1 : 0);
    out = index.get();
    m_indexes.push_back(std::move(index));
    ++m_keyChanges;
    return kXbSuccess;
}

// Destroys the object, so the caller's pointer is dead afterwards. A pointer that is not in the
// list removes nothing.
void CXbTableFile::CloseIndex(CXbOpenIndex* index)
{
    ++m_keyChanges;
    m_indexes.erase(std::remove_if(m_indexes.begin(), m_indexes.end(),
                                   [index](const std::unique_ptr<CXbOpenIndex>& open) { return open.get() == index; }),
                    m_indexes.end());
}

int CXbTableFile::SetAsideAndRebuild(CXbOpenIndex& index, const std::string& why, bool& changed)
{
    // The new pages are written over the old ones as changes of the table
    // (their old bytes go to the journal), never shorter than the old file;
    // the old file stays beside it for whoever looks into how it came apart.
    changed = false;
    std::vector<std::vector<uint8_t>> rows;
    int result = ReadAllRows(rows);
    if (result != kXbSuccess)
        return result;
    std::string bytes, twice;
    // Passing the old length in pages makes the new image at least as long, so writing it over the
    // old pages leaves no old page behind its end.
    const uint32_t pages = static_cast<uint32_t>(index.file.Length() / CXbPagedFile::kPageSize);
    if (BuildIndexBytes(index.index.Tags(), index.tagColumns, rows, m_header.changeCounter, pages, bytes, twice) !=
        kXbSuccess)
        return Damaged(why + ", and it cannot be rebuilt: " + twice + ".");
    const std::string setAside = index.path + ".bad";
    std::string old, error;
    if (!ReadWhole(index.file, old) || !xb::ReplaceFile(setAside, old, error))
        return kXbErrWrite;
    // Set just before the first page can change. Failures above this line, such as duplicate keys
    // or a copy that could not be set aside, leave the table's pages as they were, and a running
    // transaction need not be doomed for them.
    changed = true;
    if (!index.file.Write(0, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return kXbErrWrite;
    index.index.Forget();
    if ((result = index.index.Attach(&index.file, error)) != kXbSuccess)
        return result;
    index.verified.assign(index.index.Tags().size(), 1);
    ++m_rebuilds;
    LogWarning(why + "; it was set aside as " + setAside + " and rebuilt from its table.");
    return kXbSuccess;
}

// The rebuild is a change like that of a row: it joins a running transaction or is committed by
// itself. A read-only table cannot be repaired, so there the reason is returned as damage.
int CXbTableFile::RepairIndex(CXbOpenIndex* index, const std::string& why)
{
    if (m_readOnly)
        return Damaged(why + ".");
    int result = BeginChange();
    if (result != kXbSuccess)
        return result;
    bool changed = false;
    result = SetAsideAndRebuild(*index, why, changed);
    return EndChange(result, changed);
}

// Walks the tag from its first entry to its last, comparing each key with the one in the row it
// names, and then asks for rows that had no entry. Success with a text in why means the check was
// made and the index failed it; other results mean the check could not be made. The first search
// starts at minus infinity and may match; the later ones must find an entry beyond the last.
int CXbTableFile::VerifyTag(CXbOpenIndex& index, size_t tag, std::string& why)
{
    why.clear();
    const CXbColumn& column = m_header.columns[index.tagColumns[tag]];
    CXbTagCheck check;
    check.Begin(m_header.recordCount, index.index.Tags()[tag].unique);
    std::vector<char> text(column.width);
    CXbIndexEntry from{-std::numeric_limits<double>::infinity(), 0};
    for (bool strict = false;; strict = true) {
        CXbIndexEntry entry;
        bool found = false;
        const int result = index.index.SeekAtLeast(tag, from, strict, entry, found);
        if (result == kXbErrData) {
            why = "The index file " + index.path + " held a damaged page or an entry naming no row";
            return kXbSuccess;
        }
        if (result != kXbSuccess)
            return result;
        if (!found)
            break;
        // Only the key's bytes of the row are read.
        double held = 0;
        // A record number outside the table must not be used to work out an offset. held then
        // stays 0, and Step gets the entry to judge.
        if (entry.record >= 1 && entry.record <= m_header.recordCount) {
            if (!m_data.Read(m_header.RowOffset(entry.record) + column.offset, text.data(), column.width))
                return kXbErrRead;
            held = xb::ParseNumber(text.data(), column.width);
        }
        if (!check.Step(entry, held)) {
            why = "The index file " + index.path + " is at odds with its table: " + check.Odds(entry, held);
            return kXbSuccess;
        }
        from = entry;
    }
    const std::string missing = check.Missing();
    if (!missing.empty())
        why = "The index file " + index.path + " is at odds with its table: " + missing;
    return kXbSuccess;
}

// Checks a unique tag against the rows once and remembers it until a rollback or a failed rewrite
// clears the mark. Tags that are not unique are passed over, since a missing entry there cannot
// lead to a duplicate. The mark is set only after a passed check or a successful repair, so a
// failure is tried again next time.
int CXbTableFile::EnsureVerified(CXbOpenIndex& index, size_t tag)
{
    if (m_readOnly || m_broken || tag >= index.verified.size() || index.verified[tag] != 0 ||
        !index.index.Tags()[tag].unique)
        return kXbSuccess;
    std::string why;
    int result = VerifyTag(index, tag, why);
    if (result == kXbSuccess && !why.empty())
        result = RepairIndex(&index, why);
    if (result == kXbSuccess)
        index.verified[tag] = 1;
    return result;
}

// For a caller that has checked the tag by other means, so that EnsureVerified does not walk it
// again. A tag number out of range is ignored.
void CXbTableFile::MarkVerified(CXbOpenIndex& index, size_t tag)
{
    if (tag < index.verified.size())
        index.verified[tag] = 1;
}

uint64_t code4rowsRead()
{
    return g_rowsRead.load();
}
