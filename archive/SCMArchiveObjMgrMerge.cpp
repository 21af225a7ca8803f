// CSCMArchiveObjMgr: three-way merges of local files, through the
// repository cache's automatic merging or the external merge program.
#include "SCMArchiveObjMgr.h"

#include "ArchiveLog.h"
#include "ArchiveMergeHooks.h"
#include "ArchiveStatus.h"
#include "AutoMergeNotification.h"
#include "KRFile.h"
#include "KRRegistry.h"
#include "KRStringList.h"
#include "VKProcess.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

std::atomic<int> g_programSeconds{300};
std::atomic<unsigned int> g_serviceMilliseconds{300000};
constexpr int kSecondsBeforeKill = 2;
const char* const kDefaultMergeProgram = "/usr/bin/diff3";
const char* const kDefaultDiffProgram = "/usr/bin/diff";

// The path of a merge program from the configuration file.
CKRString ProgramSetting(const char* key, const char* defaultPath)
{
    CKRRegistry registry(0, CKRRegistryInd::kLocationSystem, nullptr);
    registry.Init();
    CKRString path;
    if (!registry.GetProperty(key, path, CKRString(defaultPath), 0) || path.IsEmpty())
        path = defaultPath;
    return path;
}

}  // namespace

void CSCMArchiveObjMgr::SetMergeTimeLimits(int programSeconds, unsigned int serviceMilliseconds)
{
    g_programSeconds = programSeconds;
    g_serviceMilliseconds = serviceMilliseconds;
}

int CSCMArchiveObjMgr::doMergeOnLocalFiles(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                           const CKRString& output, int checkOnly, const CKRString& encoding)
{
    if (m_repositoryCache != nullptr && m_repositoryCache->GetUseGuiffy()) {
        bool answered = false;
        const int result = mergeThroughService(mine, yours, older, output, checkOnly, encoding, answered);
        if (answered)
            return result;
    }
    if (!encoding.IsEmpty() && encoding.Compare("ASCII") != 0 && encoding.Compare("Cp1252") != 0) {
        LogArchiveMessage(3, kArchiveMergeEncodingUnsupported,
                          "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 does not support Unicode merging. Enable Guiffy to automerge Unicode files.");
        return kArchiveMergeEncodingUnsupported;
    }
    return mergeWithProgram(mine, yours, older, output);
}

int CSCMArchiveObjMgr::mergeThroughService(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                           const CKRString& output, int checkOnly, const CKRString& encoding,
                                           bool& answered)
{
    using Status = CAutoMergeDoneNotificationMutex::enumSCMAutoMergeStatus;
    answered = false;
    auto done = std::make_shared<CAutoMergeDoneNotificationMutex>();
    auto* request = new (std::nothrow) CStartAutoMergeNotification;
    if (request == nullptr)
        return kArchiveOK;
    // Locked before the request is queued, so the answer cannot come
    // before the wait starts; the wait gives the lock up.
    done->Lock(0xFFFFFFFF);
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

int CSCMArchiveObjMgr::mergeWithProgram(const CKRString& mine, const CKRString& yours, const CKRString& older,
                                        const CKRString& output)
{
    CKRString diffArgument("--diff-program=");
    diffArgument += ProgramSetting(kMergeDiffProgramKey, kDefaultDiffProgram);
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
    if (!process.WaitForProcessToComplete(g_programSeconds)) {
        process.TryQuit();
        LogArchiveMessage(1, kArchiveMergeFailed, "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 has exceeded its 5 minute timeout");
        if (!process.WaitForProcessToComplete(kSecondsBeforeKill))
            process.ForceQuit();
        return kArchiveMergeFailed;
    }
    const int status = process.GetProcessReturnValue();
    if (status == 0)
        return kArchiveOK;
    LogArchiveMessage(7, kArchiveMergeConflicts,
                      "CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 returned an error (%d) merging %s and %s: %s", status,
                      mine.GetSafeStringPtr(), yours.GetSafeStringPtr(), process.GetProcessOutput().GetSafeStringPtr());
    return kArchiveMergeConflicts;
}
