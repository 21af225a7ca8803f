// Lifecycle of a mainline's repository database: finding and checking the
// base file, the mainline lock, and the class-level directory queries.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"
#include "RepositoryPathNames.h"
#include "SCMServerDatabase.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "RepositoryObj.h"

#include <functional>

namespace {

// Nine characters long; BuildMainlineFilePath cuts exactly that many, so its count must change
// with this text.
const char* const kBaseFileEnding = "_base.rpo";

// Calls visit with each entry name of the directory until it returns
// false; false when the directory cannot be scanned or is empty.
bool ForEachEntry(const CKRString& directory, const std::function<bool(const CKRString&)>& visit)
{
    CKRString name;
    DIR* scan = kr_startscandir(repodbpaths::JoinPath(directory, CKRString()), name);
    if (scan == nullptr)
        return false;
    // Starting the scan already delivers the first name, so it is visited before the next one is
    // fetched. A visitor that stops early still passes through the close below.
    do {
        if (!visit(name))
            break;
    } while (kr_scandirnext(scan, name));
    kr_scandirclose(scan);
    return true;
}

}  // namespace

CRepositoryDatabase::CRepositoryDatabase() = default;

// Gives up the mainline lock if the owner did not close the tables first.
CRepositoryDatabase::~CRepositoryDatabase()
{
    CloseDatabaseTables();
}

// Guard for methods that need the paths Initialize finds; it logs the refusal itself, so callers
// just return.
bool CRepositoryDatabase::CheckInitialized() const
{
    if (!m_bInitialized)
        LogMessage(2, "Repository database not initialized. ", 0, nullptr, nullptr);
    return m_bInitialized;
}

// Initialization is tested first, so an uninitialized database logs that reason alone and the
// second check is skipped.
bool CRepositoryDatabase::CheckWritable() const
{
    return CheckInitialized() && CheckNoWriteLeft();
}

// Returns true when no write is pending, the reverse of the flag it tests, and logs an error
// naming the mainline directory otherwise.
bool CRepositoryDatabase::CheckNoWriteLeft() const
{
    if (m_bWriteLeftForNextLoad)
        RepositoryFileFrame::LogText(1,
                                     "Repository database file error, a write of repository files was left for the "
                                     "next load to finish: nothing of this mainline is served and no repository file "
                                     "is written to it until it is loaded again - ",
                                     m_mainlineDirectory);
    return !m_bWriteLeftForNextLoad;
}

// Derives a sibling of the base file by swapping its ending: "proj_base.rpo" with the suffix
// "_base.lck" gives "proj_base.lck". It relies on the base file path stored by Initialize.
CKRString CRepositoryDatabase::BuildMainlineFilePath(const char* suffix) const
{
    CKRString path(m_baseFilePath);
    if (path.EndsWith(kBaseFileEnding))
        path.TruncateAfterByte(path.GetLength() - 9);
    path += suffix;
    return path;
}

