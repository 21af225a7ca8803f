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

// What the last ReadDbFile of this thread found after the records it read
// whole, when it failed only because bytes follow them.
struct SBytesAfterRecords
{
    bool found = false;       // every record read whole, bytes follow
    bool onlyZeros = false;   // those bytes are all zeros
    bool joinRecord = false;  // zeros run from inside the records into those bytes
    uint64_t wholeBody = 0;   // with joinRecord: the body's bytes before those zeros
    CKRString path;           // the file read
};
thread_local SBytesAfterRecords t_bytesAfterRecords;

// While set, ReadDbFile reads no more of a body than this many bytes (the
// part before zeros that reach into the records).
thread_local uint64_t t_bodyReadLimit = UINT64_MAX;

// Where the run of zeros that ends at end (exclusive) begins, not below
// floor; end when the byte before it is not zero or cannot be read.
uint64_t StartOfZerosBefore(CKRFile& file, uint64_t end, uint64_t floor)
{
    constexpr unsigned int kBlock = 4096;
    unsigned char block[kBlock];
    uint64_t start = end;
    while (start > floor) {
        const unsigned int want = static_cast<unsigned int>(std::min<uint64_t>(kBlock, start - floor));
        if (!file.SeekToOffset(start - want) || file.Read(block, want) != static_cast<int>(want))
            return start;
        unsigned int zeros = 0;
        while (zeros < want && block[want - 1 - zeros] == 0)
            ++zeros;
        start -= zeros;
        if (zeros < want)
            break;
    }
    return start;
}

// Whether the byte at offset is a zero.
bool ZeroAt(CKRFile& file, uint64_t offset)
{
    unsigned char byte = 1;
    return file.SeekToOffset(offset) && file.Read(&byte, 1) == 1 && byte == 0;
}

const char* const kZerosWillBeRemoved = "The bytes after the last record are all zeros; they will be removed.";
const char* const kZerosRemoved = "The bytes after the last record are all zeros; they were removed.";
const char* const kBytesWillBeRemoved =
    "Every record reads whole; the bytes after the last one are no record and will be removed.";
const char* const kBytesRemoved = "Every record reads whole; the bytes after the last one are no record and were removed.";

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
    t_bytesAfterRecords = SBytesAfterRecords();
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
        const unsigned int readable =
            static_cast<unsigned int>(std::min<uint64_t>({rest, UINT32_MAX, t_bodyReadLimit}));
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
        // Zeros that run from inside the records into the bytes after them
        // may have taken the place of the records' ends: those records read
        // shorter, and whole, and the zeros' first bytes may have read as
        // further records. Only what lies before the zeros is known whole.
        const uint64_t end = length - left;
        const bool joinRecord = !readError && left > 0 && left < rest && ZeroAt(file, end) && ZeroAt(file, end - 1);
        const uint64_t wholeBody = joinRecord ? StartOfZerosBefore(file, end, 2) - 2 : 0;
        file.Close();
        if (readError) {
            family.logFileError(2, file);
            return false;
        }
        if (left > 0) {
            t_bytesAfterRecords = {true, onlyZeros, joinRecord, wholeBody, path};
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

namespace {

// True when the regular files at a and b hold the same bytes (read in
// blocks, so a file padded to gigabytes costs no more memory).
bool SameBytes(const CKRString& a, const CKRString& b)
{
    struct stat first {}, second {};
    if (::stat(a.GetSafeStringPtr(), &first) != 0 || ::stat(b.GetSafeStringPtr(), &second) != 0 ||
        !S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size != second.st_size)
        return false;
    CKRFile one(a);
    CKRFile other(b);
    if (!one.OpenReadOnly() || !other.OpenReadOnly())
        return false;
    std::vector<unsigned char> left(1u << 16), right(1u << 16);
    for (;;) {
        const int got = one.Read(left.data(), static_cast<unsigned int>(left.size()));
        if (got < 0 || other.Read(right.data(), static_cast<unsigned int>(got)) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left.data(), right.data(), static_cast<size_t>(got)) != 0)
            return false;
    }
}

}  // namespace

