/*
 * Keeps a B+ tree per tag in one paged file: page 0 is the header, and the other pages are leaves,
 * inner nodes or zero padding. Build makes a whole file image in memory, while Attach opens an
 * existing file for seeks and changes. Reads go through Node, which checks a page on first use,
 * and changes go through Change, which marks the page as awaiting its checksum. Seal must follow
 * the changes, since it writes those checksums and the header. Seeks remember the last leaf they
 * reached for each tag, and a change drops these hints.
 */
#include "XbIndexFile.h"

#include "XbBytes.h"
#include "XbPagedFile.h"
#include "XBase.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPage = CXbPagedFile::kPageSize;
// A node starts with its kind (byte 0), tag index (1), count (2), next leaf (4), previous leaf (8)
// and checksum (12). Leaves then hold entries of 12 bytes; inner nodes hold one child number and
// then records of 16 bytes, each a separator and the child to its right.
constexpr uint32_t kNodeHead = 16;
constexpr uint32_t kLeafEntry = 12;
constexpr uint32_t kLeafMax = (kPage - kNodeHead) / kLeafEntry;         // 340 entries
constexpr uint32_t kInnerMax = 1 + (kPage - kNodeHead - 4) / 16;        // 255 children
constexpr uint8_t kLeaf = 1;
constexpr uint8_t kInner = 2;
// The header's tag slots hold the name at 0, the column at 12, the unique flag at 24, the root at
// 28 and the entry count at 32.
constexpr uint32_t kTagOffset = 32;
constexpr uint32_t kTagSize = 64;
constexpr uint32_t kNameField = 12;
constexpr uint8_t kMagic[4] = {'K', 'R', 'I', '1'};
// Bounds the descent, so that child numbers leading round in a circle end in an error instead of
// an endless loop.
constexpr int kMaxDepth = 32;

using Page = std::vector<uint8_t>;

CXbIndexEntry LeafEntry(const uint8_t* node, uint32_t i)
{
    const uint8_t* p = node + kNodeHead + kLeafEntry * i;
    return CXbIndexEntry{xb::GetDoubleLE(p), xb::GetLE32(p + 8)};
}

void PutEntry(uint8_t* p, const CXbIndexEntry& entry)
{
    xb::PutDoubleLE(p, entry.key);
    xb::PutLE32(p + 8, entry.record);
}

uint32_t Count(const uint8_t* node)
{
    return xb::GetLE16(node + 2);
}

uint32_t Child(const uint8_t* node, uint32_t i)
{
    // Child 0 stands alone at offset 16; the others sit in the last 4 bytes of their record, so
    // child 2 is at 20 + 16 + 12 = 48.
    return i == 0 ? xb::GetLE32(node + kNodeHead) : xb::GetLE32(node + 20 + (i - 1) * 16 + 12);
}

CXbIndexEntry Separator(const uint8_t* node, uint32_t i)
{
    // Valid for i from 1 to the child count less one: child 0 has no separator. Separator i is a
    // lower bound for the entries under child i, and entries under the children before it lie
    // below it.
    const uint8_t* p = node + 20 + (i - 1) * 16;
    return CXbIndexEntry{xb::GetDoubleLE(p), xb::GetLE32(p + 8)};
}

// CRC-32 of a page with its own checksum field (4 bytes at `field`) as zeros.
uint32_t PageCrc(const uint8_t* page, uint32_t field)
{
    // Feeding zeros in place of the stored bytes gives the same result before and after the
    // checksum is written, so a page can be checked without changing it.
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t crc = xb::Crc32(page, field);
    crc = xb::Crc32(zeros, 4, crc);
    return xb::Crc32(page + field + 4, kPage - field - 4, crc);
}

void EncodeLeaf(uint8_t* page, size_t tag, const CXbIndexEntry* entries, uint32_t count, uint32_t next,
                uint32_t previous)
{
    // The page is wiped first, so entries must not point into it; Insert copies them out
    // beforehand. The checksum stays 0 until Build or Seal sets it. A neighbour of 0 means none,
    // as page 0 is the header.
    std::memset(page, 0, kPage);
    page[0] = kLeaf;
    page[1] = static_cast<uint8_t>(tag);
    xb::PutLE16(page + 2, static_cast<uint16_t>(count));
    xb::PutLE32(page + 4, next);
    xb::PutLE32(page + 8, previous);
    for (uint32_t i = 0; i < count; ++i)
        PutEntry(page + kNodeHead + kLeafEntry * i, entries[i]);
}

