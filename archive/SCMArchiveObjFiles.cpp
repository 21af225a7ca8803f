// The file services of CSCMArchiveObj: file-type detection, file copy with
// its CRC-32, the work copy's size, removal of a commit's backup, and the
// rewrite of one header value of one revision.
#include "SCMArchiveObj.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderEdit.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "MacBinary.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace {

// Decides how a file is stored, makes checked copies and tidies up the files a save leaves behind.
// Detection and copying both read their input in blocks to its end and answer with a status from
// the archive codes. The save helpers share two pieces of state, the named files and the length
// recorded before an append in place, and each clears what it has dealt with, so that repeating
// the cleanup does no harm. The header rewrite is static and uses no object state: it hands the
// file to the header editor with a callback that picks the block.
constexpr unsigned int kTypeBlockBytes = 3000;
constexpr unsigned int kCopyBlockBytes = 0x10000;

// Decides the type from one block; true when the reading may stop.
bool TypeFromBlock(const unsigned char* block, unsigned int length, bool first, int& type)
{
    // Byte order marks and the Mac header count only at the very start of the file, so later
    // blocks get the zero byte test alone.
    if (first) {
        if (length >= 3 && block[0] == 0xEF && block[1] == 0xBB && block[2] == 0xBF)
            type = kFileTypeUTF8;
        // This has to come before the zero byte test, because UTF-16 text of plain Latin letters
        // is full of zero bytes and would be taken for binary.
        if (length >= 2 && ((block[0] == 0xFE && block[1] == 0xFF) || (block[0] == 0xFF && block[1] == 0xFE))) {
            type = kFileTypeUTF16;
            return true;
        }
        if (HasMacBinaryHeader(block, length)) {
            type = kFileTypeMacCombined;
            return true;
        }
    }
    // A zero byte overrides a UTF-8 mark found above: a block starting EF BB BF that also holds a
    // 0 ends as binary.
    if (memchr(block, 0, length) != nullptr) {
        type = kFileTypeBinary;
        return true;
    }
    return false;
}

}  // namespace