CKRString CSCMServerDatabase::DamagedFileKeptName(const CKRString& path, bool* already)
{
    for (unsigned int n = 1; n <= 999; ++n) {
        CKRString candidate(path);
        candidate += ".bad";
        if (n > 1)
            candidate += static_cast<int>(n);
        struct stat status {};
        const bool free = ::lstat(candidate.GetSafeStringPtr(), &status) != 0 && errno == ENOENT;
        const bool same = !free && S_ISREG(status.st_mode) && SameBytes(path, candidate);
        if (free || same) {
            if (already != nullptr)
                *already = same;
            return candidate;
        }
    }
    return CKRString();
}

bool CSCMServerDatabase::PreserveDamagedFile(const CKRString& path, CKRString& keptAs)
{
    keptAs.Empty();
    struct stat status {};
    if (::stat(path.GetSafeStringPtr(), &status) != 0 && errno == ENOENT)
        return true;
    // An earlier damaged copy is never written over: it may hold what no
    // other copy holds. A copy a cut repair made already is used again.
    bool already = false;
    const CKRString kept = DamagedFileKeptName(path, &already);
    if (kept.IsEmpty()) {
        LogEveryDamagedCopyNameTaken(path, "file", ".bad");
        return false;
    }
    if (already) {
        keptAs = kept;
        return true;
    }
    // Copied in blocks to a temporary sibling, then put in place whole: the
    // copy costs no more memory for a file padded to gigabytes.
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
    if (CKRFile::ReplaceContentsSafely(kept, prepared, options, outcome)) {
        keptAs = kept;
        return true;
    }
    kr_remove(prepared);
    outcome.Report(2, &CSCMServerDatabase::LogFileErrorMsg);
    return false;
}

