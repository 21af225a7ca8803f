// The table functions of the kit's interface (XBase.h): opening, creating
// and closing tables, the cursor, seeks and the record buffer.
#include "XBase.h"
#include "XbBytes.h"
#include "XbInternal.h"

#include <cstdio>
#include <limits>
#include <strings.h>

namespace {

// Stores the error in the context, with what the table found damaged.
int Fail(DATA4* data, int code)
{
    return xb::ContextOf(data->code)->Fail(code, code == kXbErrData ? data->file->Damage() : std::string());
}

void BlankBuffer(DATA4* data)
{
    const CXbDbfHeader& header = data->file->Header();
    data->buffer.assign(header.recordLength, ' ');
    for (const CXbColumn& column : header.columns)
        if (column.type == 'T' || column.type == 'M')
            std::fill_n(data->buffer.begin() + column.offset, column.width, 0);
}

// Before the cursor moves: an append not completed is dropped, a changed
// row is written.
int Leave(DATA4* data)
{
    if (data->appending)
        xb::ReloadRow(data);
    return xb::WriteChangedRow(data);
}

int AtEnd(DATA4* data, int result)
{
    xb::LoadRow(data, 0);
    return result;
}

// A cursor call that fails leaves the cursor at the end of the table, so
// that every "top; while not eof: skip" loop ends.
int Moved(DATA4* data, int result)
{
    return result < 0 ? AtEnd(data, result) : result;
}

// The row an entry of the selected tag names, reached by that entry.
int GoIndexed(DATA4* data, const CXbIndexEntry& entry)
{
    const int result = xb::LoadRow(data, entry.record);
    if (result != kXbSuccess)
        return Fail(data, result == kXbEof ? kXbErrData : result);
    data->positionTag = data->selected;
    data->position = entry;
    return kXbSuccess;
}

// The current row's entry in the selected tag.
CXbIndexEntry CurrentEntry(DATA4* data)
{
    const TAG4* tag = data->selected;
    if (data->positionTag == tag)
        return data->position;
    return CXbIndexEntry{data->file->KeyOf(data->buffer, *tag->index->open, tag->tag), data->record};
}

// Asks the selected tag's index for one entry. An entry naming no row is
// damage like a damaged page; either has the index rebuilt from the table
// when the table is open for writing, and the query asked again.
template <class Query>
int QueryIndex(DATA4* data, CXbIndexEntry& entry, bool& found, Query&& query)
{
    CXbOpenIndex* index = data->selected->index->open;
    auto ask = [&] {
        found = false;
        const int result = query(index->index, data->selected->tag);
        if (result == kXbSuccess && found && (entry.record < 1 || entry.record > data->file->RecordCount()))
            return kXbErrData;
        return result;
    };
    int result = ask();
    if (result == kXbErrData) {
        result = data->file->RepairIndex(index, "The index file " + index->path +
                                                    " held a damaged page or an entry naming no row");
        if (result == kXbSuccess)
            result = ask();
    }
    return result == kXbSuccess ? result : Fail(data, result);
}

// Goes to the row of an entry a seek, top or bottom found by its key. The
// row must hold that key: one that does not was changed by another program
// behind the index (its change counter kept), so that the index would lead
// a change to the wrong row. Then the index is rebuilt (the old file set
// aside) on a table open for writing, and again is set so that the caller
// asks once more; on a read-only table it is kXbErrData.
int GoFound(DATA4* data, const CXbIndexEntry& entry, bool& again)
{
    again = false;
    int result = GoIndexed(data, entry);
    if (result != kXbSuccess)
        return result;
    CXbOpenIndex* index = data->selected->index->open;
    const double held = data->file->KeyOf(data->buffer, *index, data->selected->tag);
    if (held == entry.key)
        return kXbSuccess;
    char keys[128];
    std::snprintf(keys, sizeof keys, "row %u holds the key %.17g where the index gives %.17g", entry.record, held,
                  entry.key);
    result = data->file->RepairIndex(index, "The index file " + index->path + " is at odds with its table: " + keys);
    if (result != kXbSuccess)
        return Fail(data, result);
    again = true;
    return kXbSuccess;
}

// The entry after (forward) or before the current one in the cursor's
// order; found is false when there is none.
int Neighbour(DATA4* data, bool forward, CXbIndexEntry& entry, bool& found)
{
    found = false;
    if (data->selected == nullptr) {
        entry = CXbIndexEntry{0, 0};
        if (forward && data->record < data->file->RecordCount())
            entry.record = data->record + 1;
        else if (!forward && data->record > 1)
            entry.record = data->record - 1;
        found = entry.record != 0;
        return kXbSuccess;
    }
    const CXbIndexEntry from = CurrentEntry(data);
    return QueryIndex(data, entry, found, [&](CXbIndexFile& index, size_t tag) {
        return forward ? index.SeekAtLeast(tag, from, true, entry, found) : index.SeekBelow(tag, from, entry, found);
    });
}

// The first (top) or last entry in the cursor's order.
int EndEntry(DATA4* data, bool top, CXbIndexEntry& entry, bool& found)
{
    found = false;
    const uint32_t count = data->file->RecordCount();
    if (data->selected == nullptr) {
        entry = CXbIndexEntry{0, count == 0 ? 0 : (top ? 1 : count)};
        found = count != 0;
        return kXbSuccess;
    }
    const double infinity = std::numeric_limits<double>::infinity();
    return QueryIndex(data, entry, found, [&](CXbIndexFile& index, size_t tag) {
        return top ? index.SeekAtLeast(tag, CXbIndexEntry{-infinity, 0}, false, entry, found)
                   : index.SeekBelow(tag, CXbIndexEntry{infinity, 0}, entry, found);
    });
}

// Goes to the row of an entry the cursor's order gave.
int GoTo(DATA4* data, const CXbIndexEntry& entry)
{
    if (data->selected != nullptr)
        return GoIndexed(data, entry);
    const int result = xb::LoadRow(data, entry.record);
    return result == kXbSuccess ? result : Fail(data, result);
}

// A walk reads ahead once it has taken this many single steps forward in
// a row; then twice as many entries as it has walked, their rows in at
// most about kAheadBytes.
constexpr uint32_t kWalkBeforeReadingAhead = 8;
constexpr size_t kAheadBytes = 256 * 1024;

bool AheadIsCurrent(const DATA4* data)
{
    const CXbWalkAhead& ahead = data->ahead;
    return ahead.tag == data->selected && ahead.next > 0 && ahead.next < ahead.entries.size() &&
           ahead.entries[ahead.next - 1] == data->position && ahead.entries[ahead.next - 1].record == data->record &&
           ahead.rowsVersion == data->file->RowsVersion() &&
           ahead.indexVersion == data->selected->index->open->file.Version();
}

// The entries after the current one, as the index gives them, up to the
// first that names no row, and the rows of those that follow each other
// from the first on. False when there is none to take.
bool ReadAhead(DATA4* data)
{
    CXbWalkAhead& ahead = data->ahead;
    ahead.tag = nullptr;
    const size_t rowsAtMost = std::max<size_t>(2, kAheadBytes / data->file->Header().recordLength);
    const size_t most = std::min<size_t>(std::max<size_t>(2, static_cast<size_t>(ahead.walked) * 2), rowsAtMost);
    CXbOpenIndex* index = data->selected->index->open;
    if (index->index.EntriesAfter(data->selected->tag, data->position, most, ahead.entries, ahead.leaves) !=
        kXbSuccess)
        return false;
    const uint32_t count = data->file->RecordCount();
    size_t usable = 0;
    while (usable < ahead.entries.size() && ahead.entries[usable].record >= 1 && ahead.entries[usable].record <= count)
        ++usable;
    if (usable == 0) {
        // The walk is at its end (or at damage the step reports): the
        // room read ahead into is given back.
        std::vector<CXbIndexEntry>().swap(ahead.entries);
        std::vector<uint32_t>().swap(ahead.leaves);
        std::vector<uint8_t>().swap(ahead.rows);
        return false;
    }
    ahead.entries.resize(usable);
    uint32_t run = 1;
    while (run < usable && ahead.entries[run].record == ahead.entries[0].record + run)
        ++run;
    ahead.firstRow = ahead.entries[0].record;
    ahead.rowCount = data->file->ReadRows(ahead.firstRow, run, ahead.rows) == kXbSuccess ? run : 0;
    ahead.next = 0;
    ahead.rowsVersion = data->file->RowsVersion();
    ahead.indexVersion = index->file.Version();
    ahead.tag = data->selected;
    return true;
}

// One step forward taken from what was read ahead, to the entry Neighbour
// would give and as GoTo would take it (a row not read ahead, or one whose
// deletion flag is damaged, through GoIndexed); taken is false when the
// walk takes the step itself.
int StepAhead(DATA4* data, bool& taken)
{
    taken = false;
    TAG4* tag = data->selected;
    CXbWalkAhead& ahead = data->ahead;
    if (tag == nullptr || data->eof || data->positionTag != tag)
        return kXbSuccess;
    if (!AheadIsCurrent(data) && (ahead.walked < kWalkBeforeReadingAhead || !ReadAhead(data)))
        return kXbSuccess;
    taken = true;
    const CXbIndexEntry entry = ahead.entries[ahead.next];
    tag->index->open->index.Reached(tag->tag, ahead.leaves[ahead.next]);
    ++ahead.next;
    const uint32_t length = data->file->Header().recordLength;
    const uint8_t* row = entry.record >= ahead.firstRow && entry.record - ahead.firstRow < ahead.rowCount
                             ? ahead.rows.data() + static_cast<size_t>(entry.record - ahead.firstRow) * length
                             : nullptr;
    if (row == nullptr || (row[0] != ' ' && row[0] != '*') || data->file->IsBroken())
        return GoIndexed(data, entry);
    // As LoadRow and GoIndexed leave the cursor.
    data->memoCache.Clear();
    data->memoChanges.clear();
    data->changed = false;
    data->appending = false;
    data->buffer.assign(row, row + length);
    data->record = entry.record;
    data->eof = false;
    data->positionTag = tag;
    data->position = entry;
    return kXbSuccess;
}

int GoEnd(DATA4* data, bool top)
{
    for (int attempt = 0;; ++attempt) {
        CXbIndexEntry entry;
        bool found = false;
        int result = EndEntry(data, top, entry, found);
        if (result != kXbSuccess)
            return result;
        data->bof = false;
        if (!found) {
            AtEnd(data, kXbEof);
            data->bof = true;
            return kXbEof;
        }
        if (data->selected == nullptr)
            return GoTo(data, entry);
        bool again = false;
        if ((result = GoFound(data, entry, again)) != kXbSuccess || !again || attempt > 0)
            return result;
    }
}

// ---- the check of a walk (CXbWalk)

void BeginWalk(DATA4* data)
{
    CXbWalk& walk = data->walk;
    walk.tag = nullptr;
    TAG4* tag = data->selected;
    if (tag == nullptr || data->eof || data->positionTag != tag)
        return;
    const CXbOpenIndex& index = *tag->index->open;
    walk.check.Begin(data->file->RecordCount(), index.index.Tags()[tag->tag].unique);
    // GoFound has checked the first row against its entry.
    if (!walk.check.Step(data->position, data->file->KeyOf(data->buffer, index, tag->tag)))
        return;
    walk.tag = tag;
    walk.keyChanges = data->file->KeyChanges();
    walk.rebuilds = data->file->Rebuilds();
    walk.rebuilt = false;
    walk.sweeping = false;
}

// Whether the next single step forward goes on a checked walk: the cursor
// stands where the walk's last step left it and no key changed meanwhile.
bool WalkGoesOn(DATA4* data)
{
    CXbWalk& walk = data->walk;
    if (walk.tag == nullptr || walk.tag != data->selected || data->eof || data->positionTag != data->selected ||
        walk.keyChanges != data->file->KeyChanges())
        walk.tag = nullptr;
    return walk.tag != nullptr;
}

// Sets the index aside and rebuilds it from the rows; the walk then goes
// on in the rebuilt index.
int RebuildForWalk(DATA4* data, const std::string& odds)
{
    CXbOpenIndex* index = data->selected->index->open;
    const int result =
        data->file->RepairIndex(index, "The index file " + index->path + " is at odds with its table: " + odds);
    if (result != kXbSuccess)
        return Fail(data, result);
    data->walk.rebuilt = true;
    data->walk.rebuilds = data->file->Rebuilds();
    return kXbSuccess;
}

// The walk stepped past the last entry: complete when every row was met;
// else (after a rebuild when there was none) it takes the rows not met from
// the top, and again is set.
int EndOfWalk(DATA4* data, bool& again)
{
    CXbWalk& walk = data->walk;
    again = false;
    const std::string missing = walk.check.Missing();
    if (missing.empty()) {
        data->file->MarkVerified(*walk.tag->index->open, walk.tag->tag);
        walk.tag = nullptr;
        return AtEnd(data, kXbEof);
    }
    if (walk.sweeping)
        return Fail(data, data->file->Damaged("The index file " + walk.tag->index->open->path +
                                              " still misses rows after it was rebuilt: " + missing + "."));
    if (!walk.rebuilt) {
        const int result = RebuildForWalk(data, missing);
        if (result != kXbSuccess)
            return result;
    }
    walk.sweeping = true;
    data->positionTag = data->selected;
    data->position = CXbIndexEntry{-std::numeric_limits<double>::infinity(), 0};
    again = true;
    return kXbSuccess;
}

// One step forward of a checked walk.
int WalkOn(DATA4* data)
{
    CXbWalk& walk = data->walk;
    const size_t tag = data->selected->tag;
    for (;;) {
        const CXbIndexEntry from = data->position;
        bool taken = false;
        int result = StepAhead(data, taken);
        if (result != kXbSuccess)
            return result;
        bool found = true;
        CXbIndexEntry entry = data->position;
        if (!taken) {
            if ((result = Neighbour(data, true, entry, found)) != kXbSuccess)
                return result;
            if (found && (result = GoTo(data, entry)) != kXbSuccess)
                return result;
        }
        // A damaged page met on the way has the index rebuilt too.
        if (walk.rebuilds != data->file->Rebuilds()) {
            walk.rebuilt = true;
            walk.rebuilds = data->file->Rebuilds();
        }
        if (!found) {
            bool again = false;
            if ((result = EndOfWalk(data, again)) != kXbSuccess || !again)
                return result;
            continue;
        }
        if (walk.rebuilt) {
            // The rebuilt index names every row once by its key.
            if (walk.check.Met(entry.record))
                continue;
            walk.check.Take(entry.record);
            return kXbSuccess;
        }
        const double held = data->file->KeyOf(data->buffer, *data->selected->index->open, tag);
        if (walk.check.Step(entry, held))
            return kXbSuccess;
        if ((result = RebuildForWalk(data, walk.check.Odds(entry, held))) != kXbSuccess)
            return result;
        // On from the last row met, which the rebuilt index names as before.
        data->positionTag = data->selected;
        data->position = from;
    }
}

int MoveToEnd(DATA4* data, bool top)
{
    if (data == nullptr)
        return kXbErrParameter;
    data->walk.tag = nullptr;
    return Moved(data, xb::Guard(data->code, [&] {
        int result = Leave(data);
        if (result == kXbSuccess && (result = GoEnd(data, top)) == kXbSuccess && top)
            BeginWalk(data);
        return result;
    }, kXbErrMemory));
}

int Seek(DATA4* data, double key, bool next)
{
    data->walk.tag = nullptr;
    int result = Leave(data);
    if (result != kXbSuccess)
        return result;
    if (data->selected == nullptr)
        return Fail(data, kXbErrParameter);
    // A key found here may be changed: the tag must name each row once, by
    // the key the row holds.
    if ((result = data->file->EnsureVerified(*data->selected->index->open, data->selected->tag)) != kXbSuccess)
        return Fail(data, result);
    CXbIndexEntry from{key, 0};
    bool strict = false;
    if (next && !data->eof && CurrentEntry(data).key == key) {
        from = CurrentEntry(data);
        strict = true;
    }
    for (int attempt = 0;; ++attempt) {
        CXbIndexEntry entry;
        bool found = false;
        result = QueryIndex(data, entry, found, [&](CXbIndexFile& index, size_t tag) {
            return index.SeekAtLeast(tag, from, strict, entry, found);
        });
        if (result != kXbSuccess)
            return result;
        data->bof = false;
        if (!found)
            return AtEnd(data, kXbEof);
        bool again = false;
        if ((result = GoFound(data, entry, again)) != kXbSuccess)
            return result;
        if (!again || attempt > 0)
            return entry.key == key ? kXbSuccess : kXbAfter;
    }
}

}  // namespace

