// CSCMArchiveObjMgr: shares. A share holds only a ".link" file naming the
// base's archive directory; the base's ".linked" file lists its shares.
// Resolving, creating, updating, removing and breaking shares, and copying
// an archived file to another archive directory.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveMergeJournal.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Shares of shares are followed at most this far.
constexpr int kMaxLinkDepth = 32;
// A stored archive directory is '/', a name and maybe "/data": far shorter.
constexpr off_t kLongestLinkText = 4096;

// The entries of a ".linked" list that are archive directories
// (IsStoredArchiveDirectory): the only ones a share write looks into.
std::vector<CKRString> StoredDirectories(const CKRStringList& shares)
{
    // The list is 1-based, so the loop runs up to and including GetCount(). Entries that fail the
    // check are left out without a message; relinkShare logs them when it meets them.
    std::vector<CKRString> directories;
    for (unsigned int i = 1; i <= shares.GetCount(); ++i) {
        if (IsStoredArchiveDirectory(*shares.GetStringAt(i)))
            directories.push_back(*shares.GetStringAt(i));
    }
    return directories;
}

}  // namespace

// The suffix is appended as plain text, with no separator: file "a.c" with the suffix ".link"
// gives ".../a.c.link", and an empty suffix gives the path of the data file itself.
CKRString CSCMArchiveObjMgr::siblingPath(const CKRString& archiveDirectory, const CKRString& fileName,
                                         const CKRString& suffix) const
{
    CKRString path = m_databaseDirectory;
    addToPath(path, archiveDirectory);
    addToPath(path, fileName);
    path += suffix;
    return path;
}

// Callers pass every directory they may write and ask before their first change, because one
// refused directory refuses the whole operation. The answer is the caller's own failure code, so
// each public method keeps its own error for this case.
int CSCMArchiveObjMgr::refuseShareWrite(const std::vector<CKRString>& archiveDirectories, const char* caller,
                                        int failure) const
{
    for (const CKRString& directory : archiveDirectories) {
        CKRString path = m_databaseDirectory;
        addToPath(path, directory);
        if (RefuseWriteWhileMergeWaits(m_databaseDirectory, path, caller, failure) != kArchiveOK)
            return failure;
    }
    return kArchiveOK;
}

// The answer has two parts: the return code, and m_linkTarget, which receives the final base.
// Callers must empty m_linkTarget first, because a target that is already set ends the resolve at
// once, whatever file is asked about.
int CSCMArchiveObjMgr::verifyArchiveLinkFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                             int refuseLink, int following)
{
    return resolveLink(archiveDirectory, fileName, refuseLink != 0, following != 0, 0);
}

