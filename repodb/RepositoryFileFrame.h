// The frame every repository database file shares (version byte, type
// letter, request buffer) and the steps every reader and writer of the
// family takes: version checks, the remembered CRC, strict loading, and
// the crash-safe replacement with the ".~po" temporary and ".rp~"
// savepoint siblings. Used only inside the repository database.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

#include <vector>

namespace RepositoryFileFrame {

// Logs prefix + text at the level.
void LogText(int level, const char* prefix, const CKRString& text);

// Logs path + "  had a problem." at level 5, the line the analyzer counts
// as a problem found.
void LogHadProblem(const CKRString& path);

// The path with its ".rpo" ending replaced by `ending` (".~po", ".rp~",
// "_event.rpo"); a path without that ending gets `ending` appended.
CKRString Sibling(const CKRString& path, const char* ending);

// Opens the file, remembers its CRC-32 in *crc when crc is given, checks
// version (1..current, and current unless allowOld) and letter, and loads
// the rest strictly into buffer: as a whole request buffer, or as a body
// behind the buffer's own header when bodyOnly. False after logging.
bool Read(const CKRString& path, char letter, unsigned char current, bool allowOld, bool bodyOnly, unsigned int* crc,
          CKRReqBuffer& buffer, unsigned char& version);

// Safely replaces the file by version, letter and the buffer (whole, or
// its body when bodyOnly). Refused, file untouched, when the stored version
// is neither 0 nor `version` (unless allowOld) or when the file changed
// since crc was remembered. On success crc is the new file's CRC-32.
bool Write(const CKRString& path, char letter, unsigned char version, const CKRReqBuffer& buffer, bool bodyOnly,
           unsigned int& crc, bool allowOld);

// Replaces the file at path by the bytes of image through
// CKRFile::ReplaceContentsSafely with the family's ".~po" temporary and,
// when keepSavepoint, its ".rp~" savepoint; failures are logged in the
// family's wording, a failure to prepare the new content at failLevel. On
// success crc is the CRC-32 of the new file.
bool Replace(const CKRString& path, const std::vector<unsigned char>& image, bool keepSavepoint, int failLevel,
             unsigned int& crc);

}  // namespace RepositoryFileFrame
