// CSCMArchiveInfoFile: saving a new revision's header, the choice of its
// number and of the data file segment for its delta, and the copy of the
// info file that takes a label off every older revision.
#include "SCMArchiveInfoFile.h"

#include "ArchiveFileUtil.h"
#include "ArchiveHeaderWriter.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "KRStringList.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

// A segment is filled only while its size plus the new delta stays below this.
constexpr uint64_t kSegmentLimit = 0x20000000;

bool IsInList(const CKRStringList* list, const CKRString& text)
{
    // A null list counts as empty; the version list is deleted and set to null after a read error.
    return list != nullptr && list->IsStringInList(text, false);
}

// The decimal number of text, or fallback when it holds none below 2^31.
uint32_t PositiveNumber(const char* bytes, size_t length, uint32_t fallback)
{
    // Zero and negative results also give the fallback, so a caller passing 1 never gets a number
    // below 1.
    const int32_t value = ParseLongText(bytes, length);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

}  // namespace

// Picks the first free number after m_revisionNum and stores it in m_newRevisionNum. Flag 1 asks
// for a branch instead of the next number in line, and flag 2 makes the new number the parent as
// well. A candidate must be absent both from the info file's versions and from m_recordedVersions,
// so the version list has to be loaded before this runs.
const CKRString& CSCMArchiveInfoFile::calcNewVersionNumber(int flags)
{
    // The first revision of a file takes its number as given; neither flag is looked at.
    if (m_parentRevisionNum.Compare(cszFirstParent) == 0) {
        m_newRevisionNum = m_revisionNum;
        return m_newRevisionNum;
    }
    const std::string revision(m_revisionNum.GetSafeStringPtr(), m_revisionNum.GetLength());
    CKRString candidate;
    if ((flags & 1) == 0) {
        // Only the part after the last dot is counted up: "1.5" splits into "1." and "5" and gives
        // "1.6", or "1.7" when "1.6" is taken. Without a dot the whole text is the number, so "7"
        // gives "8".
        const size_t dot = revision.rfind('.');
        const std::string prefix = dot == std::string::npos ? std::string() : revision.substr(0, dot + 1);
        const std::string last = dot == std::string::npos ? revision : revision.substr(dot + 1);
        // The sum is made in 64 bits, so counting on from the largest 31-bit value does not wrap.
        // A last part that is no positive number counts as 0 and the search starts at 1.
        uint64_t number = static_cast<uint64_t>(PositiveNumber(last.data(), last.size(), 0)) + 1;
        do {
            candidate = CKRString(CKRString::kConstructUTF8, prefix.data(), static_cast<unsigned int>(prefix.size()));
            candidate += CKRString::fromUInt64(number++);
        } while (IsInList(m_versions, candidate) || m_recordedVersions.IsStringInList(candidate, false));
    } else {
        uint32_t branch = PositiveNumber(m_nextBranchNum.GetSafeStringPtr(), m_nextBranchNum.GetLength(), 1);
        for (;; ++branch) {
            candidate = m_revisionNum;
            candidate += ".";
            candidate += branch;
            candidate += ".1";
            if (!IsInList(m_versions, candidate) && !m_recordedVersions.IsStringInList(candidate, false))
                break;
        }
        // Keeps the branch actually used, which may be higher than the suggestion.
        m_nextBranchNum = CKRString::fromUInt(branch);
    }
    m_newRevisionNum = candidate;
    if ((flags & 2) != 0)
        m_parentRevisionNum = m_newRevisionNum;
    return m_newRevisionNum;
}

// Chooses the numbered segment that receives the delta once the plain data file has no room, and
// points m_dataPath at it. Offset is where the delta will begin in that segment, index the
// segment's number; index 0 is left to the plain data file.
void CSCMArchiveInfoFile::updateArchFileNameForIndexedStorage(unsigned int deltaLength, unsigned int& offset,
                                                              unsigned int& index)
{
    // Segments are numbered from 1 without gaps, so the first number with no readable file ends
    // the search.
    unsigned int last = 0;
    while (kr_isfile(ArchiveSegmentPath(m_dataFilePath, last + 1), 'r'))
        ++last;
    if (last == 0) {
        m_dataPath = ArchiveSegmentPath(m_dataFilePath, 1);
        index = 1;
        offset = 0;
        return;
    }
    struct stat status {};
    const CKRString lastPath = ArchiveSegmentPath(m_dataFilePath, last);
    if (kr_stat(lastPath, &status) != 0)
        return;
    // The limit is 536,870,912 bytes. A last segment of 536,870,000 bytes fits a delta of 900 but
    // not one of 1,000, which starts the next segment at offset 0. A delta larger than the limit
    // still gets a segment of its own.
    if (static_cast<uint64_t>(status.st_size) + deltaLength >= kSegmentLimit) {
        m_dataPath = ArchiveSegmentPath(m_dataFilePath, last + 1);
        index = last + 1;
        offset = 0;
    } else {
        m_dataPath = lastPath;
        index = last;
        // The cast loses nothing, since the size was just found to be below the limit.
        offset = static_cast<unsigned int>(status.st_size);
    }
}

