// The two halves of the engine's archive directory conflict repair, as
// they call each other: the walk over the global repository list with the
// lookup of a branch's copy of an entry (SCMAnalyzerArchiveConflicts.cpp),
// and the merge of one stray archive directory into an entry's own
// (SCMAnalyzerArchiveMerge.cpp). Internal to the analyzer.
#pragma once

class CKRString;
class CRepositoryCache;
class CRepositoryObj;
class CSCMAnalyzer;
class CSCMBranch;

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
CRepositoryObj* FindBranchCounterpart(CRepositoryCache& cache, const CRepositoryObj& entry, const CKRString& entryPath,
                                      const CSCMBranch& branch);

// Merges the archive directory of opened (entry's counterpart in the branch
// at position of the cache's branch list) into entry's, with every later
// branch's counterpart that uses the same directory. In analyze mode it
// only reports. True when the merge completed and the branch walk goes on;
// false when it was refused or could not be saved (counted unresolved).
bool MergeStrayArchiveDirectory(CSCMAnalyzer& engine, CRepositoryCache& cache, CRepositoryObj& entry,
                                const CKRString& entryPath, CRepositoryObj& opened, unsigned int position);
