// The analyze run driver of CSCMAnalyzer: report header, kind check,
// dispatch to the pass of the kind, summary and closing date line.
#include "SCMAnalyzer.h"

#include "RepositoryDatabase.h"
#include "SCMArchiveObjMgr.h"

#include "KRFile.h"

namespace {

const char* const cszOldFormatSummary =
    "\nThe database needs to be upgraded to the current Drevanta SCM version format.";

}  // namespace

int CSCMAnalyzer::AnalyzeDB(bool repair, CKRFile* logFile, SCMAnalyzerCallback callback)
{
    m_bRepair = repair;
    m_pLogFile = logFile;
    m_bCancelReported = false;
    m_reportedLinks.clear();
    ClearTotals();
    m_pfnCallback = callback;
    if (m_pLogFile != nullptr && !m_pLogFile->IsOpen())
        m_pLogFile->Open(16);

    CKRString header = AnalyzerDateLine();
    header += "\nAnalyzer version: ";
    header += cszAnalyzerVersion;
    if (m_bIsMainlineDB || m_bIsServerDB)
        header += m_bRepair ? "\nRepair report for Drevanta database at:\n     "
                            : "\nAnalyze report for Drevanta database at:\n     ";
    else if (m_bIsArchiveDataDir)
        header += m_bRepair ? "\nRepair report for Drevanta archive data at:\n     "
                            : "\nAnalyze report for Drevanta archive data at:\n     ";
    header += m_strDBDirectory;
    if (UpdateReport(header, false) == 1) {
        int canceled = AnalyzeCanceled();
        m_pLogFile = nullptr;
        m_pfnCallback = nullptr;
        return canceled;
    }

    int result = DetermineIfDirContainsDB();
    m_bDatabaseOpened = false;
    // An analysis makes no work directory and finishes no commit a crash
    // cut short (nothing under the database changes).
    const CSCMArchiveWritesAllowed archiveWrites(m_bRepair);
    // A lock left held (by a run that died, say) is waited for once per
    // run, not once per archived file request.
    const CSCMArchiveLockWaitOnce lockWaits;
    // A repository file that a repair writes more than once (a branch file
    // mended by its branch step and again by the cross-check, say) keeps
    // as its savepoint the file as the repair found it.
    const CRepositoryDatabase::FirstSavepointsKept firstSavepoints;
    if (result == 0) {
        if (m_bIsMainlineDB)
            result = AnalyzeRepoDB();
        else if (m_bIsServerDB)
            result = AnalyzeServerDB();
        else if (m_bIsArchiveDataDir) {
            ClearSummaryStats();
            result = AnalyzeArchiveDir();
        }
    }
    if (result == 1 && !m_bCancelReported)
        AnalyzeCanceled();

    if (!m_bCancelReported) {
        CKRString summary;
        if ((m_bIsMainlineDB || m_bIsServerDB) && m_strDBFormat.Compare(cszDBFormatOld) == 0) {
            CKRString upgrade(cszOldFormatSummary);
            summary = upgrade;
            UpdateReport(upgrade, false);
        }
        CKRString counts = BuildSummaryText(result);
        summary += counts;
        m_strLastSummary = summary;
        UpdateReport(counts, false);
    }

    ReportDateLine();
    if (m_pLogFile != nullptr)
        m_pLogFile->Close();
    m_pfnCallback = nullptr;
    m_pLogFile = nullptr;
    return result;
}

CKRString CSCMAnalyzer::BuildSummaryText(int& result) const
{
    CKRString text;
    if (!m_bIsMainlineDB && !m_bIsServerDB && !m_bIsArchiveDataDir) {
        text = "\n** Finished **";
        return text;
    }
    // A database that could not be opened was not analyzed: its error line
    // is followed by the closing line of a pass that did not read
    // everything, and the result stays the pass's failure.
    if (!m_bDatabaseOpened) {
        text = "\n** Finished **";
        return text;
    }

    const int32_t sum = GetProblemSum();
    const int32_t unresolved = m_nUnresolvedProblems;
    const int32_t unresolvedArchive = m_nUnresolvedArchiveProblems;
    const int32_t resolvable = sum - unresolved;
    const bool passFailed = result == -1;

    if (sum == 0 && unresolved == 0 && unresolvedArchive == 0) {
        if (passFailed) {
            text = "\n** Finished **";  // the pass did not read everything
        } else {
            text = "\n** Finished: no problems were found **";
            result = 0;
        }
    } else {
        text = "\n** Finished: ";
        if (resolvable > 0) {
            text += resolvable;
            if (m_bRepair) {
                text += " problems were repaired **";
                if (!passFailed)
                    result = 0;
            } else {
                text += " problems were found **\n** It is recommended that you run Repair **";
                result = -1;
            }
        }
        if (unresolved + unresolvedArchive != 0) {
            text += "\n** There were ";
            text += unresolved + unresolvedArchive;
            text += " problems that could not be resolved **";
            if (resolvable <= 0)
                result = -1;  // nothing was repaired or is repairable: never a success
        }
    }
    if (m_nOldProblems != 0) {
        if (m_bIgnoreOldProblems) {
            text += "\n** There were ";
            text += m_nOldProblems;
            text += " old problems **";
        } else {
            text += "\n** ";
            text += m_nOldProblems;
            text += " of the ";
            text += unresolved + unresolvedArchive;
            text += " are old problems **";
        }
    }
    if (m_nWarnings != 0) {
        text += "\n** There were ";
        text += m_nWarnings;
        text += " warnings needing further attention **";
        result = -1;
    }
    if (m_nMainlinesAnalyzed != 0) {
        text += "\nAnalyzed 1 server database directory and ";
        text += m_nMainlinesAnalyzed;
        text += " mainline database directories.";
    }
    return text;
}
