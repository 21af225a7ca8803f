// CXbTableFile (DATA4FILE): the files of one open table, its data file with
// the header, its memo file, its open index files and its journal, and
// every change made to them: rows written and appended (with their memos
// and index keys), pack, memo compress, and the part of a commit or
// rollback that concerns this table. Each change joins the context's
// transaction, or commits alone when none is active. The record buffer
// and cursor of the open table are DATA4's; this class knows rows by
// number only.
//
// Opening plays back a live journal (read-write), or shows the table as it
// was before the interrupted transaction without writing (read-only). A
// writing open also removes what a crash left behind: the spent journal,
// temporaries of the replace routine named after the table's files, and
// master journals no live journal names.
//
// Pack and memo compress rewrite their files where they stand, behind the
// whole old files in the journal, so that locks held on the data file (the
// table layer's ownership probe) stay on it; each does nothing when there
// is nothing to drop.
#pragma once

#include "XbDbfHeader.h"
#include "XbIndexFile.h"
#include "XbJournal.h"
#include "XbMemoFile.h"
#include "XbPagedFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CXbContext;
struct TAG4INFO;

// One index file open on a table.
struct CXbOpenIndex
{
    std::string path;
    CXbPagedFile file;
    CXbIndexFile index;
    std::vector<size_t> tagColumns;  // the column each tag orders by
    // Per tag: its entries were found to name each row once by the key the
    // row holds (a check before a seek, a checked walk that ended clean, a
    // rebuild); the kit's own changes keep that so.
    std::vector<uint8_t> verified;
};

class CXbTableFile : public CXbRestoreTarget
{
public:
    // New memo contents of the columns of one row.
    using MemoChanges = std::map<size_t, std::string>;

    explicit CXbTableFile(CXbContext& context);
    ~CXbTableFile() override;
    CXbTableFile(const CXbTableFile&) = delete;
    CXbTableFile& operator=(const CXbTableFile&) = delete;

    // Creates the files of a new table (the memo file first, the data file
    // last, each swapped in whole). 0 or an error code with the reason.
    static int Create(const std::string& path, const FIELD4INFO* columns, bool replace, std::string& error);
    int Open(const std::string& path, bool readOnly, std::string& error);
    void Close();

    const CXbDbfHeader& Header() const { return m_header; }
    uint32_t RecordCount() const { return m_header.recordCount; }
    bool IsReadOnly() const { return m_readOnly; }
    const std::string& Path() const { return m_path; }

    // The row's bytes (deletion flag first). 0, kXbErrData, kXbErrRead.
    int ReadRow(uint32_t record, std::vector<uint8_t>& row);
    // The bytes of count rows from first on, as stored (deletion flags not
    // checked): kXbErrParameter past the last row, kXbErrRead.
    int ReadRows(uint32_t first, uint32_t count, std::vector<uint8_t>& rows);
    // Changes whenever a row may have changed (see CXbPagedFile::Version).
    uint64_t RowsVersion() const { return m_data.Version(); }
    // The memo the M column of row (row number record) points at. A memo
    // that another row or column points at too is damage: the writer gives
    // every memo its own blocks, so one held twice reads as neither.
    int ReadMemo(const std::vector<uint8_t>& row, uint32_t record, size_t column, std::string& out);
    // The blocks the memo starting at block fills (0 for block 0):
    // kXbSuccess, or kXbErrData when no memo of the file starts there.
    int MemoBlocks(uint32_t block, uint32_t& blocks);
    // The memo file's block size and next free block; false without one.
    bool MemoGeometry(uint32_t& blockSize, uint32_t& nextFree) const;
    // What the last kXbErrData of a row, memo or index call was about: what
    // is damaged, where and why.
    const std::string& Damage() const { return m_damage; }
    // Keeps reason as the table's damage and gives kXbErrData.
    int Damaged(const std::string& reason);
    // Writes a row over an existing one / appends it as the last row. The
    // memo pointers in row are set from the memos written.
    int WriteRow(uint32_t record, std::vector<uint8_t>& row, const MemoChanges& memos);
    int AppendRow(std::vector<uint8_t>& row, const MemoChanges& memos, uint32_t& record);
    int Pack(std::string& error);
    int MemoCompress(std::string& error);

