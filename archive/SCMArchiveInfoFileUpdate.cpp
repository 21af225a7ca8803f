// CSCMArchiveInfoFile: changes to the headers of stored revisions: a new
// action group (action, label, comment) on a revision, labels deleted or
// moved, the file type of every revision, a revision's header removed, and
// the data offsets brought in line after a removal from the data file.
// Each rewrite builds the new content in the ".work" copy and puts it in
// place through the commit, which keeps the old file as the backup.
#include "SCMArchiveInfoFile.h"

#include "AdvDynamicArray.h"
#include "ArchiveFileUtil.h"
#include "ArchiveHeaderEdit.h"
#include "ArchiveHeaderWriter.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"

#include <cerrno>
#include <functional>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr unsigned int kLongestWorkName = 255;
// HeaderNumber asks the window to hold this many bytes from the start of a value before it parses
// the number there.
constexpr unsigned int kValueLookahead = 4096;
CKRString Decoded(const char* bytes, size_t length, bool latin1)
{
    CKRString text;
    if (latin1)
        text.SetFromLatin1(bytes, static_cast<unsigned int>(length));
    else
        text = CKRString(CKRString::kConstructUTF8, bytes, static_cast<unsigned int>(length));
    return text;
}

// The "%u" value after key in block's header; false without one.
bool HeaderNumber(CArchiveRecordWalker& walker, CArchiveScanWindow& window, const SArchiveBlock& block, const char* key,
                  uint32_t& value)
{
    uint64_t offset = 0;
    if (!walker.FindInHeader(block, key, static_cast<unsigned int>(strlen(key)), offset))
        return false;
    window.Ensure(offset, kValueLookahead);
    return ParseUnsignedText(window.At(offset), window.Held(offset), value);
}

// A null array and an index without an item both give 0, which syncVersionOffsetsWithDataFileInfo
// takes as "no value", so a short or missing array changes nothing.
uint32_t ArrayValue(CAdvDynamicArray* array, unsigned int index)
{
    uint32_t value = 0;
    if (array != nullptr && !array->FetchItemAt(index, &value))
        value = 0;
    return value;
}

}  // namespace

// The add and delete calls write nothing themselves: they store a value and set a mask bit (1
// action, 2 label, 4 comment, 16 file type) for updateInformation to act on. The group written
// there also takes m_author and m_actionDate, so these have to be set before it runs.
int CSCMArchiveInfoFile::addAction(int action)
{
    m_updateMask |= 1;
    m_action = action;
    return kArchiveOK;
}

int CSCMArchiveInfoFile::addLabel(const CKRString& label)
{
    m_updateMask |= 2;
    setLabel(label);
    makeLabelSafeForParser();
    return kArchiveOK;
}

int CSCMArchiveInfoFile::addComment(const CKRString& comment)
{
    m_updateMask |= 4;
    setComment(comment);
    makeCommentSafeForParser();
    return kArchiveOK;
}

// Has its own mask but shares m_label with addLabel, so the later of the two calls decides the
// label. With both masks set, updateInformation carries out the deletion alone and leaves
// m_updateMask for a further call.
int CSCMArchiveInfoFile::deleteLabel(const CKRString& label)
{
    m_deleteMask |= 2;
    setLabel(label);
    return kArchiveOK;
}

int CSCMArchiveInfoFile::updateFileType(int type)
{
    m_updateMask |= 16;
    m_fileType = type;
    return kArchiveOK;
}

// The order matters: setWorkCopyName derives its name from m_infoPath, so the info file name has
// to be set first.
void CSCMArchiveInfoFile::setUpdateNames(const CKRString& name, const CKRString& directory)
{
    updateArchFileName(name, directory);
    updateInfoFileName(name, directory);
    setWorkCopyName();
}

void CSCMArchiveInfoFile::setWorkCopyName()
{
    m_workFile = m_infoPath;
    m_workFile += ".work";
    m_workFile.TruncateAfterByte(kLongestWorkName);
}