// Follows the chain by recursion, and the deepest directory reached wins. If /c links to /b and /b
// to /a, depth 0 reads "/b", depth 1 reads "/a", and depth 2 finds the data file in /a and answers
// kArchiveNothingDone. Depth 1 therefore stores "/a" and returns kArchiveOK, which makes depth 0
// keep it. A failure further down ends the chain the same way: the last directory that could be
// named becomes the target.
int CSCMArchiveObjMgr::resolveLink(const CKRString& archiveDirectory, const CKRString& fileName, bool refuseLink,
                                   bool following, int depth)
{
    // At the top level "no share" is a success with m_linkTarget left empty. While following, it
    // has to differ from kArchiveOK, since that is how the caller one level up learns that its own
    // target is the end of the chain.
    const int absent = following ? kArchiveNothingDone : kArchiveOK;
    if (m_databaseDirectory.IsEmpty())
        return kArchiveNoDatabaseDirectory;
    if (!m_linkTarget.IsEmpty())
        return kArchiveOK;
    // The data file is looked for before the ".link". A directory that holds both is no share, so
    // a ".link" left behind after a finished copy has no effect on reading.
    const CKRString dataPath = siblingPath(archiveDirectory, fileName, CKRString());
    if (kr_access(dataPath, 'f', nullptr))
        return absent;
    CKRString linkPath = dataPath;
    linkPath += krstrLINK_SUFFIX();
    struct stat status {};
    if (!kr_access(linkPath, 'f', &status))
        return absent;
    // With refuseLink the mere presence of a ".link" makes the name taken; its text is not read or
    // checked.
    if (refuseLink)
        return kArchiveNameTaken;
    CKRString target;
    // The size comes from the status filled in by kr_access above, so an oversized file is refused
    // before any of it is loaded. A file of exactly 4096 bytes still passes.
    if (status.st_size > kLongestLinkText) {
        LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::verifyArchiveLinkFile - Invalid link file %s - it holds %lld bytes",
                          linkPath.GetSafeStringPtr(), static_cast<long long>(status.st_size));
        return kArchiveSourceUnopenable;
    }
    if (!target.LoadFromFile(linkPath)) {
        LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::verifyArchiveLinkFile - Could not open link file %s - error = %s",
                          linkPath.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveSourceUnopenable;
    }
    // Text that is empty or does not start with '/' counts as "no share" and is not logged. Text
    // that does start with '/' but is no stored archive directory is an error.
    if (target.IsEmpty() || target.GetSafeStringPtr()[0] != '/')
        return absent;
    // Only a stored archive directory is ever joined into a path.
    if (!IsStoredArchiveDirectory(target)) {
        LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::verifyArchiveLinkFile - Invalid link file %s - [%s]",
                          linkPath.GetSafeStringPtr(), target.GetSafeStringPtr());
        return kArchiveSourceUnopenable;
    }
    // A share of a share is followed to the last directory of the chain; a
    // chain that loops ends where the depth bound stops it.
    if (depth >= kMaxLinkDepth || resolveLink(target, fileName, false, true, depth + 1) != kArchiveOK)
        m_linkTarget = target;
    return kArchiveOK;
}

// Only the presence of the ".linked" file is tested, not its entries. That is enough for lists
// kept by writeArchiveLinkedFile, which removes the file once the last entry is gone.
bool CSCMArchiveObjMgr::isArchiveFileLinked(const CKRString& archiveDirectory, const CKRString& fileName)
{
    return usable() && !fileName.IsEmpty() &&
           kr_access(siblingPath(archiveDirectory, fileName, krstrLINKED_SUFFIX()), 'f', nullptr);
}

// Unlike resolveLink, this does not look for a data file beside the ".link", so it can be true for
// a file that resolves as no share.
bool CSCMArchiveObjMgr::isArchiveFileALink(const CKRString& archiveDirectory, const CKRString& fileName)
{
    return usable() && !fileName.IsEmpty() &&
           kr_access(siblingPath(archiveDirectory, fileName, krstrLINK_SUFFIX()), 'f', nullptr);
}

// Only a file that cannot be opened is reported as a failure. One that opens but cannot be decoded
// gives an empty list and kArchiveOK, which a caller cannot tell from a list without entries.
int CSCMArchiveObjMgr::readArchiveLinkedFile(const CKRString& path, CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::readArchiveLinkedFile - Could not open link file %s - error = %s",
                          path.GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
        return kArchiveSourceUnopenable;
    }
    try {
        CKRReqBuffer buffer;
        // A list longer than a 32-bit count is damaged, never read in part.
        const uint64_t length = file.GetLength();
        // The length test comes first, so the cast cannot cut the value: a length of 4294967296
        // would otherwise become 0. The comma operator then loads the bytes before the decode is
        // tried, and a failed decode drops whatever entries it had already added.
        if (length > UINT32_MAX || (buffer.LoadDetailFromFile(file, static_cast<unsigned int>(length)),
                                    !list.ReadFromReqBuffer(buffer)))
            list.EmptyListAndDeleteContents();
    } catch (...) {
        list.EmptyListAndDeleteContents();
    }
    return kArchiveOK;
}