// separators[k] lies between children[k] and children[k + 1].
void EncodeInner(uint8_t* page, size_t tag, const uint32_t* children, const CXbIndexEntry* separators,
                 uint32_t count)
{
    // Here count is the number of children, with one separator fewer; a single child needs none.
    std::memset(page, 0, kPage);
    page[0] = kInner;
    page[1] = static_cast<uint8_t>(tag);
    xb::PutLE16(page + 2, static_cast<uint16_t>(count));
    xb::PutLE32(page + kNodeHead, children[0]);
    for (uint32_t i = 1; i < count; ++i) {
        uint8_t* p = page + 20 + (i - 1) * 16;
        PutEntry(p, separators[i - 1]);
        xb::PutLE32(p + 12, children[i]);
    }
}

void PutName(uint8_t* field, const std::string& name)
{
    // Copies no terminator: the zeros after the name come from the page having been wiped, and the
    // limit leaves at least one of them in the field.
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), kNameField - 1));
}

bool ReadName(const uint8_t* field, std::string& name)
{
    // The length is bounded by the field, so a name without a terminator is refused instead of
    // being read into the next field.
    const size_t length = strnlen(reinterpret_cast<const char*>(field), kNameField);
    if (length == 0 || length > 10)
        return false;
    name.assign(reinterpret_cast<const char*>(field), length);
    return true;
}

void EncodeHeader(uint8_t* page, const std::vector<CXbTag>& tags, uint32_t pageCount, uint32_t recordCount,
                  uint32_t changeCounter)
{
    std::memset(page, 0, kPage);
    std::memcpy(page, kMagic, 4);
    xb::PutLE16(page + 4, 1);
    xb::PutLE16(page + 6, static_cast<uint16_t>(kPage));
    xb::PutLE32(page + 8, pageCount);
    xb::PutLE32(page + 12, recordCount);
    xb::PutLE32(page + 16, changeCounter);
    xb::PutLE16(page + 20, static_cast<uint16_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        uint8_t* t = page + kTagOffset + kTagSize * i;
        PutName(t, tags[i].name);
        PutName(t + kNameField, tags[i].column);
        t[24] = tags[i].unique ? 1 : 0;
        t[25] = 'N';
        xb::PutLE32(t + 28, tags[i].root);
        xb::PutLE32(t + 32, tags[i].count);
    }
    // Comes last because the checksum covers everything written above.
    xb::PutLE32(page + 24, PageCrc(page, 24));
}