namespace xb {

int LoadRow(DATA4* data, uint32_t record)
{
    data->positionTag = nullptr;
    data->memoCache.Clear();
    data->memoChanges.clear();
    data->changed = false;
    data->appending = false;
    const uint32_t count = data->file->RecordCount();
    int result = kXbEof;
    if (record >= 1 && record <= count && (result = data->file->ReadRow(record, data->buffer)) == kXbSuccess) {
        data->record = record;
        data->eof = false;
        return kXbSuccess;
    }
    data->record = count + 1;
    data->eof = true;
    BlankBuffer(data);
    return result;
}

int WriteChangedRow(DATA4* data)
{
    if (!data->changed || data->appending)
        return kXbSuccess;
    if (data->eof) {
        data->changed = false;
        data->memoChanges.clear();
        return kXbSuccess;
    }
    // A key the write changes takes the cursor's place in its tag along.
    bool keyChanged = false;
    if (data->positionTag != nullptr && data->positionTag == data->selected) {
        std::vector<uint8_t> stored;
        const CXbOpenIndex& index = *data->selected->index->open;
        keyChanged = data->file->ReadRow(data->record, stored) != kXbSuccess ||
                     data->file->KeyOf(stored, index, data->selected->tag) !=
                         data->file->KeyOf(data->buffer, index, data->selected->tag);
    }
    const int result = data->file->WriteRow(data->record, data->buffer, data->memoChanges);
    if (result != kXbSuccess) {
        LoadRow(data, data->record);
        return Fail(data, result);
    }
    if (keyChanged)
        data->positionTag = nullptr;
    for (auto& [column, memo] : data->memoChanges)
        data->memoCache.Put(column, std::move(memo));
    data->memoChanges.clear();
    data->changed = false;
    return kXbSuccess;
}

void ReloadRow(DATA4* data)
{
    LoadRow(data, data->record);
}

}  // namespace xb

