// CSCMArchiveObjMgr: three-way merges of local files, through the
// repository cache's automatic merging or the external merge program.
#include "SCMArchiveObjMgr.h"

#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveMergeHooks.h"
#include "ArchiveStatus.h"
#include "AutoMergeNotification.h"
#include "KRFile.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "KRRegistry.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "VKProcess.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

// Both limits start at five minutes, 300 seconds here and 300000 milliseconds below. They are
// atomic because they are shared by the whole process, so one thread may set them while another is
// about to wait.
std::atomic<int> g_programSeconds{300};
std::atomic<unsigned int> g_serviceMilliseconds{300000};
// The grace period between asking an overdue merge program to quit and forcing it to.
constexpr int kSecondsBeforeKill = 2;
// Event codes of merge actions, and what they become when no merge was
// needed.
constexpr int kRebaseWithMerge = 6;
constexpr int kRebase = 5;
constexpr int kPromoteFromWithMerge = 13;
constexpr int kPromoteFrom = 14;
const char* const kDefaultMergeProgram = "/usr/bin/diff3";
const char* const kDefaultDiffProgram = "/usr/bin/diff";

// The path of a merge program from the configuration file.
CKRString ProgramSetting(const char* key, const char* defaultPath)
{
    CKRRegistry registry(0, CKRRegistryInd::kLocationSystem, nullptr);
    registry.Init();
    CKRString path;
    // A key that is present but empty counts as not set, so the result is never an empty program
    // path as long as the default is not empty.
    if (!registry.GetProperty(key, path, CKRString(defaultPath), 0) || path.IsEmpty())
        path = defaultPath;
    return path;
}

// Only these two types get the keyword-stripped CRC comparison in mergeFileVersion; files of other
// types skip it and go straight to the save or the merge.
bool IsText(int archiveType)
{
    return archiveType == kFileTypeASCII || archiveType == kFileTypeUTF8;
}

// A temporary file of the work directory, removed when it goes.
class CWorkFile
{
public:
    CWorkFile() = default;
    ~CWorkFile() { Remove(); }
    CWorkFile(const CWorkFile&) = delete;
    CWorkFile& operator=(const CWorkFile&) = delete;

    // Any earlier file is removed first, so one object owns at most one temporary file. After a
    // failure m_made is false and the destructor has nothing to remove.
    bool Make(const CKRString& workDirectory)
    {
        Remove();
        m_made = m_file.CreateTempFile(workDirectory);
        return m_made;
    }
    // Can be called repeatedly: m_made guards the removal, so a file is removed once and an object
    // that never made one removes nothing.
    void Remove()
    {
        if (m_made)
            m_file.Remove();
        m_made = false;
    }
    bool Made() const { return m_made; }
    CKRFile& File() { return m_file; }
    // The reference points into m_file, so it must not be used after this object is gone.
    const CKRString& Path() const { return m_file.GetFileName(); }

private:
    CKRFile m_file{CKRString()};
    bool m_made = false;
};

}  // namespace

// One archived revision unpacked for a merge. data keeps a pointer to info of the same object, so
// info must stay declared before it, to be constructed first and destroyed last. The deleted copy
// operations of CWorkFile keep the whole struct from being copied, which would leave data pointing
// at another object's info.
struct CSCMArchiveObjMgr::MergeInput
{
    CSCMArchiveInfoFile info;
    CSCMArchiveDataFile data{&info};
    CWorkFile copy;
    unsigned int crc = 0;
};

// Applies to the whole process, not to one manager. A wait reads its limit when it begins, so a
// merge already waiting keeps the old one.
void CSCMArchiveObjMgr::SetMergeTimeLimits(int programSeconds, unsigned int serviceMilliseconds)
{
    g_programSeconds = programSeconds;
    g_serviceMilliseconds = serviceMilliseconds;
}