int CSCMArchiveObjMgr::writeArchiveLinkedFile(const CKRString& path, const CKRStringList& list)
{
    if (RefuseWriteWhileMergeWaits(m_databaseDirectory, ArchiveFileFolder(path),
                                   "CSCMArchiveObjMgr::writeArchiveLinkedFile", kArchiveSourceUnopenable) != kArchiveOK)
        return kArchiveSourceUnopenable;
    // The file is kept read-only between changes, so it is opened up for the replace or removal.
    // The list need not exist yet, as with the first share of a base, and the result is not
    // tested.
    SetArchiveFileMode(path, kArchiveModeWritable);
    int result = kArchiveOK;
    if (list.GetCount() > 0) {
        CKRString reason;
        bool written = false;
        try {
            CKRReqBuffer buffer;
            list.WriteToReqBuffer(buffer);
            // Only the bytes behind the buffer's header go to disk. The reader relies on this, as
            // it takes the full file length as the length of the detail.
            const unsigned int length = buffer.GetLength() - CKRReqBuffer::kHeaderSize;
            written = ReplaceArchiveFile(
                path, std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()) + CKRReqBuffer::kHeaderSize, length),
                reason);
        } catch (...) {
            reason = "Memory allocation error.";
        }
        if (!written) {
            LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::writeArchiveLinkedFile - Could not open link file %s - error = %s",
                              path.GetSafeStringPtr(), reason.GetSafeStringPtr());
            result = kArchiveSourceUnopenable;
        }
    } else if (!kr_remove(path) && errno != ENOENT) {
        result = kArchiveSourceUnopenable;
    }
    // Reached after a failed write or removal too, so that an old list that stayed in place is set
    // back to read-only.
    SetArchiveFileMode(path, kArchiveModeReadOnly);
    return result;
}

// Repeating a change does no harm: adding a listed entry or removing an unlisted one returns
// kArchiveOK without touching the file. A missing ".linked" file counts as an empty list, which is
// how the first share creates it.
int CSCMArchiveObjMgr::updateArchiveLinkedFile(const CKRString& linkedPath, const CKRString& entry, int mode)
{
    CKRString name = entry;
    // Entries are stored with a leading separator, so "proj/data" is looked up and added as
    // "/proj/data". Without this the same directory could be listed twice, or not be found when it
    // is removed.
    if (name.IsEmpty() || (name[0u] != '/' && name[0u] != '\\'))
        name.Insert('/', 0);
    CKRStringList list;
    if (kr_isfile(linkedPath, 'r'))
        readArchiveLinkedFile(linkedPath, list);
    unsigned int index = 0;
    const bool listed = list.IsStringInList(name, false, &index);
    if (mode == kLinkedFileRemove && listed)
        list.DeleteStringAt(index);
    else if (mode == kLinkedFileAdd && !listed)
        list.AddStringToList(name);
    else
        return kArchiveOK;
    return writeArchiveLinkedFile(linkedPath, list);
}

// The file holds just the bytes of the target, with no terminator or line end, because resolveLink
// takes the whole file as the directory. Both creating and relinking a share come through here.
int CSCMArchiveObjMgr::writeLinkFile(const CKRString& linkPath, const CKRString& target)
{
    SetArchiveFileMode(linkPath, kArchiveModeWritable);
    CKRString reason;
    const bool written =
        ReplaceArchiveFile(linkPath, std::string(target.GetSafeStringPtr(), target.GetLength()), reason);
    SetArchiveFileMode(linkPath, kArchiveModeReadOnly);
    if (written)
        return kArchiveOK;
    LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveObjMgr::createArchiveLinkFiles - Could not open new link file %s - error = %s",
                      linkPath.GetSafeStringPtr(), reason.GetSafeStringPtr());
    return kArchiveSourceUnopenable;
}