// Index of the first entry of the leaf not below (strict: above) `entry`.
uint32_t LeafBound(const uint8_t* node, const CXbIndexEntry& entry, bool strict)
{
    // Binary search that relies on rising entries; an empty leaf gives 0, and the count means that
    // no entry qualifies. With entries A < B < C, searching for B gives 1, or 2 when strict.
    uint32_t low = 0;
    uint32_t high = Count(node);
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        const CXbIndexEntry here = LeafEntry(node, middle);
        const bool before = strict ? !(entry < here) : here < entry;
        if (before)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace

std::string CXbIndexFile::Build(std::vector<CXbTag> tags, const std::vector<std::vector<CXbIndexEntry>>& entries,
                                uint32_t changeCounter, uint32_t recordCount, uint32_t minPages)
{
    // Page 0 is reserved now and filled at the end, when the roots and the page count are known.
    // Each list must already be in rising order, since nothing here sorts it, and entries needs
    // one list for each tag.
    std::vector<Page> pages(1, Page(kPage, 0));
    for (size_t t = 0; t < tags.size(); ++t) {
        const std::vector<CXbIndexEntry>& list = entries[t];
        // A finished node with the lowest entry beneath it, which becomes its separator one level
        // up.
        struct Built
        {
            uint32_t page;
            CXbIndexEntry first;
        };
        std::vector<Built> level;
        // Rounds up, but gives an empty tag one empty leaf so that its root is a real page. With
        // 340 entries to a leaf, 341 entries make two leaves, of 340 and 1.
        const size_t leafCount = std::max<size_t>(1, (list.size() + kLeafMax - 1) / kLeafMax);
        const uint32_t firstLeaf = static_cast<uint32_t>(pages.size());
        for (size_t l = 0; l < leafCount; ++l) {
            const size_t start = l * kLeafMax;
            const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kLeafMax, list.size() - start));
            const uint32_t page = static_cast<uint32_t>(pages.size());
            // The leaves of a tag take consecutive pages, so the neighbours are simply one page on
            // and one page back.
            const uint32_t next = l + 1 < leafCount ? page + 1 : 0;
            const uint32_t previous = l > 0 ? page - 1 : 0;
            pages.emplace_back(kPage);
            EncodeLeaf(pages.back().data(), t, count > 0 ? &list[start] : nullptr, count, next, previous);
            level.push_back(Built{firstLeaf + static_cast<uint32_t>(l), count > 0 ? list[start] : CXbIndexEntry()});
        }
        // Groups the nodes of one level under parents until a single node, the root, is left. 256
        // leaves make inner nodes of 255 and 1 children, which then share a root. A tag with one
        // leaf skips the loop and has that leaf as its root.
        while (level.size() > 1) {
            std::vector<Built> upper;
            for (size_t g = 0; g < level.size(); g += kInnerMax) {
                const size_t end = std::min(level.size(), g + kInnerMax);
                std::vector<uint32_t> children;
                std::vector<CXbIndexEntry> separators;
                for (size_t k = g; k < end; ++k) {
                    children.push_back(level[k].page);
                    // The first child's lowest entry is not stored here; it goes up with the node
                    // and may separate it from its left neighbour.
                    if (k > g)
                        separators.push_back(level[k].first);
                }
                const uint32_t page = static_cast<uint32_t>(pages.size());
                pages.emplace_back(kPage);
                EncodeInner(pages.back().data(), t, children.data(), separators.data(),
                            static_cast<uint32_t>(children.size()));
                upper.push_back(Built{page, level[g].first});
            }
            level = std::move(upper);
        }
        tags[t].root = level[0].page;
        tags[t].count = static_cast<uint32_t>(list.size());
    }
    // Padding has to be in place before the header is encoded, because Attach demands that the
    // page count match the file length exactly.
    while (pages.size() < minPages)
        pages.emplace_back(kPage, 0);
    EncodeHeader(pages[0].data(), tags, static_cast<uint32_t>(pages.size()), recordCount, changeCounter);
    std::string bytes;
    bytes.reserve(pages.size() * kPage);
    for (size_t p = 0; p < pages.size(); ++p) {
        // Padding pages have kind 0 and get no checksum; the header already has its own.
        if (p > 0 && pages[p][0] != 0)
            xb::PutLE32(pages[p].data() + 12, PageCrc(pages[p].data(), 12));
        bytes.append(reinterpret_cast<const char*>(pages[p].data()), kPage);
    }
    return bytes;
}