// Tries the merge service first when the repository cache allows it, and falls back to the
// external program when the service gives no usable answer. checkOnly reaches only the service;
// the program writes its output in either case, which suits mergeFileVersion because it passes a
// temporary file as output.
int CSCMArchiveObjMgr::doMergeOnLocalFiles(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                           const CKRString& output, int checkOnly, const CKRString& encoding)
{
    if (m_repositoryCache != nullptr && m_repositoryCache->GetUseGuiffy()) {
        bool answered = false;
        const int result = mergeThroughService(mine, yours, older, output, checkOnly, encoding, answered);
        if (answered)
            return result;
    }
    // The external program is used only for an empty encoding, "ASCII" or "Cp1252". Anything else,
    // "UTF-8" for example, ends here before the output is touched, also when the service was tried
    // and did not answer.
    if (!encoding.IsEmpty() && encoding.Compare("ASCII") != 0 && encoding.Compare("Cp1252") != 0) {
        LogArchiveMessage(3, kArchiveMergeEncodingUnsupported,
                          "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 does not support Unicode merging. Enable Guiffy to automerge Unicode files.");
        return kArchiveMergeEncodingUnsupported;
    }
    return mergeWithProgram(mine, yours, older, output);
}

// The return value counts only when answered is true. kArchiveOK with answered false means that
// nothing was merged and the caller has to use the external program.
int CSCMArchiveObjMgr::mergeThroughService(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                           const CKRString& output, int checkOnly, const CKRString& encoding,
                                           bool& answered)
{
    using Status = CAutoMergeDoneNotificationMutex::enumSCMAutoMergeStatus;
    answered = false;
    auto done = std::make_shared<CAutoMergeDoneNotificationMutex>();
    // The nothrow form turns a lack of memory into "not answered", so the merge can still go
    // through the external program instead of ending in an exception.
    auto* request = new (std::nothrow) CStartAutoMergeNotification;
    if (request == nullptr)
        return kArchiveOK;
    // Locked before the request is queued, so the answer cannot come
    // before the wait starts; the wait gives the lock up.
    done->Lock(0xFFFFFFFF);
    // For a check the output path is passed empty, so the request names no file to write the
    // merged text to.
    request->SetMergeNotificationInfo(done, mine, yours, older, checkOnly != 0 ? CKRString() : output, encoding);
    m_repositoryCache->AddMergeNotificationToList(request);
    m_repositoryCache->TriggerMaintThreadProcessingOfAutoMerge();
    const Status status = done->WaitForMergeStatus(g_serviceMilliseconds);
    done->Unlock();
    answered = true;
    switch (status) {
    case CAutoMergeDoneNotificationMutex::eSCMAutoMergeSucceeded:
        return kArchiveOK;
    case CAutoMergeDoneNotificationMutex::eSCMAutoMergeFailed:
        return kArchiveMergeConflicts;
    case CAutoMergeDoneNotificationMutex::eSCMAutoMergeNotDone:
        m_repositoryCache->SetDoNotUseGuiffy();
        // The service did not take on the merge, so the caller runs the external program for this
        // one. Contrast the timeout below, where answered stays true and the merge fails without a
        // second attempt.
        answered = false;
        return kArchiveOK;
    case CAutoMergeDoneNotificationMutex::eSCMAutoMergeNoResult:
        m_repositoryCache->SetDoNotUseGuiffy();
        LogArchiveMessage(1, kArchiveMergeFailed,
                          "CSCMArchiveObjMgr::doMergeOnLocalFiles - Guiffy has exceeded its timeout limit. Guiffy Automerge Option has been disabled.");
        return kArchiveMergeFailed;
    default:
        LogArchiveMessage(2, kArchiveMergeFailed, "CSCMArchiveObjMgr::doMergeOnLocalFiles - Guiffy error during merge.");
        return kArchiveMergeFailed;
    }
}

