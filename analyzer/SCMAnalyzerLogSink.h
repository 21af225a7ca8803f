// The application's log sink: while a front end runs an engine call, every
// LogMessage call of every library becomes a report line of that front
// end's engine, and level-5 calls (damage found in a stored file) are
// counted in its m_nLoggedProblems. Calls at kLogLevelUnresolvedProblem (a
// stored file that exists but cannot be read, a repair that cannot be made)
// count there too and, at once, in m_nUnresolvedProblems. With no run
// active, calls are dropped.
// main installs it once at start; tests install it around a case.
//
// Choice made here: the desktop window is a higher layer, so the sink finds
// its engine through a lookup function that the desktop front end sets
// (g_pfnGetDesktopAnalyzer); until one is set, g_pCSCMAnalyzeUtil is never
// consulted.
#pragma once

#include "KRLogSink.h"

class CSCMAnalyzer;
class CSCMAnalyzeUtil;

// The desktop main window while one of its engine calls runs, else null.
extern CSCMAnalyzeUtil* g_pCSCMAnalyzeUtil;
// The engine embedded in a desktop main window; set by the desktop front end.
extern CSCMAnalyzer* (*g_pfnGetDesktopAnalyzer)(CSCMAnalyzeUtil*);

// The engine of the running front end (desktop first, then the command
// line), or null when no engine call runs.
CSCMAnalyzer* GetRunningAnalyzer();

// Hands one log record to the running engine: the text as a report line,
// level 5 counted. Never throws.
void AnalyzerLogSink(const KRLogRecord& record);

// Installs AnalyzerLogSink with SetLogSink; returns the sink it replaced.
KRLogSink InstallAnalyzerLogSink();

// LogMessage(level, text, code, null, null).
void LogMessageWithNoEmailSend(int level, const char* text, long code);
// LogMessageForException(level, text, code, null, null): the line
// "An unexpected error occurred in " followed by the text.
void LogMessageForExceptionWithNoEmailSend(int level, const char* text, long code);