int CXbIndexFile::Attach(CXbPagedFile* file, std::string& error)
{
    // Everything known of an earlier file is dropped first. m_file is set only at the very end, so
    // after a failed Attach Node refuses every page.
    m_file = nullptr;
    m_tags.clear();
    m_checked.clear();
    m_unsealed.clear();
    m_hints.clear();
    m_headerChanged = false;
    const uint8_t* page = file->View(0);
    if (file->Length() < kPage || page == nullptr) {
        error = "the index file is shorter than its header";
        return kXbErrData;
    }
    if (std::memcmp(page, kMagic, 4) != 0 || xb::GetLE16(page + 4) != 1 || xb::GetLE16(page + 6) != kPage ||
        xb::GetLE32(page + 24) != PageCrc(page, 24)) {
        error = "the index file header is damaged";
        return kXbErrData;
    }
    const uint32_t pageCount = xb::GetLE32(page + 8);
    const uint32_t tagCount = xb::GetLE16(page + 20);
    if (pageCount < 1 || tagCount > kMaxTags) {
        error = "the index file's page or tag count is impossible";
        return kXbErrData;
    }
    std::vector<CXbTag> tags(tagCount);
    for (uint32_t i = 0; i < tagCount; ++i) {
        const uint8_t* t = page + kTagOffset + kTagSize * i;
        CXbTag& tag = tags[i];
        tag.unique = t[24] != 0;
        tag.root = xb::GetLE32(t + 28);
        tag.count = xb::GetLE32(t + 32);
        // A root must lie behind the header and inside the page count; its contents are checked
        // later, when Node first reads it.
        if (!ReadName(t, tag.name) || !ReadName(t + kNameField, tag.column) || t[25] != 'N' || tag.root < 1 ||
            tag.root >= pageCount) {
            error = "tag " + std::to_string(i + 1) + " of the index file is damaged";
            return kXbErrData;
        }
    }
    // The tags are kept although Attach fails here: their descriptions passed the header's
    // checksum and stay known, but m_file remains null and no page can be reached.
    if (static_cast<uint64_t>(pageCount) * kPage != file->Length()) {
        m_tags = std::move(tags);
        error = "the index file's length is at odds with its header";
        return kXbErrData;
    }
    m_pageCount = pageCount;
    m_recordCount = xb::GetLE32(page + 12);
    m_changeCounter = xb::GetLE32(page + 16);
    m_tags = std::move(tags);
    m_file = file;
    return kXbSuccess;
}

void CXbIndexFile::SetDataState(uint32_t changeCounter, uint32_t recordCount)
{
    // Changes memory only; the values reach the header page at the next Seal.
    m_changeCounter = changeCounter;
    m_recordCount = recordCount;
    m_headerChanged = true;
}

const uint8_t* CXbIndexFile::Node(uint32_t page, size_t tag, int& result)
{
    // Preset for the refusals below; only a failed page read gives a different code.
    result = kXbErrData;
    if (m_file == nullptr || page < 1 || page >= m_pageCount)
        return nullptr;
    const uint8_t* node = m_file->View(page);
    if (node == nullptr) {
        result = kXbErrRead;
        return nullptr;
    }
    // The checksum and the shape are checked once for each page and then remembered in m_checked.
    // A page in m_unsealed has been changed since its checksum was written, so only its shape can
    // be checked. A page that fails is not remembered.
    if (m_checked.count(page) == 0) {
        const uint32_t count = Count(node);
        const bool sealed = m_unsealed.count(page) == 0;
        if ((sealed && xb::GetLE32(node + 12) != PageCrc(node, 12)) || node[1] != tag ||
            (node[0] == kLeaf ? count > kLeafMax : node[0] != kInner || count < 1 || count > kInnerMax))
            return nullptr;
        m_checked.insert(page);
    } else if (node[1] != tag) {
        return nullptr;
    }
    result = kXbSuccess;
    return node;
}

uint8_t* CXbIndexFile::Change(uint32_t page)
{
    // Any change may move entries to other leaves, so the hints of all tags go. Callers get here
    // only after a page was read through Node, so m_file is set.
    m_hints.clear();
    uint8_t* bytes = m_file->Modify(page);
    if (bytes != nullptr)
        m_unsealed.insert(page);
    return bytes;
}

uint32_t CXbIndexFile::Allocate()
{
    // New pages are numbered from the end of the file. The page has no content until the caller
    // fills it through Change, and the larger count reaches the header at Seal.
    m_headerChanged = true;
    return m_pageCount++;
}

