// The two halves of the engine's archive directory conflict repair, as
// they call each other: the walk over the global repository list with the
// lookup of a branch's copy of an entry (SCMAnalyzerArchiveConflicts.cpp),
// and the merge of one stray archive directory into an entry's own
// (SCMAnalyzerArchiveMerge.cpp). Internal to the analyzer.
#pragma once

#include <functional>
#include <map>
#include <string>

class CKRString;
class CRepositoryCache;
class CRepositoryObj;
class CSCMAnalyzer;
class CRepositoryFile;
class CSCMAnalyzerRepoObjectPtrList;
class CSCMBranch;
class CSCMVersionInfo;
struct SArchiveMergeJournal;

// The archive directory of repository with its "data" folder, under the
// mainline's databaseDirectory: databaseDirectory + "/" + archive base
// name + "/data".
CKRString FullArchivePath(const CKRString& databaseDirectory, const CRepositoryObj& repository);

// The repository of branch that stands for entry, a global repository list
// entry at entryPath: the branch's repository at that path, or else (the
// branch holds it under another name) the sub-repository of the branch's
// copy of entry's parent named like a sibling entry of entry's directory,
// when that one uses another directory than entry. Null when there is
// none, and for a destroyed branch or one whose tree failed to load.
// With evenInEntryDirectory the copy held under another name is returned
// also when it already uses entry's directory (a merge finished in part).
CRepositoryObj* FindBranchCounterpart(CRepositoryCache& cache, const CRepositoryObj& entry, const CKRString& entryPath,
                                      const CSCMBranch& branch, bool evenInEntryDirectory = false);

// Calls visit with the file stored under archiveFileName (exactly, else
// ignoring case) in each branch's repository at repositoryPath, and
// whether the branch uses the stray directory: such a branch's repository
// is its object in sameDirectory.
void ForEachBranchCopyOfArchivedFile(CRepositoryCache& cache, const CKRString& repositoryPath,
                                     const CKRString& archiveFileName,
                                     const CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                                     const std::function<void(CRepositoryFile&, bool)>& visit);

// Calls visit with each record of the archived file that carries the
// renumbered mark and whose internal version is a key of oldOf (a record
// FixupCacheWithReassignedInternalVersion renumbered), its file and the
// old version.
void ForEachRenumberedRecord(CRepositoryCache& cache, const CKRString& repositoryPath,
                             const CKRString& archiveFileName, const CSCMAnalyzerRepoObjectPtrList& sameDirectory,
                             const std::map<std::string, CKRString>& oldOf,
                             const std::function<void(CRepositoryFile&, CSCMVersionInfo&, const CKRString&)>& visit);

// Takes back what FixupCacheWithReassignedInternalVersion did for the
// archived file: every record carrying the renumbered mark whose internal
// version is a key of oldOf gets the old version back and loses the mark.
void UndoRenumbering(CRepositoryCache& cache, const CKRString& repositoryPath, const CKRString& archiveFileName,
                     const CSCMAnalyzerRepoObjectPtrList& sameDirectory, const std::map<std::string, CKRString>& oldOf);

// The record of the branch's copy (the object in sameDirectory for a
// branch that used the stray directory, else the repository at
// repositoryPath) of the archived file with that local version; null when
// there is none.
CSCMVersionInfo* FindBranchRecord(CRepositoryCache& cache, const CKRString& repositoryPath,
                                  const CSCMAnalyzerRepoObjectPtrList& sameDirectory, uint32_t branchID,
                                  const CKRString& archiveFileName, uint32_t localVersion,
                                  CRepositoryFile** fileOut);
// Sets (or clears) the mark of a record renumbered by this pass's
// conflict repair.
void MarkRenumbered(CSCMVersionInfo& record, bool renumbered = true);

// Merges the archive directory of opened (entry's counterpart in the branch
// at position of the cache's branch list) into entry's, with every later
// branch's counterpart that uses the same directory. In analyze mode it
// only reports. True when the merge completed and the branch walk goes on;
// false when it was refused or could not be saved (counted unresolved).
bool MergeStrayArchiveDirectory(CSCMAnalyzer& engine, CRepositoryCache& cache, CRepositoryObj& entry,
                                const CKRString& entryPath, CRepositoryObj& opened, unsigned int position);

// Finishes the merge that the journal of the mainline records (left by a
// merge a crash or a failed write ended): in a repair every recorded
// record gets its new version, every recorded copy is pointed at the
// target and written, and the journal is removed; in analyze mode the
// same happens in memory and is reported. True when there was no journal
// or the merge was finished (in analyze mode: can be); false when it is
// still pending, in which case no other merge may start. A journal that
// stays although its merge stands (old files that cannot be given backup
// names) gets its one line, and no other merge starts either; the pass
// does not try it again (engine.m_bArchiveMergeJournalPending is set, and
// is false at the start of a pass).
bool FinishJournaledArchiveMerge(CSCMAnalyzer& engine, CRepositoryCache& cache);

// What a repair does first when the journal of a merge stands in the
// mainline, before any tree is analyzed or repaired: the trees are read as
// stored into the pass's cache (its branch list read already), the merge
// is finished from them and the trees are emptied again, so that the
// analysis reads, and repairs, the trees as the finished merge left them.
// True when no journal is left, or one whose merge stands and whose old
// files the conflict phase renames again; false when the merge could not
// be finished (reported).
bool FinishJournaledArchiveMergeBeforeAnalysis(CSCMAnalyzer& engine, CRepositoryCache& cache);