namespace {

// The context of an open or create, its error code cleared; null (with the
// error set where there is a context) when there is none or no path.
CXbContext* ContextForOpen(CODE4* code, const char* path)
{
    CXbContext* context = xb::ContextOf(code);
    if (code != nullptr)
        code->errorCode = context == nullptr ? kXbErrInit : path == nullptr ? kXbErrParameter : 0;
    return path == nullptr ? nullptr : context;
}

}  // namespace

DATA4* d4open(CODE4* code, const char* dataPath)
{
    CXbContext* context = ContextForOpen(code, dataPath);
    if (context == nullptr)
        return nullptr;
    return xb::Guard(code, [&]() -> DATA4* {
        auto data = std::make_unique<DATA4>();
        data->code = code;
        data->file = std::make_unique<CXbTableFile>(*context);
        std::string error;
        const int result = data->file->Open(dataPath, context->IsReadOnly(), error);
        if (result != kXbSuccess) {
            context->Fail(result, error);
            return nullptr;
        }
        data->memoCache.SetColumns(data->file->Header().columns.size());
        for (size_t c = 0; c < data->file->Header().columns.size(); ++c) {
            auto field = std::make_unique<FIELD4>();
            field->data = data.get();
            field->column = c;
            data->fields.push_back(std::move(field));
        }
        xb::LoadRow(data.get(), 1);
        data->bof = data->eof;
        DATA4* open = data.release();
        context->AddTable(open);
        return open;
    }, static_cast<DATA4*>(nullptr));
}

