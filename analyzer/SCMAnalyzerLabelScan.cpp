// The full label scan of CSCMAnalyzer: every label named in the ".info"
// files of a mainline's archive directories, and its comparison with the
// mainline's label database (labels only the archive knows are recorded,
// labels no archive file names are removed, in repair).
//
// Choices made here:
// - A scan that could not read an archive directory's "data" or one of
//   its ".info" files is incomplete: a label it did not find may still be
//   in use, so unused labels are then reported (and counted unresolved)
//   but never removed, and one line says why.
// - The lines of a repair wait until the label file is written: they say
//   " [recovered]" or " [removed]" only when it was.
#include "SCMAnalyzer.h"

#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "SCMArchiveObjMgr.h"
#include "SCMLabel.h"

#include <string>
#include <unordered_set>

namespace {

constexpr unsigned int kLabelNameLimit = 255;  // characters of a label name

bool IsSkippedForLabels(const CKRString& name)
{
    return name.Compare("workDir", false) == 0 || name.Compare("lockDir", false) == 0 || name.InStr("~");
}

// Adds the labels of the archived files of one archive directory to labels
// unless listed already (listed holds the texts of labels); false when its
// "data" or one of its ".info" files could not be read.
bool AddLabelsOfArchiveDirectory(CSCMArchiveObjMgr& manager, const CKRString& mainlineDirectory,
                                 const CKRString& directory, CKRStringList& labels,
                                 std::unordered_set<std::string>& listed, CSCMAnalyzer::LabelCarriers* carriers)
{
    CKRString dataDirectory(mainlineDirectory);
    dataDirectory += "/";
    dataDirectory += directory;
    dataDirectory += "/data";
    if (!kr_isdir(dataDirectory, 'e'))
        kr_mkdir(dataDirectory, false);
    CKRString archiveName("/");
    archiveName += directory;
    archiveName += "/data";
    CKRStringList names;
    bool complete = manager.getListOfArchiveFilenames(archiveName, names, CSCMArchiveObjMgr::kListArchivedFiles) == 0;
    for (unsigned int i = names.GetCount(); i >= 1; --i) {
        const CKRString& name = *names.GetStringAt(i);
        CKRString infoPath(dataDirectory);
        infoPath += "/";
        infoPath += name;
        infoPath += ".info";
        // An info file that cannot be opened is not handed to the reader,
        // whose label list would then still be that of the file before.
        const CKRStringList* found = kr_isfile(infoPath, 'r') ? manager.getLabels(archiveName, name) : nullptr;
        if (found == nullptr) {
            complete = false;
            continue;
        }
        for (unsigned int j = found->GetCount(); j >= 1; --j) {
            const CKRString* label = found->GetStringAt(j);
            if (label == nullptr || label->IsEmpty() || !listed.insert(label->GetSafeStringPtr()).second)
                continue;
            labels.AddStringToList(*label);
            if (carriers != nullptr)
                (*carriers)[label->GetSafeStringPtr()] = {archiveName, name};
        }
    }
    return complete;
}

// A label recovered from the archive takes its author (kept as the
// label's comment, as the cache records a new label) and date from the
// action that set it on a file that carries it.
// name is the label as the archive names it.
void TakeLabelOrigin(CSCMLabel& label, const CKRString& name, const CKRString& mainlineDirectory,
                     const CSCMAnalyzer::LabelCarriers& carriers)
{
    const auto carrier = carriers.find(name.GetSafeStringPtr());
    if (carrier == carriers.end())
        return;
    CSCMArchiveObjMgr manager(mainlineDirectory, CKRString(), false, false);
    manager.getLabelOrigin(carrier->second.archiveDirectory, carrier->second.fileName, name, label.m_strComment,
                           label.m_dtDate);
}

}  // namespace

