/*
 * Serves a file in pages of 4096 bytes, keeping changed pages in memory apart from cached copies
 * of what is on disk. A read looks among the changed pages first, then in the cache, then on the
 * disk. A write copies the page into the changed set after its old bytes have gone to the journal.
 * WriteDirty later sends the changed pages out in runs and hands them to the cache, and Sync
 * follows it. Two lengths are kept, one with changes and one on disk; discarding changes sets the
 * first back to the second.
 */
#include "XbPagedFile.h"

#include "XbBytes.h"

#include <algorithm>
#include <cstring>

namespace {

// Largest single write when dirty pages are written out in runs.
constexpr size_t kMaxRunPages = 64;

}  // namespace

bool CXbPagedFile::Open(const std::string& path, bool writable)
{
    ++m_version;
    Close();
    m_path = path;
    m_writable = writable;
    if (!m_disk.OpenExisting(path, writable)) {
        m_error = m_disk.Error();
        return false;
    }
    m_diskLength = m_length = m_disk.Size();
    m_open = true;
    return true;
}

void CXbPagedFile::OpenInMemory(const std::string& contents)
{
    Close();
    m_open = true;
    Write(0, contents.data(), static_cast<uint32_t>(contents.size()));
}

void CXbPagedFile::Close()
{
    ++m_version;
    m_disk.Close();
    m_open = false;
    m_writable = false;
    m_length = m_diskLength = 0;
    m_needSync = false;
    m_dirty.clear();
    ForgetRecent();
    m_clean.Clear();
    m_inTransaction = false;
    m_journaled.clear();
}

void CXbPagedFile::SetJournal(CXbJournalSink* sink, const std::string& name)
{
    m_journal = sink;
    m_name = name;
}

// The pointers in m_recent aim at values inside m_dirty, which std::map leaves in place while
// other pages are added. Removal makes them stale, so code that erases from m_dirty must call
// ForgetRecent.
CXbPagedFile::Page* CXbPagedFile::FindDirty(uint32_t page)
{
    for (const Recent& recent : m_recent)
        if (recent.bytes != nullptr && recent.page == page)
            return recent.bytes;
    auto dirty = m_dirty.find(page);
    if (dirty == m_dirty.end())
        return nullptr;
    m_recent[1] = m_recent[0];
    m_recent[0] = Recent{page, &dirty->second};
    return &dirty->second;
}

void CXbPagedFile::ForgetRecent()
{
    m_recent[0].bytes = m_recent[1].bytes = nullptr;
}

const uint8_t* CXbPagedFile::PageForRead(uint32_t page)
{
    if (Page* dirty = FindDirty(page))
        return dirty->data();
    if (uint8_t* clean = m_clean.Find(page))
        return clean;
    return LoadPage(page);
}

uint8_t* CXbPagedFile::LoadPage(uint32_t page)
{
    // A scan in order reads a run of the pages that follow, each that is
    // neither changed nor cached: one read instead of one per page.
    uint32_t count = 1;
    // m_lastLoaded starts at UINT32_MAX, so the sum wraps to 0 and a first read of page 0 counts
    // as a scan. If the last load ended at page 4, a miss on page 5 reads pages 5 to 20, or fewer
    // where one is dirty, cached or past the end of the disk file.
    if (page == m_lastLoaded + 1) {
        while (count < kReadAhead && FindDirty(page + count) == nullptr && m_clean.Find(page + count) == nullptr &&
               static_cast<uint64_t>(page + count) * kPageSize < m_diskLength)
            ++count;
    }
    m_lastLoaded = page + count - 1;
    const uint64_t start = static_cast<uint64_t>(page) * kPageSize;
    // The buffer still holds an earlier load, so what the disk does not fill is cleared. With 5000
    // bytes on disk, page 1 alone reads 904 bytes and clears 3192; a page wholly past the end is
    // all zeros without a read.
    const uint32_t bytes =
        start < m_diskLength ? static_cast<uint32_t>(std::min<uint64_t>(count * kPageSize, m_diskLength - start)) : 0;
    if (m_aheadBuffer.size() < static_cast<size_t>(count) * kPageSize)
        m_aheadBuffer.resize(static_cast<size_t>(count) * kPageSize);
    std::memset(m_aheadBuffer.data() + bytes, 0, static_cast<size_t>(count) * kPageSize - bytes);
    if (bytes > 0 && !m_disk.ReadAt(start, m_aheadBuffer.data(), bytes)) {
        m_error = m_disk.Error();
        m_lastLoaded = UINT32_MAX;
        return nullptr;
    }
    for (uint32_t i = count; i-- > 1;)
        std::memcpy(m_clean.Insert(page + i), m_aheadBuffer.data() + static_cast<size_t>(i) * kPageSize, kPageSize);
    uint8_t* first = m_clean.Insert(page);
    std::memcpy(first, m_aheadBuffer.data(), kPageSize);
    return first;
}

