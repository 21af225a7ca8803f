/*
 * Carries report texts and progress steps to the front end and the log file, and keeps the problem
 * counters of a run. UpdateReport is the main path: it makes a text printable, then either queues
 * it while a repair report is held or sends it to the callback and the log. HoldRepairReport and
 * ReleaseRepairReport bracket a repair, so its wording is picked once the outcome of the save is
 * known. HoldCancel and ReleaseCancel bracket work that must not stop halfway. The callback and
 * the log file may each be null; that output is then skipped.
 */
#include "SCMAnalyzer.h"

#include "KRFile.h"
#include "KRPrintableText.h"
#include "VKDateTime.h"

#include <cstring>

const char* const cszAnalyzerVersion = "2008.1.6 Build 23";
const char* const cszDBFormatOld = "Old - upgrade required";

CSCMAnalyzer::CSCMAnalyzer()
    : m_bAnalyzeAllMainlines(true),
      m_bFullLabelScan(true),
      m_bAnalyzeHistoryFiles(true),
      m_bFullThumbnailScan(false),
      m_bCrossCheckArchiveFiles(false),
      m_bAnalyzeArchiveDeltaFiles(false),
      m_bExtractAllRevisions(false),
      m_bReplaceMissingRevisions(false),
      m_bVerboseReport(false),
      m_bPurgeRemovedCustomFieldData(false),
      m_bPurgeUnreferencedVersions(false),
      m_bPurgeThumbnails(true),
      m_nCompressionOption(0),
      m_bIgnoreOldProblems(true),
      m_bRepair(false),
      m_pLogFile(nullptr),
      m_pfnCallback(nullptr),
      m_pParentWidget(nullptr),
      m_bCancelReported(false),
      m_bDatabaseOpened(false),
      m_bIsMainlineDB(true),
      m_bIsServerDB(false),
      m_bIsArchiveDataDir(false),
      m_nDBFormatVersion(-1)
{
    // The counters have no initial values of their own, so they hold garbage until these calls.
    // The thumbnail figures are set separately because neither method touches them.
    ClearSummaryStats();
    ClearTotals();
    m_nThumbnailCount = 0;
    m_nThumbnailCacheFiles = 0;
    m_nThumbnailBytes = 0;
}

CSCMAnalyzer::~CSCMAnalyzer() = default;

void CSCMAnalyzer::ClearSummaryStats()
{
    m_nArchiveConflictProblems = 0;
    m_nDatabaseFileProblems = 0;
    m_nSharedFileProblems = 0;
    m_nShareLinkProblems = 0;
    m_nEventFileProblems = 0;
    m_nUniqueNameFileProblems = 0;
    m_nLabelProblems = 0;
    m_nSecurityFileProblems = 0;
    m_nPendingChangelistProblems = 0;
    m_nCommittedChangelistProblems = 0;
    m_nThumbnailCacheProblems = 0;
    m_nArchiveFileProblems = 0;
    m_nBadBranchedFlagFiles = 0;
    m_nBranchedFlagProblems = 0;
    m_nDuplicateNameProblems = 0;
    m_nWarnings = 0;
    m_nUnresolvedProblems = 0;
    m_nUnresolvedArchiveProblems = 0;
    m_nOldProblems = 0;
    m_nLoggedProblems = 0;
}

void CSCMAnalyzer::ClearTotals()
{
    m_nTotalProblems = 0;
    m_nTotalWarnings = 0;
    m_nTotalUnresolvedProblems = 0;
    m_nMainlinesAnalyzed = 0;
    m_nTotalUnresolvedArchiveProblems = 0;
    m_nTotalOldProblems = 0;
}

int32_t CSCMAnalyzer::GetProblemSum() const
{
    // Summed in 64 bits so that absurd counts cannot overflow; the sum of
    // real counts always fits.
    int64_t sum = int64_t{m_nArchiveConflictProblems} + m_nDatabaseFileProblems + m_nSharedFileProblems +
                  m_nShareLinkProblems + m_nEventFileProblems + m_nUniqueNameFileProblems + m_nLabelProblems +
                  m_nSecurityFileProblems + m_nPendingChangelistProblems + m_nCommittedChangelistProblems +
                  m_nThumbnailCacheProblems + m_nArchiveFileProblems + m_nBranchedFlagProblems +
                  m_nDuplicateNameProblems;
    // Clamps instead of wrapping: two counters of 2,000,000,000 add up to 4,000,000,000 and come
    // back as 2,147,483,647, so a huge count can't turn negative.
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(sum);
}

bool CSCMAnalyzer::CallBack(const CSCMAnalyzerCallbackParameter* parameter) const
{
    return m_pfnCallback == nullptr || m_pfnCallback(parameter);
}

void CSCMAnalyzer::WriteToLogFile(const CKRString& text) const
{
    if (m_pLogFile == nullptr || text.IsEmpty())
        return;
    CKRString lines(text);
    // Must come before the insert below, or the LF of the leading CR LF would be expanded too.
    // "A\nB" ends up as "\r\nA\r\nB".
    lines.ReplaceCharSequence("\n", "\r\n");
    lines.Insert("\r\n", 0u);
    // A zero byte kept in the batch would cut off every later line when the batch is written as
    // one C string, so each text is cut at its own first zero.
    if (m_bBatchingLogFile) {
        // As WriteString writes it: up to the first zero byte.
        m_logFileBatch.append(lines.GetSafeStringPtr(), strlen(lines.GetSafeStringPtr()));
        return;
    }
    m_pLogFile->WriteString(lines, 0);  // a failed write leaves the run going
}

