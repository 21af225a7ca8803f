// The merge through the repository cache's automatic merging, with a
// stand-in for the cache that answers on a thread of its own: each status
// the service can give and what the merge makes of it.
#include "ArchiveTestUtil.h"

#include "ArchiveMergeHooks.h"
#include "AutoMergeNotification.h"
#include "KRRegistry.h"
#include "SCMArchiveObjMgr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <thread>

using namespace archive_test;

namespace {

using Status = CAutoMergeDoneNotificationMutex::enumSCMAutoMergeStatus;

// Answers every request with a fixed status (0: never answers).
class FakeMergeService : public CArchiveMergeHooks
{
public:
    // The number is cast without a check, so the case table can pass whatever it needs, such as 7,
    // which the merge then reports as a Guiffy error.
    explicit FakeMergeService(int status) : m_status(static_cast<Status>(status)) {}
    // Destroying a joinable std::thread ends the program, so the answer thread is joined first.
    // With status 0 no thread was started, hence the test for joinable.
    ~FakeMergeService() override
    {
        if (m_answer.joinable())
            m_answer.join();
    }

    bool GetUseGuiffy() override { return m_on; }
    // Takes ownership of the raw pointer. The request is kept after the merge returns, because
    // ResultFile reads it back then.
    void AddMergeNotificationToList(CStartAutoMergeNotification* notification) override
    {
        m_request.reset(notification);
    }
    void TriggerMaintThreadProcessingOfAutoMerge() override
    {
        // Returning without a signal leaves the merge waiting until its own time limit runs out,
        // which the test has cut to 200.
        if (m_status == CAutoMergeDoneNotificationMutex::eSCMAutoMergeNoResult)
            return;
        CStartAutoMergeNotification::DoneSignal done = m_request->GetDoneSignal();
        const Status status = m_status;
        // The thread gets its own copies of the signal handle and the status, so it reads no
        // members of this object while the merge is going on.
        m_answer = std::thread([done, status] { done->SetMergeStatusAndSignal(status); });
    }
    void SetDoNotUseGuiffy() override { m_on = false; }

    // Reads back the request the merge queued, as "first,second,third,result,charset". Call it
    // only after a merge has handed one over, since m_request is null until then.
    std::string ResultFile() const
    {
        CStartAutoMergeNotification::DoneSignal done;
        CKRString first, second, third, result, charset;
        m_request->GetMergeNotificationInfo(done, first, second, third, result, charset);
        return Str(first) + "," + Str(second) + "," + Str(third) + "," + Str(result) + "," + Str(charset);
    }
    bool On() const { return m_on; }

private:
    Status m_status;
    // Cleared when the merge disables Guiffy, which the cases expect after a timeout (0) and after
    // a declined request (3).
    bool m_on = true;
    std::unique_ptr<CStartAutoMergeNotification> m_request;
    std::thread m_answer;
};

}  // namespace

TEST(MergeService, EachStatus)
{
    ScratchDir dir;
    // The merge program, when it is used, is one that says what it was given.
    ::mkdir(dir.Path("etc").c_str(), 0700);
    WriteAll(dir.Path("fake-merge"), "#!/bin/sh\necho program\n");
    ::chmod(dir.Path("fake-merge").c_str(), 0755);
    WriteAll(dir.Path("etc/vkscm.conf"), "MergeProgram:" + dir.Path("fake-merge") + "\n");
    const CKRString previous = CKRRegistryInd::SetSystemConfigFolder(S(dir.Path("etc/")));
    // The second limit is the wait for the service; 200 lets the case that never answers finish
    // quickly. Both limits are static, so they outlast this test unless they are set back.
    CSCMArchiveObjMgr::SetMergeTimeLimits(300, 200);

    struct Case
    {
        int status;
        int checkOnly;
        // For status 3 this is not the first result: that merge asks for UTF-8, which diff3 is not
        // given, and must return -9021.
        int result;
        bool stillOn;
        const char* output;  // what the output file holds afterwards
        const char* logged;
    };
    const Case cases[] = {
        {1, 0, 0, true, "", ""},
        {2, 0, -9022, true, "", ""},
        {3, 0, 0, false, "program\n", ""},
        {0, 0, -9023, false, "",
         "1:CSCMArchiveObjMgr::doMergeOnLocalFiles - Guiffy has exceeded its timeout limit. Guiffy Automerge Option has been disabled."},
        {7, 0, -9023, true, "", "2:CSCMArchiveObjMgr::doMergeOnLocalFiles - Guiffy error during merge."},
        {1, 1, 0, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeMergeService service(c.status);
        CSCMArchiveObjMgr mgr(S(dir.Path()), S(""), false, false);
        mgr.m_repositoryCache = &service;
        LogCapture log;
        WriteAll(dir.Path("out"), "");
        EXPECT_EQ(mgr.doMergeOnLocalFiles(S("m"), S("y"), S("o"), S(dir.Path("out")), c.checkOnly, S("UTF-8")),
                  c.status == 3 ? -9021 : c.result);
        EXPECT_EQ(service.On(), c.stillOn);
        // A check-only merge names no result file, so the request reads "m,y,o,,UTF-8".
        EXPECT_EQ(service.ResultFile(), std::string("m,y,o,") + (c.checkOnly ? "" : dir.Path("out")) + ",UTF-8");
        EXPECT_EQ(log.lines.empty() ? std::string() : log.lines.front(),
                  c.status == 3 ? std::string("3:CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 does not support Unicode merging. "
                                              "Enable Guiffy to automerge Unicode files.")
                                : std::string(c.logged));
        // A declined request with a supported encoding goes to the program.
        if (c.status == 3) {
            // The first service was switched off by its refusal, so a fresh one is needed to have
            // the request declined again.
            FakeMergeService again(3);
            mgr.m_repositoryCache = &again;
            EXPECT_EQ(mgr.doMergeOnLocalFiles(S("m"), S("y"), S("o"), S(dir.Path("out")), 0, S("Cp1252")), 0);
            EXPECT_EQ(ReadAll(dir.Path("out")), c.output);
        }
    }
    CSCMArchiveObjMgr::SetMergeTimeLimits(300, 300000);
    CKRRegistryInd::SetSystemConfigFolder(previous);
}
