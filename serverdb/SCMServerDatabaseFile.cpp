// The frame shared by the server database's list files: kind tests, the
// reading skeleton, the safe write and the savepoint recovery.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

CKRString Joined(const char* prefix, const CKRString& rest)
{
    CKRString text(prefix);
    text += rest;
    return text;
}

void LogText(int level, const CKRString& text)
{
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void LogException(int level, const char* operationName,
                  const CSCMServerDatabase::FileFamily& family = CSCMServerDatabase::kServerFiles)
{
    CKRString name(family.className);
    name += "::";
    name += operationName;
    LogMessageForException(level, name.GetSafeStringPtr(), 0, nullptr, nullptr);
}

// Nesting depth of CSCMServerDatabase::SavepointKept in this thread.
thread_local unsigned int t_savepointsKept = 0;

// Whether the last ReadDbFile of this thread read every record whole and
// failed only because zeros follow them.
thread_local bool t_onlyZerosFollowed = false;

const char* const kZerosWillBeRemoved = "The bytes after the last record are all zeros; they will be removed.";
const char* const kZerosRemoved = "The bytes after the last record are all zeros; they were removed.";

}  // namespace

CSCMServerDatabase::SavepointKept::SavepointKept()
{
    ++t_savepointsKept;
}

CSCMServerDatabase::SavepointKept::~SavepointKept()
{
    --t_savepointsKept;
}

bool CSCMServerDatabase::SavepointKept::InForce()
{
    return t_savepointsKept > 0;
}

unsigned int CSCMServerDatabase::TakeUnsavedRepairs()
{
    const unsigned int count = m_nUnsavedRepairs;
    m_nUnsavedRepairs = 0;
    return count;
}

const CSCMServerDatabase::FileFamily CSCMServerDatabase::kServerFiles = {"CSCMServerDatabase",
                                                                         &CSCMServerDatabase::LogFileErrorMsg};

bool CSCMServerDatabase::IsFileSCMDbFile(const CKRString& path, char letter, signed char highestVersion,
                                         unsigned char lastByte, unsigned char* olderVersion)
{
    try {
        CKRFile file(path);
        if (!file.Open(4))
            return false;
        unsigned char head[2] = {0, 0};
        file.Read(head, 2);
        unsigned char last = 0;
        if (lastByte != 0 && file.SeekToEnd(-1))
            file.Read(&last, 1);
        file.Close();
        const signed char version = static_cast<signed char>(head[0]);
        const bool letterMatches = head[1] == static_cast<unsigned char>(letter);
        if (olderVersion != nullptr)
            *olderVersion = (version >= 1 && version < highestVersion && letterMatches) ? 1 : 0;
        return version >= 1 && version <= highestVersion && letterMatches && last == lastByte;
    } catch (...) {
        return false;
    }
}

bool CSCMServerDatabase::IsFileSCMOptionsFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'O', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileSCMUsersFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'U', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileSCMSecurityGroupFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'S', 1, 5, olderVersion);
}

bool CSCMServerDatabase::IsFileDbRepositoryListFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'R', 1, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileKRDatabaseConfigurationListFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'T', 1, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileShadowFolderListFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'H', 1, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileTriggersFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'G', 3, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileCustomFieldsFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'C', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileWorkflowsFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'W', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileProxyServersFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'X', 1, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileMailMessagesFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'M', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsFileSCMLogFile(const CKRString& path, unsigned char* olderVersion)
{
    return IsFileSCMDbFile(path, 'L', 2, 0, olderVersion);
}

bool CSCMServerDatabase::IsServerDatabaseFile(const CKRString& path)
{
    using KindTest = bool (*)(const CKRString&, unsigned char*);
    const KindTest tests[] = {
        IsFileSCMOptionsFile,        IsFileSCMUsersFile,        IsFileSCMSecurityGroupFile,
        IsFileDbRepositoryListFile,  IsFileKRDatabaseConfigurationListFile,
        IsFileShadowFolderListFile,  IsFileTriggersFile,        IsFileCustomFieldsFile,
        IsFileWorkflowsFile,         IsFileProxyServersFile,    IsFileMailMessagesFile,
        IsFileSCMLogFile,
    };
    for (KindTest test : tests)
        if (test(path, nullptr))
            return true;
    return false;
}