// Scans the directory for its single base file, remembers both paths and checks the two-byte
// header: a version, then the letter 'b'. Success needs exactly one such file in the current
// version, or an older one when m_bAllowOldFormat is set. The optional code tells a missing or
// duplicate base file, a bad header and an old format apart.
bool CRepositoryDatabase::Initialize(const CKRString& directory, unsigned int* code)
{
    bool result = false;
    m_bInitialized = false;  // whatever an earlier call found no longer holds
    auto setCode = [code](unsigned int value) {
        if (code != nullptr)
            *code = value;
    };
    try {
        unsigned int found = 0;
        ForEachEntry(directory, [&](const CKRString& name) {
            if (!name.EndsWith(kBaseFileEnding))
                return true;
            // The first base file may already have been accepted, so a second one takes that
            // success back. The scan goes on, and the stored paths remain those of the first.
            if (++found > 1) {
                RepositoryFileFrame::LogText(1, "Multiple _base.rpo files found in repository directory: ", directory);
                setCode(kInitNoOrSeveralBaseFiles);
                result = false;
                m_bInitialized = false;
                return true;
            }
            m_mainlineDirectory = directory;
            m_baseFilePath = repodbpaths::JoinPath(directory, name);
            CKRFile file(m_baseFilePath);
            if (!file.Open(4)) {
                LogFileErrorMsg(1, file);
                return true;
            }
            // The zeros make a file too short for a header fail the version test below, as version
            // 0 is invalid.
            unsigned char head[2] = {0, 0};
            file.Read(head, 2);
            file.Close();
            m_nBaseFileVersion = head[0];
            // Versions above the newest known one are refused as invalid too, not as old.
            if (head[0] < 1 || head[0] > kBaseFileVersion || head[1] != 'b') {
                RepositoryFileFrame::LogText(1, "Invalid DB file format - ", m_baseFilePath);
                setCode(kInitInvalidHeader);
            } else if (head[0] == kBaseFileVersion || m_bAllowOldFormat) {
                result = true;
                m_bInitialized = true;
            } else {
                setCode(kInitOldFormat);
            }
            return true;
        });
        // Also reached when the directory could not be scanned, since no entry was visited then.
        if (found == 0) {
            RepositoryFileFrame::LogText(1, "No _base.rpo file found in repository directory: ", directory);
            setCode(kInitNoOrSeveralBaseFiles);
        }
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::Initialize", 0, nullptr, nullptr);
    }
    return result;
}

// Takes the exclusive mainline lock through a ".lck" file beside the base file. Initialize must
// have succeeded first, because the lock's path is derived from the base file's.
bool CRepositoryDatabase::OpenDatabaseTables(bool* busy)
{
    if (busy != nullptr)
        *busy = false;
    if (!CheckInitialized())
        return false;
    const CKRString lockPath = BuildMainlineFilePath("_base.lck");
    if (!m_mainlineLock.OpenExclusive(lockPath)) {
        // Held by another process, or not to be had at all (a read-only
        // folder or file system): the report says which.
        if (m_mainlineLock.IsHeldElsewhere()) {
            RepositoryFileFrame::LogText(1, "Repository database is already open/locked: ", lockPath);
        } else {
            CKRString text(lockPath);
            text += ": ";
            text += m_mainlineLock.GetOpenError();
            RepositoryFileFrame::LogText(1, "Cannot create or open the repository database lock file ", text);
        }
        return false;
    }
    return true;
}

// Only the lock is held open between calls, so releasing it is all there is to do.
bool CRepositoryDatabase::CloseDatabaseTables()
{
    m_mainlineLock.Close();
    return true;
}

// The conversion file itself is the state: a conflict is open as long as the file can be read.
// Nothing is cached, so the answer holds across restarts.
bool CRepositoryDatabase::HasConflictingCustomField() const
{
    return kr_access(repodbpaths::JoinPath(m_mainlineDirectory, "SCMCUSTF.SDB_converted"), 'r', nullptr);
}

bool CRepositoryDatabase::HasConflictingStateWorkflow() const
{
    return kr_access(repodbpaths::JoinPath(m_mainlineDirectory, "SCMWKFLW.SDB_converted"), 'r', nullptr);
}

// Stops at the first base file and returns its full path; path is left untouched when there is
// none. Unlike Initialize, it does not open the file or look for a second one.
bool CRepositoryDatabase::DoesDirectoryContainBaseRepoFile(const CKRString& directory, CKRString& path)
{
    bool found = false;
    ForEachEntry(directory, [&](const CKRString& name) {
        if (!name.EndsWith(kBaseFileEnding))
            return true;
        path = repodbpaths::JoinPath(directory, name);
        found = true;
        return false;
    });
    return found;
}

bool CRepositoryDatabase::DoesDirectoryContainAnyRepositoryDatabaseFile(const CKRString& directory)
{
    bool found = false;
    // Without any ".rpo", an object file's savepoint is one whose object
    // file is missing, from which the loader recovers the branch; an object
    // file a repair set aside is kept for what it names.
    ForEachEntry(directory, [&found](const CKRString& name) {
        // Each entry overwrites the result, which works because the scan ends at the first match.
        found = name.EndsWith(".rpo") || (name.EndsWith(".rp~") && !name.EndsWith("_event.rp~")) ||
                name.EndsWith(kSetAsideObjFileEnding);
        return !found;
    });
    return found;
}

