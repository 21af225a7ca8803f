// CXbJournal: the rollback journal of one table (N.KRJ beside N.KRT). While
// a transaction changes the table it collects the before-images of the
// table's files (pages as they were, the files' lengths, or whole files
// before pack and memo compress); the commit writes and syncs them before
// any table file is touched, then marks the journal committed. A journal
// that is still live when the table is next opened for writing is played
// back (Restore), which puts every file of the table back as it was before
// the transaction.
//
// A commit over several tables names a master journal in each table's
// journal; the tables' journals are live exactly while that master is, so
// marking the master committed commits all of them at once.
//
// The file format is described in FORMAT.md. Every stored count and length
// is checked against the bytes the file holds; an entry that does not check
// out ends the journal there (a batch that was never synced).
#pragma once

#include "XbDiskFile.h"
#include "XbPagedFile.h"

#include <cstdint>
#include <string>
#include <vector>

// Where a played-back journal writes the before-images.
class CXbRestoreTarget
{
public:
    virtual ~CXbRestoreTarget() = default;
    virtual bool RestoreBytes(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length) = 0;
    virtual bool RestoreLength(const std::string& name, uint32_t length) = 0;
    // Makes everything restored durable.
    virtual bool FinishRestore() = 0;
};

class CXbJournal : public CXbJournalSink
{
public:
    // What a journal file asks for when a table is opened.
    enum class Verdict
    {
        kNothing,  // absent, empty, committed or never completed
        kRestore,  // live: the table must be put back
        kStale,    // names a master that committed: only to be cleared
    };

    explicit CXbJournal(std::string path);
    ~CXbJournal() override;
    CXbJournal(const CXbJournal&) = delete;
    CXbJournal& operator=(const CXbJournal&) = delete;

    void NoteFile(const std::string& name, uint32_t originalLength) override;
    void NotePage(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length) override;
    // The whole file as it is before it is replaced.
    void NoteWholeFile(const std::string& name, const std::string& bytes);

    void SetPath(const std::string& path) { m_path = path; }
    const std::string& Path() const { return m_path; }
    bool HasPending() const { return !m_pending.empty(); }
    // True once the current transaction's entries reached the file.
    bool IsWritten() const { return m_written; }
    // Appends the collected entries to the file and syncs it.
    bool Flush(std::string& error);
    // Names the master journal of a commit over several tables; synced.
    bool SetMaster(const std::string& masterPath, uint64_t masterNonce, std::string& error);
    // The commit point of a one-table commit; Unmark undoes a mark whose
    // sync failed so that the journal can still be played back.
    bool MarkCommitted(std::string& error);
    bool UnmarkCommitted(std::string& error);
    // After a commit or a rollback: empties the file, forgets the entries.
    void Finish();
    // After a rollback that could not be completed: forgets the entries and
    // leaves the file as it is, for the next open to play back.
    void Abandon();
    // Removes an empty journal file (when the table closes).
    void RemoveIfEmpty();

    static Verdict Inspect(const std::string& path);
    // Plays a live journal back into target; then, with clear, marks it
    // committed and empties it, and removes its master once no journal names
    // it. 0, or the kit's error code with the reason in error (the journal is
    // kept).
    static int Restore(const std::string& path, CXbRestoreTarget& target, bool clear, std::string& error);
    // Empties a stale journal and removes its master when unused.
    static void Clear(const std::string& path);

private:
    void AddEntry(uint8_t type, const std::string& name, const uint8_t* head, uint32_t headLength,
                  const uint8_t* bytes, uint32_t length);
    bool OpenFile(std::string& error);

    std::string m_path;
    CXbDiskFile m_file;              // open from the first flush until the table closes
    std::vector<uint8_t> m_pending;  // encoded entries not yet written
    bool m_written = false;          // the file holds this transaction's header
    uint64_t m_end = 0;              // where the next entry goes
    uint64_t m_nonce = 0;            // ties the entries to their header
};

namespace xb {

// A master journal in directory listing the tables' journals; path and
// nonce identify it. Synced, and its directory entry too.
bool CreateMasterJournal(const std::string& directory, const std::vector<std::string>& children,
                         std::string& path, uint64_t& nonce, std::string& error);
// The commit point of a commit over several tables, and its undo.
bool MarkMasterCommitted(const std::string& path, bool committed, std::string& error);
// Removes the master (path and nonce) once none of its journals names it.
void RemoveMasterIfUnused(const std::string& path, uint64_t nonce);

}  // namespace xb