int CSCMArchiveObjMgr::createArchiveLinkFiles(const CKRString& baseDirectory, const CKRString& shareDirectory,
                                              const CKRString& fileName)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    // A directory that already has its own data file is never turned into a share; nothing is
    // written.
    if (kr_access(siblingPath(shareDirectory, fileName, CKRString()), 'f', nullptr))
        return kArchiveUnchanged;
    const CKRString linkPath = siblingPath(shareDirectory, fileName, krstrLINK_SUFFIX());
    if (kr_access(linkPath, 'f', nullptr)) {
        int result = kArchiveLinkedElsewhere;
        m_linkTarget.Empty();
        // m_linkTarget now holds the final base of the existing share, not necessarily the
        // directory its ".link" names. An existing ".link" is only judged in this branch, never
        // rewritten.
        if (verifyArchiveLinkFile(shareDirectory, fileName, 0, 0) != kArchiveOK) {
            LogArchiveMessage(1, kArchiveNotALink, "CSCMArchiveObjMgr::createArchiveLinkFiles - Could not open link file %s",
                              linkPath.GetSafeStringPtr());
            result = kArchiveNotALink;
        } else if (m_linkTarget.Compare(baseDirectory) == 0) {
            result = kArchiveOK;
        } else {
            // Already a share of the same final base through a share?
            const CKRString oldTarget = m_linkTarget;
            m_linkTarget.Empty();
            verifyArchiveLinkFile(baseDirectory, fileName, 0, 0);
            // Example: /c is a share of /a, and a share of /b is asked for while /b is itself a
            // share of /a. Both resolve to /a, so the request is already met. The last test rules
            // out a chain that leads back to the share directory itself.
            if (!m_linkTarget.IsEmpty() && m_linkTarget.Compare(oldTarget) == 0 && oldTarget.Compare(shareDirectory) != 0)
                result = kArchiveOK;
        }
        m_linkTarget.Empty();
        return result;
    }
    // A share of a share is stored as a share of the final base.
    m_linkTarget.Empty();
    // An empty m_linkTarget after a successful resolve means the base is no share, and it is used
    // as given. Any other result stops the call before the first write.
    const int resolved = verifyArchiveLinkFile(baseDirectory, fileName, 0, 0);
    const CKRString target = m_linkTarget.IsEmpty() ? baseDirectory : m_linkTarget;
    m_linkTarget.Empty();
    if (resolved != kArchiveOK)
        return resolved;
    if (refuseShareWrite({shareDirectory, target}, "CSCMArchiveObjMgr::createArchiveLinkFiles",
                         kArchiveLinkNotWritten) != kArchiveOK)
        return kArchiveLinkNotWritten;
    // The base lists the share before its ".link" appears, so a crash never
    // leaves a share its base does not know.
    const CKRString linkedPath = siblingPath(target, fileName, krstrLINKED_SUFFIX());
    if (updateArchiveLinkedFile(linkedPath, shareDirectory, kLinkedFileAdd) != kArchiveOK)
        return kArchiveLinkNotWritten;
    // If the ".link" cannot be written, the entry just added to the base's list is taken back. The
    // caller gets the result of the ".link" write, not that of the undo.
    const int written = writeLinkFile(linkPath, target);
    if (written != kArchiveOK)
        updateArchiveLinkedFile(linkedPath, shareDirectory, kLinkedFileRemove);
    return written;
}

void CSCMArchiveObjMgr::unlinkShare(const CKRString& linkPath, const CKRString& linkedPath,
                                    const CKRString& shareDirectory)
{
    // The ".link" goes first: a crash leaves at most an entry without a share.
    RemoveArchiveFile(linkPath);
    // An entry left without its ".link" is tolerated elsewhere: breakArchiveLinked does not choose
    // it as the new base, and relinkShare logs it and leaves it alone.
    updateArchiveLinkedFile(linkedPath, shareDirectory, kLinkedFileRemove);
}