// The test of offset comes before the subtraction, which would wrap otherwise. For 10000 bytes at
// offset 4096, with the pages on disk and not in memory, run reaches 2: 8192 bytes go straight to
// out and the last 1808 come through page 3. A failure midway leaves out partly filled.
bool CXbPagedFile::Read(uint64_t offset, void* out, uint32_t length)
{
    if (!m_open || offset > m_length || length > m_length - offset)
        return false;
    auto* target = static_cast<uint8_t*>(out);
    const uint64_t end = offset + length;
    while (offset < end) {
        const uint32_t page = static_cast<uint32_t>(offset / kPageSize);
        const uint32_t within = static_cast<uint32_t>(offset % kPageSize);
        // A long read passes the pages it would take whole straight from the
        // disk (those neither changed nor cached), in one run and without
        // caching them: a scan neither costs a read per page nor pushes the
        // pages in use out of the cache.
        uint32_t run = 0;
        while (within == 0 && offset + static_cast<uint64_t>(run + 1) * kPageSize <= end &&
               offset + static_cast<uint64_t>(run + 1) * kPageSize <= m_diskLength &&
               FindDirty(page + run) == nullptr && m_clean.Find(page + run) == nullptr)
            ++run;
        if (run >= 2) {
            const uint32_t bytes = run * kPageSize;
            if (!m_disk.ReadAt(offset, target, bytes)) {
                m_error = m_disk.Error();
                return false;
            }
            target += bytes;
            offset += bytes;
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(end - offset, kPageSize - within));
        const uint8_t* bytes = PageForRead(page);
        if (bytes == nullptr)
            return false;
        std::memcpy(target, bytes + within, take);
        target += take;
        offset += take;
    }
    return true;
}

// Names the file to the journal once per transaction and a page at most once. m_originalLength
// keeps the disk length of the first change even if WriteDirty grows the file midway; pages at or
// past it need no before-image, since cutting the file back undoes them. m_journaled outlives
// WriteDirty, so a page changed again later does not pass its new bytes off as old ones.
void CXbPagedFile::NoteFirstChange(uint32_t page)
{
    if (m_journal == nullptr)
        return;
    if (!m_inTransaction) {
        m_inTransaction = true;
        m_originalLength = m_diskLength;
        m_journal->NoteFile(m_name, static_cast<uint32_t>(m_originalLength));
    }
    const uint64_t start = static_cast<uint64_t>(page) * kPageSize;
    if (start >= m_originalLength || !m_journaled.insert(page).second)
        return;
    const uint8_t* before = PageForRead(page);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPageSize, m_originalLength - start));
    if (before != nullptr)
        m_journal->NotePage(m_name, static_cast<uint32_t>(start), before, count);
}

// The before-image must be taken while the page is not yet in m_dirty, because NoteFirstChange
// reads it through PageForRead. The clean copy goes once its bytes are copied, so no outdated one
// stays in the cache.
CXbPagedFile::Page* CXbPagedFile::PageForWrite(uint32_t page)
{
    if (Page* dirty = FindDirty(page))
        return dirty;
    const uint8_t* current = PageForRead(page);
    if (current == nullptr)
        return nullptr;
    NoteFirstChange(page);
    Page copy(current, current + kPageSize);
    m_clean.Erase(page);
    return &m_dirty.emplace(page, std::move(copy)).first->second;
}

// A page covered in part keeps its other bytes: 10 bytes at offset 4090 put 6 into page 0 and 4
// into page 1. If a page cannot be read, the pages before it stay changed, and the caller has to
// roll back.
bool CXbPagedFile::Write(uint64_t offset, const void* data, uint32_t length)
{
    ++m_version;
    if (!m_open || offset + length > xb::kMaxFileLength)
        return false;
    const auto* source = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint32_t page = static_cast<uint32_t>(offset / kPageSize);
        const uint32_t within = static_cast<uint32_t>(offset % kPageSize);
        const uint32_t take = std::min(length, kPageSize - within);
        Page* bytes = PageForWrite(page);
        if (bytes == nullptr)
            return false;
        std::memcpy(bytes->data() + within, source, take);
        source += take;
        offset += take;
        length -= take;
        m_length = std::max(m_length, offset);
    }
    return true;
}