// Judges a file by its first two bytes, not its name: byte 0 is the version and byte 1 the kind
// letter. For 'e', versions 1 to 3 pass while 0 and 4 do not. A file that cannot be opened or
// holds fewer than two bytes is not one.
bool CRepositoryDatabase::IsRepositoryDatabaseFile(const CKRString& path)
{
    struct Kind
    {
        char letter;
        unsigned char newestVersion;
    };
    static const Kind kinds[] = {{'b', kBaseFileVersion}, {'r', kObjFileVersion}, {'e', 3}, {'l', 2}, {'s', 2},
                                 {'u', 1},                {'P', 4},               {'C', 4}};
    CKRFile file(path);
    unsigned char head[2] = {0, 0};
    if (!file.OpenReadOnly() || file.Read(head, 2) != 2)
        return false;
    for (const Kind& kind : kinds)
        if (head[1] == static_cast<unsigned char>(kind.letter) && head[0] >= 1 && head[0] <= kind.newestVersion)
            return true;
    return false;
}

void CRepositoryDatabase::LogFileErrorMsg(int level, const CKRFile& file)
{
    CKRString text("Repository Database file error: ");
    text += file.GetErrorText();
    text += "[";
    text += file.GetFileName();
    text += "]";
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

unsigned char CRepositoryDatabase::GetDBFileVersion(const CKRString& path)
{
    return static_cast<unsigned char>(CSCMServerDatabase::GetDBFileVersion(path));
}

// Reads the digits after the last underscore: "aaaaaaaa_4294967294.rpo" gives 4294967294. A name
// without an underscore gives 0, the root's id, and so does "aaaaaaaa_event.rpo", where no digit
// follows.
unsigned int CRepositoryDatabase::ParseBranchIdFromRepoDBFilename(const CKRString& name)
{
    const unsigned int underscore = name.ReverseFind('_');
    if (underscore == 0xFFFFFFFF)
        return 0;
    uint64_t value = 0;
    for (unsigned int i = underscore + 1; i < name.GetLength(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned int>(c - '0');
        // Checking after every digit keeps the 64-bit value from overflowing, however long the
        // digit run is.
        if (value > 0xFFFFFFFFu)
            return 0;  // no branch id is that large
    }
    return static_cast<unsigned int>(value);
}

// Yields the object's archive folder under the mainline directory, not a file in it;
// BuildFullRepoObjDBFileName gives the file.
bool CRepositoryDatabase::GetRepositoryObjFilePath(const CRepositoryObj& obj, CKRString& path) const
{
    if (!CheckInitialized())
        return false;
    path = repodbpaths::JoinPath(m_mainlineDirectory, obj.m_archiveBaseName);
    return true;
}

bool CRepositoryDatabase::BuildFullRepoObjDBFileName(const CRepositoryObj& obj, const char* suffix,
                                                     CKRString& path) const
{
    return BuildFullRepoObjDBFileName(m_mainlineDirectory, obj, suffix, path);
}

// Builds folder, file name and suffix from the archive base name. With ".rpo", branch 0 gives
// "aaaaaaaa/aaaaaaaa.rpo" and branch 7 gives "aaaaaaaa/aaaaaaaa_7.rpo", the form
// ParseBranchIdFromRepoDBFilename reads back.
bool CRepositoryDatabase::BuildFullRepoObjDBFileName(const CKRString& mainlineDirectory, const CRepositoryObj& obj,
                                                     const char* suffix, CKRString& path)
{
    // The base name becomes both a folder and a file name, so one that is not a plain path
    // component is refused and path stays unchanged.
    if (!repodbpaths::IsPlainPathComponent(obj.m_archiveBaseName))
        return false;
    CKRString name(obj.m_archiveBaseName);
    if (obj.m_nBranchID != 0) {
        name += '_';
        name += static_cast<unsigned int>(obj.m_nBranchID);
    }
    name += suffix;
    path = repodbpaths::JoinPath(repodbpaths::JoinPath(mainlineDirectory, obj.m_archiveBaseName), name);
    return true;
}