DATA4* d4create(CODE4* code, const char* dataPath, const FIELD4INFO* fields, const TAG4INFO* tags)
{
    CXbContext* context = ContextForOpen(code, dataPath);
    if (context == nullptr)
        return nullptr;
    if (context->IsReadOnly()) {
        context->Fail(kXbErrReadOnly);
        return nullptr;
    }
    if (tags != nullptr) {
        // Index files are made by i4create with their own path.
        context->Fail(kXbErrUnsupported);
        return nullptr;
    }
    return xb::Guard(code, [&]() -> DATA4* {
        std::string error;
        const int result = CXbTableFile::Create(dataPath, fields, code->safety == 0, error);
        if (result != kXbSuccess) {
            context->Fail(result);
            return nullptr;
        }
        return d4open(code, dataPath);
    }, static_cast<DATA4*>(nullptr));
}

int d4close(DATA4* data)
{
    if (data == nullptr)
        return kXbErrParameter;
    CXbContext* context = xb::ContextOf(data->code);
    if (context->IsActive() && data->file->IsJoined())
        return Fail(data, kXbErrTransaction);
    const int result = xb::Guard(data->code, [&] { return Leave(data); }, kXbErrMemory);
    data->selected = nullptr;
    data->indexes.clear();
    data->file->Close();
    context->RemoveTable(data);
    delete data;
    return result;
}