void CSCMServerDatabase::LogFileErrorMsg(int level, const CKRFile& file)
{
    CKRString text("CSCMServerDatabase file error: ");
    text += file.GetErrorText();
    text += "[";
    text += file.GetFileName();
    text += "]";
    LogText(level, text);
}

void CSCMServerDatabase::LogFileErrorMsgWithNoEmailSend(int level, const CKRFile& file)
{
    // This system's log sink sends no mail, so both reach the same sink.
    LogFileErrorMsg(level, file);
}

bool CSCMServerDatabase::ReadDbFile(const CKRString& path, const char* fileName, char letter, signed char minVersion,
                                    signed char maxVersion, unsigned int& rememberedCRC, const char* operationName,
                                    const BodyReader& readBody, signed char oldBelow, const FileFamily& family)
{
    t_onlyZerosFollowed = false;
    try {
        CKRFile file(path);
        rememberedCRC = file.GetCRC32(false, nullptr, nullptr);
        if (!file.Open(4)) {
            family.logFileError(2, file);
            return false;
        }
        unsigned char head[2] = {0, 0};
        file.Read(head, 2);
        const signed char version = static_cast<signed char>(head[0]);
        if (version < minVersion || version > maxVersion || head[1] != static_cast<unsigned char>(letter)) {
            LogText(2, Joined("Invalid DB file format - ", CKRString(fileName)));
            return false;
        }
        if (version < oldBelow) {
            LogText(2, Joined("Old DB file format - ", CKRString(fileName)));
            return false;
        }
        // Read only as far as the records go: a file padded far beyond
        // them costs no more than its records, and the padding is damage.
        // A file of 4 GiB or more is read as far as 32-bit counts go; what
        // lies beyond counts as left after the records.
        const uint64_t length = file.GetLength();
        const uint64_t rest = length > 2 ? length - 2 : 0;
        const unsigned int readable = static_cast<unsigned int>(std::min<uint64_t>(rest, UINT32_MAX));
        CKRReqBuffer buffer;
        buffer.BeginReadingFromFile(file, readable, false);
        buffer.m_bStrict = true;
        try {
            readBody(buffer, version);
        } catch (...) {
            buffer.EndReadingFromFile();
            throw;
        }
        const bool readError = buffer.HadFileReadError();
        const uint64_t left = buffer.EndReadingFromFile() + (rest - readable);
        const bool onlyZeros = !readError && left > 0 && left <= length && file.OnlyZerosFrom(length - left);
        file.Close();
        if (readError) {
            family.logFileError(2, file);
            return false;
        }
        if (left > 0) {
            t_onlyZerosFollowed = onlyZeros;
            CKRString text;
            text.SafeFormat("Server database file error, %llu", static_cast<unsigned long long>(left));
            text += " bytes follow the last record: ";
            text += path;
            LogText(2, text);
            return false;
        }
        return true;
    } catch (...) {
        LogException(2, operationName, family);
        return false;
    }
}

bool CSCMServerDatabase::WriteDbFile(const CKRString& path, signed char version, char letter,
                                     const CKRReqBuffer& buffer, unsigned int& rememberedCRC, bool converting,
                                     bool checkFormerFile, const char* operationName, unsigned int newFileMode,
                                     const FileFamily& family)
{
    try {
        if (checkFormerFile) {
            if (!converting && !SavepointKept::InForce()) {
                const signed char stored = GetDBFileVersion(path);
                if (stored != 0 && stored != version) {
                    LogText(2, Joined("Old DB file format - ", path));
                    return false;
                }
            }
            const unsigned int crc = buildCRC32(path);
            if (crc != 0 && rememberedCRC != 0 && crc != rememberedCRC) {
                LogText(2, Joined("Server database file error: CRC has changed - ", path));
                return false;
            }
        }
        const std::vector<unsigned char> image = serverdb::FramedImage(version, letter, buffer);
        return ReplaceDbFile(path, image.data(), static_cast<unsigned int>(image.size()), true, rememberedCRC,
                             newFileMode, family);
    } catch (...) {
        LogException(2, operationName, family);
        return false;
    }
}

bool CSCMServerDatabase::ReplaceDbFile(const CKRString& path, const void* image, unsigned int length,
                                       bool keepSavepoint, unsigned int& rememberedCRC, unsigned int newFileMode,
                                       const FileFamily& family)
{
    CKRFile::ReplaceOptions options;
    options.temporarySuffix = "~~~";
    options.refuseLinks = true;
    options.savepointSuffix = keepSavepoint && t_savepointsKept == 0 ? "~" : nullptr;
    options.newFileMode = newFileMode;
    CKRFile::ReplaceOutcome outcome;
    const bool saved = CKRFile::ReplaceContentsSafely(path, image, length, options, outcome);
    outcome.Report(2, family.logFileError);
    if (saved)
        rememberedCRC = outcome.crc;
    return saved;
}

