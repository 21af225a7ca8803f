// The archive's history of a file's revisions, read through an archive
// object manager, for the file histories of the cache: the labels of the
// revisions a file inherited from another branch, and the whole history of
// its own revisions.
#include "RepositoryCache.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace
{
// Cap handed to TruncateAfterChar for labels built from an add or a check-in; label events that
// are cloned keep their comment as it is.
constexpr unsigned int kLabelCommentChars = 4096;

// Passes the event on to the list, which owns it once AddSCMEventToList has returned true.
void AddUnlessListed(CSCMEventList& list, std::unique_ptr<CSCMEvent> event)
{
    // Ownership is let go only after the list has taken the event. A null event, one already
    // listed or one the list refuses stays with the unique_ptr and is deleted on return.
    if (event != nullptr && !list.IsSCMEventAlreadyInList(event.get()) && list.AddSCMEventToList(event.get(), false))
        event.release();
}

// The labels of an inherited revision, given the version number it has in
// this branch: label events, and the label an add or a check-in carried.
void AddInheritedLabels(CSCMEventList& history, const CKRString& localVersion, CSCMEventList& list)
{
    for (unsigned int i = 1; i <= history.GetCount(); ++i) {
        CSCMEvent* event = history.FetchSCMEventAt(i);
        if (event == nullptr)
            continue;
        if (event->m_nEventType == SCMEventLabeled) {
            // The number is set before cloning, so the duplicate check and the list see the
            // revision as this branch counts it.
            event->m_version = localVersion;
            AddUnlessListed(list, std::unique_ptr<CSCMEvent>(event->Clone()));
        } else if ((event->m_nEventType == SCMEventAddedToRepository || event->m_nEventType == SCMEventCheckedIn) &&
                   !event->m_label.IsEmpty()) {
            // Such a label has no event of its own here, so one is built from the event that
            // carried it. A check-in labelled "R1" and inherited as version 3 yields a label event
            // "R1" at version 3.
            auto label = std::make_unique<CSCMEventLabeled>();
            label->m_date = event->m_date;
            label->m_label = event->m_label;
            label->m_version = localVersion;
            label->m_comment = event->m_comment;
            label->m_comment.TruncateAfterChar(kLabelCommentChars);
            label->m_author = event->m_author;
            event->m_version = localVersion;
            AddUnlessListed(list, std::move(label));
        }
    }
}
}  // namespace

// Inherited revisions are asked for one by one, since each needs its own local number. Own
// revisions are asked for singly when everyVersionAlone is set, otherwise together in one request
// after the loop.
void CRepositoryCache::ReadArchiveHistory(const CRepositoryFile& file, const CKRString& archivePath,
                                          const CKRString& archiveName, bool everyVersionAlone, CSCMEventList& list)
{
    CSCMArchiveObjMgr manager(m_databaseDirectory, m_applicationDirectory, false, false);
    CKRStringList ownVersions;
    // Keeps the joint request free of repeats: internal versions 1.1, 1.2, 1.1 put two entries
    // into ownVersions.
    std::unordered_set<std::string> remembered;
    for (unsigned int i = 1; i <= file.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        if (version == nullptr || version->m_internalVersion.IsEmpty())
            continue;
        if (version->HasFlags(CSCMVersionInfo::kInherited)) {
            if (CSCMEventList* history = manager.getVersionHistory(archivePath, archiveName, version->m_internalVersion))
                AddInheritedLabels(*history, CKRString() += static_cast<int>(version->m_nLocalVersion), list);
        } else if (everyVersionAlone) {
            if (CSCMEventList* history = manager.getVersionHistory(archivePath, archiveName, version->m_internalVersion))
                list.MergeFrom(*history, false);
        } else if (remembered.insert(version->m_internalVersion.GetSafeStringPtr()).second) {
            ownVersions.AddStringToList(version->m_internalVersion);
        }
    }
    // With everyVersionAlone set nothing is ever collected, so the work ends here.
    if (ownVersions.GetCount() == 0)
        return;
    if (CSCMEventList* history = manager.getVersionHistory(archivePath, archiveName, ownVersions))
        list.MergeFrom(*history, false);
}

// True means that there was a file to look up, not that the archive gave any history; the list may
// be unchanged.
bool CRepositoryCache::HandleArchiveMgrInheritedEvents(CRepositoryFile* file, const CKRString& archivePath,
                                                       CSCMEventList& list)
{
    if (file == nullptr)
        return false;
    ReadArchiveHistory(*file, archivePath, file->GetArchiveName(), false, list);
    return true;
}

void CRepositoryCache::AppendArchiveHistoryOfEveryVersion(const CRepositoryFile& file, CSCMEventList& list)
{
    // If no archive path can be built, the list is left as it came.
    CKRString archivePath;
    if (file.BuildArchivePathString(archivePath))
        ReadArchiveHistory(file, archivePath, file.m_name, true, list);
}