    // Index files. OpenIndex rebuilds a stale index; one that is not the
    // kit's (another program's under the same name) is set aside as
    // "<name>.bad" and rebuilt with tags, or reported without them.
    int CreateIndex(const std::string& path, const TAG4INFO* tags, bool replace, CXbOpenIndex*& out,
                    std::string& error);
    int OpenIndex(const std::string& path, const TAG4INFO* tags, CXbOpenIndex*& out, std::string& error);
    void CloseIndex(CXbOpenIndex* index);
    // Rebuilds an open index in which a damaged page was found, or that is
    // at odds with the rows (why says how), as one change of the table; the
    // old file is kept as "<index>.bad". kXbErrData on a read-only table.
    int RepairIndex(CXbOpenIndex* index, const std::string& why);
    // Before a seek on a table open for writing: a unique tag not verified
    // yet is checked against the rows once (CXbTagCheck), and rebuilt when
    // it is at odds with them, so that no change follows it into a row that
    // does not hold the key, or into one of two rows that hold it (then the
    // rebuild, and the call, fail with kXbErrData naming both rows).
    int EnsureVerified(CXbOpenIndex& index, size_t tag);
    void MarkVerified(CXbOpenIndex& index, size_t tag);
    // Count the changes of index entries made by writes, appends, packs,
    // rollbacks and opened or closed index files, and the rebuilds of
    // RepairIndex and CheckKeys: a checked walk ends with the first, and
    // goes on in the rebuilt index after the second.
    uint64_t KeyChanges() const { return m_keyChanges; }
    uint64_t Rebuilds() const { return m_rebuilds; }
    double KeyOf(const std::vector<uint8_t>& row, const CXbOpenIndex& index, size_t tag) const;
    double KeyOfColumn(const std::vector<uint8_t>& row, size_t column) const;

    // Transaction bookkeeping, driven by CXbContext.
    bool IsJoined() const { return m_joined; }
    void SetJoined(bool joined) { m_joined = joined; }
    bool HasChanges() const;
    bool IsBroken() const { return m_broken; }
    CXbJournal& Journal() { return m_journal; }
    std::vector<CXbPagedFile*> Files();
    size_t DirtyBytes() const;
    // Stamps the header and the index files and seals their pages.
    int PrepareCommit();
    // Writes the changed pages out (not synced) after the journal is.
    bool WriteChanges(std::string& error);
    bool SyncChanges(std::string& error);
    void EndTransaction();
    // Undoes the transaction's changes: from the journal when pages already
    // reached the disk. False (the table is then broken) when that fails.
    bool Rollback(std::string& error);
    // Rollbacks of this table's changes since it was opened.
    uint64_t Rollbacks() const { return m_rollbacks; }

