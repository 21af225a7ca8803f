// Helpers of the analyzer tests: those of the file-layer tests (a scratch
// directory, whole-file reads and writes that bypass the code under test),
// a fixed clock and time zone, and a run of the built program as a child
// process with a chosen environment.
#pragma once

#include <gtest/gtest.h>

#include "../core/FileTestSupport.h"  // ScratchDir, WriteBytes, ReadBytes
#include "ChildProgram.h"  // ProgramRun, RunProgram
#include "KRClock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// Local time zone UTC and the clock at 2026-12-14 09:50:30 GMT (a Monday)
// while in scope, so date lines read "Mon Dec 14 2026 09:50 AM".
class FixedClockAndZone
{
public:
    FixedClockAndZone()
    {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        if (m_hadZone)
            m_oldZone = old;
        setenv("TZ", "UTC", 1);
        tzset();
        m_previous = KRSetClockSource([] { return int64_t{1797241830} * 1000000; });
    }
    ~FixedClockAndZone()
    {
        KRSetClockSource(m_previous);
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static constexpr const char* kDateLine = "Mon Dec 14 2026 09:50 AM";

private:
    KRClockSource m_previous;
    std::string m_oldZone;
    bool m_hadZone = false;
};

