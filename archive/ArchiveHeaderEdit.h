// Edits of header values in an archive info or data file held in memory:
// the value after a key in a revision's header is replaced by another text,
// every other byte stays. Used by the in-place header rewrites (one value of
// one revision, the file type of every revision, the offsets after a
// removal), which then put the result in place through the replace routine.
#pragma once

#include "ArchiveRecordWalker.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CArchiveScanWindow;
class CKRFile;
class CKRString;

// One value to replace: where the old value stands and its new text.
struct SHeaderValueEdit
{
    uint64_t offset;
    size_t length;
    std::string value;
};

// Decides the new text of the value after key in block's header, given its
// old text; false leaves it.
using HeaderValueChooser =
    std::function<bool(const SArchiveBlock& block, const char* key, const std::string& old, std::string& value)>;

// Walks every header block of the file in window and, for each key, asks
// choose about the value after the first occurrence of the key in the
// header; collects the edits where it chose a different text.
void CollectHeaderValueEdits(CArchiveScanWindow& window, const std::vector<const char*>& keys,
                             const HeaderValueChooser& choose, std::vector<SHeaderValueEdit>& edits);

// Applies edits (in file order, as collected) to bytes.
void ApplyHeaderValueEdits(std::string& bytes, const std::vector<SHeaderValueEdit>& edits);

// Copies the open source from its start to the end of the open target with
// the edits applied, in blocks; false on a short read or write.
bool WriteEditedCopy(CKRFile& source, const std::vector<SHeaderValueEdit>& edits, CKRFile& target);

// Finds, in the file at path, the values to replace (as
// CollectHeaderValueEdits) and, unless checking, rewrites the file with them
// (RewriteFileWithEdits). Returns 0 (done, also with nothing to change; or
// checking, and something would change), 1 (checking, nothing would
// change), -9500 (missing or unreadable), -9024 or -9006 (not rewritten; the
// file is as before). Failures are logged as operation's.
int EditHeaderValuesInFile(const CKRString& path, const std::vector<const char*>& keys, const HeaderValueChooser& choose,
                           bool checkOnly, const char* operation);

// Replaces the file at path by its copy with the edits applied: the copy is
// made in a temporary sibling and put in place through the replace routine,
// so the file is never held whole in memory nor left half rewritten. False
// with the reason in errorText; the file is then as before.
bool RewriteFileWithEdits(const CKRString& path, const std::vector<SHeaderValueEdit>& edits, CKRString& errorText);
