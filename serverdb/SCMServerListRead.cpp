/*
 * Reads list files that are allowed to be absent and brings those of older versions up to date. A
 * missing file is settled before the common reader is called; otherwise the stored version is
 * caught on its way to the caller's body reader and decides whether the list is written again. The
 * analysis mode governs that rewrite: mode 1 only reports it. Helpers for a recipient record and
 * for a file name in the same directory complete the set.
 */
#include "SCMServerListRead.h"

#include "KRMailMessage.h"
#include "RecordReadHelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace serverdb {

// Only ENOENT counts as missing. A path that fails with EACCES, for instance, is treated as
// present and goes on to the real read, so its contents are not mistaken for an empty list. As
// stat follows links, a link whose target is gone counts as missing.
bool IsMissing(const CKRString& path)
{
    struct stat status {};
    return ::stat(path.GetSafeStringPtr(), &status) != 0 && errno == ENOENT;
}

bool ReadOptionalDbFile(const CKRString& path, const char* fileName, char letter, signed char minVersion,
                        signed char maxVersion, unsigned int& rememberedCRC, const char* operationName,
                        const CSCMServerDatabase::BodyReader& readBody, signed char oldBelow, bool* missing)
{
    if (IsMissing(path)) {
        rememberedCRC = buildCRC32(path);
        if (missing != nullptr)
            *missing = true;
        return true;
    }
    if (missing != nullptr)
        *missing = false;
    return CSCMServerDatabase::ReadDbFile(path, fileName, letter, minVersion, maxVersion, rememberedCRC,
                                          operationName, readBody, oldBelow);
}

bool ReadOptionalDbFileAndUpgrade(const CKRString& path, const char* fileName, char letter, signed char current,
                                  bool allowOld, unsigned int& rememberedCRC, const char* operationName,
                                  int analysisMode, const CSCMServerDatabase::BodyReader& readBody,
                                  const std::function<bool(const CKRString& target)>& write)
{
    // Starts at current because the body reader does not run for a missing file; the read is then
    // true and must not set off an upgrade.
    signed char version = current;
    const bool read = ReadOptionalDbFile(
        path, fileName, letter, 1, current, rememberedCRC, operationName,
        [&](CKRReqBuffer& buffer, signed char stored) {
            version = stored;
            readBody(buffer, stored);
        },
        allowOld ? 0 : current);
    if (read && version < current) {
        // The target is built from fileName, not from path: reading "/db/A.SDB~" with the name
        // "A.SDB" writes "/db/A.SDB".
        const CKRString target = SiblingPath(path, fileName);
        UpgradeAfterRead(path, analysisMode, [&]() { return write(target); });
    }
    return read;
}

void UpgradeAfterRead(const CKRString& path, int analysisMode, const std::function<bool()>& write)
{
    CSCMServerDatabase::ReportReaderChange(analysisMode, 4, &path, "will be upgraded to the current file format.",
                                           "was upgraded to the current file format.");
    if (analysisMode != 1)
        write();
}

std::unique_ptr<CKRMailRecipient> ReadDeletedFirstRecipient(CKRReqBuffer& buffer, bool withFlag)
{
    auto recipient = std::make_unique<CKRMailRecipient>();
    recipient->m_bMarkedForDeletion = records::ReadU8(buffer);
    recipient->m_nDBRecordID = records::ReadU32(buffer);
    buffer.GetDetail(recipient->m_strName);
    buffer.GetDetail(recipient->m_strAddress);
    recipient->m_nMailSystem = records::ReadI16(buffer);
    recipient->m_nRecipientKind = records::ReadI16(buffer);
    if (withFlag)
        recipient->m_bNotSendable = records::ReadU8(buffer);
    return recipient;
}

CKRString SiblingPath(const CKRString& path, const char* name)
{
    const char* text = path.GetSafeStringPtr();
    // For "/db/x" the slash is at offset 3, so 4 characters, "/db/", are kept.
    const char* slash = std::strrchr(text, '/');
    CKRString sibling;
    if (slash != nullptr)
        sibling = CKRString(CKRString::kConstructUTF8, text, static_cast<unsigned int>(slash - text + 1));
    sibling += name;
    return sibling;
}

}  // namespace serverdb