// With a session nothing on disk changes here: the ".link" to delete and the list entry to remove
// are only recorded, and take effect when the session is committed. Without one both changes are
// made at once. kArchiveNothingDone means there was no ".link" at all.
int CSCMArchiveObjMgr::removeArchiveLinkFiles(const CKRString& shareDirectory, const CKRString& fileName,
                                              CSCMArchiveObjMgrCommitSession* session)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    if (fileName.IsEmpty())
        return kArchiveOK;
    const CKRString linkPath = siblingPath(shareDirectory, fileName, krstrLINK_SUFFIX());
    if (!kr_access(linkPath, 'f', nullptr))
        return kArchiveNothingDone;
    m_linkTarget.Empty();
    if (verifyArchiveLinkFile(shareDirectory, fileName, 0, 0) == kArchiveOK && !m_linkTarget.IsEmpty()) {
        const CKRString base = m_linkTarget;
        m_linkTarget.Empty();
        // createArchiveLinkFiles registers a share with its final base, so the list to change is
        // the one beside the resolved base, even when the ".link" is reached through a chain.
        const CKRString linkedPath = siblingPath(base, fileName, krstrLINKED_SUFFIX());
        if (session != nullptr) {
            // The commit checks the directories of what it deletes and changes.
            session->AddPendingFileDelete(linkPath);
            session->AddPendingLinkedFileUpdate(linkedPath, shareDirectory, kLinkedFileRemove, linkPath);
        } else if (refuseShareWrite({shareDirectory, base}, "CSCMArchiveObjMgr::removeArchiveLinkFiles",
                                    kArchiveLinkNotWritten) != kArchiveOK) {
            return kArchiveLinkNotWritten;
        } else {
            unlinkShare(linkPath, linkedPath, shareDirectory);
        }
    }
    m_linkTarget.Empty();
    return kArchiveOK;
}

void CSCMArchiveObjMgr::relinkShare(const CKRString& entry, const CKRString& newBase, const CKRString& oldLinkedPath,
                                    const CKRString& fileName)
{
    const CKRString linkPath = siblingPath(entry, fileName, krstrLINK_SUFFIX());
    // An empty newBase comes from breakArchiveLinked when no share could take over. The entry is
    // then only logged, and both its ".link" and the old list stay as they are.
    if (newBase.IsEmpty() || !IsStoredArchiveDirectory(entry) || !kr_access(linkPath, 'f', nullptr)) {
        LogArchiveMessage(3, 0, "CSCMArchiveObjMgr::breakArchiveLink - .linked file has invalid entry: [%s] - [%s]",
                          oldLinkedPath.GetSafeStringPtr(), entry.GetSafeStringPtr());
        return;
    }
    // Listed by the new base first, then pointed at it in one step, then
    // dropped from the old base's list.
    const CKRString newLinkedPath = siblingPath(newBase, fileName, krstrLINKED_SUFFIX());
    // Stopping at the first failure keeps the entry in the old base's list, so a share that still
    // points to the old base remains known there.
    if (updateArchiveLinkedFile(newLinkedPath, entry, kLinkedFileAdd) != kArchiveOK ||
        writeLinkFile(linkPath, newBase) != kArchiveOK)
        return;
    updateArchiveLinkedFile(oldLinkedPath, entry, kLinkedFileRemove);
}

