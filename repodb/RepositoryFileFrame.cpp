#include "RepositoryFileFrame.h"

#include "RepositoryDatabase.h"
#include "RepositoryFileIdentity.h"
#include "RepositoryFileScratch.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>


namespace RepositoryFileFrame {

namespace {
// The damaged file a DamagedFileKeptAside of this thread names, and its
// set-aside name.
thread_local const CKRString* t_damagedFile = nullptr;
thread_local const CKRString* t_damagedFileAside = nullptr;
}  // namespace

void LogText(int level, const char* prefix, const CKRString& text)
{
    CKRString line(prefix);
    line += text;
    LogMessage(level, line.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void LogHadProblem(const CKRString& path, int level)
{
    CKRString problem(path);
    problem += "  had a problem.";
    LogMessage(level, problem.GetSafeStringPtr(), 0, nullptr, nullptr);
}

CKRString Sibling(const CKRString& path, const char* ending)
{
    CKRString sibling(path);
    if (sibling.EndsWith(".rpo"))
        sibling.TruncateAfterByte(sibling.GetLength() - 4);
    sibling += ending;
    return sibling;
}

namespace {

// Files up to this size are loaded whole when they are opened, so that
// their CRC is taken from the bytes read instead of reading them again.
// A larger file (one padded far beyond its records, say) is loaded only as
// far as its records go and its CRC is taken from the file.
constexpr unsigned int kLoadWholeLimit = 16u << 20;

// The bytes after the two head bytes of a file of length bytes that a
// reading in 32-bit counts takes; a longer file's rest counts as left.
unsigned int ReadableRest(uint64_t length)
{
    return length > 2 ? static_cast<unsigned int>(std::min<uint64_t>(length - 2, UINT32_MAX)) : 0;
}

// The CRC of the whole file: its two head bytes and the stored form that
// follows them, from the buffer when all of it could be loaded.
unsigned int FileCRC(CKRFile& file, const unsigned char (&head)[2], unsigned int rest, bool bodyOnly,
                     CKRReqBuffer& buffer)
{
    const unsigned int start = bodyOnly ? CKRReqBuffer::kHeaderSize : 0;
    if (file.GetLength() == uint64_t(rest) + 2 && buffer.LoadRestFromFile(kLoadWholeLimit) &&
        buffer.GetLength() == start + rest) {
        unsigned int crc = 0xFFFFFFFF;
        CKRFile::baseCRC32(reinterpret_cast<const char*>(head), 2, crc);
        if (rest > 0)
            CKRFile::baseCRC32(reinterpret_cast<const char*>(buffer.GetBufferPtr()) + start, static_cast<int>(rest),
                               crc);
        return crc;
    }
    return file.GetCRC32(false, nullptr, nullptr);
}

// The version byte and CRC-32 of each file of the family as this process
// last read or wrote it, with the file's identity then. A writer's check
// that nobody changed a file since (Write) takes them from here while the
// file shows the same identity, instead of reading the whole file again at
// every change of it; another process that replaces the file, or rewrites
// it in place, changes its identity and so sends the check to the file.
// The identity is taken before the bytes are read (a change made while
// they are read shows a later identity) and right after a write's rename.
class KnownStates
{
public:
    static KnownStates& Shared()
    {
        static KnownStates states;
        return states;
    }
    void Keep(const CKRString& path, const RepositoryFileIdentity& identity, unsigned char version, unsigned int crc)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Bounded by the files of the databases one process works on; a
        // process that saw more starts over, which costs only reads.
        if (m_states.size() >= kMaxKept)
            m_states.clear();
        m_states[Key(path)] = State{identity, version, crc};
    }
    void Forget(const CKRString& path)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_states.erase(Key(path));
    }
    // The kept version and CRC of path when it still shows identity `now`.
    bool Find(const CKRString& path, const RepositoryFileIdentity& now, unsigned char& version, unsigned int& crc)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_states.find(Key(path));
        if (found == m_states.end() || !(found->second.identity == now))
            return false;
        version = found->second.version;
        crc = found->second.crc;
        return true;
    }

private:
    static constexpr size_t kMaxKept = 1u << 16;
    struct State
    {
        RepositoryFileIdentity identity;
        unsigned char version;
        unsigned int crc;
    };
    static std::string Key(const CKRString& path) { return std::string(path.GetSafeStringPtr(), path.GetLength()); }

    std::mutex m_lock;
    std::unordered_map<std::string, State> m_states;  // by path as given
};

// The version byte (0 when there is none) and the CRC-32 of the file at
// path as it is now: as last read or written while the file shows the same
// identity, else from one read of it; a file larger than the load limit (a
// padded one, say), or one that cannot be read whole, is asked for them as
// each is asked for on its own, which streams it.
unsigned int StoredVersionAndCRC(const CKRString& path, unsigned char& version)
{
    RepositoryFileIdentity identity;
    const bool identified = RepositoryFileIdentity::Of(path, identity);
    unsigned int known = 0;
    if (identified && KnownStates::Shared().Find(path, identity, version, known))
        return known;
    const CRepositoryFileScratch<std::vector<unsigned char>> bytes;
    CKRFile file(path);
    if (file.OpenReadOnly()) {
        const uint64_t length = file.GetLength();
        const bool small = length <= kLoadWholeLimit;
        if (small)
            bytes->resize(static_cast<size_t>(length));
        const bool whole = small && (length == 0 || file.Read(bytes->data(), static_cast<unsigned int>(length)) ==
                                                        static_cast<int>(length));
        file.Close();
        if (whole) {
            version = length > 0 ? (*bytes)[0] : 0;
            unsigned int crc = 0xFFFFFFFF;
            CKRFile::baseCRC32(reinterpret_cast<const char*>(bytes->data()), static_cast<int>(length), crc);
            if (identified && identity.size == length)
                KnownStates::Shared().Keep(path, identity, version, crc);
            return crc;
        }
    }
    version = CRepositoryDatabase::GetDBFileVersion(path);
    return buildCRC32(path);
}

// True when the regular file at path holds exactly the length bytes at
// image: its size is compared first, so a file of another size is not read.
bool HoldsImage(const CKRString& path, const unsigned char* image, size_t length)
{
    RepositoryFileIdentity identity;
    if (!RepositoryFileIdentity::Of(path, identity) || identity.size != length || length > kLoadWholeLimit)
        return false;
    const CRepositoryFileScratch<std::vector<unsigned char>> bytes;
    bytes->resize(length);
    CKRFile file(path);
    if (!file.OpenReadOnly())
        return false;
    const bool read = length == 0 || file.Read(bytes->data(), static_cast<unsigned int>(length)) ==
                                         static_cast<int>(length);
    const bool atEnd = read && file.GetLength() == length;
    file.Close();
    return atEnd && (length == 0 || std::memcmp(bytes->data(), image, length) == 0);
}

}  // namespace

