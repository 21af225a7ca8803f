// CArchiveWorkFileNames: the work files that the writers of archived files
// leave in an archive directory's "data" folder when they are cut short,
// told apart by name. For each archived file of the folder (a name with
// its ".info", one whose first save left an info work copy, or one whose
// ".info" a commit session staged in the folder's "~pending"), the names
// its writers give their copies, backups and temporaries: the save's work
// copies (name + "." + a unique suffix), a removal's or update's ".work"
// copy and the backups of their commits, and the temporaries of header
// rewrites. Used by the lister of incomplete archived files (a work copy
// is no data file without its ".info") and by the removal of work files
// that interrupted writes left.
#pragma once

#include "KRString.h"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CArchiveWorkFileNames
{
public:
    // Over the bare names of the entries of the folder at directory (a path
    // ending with '/'); a name that may be a first save's info work copy is
    // looked at to tell it from a data file.
    CArchiveWorkFileNames(const CKRString& directory, const std::unordered_set<std::string>& names);

    CArchiveWorkFileNames(const CArchiveWorkFileNames&) = delete;
    CArchiveWorkFileNames& operator=(const CArchiveWorkFileNames&) = delete;

    // The archived file that name is a work file of; empty for any other
    // name, the archived files' own stored files included.
    std::string OwnerOf(const std::string& name) const;
    // The work files among the names, by the archived file they belong to.
    std::map<std::string, std::vector<std::string>> ByOwner() const;

private:
    // Adds the work file names of one stored file (a segment or an info
    // file, there or not yet) of the archived file owner.
    void Add(const std::string& stored, const std::string& owner);
    // Adds the names of the archived file owner: its info file, its data
    // file and the segments there are.
    void AddArchivedFile(const std::string& owner);

    const std::unordered_set<std::string>& m_names;               // the folder's entries
    std::unordered_set<std::string> m_stored;                      // stored files of archived files
    std::unordered_map<std::string, std::string> m_exact;          // name -> archived file
    std::unordered_map<std::string, std::string> m_beforeSuffix;   // name less its unique suffix -> archived file
};