const uint8_t* CXbPagedFile::View(uint32_t page)
{
    if (!m_open || static_cast<uint64_t>(page) * kPageSize >= m_length)
        return nullptr;
    return PageForRead(page);
}

uint8_t* CXbPagedFile::Modify(uint32_t page)
{
    ++m_version;
    const uint64_t end = (static_cast<uint64_t>(page) + 1) * kPageSize;
    if (!m_open || end > xb::kMaxFileLength)
        return nullptr;
    Page* bytes = PageForWrite(page);
    if (bytes == nullptr)
        return nullptr;
    m_length = std::max(m_length, end);
    return bytes->data();
}

void CXbPagedFile::SetLength(uint64_t length)
{
    ++m_version;
    if (length >= m_length)
        return;
    m_length = length;
    // Rounds up to the first page that holds no byte of the new length. For 5000 that is page 2,
    // and page 1 is then zeroed from byte 904 on; for 8192 it is page 2 as well, with nothing left
    // to zero.
    const uint32_t firstGone = static_cast<uint32_t>((length + kPageSize - 1) / kPageSize);
    m_dirty.erase(m_dirty.lower_bound(firstGone), m_dirty.end());
    ForgetRecent();
    // The tail of the last page reads as zeros, as after a real truncation.
    const uint32_t within = static_cast<uint32_t>(length % kPageSize);
    if (within != 0) {
        Page* last = PageForWrite(static_cast<uint32_t>(length / kPageSize));
        if (last != nullptr)
            std::fill(last->begin() + within, last->end(), 0);
    }
}

// The last page is cut at m_length so that the file does not grow to a page border: page 1 alone
// with a length of 5000 writes 904 bytes. WriteDirty passes no page that starts at or past
// m_length, so end lies beyond start.
bool CXbPagedFile::WriteRun(uint32_t firstPage, const std::vector<const Page*>& run)
{
    const uint64_t start = static_cast<uint64_t>(firstPage) * kPageSize;
    const uint64_t end = std::min<uint64_t>(start + run.size() * kPageSize, m_length);
    std::vector<uint8_t> bytes;
    bytes.reserve(run.size() * kPageSize);
    for (const Page* page : run)
        bytes.insert(bytes.end(), page->begin(), page->end());
    if (!m_disk.WriteAt(start, bytes.data(), static_cast<uint32_t>(end - start))) {
        m_error = m_disk.Error();
        return false;
    }
    return true;
}

// The map is in page order, so a run ends at a gap or at 64 pages: pages 3, 4, 5 and 9 make one
// write of three pages and one of a single page. After a failed write the pages stay dirty, though
// earlier runs are on disk already and need the journal to be undone.
bool CXbPagedFile::WriteDirty()
{
    if (!m_disk.IsOpen() || !m_writable) {
        m_error = "the file is not open for writing";
        return false;
    }
    std::vector<const Page*> run;
    uint32_t runStart = 0;
    for (const auto& [page, bytes] : m_dirty) {
        if (static_cast<uint64_t>(page) * kPageSize >= m_length)
            break;
        if (!run.empty() && (page != runStart + run.size() || run.size() == kMaxRunPages)) {
            if (!WriteRun(runStart, run))
                return false;
            run.clear();
        }
        if (run.empty())
            runStart = page;
        run.push_back(&bytes);
    }
    if (!run.empty() && !WriteRun(runStart, run))
        return false;
    if (m_length < m_disk.Size() && !m_disk.Truncate(m_length)) {
        m_error = m_disk.Error();
        return false;
    }
    // This must come before m_diskLength takes the new length, as it compares the two.
    m_needSync = m_needSync || !m_dirty.empty() || m_length != m_diskLength;
    m_diskLength = m_length;
    for (const auto& [page, bytes] : m_dirty)
        std::memcpy(m_clean.Insert(page), bytes.data(), kPageSize);
    m_dirty.clear();
    ForgetRecent();
    return true;
}