int d4flush(DATA4* data)
{
    if (data == nullptr)
        return kXbErrParameter;
    return xb::Guard(data->code, [&] { return xb::WriteChangedRow(data); }, kXbErrMemory);
}

namespace {

// Pack or memo compress: a changed row is written first; afterwards the
// cursor is on the first row.
int Rewrite(DATA4* data, int (CXbTableFile::*operation)(std::string&))
{
    if (data == nullptr)
        return kXbErrParameter;
    return xb::Guard(data->code, [&] {
        int result = Leave(data);
        if (result != kXbSuccess)
            return result;
        std::string error;
        result = (data->file.get()->*operation)(error);
        xb::LoadRow(data, 1);
        data->bof = data->eof;
        return result == kXbSuccess ? result : Fail(data, result);
    }, kXbErrMemory);
}

}  // namespace

int d4pack(DATA4* data)
{
    return Rewrite(data, &CXbTableFile::Pack);
}

int d4memoCompress(DATA4* data)
{
    return Rewrite(data, &CXbTableFile::MemoCompress);
}

DATA4FILE* d4dataFile(DATA4* data)
{
    return data == nullptr ? nullptr : data->file.get();
}

long dfile4recCount(DATA4FILE* file)
{
    return file == nullptr ? -1 : static_cast<long>(file->RecordCount());
}