// Runs the configured program with standard output directed into the output file. With the
// defaults the command is /usr/bin/diff3 -m --diff-program=/usr/bin/diff mine older yours.
int CSCMArchiveObjMgr::mergeWithProgram(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                        const CKRString& output)
{
    CKRString diffArgument("--diff-program=");
    diffArgument += ProgramSetting(kMergeDiffProgramKey, kDefaultDiffProgram);
    // The order of the three files matters: diff3 takes the common ancestor in the middle, so
    // older stands between mine and yours although the parameters come in another order.
    CKRStringList arguments;
    for (const CKRString& argument :
         {ProgramSetting(kMergeProgramKey, kDefaultMergeProgram), CKRString("-m"), diffArgument, mine, older, yours})
        arguments.AddStringToList(argument);

    // The merged text replaces whatever the output held.
    CKRFile outputFile(output);
    outputFile.OpenReadWriteCreate();
    outputFile.Close();

    CVKProcess process;
    process.SetArguments(arguments);
    process.SetCaptureInputOutput(true);
    process.SetSendStdOutToFile(true);
    process.SetStdOutFileName(output);
    process.AddCurrentProcessPathToEnvList();
    if (!process.Exec()) {
        LogArchiveMessage(1, kArchiveMergeFailed,
                          "CSCMArchiveObjMgr::doMergeOnLocalFiles - Unable to execute diff3 merging %s and %s: %s",
                          mine.GetSafeStringPtr(), yours.GetSafeStringPtr(), process.GetProcessOutput().GetSafeStringPtr());
        return kArchiveMergeFailed;
    }
    // An overdue program is first asked to quit and gets kSecondsBeforeKill to do so before it is
    // forced. With the default limits that is 300 seconds and then up to 2 more, all while the
    // caller may hold the archive lock.
    if (!process.WaitForProcessToComplete(g_programSeconds)) {
        process.TryQuit();
        LogArchiveMessage(1, kArchiveMergeFailed, "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 has exceeded its 5 minute timeout");
        if (!process.WaitForProcessToComplete(kSecondsBeforeKill))
            process.ForceQuit();
        return kArchiveMergeFailed;
    }
    // Only status 0 counts as a clean merge. diff3 returns 1 when conflicts remain; every other
    // nonzero status gets the same result here, and the log message keeps the actual number. The
    // output file may hold text by then, but mergeFileVersion does not save it.
    const int status = process.GetProcessReturnValue();
    if (status == 0)
        return kArchiveOK;
    LogArchiveMessage(7, kArchiveMergeConflicts,
                      "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 returned an error (%d) merging %s and %s: %s", status,
                      mine.GetSafeStringPtr(), yours.GetSafeStringPtr(), process.GetProcessOutput().GetSafeStringPtr());
    return kArchiveMergeConflicts;
}

// Unpacks one version into input.copy and its CRC into input.crc. The temporary file belongs to
// input, so it goes away with input on failure as well.
int CSCMArchiveObjMgr::extractMergeInput(const CKRString& archivePath, const CKRString& fileName,
                                         const CKRString& version, MergeInput& input)
{
    if (!input.copy.Make(m_workDirectory))
        return kArchiveCommitFailed;
    input.info.setRevisionNum(version);
    input.info.m_keywordFlag = 1;
    input.info.m_lineEndKind = m_crlfText ? 0 : 1;
    // The info part has to be read first: input.data works through the pointer to input.info, and
    // is read only if that succeeded.
    int result = input.info.getRevision(fileName, m_workDirectory, archivePath);
    if (result == kArchiveOK)
        result = input.data.getRevision(fileName, m_workDirectory, archivePath, input.copy.File(), input.crc, false);
    // Closed on success and failure alike, because the merge steps hand the file on by its path.
    input.copy.File().Close();
    return result;
}

// Shared start of both merges: resolves the archive path, then takes the object lock. tookLock is
// true only if this very call took the lock, and callers release it only then. On an error result
// tookLock is false, so callers can return at once.
int CSCMArchiveObjMgr::beginMerge(const CKRString& archiveDirectory, const CKRString& fileName, bool acceptHeld,
                                  CKRString& archivePath, CKRString& lockDirectory, bool& tookLock)
{
    tookLock = false;
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    const int built = buildFullArchivePathStrWithCheckForLinkFile(archiveDirectory, fileName, archivePath);
    if (built != kArchiveOK)
        return built;
    // For an archive reached through a link file the lock is taken in the target's directory, so
    // work through the link and work on the target itself compete for the same lock. m_linkTarget
    // is read only after the path has been built.
    lockDirectory = m_linkTarget.IsEmpty() ? archiveDirectory : m_linkTarget;
    const int locked = getArchiveObjectLock(lockDirectory, fileName);
    tookLock = locked == kArchiveOK;
    // A lock this manager already holds on the same file is success for a nested call with
    // acceptHeld, but tookLock stays false so that the outer holder keeps it. A lock held for
    // another file remains an error.
    return locked == kArchiveLockHeldAlready && acceptHeld ? kArchiveOK : locked;
}