// Reads until a block settles the type or the file ends, so plain text is read whole while a
// binary file stops at its first zero byte. A preset of ASCII, UTF-8, binary or UTF-16 is returned
// before the file is opened.
int CSCMArchiveObj::determineFileType(CKRFile& file, bool textAsUTF8)
{
    const int preset = m_fileType;
    if (preset != kFileTypeUndetermined && preset != kFileTypeMacCombined)
        return preset;
    m_fileType = kFileTypeUndetermined;
    if (!file.OpenReadOnly()) {
        LogArchiveMessage(1, kArchiveFileTypeUnreadable, "CSCMArchiveObj::determineFileType - Error on opening source file %s - %s",
                          file.GetFileName().GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
        return kArchiveFileTypeUnreadable;
    }
    unsigned char block[kTypeBlockBytes];
    int type = kFileTypeUndetermined;
    int lastRead = 0;
    // A UTF-8 mark sets the type without asking to stop, yet the loop condition then ends the
    // reading after the first block; a zero byte further on is not looked for.
    for (bool first = true; type == kFileTypeUndetermined; first = false) {
        lastRead = file.Read(block, kTypeBlockBytes);
        if (lastRead <= 0 || TypeFromBlock(block, static_cast<unsigned int>(lastRead), first, type))
            break;
    }
    file.Close();
    if (lastRead < 0)
        return kArchiveFileTypeUnreadable;
    // Nothing decisive was found, which includes an empty file, whose first read returns 0; the
    // caller's flag then chooses between the two text types.
    if (type == kFileTypeUndetermined)
        type = textAsUTF8 ? kFileTypeUTF8 : kFileTypeASCII;
    m_fileType = type;
    if (preset == kFileTypeMacCombined && type != kFileTypeMacCombined) {
        LogMessage(3, "File type error: file is not MacBinary.", kArchiveNotMacBinary, nullptr, nullptr);
        return kArchiveNotMacBinary;
    }
    // The combined Mac type is only given when it was asked for; a file merely detected as such is
    // stored as plain binary, in the field as well as in the result.
    if (preset != kFileTypeMacCombined && type == kFileTypeMacCombined)
        m_fileType = type = kFileTypeBinary;
    return type;
}

// Copies block by block and computes the CRC over the bytes as they are written, so the source is
// read once. The two outputs get their final values only on success; after an error they hold 0
// and 0xFFFFFFFF.
int CSCMArchiveObj::copyFile(const CKRString& source, CKRString& target, unsigned int* size, unsigned int* crc)
{
    if (size != nullptr)
        *size = 0;
    if (crc != nullptr)
        *crc = 0xFFFFFFFF;
    // Opening a file as its own copy target must not happen, so equal names return at once, with
    // size and crc left at the starting values set above.
    if (!target.IsEmpty() && target.Compare(source) == 0)
        return kArchiveOK;
    CKRFile in(source);
    if (!in.Open(4)) {
        LogArchiveMessage(1, kArchiveCopySourceUnopenable, "CSCMArchiveObj::copyFile - Could not open source file - %s : %s",
                          source.GetSafeStringPtr(), in.GetErrorText().GetSafeStringPtr());
        return kArchiveCopySourceUnopenable;
    }
    if (target.IsEmpty()) {
        // The pattern is built in the caller's string, which is how the caller learns the name of
        // the file made.
        target = source;
        target += ".XXXXXX";
        if (!kr_mktemp(target)) {
            const int error = errno;
            in.Close();
            LogArchiveMessage(1, kArchiveCopyTargetUnopenable, "CSCMArchiveObj::copyFile - Could not open destination file - %s : %s",
                              target.GetSafeStringPtr(), ArchiveErrorText(error));
            return kArchiveCopyTargetUnopenable;
        }
    }
    if (!m_copyBuffer.GrowTo(kCopyBlockBytes, false)) {
        in.Close();
        return kArchiveNoMemory;
    }
    CKRFile out(target);
    if (!out.OpenReadWriteCreate()) {
        in.Close();
        LogArchiveMessage(1, kArchiveCopyTargetUnopenable, "CSCMArchiveObj::copyFile - Could not open destination file - %s : %s",
                          target.GetSafeStringPtr(), out.GetErrorText().GetSafeStringPtr());
        return kArchiveCopyTargetUnopenable;
    }
    char* buffer = reinterpret_cast<char*>(m_copyBuffer.GetBufferPtr());
    unsigned int written = 0;
    // The running value starts with all bits set and is handed out without a final inversion here,
    // so an empty source yields 0xFFFFFFFF. Values compared with it must follow the same
    // convention.
    unsigned int running = 0xFFFFFFFF;
    bool readFailed = false;
    bool writeFailed = false;
    for (;;) {
        const int got = in.Read(buffer, kCopyBlockBytes);
        if (got <= 0) {
            readFailed = got < 0;
            break;
        }
        // A short write counts as a failure too, not just an error return, because the rest of the
        // block would be missing from the copy.
        if (out.Write(buffer, static_cast<unsigned int>(got)) != got) {
            writeFailed = true;
            break;
        }
        written += static_cast<unsigned int>(got);
        CKRFile::baseCRC32(buffer, got, running);
    }
    in.Close();
    out.Close();
    if (readFailed) {
        out.Remove();
        LogArchiveMessage(1, kArchiveCopyReadError, "CSCMArchiveObj::copyFile - Error on read of the source file %s - error: %s",
                          source.GetSafeStringPtr(), in.GetErrorText().GetSafeStringPtr());
        return kArchiveCopyReadError;
    }
    if (writeFailed) {
        // The error text is saved first, since removing the file works on the same object and may
        // replace it.
        const CKRString reason = out.GetErrorText();
        out.Remove();
        LogArchiveMessage(1, kArchiveCopyWriteError, "CSCMArchiveObj::copyFile - Error on write to destination file %s - error: %s",
                          target.GetSafeStringPtr(), reason.GetSafeStringPtr());
        return kArchiveCopyWriteError;
    }
    if (size != nullptr)
        *size = written;
    if (crc != nullptr)
        *crc = running;
    return kArchiveOK;
}

unsigned int CSCMArchiveObj::getSavedFileSize()
{
    struct stat status {};
    if (m_workFile.IsEmpty() || kr_stat(m_workFile, &status) != 0 || status.st_size <= 0)
        return 0;
    // Sizes beyond 32 bits are capped rather than cut: 5368709120 bytes gives 4294967295, where a
    // plain cast would give 1073741824.
    return status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<unsigned int>(status.st_size);
}

// Call it only while the recorded length is set: the -1 that means none would turn into a huge
// unsigned length. The file name and the length are cleared even when the cut fails, so the undo
// is tried once.
int CSCMArchiveObj::revertAppendInPlace(const char* operation)
{
    const bool cut = CutArchiveFileBack(m_workFile, static_cast<uint64_t>(m_appendedFrom));
    if (!cut)
        LogArchiveMessage(1, kArchiveCommitFailed, "%s - Could not cut file %s back - error = %s", operation,
                          m_workFile.GetSafeStringPtr(), ArchiveErrorText(errno));
    m_workFile.Empty();
    m_appendedFrom = -1;
    return cut ? kArchiveOK : kArchiveCommitFailed;
}

void CSCMArchiveObj::removeBackupFile()
{
    // This must precede the early return below, as a save that appended in place may have no
    // backup file to name.
    m_appendedFrom = -1;  // the save stands
    if (m_backupFile.IsEmpty())
        return;
    SetArchiveFileMode(m_backupFile, kArchiveModeWritable);
    // A backup that has already gone is as good as removed and is not logged.
    if (!kr_remove(m_backupFile) && errno != ENOENT) {
        const int error = errno;
        LogArchiveMessage(1, error, "CSCMArchiveObj::removeBackupFile - Could not unlink file %s - error = %d - %s",
                          m_backupFile.GetSafeStringPtr(), error, ArchiveErrorText(error));
    }
    // The name is dropped even after a failed removal, so the destructor does not try and log it a
    // second time.
    m_backupFile.Empty();
}

int CSCMArchiveObj::updateHeaderValueForRevision(const CKRString& path, const CKRString& revision, const CKRString& key,
                                                 const CKRString& newValue, bool checkOnly)
{
    try {
        if (key.IsEmpty())
            return kArchiveSourceUnopenable;
        const std::string replacement(newValue.GetSafeStringPtr(), newValue.GetLength());
        const std::string keyText(key.GetSafeStringPtr(), key.GetLength());
        // The callback puts the replacement into value for each block it is shown, and its result,
        // true only for an equal revision, tells the editor which block is meant. The key text
        // lives in a local string because the editor receives a bare pointer to it.
        return EditHeaderValuesInFile(path, {keyText.c_str()},
                                      [&](const SArchiveBlock& block, const char*, const std::string&, std::string& value) {
                                          value = replacement;
                                          return block.revision.Compare(revision) == 0;
                                      },
                                      checkOnly, "CSCMArchiveObj::updateVersionKeywordWithValue");
    } catch (const std::bad_alloc&) {
        // Exceptions end here and become status codes, so callers need only test the returned
        // number.
        return kArchiveNoMemory;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObj::updateHeaderValueForRevision", kArchiveCommitFailed, nullptr, nullptr);
        return kArchiveCommitFailed;
    }
}
