// CXbJournal: the rollback journal of one table (N.KRJ beside N.KRT). While
// a transaction changes the table it collects the before-images of the
// table's files (pages as they were, the files' lengths, or whole files
// before pack and memo compress); the commit writes and syncs them before
// any table file is touched, then marks the journal committed. A journal
// that is still live when the table is next opened for writing is played
// back (Restore), which puts every file of the table back as it was before
// the transaction.
//
// While the table is open the journal file stays: each transaction's
// entries follow the last one's, and the header names where they begin,
// so that a commit mark that a power failure takes away can only ever let
// a whole earlier transaction be played back, never part of one. Once the
// file grows past a megabyte, the next transaction starts over at the
// front after the last mark was synced. Closing the table removes the file.
//
// A commit over several tables names a master journal (CXbMasterJournal)
// in each table's journal; the tables' journals are live exactly while that
// master is, so marking the master committed commits all of them at once.
// Journals and masters name each other by their way from their own folder,
// so a folder moved after a crash still recovers.
//
// The file format is described in FORMAT.md. Every stored count and length
// is checked against the bytes the file holds; an entry that does not check
// out ends the journal there (a batch that was never synced). Playback
// writes only inside the lengths the journal recorded, never makes a file
// longer, and reads entries in bounded pieces.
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
    // Cuts the named file to length when it is longer.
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
    // The whole file as it is before it is rewritten.
    void NoteWholeFile(const std::string& name, const std::string& bytes);

    void SetPath(const std::string& path) { m_path = path; }
    const std::string& Path() const { return m_path; }
    // Permission bits a new journal file gets (those of its table: the
    // journal holds the table's rows).
    void SetFileMode(unsigned int mode) { m_fileMode = mode; }
    unsigned int FileMode() const { return m_fileMode; }
    bool HasPending() const { return !m_pending.empty(); }
    // True once the current transaction's entries reached the file.
    bool IsWritten() const { return m_written; }
    // Appends the collected entries to the file and syncs it.
    bool Flush(std::string& error);
    // Names the master journal of a commit over several tables by its way
    // from the journal's folder: in the header when the journal is first
    // written, or written and synced now when it was written already.
    bool SetMaster(const std::string& way, uint64_t masterNonce, std::string& error);
    // The commit point of a one-table commit, synced when durable; Unmark
    // undoes a mark whose write failed so that the journal can still be
    // played back.
    bool MarkCommitted(bool durable, std::string& error);
    bool UnmarkCommitted(std::string& error);
    // After a commit or a rollback: the transaction is over (its header
    // marked committed if it was written), its entries forgotten.
    void Finish();
    // After a rollback that could not be completed: forgets the entries and
    // leaves the file as it is, for the next open to play back.
    void Abandon();
    // When the table closes: makes the last mark durable and removes the
    // spent file. False, with leftBehind naming the file and the reason,
    // when it stays (the next writing open of the table removes it).
    bool Retire(std::string& leftBehind);

    static Verdict Inspect(const std::string& path);
    // The master a journal names (resolved from the journal's folder), or
    // "" when it names none or is not live.
    static std::string MasterOf(const std::string& path, uint64_t* nonce);
    // Plays a live journal back into target; then, with clear, marks it
    // committed and removes its master once no journal names it. 0, or the
    // kit's error code with the reason in error (the journal is kept).
    static int Restore(const std::string& path, CXbRestoreTarget& target, bool clear, std::string& error);

private:
    void AddEntry(uint8_t type, const std::string& name, const uint8_t* head, uint32_t headLength,
                  const uint8_t* bytes, uint32_t length);
    bool OpenFile(std::string& error);
    std::vector<uint8_t> EncodeHeader() const;

    std::string m_path;
    CXbDiskFile m_file;              // open from the first flush until the table closes
    unsigned int m_fileMode = 0;     // of a new journal file; 0: the default
    std::vector<uint8_t> m_pending;  // encoded entries not yet written
    bool m_written = false;          // the file holds this transaction's header
    bool m_marked = false;           // this transaction's header says committed
    bool m_markPending = false;      // a committed mark written but not yet synced
    uint64_t m_start = 0;            // where this transaction's entries begin
    uint64_t m_end = 0;              // where the next entry goes
    uint64_t m_nonce = 0;            // ties the entries to their header
    std::string m_masterWay;         // master named in the header, or ""
    uint64_t m_masterNonce = 0;
};

// The master journal of one commit over several tables, in the folder of
// the first table and named after it ("N-XXXXXX.KRM"). While this object
// holds it, it is locked, so that a writing open elsewhere never takes it
// for a leftover.
class CXbMasterJournal
{
public:
    CXbMasterJournal() = default;
    CXbMasterJournal(const CXbMasterJournal&) = delete;
    CXbMasterJournal& operator=(const CXbMasterJournal&) = delete;

    // Writes the master listing the journals (absolute paths) and syncs it
    // and its folder entry. It gets the permission bits mode (those of the
    // tables whose journals it names; 0: owner only) before anything is in it.
    bool Create(const std::string& directory, const std::string& tableName, const std::vector<std::string>& journals,
                unsigned int mode, std::string& error);
    bool IsCreated() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    uint64_t Nonce() const { return m_nonce; }
    // The commit point of the commit over several tables, and its undo.
    bool Mark(bool committed, std::string& error);
    // Lets go of the master and removes it unless a live journal names it.
    // False, with error naming the file and the reason, when it should go
    // but cannot be removed.
    bool Release(std::string& error);
    void Release();

private:
    CXbDiskFile m_file;
    std::string m_path;
    uint64_t m_nonce = 0;
};

namespace xb {

// Removes the master (path and nonce) once none of its journals names it.
// False, with errno set, when the master should go but cannot be removed.
bool RemoveMasterIfUnused(const std::string& path, uint64_t nonce);
// Removes the master journals in directory that no live journal names and
// no commit holds: leftovers of a crash.
void RemoveOrphanMasters(const std::string& directory);
// Removes a journal that is not live (or a symbolic link in its place);
// false when something that is neither stands there.
bool RemoveSpentJournal(const std::string& path);

}  // namespace xb
