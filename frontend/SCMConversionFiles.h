// The file steps the conversion of an old server database takes outside
// the server's own tables: whole-file reads and safe replacements of its
// journals and copies, removal, and the strict parsing of its journals'
// "key=value" lines. Shared by the installation (SCMConversionInstall.h)
// and the run's own bookkeeping (SCMConversionRun.h); no widget involved.
#pragma once

#include "KRString.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scmconversion {

// directory + '/' + name.
CKRString Join(const CKRString& directory, const char* name);
bool Exists(const CKRString& path);
// The last name of a path ("/a/b/" gives "b").
CKRString NameOf(const CKRString& path);
// A plain name inside a folder: not empty, no '/', not "." or "..".
bool IsPlainName(const std::string& name);

// parent/name, parent/name1, ... parent/name99: the first that does not
// exist, in path; false (path empty) when all exist.
bool FirstFreeFolder(const CKRString& parent, const CKRString& name, CKRString& path);
// Makes the folder for the conversion's own files, its owner's alone.
bool MakePrivateFolder(const CKRString& path, CKRString& reason);

// The whole file; false with the reason.
bool ReadBytes(const CKRString& path, std::string& bytes, CKRString& reason);
// The temporary sibling WriteBytes names after its file; a crash may
// leave one behind.
extern const char* const kTemporarySuffix;  // "~~~"
// Replaces path by bytes through the safe replace (a new file is 0600:
// what the conversion writes holds passwords). A folder that cannot be
// synced after the rename is a failure too: the next step relies on the
// rename lasting.
bool WriteBytes(const CKRString& path, const std::string& bytes, CKRString& reason);
// Puts the bytes of from in place of to.
bool CopyWhole(const CKRString& from, const CKRString& to, CKRString& reason);
// Removes path when it exists; false with the reason when it stays.
bool RemoveFile(const CKRString& path, CKRString& reason);

// A journal's lines "key=value", in order.
using JournalLines = std::vector<std::pair<std::string, std::string>>;
// Reads a journal and hands its lines to take. A journal is written by the
// safe replace, so it is whole or absent: anything but whole lines of that
// form with one of keys, more than 4096 bytes, or lines take refuses, is
// not ours. False with the reason ("the journal ... is damaged").
bool ReadJournal(const CKRString& path, const std::vector<std::string>& keys,
                 const std::function<bool(const JournalLines&)>& take, CKRString& reason);

// Whether the options file of the server directory is of the current
// format: the installation's last step was done.
bool OptionsAreCurrent(const CKRString& serverDir);

}  // namespace scmconversion
