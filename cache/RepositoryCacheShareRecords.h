// What the share, removal and rollback operations share about the records
// they change in place: a snapshot of several file records that a failed
// write puts back (rewriting what was already written, so disk and cache
// agree again), and small edits of a file's share list.
#pragma once

#include "RepositoryCacheFrame.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CRepositoryCache;
class CRepositoryFile;
class CRepositoryObj;

namespace sharerecords
{
// File records taken before a change, in the order taken. Restore puts
// each back from the snapshot; WriteRepositories writes the repository of
// every record once, in that order, and on a failure restores every
// record and writes again the repositories already written.
class CFileRecordSnapshot
{
public:
    explicit CFileRecordSnapshot(CRepositoryCache& cache) : m_cache(cache) {}
    CFileRecordSnapshot(const CFileRecordSnapshot&) = delete;
    CFileRecordSnapshot& operator=(const CFileRecordSnapshot&) = delete;

    // Records file (once); null is ignored.
    void Take(CRepositoryFile* file);
    // Every record back as it was when taken.
    void Restore();
    // True when every repository was written; false after the undo above.
    bool WriteRepositories();
    const std::vector<CRepositoryFile*>& Files() const { return m_files; }

private:
    CRepositoryCache& m_cache;
    std::vector<CRepositoryFile*> m_files;  // in the order taken
    CKRReqBuffer m_snapshot;                // their members, in that order
};

// Empties file's share list (the list object may stay, empty).
void ClearSharedList(CRepositoryFile& file);
// Takes out of base's share list the entries that name share (by lookup
// in branchID, else byte for byte path); clears the base mark when the
// list ends empty.
void RemoveSharePath(CRepositoryCache& cache, CRepositoryFile& base, const CRepositoryFile& share,
                     const CKRString& path, uint32_t branchID);
// Base was just added to targetID as a copy of a share base of sourceID,
// with the source's share list. Its list becomes the paths of its own links
// in targetID: for each entry, the file with base's archive name in the
// target's repository of the source link's archive directory, when that
// file is a link naming basePath (links naming another base stay with
// theirs). Each such link is handed to before (to snapshot and queue it),
// then takes base's details and check-outs. The base mark goes with the
// last entry.
void KeepOwnLinks(CRepositoryCache& cache, CRepositoryFile& base, const CKRString& basePath, uint32_t sourceID,
                  uint32_t targetID, const std::function<void(CRepositoryFile&)>& before);
// Hands each file of base's share list found in branchID to each.
void ForEachShare(CRepositoryCache& cache, const CRepositoryFile& base, uint32_t branchID,
                  const std::function<void(CRepositoryFile&)>& each);
// Takes file out of its repository's file list without deleting it (the
// caller owns it then); false when it is not listed there.
bool DetachFile(CRepositoryFile& file);
// path without the '/' and '\\' characters it ends with.
CKRString WithoutTrailingSeparators(const CKRString& path);
// A new history event of the class Event by user at date, with the
// comment (cut as events cut it) and version.
template <class Event>
std::unique_ptr<Event> NewEvent(const CKRString& user, const CKRString& comment, const CVKDateTime& date,
                                const CKRString& version = CKRString())
{
    auto event = std::make_unique<Event>();
    event->m_author = user;
    event->m_comment = EventComment(comment);
    event->m_date = date;
    event->m_version = version;
    return event;
}
// The full path of file: its repository's path, '/' and its name.
CKRString FilePath(const CRepositoryFile& file);
}  // namespace sharerecords