// Unpacks the base and latest versions, then decides between three outcomes: the client equals one
// of them and nothing is saved, the client is saved as it is, or the client is merged with latest
// and the merged text is saved. The lock covers the whole sequence, so latest cannot be replaced
// by another lock holder before the save.
int CSCMArchiveObjMgr::mergeFileVersion(const CKRString& archiveDirectory, const CKRString& fileName,
                                        const CKRString& baseVersion, const CKRString& latestVersion, CKRFile& client,
                                        const CKRString& author, const CKRString& label, const CKRString& comment,
                                        int versionFlags, int allowIdentical, int checkOnly, const CKRString& encoding,
                                        bool labelMayMove, CSCMArchiveObjMgrCommitSession* session)
{
    CKRString archivePath, lockDirectory;
    bool tookLock = false;
    int result = beginMerge(archiveDirectory, fileName, true, archivePath, lockDirectory, tookLock);
    if (result != kArchiveOK)
        return result;
    try {
        // Declared inside the try block so that the temporary files are removed before the lock is
        // released below, also when something throws.
        MergeInput base, latest;
        CWorkFile output, mine;
        result = extractMergeInput(archivePath, fileName, baseVersion, base);
        if (result == kArchiveOK)
            result = extractMergeInput(archivePath, fileName, latestVersion, latest);
        if (result == kArchiveOK && !output.Make(m_workDirectory))
            result = kArchiveCommitFailed;

        // The result to report once the remaining work has succeeded; it stays kArchiveOK unless
        // the merge turns out to be unnecessary.
        int pending = kArchiveOK;
        bool stripped = false;
        if (result == kArchiveOK && allowIdentical == 0 && IsText(latest.info.m_fileType)) {
            // Bit 0 is replaced by this manager's CRLF setting and the other bits are kept: flags
            // 7 become 6 without m_crlfText, and 6 become 7 with it.
            latest.info.m_deltaFlags = (latest.info.m_deltaFlags & ~1u) | (m_crlfText ? 1u : 0u);
            if (m_infoFile->m_keywordFlag == 0)
                latest.info.m_keywordFlag = 0;
            unsigned int crc1 = 0, crc2 = 0;
            // Writes the client without keywords to mine and yields crc1, which makes it
            // comparable with the CRCs of the unpacked versions.
            result = mine.Make(m_workDirectory) ? latest.data.stripKeyWords(client, false, mine.File(), crc1, crc2, nullptr)
                                                : kArchiveCommitFailed;
            mine.File().Close();
            stripped = result == kArchiveOK;
            // The order decides when several match. With base 10 and latest 20, a client of 20 is
            // the latest and one of 10 is the base; both results skip the branches below, so
            // nothing is saved. With base and latest both 20 and a client of 30, only the client
            // changed and no merge is needed. If all three agree, the client is reported as the
            // latest.
            if (stripped && crc1 == latest.crc)
                result = kArchiveMergeClientIsLatest;
            else if (stripped && crc1 == base.crc)
                result = kArchiveMergeClientIsBase;
            else if (stripped && base.crc == latest.crc) {
                // Leads into the save branch below, which stores the client unmerged.
                allowIdentical = 1;
                pending = kArchiveMergeNotNeeded;
            }
        }

        // A caller passing a nonzero allowIdentical also lands here: its client is saved without
        // any comparison or merge.
        if (result == kArchiveOK && allowIdentical != 0) {
            if (checkOnly == 0) {
                // The action recorded must not claim a merge that did not happen, so 6 becomes 5
                // and 13 becomes 14. A check leaves the action alone.
                if (pending == kArchiveMergeNotNeeded && m_infoFile->m_action == kRebaseWithMerge)
                    m_infoFile->m_action = kRebase;
                else if (pending == kArchiveMergeNotNeeded && m_infoFile->m_action == kPromoteFromWithMerge)
                    m_infoFile->m_action = kPromoteFrom;
                // The client itself is saved, not the keyword-stripped copy in mine.
                result = saveFileVersion(lockDirectory, fileName, latestVersion, client, versionFlags, author, label,
                                         comment, allowIdentical, nullptr, labelMayMove, session);
            }
            // kArchiveMergeNotNeeded is therefore returned even though a new version was saved,
            // and a failed save keeps its own error.
            if (result == kArchiveOK)
                result = pending;
        } else if (result == kArchiveOK) {
            // The merge program reads files: a client held in memory goes to
            // one first.
            if (!stripped && client.IsMemFile()) {
                const bool copied = mine.Make(m_workDirectory) &&
                                    mine.File().CreateFromMemFile(static_cast<CKRMemFile&>(client), nullptr);
                mine.File().Close();
                if (!copied)
                    result = kArchiveCommitFailed;
            }
            // mine exists if the client was stripped or copied from memory; otherwise the client's
            // own file is merged directly.
            const CKRString& minePath = mine.Made() ? mine.Path() : client.GetFileName();
            // The latest version plays the part of yours and the base that of older.
            if (result == kArchiveOK)
                result = doMergeOnLocalFiles(minePath, latest.copy.Path(), base.copy.Path(), output.Path(), checkOnly,
                                             encoding);
            if (result == kArchiveOK && checkOnly == 0)
                result = saveFileVersion(lockDirectory, fileName, latestVersion, output.File(), versionFlags, author,
                                         label, comment, 0, nullptr, labelMayMove, session);
            // Conflicts are an expected outcome and pass to the caller without this message.
            if (result == kArchiveMergeFailed)
                LogArchiveMessage(1, kArchiveMergeFailed,
                                  "CSCMArchiveObjMgr::mergeFileVersion - error during merge of archive file: [%s] [%s]",
                                  archiveDirectory.GetSafeStringPtr(), fileName.GetSafeStringPtr());
        }
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::mergeFileVersion", kArchiveMergeFailed, nullptr, nullptr);
        result = kArchiveMergeFailed;
    }
    // A lock that was already held on entry, as in a call from rebaseMerge, stays with its holder.
    if (tookLock)
        releaseArchiveObjectLock();
    return result;
}

