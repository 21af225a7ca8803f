// What the readers of the server database's optional list files share:
// a file that is not there reads as nothing (its remembered CRC then says
// so), the rewrite in the current format that a reader of an older
// version makes happens only where the analysis mode lets it write, and
// the mail recipient form of the mail queue and the oldest trigger files.
#pragma once

#include "SCMServerDatabase.h"

#include <functional>
#include <memory>
#include <vector>

class CKRMailRecipient;

namespace serverdb {

// True when nothing exists at path (not merely an unreadable file).
bool IsMissing(const CKRString& path);

// The reading skeleton of CSCMServerDatabase::ReadDbFile for a file that
// may be missing: a missing file sets the remembered CRC to that of no
// file, sets *missing (when given) and reads as true.
bool ReadOptionalDbFile(const CKRString& path, const char* fileName, char letter, signed char minVersion,
                        signed char maxVersion, unsigned int& rememberedCRC, const char* operationName,
                        const CSCMServerDatabase::BodyReader& readBody, signed char oldBelow,
                        bool* missing = nullptr);

// The reading skeleton of an optional list file of versions 1 to current
// (below current only with allowOld) whose older versions are written
// again in the current one: after a read of an older version the list is
// written to the file named fileName in the directory of path, by
// write(target), where the analysis mode lets it (UpgradeAfterRead).
bool ReadOptionalDbFileAndUpgrade(const CKRString& path, const char* fileName, char letter, signed char current,
                                  bool allowOld, unsigned int& rememberedCRC, const char* operationName,
                                  int analysisMode, const CSCMServerDatabase::BodyReader& readBody,
                                  const std::function<bool(const CKRString& target)>& write);

// After a read of an older version: reports "<path> will be / was upgraded
// to the current file format." by the mode and, except in mode 1, writes
// the list with `write`. Its result does not change the read's.
void UpgradeAfterRead(const CKRString& path, int analysisMode, const std::function<bool()>& write);

// A mail recipient stored with its deleted flag first: u8 deleted, u32
// record id, string name, string address, i16 type, i16 second value and,
// withFlag, the u8 not-sendable flag (the mail queue's form; a version-1
// trigger's lacks the flag). A short strict buffer throws its int 0.
std::unique_ptr<CKRMailRecipient> ReadDeletedFirstRecipient(CKRReqBuffer& buffer, bool withFlag);
// The least such a recipient takes.
constexpr unsigned int kSmallestDeletedFirstRecipientBytes = 1 + 4 + 4 + 4 + 2 + 2;

// The file of that name in the directory of path (its part up to and
// including the last '/'; none: the name alone).
CKRString SiblingPath(const CKRString& path, const char* name);

}  // namespace serverdb