bool CXbPagedFile::Sync()
{
    if (!m_needSync)
        return true;
    if (!m_disk.Sync()) {
        m_error = m_disk.Error();
        return false;
    }
    m_needSync = false;
    return true;
}

void CXbPagedFile::DiscardChanges()
{
    ++m_version;
    m_dirty.clear();
    ForgetRecent();
    m_length = m_diskLength;
}

void CXbPagedFile::Refresh()
{
    ++m_version;
    m_dirty.clear();
    ForgetRecent();
    m_clean.Clear();
    if (m_disk.IsOpen())
        m_diskLength = m_length = m_disk.Size();
}

void CXbPagedFile::EndTransaction()
{
    m_inTransaction = false;
    m_journaled.clear();
}

bool CXbPagedFile::Reopen()
{
    ++m_version;
    m_disk.Close();
    m_dirty.clear();
    ForgetRecent();
    m_clean.Clear();
    m_needSync = false;
    if (!m_disk.OpenExisting(m_path, m_writable)) {
        m_error = m_disk.Error();
        m_open = false;
        return false;
    }
    m_open = true;
    m_diskLength = m_length = m_disk.Size();
    return true;
}

// Refresh runs after a failure too, since part of the contents may have reached the file behind
// the cached pages.
bool CXbPagedFile::Overwrite(const std::string& contents)
{
    ++m_version;
    const bool ok = m_writable && contents.size() <= xb::kMaxFileLength &&
                    (contents.empty() ||
                     m_disk.WriteAt(0, contents.data(), static_cast<uint32_t>(contents.size()))) &&
                    (m_disk.Size() <= contents.size() || m_disk.Truncate(contents.size())) && m_disk.Sync();
    if (!ok)
        m_error = m_disk.Error();
    Refresh();
    m_needSync = false;
    return ok;
}

uint8_t* CXbCleanPages::Find(uint32_t page)
{
    if (m_lastBytes != nullptr && m_lastPage == page)
        return m_lastBytes;
    auto where = m_where.find(page);
    if (where == m_where.end())
        return nullptr;
    m_lastPage = page;
    m_lastBytes = m_queues[where->second.queue].slots[where->second.slot].bytes.data();
    return m_lastBytes;
}

// A page whose number is in m_goneSet goes to the second queue, others to the first. The number
// stays in the set afterwards until newer ones push it out, so the page can come back to the
// second queue after leaving it. A buffer newly given out holds stale bytes, and the caller has to
// fill it at once.
uint8_t* CXbCleanPages::Insert(uint32_t page)
{
    if (uint8_t* cached = Find(page))
        return cached;
    m_lastBytes = nullptr;
    const int queueIndex = m_goneSet.count(page) != 0 ? 1 : 0;
    Queue& queue = m_queues[queueIndex];
    size_t slot;
    if (!queue.free.empty()) {
        slot = queue.free.back();
        queue.free.pop_back();
    } else if (queue.slots.size() < queue.capacity) {
        slot = queue.slots.size();
        queue.slots.emplace_back();
        queue.slots.back().bytes.resize(CXbPagedFile::kPageSize);
    } else {
        // With no free slot and a full queue, the slot at next holds a live page, whose entry in
        // m_where must go. next runs in a ring: in the first queue slot 63 is followed by slot 0.
        slot = queue.next;
        queue.next = (queue.next + 1) % queue.capacity;
        const uint32_t leaving = queue.slots[slot].page;
        m_where.erase(leaving);
        if (queueIndex == 0 && m_goneSet.insert(leaving).second) {
            m_gone.push_back(leaving);
            if (m_gone.size() > kRemembered) {
                m_goneSet.erase(m_gone.front());
                m_gone.pop_front();
            }
        }
    }
    queue.slots[slot].page = page;
    m_where[page] = Place{queueIndex, slot};
    return queue.slots[slot].bytes.data();
}

void CXbCleanPages::Erase(uint32_t page)
{
    m_lastBytes = nullptr;
    auto where = m_where.find(page);
    if (where == m_where.end())
        return;
    m_queues[where->second.queue].free.push_back(where->second.slot);
    m_where.erase(where);
}

void CXbCleanPages::Clear()
{
    m_lastBytes = nullptr;
    for (Queue& queue : m_queues) {
        queue.slots.clear();
        queue.free.clear();
        queue.next = 0;
    }
    m_where.clear();
    m_gone.clear();
    m_goneSet.clear();
}