uint64_t dfile4rollbacks(DATA4FILE* file)
{
    return file == nullptr ? 0 : file->Rollbacks();
}

FIELD4* d4field(DATA4* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return nullptr;
    const int column = data->file->Header().FindColumn(name);
    return column < 0 ? nullptr : data->fields[static_cast<size_t>(column)].get();
}

TAG4* d4tag(DATA4* data, const char* name)
{
    if (data == nullptr || name == nullptr)
        return nullptr;
    for (const auto& index : data->indexes)
        for (const auto& tag : index->tags)
            if (strcasecmp(index->open->index.Tags()[tag->tag].name.c_str(), name) == 0)
                return tag.get();
    return nullptr;
}

void d4tagSelect(DATA4* data, TAG4* tag)
{
    if (data != nullptr && (tag == nullptr || tag->index->data == data))
        data->selected = tag;
}

int d4top(DATA4* data)
{
    return MoveToEnd(data, true);
}

int d4bottom(DATA4* data)
{
    return MoveToEnd(data, false);
}

int d4skip(DATA4* data, long count)
{
    if (data == nullptr)
        return kXbErrParameter;
    return Moved(data, xb::Guard(data->code, [&] {
        int result = Leave(data);
        if (result != kXbSuccess)
            return result;
        if (data->file->RecordCount() == 0) {
            AtEnd(data, kXbEof);
            data->bof = true;
            return kXbEof;
        }
        if (data->eof) {
            if (count >= 0)
                return kXbEof;
            if ((result = GoEnd(data, false)) != kXbSuccess)
                return result;
            ++count;
        }
        data->bof = false;
        // Single steps forward from where the last one ended make a walk.
        CXbWalkAhead& ahead = data->ahead;
        const bool single = count == 1;
        if (single && !(data->positionTag == data->selected && data->position == ahead.end))
            ahead.walked = 0;
        if (single && WalkGoesOn(data)) {
            if ((result = WalkOn(data)) != kXbSuccess)
                return result;
            count = 0;
        } else {
            data->walk.tag = nullptr;
        }
        for (; count != 0; count += count > 0 ? -1 : 1) {
            if (count > 0) {
                bool taken = false;
                result = StepAhead(data, taken);
                if (result != kXbSuccess)
                    return result;
                if (taken)
                    continue;
            }
            CXbIndexEntry entry;
            bool found = false;
            if ((result = Neighbour(data, count > 0, entry, found)) != kXbSuccess)
                return result;
            if (!found && count > 0)
                return AtEnd(data, kXbEof);
            if (!found) {
                data->bof = true;
                return kXbBof;
            }
            if ((result = GoTo(data, entry)) != kXbSuccess)
                return result;
        }
        if (single) {
            ahead.end = data->position;
            ahead.walked = std::min<uint32_t>(ahead.walked + 1, 1u << 20);
        }
        return kXbSuccess;
    }, kXbErrMemory));
}

