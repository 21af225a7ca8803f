// What qscmdamagecheck catalog lists of a database besides its trees and
// revisions: the records of every list file (branches, labels, security,
// changelists, custom fields, workflows; the server's users, groups,
// mainline list and the rest), the events of every history, and the same
// read from each copy the system keeps of a file (savepoints, merge
// backups, staged copies of a cut write), so that the random-damage
// driver (tests/analyzer/damage/damage_run.py) can tell what some file
// held before a run and no file holds after it.
//
// Lines (fields separated by tabs, stored texts printed as Printable):
//   "C FILE DIGEST WHAT"        one record of the list file FILE
//   "H FILE OWNER DIGEST WHAT"  one event of the history FILE
//   "K KEPT FILE"               what follows up to "K -" is read from the
//                               kept copy KEPT of FILE ("C", "H", and "F"
//                               lines of an object file, whose repository
//                               path is left empty)
// FILE and KEPT are relative to the folder catalogued. DIGEST is the
// 64-bit FNV-1a digest (16 hex digits) of the record's stored form, its
// two in-memory flags left out. Nothing is written to the database;
// the driver runs the catalog on a copy all the same, since a reader may
// upgrade an older file in place.
#pragma once

#include "KRString.h"

#include <string>

class CRepositoryFile;

namespace damagecatalog {

// The stored text with every byte outside printable ASCII (and the
// backslash) as "\xNN".
std::string Printable(const CKRString& text);
// path relative to directory (which it starts with), as Printable.
std::string Relative(const CKRString& path, const CKRString& directory);

// The "F" line of one file record of a repository (path in its branch)
// whose archive directory is archive.
void PrintFile(uint32_t branch, const std::string& repository, const CRepositoryFile& file,
               const std::string& archive);

// The "C" and "H" lines of the list files and histories of the mainline
// directory (its branch event files, and each repository folder's
// histories), or of the server database directory when server.
void PrintLiveFiles(const CKRString& directory, const CKRString& folder, bool server);

// The "K" sections of every kept copy in the directory (a mainline's and
// its repository folders', or the server database directory's when
// server). Savepoints (".rp~", ".SDB~"), merge backups (".r~~",
// ".N.r~~") and staged copies ("~pending/NAME") are read; a damaged file
// a repair set aside (".bad", "~~") is not: it holds nothing the system
// reads again.
void PrintKeptCopies(const CKRString& directory, const CKRString& folder, bool server);

}  // namespace damagecatalog