bool Read(CKRFile& file, char letter, unsigned char current, bool allowOld, bool bodyOnly, unsigned int* crc,
          CKRReqBuffer& buffer, unsigned char& version)
{
    const CKRString path = file.GetFileName();
    CRepositoryObjWriteScope::BeforeReading(path);
    RepositoryFileIdentity identity;
    const bool identified = crc != nullptr && RepositoryFileIdentity::Of(path, identity);
    if (!file.Open(4)) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        return false;
    }
    unsigned char head[2] = {0, 0};
    file.Read(head, 2);
    version = head[0];
    const bool invalid = version < 1 || version > current || head[1] != static_cast<unsigned char>(letter);
    if (invalid || (version != current && !allowOld)) {
        // A refused file still tells its CRC to the caller.
        if (crc != nullptr)
            *crc = file.GetCRC32(false, nullptr, nullptr);
        LogText(1, invalid ? "Invalid DB file format - " : "Old DB file format - ", path);
        return false;
    }
    const uint64_t length = file.GetLength();
    const unsigned int rest = ReadableRest(length);
    buffer.ClearBuffer();  // a reused scratch buffer must not show its last file
    buffer.BeginReadingFromFile(file, rest, bodyOnly);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    buffer.m_bStrict = true;
    if (crc != nullptr) {
        *crc = FileCRC(file, head, rest, bodyOnly, buffer);
        if (identified && identity.size == length)
            KnownStates::Shared().Keep(path, identity, version, *crc);
    }
    return true;
}

