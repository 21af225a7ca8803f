// The one crash-safe replacement of a database file, shared by the server
// database files and the repository database files. The new content goes
// to a temporary sibling and is synced there; only then does the old file
// become the savepoint and the temporary sibling take its place by an
// atomic rename. Whatever step a crash or a failure hits, the path holds
// either the old or the new content whole: it is never missing and never
// half written.
//
// Implementer's choices: the old file becomes the savepoint by a second
// name (a hard link) rather than by moving it away, and the temporary
// sibling is renamed over the path rather than copied into it; the CRC-32
// kept for the new file is that of the bytes written, which is what a CRC
// pass over the file gives.
#pragma once

#include "KRFile.h"
#include "KRString.h"

#include <functional>

class CSCMSafeSave
{
public:
    // Called with a level and the file whose last error text explains a
    // failure; each database family words the message its own way.
    using FileErrorReporter = std::function<void(int level, const CKRFile& file)>;

    // The three names of one save and the level of its failure messages.
    struct Names
    {
        CKRString path;       // the file being replaced
        CKRString temporary;  // where the new content is prepared
        CKRString savepoint;  // where the old content is kept afterwards
    };

    // Replaces the file at names.path with the bytes [data, data + length).
    // True when the new content is in place; crcOut then holds its CRC-32.
    // On failure the path holds the old content, the temporary sibling is
    // removed and the reason reported: `failLevel` for the temporary file,
    // 1 for the final rename. A savepoint that cannot be made is reported
    // at level 3 and the save goes on. `data` must stay alive for the call.
    static bool Save(const Names& names, const void* data, unsigned int length, int failLevel,
                     const FileErrorReporter& report, unsigned int& crcOut);

    // Save of a database file's frame: the version byte, the type letter
    // and then `length` bytes of the request buffer from `body`.
    static bool SaveFramed(const Names& names, unsigned char version, char letter, const unsigned char* body,
                           unsigned int length, int failLevel, const FileErrorReporter& report,
                           unsigned int& crcOut);

private:
    static bool WriteSyncedTemporary(const Names& names, const void* data, unsigned int length,
                                     int failLevel, const FileErrorReporter& report);
    // Makes the savepoint a second name of the current file, replacing an
    // old savepoint; false (reported unless there is no file) when it cannot.
    static bool KeepAsSavepoint(const Names& names, const FileErrorReporter& report);
    static void SyncDirectoryOf(const CKRString& path);
};