int CXbIndexFile::Descend(size_t tag, const CXbIndexEntry& entry, bool below, std::vector<Path>* path,
                          uint32_t& leaf)
{
    // Walks from the root to the leaf for entry, noting in path each inner page and the child
    // taken, which InsertIntoParents later follows upwards.
    if (tag >= m_tags.size())
        return kXbErrParameter;
    uint32_t page = m_tags[tag].root;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        int result;
        const uint8_t* node = Node(page, tag, result);
        if (node == nullptr)
            return result;
        if (node[0] == kLeaf) {
            leaf = page;
            return kXbSuccess;
        }
        // The last child whose separator is not above (below: is below) the entry.
        uint32_t low = 1;
        uint32_t high = Count(node);
        while (low < high) {
            const uint32_t middle = (low + high) / 2;
            const CXbIndexEntry separator = Separator(node, middle);
            const bool takes = below ? separator < entry : !(entry < separator);
            if (takes)
                low = middle + 1;
            else
                high = middle;
        }
        // With separators 10 and 20, looking for 20 takes child 2, which starts at 20. With below
        // set it takes child 1 instead, where the entries under 20 end.
        const uint32_t child = low - 1;
        if (path != nullptr)
            path->push_back(Path{page, child});
        page = Child(node, child);
    }
    return kXbErrData;
}

int CXbIndexFile::StepLeaf(size_t tag, uint32_t& page, bool forward)
{
    int result;
    const uint8_t* node = Node(page, tag, result);
    if (node == nullptr)
        return result;
    // Links are at offset 4 for the next leaf and 8 for the previous one. Page becomes 0 at the
    // end of the chain and stays as it was on an error.
    const uint32_t next = xb::GetLE32(node + (forward ? 4 : 8));
    if (next != 0) {
        const uint8_t* target = Node(next, tag, result);
        if (target == nullptr)
            return result;
        if (target[0] != kLeaf)
            return kXbErrData;
    }
    page = next;
    return kXbSuccess;
}

bool CXbIndexFile::HintedLeaf(size_t tag, const CXbIndexEntry& entry, uint32_t& leaf)
{
    // Entries lie in key order across the leaves, so the leaf whose first
    // and last entries enclose the entry is where a descent would end.
    if (tag >= m_hints.size() || m_hints[tag] == 0)
        return false;
    // Any doubt about the hinted page gives false rather than an error; SeekFrom then descends
    // from the root, which reports real damage.
    int result = kXbSuccess;
    const uint8_t* node = Node(m_hints[tag], tag, result);
    if (node == nullptr || node[0] != kLeaf || Count(node) == 0 || entry < LeafEntry(node, 0) ||
        LeafEntry(node, Count(node) - 1) < entry)
        return false;
    leaf = m_hints[tag];
    return true;
}

int CXbIndexFile::SeekFrom(size_t tag, const CXbIndexEntry& from, bool forward, bool strict, CXbIndexEntry& out,
                           bool& found)
{
    found = false;
    uint32_t leaf = 0;
    int result = kXbSuccess;
    // Backward the descent uses below, so that an entry equal to a separator leads to the child
    // left of it, where its predecessor normally lies.
    if (!HintedLeaf(tag, from, leaf) && (result = Descend(tag, from, !forward, nullptr, leaf)) != kXbSuccess)
        return result;
    const uint8_t* node = Node(leaf, tag, result);
    if (node == nullptr)
        return result;
    // Forward the entry at the bound, backward the one before it; empty
    // leaves and the ends of leaves lead on to the neighbouring leaf.
    uint32_t slot = LeafBound(node, from, forward && strict);
    for (uint32_t steps = 0; forward ? slot >= Count(node) : slot == 0; ++steps) {
        // A walk longer than the page count must be going round in a circle of links.
        if (steps > m_pageCount)
            return kXbErrData;
        if ((result = StepLeaf(tag, leaf, forward)) != kXbSuccess)
            return result;
        // The chain has ended: success with found still false means that there is no such entry.
        if (leaf == 0)
            return kXbSuccess;
        if ((node = Node(leaf, tag, result)) == nullptr)
            return result;
        slot = forward ? 0 : Count(node);
    }
    out = LeafEntry(node, forward ? slot : slot - 1);
    // Confirms that the entry lies on the side asked for. Where a damaged order misled the search,
    // this returns an error, so a caller stepping from entry to entry is never sent back.
    const bool onItsSide = forward ? (strict ? from < out : !(out < from)) : out < from;
    if (!onItsSide)
        return kXbErrData;
    found = true;
    // Change empties the list, so it is built again here; 0 stands for no hint.
    if (m_hints.size() < m_tags.size())
        m_hints.assign(m_tags.size(), 0);
    m_hints[tag] = leaf;
    return kXbSuccess;
}