    // CXbRestoreTarget: the journal played back into this table's files.
    bool RestoreBytes(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length) override;
    bool RestoreLength(const std::string& name, uint32_t length) override;
    bool FinishRestore() override;

private:
    // kXbErrReadOnly or kXbErrWrite (broken) when the table takes no change.
    int Refusal() const;
    int BeginChange();
    int DamagedFlag(uint32_t record, uint8_t flag);
    // Sets the index's file aside as "<index>.bad" and rebuilds it from the
    // rows over the old pages, with a level-3 line that starts with why.
    // changed tells whether the index file was written to.
    int SetAsideAndRebuild(CXbOpenIndex& index, const std::string& why, bool& changed);
    // Walks a tag's entries against the rows; why gets what is at odds
    // ("" when nothing), as RepairIndex takes it.
    int VerifyTag(CXbOpenIndex& index, size_t tag, std::string& why);
    int EndChange(int result, bool changed);
    int ReadHeader(std::string& error);
    // Walks the ways a row change takes through the open indexes before it
    // is made: kXbErrUnique for a duplicate in a unique tag; an index at
    // odds with its rows on the way is rebuilt (repaired set) first.
    int CheckKeys(const std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow, uint32_t record,
                  bool& repaired);
    int CheckKeysOf(CXbOpenIndex& index, const std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow,
                    uint32_t record);
    // Before a row change: EnsureVerified for each tag whose key the row
    // (old row: null for an append) sets.
    int VerifyKeysSet(const std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow);
    int UpdateKeys(const std::vector<uint8_t>* oldRow, const std::vector<uint8_t>& row, uint32_t record);
    int WriteMemos(std::vector<uint8_t>& row, const std::vector<uint8_t>* oldRow, const MemoChanges& memos);
    // kXbErrUnique when the rows hold a key twice in a unique tag; twice
    // then says which rows, by the numbers given (their place in rows + 1
    // without numbers), which key and which tag.
    int BuildIndexBytes(const std::vector<CXbTag>& tags, const std::vector<size_t>& columns,
                        const std::vector<std::vector<uint8_t>>& rows, uint32_t changeCounter, uint32_t minPages,
                        std::string& bytes, std::string& twice, const std::vector<uint32_t>* numbers = nullptr);
    int ParseTags(const TAG4INFO* tags, std::vector<CXbTag>& out, std::vector<size_t>& columns,
                  std::string& error) const;
    int ReadAllRows(std::vector<std::vector<uint8_t>>& rows);
    // Calls visit with each row's bytes in turn, read a stretch at a time,
    // until it returns false; kXbErrData for a row whose deletion flag is
    // damaged.
    int ForEachRow(const std::function<bool(const uint8_t* row)>& visit);
    // Whether a pack or a memo compress would drop anything. The scan for
    // deleted rows makes the memo check on its way where it can.
    int HasDeletedRows(bool& any);
    int MemoHasUnusedBlocks(bool& any);
    void RemoveLeftovers(const std::string& fileName) const;
    // Pack, memo compress and create index rewrite whole files: only on a
    // writable table that no transaction has changed.
    int CheckRewrite() const;
    static std::string DataBytes(const CXbDbfHeader& header, const std::vector<std::vector<uint8_t>>& rows);
    int Rewrite(const std::vector<std::pair<CXbPagedFile*, std::string>>& files, std::string& error);
    bool Reattach(std::string& error);
    CXbPagedFile* FileNamed(const std::string& name);
    CXbDiskFile* DiskFileNamed(const std::string& name);
    bool IsTableFileName(const std::string& name) const;
    bool Restorable(const std::string& name, CXbDiskFile*& file);
    // Sets the date of the last change to today (GMT).
    static void StampUpdated(CXbDbfHeader& header);

    CXbContext& m_context;
    std::string m_path;       // absolute path of the data file
    std::string m_memoPath;
    bool m_readOnly = false;
    bool m_registered = false;  // counted in the process's open tables
    CXbDbfHeader m_header;
    CXbPagedFile m_data;
    CXbPagedFile m_memoData;
    CXbMemoFile m_memo;
    CXbJournal m_journal;
    std::vector<std::unique_ptr<CXbOpenIndex>> m_indexes;
    bool m_indexesUntrusted = false;  // a read-only view of an interrupted transaction
    bool m_joined = false;            // in the context's active transaction
    bool m_wroteToDisk = false;       // pages of this transaction reached the files
    bool m_broken = false;            // a rollback failed: the journal waits for the next open
    bool m_restoring = false;         // played back into the pages (read-only view)
    std::map<std::string, std::unique_ptr<CXbDiskFile>> m_restoreFiles;  // other files a playback reaches
    std::string m_damage;             // what the last kXbErrData was about
    uint64_t m_keyChanges = 0;        // see KeyChanges()
    uint64_t m_rollbacks = 0;         // see Rollbacks()
    uint64_t m_rebuilds = 0;          // see Rebuilds()
    // MemoHasUnusedBlocks's answer as the last HasDeletedRows found it, for
    // the files at these versions.
    struct MemoCheck
    {
        bool known = false;
        bool unused = true;
        uint64_t rowsVersion = 0;
        uint64_t memoVersion = 0;
    };
    MemoCheck m_memoCheck;
    // Every memo pointer of the rows (up to a damaged deletion flag) as
    // (block, row, column), sorted, for the rows at rowsVersion.
    struct MemoPointer
    {
        uint32_t block;
        uint32_t record;
        uint32_t column;
        bool operator<(const MemoPointer& other) const { return block < other.block; }
    };
    struct MemoPointers
    {
        bool known = false;
        uint64_t rowsVersion = 0;
        std::vector<MemoPointer> sorted;
    };
    MemoPointers m_memoPointers;
    // Another row's or column's pointer at block, when one exists (null
    // otherwise); the pointers are gathered again when the rows changed.
    const MemoPointer* OtherPointerAt(uint32_t block, uint32_t record, size_t column);
};