int CSCMArchiveInfoFile::readForUpdate(const char* operation, std::string& bytes)
{
    int error = 0;
    if (ReadWholeArchiveFile(m_infoPath, bytes, error))
        return kArchiveOK;
    LogArchiveMessage(1, kArchiveSourceUnopenable, "CSCMArchiveInfoFile::%s - Could not open source file %s - error = %d - %s",
                      operation, m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
    return kArchiveSourceUnopenable;
}

// The name is built again here because an earlier commit empties m_workFile. It is emptied after
// success and when the copy cannot be made or written, so that it does not go on naming a file
// that is gone.
int CSCMArchiveInfoFile::commitUpdate(const char* operation, const std::string& bytes)
{
    setWorkCopyName();
    CKRFile work(m_workFile);
    if (!CreateArchiveWorkFile(work)) {
        const int error = errno;
        LogArchiveMessage(1, kArchiveWorkUnopenable, "CSCMArchiveInfoFile::%s - Could not open working file %s - error = %d - %s",
                          operation, m_workFile.GetSafeStringPtr(), error, ArchiveErrorText(error));
        m_workFile.Empty();
        return kArchiveWorkUnopenable;
    }
    const unsigned int length = static_cast<unsigned int>(bytes.size());
    const bool written = work.Write(bytes.data(), length) == static_cast<int>(length);
    // Saved before Close, which may set errno itself, so that the log shows the error of the
    // write.
    const int error = errno;
    work.Close();
    if (!written) {
        LogArchiveMessage(1, kArchiveWorkWriteError, "CSCMArchiveInfoFile::%s - Error writing to working file %s - error = %d - %s",
                          operation, m_workFile.GetSafeStringPtr(), error, ArchiveErrorText(error));
        RemoveArchiveFile(m_workFile);
        m_workFile.Empty();
        return kArchiveWorkWriteError;
    }
    // If the swap fails, revertRevision is called to undo the attempt. The backup is dropped only
    // once the new file is in place.
    if (commitRevision() != kArchiveOK) {
        revertRevision();
        return kArchiveCommitFailed;
    }
    removeBackupFile();
    m_workFile.Empty();
    return kArchiveOK;
}

// Makes one kind of change per call, in this order of preference: a marked deletion, the file
// type, a new action group on the revision of getRevisionNum. With moveLabel false, a label that a
// revision already carries is refused; with true it is first taken off its old revisions. The
// marks stay set when a check before the write fails, so the call can be repeated.
int CSCMArchiveInfoFile::updateInformation(const CKRString& name, const CKRString& directory, bool moveLabel)
{
    try {
        setUpdateNames(name, directory);
        if (m_deleteMask != 0) {
            // A deletion is applied once; the mark does not outlive it.
            const int deleted = deleteFields(name, directory);
            if (deleted == kArchiveOK)
                m_deleteMask = 0;
            return deleted;
        }
        if (m_updateMask == 0)
            return kArchiveNothingMarked;
        // Kept apart while the lookup runs and put back into m_label after it, so the later steps
        // use the marked label whatever the lookup leaves in the member.
        const CKRString label = m_label;
        const bool moving = (m_updateMask & 2) != 0 && moveLabel;
        if ((m_updateMask & 2) != 0 && !moveLabel) {
            CKRString carrier;
            CKRString date;
            const int found = getLabeledVersion(name, directory, label, carrier, &date);
            if (found != kArchiveOK)
                return found;
            if (!carrier.IsEmpty()) {
                // The refusal has two codes. With m_actionDate 45000.5 and this revision 1.4, a
                // carrier 1.2 dated 45000.5 gives kArchiveLabelSameDate; a carrier with another
                // date, or 1.4 itself, gives kArchiveLabelAlreadySet.
                const double when = ParseDoubleText(date.GetSafeStringPtr(), date.GetLength());
                return when == m_actionDate && carrier.Compare(getRevisionNum()) != 0 ? kArchiveLabelSameDate
                                                                                      : kArchiveLabelAlreadySet;
            }
        }
        m_label = label.IsEmpty() ? CKRString(cszNullValue) : label;
        if ((m_updateMask & 16) != 0) {
            // The file type is rewritten alone; the other marks go with it.
            const int updated = updateFileTypeFields(name, directory);
            if (updated == kArchiveOK)
                m_updateMask = 0;
            return updated;
        }

        std::string bytes;
        int error = 0;
        if (!kr_access(m_infoPath, 'f', nullptr) || !ReadWholeArchiveFile(m_infoPath, bytes, error)) {
            error = error != 0 ? error : errno;
            LogArchiveMessage(1, error, "CSCMArchiveInfoFile::updateInformation(1) - Error reading source file %s - error = %d - %s",
                              m_infoPath.GetSafeStringPtr(), error, ArchiveErrorText(error));
            return error;
        }
        // A moved label leaves its old revisions in the same rewrite that
        // puts it on the new one, so it is never on none.
        if (moving) {
            // The deletion compares with m_label, so it has to follow the line that restores the
            // member. An error returns before anything is written.
            const int deleted = deleteLabelLines(bytes);
            if (deleted != kArchiveOK)
                return deleted;
        }
        // Built only now, because deleteLabelLines swaps in a new buffer; a window made earlier
        // would refer to the old bytes and offsets.
        CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        CArchiveRecordWalker walker(window, false);
        SArchiveBlock block;
        bool found = false;
        while (!found && walker.Next(block))
            found = block.revision.Compare(getRevisionNum()) == 0;
        if (!found)
            return kArchiveRevisionNotFound;
        // The new group goes in front of the revision's first action group.
        uint64_t first = UINT64_MAX;
        // The action key has two spellings, so both are looked up and the smaller offset wins.
        // FindInHeader gives the offset of the value: with a key of 10 bytes and its value at 210,
        // the group starts at 200.
        for (const char* key : {cszKeyAction, cszKeyActionLatin1}) {
            uint64_t value = 0;
            if (walker.FindInHeader(block, key, static_cast<unsigned int>(strlen(key)), value))
                first = std::min<uint64_t>(first, value - strlen(key));
        }
        if (first == UINT64_MAX)
            return kArchiveMalformedHeader;
        const size_t at = static_cast<size_t>(first);
        std::string group;
        CArchiveHeaderWriter w(group);
        // The key is cszKeyAction, after which deleteLabelLines reads labels as UTF-8. That scan
        // also relies on the action and its date coming before the label they belong to, so the
        // order of these calls must stay.
        w.Signed(cszKeyAction, m_action);
        w.TextOrNull(cszKeyAuthor, m_author);
        w.Fixed(cszKeyActionDate, m_actionDate);
        // The group is written whole even for a single mark. A label or comment that is not marked
        // goes in as empty text, so that an old value left in the member is not stored.
        w.Label((m_updateMask & 2) != 0 ? m_label : CKRString());
        w.Comment((m_updateMask & 4) != 0 ? m_comment : CKRString());
        // The insertion moves what follows, so window, block and first no longer fit bytes after
        // this line.
        bytes.insert(at, group);
        m_updateMask = 0;
        return commitUpdate("updateInformation", bytes);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::updateInformation", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

// Walks the bytes once and remembers the latest revision, encoding and action date seen, so that a
// label line is judged by the group it stands in. A matching label is overwritten with
// cszDeletedValue and its line stays. Finding no match is not an error.
int CSCMArchiveInfoFile::deleteLabelLines(std::string& bytes) const
{
    // Label lines (at a line start, as written) of every header.
    std::string out;
    out.reserve(bytes.size());
    bool latin1 = false;
    double actionDate = 0;
    CKRString revision;
    size_t copied = 0;
    const std::string headerStart = cszHeaderStartAndVersion;
    for (size_t pos = 0; pos < bytes.size(); ++pos) {
        const char* at = bytes.data() + pos;
        const size_t left = bytes.size() - pos;
        if (BytesBeginWith(at, left, headerStart.data(), headerStart.size())) {
            ScanHeaderToken(at + headerStart.size(), left - headerStart.size(), false, CKRString::kConstructUTF8, revision);
        } else if (BytesBeginWith(at, left, cszKeyActionLatin1, KeyLength(cszKeyActionLatin1))) {
            latin1 = true;
        } else if (BytesBeginWith(at, left, cszKeyAction, KeyLength(cszKeyAction))) {
            latin1 = false;
        } else if (BytesBeginWith(at, left, cszKeyActionDate, KeyLength(cszKeyActionDate))) {
            const size_t value = pos + KeyLength(cszKeyActionDate);
            actionDate = ParseDoubleText(bytes.data() + value, std::min<size_t>(bytes.size() - value, 64));
        } else if (BytesBeginWith(at, left, cszLabelLine, KeyLength(cszLabelLine))) {
            const size_t value = pos + KeyLength(cszLabelLine);
            const size_t length = LabelValueLength(bytes.data() + value, bytes.size() - value);
            const CKRString label = Decoded(bytes.data() + value, length, latin1);
            if (!IsLiveLabel(label) || label.Compare(m_label, true) != 0)
                continue;
            // The same label on another revision with the very same action date stops the work.
            // The edits so far are only in out, so bytes is still whole.
            if (actionDate == m_actionDate && revision.Compare(getRevisionNum()) != 0)
                return kArchiveLabelSameDate;
            // Copies up to the value, writes the deleted mark and skips the old value. With a
            // value at 100 of length 4, copied becomes 104 and pos 103, so the loop goes on at
            // 104, the byte after the value, which may begin the next key.
            out.append(bytes, copied, value - copied);
            out += cszDeletedValue;
            copied = value + length;
            pos = copied - 1;
        }
    }
    out.append(bytes, copied, std::string::npos);
    bytes.swap(out);
    return kArchiveOK;
}

// Common frame for edits of the whole file: load it, let change edit the bytes in memory, commit.
// Nothing is written unless change returns kArchiveOK; another code goes to the caller as it is.
int CSCMArchiveInfoFile::rewriteInfoFile(const CKRString& name, const CKRString& directory, const char* operation,
                                         const std::function<int(std::string&)>& change)
{
    try {
        setUpdateNames(name, directory);
        if (!kr_access(m_infoPath, 'f', nullptr))
            return kArchiveSourceUnopenable;
        std::string bytes;
        int result = readForUpdate(operation, bytes);
        if (result == kArchiveOK)
            result = change(bytes);
        return result == kArchiveOK ? commitUpdate(operation, bytes) : result;
    } catch (...) {
        const std::string where = std::string("CSCMArchiveInfoFile::") + operation;
        LogMessageForException(1, where.c_str(), kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

int CSCMArchiveInfoFile::deleteFields(const CKRString& name, const CKRString& directory)
{
    return rewriteInfoFile(name, directory, "deleteFields", [this](std::string& bytes) { return deleteLabelLines(bytes); });
}

int CSCMArchiveInfoFile::updateFileTypeFields(const CKRString& name, const CKRString& directory)
{
    const char* typeName = ArchiveFileTypeName(m_fileType);
    const std::string value = typeName != nullptr ? typeName : cszNullValue;
    return rewriteInfoFile(name, directory, "updateFileTypeFields", [&value](std::string& bytes) {
        // Edits are collected first and applied after the walk, since changing bytes during it
        // would shift the offsets still in use.
        std::vector<SHeaderValueEdit> edits;
        CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        CollectHeaderValueEdits(window, {cszKeyFileType}, [&](const SArchiveBlock&, const char*, const std::string&, std::string& text) {
            text = value;
            return true;
        }, edits);
        ApplyHeaderValueEdits(bytes, edits);
        return static_cast<int>(kArchiveOK);
    });
}

// Leaves a copy of the file without the revision's header at m_workFile and does not replace the
// info file itself. m_versionOffset and m_versionIndex are set from the header even with
// checkOnly.
int CSCMArchiveInfoFile::removeSpecificRevision(const CKRString& name, const CKRString& directory, bool checkOnly)
{
    try {
        setUpdateNames(name, directory);
        if (!kr_access(m_infoPath, 'f', nullptr))
            return kArchiveSourceUnopenable;
        std::string bytes;
        const int read = readForUpdate("removeSpecificRevision", bytes);
        if (read != kArchiveOK)
            return read;
        const CKRString& revision = getRevisionNum();
        CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        CArchiveRecordWalker walker(window, false);
        SArchiveBlock block;
        SArchiveBlock removed;
        bool found = false;
        // The walk goes on after the match because a later header may still name the revision as
        // its parent, and such a base must stay. Of two headers with the same revision, the first
        // is taken.
        while (walker.Next(block)) {
            uint64_t parent = 0;
            if (walker.FindInHeader(block, cszKeyParentVersion, KeyLength(cszKeyParentVersion), parent)) {
                CKRString base;
                ScanHeaderToken(window.At(parent), window.Held(parent), false, CKRString::kConstructUTF8, base);
                if (base.Compare(revision) == 0)
                    return kArchiveRevisionIsABase;
            }
            if (!found && block.revision.Compare(revision) == 0) {
                found = true;
                removed = block;
            }
        }
        if (!found)
            return kArchiveRevisionNotFound;
        uint32_t offset = 0;
        uint32_t index = 0;
        // headerEnd is tested here because kNone would give a meaningless end in the sum below. An
        // offset is required, while a header without an index counts as index 0.
        if (removed.headerEnd == SArchiveBlock::kNone ||
            !HeaderNumber(walker, window, removed, cszKeyVersionOffset, offset))
            return kArchiveMalformedHeader;
        HeaderNumber(walker, window, removed, cszKeyVersionIndex, index);
        m_versionOffset = offset;
        m_versionIndex = index;
        if (checkOnly)
            return kArchiveOK;
        // The closing marker line goes too, so its length is added: with start 200, headerEnd 450
        // and a marker line of 30 bytes, 280 bytes would be erased.
        const size_t end = static_cast<size_t>(removed.headerEnd + kMarkerLineLength);
        bytes.erase(static_cast<size_t>(removed.start), end - static_cast<size_t>(removed.start));
        return writeRemovalCopy("removeSpecificRevision", bytes);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::removeSpecificRevision", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

// Stops once the copy is written: there is no commit, and m_workFile keeps its name so that the
// copy can be committed later. setUpdateNames must have set that name.
int CSCMArchiveInfoFile::writeRemovalCopy(const char* operation, const std::string& bytes)
{
    CKRFile work(m_workFile);
    if (!CreateArchiveWorkFile(work)) {
        const int error = errno;
        LogArchiveMessage(1, kArchiveWorkUnopenable, "CSCMArchiveInfoFile::%s - Could not open working file %s - error = %d - %s",
                          operation, m_workFile.GetSafeStringPtr(), error, ArchiveErrorText(error));
        return kArchiveWorkUnopenable;
    }
    const unsigned int length = static_cast<unsigned int>(bytes.size());
    const bool written = work.Write(bytes.data(), length) == static_cast<int>(length);
    work.Close();
    if (!written) {
        RemoveArchiveFile(m_workFile);
        return kArchiveWorkWriteError;
    }
    return kArchiveOK;
}

namespace {

// One header of an info file, as a removal of several revisions sees it.
struct SRemovableHeader
{
    uint64_t start = 0;       // its opening marker line
    uint64_t end = 0;         // just after its closing marker line
    std::string revision;
    std::string parent;
    uint32_t segment = 0;     // its "Version Index"
    bool hasOffset = false;   // it has a "Version Offset"
    bool removed = false;
};

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

}  // namespace

// Does several removals with one read and one write. Revisions that are unknown, already gone or
// still a parent are skipped without a message. The order of tried counts: with 1.3 based on 1.2,
// trying 1.3 and then 1.2 removes both, while 1.2 and then 1.3 removes 1.3 alone.
int CSCMArchiveInfoFile::removeSpecificRevisions(const CKRString& name, const CKRString& directory,
                                                 const CKRStringList& tried, CKRStringList& removed,
                                                 CKRStringList& elsewhere)
{
    removed.EmptyListAndDeleteContents();
    elsewhere.EmptyListAndDeleteContents();
    try {
        setUpdateNames(name, directory);
        if (!kr_access(m_infoPath, 'f', nullptr))
            return kArchiveSourceUnopenable;
        std::string bytes;
        const int read = readForUpdate("removeSpecificRevisions", bytes);
        if (read != kArchiveOK)
            return read;
        CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
        CArchiveRecordWalker walker(window, false);
        std::vector<SRemovableHeader> headers;
        std::unordered_map<std::string, size_t> firstByRevision;  // the header a removal of the revision takes
        std::unordered_map<std::string, unsigned int> children;   // headers naming a revision as their parent
        SArchiveBlock block;
        while (walker.Next(block)) {
            SRemovableHeader header;
            header.start = block.start;
            // A header without a closing marker keeps kNone as its end. Its hasOffset is false as
            // well, so it never gets as far as being cut out.
            header.end = block.headerEnd == SArchiveBlock::kNone ? SArchiveBlock::kNone : block.headerEnd + kMarkerLineLength;
            header.revision = Bytes(block.revision);
            uint64_t parent = 0;
            if (walker.FindInHeader(block, cszKeyParentVersion, KeyLength(cszKeyParentVersion), parent)) {
                CKRString base;
                ScanHeaderToken(window.At(parent), window.Held(parent), false, CKRString::kConstructUTF8, base);
                header.parent = Bytes(base);
                ++children[header.parent];
            }
            uint32_t offset = 0;
            header.hasOffset = block.headerEnd != SArchiveBlock::kNone &&
                               HeaderNumber(walker, window, block, cszKeyVersionOffset, offset);
            HeaderNumber(walker, window, block, cszKeyVersionIndex, header.segment);
            // emplace leaves an existing entry alone, so the first of several headers with the
            // same revision is kept.
            firstByRevision.emplace(header.revision, headers.size());
            headers.push_back(std::move(header));
        }
        // Each revision in turn, as one removal after another would see the
        // file: a header that goes no longer names its parent.
        bool segmentChosen = false;
        uint32_t segment = 0;
        for (unsigned int i = 1; i <= tried.GetCount(); ++i) {
            const std::string revision = Bytes(*tried.GetStringAt(i));
            const auto found = firstByRevision.find(revision);
            if (found == firstByRevision.end() || headers[found->second].removed || children[revision] != 0)
                continue;
            SRemovableHeader& header = headers[found->second];
            // The first removal fixes the segment for the whole call. A revision in another
            // segment is reported but stays, so its parent still has a child and cannot go in this
            // call either.
            if (segmentChosen && header.segment != segment) {
                elsewhere.AddStringToList(*tried.GetStringAt(i));
                continue;
            }
            if (!header.hasOffset)
                return kArchiveMalformedHeader;
            segmentChosen = true;
            segment = header.segment;
            header.removed = true;
            // Lowering the count is what lets the parent itself be removed later in the loop.
            if (!header.parent.empty())
                --children[header.parent];
            removed.AddStringToList(*tried.GetStringAt(i));
            // A later duplicate of the revision is what the next removal of it would take.
            for (size_t next = found->second + 1; next < headers.size(); ++next) {
                // Without a later duplicate the map still points to the removed header, so trying
                // the revision again skips it.
                if (headers[next].revision == revision) {
                    found->second = next;
                    break;
                }
            }
        }
        // No copy is written in this case, though the result is the same as after a removal; the
        // caller tells the two apart by the count in removed.
        if (removed.GetCount() == 0)
            return kArchiveOK;
        m_versionIndex = segment;
        std::string kept;
        kept.reserve(bytes.size());
        uint64_t copied = 0;
        // The headers are in file order, so each gap can be copied up to the next cut. With cuts
        // from 200 to 300 and 500 to 600, kept gets 0 to 200, 300 to 500 and the rest from 600.
        for (const SRemovableHeader& header : headers) {
            if (!header.removed)
                continue;
            kept.append(bytes, static_cast<size_t>(copied), static_cast<size_t>(header.start - copied));
            copied = header.end;
        }
        kept.append(bytes, static_cast<size_t>(copied), std::string::npos);
        return writeRemovalCopy("removeSpecificRevisions", kept);
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::removeSpecificRevisions", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

// Values are matched by position: the index of a revision in the list picks the item in each
// array. A null deltaSizes or deltaCRCs leaves that key out of the search.
int CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo(const CKRString& path, CKRStringList* revisions,
                                                            CAdvDynamicArray* offsets, CAdvDynamicArray*,
                                                            bool checkOnly, CAdvDynamicArray* deltaSizes,
                                                            CAdvDynamicArray* deltaCRCs)
{
    try {
        std::vector<const char*> keys = {cszKeyVersionOffset};
        if (deltaSizes != nullptr)
            keys.push_back(cszKeyDeltaSize);
        if (deltaCRCs != nullptr)
            keys.push_back(cszKeyDeltaCRC);
        const auto choose = [&](const SArchiveBlock& block, const char* key, const std::string& old, std::string& text) {
            unsigned int index = 0;
            if (revisions == nullptr || !revisions->IsStringInList(block.revision, false, &index))
                return false;
            // Keys are compared by address, not by text, so key has to be one of the very pointers
            // placed in keys.
            CAdvDynamicArray* values = key == cszKeyVersionOffset ? offsets : key == cszKeyDeltaSize ? deltaSizes : deltaCRCs;
            const uint32_t wanted = ArrayValue(values, index);
            uint32_t stored = 0;
            // Only a known value is changed: stored 5000 and wanted 4200 gives 4200, but a stored
            // 0, a wanted 0 or text that is not a number stays as it is.
            if (!ParseUnsignedText(old.data(), old.size(), stored) || stored == 0 || wanted == 0 || stored == wanted)
                return false;
            text.clear();
            AppendUnsignedText(text, wanted);
            return true;
        };
        return EditHeaderValuesInFile(path, keys, choose, checkOnly, "CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo");
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveInfoFile::syncVersionOffsetsWithDataFileInfo", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

int CSCMArchiveInfoFile::prepareCopyForChanges(const CKRString& name, const CKRString& directory)
{
    setUpdateNames(name, directory);
    // Passed as a local copy, so m_workFile keeps the name set above whatever the call does with
    // its argument.
    CKRString work = m_workFile;
    bool found = false;
    CopyInfoFileAndDeleteLabelIfExists(m_infoPath, work, CKRString(), found);
    return kArchiveOK;
}