// Merges an archived version instead of a client file: versionToRebase is unpacked to a temporary
// file, which mergeFileVersion then treats as the client. The lock is taken here first and
// accepted there as already held, so it spans both steps.
int CSCMArchiveObjMgr::rebaseMerge(const CKRString& archiveDirectory, const CKRString& fileName,
                                   const CKRString& baseVersion, const CKRString& latestVersion,
                                   const CKRString& versionToRebase, const CKRString& author, const CKRString& label,
                                   const CKRString& comment, int versionFlags, int allowIdentical, int checkOnly,
                                   const CKRString& encoding, bool labelMayMove, CSCMArchiveObjMgrCommitSession* session)
{
    CKRString archivePath, lockDirectory;
    bool tookLock = false;
    // Unlike mergeFileVersion, a lock already held on entry is refused and returned as
    // kArchiveLockHeldAlready.
    int result = beginMerge(archiveDirectory, fileName, false, archivePath, lockDirectory, tookLock);
    if (result != kArchiveOK)
        return result;
    try {
        // Has to outlive the nested call, which reads the client from its temporary file.
        MergeInput rebased;
        result = extractMergeInput(archivePath, fileName, versionToRebase, rebased);
        if (result == kArchiveOK)
            result = mergeFileVersion(lockDirectory, fileName, baseVersion, latestVersion, rebased.copy.File(), author,
                                      label, comment, versionFlags, allowIdentical, checkOnly, encoding, labelMayMove,
                                      session);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveObjMgr::rebaseMerge", kArchiveMergeFailed, nullptr, nullptr);
        result = kArchiveMergeFailed;
    }
    if (tookLock)
        releaseArchiveObjectLock();
    return result;
}
