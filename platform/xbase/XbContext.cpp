/*
 * Gathers the changes made to open tables into one transaction and either makes them last together
 * or undoes them together. Start first writes the rows already pending, changes made afterwards
 * arrive through Join, and Commit and Rollback take the joined list and reset the state before
 * they hand the tables on. A change that fails half-way is remembered by Doom, which turns the
 * next Commit into a rollback. The spill threshold and the set of writer paths are shared by all
 * contexts of the process.
 */
#include "XbContext.h"

#include "XbInternal.h"
#include "XBase.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

size_t g_spillBytes = 64u << 20;

// Function-local like the set below, so it is built on first use, whatever the order of static
// initialisation.
std::mutex& WritersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& Writers()
{
    static std::set<std::string> writers;
    return writers;
}

}  // namespace

CXbContext::CXbContext(CODE4& code) : m_code(code) {}

CXbContext::~CXbContext() = default;

bool CXbContext::IsReadOnly() const
{
    return m_code.readOnly != 0;
}

// Code and reason are stored as a pair, so that ErrorText can tell whether the reason still
// belongs to the error the CODE4 holds.
int CXbContext::Fail(int code, const std::string& reason)
{
    m_code.errorCode = code;
    m_reasonCode = code;
    m_reason = reason;
    return code;
}

const char* CXbContext::ErrorText() const
{
    return m_code.errorCode != 0 && m_code.errorCode == m_reasonCode ? m_reason.c_str() : "";
}

void CXbContext::RemoveTable(DATA4* data)
{
    m_tables.erase(std::remove(m_tables.begin(), m_tables.end(), data), m_tables.end());
}

// m_active is set only after all pending rows are written, so a failed write leaves no transaction
// open.
int CXbContext::Start()
{
    if (m_active)
        return Fail(kXbErrTransaction);
    if (IsReadOnly())
        return Fail(kXbErrReadOnly);
    // Rows changed before the start are not part of the transaction.
    for (DATA4* data : m_tables) {
        const int result = xb::WriteChangedRow(data);
        if (result != kXbSuccess)
            return Fail(result);
    }
    m_active = true;
    m_doomed = 0;
    m_joined.clear();
    return kXbSuccess;
}

// The table's own flag keeps m_joined free of duplicates; a table listed twice would go through
// the commit steps twice.
void CXbContext::Join(CXbTableFile* table)
{
    if (table->IsJoined())
        return;
    table->SetJoined(true);
    m_joined.push_back(table);
}

// The first error is kept, and Commit reports it instead of the ones that followed.
void CXbContext::Doom(int code)
{
    if (m_doomed == 0)
        m_doomed = code;
}

int CXbContext::Commit()
{
    if (!m_active)
        return Fail(kXbErrTransaction);
    for (DATA4* data : m_tables) {
        const int result = xb::WriteChangedRow(data);
        if (result != kXbSuccess)
            Doom(result);
    }
    // The list and the error are copied and the members reset first, so the transaction is over on
    // either path below.
    const std::vector<CXbTableFile*> tables = m_joined;
    const int doomed = m_doomed;
    m_active = false;
    m_joined.clear();
    m_doomed = 0;
    if (doomed != 0) {
        RollbackTables(tables);
        return Fail(doomed);
    }
    return CommitTables(tables, true);
}

int CXbContext::Rollback()
{
    if (!m_active)
        return Fail(kXbErrTransaction);
    // Unsaved rows are dropped before the files are restored, so no later row write can bring them
    // back.
    for (DATA4* data : m_tables) {
        data->changed = false;
        data->appending = false;
        data->memoChanges.clear();
    }
    const std::vector<CXbTableFile*> tables = m_joined;
    m_active = false;
    m_joined.clear();
    m_doomed = 0;
    RollbackTables(tables);
    // RollbackTables reloads only cursors on joined tables; this also refreshes those whose
    // dropped change had never reached a table.
    for (DATA4* data : m_tables)
        xb::ReloadRow(data);
    return kXbSuccess;
}

void CXbContext::SpillIfLarge()
{
    size_t total = 0;
    for (CXbTableFile* table : m_joined)
        total += table->DirtyBytes();
    if (total < g_spillBytes)
        return;
    // The journal goes first: once a page is overwritten, only its before-image can bring the old
    // content back. A failure dooms the transaction, and the rollback follows when it ends.
    for (CXbTableFile* table : m_joined) {
        std::string error;
        if (!table->Journal().Flush(error) || !table->WriteChanges(error)) {
            Doom(kXbErrWrite);
            return;
        }
    }
}

