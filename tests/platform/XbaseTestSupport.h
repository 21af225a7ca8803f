// Helpers of the xBase kit tests: a scratch directory, a context with the
// settings the table layer uses, the test table with every column kind,
// and the canonical text of a table as the kit reads it and as dbfread
// (dbf_dump.py, an independent reader) reads the same files.
#pragma once

#include "XBase.h"

#include <gtest/gtest.h>

#include "ScopedTempDir.h"

#include <string>
#include <vector>

namespace xbtest {

// A new directory (in memory where the machine has /dev/shm), removed with
// everything in it afterwards.
class ScratchDir
{
public:
    ScratchDir();

    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    testsupport::ScopedTempDir m_dir;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A context set up as the table layer sets one up.
struct Kit
{
    explicit Kit(bool readOnly = false);
    CODE4 code;
};

// "T": idRecord N10 (unique tag "tRecordId"), Name C20, Amount N10 (tag
// "tAmount", duplicates allowed), Flag L, Stamp T, Notes M.
extern const FIELD4INFO kColumns[];
extern const TAG4INFO kTags[];

struct Row
{
    long id;
    std::string name;
    long amount;
    char flag;          // 'Y', 'N' or ' '
    std::string stamp;  // 16-character form, or "" for null
    std::string notes;
};

// Creates dir/name.KRT (+ .FPT) and dir/name.KRI, open.
DATA4* CreateTable(CODE4& code, const std::string& dir, const std::string& name);
// Opens dir/name.KRT and its index file (with its tag list, as the table
// layer opens it).
DATA4* OpenTable(CODE4& code, const std::string& dir, const std::string& name);
// The shared fixture: CreateTable with rows 1..6, amounts 10, 20, 20, 20,
// 30, 5, memos "memo", and row 3 marked deleted; the cursor on row 1.
DATA4* CreateFixture(CODE4& code, const std::string& dir, const std::string& name);
// Copies the files of table name in one directory to table newName in another.
void CopyTable(const std::string& fromDir, const std::string& name, const std::string& toDir,
               const std::string& newName);
// Appends one row; 0 or the kit's error.
int AppendRow(DATA4* data, const Row& row);
// Assigns the row's values to the current record buffer.
void AssignRow(DATA4* data, const Row& row);
// The rows as the kit reads them, in dbf_dump.py's canonical form (the
// cursor ends at the end of the table).
std::string Canonical(DATA4* data);
// Opens, reads and closes the table in a fresh context.
std::string CanonicalOf(const std::string& dir, const std::string& name);
// dbf_dump.py over the data files (one python run for all); the output of
// each table without its TABLE line.
std::vector<std::string> Dbfread(const std::vector<std::string>& dataPaths);
std::string Dbfread(const std::string& dataPath);

// Every file of the table as bytes, for byte-for-byte comparisons.
std::string TableBytes(const std::string& dir, const std::string& name);

// Collects level-3 and lower log lines while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

}  // namespace xbtest