// Builds the whole addition in memory and writes it with one call at the end of the file. The
// mirror receives the same bytes only after the file took them all, so it does not run ahead of
// the file.
int CSCMArchiveInfoFile::appendNewHeader(CKRFile& file, bool newFile, CKRFile* mirror)
{
    std::string text;
    // The format version and original name stand once, at the head of the file, before the first
    // revision's block.
    if (newFile) {
        text += cszKeySCMVersion;
        text += cszArchiveFormatVersion;
        text += '\n';
        CArchiveHeaderWriter(text).OriginalName(m_originalName);
    }
    // The number is settled before the block is built, and the call may also change the parent
    // revision.
    calcNewVersionNumber(m_newVersionFlags);
    appendHeaderBlock(text);
    file.SeekToEnd(0);
    const unsigned int length = static_cast<unsigned int>(text.size());
    if (file.Write(text.data(), length) != static_cast<int>(length))
        return kArchiveWorkWriteError;
    if (mirror != nullptr)
        mirror->Write(text.data(), length);
    return kArchiveOK;
}

// Prepares a save without putting it in force: it places the delta, then writes the new header to
// a work file that commitRevision installs, or onto the pending copy itself when inPlace allows
// it. On success m_workFile and m_appendedFrom tell commitRevision and revertRevision which of the
// two happened. The delta is only measured and checksummed here; its place is left in
// m_versionOffset and m_versionIndex.
int CSCMArchiveInfoFile::saveRevision(const CKRString& name, const CKRString& directory, CKRFile& delta, bool inPlace,
                                      SArchiveHeldFile* heldInfo, const SArchiveHeldFile* heldData)
{
    // Reset first, so that an earlier append in place cannot steer the commit or undo of this
    // save.
    m_appendedFrom = -1;
    try {
        updateInfoFileName(name, directory);
        // Also ensures there is a list for heldInfo to fill, as it is passed by reference. When
        // heldInfo cannot supply the revisions they are read from disk, and a missing info file
        // simply leaves the list empty.
        resetVersionList();
        if (heldInfo == nullptr || !heldInfo->ListRevisions(m_infoPath, false, *m_versions))
            getAvailableRevisions(name, directory);
        updateArchFileName(name, directory);
        const unsigned int deltaLength = delta.GetLength();
        unsigned int offset = 0;
        unsigned int index = 0;
        struct stat status {};
        const struct stat* data = heldData != nullptr ? heldData->CheckedStatus(m_dataPath) : nullptr;
        // With no data file yet, offset and index stay 0 and the delta begins the plain data file.
        if (data != nullptr || kr_stat(m_dataPath, &status) == 0) {
            if (data != nullptr)
                status = *data;
            offset = static_cast<unsigned int>(status.st_size);
            if (static_cast<uint64_t>(status.st_size) + deltaLength >= kSegmentLimit)
                updateArchFileNameForIndexedStorage(deltaLength, offset, index);
        }
        m_deltaSize = deltaLength;
        setDeltaCRC(delta);
        m_versionOffset = offset;
        m_versionIndex = index;

        updateInfoFileName(name, directory);
        bool labelFound = false;
        CKRFile file(m_infoPath);
        // A save without a label holds the null label value, which no
        // label line of the file can match: nothing to rewrite either.
        const bool labelToMove = !m_label.IsEmpty() && m_label.Compare(cszNullValue) != 0;
        struct stat pending {};
        CKRFile* mirror = nullptr;  // heldInfo's bytes, kept in step with an append in place
        // A label to move rules this path out, because taking it off older revisions means
        // rewriting lines in the middle of the file.
        if (inPlace && !labelToMove && IsSoleRegularFile(m_infoPath, &pending, heldInfo)) {
            // No label line to rewrite: the header goes onto the end of
            // the pending copy itself.
            m_workFile.Empty();
            MakePendingCopyWritable(m_infoPath, pending);
            if (!file.OpenReadWrite()) {
                const int error = errno;
                SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
                LogArchiveMessage(1, kArchiveWorkUnopenable,
                                  "CSCMArchiveInfoFile::saveRevision - Could not open exiting source file %s - error = %d - %s",
                                  m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
                return kArchiveWorkUnopenable;
            }
            // Set only once the file is open. Had the open failed, m_workFile would still be empty
            // and a revert would not delete the pending copy with the headers already in it.
            m_workFile = m_infoPath;
            // The length the look before the open found: the file is this
            // session's pending copy, written under the file's lock.
            m_appendedFrom = static_cast<int64_t>(pending.st_size);
            if (heldInfo != nullptr)
                mirror = heldInfo->AppendingAt(m_infoPath, m_appendedFrom);
        } else if (kr_access(m_infoPath, 'f', nullptr)) {
            m_workFile.Empty();
            // The work name is left empty so that the copy makes one beside the info file, where a
            // rename can reach it without crossing file systems.
            CKRString work;
            if (!CopyInfoFileAndDeleteLabelIfExists(m_infoPath, work, m_label, labelFound))
                return kArchiveSourceUnopenable;
            m_workFile = work;
            SetArchiveFileMode(m_workFile, kArchiveModeWritable);
            file.Initialize(m_workFile);
            if (!file.OpenReadWrite()) {
                // Saved before the cleanup, which may overwrite errno.
                const int error = errno;
                RemoveArchiveFile(m_workFile);
                m_workFile.Empty();
                LogArchiveMessage(1, kArchiveWorkUnopenable,
                                  "CSCMArchiveInfoFile::saveRevision - Could not open exiting source file %s - error = %d - %s",
                                  m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
                return kArchiveWorkUnopenable;
            }
        } else {
            // A new info file is written whole under a work name and
            // appears by the commit's rename, so no reader ever sees it
            // half written.
            m_workFile.Empty();
            CKRString work = m_infoPath;
            work += ".XXXXXX";
            const bool named = kr_mktemp(work);
            if (named)
                file.Initialize(work);
            if (!named || !CreateArchiveWorkFile(file)) {
                const int error = errno;
                if (named)
                    RemoveArchiveFile(work);
                LogArchiveMessage(1, kArchiveSourceUnopenable,
                                  "CSCMArchiveInfoFile::saveRevision - Could not open new source file %s - error = %d - %s",
                                  m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
                return kArchiveSourceUnopenable;
            }
            // Makes calcNewVersionNumber take the revision number as given, so it must precede the
            // header's writing.
            m_parentRevisionNum = cszFirstParent;
            m_workFile = work;
        }

        // In place, the length recorded before the append decides whether the file still needs its
        // opening lines; otherwise the work file's own length does.
        const bool empty = m_appendedFrom >= 0 ? m_appendedFrom == 0 : file.GetLength() == 0;
        const int written = appendNewHeader(file, empty, mirror);
        const int error = errno;
        // The held bytes stay usable only if they received the same append; in every other case
        // they are dropped, since they may no longer match the file.
        if (heldInfo != nullptr && mirror != nullptr)
            heldInfo->Appended(file, written == kArchiveOK);
        else if (heldInfo != nullptr)
            heldInfo->Forget();
        file.Close();
        // A pending copy appended in place stays writable for further saves of the session.
        if (m_appendedFrom < 0)
            SetArchiveFileMode(m_infoPath, kArchiveModeReadOnly);
        if (written != kArchiveOK) {
            LogArchiveMessage(1, kArchiveWorkWriteError,
                              "CSCMArchiveInfoFile::saveRevision - Could not write to source file %s - error = %d - %s",
                              m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
            // In place, m_workFile is the pending copy itself, so deleting it would also lose the
            // headers of earlier saves; the undo goes through revertRevision, which takes the
            // append-in-place route.
            if (m_appendedFrom >= 0)
                revertRevision();
            else
                RemoveArchiveFile(m_workFile);
            m_workFile.Empty();
            return kArchiveWorkWriteError;
        }
        // The label sits on an older revision and may not be moved. This is known only after the
        // copy is made, and as labelFound is set only by that copy, the file removed is a separate
        // one and the info file keeps its label.
        if (labelFound && !m_labelMayMove) {
            RemoveArchiveFile(m_workFile);
            m_workFile.Empty();
            return kArchiveLabelAlreadySet;
        }
        return kArchiveOK;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::saveRevision", kArchiveWorkWriteError, nullptr, nullptr);
        return kArchiveWorkWriteError;
    }
}

// Writes a copy of source to target in which each label line holding label carries the deleted
// value instead, and sets found if there was one. Without a label to look for, the copy is byte
// for byte. An empty target is given a new name made from source; a given one is used as it is.
bool CSCMArchiveInfoFile::CopyInfoFileAndDeleteLabelIfExists(const CKRString& source, CKRString& target,
                                                             const CKRString& label, bool& found)
{
    found = false;
    try {
        std::string bytes;
        int error = 0;
        if (!ReadWholeArchiveFile(source, bytes, error)) {
            LogArchiveMessage(1, error,
                              "CSCMArchiveInfoFile::CopyInfoFileAndDeleteLabelIfExists - Could not open source file %s - error = %d - %s",
                              source.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return false;
        }
        if (target.IsEmpty()) {
            target = source;
            target += ".XXXXXX";
            if (!kr_mktemp(target)) {
                error = errno;
                LogArchiveMessage(1, error,
                                  "CSCMArchiveInfoFile::CopyInfoFileAndDeleteLabelIfExists - Could not open working file %s - error = %d - %s",
                                  target.GetSafeStringPtr(), error, ArchiveErrorText(error));
                return false;
            }
        }
        CKRFile out(target);
        if (!CreateArchiveWorkFile(out)) {
            error = errno;
            LogArchiveMessage(1, error,
                              "CSCMArchiveInfoFile::CopyInfoFileAndDeleteLabelIfExists - Could not open working file %s - error = %d - %s",
                              target.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return false;
        }
        std::string copy;
        const bool searching = !label.IsEmpty() && label.Compare(cszNullValue) != 0;
        if (searching) {
            CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
            // The line is kept and only its value replaced. The text begins and ends with a line
            // feed because the match takes in the one before the key and the one after the value.
            const std::string replacement = std::string("\n") + cszKeyLabels + cszDeletedValue + "\n";
            CKRString::ConstructorType kind = CKRString::kConstructUTF8;
            size_t copied = 0;
            CKRString value;
            for (size_t pos = 0; pos < bytes.size(); ++pos) {
                // The last action line passed tells how the label after it is encoded. Without
                // this, a label with accented letters stored as Latin-1 would not compare equal to
                // the one asked for.
                if (window.Matches(pos, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1)))
                    kind = CKRString::kConstructLatin1;
                else if (window.Matches(pos, cszKeyAction, KeyLength(cszKeyAction)))
                    kind = CKRString::kConstructUTF8;
                // The key counts only at the start of a line, so the same words within a line are
                // left alone.
                if (bytes[pos] != '\n' || !window.Matches(pos + 1, cszKeyLabels, KeyLength(cszKeyLabels)))
                    continue;
                const size_t valueStart = pos + 1 + KeyLength(cszKeyLabels);
                size_t end = valueStart + ScanHeaderToken(bytes.data() + valueStart, bytes.size() - valueStart, true, kind, value);
                if (value.Compare(label, true) != 0)
                    continue;
                // The value's line feed is dropped from the source because the replacement brings
                // its own; otherwise a blank line would appear.
                if (end < bytes.size() && bytes[end] == '\n')
                    ++end;
                // Copies the untouched stretch since the last match. With a match at byte 100
                // whose line ends before byte 131, bytes 0 to 99 are copied, the replacement
                // follows, and the next stretch starts at 131.
                copy.append(bytes, copied, pos - copied);
                copy += replacement;
                copied = end;
                found = true;
                pos = end - 1;
            }
            // Adds what follows the last match, or the whole file when nothing matched.
            copy.append(bytes, copied, std::string::npos);
        }
        const std::string& image = searching ? copy : bytes;
        const bool written = out.Write(image.data(), static_cast<unsigned int>(image.size())) == static_cast<int>(image.size());
        out.Close();
        if (!written) {
            // A partly written copy is removed, so it cannot be taken for a complete one.
            RemoveArchiveFile(target);
            return false;
        }
        return true;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::CopyInfoFileAndDeleteLabelIfExists", 0, nullptr, nullptr);
        return false;
    }
}