int CXbIndexFile::SeekAtLeast(size_t tag, const CXbIndexEntry& from, bool strict, CXbIndexEntry& out, bool& found)
{
    return SeekFrom(tag, from, true, strict, out, found);
}

int CXbIndexFile::SeekBelow(size_t tag, const CXbIndexEntry& from, CXbIndexEntry& out, bool& found)
{
    // The entry itself is never returned: the backward seek takes the one before the first that is
    // not below it.
    return SeekFrom(tag, from, false, false, out, found);
}

int CXbIndexFile::EntriesAfter(size_t tag, const CXbIndexEntry& from, size_t most, std::vector<CXbIndexEntry>& out,
                               std::vector<uint32_t>& leaves)
{
    out.clear();
    leaves.clear();
    CXbIndexEntry first;
    bool found = false;
    int result = SeekFrom(tag, from, true, true, first, found);
    if (result != kXbSuccess || !found)
        return result;
    // Once something is found, one entry is returned even if most is 0. leaves runs parallel to
    // out and names the leaf each entry came from; SeekFrom has just left the first one's in the
    // hint.
    out.push_back(first);
    leaves.push_back(m_hints[tag]);
    // A seek from an entry of a leaf whose entries rise ends at the entry
    // after it there, or in the first entry of the leaves after it; in a
    // leaf out of order its binary search may land elsewhere, so the walk
    // stops before one.
    auto rising = [](const uint8_t* node) {
        for (uint32_t i = 1; i < Count(node); ++i)
            if (!(LeafEntry(node, i - 1) < LeafEntry(node, i)))
                return false;
        return true;
    };
    uint32_t leaf = m_hints[tag];
    const uint8_t* node = Node(leaf, tag, result);
    // The first entry is already a valid answer, so a leaf that cannot be walked only shortens the
    // batch.
    if (node == nullptr || node[0] != kLeaf || !rising(node))
        return kXbSuccess;
    // The strict bound is the slot right after the first entry.
    uint32_t slot = LeafBound(node, first, true);
    for (uint32_t steps = 0; out.size() < most;) {
        if (slot >= Count(node)) {
            uint32_t next = leaf;
            const uint8_t* following = nullptr;
            // Trouble in a following leaf also ends the batch with success; the entries gathered
            // so far stand, and a later seek from the last of them has to pass the same place.
            if (++steps > m_pageCount || StepLeaf(tag, next, true) != kXbSuccess || next == 0 ||
                (following = Node(next, tag, result)) == nullptr || !rising(following))
                break;
            leaf = next;
            node = following;
            slot = 0;
            continue;
        }
        const CXbIndexEntry entry = LeafEntry(node, slot++);
        // rising covers one leaf only; this also checks the order across the border between two.
        if (!(out.back() < entry))
            break;
        out.push_back(entry);
        leaves.push_back(leaf);
    }
    return kXbSuccess;
}

void CXbIndexFile::Reached(size_t tag, uint32_t leaf)
{
    // Lets the next seek start at a leaf the caller has got to, such as one from EntriesAfter.
    // Without a hint list, as after a change, the call does nothing. HintedLeaf tests the leaf
    // before use, so an unsuitable one only costs a descent.
    if (tag < m_hints.size())
        m_hints[tag] = leaf;
}

int CXbIndexFile::FindInLeaf(size_t tag, const CXbIndexEntry& entry, std::vector<Path>* path, uint32_t& leafPage,
                             const uint8_t*& leaf, uint32_t& slot, bool& present)
{
    // Descends without below, since an entry equal to a separator lives in the child to its right.
    // If the entry is missing, slot is the place where it belongs.
    int result = Descend(tag, entry, false, path, leafPage);
    if (result != kXbSuccess)
        return result;
    if ((leaf = Node(leafPage, tag, result)) == nullptr)
        return result;
    slot = LeafBound(leaf, entry, false);
    present = slot < Count(leaf) && LeafEntry(leaf, slot) == entry;
    return kXbSuccess;
}

