// What the operations that store a file's first or next version share: the
// workflow state a new file takes, the custom-field values it starts with,
// the stored revision entered into the file's record, and the stored
// revision taken out of the archive again when the record cannot follow.
#pragma once

#include "KRString.h"

#include <cstdint>

class CRepositoryCache;
class CRepositoryFile;
class CRepositoryObj;
class CSCMArchiveObjMgr;
class CSCMCustomFieldList;
class CSCMCustomFieldValueList;
class CSCMOptions;
class CSCMVersionInfo;
class CSCMWorkflowList;
class CVKDateTime;

namespace fileversions
{
// The workflow state a new file or version takes in repository: the start
// state of its workflow when workflows holds it, or the requested state
// when that workflow has it; 1 without a workflow. 28 (add-result) for a
// requested state that does not fit, else 0.
int WorkflowState(const CRepositoryObj& repository, const CSCMWorkflowList& workflows, unsigned int requested,
                  unsigned int& state);
// Gives file one default value of each field of fields not marked removed,
// in list order (the values it had go).
void GiveDefaultCustomFieldValues(CRepositoryFile& file, const CSCMCustomFieldList& fields);
// The given value of each field of fields instead, when values are given.
void GiveCustomFieldValues(CRepositoryFile& file, const CSCMCustomFieldList& fields,
                           const CSCMCustomFieldValueList& values);
// The revision manager just stored becomes file's current version
// localVersion in state: size, archive date, modification date fileDate,
// a version record with the revision and its CRC.
void RecordStoredVersion(CRepositoryFile& file, CSCMArchiveObjMgr& manager, const CKRString& localVersion,
                         const CVKDateTime& fileDate, unsigned int state);
// Takes a stored revision out of the archive again: the whole archive file
// when the store made it (newArchiveFile), else the revision alone. A
// revision the archive keeps (older revisions are stored against it) at
// least loses the label it was stored with, so that the archive names no
// label the mainline does not know.
void DropStoredVersion(const CRepositoryCache& cache, const CKRString& archivePath, const CKRString& archiveName,
                       const CKRString& revision, bool newArchiveFile, const CKRString& label,
                       const CKRString& author);
// True when the versions of file are stored and fetched with their
// keywords expanded: the file's own setting (2 always, other than 0
// never), else the server's option.
bool ExpandsKeyWords(const CRepositoryFile& file, const CSCMOptions& options);
// The record holding what file shows: the record of its current version,
// or, when that is a removal entry (no internal version), the newest
// record before it that has content, so that a file brought back repeats
// what it held when it was removed. Null when there is none.
const CSCMVersionInfo* ContentVersion(const CRepositoryFile& file);
// The file of branchID that holds the same archive file as file: at the
// same full path, else by its repository's archive base name and its
// archive name; a share link is replaced by its base. Null when the
// branch has no such file.
CRepositoryFile* SameFileInBranch(CRepositoryCache& cache, const CRepositoryFile& file, uint32_t branchID);
}  // namespace fileversions