// Returns kXbSuccess, or the code of the failed step after rolling the changed tables back. Tables
// without changes take no part in the protocol.
int CXbContext::CommitTables(const std::vector<CXbTableFile*>& tables, bool durable)
{
    std::vector<CXbTableFile*> changed;
    for (CXbTableFile* table : tables) {
        if (table->HasChanges())
            changed.push_back(table);
        else
            table->EndTransaction();
    }
    m_leftBehind.clear();
    if (changed.empty())
        return kXbSuccess;
    std::string error;
    CXbMasterJournal master;
    // The tables are rolled back before the master is released, because their journals may name
    // it. The lambda reads error by reference, so it reports the text of the step that just
    // failed.
    auto fail = [&](int code) {
        RollbackTables(changed);
        std::string stays;
        if (!master.Release(stays))
            NoteStray(stays);
        return Fail(code, error);
    };
    for (CXbTableFile* table : changed) {
        const int result = table->PrepareCommit();
        if (result != kXbSuccess)
            return fail(result);
    }
    // 1. Several tables: their journals live and die with one master, which
    // exists before any journal names it.
    if (changed.size() > 1) {
        std::vector<std::string> journals;
        for (CXbTableFile* table : changed)
            journals.push_back(table->Journal().Path());
        const std::string directory = xb::DirectoryOf(changed[0]->Path());
        if (!master.Create(directory, xb::Stem(changed[0]->Path()), journals, changed[0]->Journal().FileMode(), error))
            return fail(kXbErrWrite);
        for (CXbTableFile* table : changed) {
            // The master is named relative to the journal's directory: from /d/x to /d/y/m the way
            // is ../y/m, which still holds when /d is moved as a whole.
            const std::string way = xb::RelativePath(xb::DirectoryOf(table->Journal().Path()), master.Path());
            if (!table->Journal().SetMaster(way, master.Nonce(), error))
                return fail(kXbErrWrite);
        }
    }
    // 2. Every before-image is durable before any table file is touched.
    for (CXbTableFile* table : changed)
        if (!table->Journal().Flush(error))
            return fail(kXbErrWrite);
    // 3. The new pages; each changed file synced once.
    for (CXbTableFile* table : changed)
        if (!table->WriteChanges(error))
            return fail(kXbErrWrite);
    // The pages must be on disk before the commit mark; a mark that got there first would vouch
    // for pages a crash had lost.
    for (CXbTableFile* table : changed)
        if (!table->SyncChanges(error))
            return fail(kXbErrWrite);
    // 4. The commit point.
    std::string ignored;
    // A single table commits through its own journal, and only there does durable matter.
    if (!master.IsCreated()) {
        if (!changed[0]->Journal().MarkCommitted(durable, error)) {
            // A mark that reports failure may still have reached the file, so it is taken back
            // before the rollback.
            changed[0]->Journal().UnmarkCommitted(ignored);
            return fail(kXbErrWrite);
        }
    } else if (!master.Mark(true, error)) {
        master.Mark(false, ignored);
        return fail(kXbErrWrite);
    }
    for (CXbTableFile* table : changed)
        table->EndTransaction();
    // Committed whatever happens now; a master that stays is named (a
    // later open of the tables removes it).
    master.Release(m_leftBehind);
    return kXbSuccess;
}

void CXbContext::RollbackTables(const std::vector<CXbTableFile*>& tables)
{
    for (CXbTableFile* table : tables) {
        std::string error;
        table->Rollback(error);
    }
    ReloadCursors(tables);
}

// The search runs over the open cursors, not the tables, so every cursor on a given table is
// reloaded.
void CXbContext::ReloadCursors(const std::vector<CXbTableFile*>& tables)
{
    for (DATA4* data : m_tables)
        if (std::find(tables.begin(), tables.end(), data->file.get()) != tables.end())
            xb::ReloadRow(data);
}

int CXbContext::CreateLog(const std::string& path)
{
    m_log.Close();
    if (m_code.safety != 0 && xb::PathExists(path))
        return Fail(kXbErrCreate);
    if (!m_log.OpenOrCreate(path))
        return Fail(kXbErrCreate);
    // The lock comes before the truncation, so a log another holder has locked is not emptied.
    if (!m_log.LockExclusive()) {
        m_log.Close();
        return Fail(kXbErrInUse);
    }
    if (m_log.Size() > 0 && !m_log.Truncate(0)) {
        m_log.Close();
        return Fail(kXbErrWrite);
    }
    return kXbSuccess;
}

void CXbContext::NoteStray(const std::string& line)
{
    m_strays += line + "\n";
}

std::string CXbContext::TakeStrays()
{
    std::string lines;
    lines.swap(m_strays);
    return lines;
}

void CXbContext::SetSpillThreshold(size_t bytes)
{
    g_spillBytes = bytes;
}

// Paths are compared as text, so UnregisterWriter needs the same spelling that was registered
// here.
bool CXbContext::RegisterWriter(const std::string& path)
{
    std::lock_guard<std::mutex> lock(WritersMutex());
    return Writers().insert(path).second;
}

void CXbContext::UnregisterWriter(const std::string& path)
{
    std::lock_guard<std::mutex> lock(WritersMutex());
    Writers().erase(path);
}