uint64_t EndRead(CKRFile& file, CKRReqBuffer& buffer)
{
    const bool failed = buffer.HadFileReadError();
    const uint64_t length = file.GetLength();
    const uint64_t left = buffer.EndReadingFromFile() + (length > 2 ? length - 2 - ReadableRest(length) : 0);
    file.Close();
    if (failed) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        return left > 0 ? left : 1;
    }
    return left;
}

void LogBytesAfterRecords(const CKRString& path, uint64_t count)
{
    CKRString text;
    text.SafeFormat("Repository database file error, %llu", static_cast<unsigned long long>(count));
    text += " bytes follow the last record: ";
    text += path;
    LogMessage(1, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

bool BytesAfterRecordsAreZeros(const CKRString& path, uint64_t count)
{
    CKRFile file(path);
    if (!file.Open(4))
        return false;
    const uint64_t length = file.GetLength();
    const bool zeros = count <= length && file.OnlyZerosFrom(length - count);
    file.Close();
    return zeros;
}

bool KnownCRC(const CKRString& path, unsigned int& crc)
{
    RepositoryFileIdentity identity;
    unsigned char version = 0;
    return RepositoryFileIdentity::Of(path, identity) && KnownStates::Shared().Find(path, identity, version, crc);
}

bool Write(const CKRString& path, char letter, unsigned char version, const CKRReqBuffer& buffer, bool bodyOnly,
           unsigned int& crc, bool allowOld)
{
    const unsigned int skip = bodyOnly ? CKRReqBuffer::kHeaderSize : 0;
    const unsigned int length = buffer.GetLength() > skip ? buffer.GetLength() - skip : 0;
    const CRepositoryFileScratch<std::vector<unsigned char>> image;
    image->resize(2 + static_cast<size_t>(length));
    if (length > 0)
        std::memcpy(image->data() + 2, buffer.GetBufferPtr() + skip, length);
    return WriteImage(path, letter, version, image->data(), image->size(), crc, allowOld);
}

namespace {

// WriteImage's checks before path is replaced: its stored version, and
// that nobody changed it since crc was remembered. Sets the image's two
// head bytes and current (the stored file's CRC, 0 when there is none).
// False (logged) when the file is not to be replaced.
bool MayReplace(const CKRString& path, char letter, unsigned char version, unsigned char* image, unsigned int crc,
                bool allowOld, unsigned int& current)
{
    CRepositoryObjWriteScope::BeforeOtherAccess();
    unsigned char stored = 0;
    current = StoredVersionAndCRC(path, stored);
    if (!allowOld && stored != 0 && stored != version) {
        LogText(1, "Old DB file format - ", path);
        return false;
    }
    if (crc != 0 && current != 0 && crc != current) {
        LogText(1, "Repository Database file error: CRC has changed. - ", path);
        return false;
    }
    image[0] = version;
    image[1] = static_cast<unsigned char>(letter);
    return true;
}

// Remembers the state of the file at path that was just put in place with
// the content of the given version byte, length and CRC.
void KeepWritten(const CKRString& path, size_t length, unsigned char version, unsigned int crc)
{
    RepositoryFileIdentity identity;
    if (RepositoryFileIdentity::Of(path, identity) && identity.size == length)
        KnownStates::Shared().Keep(path, identity, version, crc);
    else
        KnownStates::Shared().Forget(path);
}

}  // namespace

namespace {

// The files (device and inode) this thread put in place while a
// FirstSavepointsKept lives on it. A replacement makes a new inode, so a
// file at a path that is one of them is a state the run wrote.
struct RunWrites
{
    unsigned int depth = 0;
    std::set<std::pair<uint64_t, uint64_t>> files;
};
thread_local RunWrites t_runWrites;

bool WrittenInThisRun(const CKRString& path)
{
    RepositoryFileIdentity identity;
    return t_runWrites.depth > 0 && RepositoryFileIdentity::Of(path, identity) &&
           t_runWrites.files.count({identity.device, identity.inode}) != 0;
}

void NoteWrittenInThisRun(const CKRString& path)
{
    RepositoryFileIdentity identity;
    if (t_runWrites.depth > 0 && RepositoryFileIdentity::Of(path, identity))
        t_runWrites.files.insert({identity.device, identity.inode});
}

}  // namespace

bool WriteImage(const CKRString& path, char letter, unsigned char version, unsigned char* image, size_t length,
                unsigned int& crc, bool allowOld, bool keepWhenSame)
{
    unsigned int current = 0;
    if (!MayReplace(path, letter, version, image, crc, allowOld, current))
        return false;
    // An unchanged file is left alone: a rewrite would replace its
    // savepoint, which may hold the only copy of an earlier state.
    if (keepWhenSame && current != 0 && HoldsImage(path, image, length)) {
        crc = current;
        return true;
    }
    return Replace(path, image, length, true, 1, crc);
}

bool WriteSyncedFile(const CKRString& path, const unsigned char* bytes, size_t length)
{
    CKRFile file(path);
    const bool written = file.OpenReadWriteCreate() &&
                         (length == 0 || file.Write(bytes, static_cast<unsigned int>(length)) ==
                                             static_cast<int>(length)) &&
                         file.Flush() == 0;
    if (!written) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        file.Close();
        file.Remove();
        return false;
    }
    file.Close();
    return true;
}

bool StageImage(const CKRString& path, const CKRString& staged, char letter, unsigned char version,
                unsigned char* image, size_t length, unsigned int& crc, bool allowOld)
{
    unsigned int current = 0;
    if (!MayReplace(path, letter, version, image, crc, allowOld, current) || !WriteSyncedFile(staged, image, length))
        return false;
    crc = 0xFFFFFFFF;
    CKRFile::baseCRC32(reinterpret_cast<const char*>(image), static_cast<int>(length), crc);
    return true;
}

bool PutStagedInPlace(const CKRString& path, const CKRString& staged, size_t length, unsigned char version,
                      unsigned int crc, bool syncFolder, bool* savepointKept)
{
    CKRFile::ReplaceOptions options;
    options.ending = ".rpo";
    options.refuseLinks = true;
    options.savepointSuffix = ".rp~";
    options.syncLater = !syncFolder;
    CKRFile::ReplaceOutcome outcome;
    const bool replaced = CKRFile::ReplaceContentsSafely(path, staged, options, outcome);
    outcome.Report(1, &CRepositoryDatabase::LogFileErrorMsg);
    if (savepointKept != nullptr)
        *savepointKept = replaced && outcome.savepointError.IsEmpty();
    // The placement always takes its savepoint: a commit that fails later
    // puts the file back from it. It counts as a write of the run, so a
    // later plain write keeps the savepoint this one took.
    if (replaced)
        NoteWrittenInThisRun(path);
    if (replaced && version != 0)
        KeepWritten(path, length, version, crc);
    else
        KnownStates::Shared().Forget(path);
    return replaced;
}

bool Replace(const CKRString& path, const std::vector<unsigned char>& image, bool keepSavepoint, int failLevel,
             unsigned int& crc)
{
    return Replace(path, image.data(), image.size(), keepSavepoint, failLevel, crc);
}

bool Replace(const CKRString& path, const unsigned char* image, size_t length, bool keepSavepoint, int failLevel,
             unsigned int& crc)
{
    CRepositoryObjWriteScope::BeforeOtherAccess();
    CKRFile::ReplaceOptions options;
    options.ending = ".rpo";
    options.temporarySuffix = ".~po";
    options.refuseLinks = true;
    options.savepointSuffix = keepSavepoint && !WrittenInThisRun(path) ? ".rp~" : nullptr;
    if (t_damagedFile != nullptr && t_damagedFile->Compare(path) == 0) {
        // A damaged file is kept under its set-aside name, or not replaced.
        if (t_damagedFileAside->IsEmpty())
            return false;
        options.savepointPath = t_damagedFileAside->GetSafeStringPtr();
    }
    CKRFile::ReplaceOutcome outcome;
    const bool replaced =
        CKRFile::ReplaceContentsSafely(path, image, static_cast<unsigned int>(length), options, outcome);
    outcome.Report(failLevel, &CRepositoryDatabase::LogFileErrorMsg);
    if (replaced) {
        KeepWritten(path, length, length > 0 ? image[0] : 0, outcome.crc);
        NoteWrittenInThisRun(path);
    } else {
        KnownStates::Shared().Forget(path);
    }
    if (replaced)
        crc = outcome.crc;
    return replaced;
}

CKRString SetAsideName(const CKRString& path)
{
    struct stat file {};
    const bool exists = ::stat(path.GetSafeStringPtr(), &file) == 0;
    for (unsigned int n = 1; n <= 999; ++n) {
        CKRString candidate(path);
        candidate += "~~";
        if (n > 1)
            candidate += static_cast<int>(n);
        struct stat taken {};
        if (::lstat(candidate.GetSafeStringPtr(), &taken) != 0) {
            if (errno == ENOENT)
                return candidate;
            continue;
        }
        if (exists && S_ISREG(taken.st_mode) && taken.st_dev == file.st_dev && taken.st_ino == file.st_ino)
            return candidate;
    }
    return CKRString();
}

void LogRecoveredFromBoth(const CKRString& savepoint, const CKRString& aside, unsigned int fromSavepoint,
                          const char* items, bool done)
{
    if (fromSavepoint > 0) {
        CKRString text;
        text.SafeFormat("  - %u %s that the savepoint ", fromSavepoint, items);
        text += savepoint;
        text += done ? " holds whole were added to those the file still held."
                     : " holds whole will be added to those the file still holds.";
        LogMessage(1, text.GetSafeStringPtr(), 0, nullptr, nullptr);
    }
    CKRString kept(aside);
    kept += ".";
    LogText(1, done ? "  - The damaged file was kept as " : "  - The damaged file will be kept as ", kept);
}

void LogNoSetAsideName(const CKRString& path, const char* what)
{
    LogEveryDamagedCopyNameTaken(path, what, "~~");
}

bool ReplaceKeepingAside(const CKRString& path, const std::vector<unsigned char>& image, const CKRString& aside,
                         unsigned int& crc)
{
    const DamagedFileKeptAside keptAside(path, aside);
    return Replace(path, image, true, 1, crc);
}

DamagedFileKeptAside::DamagedFileKeptAside(const CKRString& path, const CKRString& aside)
    : m_previousPath(t_damagedFile), m_previousAside(t_damagedFileAside)
{
    t_damagedFile = &path;
    t_damagedFileAside = &aside;
}

DamagedFileKeptAside::~DamagedFileKeptAside()
{
    t_damagedFile = m_previousPath;
    t_damagedFileAside = m_previousAside;
}

}  // namespace RepositoryFileFrame

CRepositoryDatabase::FirstSavepointsKept::FirstSavepointsKept()
{
    ++RepositoryFileFrame::t_runWrites.depth;
}

CRepositoryDatabase::FirstSavepointsKept::~FirstSavepointsKept()
{
    if (--RepositoryFileFrame::t_runWrites.depth == 0)
        RepositoryFileFrame::t_runWrites.files.clear();
}

void CRepositoryDatabase::FirstSavepointsKept::KeepSavepointOf(const CKRString& path)
{
    // Noted as if the run had written it: a later Replace of this state
    // keeps the savepoint there is.
    if (CKRFile::DoesFileExist(RepositoryFileFrame::Sibling(path, ".rp~")))
        RepositoryFileFrame::NoteWrittenInThisRun(path);
}
