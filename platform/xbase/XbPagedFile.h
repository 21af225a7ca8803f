// CXbPagedFile: one file of an open table (data, memo or index) read and
// written in pages through a cache. Changes stay in memory as dirty pages
// until the transaction that made them writes them out (WriteDirty) and
// syncs them; before a page that existed at the start of the transaction is
// first changed, its old bytes go to the table's journal (CXbJournalSink),
// and so does the file's length at the start, so that a rollback or the
// recovery after a crash can put the file back.
//
// A paged file without a disk file (OpenInMemory) or with no journal is a
// view that is never written: a read-only table shows an interrupted
// transaction rolled back, or an index rebuilt, this way.
#pragma once

#include "XbDiskFile.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Receives the before-images of a table's files (the table's journal).
class CXbJournalSink
{
public:
    virtual ~CXbJournalSink() = default;
    // The first change of the named file in the current transaction; its
    // length before it.
    virtual void NoteFile(const std::string& name, uint32_t originalLength) = 0;
    // The first change of a stretch of the file that existed before.
    virtual void NotePage(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length) = 0;
};

// Pages as on disk, in two bounded queues: a page read for the first time
// goes to a short queue of recent pages, which a scan keeps reusing; a page
// read again after it gave way from there goes to the long queue of pages
// in use. A scan therefore never pushes the pages in use out, and neither
// queue grows past its capacity; freed buffers are reused.
class CXbCleanPages
{
public:
    static constexpr size_t kRecentPages = 64;   // 256 KB
    static constexpr size_t kInUsePages = 2048;  // 8 MB
    static constexpr size_t kRemembered = 4096;  // numbers of pages that gave way

    // The cached bytes of a page, or null.
    uint8_t* Find(uint32_t page);
    // A buffer for the page (its old bytes, if it was cached).
    uint8_t* Insert(uint32_t page);
    void Erase(uint32_t page);
    void Clear();

private:
    struct Slot
    {
        uint32_t page = 0;
        std::vector<uint8_t> bytes;
    };
    // Slots in the order they were filled; the oldest gives way first.
    struct Queue
    {
        size_t capacity;
        std::vector<Slot> slots;
        std::vector<size_t> free;
        size_t next = 0;
    };
    struct Place
    {
        int queue;
        size_t slot;
    };

    Queue m_queues[2] = {{kRecentPages, {}, {}, 0}, {kInUsePages, {}, {}, 0}};
    std::unordered_map<uint32_t, Place> m_where;
    // The page Find gave last and its bytes: reads in a row mostly stay on
    // one page. Forgotten whenever a slot changes hands.
    uint32_t m_lastPage = 0;
    uint8_t* m_lastBytes = nullptr;
    std::deque<uint32_t> m_gone;              // pages that gave way from the recent queue, oldest first
    std::unordered_set<uint32_t> m_goneSet;
};

class CXbPagedFile
{
public:
    static constexpr uint32_t kPageSize = 4096;
    // Pages read at once when the pages missed follow each other.
    static constexpr uint32_t kReadAhead = 16;

    CXbPagedFile() = default;
    CXbPagedFile(const CXbPagedFile&) = delete;
    CXbPagedFile& operator=(const CXbPagedFile&) = delete;

    // Opens the file on disk; false with the reason in Error().
    bool Open(const std::string& path, bool writable);
    // A file held in memory only, with the given contents.
    void OpenInMemory(const std::string& contents);
    void Close();
    bool IsOpen() const { return m_open; }
    // The journal that receives before-images and the file's name in it;
    // null for a view that is never written.
    void SetJournal(CXbJournalSink* sink, const std::string& name);
    const std::string& JournalName() const { return m_name; }
    const std::string& Path() const { return m_path; }

    uint64_t Length() const { return m_length; }
    // Changes whenever the bytes the file shows may have changed (a write,
    // a change discarded, the file reread or replaced, opened or closed):
    // what was read at one version holds while it stays.
    uint64_t Version() const { return m_version; }
    // Exactly length bytes at offset, within the file's length.
    bool Read(uint64_t offset, void* out, uint32_t length);
    // Changes bytes at offset, extending the file when they reach past it.
    bool Write(uint64_t offset, const void* data, uint32_t length);
    // Direct access to one page for the index file: View gives the page's
    // bytes (null past the end or on a read error), Modify a changeable copy
    // that reaches the file's length to the page's end. Both pointers stay
    // valid until the next call on this file; Modify's until the changes
    // are written out or discarded.
    const uint8_t* View(uint32_t page);
    uint8_t* Modify(uint32_t page);
    // Cuts the file (views only; a table file never shrinks in a transaction).
    void SetLength(uint64_t length);

    bool HasChanges() const { return !m_dirty.empty() || m_length != m_diskLength; }
    size_t DirtyBytes() const { return m_dirty.size() * kPageSize; }
    // Writes the dirty pages out (not synced); false with Error().
    bool WriteDirty();
    // Syncs what WriteDirty wrote since the last sync.
    bool Sync();
    // Forgets every change not written out.
    void DiscardChanges();
    // Forgets the cache and the length after the disk file changed behind it.
    void Refresh();
    // Ends the transaction's bookkeeping of first changes.
    void EndTransaction();
    // Reopens the path after the file was replaced by a new one.
    bool Reopen();
    // Writes new whole contents over the file where it stands (the same
    // file, so locks on it stay), cuts it to their length and syncs it;
    // the caller's journal holds the old contents. Nothing may be pending.
    bool Overwrite(const std::string& contents);

    CXbDiskFile& Disk() { return m_disk; }
    std::string Error() const { return m_error; }

private:
    using Page = std::vector<uint8_t>;

    // The page's current bytes (zero beyond the file's end); null on a read error.
    const uint8_t* PageForRead(uint32_t page);
    // Reads the page from the disk into the cache, with the pages after it
    // when the file is being read in order.
    uint8_t* LoadPage(uint32_t page);
    Page* FindDirty(uint32_t page);
    void ForgetRecent();
    Page* PageForWrite(uint32_t page);
    void NoteFirstChange(uint32_t page);
    bool WriteRun(uint32_t firstPage, const std::vector<const Page*>& run);

    CXbDiskFile m_disk;         // the file on disk (closed for an in-memory file)
    bool m_open = false;
    bool m_writable = false;
    std::string m_path;
    std::string m_error;
    uint64_t m_length = 0;      // current length, changes included
    uint64_t m_diskLength = 0;  // length of the file on disk
    bool m_needSync = false;    // written since the last sync
    uint64_t m_version = 0;     // see Version()
    std::map<uint32_t, Page> m_dirty;            // changed pages, in file order
    // The two dirty pages found last (appends and index paths come back to
    // the same pages); forgotten whenever m_dirty loses pages.
    struct Recent
    {
        uint32_t page;
        Page* bytes;
    };
    Recent m_recent[2] = {{0, nullptr}, {0, nullptr}};
    CXbCleanPages m_clean;                       // cached pages as on disk
    uint32_t m_lastLoaded = UINT32_MAX;          // the last page read from the disk
    std::vector<uint8_t> m_aheadBuffer;          // a run of pages read at once

    CXbJournalSink* m_journal = nullptr;
    std::string m_name;                      // name of the file in the journal
    bool m_inTransaction = false;            // changed since the transaction began
    uint64_t m_originalLength = 0;           // length when the transaction began
    std::unordered_set<uint32_t> m_journaled;  // pages whose before-image is noted
};