void CSCMAnalyzer::BatchLogFile(bool on)
{
    // Switching on writes nothing and keeps what is already collected. Switching off writes the
    // batch, or drops it when there is no log file.
    m_bBatchingLogFile = on;
    if (on || m_logFileBatch.empty())
        return;
    if (m_pLogFile != nullptr)
        m_pLogFile->WriteString(m_logFileBatch.c_str(), 0);  // a failed write leaves the run going
    m_logFileBatch.clear();
}

int CSCMAnalyzer::UpdateReport(CKRString& text, bool clearCancel)
{
    // Stored names and paths reach the report as valid text only.
    MakePrintableText(text, true);
    // A plain text has one wording, so it fills both slots and is sent whether or not the save
    // succeeds. clearCancel is not kept with it.
    if (m_bHoldingReport) {
        m_heldReport.push_back({text, text});
        text.Empty();
        return LetAppProcessEvents(false);
    }
    int result = 0;
    if (m_pfnCallback != nullptr) {
        CSCMAnalyzerCallbackParameter parameter;
        parameter.m_strReportText = text;
        parameter.m_bClearCancel = clearCancel;
        if (!m_pfnCallback(&parameter))
            result = 1;
    }
    // Logged even when the callback has just asked to cancel, so the log holds the same text the
    // front end was given.
    WriteToLogFile(text);
    text.Empty();
    return Answered(result);
}

int CSCMAnalyzer::UpdateProgress(const CKRString* text, long value, long maximum)
{
    if (m_pfnCallback == nullptr)
        return 0;
    CSCMAnalyzerCallbackParameter parameter;
    if (text != nullptr) {
        parameter.m_strProgressText = *text;
        MakePrintableText(parameter.m_strProgressText, true);
    }
    parameter.m_nProgressValue = static_cast<int32_t>(value);
    parameter.m_nProgressMax = static_cast<int32_t>(maximum);
    return Answered(CallBack(&parameter) ? 0 : 1);
}

int CSCMAnalyzer::LetAppProcessEvents(bool clearCancel)
{
    if (m_pfnCallback == nullptr)
        return 0;
    // The callback's answer is ignored here, since the call exists to drop a pending cancel, not
    // to ask for one.
    if (clearCancel) {
        CSCMAnalyzerCallbackParameter parameter;
        parameter.m_bClearCancel = true;
        CallBack(&parameter);
        return 0;
    }
    return Answered(CallBack(nullptr) ? 0 : 1);
}

int CSCMAnalyzer::Answered(int answer)
{
    // Outside a hold the answer passes through. During one, a 1 becomes 0 and is remembered for
    // ReleaseCancel.
    if (answer == 0 || !m_bCancelHeld)
        return answer;
    m_bCancelNoted = true;
    return 0;
}

void CSCMAnalyzer::HoldCancel()
{
    m_bCancelHeld = true;
    // Holds don't nest: a second call before ReleaseCancel forgets a cancel already noted.
    m_bCancelNoted = false;
}

int CSCMAnalyzer::ReleaseCancel()
{
    m_bCancelHeld = false;
    return m_bCancelNoted ? 1 : 0;
}

int CSCMAnalyzer::ReportFinding(const CKRString& repaired, const CKRString& planned)
{
    if (m_bHoldingReport) {
        // Both wordings are stored because the result of the save isn't known yet.
        m_heldReport.push_back({repaired, planned});
        return LetAppProcessEvents(false);
    }
    // Works on a copy because UpdateReport empties the string it is given.
    CKRString text(m_bRepair ? repaired : planned);
    return UpdateReport(text, false);
}

void CSCMAnalyzer::HoldRepairReport()
{
    m_bHoldingReport = m_bRepair;
}

int CSCMAnalyzer::ReleaseRepairReport(bool saved, const CKRString& notSaved)
{
    // Must be cleared before the loop, or UpdateReport would queue the lines again instead of
    // sending them.
    m_bHoldingReport = false;
    std::vector<HeldText> held;
    held.swap(m_heldReport);
    // Answers are combined without leaving the loop, so a cancel doesn't lose the remaining lines:
    // answers 0, 1, 0 send all three and return 1.
    int cancel = 0;
    for (HeldText& line : held)
        cancel |= UpdateReport(saved ? line.repaired : line.planned, false);
    if (!saved) {
        CKRString line(notSaved);
        cancel |= UpdateReport(line, false);
    }
    return cancel;
}

CKRString CSCMAnalyzer::NotSavedLine(const char* what)
{
    CKRString line("   ** ");
    line += what;
    line += " could not be saved: the problems above were not repaired **";
    return line;
}

CKRString CSCMAnalyzer::CanceledLine(const char* what)
{
    CKRString line("   ** ");
    line += what;
    line += " not saved: processing was canceled, so the problems above were not repaired **";
    return line;
}

int CSCMAnalyzer::AnalyzeCanceled()
{
    CKRString text("\n*****  Processing canceled  *****\n");
    // Bypasses UpdateReport, so the notice goes out at once even while a report or a cancel is
    // held. Lines still held are not sent by it.
    if (m_pfnCallback != nullptr) {
        CSCMAnalyzerCallbackParameter parameter;
        parameter.m_strReportText = text;
        CallBack(&parameter);
    }
    WriteToLogFile(text);
    m_bCancelReported = true;
    return 1;
}

CKRString AnalyzerDateLine()
{
    // Taken as GMT and turned into local time only when formatted.
    CVKDateTime now(kDateTimeNowGMT);
    CKRString line;
    now.GetLongDateTimeLocal(line, false, false);
    return line;
}

int CSCMAnalyzer::ReportDateLine()
{
    CKRString line = AnalyzerDateLine();
    return UpdateReport(line, false);
}