int d4eof(DATA4* data)
{
    return data != nullptr && data->eof ? 1 : 0;
}

int d4bof(DATA4* data)
{
    return data != nullptr && data->bof ? 1 : 0;
}

long d4recNo(DATA4* data)
{
    return data == nullptr ? -1 : static_cast<long>(data->record);
}

int d4seekDouble(DATA4* data, double key)
{
    if (data == nullptr)
        return kXbErrParameter;
    return Moved(data, xb::Guard(data->code, [&] { return Seek(data, key, false); }, kXbErrMemory));
}

int d4seekNextDouble(DATA4* data, double key)
{
    if (data == nullptr)
        return kXbErrParameter;
    return Moved(data, xb::Guard(data->code, [&] { return Seek(data, key, true); }, kXbErrMemory));
}

int d4deleted(DATA4* data)
{
    return data != nullptr && (!data->eof || data->appending) && data->buffer[0] == '*' ? 1 : 0;
}

void d4delete(DATA4* data)
{
    if (data != nullptr && (!data->eof || data->appending)) {
        data->buffer[0] = '*';
        data->changed = true;
    }
}

void d4recall(DATA4* data)
{
    if (data != nullptr && (!data->eof || data->appending)) {
        data->buffer[0] = ' ';
        data->changed = true;
    }
}

void d4blank(DATA4* data)
{
    if (data == nullptr)
        return;
    // A new row is live whatever row it was started from; a stored row
    // keeps its deletion mark (blanking its columns is no recall).
    const uint8_t flag = data->appending ? ' ' : data->buffer[0];
    BlankBuffer(data);
    data->buffer[0] = flag;
    data->memoCache.Clear();
    const std::vector<CXbColumn>& columns = data->file->Header().columns;
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].type == 'M')
            data->memoChanges[c].clear();
    data->changed = true;
}

int d4appendStart(DATA4* data, int useMemoEntries)
{
    if (data == nullptr)
        return kXbErrParameter;
    return xb::Guard(data->code, [&] {
        const int result = Leave(data);
        if (result != kXbSuccess)
            return result;
        // The new row gets its own memo blocks: copies of the current row's
        // memos, or none.
        const std::vector<CXbColumn>& columns = data->file->Header().columns;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].type != 'M')
                continue;
            if (useMemoEntries != 0 && !data->eof) {
                std::string memo;
                if (data->file->ReadMemo(data->buffer, data->record, c, memo) == kXbSuccess)
                    data->memoChanges[c] = std::move(memo);
            }
            std::fill_n(data->buffer.begin() + columns[c].offset, 4, 0);
        }
        // The new row starts live, never with the deletion mark of the row
        // it was copied from.
        data->buffer[0] = ' ';
        data->memoCache.Clear();
        data->positionTag = nullptr;
        data->appending = true;
        return kXbSuccess;
    }, kXbErrMemory);
}

int d4append(DATA4* data)
{
    if (data == nullptr)
        return kXbErrParameter;
    if (!data->appending)
        return Fail(data, kXbErrParameter);
    return xb::Guard(data->code, [&] {
        uint32_t record = 0;
        const int result = data->file->AppendRow(data->buffer, data->memoChanges, record);
        data->appending = false;
        if (result != kXbSuccess) {
            xb::ReloadRow(data);
            return Fail(data, result);
        }
        data->memoCache.Clear();
        for (auto& [column, memo] : data->memoChanges)
            data->memoCache.Put(column, std::move(memo));
        data->memoChanges.clear();
        data->record = record;
        data->positionTag = nullptr;
        data->eof = data->bof = false;
        data->changed = false;
        return kXbSuccess;
    }, kXbErrMemory);
}
