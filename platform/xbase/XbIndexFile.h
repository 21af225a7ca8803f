// CXbIndexFile: the one reader and writer of our own index file (".KRI").
// Each tag keeps the (key, record number) pairs of every row of the table,
// deleted rows included until a pack, in key order (equal keys by record
// number) in a B+ tree of 4096-byte pages: so a seek, an insert and a
// removal each touch one path from the root, never the whole file. The
// header page holds the tags and the data file's change counter and row
// count at the last write, by which an index that no longer matches its
// data file is recognised and rebuilt. Every page carries a CRC-32; a page
// that does not check out, or a pointer outside the file, is damage
// (kXbErrData). FORMAT.md gives the byte tables.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class CXbPagedFile;

struct CXbIndexEntry
{
    double key = 0;
    uint32_t record = 0;
};

inline bool operator<(const CXbIndexEntry& a, const CXbIndexEntry& b)
{
    return a.key < b.key || (a.key == b.key && a.record < b.record);
}

inline bool operator==(const CXbIndexEntry& a, const CXbIndexEntry& b)
{
    return a.key == b.key && a.record == b.record;
}

struct CXbTag
{
    std::string name;    // upper case, 1..10 characters
    std::string column;  // the numeric column it orders by, upper case
    bool unique = false;  // a duplicate key is refused with kXbErrUnique
    uint32_t root = 0;   // page of the tree's root
    uint32_t count = 0;  // entries
};

class CXbIndexFile
{
public:
    static constexpr uint32_t kMaxTags = 63;

    // The bytes of an index file whose tags hold the given entries (each
    // list sorted), stamped with the data file's counter and row count; at
    // least minPages pages long (the rest unused), so that it can be written
    // over an index file of that length.
    static std::string Build(std::vector<CXbTag> tags, const std::vector<std::vector<CXbIndexEntry>>& entries,
                             uint32_t changeCounter, uint32_t recordCount, uint32_t minPages = 0);

    // Reads and checks the header; 0 or kXbErrData with the reason. When
    // only the file's length is at odds with a sound header, the tags are
    // still read (Tags()), so that the file can be rebuilt.
    int Attach(CXbPagedFile* file, std::string& error);
    void Detach() { m_file = nullptr; }
    const std::vector<CXbTag>& Tags() const { return m_tags; }
    uint32_t ChangeCounter() const { return m_changeCounter; }
    uint32_t RecordCount() const { return m_recordCount; }
    // The data file's state, written to the header at the next Seal.
    void SetDataState(uint32_t changeCounter, uint32_t recordCount);

    // Adds or removes one entry. 0, kXbErrData (damaged page, or an entry
    // to remove that is not there), kXbErrRead, kXbErrWrite.
    int Insert(size_t tag, const CXbIndexEntry& entry);
    int Remove(size_t tag, const CXbIndexEntry& entry);
    // The first entry not below (strict: above) the given one; found is
    // false past the last entry. An answer on the wrong side of the given
    // entry is damage: so a walk that steps from entry to entry always
    // moves on and ends.
    int SeekAtLeast(size_t tag, const CXbIndexEntry& from, bool strict, CXbIndexEntry& out, bool& found);
    // The last entry below the given one.
    int SeekBelow(size_t tag, const CXbIndexEntry& from, CXbIndexEntry& out, bool& found);
    // Up to most entries that a walk stepping on from the given one with
    // SeekAtLeast (strict) would meet, in that order: the first as
    // SeekAtLeast gives it, the next ones read on through leaves whose
    // entries all rise, so that each is the one that seek would give.
    // Stops short (never wrong) where a leaf is out of order or unreadable;
    // the error of the first seek only is returned. leaves gets the leaf
    // each entry is in, for Reached.
    int EntriesAfter(size_t tag, const CXbIndexEntry& from, size_t most, std::vector<CXbIndexEntry>& out,
                     std::vector<uint32_t>& leaves);
    // A walk took the step to an entry EntriesAfter gave, in that leaf:
    // the next seek starts where it would after SeekAtLeast had found it.
    void Reached(size_t tag, uint32_t leaf);

    // Writes the checksums of the pages changed since the last seal and
    // the header; run before the changes are written out.
    int Seal();
    // Forgets what was checked and changed (after a rollback).
    void Forget();

private:
    struct Path
    {
        uint32_t page;
        uint32_t child;  // index of the child taken
    };

    const uint8_t* Node(uint32_t page, size_t tag, int& result);
    uint8_t* Change(uint32_t page);
    uint32_t Allocate();
    int Descend(size_t tag, const CXbIndexEntry& entry, bool below, std::vector<Path>* path, uint32_t& leaf);
    // The leaf where the entry is or belongs, its slot there, and whether it is there.
    int FindInLeaf(size_t tag, const CXbIndexEntry& entry, std::vector<Path>* path, uint32_t& leafPage,
                   const uint8_t*& leaf, uint32_t& slot, bool& present);
    int InsertIntoParents(size_t tag, std::vector<Path>& path, CXbIndexEntry separator, uint32_t child);
    int StepLeaf(size_t tag, uint32_t& page, bool forward);
    int SeekFrom(size_t tag, const CXbIndexEntry& from, bool forward, bool strict, CXbIndexEntry& out, bool& found);
    // The leaf the tag's last seek ended in, when it holds the entry within
    // its range: a walk then takes its next step without a descent.
    bool HintedLeaf(size_t tag, const CXbIndexEntry& entry, uint32_t& leaf);

    CXbPagedFile* m_file = nullptr;  // not owned
    std::vector<CXbTag> m_tags;
    uint32_t m_pageCount = 0;
    uint32_t m_recordCount = 0;
    uint32_t m_changeCounter = 0;
    bool m_headerChanged = false;
    std::unordered_set<uint32_t> m_checked;  // pages whose checksum was verified
    std::set<uint32_t> m_unsealed;           // pages changed since the last seal
    std::vector<uint32_t> m_hints;           // per tag, the leaf the last seek ended in (0: none); no page changed since
};