void CSCMServerDatabase::LogDamagedFileKept(const CKRString& path, const CKRString& keptAs, bool done)
{
    const CKRString name = done ? keptAs : DamagedFileKeptName(path);
    if (name.IsEmpty())
        return;
    CKRString text(done ? "  - The damaged file was kept as " : "  - The damaged file will be kept as ");
    text += name;
    text += ".";
    LogText(1, text);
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

bool CSCMServerDatabase::RecordsReadWholeThenBytes()
{
    return t_bytesAfterRecords.found;
}

bool CSCMServerDatabase::OnlyZerosFollowedTheRecords()
{
    return t_bytesAfterRecords.found && t_bytesAfterRecords.onlyZeros;
}

bool CSCMServerDatabase::LastRecordMayEndInTheZeros()
{
    return RecordsReadWholeThenBytes() && t_bytesAfterRecords.joinRecord;
}

const char* CSCMServerDatabase::ZerosAfterRecordsText(bool removed)
{
    return removed ? kZerosRemoved : kZerosWillBeRemoved;
}

CSCMServerDatabase::DamagedRead CSCMServerDatabase::LastDamagedRead(const CKRString& path)
{
    if (t_bytesAfterRecords.path.Compare(path) != 0)
        return {false, false, false};
    return {RecordsReadWholeThenBytes(), OnlyZerosFollowedTheRecords(), LastRecordMayEndInTheZeros()};
}

const char* CSCMServerDatabase::RecordsKeptText(const DamagedRead& read, bool done)
{
    if (!read.wholeThenBytes)
        return nullptr;
    if (read.onlyZeros)
        return ZerosAfterRecordsText(done);
    return done ? kBytesRemoved : kBytesWillBeRemoved;
}

void CSCMServerDatabase::LogLastRecordInDoubt(const DamagedRead& read, bool fromSavepoint, bool done)
{
    if (!read.lastRecordInDoubt)
        return;
    const char* text = fromSavepoint
                           ? (done ? "  - The zeros reach into the last record, which may have lost its end to them: "
                                     "the savepoint, which holds more whole records, was taken."
                                   : "  - The zeros reach into the last record, which may have lost its end to them: "
                                     "the savepoint, which holds more whole records, will be taken.")
                           : (done ? "  - The zeros reach into the last record, which may have lost its end to them; "
                                     "no other copy holds more whole records, so it was kept as it reads."
                                   : "  - The zeros reach into the last record, which may have lost its end to them; "
                                     "no other copy holds more whole records, so it will be kept as it reads.");
    LogMessage(1, text, 0, nullptr, nullptr);
}

bool CSCMServerDatabase::KeepCopyWithMoreRecords(const CKRString& path, const std::function<unsigned int()>& count,
                                                 const std::function<bool(const CKRString&)>& readSavepoint,
                                                 const std::function<void()>& readFileQuietly)
{
    // The savepoint, a whole copy, is kept over a damaged file that holds
    // no more records; a file whose records all read whole (its newest
    // data) only by one that holds more. A last record that the zeros
    // after it may have cut short does not count.
    const DamagedRead read = LastDamagedRead(path);
    const unsigned int held = count();
    unsigned int needed = read.wholeThenBytes ? held + 1 : held;
    if (read.lastRecordInDoubt) {
        // The records the zeros reach into count no more: the file is read
        // again only as far as the zeros begin.
        const uint64_t wholeBody = t_bytesAfterRecords.wholeBody;
        const KRLogSink previous = SetLogSink([](const KRLogRecord&) {});
        t_bodyReadLimit = wholeBody;
        readFileQuietly();
        t_bodyReadLimit = UINT64_MAX;
        SetLogSink(previous);
        needed = std::min(count() + 1, held);
    }
    CKRString savepoint(path);
    savepoint += "~";
    struct stat status {};
    if (::lstat(savepoint.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode) && readSavepoint(savepoint) &&
        count() >= needed)
        return true;
    const KRLogSink previous = SetLogSink([](const KRLogRecord&) {});
    readFileQuietly();
    SetLogSink(previous);
    return false;
}

bool CSCMServerDatabase::ReadDbFileWithRecovery(const CKRString& path, int analysisMode, unsigned int& rememberedCRC,
                                                const RecoveryTexts& texts, const char* readerName,
                                                const ListFileOperation& readFile,
                                                const std::function<void()>& emptyList,
                                                const ListFileOperation& writeFile, unsigned int& unsavedRepairs,
                                                const std::function<unsigned int()>& count)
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
        CKRString keptAs;
        auto writeBack = [&]() {
            if (analysisMode != 2)
                return false;
            const SavepointKept keptSavepoint;
            rememberedCRC = 0;
            const bool written = PreserveDamagedFile(path, keptAs) && writeFile(path, rememberedCRC);
            if (!written)
                ++unsavedRepairs;
            return written;
        };
        // The copy with more whole records is kept: the file's (which are
        // its newest data) unless its savepoint holds more.
        const DamagedRead read = LastDamagedRead(path);
        const bool fromSavepoint = KeepCopyWithMoreRecords(
            path, count,
            [&](const CKRString& savepoint) {
                emptyList();
                return readFile(savepoint, rememberedCRC);
            },
            [&]() {
                emptyList();
                readFile(path, rememberedCRC);
            });
        ok = writeBack();
        const char* kept = RecordsKeptText(read, ok);
        if (fromSavepoint)
            LogMessage(1, ok ? texts.recovered : texts.recoverWill, 0, nullptr, nullptr);
        else if (kept != nullptr)
            LogMessage(1, kept, 0, nullptr, nullptr);
        else
            LogMessage(1, ok ? texts.reinitialized : texts.reinitializeWill, 0, nullptr, nullptr);
        LogLastRecordInDoubt(read, fromSavepoint, ok);
        LogDamagedFileKept(path, keptAs, !keptAs.IsEmpty());
        return fromSavepoint || ok;
    } catch (...) {
        LogException(2, readerName);
        return false;
    }
}