int CSCMAnalyzer::GetListOfLabelsFromArchiveInfoFilesInRepoDir(const CKRString& mainlineDirectory,
                                                               CKRStringList& labels, CSCMAnalyzer* engine,
                                                               bool* complete, LabelCarriers* carriers)
{
    CSCMArchiveObjMgr manager(mainlineDirectory, CKRString(), false, false);
    CKRStringList directories;
    directories.AdjustAllocation(500);
    GetDirListForDirectory(mainlineDirectory, directories);
    const unsigned int count = directories.GetCount();
    // Every label of every file is looked up: a set rather than a scan of
    // the labels found so far.
    std::unordered_set<std::string> listed;
    for (unsigned int i = 1; i <= labels.GetCount(); ++i) {
        if (const CKRString* label = labels.GetStringAt(i))
            listed.insert(label->GetSafeStringPtr());
    }
    int cancelState = 0;
    for (unsigned int i = count; i >= 1 && cancelState != 1; --i) {
        const CKRString& directory = *directories.GetStringAt(i);
        if (IsSkippedForLabels(directory))
            continue;
        if (engine != nullptr) {
            CKRString progress("scanning for labels....  ");
            progress += directory;
            cancelState = engine->UpdateProgress(&progress, static_cast<long>(count - i), static_cast<long>(count));
        }
        if (!AddLabelsOfArchiveDirectory(manager, mainlineDirectory, directory, labels, listed, carriers) &&
            complete != nullptr)
            *complete = false;
    }
    return cancelState;
}

int CSCMAnalyzer::CheckLabelsAgainstArchiveInfoFiles(CRepositoryDatabase& database, CSCMLabelList& labels)
{
    CKRStringList found;
    bool complete = true;
    LabelCarriers carriers;
    int state = GetListOfLabelsFromArchiveInfoFilesInRepoDir(m_strDBDirectory, found, this, &complete,
                                                             m_bRepair ? &carriers : nullptr);
    if (state == 0) {
        // A label that is not valid text is a damaged one: which label it
        // was is not known, so no label counts as unused.
        bool damaged = false;
        for (unsigned int i = 1; i <= found.GetCount(); ++i)
            if (!found.GetStringAt(i)->IsValidText())
                damaged = true;
        HoldRepairReport();
        int repairs = 0;
        for (unsigned int i = found.GetCount(); i >= 1; --i) {
            const CKRString& name = *found.GetStringAt(i);
            if (name.IsEmpty() || labels.FindSCMLabel(name) != nullptr)
                continue;
            ++m_nLabelProblems;
            CKRString line(" - unrecorded label found: ");
            line += name;
            if (!name.IsValidText()) {
                // A damaged byte in the .info: the label it was is not
                // known, and the damaged name never goes into the label file.
                ++m_nUnresolvedProblems;
                line += " - it is not valid text, so it is not recorded: the .info file that holds it needs to be "
                        "restored from a backup.";
                state = UpdateReport(line, false);
                continue;
            }
            if (m_bRepair) {
                auto* label = new CSCMLabel;
                label->m_strName = name;
                label->m_strName.TruncateAfterChar(kLabelNameLimit);
                TakeLabelOrigin(*label, name, m_strDBDirectory, carriers);
                if (labels.GetNextLabelID(label->m_nDBRecordID) && labels.AddSCMLabelToList(label, true)) {
                    ++repairs;
                    CKRString recovered(line);
                    recovered += " [recovered]";
                    state = ReportFinding(recovered, line);
                    continue;
                }
                delete label;
                ++m_nUnresolvedProblems;
            }
            state = UpdateReport(line, false);
        }
        if (!complete) {
            CKRString why(" - some archive information files could not be read: unused labels are reported, not "
                          "removed.");
            state = UpdateReport(why, false);
        } else if (damaged) {
            CKRString why(" - a label of the archive information files is not valid text: unused labels are "
                          "reported, not removed.");
            state = UpdateReport(why, false);
            complete = false;
        }
        for (unsigned int i = labels.GetCount(); i >= 1; --i) {
            CSCMLabel* label = labels.FetchSCMLabelAt(i);
            if (label == nullptr || found.IsStringInList(label->m_strName, true))
                continue;
            ++m_nLabelProblems;
            CKRString line(" - unused label found: ");
            line += label->m_strName;
            if (m_bRepair && complete) {
                labels.RemoveItemsAt(1, i);
                delete label;
                ++repairs;
                CKRString removed(line);
                removed += " [removed]";
                state = ReportFinding(removed, line);
                continue;
            }
            if (!complete)
                ++m_nUnresolvedProblems;
            state = UpdateReport(line, false);
        }
        const bool saved = repairs == 0 || database.WriteLabelList(labels);
        if (!saved)
            m_nUnresolvedProblems += repairs;
        if (ReleaseRepairReport(saved, CKRString("   ** The label file could not be saved: the labels above were not "
                                                 "repaired **")) == 1)
            state = 1;
    }
    if (state == 1) {
        CKRString canceled(" - full database scan for labels canceled.");
        UpdateReport(canceled, true);
    }
    return state;
}
