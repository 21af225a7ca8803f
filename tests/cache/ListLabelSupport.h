// Helpers of the file list, label and branch difference tests: a user who
// may do everything in the mainline (and a way to hide one repository from
// them), lists of names, and file list entries as short texts.
#pragma once

#include "ScenarioSecurity.h"

#include "KRClock.h"
#include "KRStringList.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace cachetest
{
// Every command in every repository of Main.
inline void AllowEverything(CSCMNewSecurity& security)
{
    ::AllowEverything(security, CKRString("Main"));
}

// While alive, the clock moves on by stepSeconds at every reading on the
// thread that made it (and on no other); sleeps return at once unless a
// sleep is given, which runs instead of every sleep.
class SteppingClock
{
public:
    explicit SteppingClock(int stepSeconds, KRSleepFunction sleep = [](unsigned int) {})
    {
        s_step = int64_t(stepSeconds) * 1000000;
        s_offset = 0;
        t_stepping = true;
        const int64_t start = KRClockNowMicroseconds();
        m_previous = KRSetClockSource([start]() {
            if (t_stepping)
                s_offset += s_step;
            return start + s_offset.load();
        });
        m_previousSleep = KRSetSleepFunction(std::move(sleep));
    }
    ~SteppingClock()
    {
        t_stepping = false;
        KRSetClockSource(m_previous);
        KRSetSleepFunction(m_previousSleep);
    }
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;
    // Stops the stepping on this thread (the clock stays where it is).
    static void Stop() { t_stepping = false; }
    // True on the thread whose clock steps.
    static bool Stepping() { return t_stepping; }

private:
    static inline std::atomic<int64_t> s_offset{0};
    static inline std::atomic<int64_t> s_step{0};
    static inline thread_local bool t_stepping = false;
    KRClockSource m_previous;
    KRSleepFunction m_previousSleep;
};

// Hides the repository at path (and everything below it) in branch.
inline void Hide(CSCMNewSecurity& security, const char* path, uint32_t branch = 0)
{
    auto* hidden = new CGroupSecurity::CBranchSecurity(path, branch, CPermissions(0));
    security.GetGroupSecurityList().FetchGroupSecurityAt(1)->AddSecurityItem(hidden);
}

struct Names : CKRStringList
{
    Names(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            AddStringToList(name);
    }
};

// "R path" for a repository entry (its full path), "F path/name@version"
// for a file entry, in list order.
inline std::vector<std::string> Entries(const CSCMFileList& list)
{
    std::vector<std::string> entries;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMFileListObj* e = list.FetchSCMFileListObjAt(i);
        if (e->IsRepository())
            entries.push_back(std::string("R ") + e->m_strPath.GetSafeStringPtr());
        else
            entries.push_back(std::string("F ") + e->m_strPath.GetSafeStringPtr() + "/" + e->m_strName.GetSafeStringPtr() +
                              "@" + e->m_strCurrentVersion.GetSafeStringPtr());
    }
    return entries;
}
}  // namespace cachetest