// Copies the segments, then the info file, then the data file, and returns the first failure.
// Parts copied before a failure stay in the target directory, but without a data file there they
// do not stop the share from resolving to its base.
int CSCMArchiveObjMgr::copyArchivedFile(const CKRString& sourceDirectory, const CKRString& targetDirectory,
                                        const CKRString& fileName)
{
    CKRString source = siblingPath(sourceDirectory, fileName, CKRString());
    CKRString target = siblingPath(targetDirectory, fileName, CKRString());
    source.ReplaceChar('\\', '/');
    target.ReplaceChar('\\', '/');
    if (!kr_isfile(source, 'r')) {
        LogArchiveMessage(1, kArchiveCopySourceUnopenable, "CSCMArchiveObj::copyFile - Could not open source file - %s : %s",
                          source.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveCopySourceUnopenable;
    }
    // The data file comes last: until it is there, a share still reads its
    // base.
    for (unsigned int segment = 1; kr_isfile(ArchiveSegmentPath(source, segment), 'r'); ++segment) {
        // Segments are numbered from 1 and the first missing number ends the loop: with segments 1
        // and 2 present, two are copied and the test for 3 stops it.
        const int copied = copyOneArchiveFile(ArchiveSegmentPath(source, segment), ArchiveSegmentPath(target, segment));
        if (copied != kArchiveOK)
            return copied;
    }
    CKRString sourceInfo = source;
    sourceInfo += krstrINFO_SUFFIX();
    CKRString targetInfo = target;
    targetInfo += krstrINFO_SUFFIX();
    const int info = copyOneArchiveFile(sourceInfo, targetInfo);
    return info != kArchiveOK ? info : copyOneArchiveFile(source, target);
}

int CSCMArchiveObjMgr::copyOneArchiveFile(const CKRString& source, const CKRString& target)
{
    // The copy is built under a temporary name beside the target and only then installed, so a
    // copy that fails part way never shows under the real name. Both failure paths below remove
    // the temporary file.
    CKRString prepared = target;
    prepared += ".XXXXXX";
    if (!kr_mktemp(prepared)) {
        LogArchiveMessage(1, kArchiveCopyTargetUnopenable, "CSCMArchiveObj::copyFile - Could not open destination file - %s : %s",
                          prepared.GetSafeStringPtr(), ArchiveErrorText(errno));
        return kArchiveCopyTargetUnopenable;
    }
    const int copied = m_infoFile->copyFile(source, prepared, nullptr, nullptr);
    if (copied != kArchiveOK) {
        RemoveArchiveFile(prepared);
        return copied;
    }
    CKRString reason;
    // The prepared file is made read-only before it takes the target's name, while an existing
    // target is made writable so that it can be replaced.
    SetArchiveFileMode(prepared, kArchiveModeReadOnly);
    SetArchiveFileMode(target, kArchiveModeWritable);
    const bool installed = InstallArchiveFile(prepared, target, CKRString(), reason);
    SetArchiveFileMode(target, kArchiveModeReadOnly);
    if (installed)
        return kArchiveOK;
    RemoveArchiveFile(prepared);
    LogArchiveMessage(1, kArchiveCopyWriteError, "CSCMArchiveObj::copyFile - Could not write destination file - %s : %s",
                      target.GetSafeStringPtr(), reason.GetSafeStringPtr());
    return kArchiveCopyWriteError;
}

// Makes an independent copy: no ".link" or ".linked" file is read or written. Only the target
// directory is checked for a waiting merge, as the source is just read.
int CSCMArchiveObjMgr::duplicateArchiveFiles(const CKRString& sourceDirectory, const CKRString& targetDirectory,
                                             const CKRString& fileName)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    if (refuseShareWrite({targetDirectory}, "CSCMArchiveObjMgr::duplicateArchiveFiles", kArchiveCopyWriteError) !=
        kArchiveOK)
        return kArchiveCopyWriteError;
    return copyArchivedFile(sourceDirectory, targetDirectory, fileName);
}