int CXbIndexFile::Insert(size_t tag, const CXbIndexEntry& entry)
{
    std::vector<Path> path;
    uint32_t leafPage = 0;
    const uint8_t* leaf = nullptr;
    uint32_t slot = 0;
    bool present = false;
    int result = FindInLeaf(tag, entry, &path, leafPage, leaf, slot, present);
    if (result != kXbSuccess)
        return result;
    // The same entry twice in a tag is an error. The tag's unique flag is not looked at here.
    if (present)
        return kXbErrData;
    const uint32_t count = Count(leaf);
    if (count < kLeafMax) {
        uint8_t* bytes = Change(leafPage);
        if (bytes == nullptr)
            return kXbErrWrite;
        uint8_t* at = bytes + kNodeHead + kLeafEntry * slot;
        // Moves the tail up by one entry; the areas overlap, which memmove allows. The count check
        // above guarantees the room.
        std::memmove(at + kLeafEntry, at, kLeafEntry * (count - slot));
        PutEntry(at, entry);
        xb::PutLE16(bytes + 2, static_cast<uint16_t>(count + 1));
    } else {
        // The leaf is full, so its entries and links are copied out before the page is overwritten
        // below.
        std::vector<CXbIndexEntry> all;
        all.reserve(count + 1);
        for (uint32_t i = 0; i < count; ++i)
            all.push_back(LeafEntry(leaf, i));
        all.insert(all.begin() + slot, entry);
        const uint32_t oldNext = xb::GetLE32(leaf + 4);
        const uint32_t previous = xb::GetLE32(leaf + 8);
        // Appending at the end keeps the old leaf full: ids grow at the end.
        const uint32_t split = slot == count ? count : (count + 1) / 2;
        // With 340 entries to a leaf, an insert in the middle divides the 341 entries into 170 and
        // 171; one at the end leaves 340 and 1. The new page goes between the old leaf and its
        // next one.
        const uint32_t right = Allocate();
        uint8_t* bytes = Change(right);
        if (bytes == nullptr)
            return kXbErrWrite;
        EncodeLeaf(bytes, tag, all.data() + split, static_cast<uint32_t>(all.size()) - split, oldNext, leafPage);
        if ((bytes = Change(leafPage)) == nullptr)
            return kXbErrWrite;
        EncodeLeaf(bytes, tag, all.data(), split, right, previous);
        // The old next leaf must point back to the new page, or backward seeks would pass over the
        // entries moved there.
        if (oldNext != 0) {
            if (Node(oldNext, tag, result) == nullptr)
                return result;
            if ((bytes = Change(oldNext)) == nullptr)
                return kXbErrWrite;
            xb::PutLE32(bytes + 8, right);
        }
        // The separator is the first entry of the right leaf, which matches Descend sending an
        // equal entry to the right.
        if ((result = InsertIntoParents(tag, path, all[split], right)) != kXbSuccess)
            return result;
    }
    ++m_tags[tag].count;
    m_headerChanged = true;
    return kXbSuccess;
}

