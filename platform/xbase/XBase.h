// The xBase table kit that the table layer of the records subsystem and the
// user directory tables stand on: tables kept as dBASE/FoxPro-compatible
// data files (".KRT", DBF in its Visual FoxPro form) with FoxPro memo files
// (".FPT") and our own index files (".KRI"), served through one context per
// connection. FORMAT.md in this folder describes the three file formats and
// the journal.
//
// The interface is the kit's as the table layer calls it: a context
// (CODE4) with its settings and its one transaction, open tables (DATA4)
// with a cursor and a record buffer, columns (FIELD4) read and assigned in
// the record buffer, index files (INDEX4) with their tags (TAG4), and the
// thin C++ objects Data4, Field4, Field4memo and Tag4 over those handles.
//
// Changes: assignments change the record buffer only; a changed row is
// written when the cursor moves, on flush, close or commit. Every write,
// inside a transaction or alone, goes through the table's rollback journal:
// a commit makes the data, memo and index changes of all its tables durable
// at once, a rollback (or the next read-write open after a crash) restores
// them. Outside a transaction each written row, append, pack and memo
// compress is its own transaction, which syncs each file it changed once.
// All file access goes through CKRFile; no file is opened through a
// symbolic link.
//
// Errors: functions return 0 or one of the positive results below, or a
// negative error code, which they also leave in the context's errorCode. A
// cursor call (top, bottom, skip, seek) that fails also leaves the cursor at
// the end of the table, so that every "top; while not eof: skip" ends.
// d4open, d4create, i4open and i4create first set errorCode to 0, so that
// after them it tells exactly whether they failed.
// Nothing here prints, logs at level 2, throws or aborts; a damaged file
// gives kXbErrData (-200) with its reason in code4errorText; a stale index
// is rebuilt with a level-3 line, and so is, on a table open for writing,
// an index with a damaged page or one at odds with its rows (the old file
// set aside as "<index>.bad").
//
// Implementer's choices (the table layer relies only on what its calls
// pass and return): the result and error numbers other than 0, 2, 3, 50,
// -64, -200 and -340; one open of a table per process when writing (a second
// read-write open fails with kXbErrInUse); tags are ascending keys over one
// numeric column; d4close, d4pack, d4memoCompress, i4create, i4open and
// i4close refuse (kXbErrTransaction) while the table takes part in an
// active transaction; files are created and rebuilt beside the table, never
// in TMPDIR (they are renamed into place).
#pragma once

#include <cstdint>
#include <string>

class CXbContext;
class CXbTableFile;
struct DATA4;
struct FIELD4;
struct INDEX4;
struct TAG4;
using DATA4FILE = CXbTableFile;

// Results of cursor and seek calls.
constexpr int kXbSuccess = 0;
constexpr int kXbBof = 1;     // a skip moved before the first row
constexpr int kXbAfter = 2;   // seek: no such key, positioned on the next greater one
constexpr int kXbEof = 3;     // end of file (also: an empty table)
constexpr int kXbLocked = 50;  // another user holds the table (set by the table layer's probe)

// code4tranStatus.
constexpr int kXbTranInactive = 110;
constexpr int kXbTranActive = 120;

// Errors.
constexpr int kXbErrCreate = -61;      // create refused: the file exists (safety) or cannot be made
constexpr int kXbErrOpen = -62;        // cannot open: not a regular file, no permission
constexpr int kXbErrNotFound = -64;    // the file does not exist
constexpr int kXbErrInUse = -68;       // already open for writing in this process
constexpr int kXbErrRead = -71;
constexpr int kXbErrWrite = -81;
constexpr int kXbErrData = -200;       // damaged file: header, row, memo pointer or index page
constexpr int kXbErrFieldWidth = -211; // a number wider than its column (column kept)
constexpr int kXbErrUnique = -340;     // duplicate key in a unique tag; also the tag list's "error on duplicate"
constexpr int kXbErrParameter = -410;  // bad argument (unknown column type, bad date text, no tag selected)
constexpr int kXbErrMemory = -920;
constexpr int kXbErrTransaction = -1210; // not allowed in (or without) an active transaction
constexpr int kXbErrReadOnly = -1220;  // change on a read-only context or table
constexpr int kXbErrInit = -1230;      // context not set up, or a version or size the kit does not know
constexpr int kXbErrUnsupported = -1240; // tag expression, filter or order the kit does not build
constexpr int kXbErrFull = -1250;      // a file would pass 2 GB

