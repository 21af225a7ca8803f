// Shared pieces of the mainline files that store a bare request-buffer body
// after their version byte and type letter (label and security files):
// path helpers, the file error text, the framed body reader and the
// safe-write protocol (temporary ".~po" sibling, synced, old file kept as
// the ".rp~" savepoint). Used by CRepositoryDatabaseFiles only.
#pragma once

#include "KRString.h"

#include <cstdint>

class CKRFile;
class CKRReqBuffer;

namespace repodbframe
{
// dir joined with name by exactly one '/'.
CKRString JoinPath(const CKRString& dir, const CKRString& name);
// True for a non-empty name that is not "." or ".." and holds no '/'.
bool IsPlainPathComponent(const CKRString& name);
// path with its last occurrence of from replaced by to (unchanged when
// from does not occur).
CKRString ReplaceSuffix(const CKRString& path, const char* from, const char* to);
// "Repository Database file error: " + the file's error text + "[" + path + "]".
void LogFileErrorMsg(int level, const CKRFile& file);

// Reads a framed body file: checks the version (1..current) and letter,
// refuses an older version without allowOld, remembers the CRC of the
// whole file in crc when given, loads the body strict (Latin-1 strings for
// versions below latin1Below). False with the file's texts logged.
bool ReadBodyFile(const CKRString& path, uint8_t current, char letter, uint8_t utf8From, bool allowOld,
                  uint32_t* crc, CKRReqBuffer& body, uint8_t& version);
// Writes version, letter and body (without its header) to path by the
// safe-write protocol with the remembered crc; crc holds the CRC of the
// written file afterwards.
bool SafeWriteBodyFile(const CKRString& path, uint8_t version, char letter, const CKRReqBuffer& body,
                       uint32_t& crc, bool allowOld);
}  // namespace repodbframe