int CXbIndexFile::InsertIntoParents(size_t tag, std::vector<Path>& path, CXbIndexEntry separator, uint32_t child)
{
    // Climbs from the leaf's parent towards the root and stops at the first node with room.
    while (!path.empty()) {
        const Path at = path.back();
        path.pop_back();
        int result;
        const uint8_t* node = Node(at.page, tag, result);
        if (node == nullptr)
            return result;
        const uint32_t count = Count(node);
        std::vector<uint32_t> children;
        std::vector<CXbIndexEntry> separators;
        for (uint32_t i = 0; i < count; ++i) {
            children.push_back(Child(node, i));
            if (i > 0)
                separators.push_back(Separator(node, i));
        }
        // The new child goes right after the one that was split, with the separator between them.
        // If child 1 of three was split, the new one becomes child 2 and its separator takes index
        // 1 of the vector.
        children.insert(children.begin() + at.child + 1, child);
        separators.insert(separators.begin() + at.child, separator);
        const uint32_t total = count + 1;
        if (total <= kInnerMax) {
            uint8_t* bytes = Change(at.page);
            if (bytes == nullptr)
                return kXbErrWrite;
            EncodeInner(bytes, tag, children.data(), separators.data(), total);
            return kXbSuccess;
        }
        // Like a leaf, a node split at its right end stays full. With 255 children at most, 256
        // are divided into 255 and 1 there, and into 128 and 128 elsewhere.
        const uint32_t keep = at.child + 1 == count ? kInnerMax : total / 2;
        const uint32_t right = Allocate();
        uint8_t* bytes = Change(right);
        if (bytes == nullptr)
            return kXbErrWrite;
        EncodeInner(bytes, tag, children.data() + keep, separators.data() + keep, total - keep);
        if ((bytes = Change(at.page)) == nullptr)
            return kXbErrWrite;
        EncodeInner(bytes, tag, children.data(), separators.data(), keep);
        // The separator between the halves is stored in neither of them; it moves up and becomes
        // the one to insert into the next parent.
        separator = separators[keep - 1];
        child = right;
    }
    // No parent is left, so the root itself was split. A new root over the old one and its new
    // sibling makes the tree one level higher; the old root keeps its page number.
    const uint32_t root = Allocate();
    uint8_t* bytes = Change(root);
    if (bytes == nullptr)
        return kXbErrWrite;
    const uint32_t children[2] = {m_tags[tag].root, child};
    EncodeInner(bytes, tag, children, &separator, 2);
    m_tags[tag].root = root;
    return kXbSuccess;
}

int CXbIndexFile::Remove(size_t tag, const CXbIndexEntry& entry)
{
    uint32_t leafPage = 0;
    const uint8_t* leaf = nullptr;
    uint32_t slot = 0;
    bool present = false;
    int result = FindInLeaf(tag, entry, nullptr, leafPage, leaf, slot, present);
    if (result != kXbSuccess)
        return result;
    if (!present)
        return kXbErrData;
    // Leaves are not merged, and a leaf that becomes empty stays in the tree and the chain, where
    // SeekFrom steps over it. The separators above need no change, since they are bounds and not
    // copies of present entries.
    const uint32_t count = Count(leaf);
    uint8_t* bytes = Change(leafPage);
    if (bytes == nullptr)
        return kXbErrWrite;
    uint8_t* at = bytes + kNodeHead + kLeafEntry * slot;
    // Closes the gap and clears the slot left over. With 5 entries and slot 1, entries 2 to 4 move
    // to 1 to 3 and slot 4 becomes zeros.
    std::memmove(at, at + kLeafEntry, kLeafEntry * (count - slot - 1));
    std::memset(bytes + kNodeHead + kLeafEntry * (count - 1), 0, kLeafEntry);
    xb::PutLE16(bytes + 2, static_cast<uint16_t>(count - 1));
    --m_tags[tag].count;
    m_headerChanged = true;
    return kXbSuccess;
}

int CXbIndexFile::Seal()
{
    if (m_file == nullptr)
        return kXbSuccess;
    // Gives each changed page its checksum. The set is cleared only after the whole loop, so after
    // a failure a repeated Seal covers all of these pages again.
    for (uint32_t page : m_unsealed) {
        uint8_t* bytes = m_file->Modify(page);
        if (bytes == nullptr)
            return kXbErrWrite;
        xb::PutLE32(bytes + 12, PageCrc(bytes, 12));
        m_checked.insert(page);
    }
    m_unsealed.clear();
    // Roots, entry counts, the page count and the data state live in memory until this point; the
    // header is written anew from them.
    if (m_headerChanged) {
        uint8_t* header = m_file->Modify(0);
        if (header == nullptr)
            return kXbErrWrite;
        EncodeHeader(header, m_tags, m_pageCount, m_recordCount, m_changeCounter);
        m_headerChanged = false;
    }
    return kXbSuccess;
}

void CXbIndexFile::Forget()
{
    // Drops the hints, the record of checked pages and the marks of pending changes, so that pages
    // are checked again when next read. The file, tags, page count and data state stay as they
    // are; reading those from the header again takes an Attach.
    m_hints.clear();
    m_checked.clear();
    m_unsealed.clear();
    m_headerChanged = false;
}
