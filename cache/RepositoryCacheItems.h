// Small pieces the cache operations share about the items of a branch
// tree: names compared by the mainline's case rule, an item of a
// repository by name, full paths, share paths rewritten in place, and the
// sorted lists kept sorted after a name changed.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>

class CRepositoryFile;
class CRepositoryObj;

namespace cacheitems
{
// True when the two names are the same item name: byte for byte with
// caseSensitive, else ignoring case.
bool SameName(const CKRString& a, const CKRString& b, bool caseSensitive);
// The file, or the sub-repository, of that name in repository (the
// repository's own case rule); null when none.
CRepositoryFile* FileNamed(const CRepositoryObj& repository, const CKRString& name);
CRepositoryObj* SubRepositoryNamed(const CRepositoryObj& repository, const CKRString& name);
// The repository's full path from its branch root, without a leading '/'.
CKRString FullPath(const CRepositoryObj& repository);
// path without the '/' characters it begins with.
CKRString WithoutLeadingSlashes(const CKRString& path);
// path with the part after its last '/' (all of it without one) replaced
// by name.
CKRString ReplaceLastComponent(const CKRString& path, const CKRString& name);
// text with the first occurrence (byte for byte) of find replaced by
// replacement; text itself when find does not occur.
CKRString ReplaceFirstOccurrence(const CKRString& text, const CKRString& find, const CKRString& replacement);
// Replaces every entry of file's share list by change(entry), keeping the
// order (the base path of a share stays its first entry).
void ChangeSharedPaths(CRepositoryFile& file, const std::function<CKRString(const CKRString&)>& change);
// The first entry of file's share list (a share's base path); empty when
// there is none.
CKRString FirstSharedPath(const CRepositoryFile& file);
// True when file has at least one check-out record.
bool IsCheckedOut(const CRepositoryFile& file);
// A new repository node (the caller owns it) for parent's tree: its name,
// archive base name and branch id, parent's case rule, a new record's id.
CRepositoryObj* NewRepositoryNode(const CKRString& name, const CKRString& archiveBaseName, uint32_t branchID,
                                  const CRepositoryObj& parent);
// Sorts repository's file list, or its sub-repository list, by name again
// after a name in it changed, so that lookups by name find every entry.
void ResortFiles(CRepositoryObj& repository);
void ResortSubRepositories(CRepositoryObj& repository);
}  // namespace cacheitems
