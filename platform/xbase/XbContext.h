// CXbContext: what stands behind one CODE4: its open tables, its log file
// and its one transaction. A commit writes every changed row, then runs the
// commit protocol over the tables the transaction changed: a master journal
// when there are several, their journals written and synced, the pages
// written and each changed file synced once, and one commit point (the
// journal, or the master, marked committed). Any failure before the commit
// point rolls every table back. Outside a transaction each change of a
// table commits alone through the same protocol; its commit mark is not
// synced on its own (it reaches the disk with the journal's next sync), so
// such a change costs one sync per file it changed.
#pragma once

#include "XbDiskFile.h"

#include <string>
#include <vector>

struct CODE4;
struct DATA4;
class CXbTableFile;

class CXbContext
{
public:
    explicit CXbContext(CODE4& code);
    ~CXbContext();
    CXbContext(const CXbContext&) = delete;
    CXbContext& operator=(const CXbContext&) = delete;

    CODE4& Code() { return m_code; }
    bool IsReadOnly() const;
    // Stores a (negative) error code in the context, with its reason (what
    // is damaged, where and why, or empty), and returns it.
    int Fail(int code, const std::string& reason = std::string());
    // The reason given with the error the context holds now; "" when that
    // error came without one (or another code was stored since).
    const char* ErrorText() const;
    // What the last commit that succeeded could not tidy away (a file it
    // left behind, named, with the reason); "" when nothing.
    const char* LeftBehind() const { return m_leftBehind.c_str(); }
    // Files the kit could not tidy away outside a commit that succeeded (a
    // spent journal a table's close could not remove, the master journal
    // of a commit that failed), one line each naming the file and the
    // reason; TakeStrays hands them over and forgets them.
    void NoteStray(const std::string& line);
    std::string TakeStrays();

    void AddTable(DATA4* data) { m_tables.push_back(data); }
    void RemoveTable(DATA4* data);
    const std::vector<DATA4*>& Tables() const { return m_tables; }

    bool IsActive() const { return m_active; }
    int Start();
    int Commit();
    int Rollback();
    // A change of the table inside the active transaction.
    void Join(CXbTableFile* table);
    // A change that failed half-way: the transaction can only be rolled back.
    void Doom(int code);
    // Writes the joined tables' journals and pages early when the changes
    // held in memory grow large.
    void SpillIfLarge();
    // The commit protocol over the given tables (durable: the commit mark
    // synced too), and the rollback.
    int CommitTables(const std::vector<CXbTableFile*>& tables, bool durable);
    void RollbackTables(const std::vector<CXbTableFile*>& tables);

    int CreateLog(const std::string& path);

    // Changes a transaction holds in memory before its pages are written
    // early (64 MB); tests lower it to reach the early writes.
    static void SetSpillThreshold(size_t bytes);

    // One writer per table in the process: false when the table is open
    // for writing already.
    static bool RegisterWriter(const std::string& path);
    static void UnregisterWriter(const std::string& path);

private:
    void ReloadCursors(const std::vector<CXbTableFile*>& tables);

    CODE4& m_code;
    std::vector<DATA4*> m_tables;          // open tables, in opening order
    bool m_active = false;                 // a transaction is active
    int m_doomed = 0;                      // error of a change that failed half-way
    std::vector<CXbTableFile*> m_joined;   // tables the transaction changed
    CXbDiskFile m_log;                     // the log file, locked while open
    int m_reasonCode = 0;                  // the error code m_reason was given with
    std::string m_reason;                  // reason of the last error that had one
    std::string m_leftBehind;              // what the last commit could not remove
    std::string m_strays;                  // what closes and failed commits could not remove, one line each
};