// code4initLow checks these against what the caller was built for.
constexpr long kXbKitVersion = 6502;
constexpr long kXbContextSize = 1380;

// One column of a new table. C (1..255), N (1..20, decimals below the
// width), L (1), T (8) and M (any width given; stored as 4 bytes). The list
// ends with a null name.
struct FIELD4INFO
{
    const char* name;  // 1..10 letters, digits or '_', starting with a letter
    char type;
    unsigned short len;
    unsigned short dec;
    unsigned short nulls;  // not used: blank T and M columns are zero bytes
};

// One tag of a new index file: the expression names one numeric column;
// no filter; unique is 0 (duplicates allowed) or kXbErrUnique (an append or
// change that would duplicate a key fails with -340); ascending only. The
// list ends with a null name.
struct TAG4INFO
{
    const char* name;  // 1..10 characters
    const char* expression;
    const char* filter;  // null or empty
    short unique;
    unsigned short descending;
};

// The kit context of one connection. The settings are read at each call.
struct CODE4
{
    CODE4() = default;
    ~CODE4();
    CODE4(const CODE4&) = delete;
    CODE4& operator=(const CODE4&) = delete;

    int safety = 1;         // 1: create refuses an existing file; 0: replaces it
    int autoOpen = 1;       // no effect: there is no production index
    int compatibility = 30; // no effect: tables are always written in the Visual FoxPro form
    int errOff = 0;         // no effect: the kit never prints
    int errOpen = 1;        // no effect on the kit (the table layer reads it)
    int fileFlush = 0;      // no effect: every commit syncs what it wrote
    int accessMode = 0;     // no effect on the kit (the table layer's lock probe uses it)
    int readOnly = 0;       // 1: files are opened read-only and every change is refused
    int lockEnforce = 0;    // no effect
    int log = 0;            // kept as given
    int errorCode = 0;      // the last error, or what error4set stored
    CXbContext* context = nullptr;  // set up by code4initLow, released by code4initUndo
};

// Context. code4initLow sets up the context (0, or kXbErrInit when version
// or size differ); code4initUndo closes every table and releases it.
int code4initLow(CODE4* code, const char* reserved, long version, long structSize, int reserved2);
int code4initUndo(CODE4* code);
// Closes every table of the context (an active transaction is rolled back
// first); code4flush writes every changed row and syncs.
int code4close(CODE4* code);
int code4flush(CODE4* code);
// Creates (safety 0: truncates) the context's log file and holds an
// exclusive lock on it while the context lives: a second context on the
// same log fails with kXbErrInUse. Nothing is written to it and nothing
// reads it back: recovery rests on the tables' own journals.
int code4logCreate(CODE4* code, const char* path, const char* userName);
// One transaction per context. Commit writes every changed row, then makes
// the changes of all tables durable at once; a failed commit is rolled back
// and returns its error. Rollback (0) undoes every change since the start.
int code4tranStart(CODE4* code);
int code4tranCommit(CODE4* code);
int code4tranRollback(CODE4* code);
int code4tranStatus(CODE4* code);  // kXbTranActive or kXbTranInactive
int code4getErrorCode(const CODE4* code);
// Stores code as the context's error code (forgetting the reason of the
// last error); returns the previous one.
int error4set(CODE4* code, int errorCode);
// The reason of the error the context holds: for a damaged file
// (kXbErrData) what is damaged, where and why, naming the file; "" when
// that error came without one. Valid until the next call on the context.
const char* code4errorText(CODE4* code);
// What the last commit that succeeded could not tidy away, naming the file
// and the reason ("" when nothing): the changes are in, the file stays
// until a later open of the tables removes it.
const char* code4leftBehind(CODE4* code);
// What the kit could not tidy away since the last call outside a commit
// that succeeded (a spent journal a table's close could not remove, the
// master journal of a commit that failed), one line each naming the file
// and the reason, and forgets it; "" when nothing. Such a file stays until
// the next writing open of its tables removes it.
std::string code4takeStrayFiles(CODE4* code);
// Rows read from data files by this process since it started, each row of
// a run read at once counted: what a test or benchmark reads to count the
// work of a scan.
uint64_t code4rowsRead();

