// The handles of the kit's interface (XBase.h) as the kit itself sees them:
// an open table with its cursor and record buffer (DATA4), a column of it
// (FIELD4), an open index file (INDEX4) and one of its tags (TAG4).
#pragma once

#include "XbContext.h"
#include "XbTagCheck.h"
#include "XbTableFile.h"
#include "XBase.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct FIELD4
{
    DATA4* data = nullptr;
    size_t column = 0;
    std::string text;  // what f4str returned last
};

struct TAG4
{
    INDEX4* index = nullptr;
    size_t tag = 0;
};

struct INDEX4
{
    DATA4* data = nullptr;
    CXbOpenIndex* open = nullptr;  // owned by the table file
    std::vector<std::unique_ptr<TAG4>> tags;
};

// The memos of the current row as read, one slot per column (sized when
// the table opens, so that a memo's bytes stay where they are while other
// columns are read); a slot keeps its storage from row to row, so that a
// scan does not allocate for every memo it reads.
class CXbMemoCache
{
public:
    void SetColumns(size_t count)
    {
        m_texts.assign(count, std::string());
        m_present.assign(count, 0);
    }
    // The memo as read, or null.
    const std::string* Find(size_t column) const { return m_present[column] ? &m_texts[column] : nullptr; }
    // Keeps text as the column's memo; returns the kept memo.
    const std::string& Put(size_t column, std::string&& text)
    {
        m_present[column] = 1;
        m_texts[column].swap(text);
        return m_texts[column];
    }
    // The column's room to read its memo into, the memo no longer kept
    // (Keep keeps it): its storage is reused row after row.
    std::string& Room(size_t column)
    {
        m_present[column] = 0;
        return m_texts[column];
    }
    const std::string& Keep(size_t column)
    {
        m_present[column] = 1;
        return m_texts[column];
    }
    void Erase(size_t column) { m_present[column] = 0; }
    void Clear() { std::fill(m_present.begin(), m_present.end(), 0); }

private:
    std::vector<std::string> m_texts;
    std::vector<uint8_t> m_present;
};

// A forward walk of one step at a time in a tag's order, read ahead once
// it has gone on for a while: the entries the next steps will reach, as the
// index gives them, and the bytes of their rows when those follow each
// other in the table. Valid while neither the table's rows nor the index
// change (their versions) and the cursor stands where the last step left it.
struct CXbWalkAhead
{
    TAG4* tag = nullptr;                  // the order the entries are in; null: nothing read ahead
    std::vector<CXbIndexEntry> entries;   // entries[next] is the next step's
    std::vector<uint32_t> leaves;         // the index leaf of each entry
    size_t next = 0;
    std::vector<uint8_t> rows;            // rowCount rows from firstRow on
    uint32_t firstRow = 0;
    uint32_t rowCount = 0;
    uint64_t rowsVersion = 0;
    uint64_t indexVersion = 0;
    CXbIndexEntry end;                    // where the last single step forward ended
    uint32_t walked = 0;                  // single steps forward in a row up to there
};

// A forward walk of single steps from the top of a tag, checked as it goes
// (CXbTagCheck): an index at odds with its rows is rebuilt on the way (on a
// table open for writing; else the step fails), after which the walk steps
// on from the last row it met in the rebuilt index, passing over rows met
// before, and once past its last entry takes the rows it has not met yet
// from the top. So the walk meets every row once. A walk that ends clean
// leaves its tag verified.
struct CXbWalk
{
    TAG4* tag = nullptr;       // the tag walked; null: no walk is checked
    CXbTagCheck check;
    uint64_t keyChanges = 0;   // the table's KeyChanges() when the walk began
    uint64_t rebuilds = 0;     // its Rebuilds() as the walk last saw them
    bool rebuilt = false;      // the index was rebuilt since the walk began
    bool sweeping = false;     // past the last entry, taking the rows not met from the top
};

struct DATA4
{
    CODE4* code = nullptr;
    std::unique_ptr<CXbTableFile> file;
    std::vector<std::unique_ptr<FIELD4>> fields;
    std::vector<std::unique_ptr<INDEX4>> indexes;
    TAG4* selected = nullptr;     // order of the cursor; null: row order
    uint32_t record = 1;          // current row; RecordCount() + 1 at the end
    // The entry of the selected tag by which the cursor came to the row: a
    // walk steps on from it, even when the row's key no longer matches it.
    TAG4* positionTag = nullptr;  // the tag it belongs to; null: none
    CXbIndexEntry position;
    bool eof = false;
    bool bof = false;
    std::vector<uint8_t> buffer;  // the current row's bytes
    bool changed = false;         // the buffer differs from the stored row
    bool appending = false;       // between d4appendStart and d4append
    CXbTableFile::MemoChanges memoChanges;  // memos assigned, not yet written
    CXbMemoCache memoCache;       // memos of the current row, as read
    CXbWalkAhead ahead;           // a long walk's next steps
    CXbWalk walk;                 // the check of a walk from the top
};

namespace xb {

CXbContext* ContextOf(CODE4* code);
// Loads the row into the buffer (the end when it is past the last row).
int LoadRow(DATA4* data, uint32_t record);
// Writes a changed buffer as its row (the changes are dropped when that
// fails); 0 when nothing was to be written.
int WriteChangedRow(DATA4* data);
// After a rollback: the buffer again holds the stored row.
void ReloadRow(DATA4* data);

}  // namespace xb

namespace xb {

// Runs one operation of the kit's interface: nothing thrown inside (an
// allocation that fails) leaves it; the context then holds kXbErrMemory
// and the operation gives onFailure.
template <class Body, class Result>
Result Guard(CODE4* code, Body&& body, Result onFailure)
{
    try {
        return body();
    } catch (...) {
        if (code != nullptr)
            code->errorCode = kXbErrMemory;
        return onFailure;
    }
}

}  // namespace xb
