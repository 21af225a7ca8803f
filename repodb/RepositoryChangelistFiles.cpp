#include "RepositoryChangelistFiles.h"
#include "RepositoryFileFrame.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "RepositoryDatabase.h"
#include "SCMChangelist.h"

#include <cstring>

namespace ChangelistFiles
{
const Names kPending = {"_pendcl.rpo", "_pendcl.~po", "_pendcl.rp~"};
const Names kCommitted = {"_commcl.rpo", "_commcl.~po", "_commcl.rp~"};

namespace
{
const char kStagedAppendEnding[] = "_commcl.~ap";

bool EndsWith(const std::string& name, const char* ending)
{
    const size_t length = strlen(ending);
    return name.size() >= length && name.compare(name.size() - length, length, ending) == 0;
}

CKRFile::ReplaceOptions OptionsFor(const CKRString& path, const Names& names, bool keepSavepoint)
{
    CKRFile::ReplaceOptions options;
    options.refuseLinks = true;
    if (path.EndsWith(names.file)) {
        options.ending = names.file;
        options.temporarySuffix = names.temporary;
        options.savepointSuffix = keepSavepoint ? names.savepoint : nullptr;
    } else {
        // A file of another name: its siblings are named after the whole
        // path, so that neither can be the file itself.
        options.temporarySuffix = ".~po";
        options.savepointSuffix = keepSavepoint ? "~" : nullptr;
    }
    return options;
}

bool CanOpenForReading(const CKRString& path)
{
    CKRFile file(path);
    return file.OpenReadOnly();
}
}  // namespace

std::string StagedAppendNameOf(const std::string& historyName)
{
    if (!EndsWith(historyName, kCommitted.file))
        return std::string();
    return historyName.substr(0, historyName.size() - strlen(kCommitted.file)) + kStagedAppendEnding;
}

bool IsStagedAppendName(const std::string& name)
{
    return EndsWith(name, kStagedAppendEnding);
}

std::string LiveNameOfStagedAppend(const std::string& stagedName)
{
    return stagedName.substr(0, stagedName.size() - strlen(kStagedAppendEnding)) + kCommitted.file;
}

CKRString SavepointOf(const CKRString& path, const Names& names)
{
    const CKRFile::ReplaceOptions options = OptionsFor(path, names, true);
    CKRString savepoint(path);
    if (*options.ending != '\0')
        savepoint.TruncateAfterByte(savepoint.GetLength() - static_cast<unsigned int>(strlen(options.ending)));
    savepoint += options.savepointSuffix;
    return savepoint;
}

bool Replace(const CKRString& path, const Names& names, const std::vector<unsigned char>& image, bool keepSavepoint)
{
    CKRFile::ReplaceOutcome outcome;
    const bool replaced = CKRFile::ReplaceContentsSafely(path, image.data(), static_cast<unsigned int>(image.size()),
                                                         OptionsFor(path, names, keepSavepoint), outcome);
    outcome.Report(2, &CRepositoryDatabase::LogFileErrorMsg);
    return replaced;
}

bool Recover(const CKRString& path, int mode, CSCMChangelistList& list, const Recovery& recovery)
{
    CSCMChangelistList salvaged;
    recovery.salvage(salvaged);
    CSCMChangelistList saved;
    const CKRString savepoint = SavepointOf(path, recovery.names);
    const bool fromSavepoint =
        CanOpenForReading(savepoint) && recovery.readSavepoint(savepoint, saved) &&
        (!recovery.savepointOnlyWhenLonger || saved.GetCount() > salvaged.GetCount());

    CSCMChangelistList& recovered = fromSavepoint ? saved : salvaged;
    list.EmptyListAndDeleteContents();
    list.SetNextAvailableRecordId(recovered.GetNextAvailableRecordIdForSavingOff());
    list.AddChangelistListToList(&recovered);
    // The repair's notice only once the file is rewritten: one that could
    // not be is reported as it stands, unresolved.
    const bool rewritten = mode == 2 && recovery.rewrite(list);
    RepositoryFileFrame::LogHadProblem(path, mode == 2 && !rewritten ? kLogLevelUnresolvedProblem : 5);
    const RecoveryTexts& texts = recovery.texts;
    const char* notice = fromSavepoint ? (rewritten ? texts.fromSavepointRepair : texts.fromSavepointReport)
                                       : (rewritten ? texts.reinitialiseRepair : texts.reinitialiseReport);
    LogMessage(1, notice, 0, nullptr, nullptr);
    if (mode == 2 && !rewritten)
        LogMessage(1, "  - The file could not be rewritten: it is left as it is.", 0, nullptr, nullptr);
    return fromSavepoint;
}
}  // namespace ChangelistFiles
