// CRepositoryObjWriteScope: the repository object files and history events
// of one long repository cache operation (a rebase or a promote of many
// files), each object file written once per stretch of held locks instead
// of once per changed file, which made the work in one repository grow with
// the square of its files. The operation opens one on its lock holder:
//
//     CRepositoryCacheLock lock(this);
//     CRepositoryObjWriteScope writes(lock);
//     ...
//     return writes.Finish() ? status : <the operation's database error>;
//
// While it is open, the calling thread's writes of repository objects
// through the cache's database (WriteRepositoryObj, WriteRepositoryFile,
// WriteRepositoryObjArray) name, sort and check the object as a write does
// and note it; its appends of history events to the event file of a
// repository (WriteSCMEventInfo, WriteSCMEventInfoArray) are noted with the
// file and owner name they go to. The notes are written ("flushed"):
// - before the holder gives its locks up (a pause of the operation, its
//   end), so that whoever takes them finds the disk as the cache says;
// - before the thread reads a noted object or event file, writes or
//   removes any other file of the repository database, or lists or removes
//   an archive directory: every file is read and written in the order of
//   the changes;
// - when a noted object is destroyed (it is written then, as was due);
// - at Finish and at the end of the scope.
// A flush writes every noted object file once and every noted event file
// with one append, all in one write that a crash leaves whole or not at
// all (RepositoryFilesCommit.h): after a crash at any step a reader finds
// each object file old or new, no event of a change that its object file
// does not hold, and, once the next load or a repair has finished what a
// crash cut short past its point of no return, every event of a change an
// object file holds. The deepest repositories go in place first. A flush
// of a single object file and no event is the replace of that one file,
// which is whole or not at all by itself: it goes without the journal.
//
// A flush that fails changes no file (what it staged is dropped; a write
// that could be neither finished nor put back is left whole for the next
// load to finish), drops the noted events, and from
// then on every noted write fails: the operation's own failure handling
// runs and ends it. At the next point where the operation holds no
// pointer into the tree (its holder's pause or end, Finish) every object
// noted since the last good flush is read back from its file, so the cache
// equals the disk. What the operation stored in the archive for those
// changes stays as a crash at that point leaves it: revisions no record
// names, which compact removes. A request to read back a noted object
// (RollbackRepositoryObj, as a commit session undoes its writes) counts as
// such a failure: the object's file lacks the operation's earlier changes
// too.
//
// What an operation makes beside the noted files for changes that go in
// the scope's write (the folders of a new repository, an archive link) is
// taken back when that write fails: the operation hands the scope a
// take-back (TakeBackIfWriteFails), run after the read back unless the
// write was left for the next load.
//
// Nested scopes of one thread leave the work to the outermost. Scopes of
// other threads, and other databases, are not affected. The holder must
// outlive the scope.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CKRStringList;
class CRepositoryCacheLock;
class CRepositoryCachePendingSCMEventArray;
class CRepositoryDatabase;
class CRepositoryObj;
class CSCMEvent;
class CSCMEventList;

class CRepositoryObjWriteScope
{
public:
    // Opens the scope for the calling thread on lock's cache database; the
    // holder flushes it before it gives up its locks.
    explicit CRepositoryObjWriteScope(CRepositoryCacheLock& lock);
    // Finish (its result is then lost: call Finish first to learn it).
    ~CRepositoryObjWriteScope();
    CRepositoryObjWriteScope(const CRepositoryObjWriteScope&) = delete;
    CRepositoryObjWriteScope& operator=(const CRepositoryObjWriteScope&) = delete;

    // Flushes what is noted and closes the scope: later writes go straight
    // to disk. False when this or an earlier flush failed (the cache was
    // then read back from the files, as described above).
    bool Finish();
    // After a failed flush: whether its write could be neither finished nor
    // put back and is left for the next load to finish, whose files then
    // hold what was noted. An operation that undoes archive work after a
    // failure keeps that work then.
    bool LeftForNextLoad() const { return m_leftForNextLoad; }
    // Hands the scope that does the thread's work on database a take-back
    // of what the caller made beside the files it noted there: run (the
    // last handed first, with sync points off) after a failed flush once
    // the noted objects were read back, unless the write was left for the
    // next load; dropped when a flush succeeds. A take-back checks what it
    // removes against the cache read back, which holds whatever an earlier
    // flush wrote. Without such a scope nothing is kept: the writes went
    // straight to disk.
    static void TakeBackIfWriteFails(const CRepositoryDatabase& database, std::function<void()> takeBack);

    // ---- what the database and the lock holder ask ----