// Gives the share its own copy of the base's files and then drops its link. With relinkOthers the
// remaining shares move to it as well: if /a lists /b and /c, breaking /b leaves /c listed by and
// linked to /b, and /a's list file is removed with its last entry. Without it they stay with /a.
int CSCMArchiveObjMgr::breakArchiveLink(const CKRString& shareDirectory, const CKRString& fileName, bool relinkOthers)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    m_linkTarget.Empty();
    verifyArchiveLinkFile(shareDirectory, fileName, 0, 0);
    const CKRString base = m_linkTarget;
    m_linkTarget.Empty();
    // The return code of the resolve is not used. An empty target covers both a file that is no
    // share and a ".link" that could not be read.
    if (base.IsEmpty())
        return kArchiveNotALink;
    const CKRString linkedPath = siblingPath(base, fileName, krstrLINKED_SUFFIX());
    // Every directory the break writes: the share's (the copy, its ".link"),
    // the base's (its list) and, when they are relinked, the other shares'.
    std::vector<CKRString> written{shareDirectory, base};
    if (relinkOthers) {
        CKRStringList others;
        readArchiveLinkedFile(linkedPath, others);
        for (const CKRString& other : StoredDirectories(others))
            written.push_back(other);
    }
    if (refuseShareWrite(written, "CSCMArchiveObjMgr::breakArchiveLink", kArchiveLinkNotWritten) != kArchiveOK)
        return kArchiveLinkNotWritten;
    // The copy must be complete before the link goes. If it fails, the ".link" and the list entry
    // are still in place and the file remains a share.
    const int copied = copyArchivedFile(base, shareDirectory, fileName);
    if (copied != kArchiveOK)
        return copied;
    unlinkShare(siblingPath(shareDirectory, fileName, krstrLINK_SUFFIX()), linkedPath,
                shareDirectory);
    if (relinkOthers) {
        CKRStringList others;
        // Read again because unlinkShare has just taken this share out of the list on disk; the
        // earlier copy still named it, and the loop would try to relink it to itself. Failures of
        // single relinks are not returned.
        readArchiveLinkedFile(linkedPath, others);
        for (unsigned int i = 1; i <= others.GetCount(); ++i)
            relinkShare(*others.GetStringAt(i), shareDirectory, linkedPath, fileName);
    }
    return kArchiveOK;
}

// Frees the base of its shares: the first usable share gets a copy of the files and becomes the
// base of the others. With the list /b, /c, where both have a ".link", /b receives the copy and /c
// is pointed at /b. The base's own data is not deleted here.
int CSCMArchiveObjMgr::breakArchiveLinked(const CKRString& baseDirectory, const CKRString& fileName)
{
    if (!usable())
        return kArchiveNoDatabaseDirectory;
    const CKRString linkedPath = siblingPath(baseDirectory, fileName, krstrLINKED_SUFFIX());
    CKRStringList shares;
    const int read = readArchiveLinkedFile(linkedPath, shares);
    if (read != kArchiveOK)
        return read;
    if (shares.GetCount() == 0)
        return kArchiveNotALink;
    // The base's list and every share's directory may be written.
    std::vector<CKRString> written = StoredDirectories(shares);
    written.push_back(baseDirectory);
    if (refuseShareWrite(written, "CSCMArchiveObjMgr::breakArchiveLinked", kArchiveLinkNotWritten) != kArchiveOK)
        return kArchiveLinkNotWritten;
    // The new base: the first share whose ".link" is there.
    unsigned int chosen = 0;
    // Indexes start at 1, so 0 can stand for "none found yet" and also ends the loop at the first
    // match.
    for (unsigned int i = 1; chosen == 0 && i <= shares.GetCount(); ++i) {
        const CKRString& entry = *shares.GetStringAt(i);
        if (IsStoredArchiveDirectory(entry) &&
            kr_isfile(siblingPath(entry, fileName, krstrLINK_SUFFIX()), 'r'))
            chosen = i;
    }
    if (chosen != 0) {
        const CKRString newBase = *shares.GetStringAt(chosen);
        const int copied = copyArchivedFile(baseDirectory, newBase, fileName);
        if (copied != kArchiveOK)
            return copied;
        // This changes the list on disk only. The list in memory keeps all its entries, so the
        // chosen index stays valid in the loop below.
        unlinkShare(siblingPath(newBase, fileName, krstrLINK_SUFFIX()), linkedPath, newBase);
    }
    for (unsigned int i = 1; i <= shares.GetCount(); ++i) {
        // When no share was chosen this is true for every entry, and relinkShare gets an empty new
        // base: each entry is logged, nothing is changed and the result is still kArchiveOK.
        if (i != chosen)
            relinkShare(*shares.GetStringAt(i), chosen != 0 ? *shares.GetStringAt(chosen) : CKRString(), linkedPath,
                        fileName);
    }
    return kArchiveOK;
}