// Tables. d4open returns null and sets errorCode on failure; a read-write
// open first restores what an interrupted transaction left (a read-only open
// shows the restored state without writing it) and removes what a crash
// left beside the table (FORMAT.md). The new table's cursor is on the first
// row.
DATA4* d4open(CODE4* code, const char* dataPath);
// Creates the data file (and the memo file when a column is M) with no rows
// and opens it; no index file is created: tags must be null (see i4create).
DATA4* d4create(CODE4* code, const char* dataPath, const FIELD4INFO* fields, const TAG4INFO* tags);
// Writes a changed row, closes the table and its index files, frees d.
int d4close(DATA4* data);
int d4flush(DATA4* data);
// Removes the rows marked deleted and rebuilds the open index files; the
// memo file is not touched (see d4memoCompress). Nothing is written when no
// row is marked deleted. Written over the old files behind the journal,
// which holds them whole: a failure or crash leaves the old table, and the
// data file stays the same file (locks held on it stay). Live rows holding
// a key twice in a unique tag: kXbErrData.
int d4pack(DATA4* data);
// Rewrites the memo file with only the memos that rows point at, as pack
// does; nothing is written when no block is unused.
int d4memoCompress(DATA4* data);
DATA4FILE* d4dataFile(DATA4* data);
// Rows in the data file, deleted ones included.
long dfile4recCount(DATA4FILE* file);
// How many times the table's changes were rolled back since it was opened
// (a transaction's rollback, a failed commit's, a failed write's own): what
// a caller keeps from the rows it read is stale once this changes.
uint64_t dfile4rollbacks(DATA4FILE* file);

// Columns and tags by name, ignoring case; null when there is none.
FIELD4* d4field(DATA4* data, const char* name);
TAG4* d4tag(DATA4* data, const char* name);
// The order of top, bottom, skip and the seeks: a tag, or null for the
// order of the rows in the file.
void d4tagSelect(DATA4* data, TAG4* tag);

// Cursor. 0 on a row; kXbEof at the end (top and bottom of an empty table);
// kXbBof when a skip went before the first row (the cursor stays on it); a
// negative error leaves the cursor at the end. A skip in tag order steps on
// from the index entry the cursor came by. A forward walk of single skips
// from the top checks the tag against the rows as it goes and meets every
// row once, rebuilding an index at odds on the way (FORMAT.md); it fails
// with kXbErrData on a read-only table or on rows that hold a key twice in
// a unique tag.
int d4top(DATA4* data);
int d4bottom(DATA4* data);
int d4skip(DATA4* data, long count);
int d4eof(DATA4* data);
int d4bof(DATA4* data);
// The number of the current row in the data file (1 for the first);
// dfile4recCount + 1 at the end.
long d4recNo(DATA4* data);
// Seeks in the selected tag: 0 found (the first row with the key, deleted
// rows included), kXbAfter positioned on the next greater key, kXbEof past
// the last key. On a table open for writing the first seek in a unique tag
// that no clean walk has checked checks it against the rows first (once),
// and fails with kXbErrData when the rows hold one of its keys twice. The next seek steps from a current row with that key to the
// next row with it; from anywhere else it is d4seekDouble.
int d4seekDouble(DATA4* data, double key);
int d4seekNextDouble(DATA4* data, double key);

// Record buffer of the current row.
int d4deleted(DATA4* data);
void d4delete(DATA4* data);
void d4recall(DATA4* data);
// Blanks every column: C, N and L to blanks, T and M to zero bytes; a new
// row (after d4appendStart) is live, a stored row keeps its deletion mark.
void d4blank(DATA4* data);
// Starts a new, live row from the current record buffer (never with the
// current row's deletion mark; memo columns empty when useMemoEntries is
// 0); d4append adds it as the last row and makes it the current one
// (kXbErrUnique when a unique tag already holds one of its keys; the tag is
// checked against the rows first, as before a seek).
int d4appendStart(DATA4* data, int useMemoEntries);
int d4append(DATA4* data);

// Index files. Both return null and set errorCode on failure. i4open
// rebuilds an index that no longer matches its data file (level-3 line); a
// table whose rows hold a key twice in a unique tag then gives kXbErrData.
// An index file that is not the kit's (another program's under the same
// name, or one whose header is damaged) is set aside as "<path>.bad" and
// rebuilt from the table with tags, the list the file was created with
// (the table layer passes the list it gives i4create), with a level-3 line;
// without tags it gives kXbErrData. A read-only table rebuilds in memory.
INDEX4* i4create(DATA4* data, const char* indexPath, const TAG4INFO* tags);
INDEX4* i4open(DATA4* data, const char* indexPath, const TAG4INFO* tags = nullptr);
int i4close(INDEX4* index);