bool CSCMServerDatabase::PreserveDamagedFile(const CKRString& path)
{
    struct stat status {};
    if (::stat(path.GetSafeStringPtr(), &status) != 0 && errno == ENOENT)
        return true;
    // Copied in blocks to a temporary sibling, then put in place whole: the
    // copy costs no more memory for a file padded to gigabytes.
    CKRString kept(path);
    kept += ".bad";
    CKRString prepared(kept);
    prepared += "~~~";  // a leftover of an earlier run is copied over
    if (!kr_copy(path, prepared, false)) {
        const int error = errno;
        kr_remove(prepared);
        CKRString text("Cannot keep a copy of ");
        text += path;
        text += ": ";
        text += strerror(error);
        text += " - the file was not rewritten.";
        LogText(1, text);
        return false;
    }
    kr_chmod(prepared, static_cast<int>(status.st_mode & 0777));
    CKRFile::ReplaceOptions options;
    options.refuseLinks = true;
    CKRFile::ReplaceOutcome outcome;
    if (CKRFile::ReplaceContentsSafely(kept, prepared, options, outcome))
        return true;
    kr_remove(prepared);
    outcome.Report(2, &CSCMServerDatabase::LogFileErrorMsg);
    return false;
}

void CSCMServerDatabase::ReportReaderChange(int analysisMode, int level, const CKRString* path, const char* willText,
                                            const char* wasText)
{
    if (analysisMode != 1 && analysisMode != 2)
        return;
    CKRString text;
    if (path != nullptr) {
        text = *path;
        text += " ";
    }
    text += analysisMode == 1 ? willText : wasText;
    LogText(level, text);
}

bool CSCMServerDatabase::OnlyZerosFollowedTheRecords()
{
    return t_onlyZerosFollowed;
}

const char* CSCMServerDatabase::ZerosAfterRecordsText(bool removed)
{
    return removed ? kZerosRemoved : kZerosWillBeRemoved;
}

bool CSCMServerDatabase::ReadDbFileWithRecovery(const CKRString& path, int analysisMode, unsigned int& rememberedCRC,
                                                const RecoveryTexts& texts, const char* readerName,
                                                const ListFileOperation& readFile,
                                                const std::function<void()>& emptyList,
                                                const ListFileOperation& writeFile, unsigned int& unsavedRepairs)
{
    try {
        bool ok = readFile(path, rememberedCRC);
        if (ok || analysisMode == 0)
            return ok;
        // A file that could not be read is not damaged: it is reported and
        // neither recovered nor reinitialised.
        if (LogIfStoredFileCannotBeRead(path))
            return false;
        CKRString problem(path);
        problem += "  had a problem.";
        LogText(5, problem);
        // The mend of the damaged file: its bytes kept aside, then the list
        // written over it without making it the savepoint. Only a mend that
        // was written is reported as done.
        auto writeBack = [&]() {
            if (analysisMode != 2)
                return false;
            const SavepointKept keptSavepoint;
            rememberedCRC = 0;
            const bool written = PreserveDamagedFile(path) && writeFile(path, rememberedCRC);
            if (!written)
                ++unsavedRepairs;
            return written;
        };
        // Every record read whole, with only zeros after them (a write that
        // grew the file and never filled it): the records are the newest
        // data there is, so no savepoint is read over them.
        if (OnlyZerosFollowedTheRecords()) {
            ok = writeBack();
            LogMessage(1, ZerosAfterRecordsText(ok), 0, nullptr, nullptr);
            return ok;
        }
        CKRString savepoint(path);
        savepoint += "~";
        if (kr_access(savepoint, 'r', nullptr)) {
            emptyList();
            if (readFile(savepoint, rememberedCRC)) {
                LogMessage(1, writeBack() ? texts.recovered : texts.recoverWill, 0, nullptr, nullptr);
                return true;
            }
        }
        ok = writeBack();
        LogMessage(1, ok ? texts.reinitialized : texts.reinitializeWill, 0, nullptr, nullptr);
        return ok;
    } catch (...) {
        LogException(2, readerName);
        return false;
    }
}