    // The calling thread's open scope on database; null when there is none,
    // while it flushes and while it has sync points held off.
    static CRepositoryObjWriteScope* For(const CRepositoryDatabase& database);
    // Notes object (named and sorted by the caller) for the next flush.
    // False, nothing noted, once a flush failed.
    bool NoteObject(CRepositoryObj& object);
    // Notes a copy of event for the event file at path under owner; false
    // once a flush failed.
    bool NoteEvent(const CKRString& path, const CKRString& owner, const CSCMEvent& event);
    // Notes the new content of a file of the mainline directory itself (the
    // branch list, the changelist lists: CRepositoryFilesCommit::
    // StageMainlineFile), which goes in place after every noted object file
    // and history; a later note of the same file replaces an earlier one.
    // False once a flush failed.
    bool NoteMainlineFile(const CKRString& path, char letter, unsigned char version,
                          std::vector<unsigned char> image, unsigned int* rememberedCrc);
    // Notes the append of one framed changelist record (u32 L, body, u32 L)
    // to the committed changelist history at path (CRepositoryFilesCommit::
    // StageChangelistAppend), which is made part of the history after every
    // noted object file and event history, before the noted files of the
    // mainline directory. False once a flush failed.
    bool NoteChangelistAppend(const CKRString& path, std::vector<unsigned char> record);
    // Notes every event of pending, which holds no destroyed-item marker.
    // False on the first failure.
    bool NoteEvents(const CRepositoryCachePendingSCMEventArray& pending);
    // Writes what is noted; false (the scope failed, as described above)
    // when a write failed or an earlier flush had.
    bool Flush();
    // The operation gives up what is noted: nothing of it is written, the
    // scope fails (see above).
    void Abandon();
    // A commit session asks to read object back from its file: done at once
    // when the object has nothing noted; otherwise the scope fails (see
    // above). The result is what the caller is to take.
    bool RollBack(CRepositoryObj& object, bool fromSavepoint);
    // The sync points of the thread's open scope (whatever its database):
    // the file at path is about to be read (a flush when it is a noted
    // object or event file); any other file of the repository database is
    // about to be written or removed, or an archive directory listed or
    // removed (a flush of whatever is noted: these are rare in the
    // operations that open a scope, so no path needs comparing).
    static void BeforeReading(const CKRString& path);
    static void BeforeOtherAccess();
    // Keeps sync points off for its lifetime (the naming of a written
    // object writes the unique-name file, which no noted file depends on).
    class SyncPointsHeld
    {
    public:
        explicit SyncPointsHeld(const CRepositoryDatabase& database);
        ~SyncPointsHeld();
        SyncPointsHeld(const SyncPointsHeld&) = delete;
        SyncPointsHeld& operator=(const SyncPointsHeld&) = delete;

    private:
        CRepositoryObjWriteScope* m_scope;  // null when none was open
    };

    // The holder is about to give up its locks: flush, and after a failure
    // read the noted objects back.
    void BeforeLocksGo();

private:
    struct MainlineFile
    {
        CKRString path;
        char letter;
        unsigned char version;
        std::vector<unsigned char> image;
        unsigned int* rememberedCrc;
    };
    struct ChangelistAppend
    {
        CKRString path;                     // the committed history
        std::vector<unsigned char> record;  // the framed record
    };
    struct EventFile
    {
        CKRString path;
        std::unique_ptr<CKRStringList> owners;  // one per event
        std::unique_ptr<CSCMEventList> events;  // owned copies
    };

    bool IsWorking() const { return m_open && !m_flushing && m_held == 0; }
    // After a failed flush (which changed no file) or a request to give up:
    // the noted writes and events dropped, the scope failed.
    void Fail();
    // Reads back every object noted since the last good flush.
    void ReadBackAfterFailure();
    // Runs the take-backs handed in, the last first, and drops them.
    void RunTakeBacks();
    void Forget(CRepositoryObj& object);
    void Close();
    // The file of object and its directory, as noted.
    std::string PathOf(const CRepositoryObj& object) const;
    static void ObjectDestroyed(CRepositoryObj& object);

    CRepositoryCacheLock& m_lock;
    CRepositoryDatabase* m_database;    // the lock's cache's; null without a cache
    CRepositoryObjWriteScope* m_outer;  // the thread's scope before this one
    bool m_open = false;                // this scope does the thread's work
    bool m_flushing = false;            // inside Flush or the read back
    unsigned int m_held = 0;            // SyncPointsHeld alive
    bool m_failed = false;              // a flush failed: noted writes fail
    bool m_finishedWell = true;         // no flush has failed
    bool m_leftForNextLoad = false;     // a failed flush left its write for the next load
    std::vector<CRepositoryObj*> m_objects;                      // noted, first noted first
    std::unordered_map<CRepositoryObj*, std::string> m_pathOf;   // their object files
    std::unordered_map<std::string, unsigned int> m_notedPaths;  // object file -> objects noted for it
    std::vector<EventFile> m_eventFiles;                         // noted events, first file first
    std::unordered_map<std::string, size_t> m_eventFileIndex;    // path -> index in m_eventFiles
    std::unordered_set<CRepositoryObj*> m_readBackDue;           // to read back at the next safe point
    std::vector<MainlineFile> m_mainlineFiles;                   // noted files of the mainline directory
    std::vector<ChangelistAppend> m_changelistAppends;           // noted history appends
    std::vector<std::function<void()>> m_takeBacks;              // to run if the write fails, first handed first
};
