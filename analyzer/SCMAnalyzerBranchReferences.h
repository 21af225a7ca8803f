// What the branch object files of one archive directory name of its
// archived files: the internal and alternate versions of each (the content
// of a promote or rebase is named only as an alternate version), and which
// files are shares or share bases, including the object files a repair set
// aside. The compact run keeps what they name; the archive passes keep
// every record they name.
#pragma once

#include "KRString.h"
#include "KRStringList.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

class CRepositoryObj;

struct SBranchReferences
{
    using VersionSet = std::unordered_set<std::string>;

    // Internal versions, by folded archive name.
    std::unordered_map<std::string, VersionSet> internals;
    // Alternate versions, by folded archive name.
    std::unordered_map<std::string, VersionSet> alternates;
    // Folded archive names that a record flags as a share or a share base:
    // shares in other directories name versions of their base too.
    std::unordered_set<std::string> shared;
    // Savepoints read in place of a missing branch object file.
    unsigned int loneSavepoints = 0;
    // Branch object files a repair set aside (".rpo.bad") that cannot be
    // read (their full paths): what they name is not known. While one is
    // kept aside, nothing of the directory may be taken for unreferenced.
    CKRStringList unreadableSetAside;

    // Reads every branch object file of the archive directory (the
    // savepoint of a missing one, counted in loneSavepoints), and the
    // object files a repair set aside: those that parse count like the
    // others, the rest in unreadableSetAside. The names of the branch
    // object files that cannot be read go to unreadable; false when there
    // was one.
    bool Read(const CKRString& directory, CKRStringList& unreadable);

    // Adds what the files of the object name.
    void Add(const CRepositoryObj& object);

    // Reads each branch object file a repair set aside (".rpo.bad") in the
    // archive directory: add(object) for one that reads as an object file,
    // unreadable(path, why) for one that does not (not a regular file,
    // empty, a read error, or no object file).
    static void ReadSetAside(const CKRString& directory, const std::function<void(const CRepositoryObj&)>& add,
                             const std::function<void(const CKRString& path, const CKRString& why)>& unreadable);
    // The way-out line of the set-aside files (full paths) of an archive
    // directory that cannot be read, which keep every compact of it from
    // purging: what moving them aside loses.
    static CKRString WayOutOfUnreadableSetAside(const CKRStringList& paths);
    // The reason ReadSetAside gives for a readable file that holds no object
    // file (the damaged bytes a repair set aside).
    static const char* const kNoObjectFile;

    // True when a record names the version of the archived file, as its
    // internal or its alternate version, or when the file is shared.
    bool Names(const CKRString& archiveName, const CKRString& version) const;
    // True when a record names the version as its internal version.
    bool NamesAsInternal(const CKRString& archiveName, const CKRString& version) const;

    // The key archive names are compared by: ignoring case, as the
    // reference scan compares them.
    static std::string FoldedKey(const CKRString& archiveName);
    static std::string Key(const CKRString& text) { return std::string(text.GetSafeStringPtr(), text.GetLength()); }
};
