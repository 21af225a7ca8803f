// Progress of a long recursive operation (rebase, promote), handed down the
// recursion by reference: the entry operation sets the expected total and the
// time of the next progress report; the walk counts what it has done. The
// cache itself reports nothing from these fields; a caller watching the
// operation reads them.
#pragma once

#include <cstdint>
#include <ctime>

struct CRecursiveProgressParams
{
    uint32_t m_nTotal = 0;     // items expected (repositories or files)
    uint32_t m_nCounter = 0;   // items done so far
    time_t m_tNextReport = 0;  // when the next progress report is due

    // A fresh run expecting total items, its first report due seconds
    // after now.
    void Start(uint32_t total, time_t now, int seconds)
    {
        m_nTotal = total;
        m_nCounter = 0;
        m_tNextReport = now + seconds;
    }
    void Increment() { ++m_nCounter; }
};