// Columns of the current row. The text of a T column is its 16-character
// form "YYYYMMDDhh:mm:ss" (16 blanks when null); of an M column its memo.
char* f4ptr(FIELD4* field);
unsigned long f4len(FIELD4* field);
const char* f4str(FIELD4* field);
char f4type(FIELD4* field);
int f4decimals(FIELD4* field);
const char* f4name(FIELD4* field);
// Numbers read from the column text; blank reads as 0. f4long reads every
// digit the column holds (an N10 column holding 4294967295 reads as
// 4294967295; FORMAT.md gives the rule for unsigned 32-bit values); f4int
// saturates at the limits of int.
int f4int(FIELD4* field);
long f4long(FIELD4* field);
double f4double(FIELD4* field);
// A T or M column whose bytes are all zero (or blank).
int f4null(FIELD4* field);
// 1 when a T column holds the null value or a date-time as the kit writes
// them, 0 for other bytes (and for a column of another type).
int f4isDateTime(FIELD4* field);
// Left-aligned, blank padded, cut at the width (0). An M column takes the
// whole text as its memo.
int f4assign(FIELD4* field, const char* text);
int f4assignN(FIELD4* field, const char* bytes, unsigned int length);
// Right-aligned over width bytes (-1: the whole column); a number that does
// not fit is refused with kXbErrFieldWidth and the column is kept.
int f4assignLong(FIELD4* field, long value, int width, bool zeroFill);
int f4assignDouble(FIELD4* field, double value, int width, int decimals);
// From the 16-character form; blank or empty gives null; a text that is no
// date-time in years 1..9999 is refused (kXbErrParameter, column kept).
int f4assignDateTime(FIELD4* field, const char* text16);
// Memo columns (an M column; on a C column the text is assigned as a
// character column's, and a cut returns kXbErrFieldWidth).
int f4memoAssignN(FIELD4* field, const char* bytes, unsigned long length);
unsigned long f4memoLen(FIELD4* field);
const char* f4memoPtr(FIELD4* field);
// Where the current row's M column has its memo, as the row stores it: the
// first block (0: no memo) and the blocks the memo there fills (0 for no
// memo). kXbErrData, with both 0, when no memo of the file starts there.
int f4memoPlace(FIELD4* field, unsigned long* block, unsigned long* blocks);
// The memo file of an M column's table: its block size and its next free
// block (the block past the last memo). kXbErrParameter without one.
int f4memoFile(FIELD4* field, unsigned long* blockSize, unsigned long* nextFree);

// ---- C++ objects over the handles --------------------------------------

// An open table; data is null while closed.
class Data4
{
public:
    Data4() = default;
    explicit Data4(DATA4* handle) : data(handle) {}
    bool isValid() const { return data != nullptr; }

    DATA4* data = nullptr;
};

// One column of the current row as fixed-width text.
class Str4
{
public:
    virtual ~Str4() = default;
    // The column's bytes (null when not bound) and their count.
    virtual char* ptr() = 0;
    virtual unsigned long len() = 0;
    // A terminated copy of the column's text; valid until the next call.
    virtual const char* str() = 0;
    virtual int assign(const char* text) = 0;
    virtual int assignLong(long value, int width = -1, bool zeroFill = false) = 0;
    virtual int assignDouble(double value, int width = -1, int decimals = -1) = 0;
    virtual operator long() = 0;
};

class Field4 : public Str4
{
public:
    Field4() = default;
    Field4(Data4& data, const char* name) { init(data, name); }
    // Binds to the named column of the table; 0, or -1 when there is none.
    int init(Data4& data, const char* name);
    bool isValid() const { return field != nullptr; }

    char* ptr() override;
    unsigned long len() override;
    const char* str() override;
    int assign(const char* text) override;
    int assignLong(long value, int width = -1, bool zeroFill = false) override;
    int assignDouble(double value, int width = -1, int decimals = -1) override;
    operator long() override;

    FIELD4* field = nullptr;
};

// A memo column: ptr and len give the memo's bytes, assign replaces them.
class Field4memo : public Field4
{
public:
    Field4memo() = default;
    Field4memo(Data4& data, const char* name) : Field4(data, name) {}

    char* ptr() override;
    unsigned long len() override;
    const char* str() override;
    int assign(const char* text) override;
    int assign(const char* bytes, unsigned long length);
};

class Tag4
{
public:
    Tag4() = default;
    // Binds to the named tag of one of the table's open index files; 0, or
    // -1 when there is none.
    int init(Data4& data, const char* name);
    bool isValid() const { return tag != nullptr; }

    TAG4* tag = nullptr;
};
