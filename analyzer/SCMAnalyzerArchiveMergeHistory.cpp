#include "SCMAnalyzerArchiveMergeHistory.h"

#include "ArchiveFileUtil.h"
#include "KRFile.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The whole records of one history, in file order, each with the bytes
// that tell two records apart.
struct History
{
    CSCMEventList events;
    CKRStringList owners;
    std::vector<std::string> keys;
    bool whole = false;  // every record up to the closing 0 read
};

// What tells a record from another: its owner, type and members in the
// request-buffer form.
std::string KeyOf(const CKRString& owner, const CSCMEvent& event)
{
    CKRReqBuffer buffer;
    buffer += owner;
    buffer += static_cast<short>(event.m_nEventType);
    event.WriteMembersToReqBuffer(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
}

// Reads the history whose bytes are given from a copy in workDirectory
// (a reader may rewrite a history of an older layout in place), with no
// line of the report: what it finds is reported by the caller. False when
// the copy cannot be made.
bool ReadHistory(const std::string& bytes, const CKRString& workDirectory, History& history)
{
    CKRFile copy{CKRString()};
    if (!copy.CreateTempFile(workDirectory))
        return false;
    const bool written = copy.OpenReadWrite() &&
                         (bytes.empty() || copy.Write(bytes.data(), static_cast<unsigned int>(bytes.size())) ==
                                               static_cast<int>(bytes.size()));
    copy.Close();
    if (written) {
        const KRLogSink report = SetLogSink([](const KRLogRecord&) {});
        history.whole = CRepositoryDatabase::ReadSCMEventListForFileFromFile(
            copy.GetFileName(), CKRString(), false, history.events, true, 0, &history.owners, SCMEventUnknown);
        SetLogSink(report);
    }
    copy.Remove();
    // A history of an older layout was rewritten by the read, its copy
    // kept beside it as a savepoint.
    CKRString savepoint(copy.GetFileName());
    savepoint += ".rp~";
    RemoveArchiveFile(savepoint);
    for (unsigned int i = 1; written && i <= history.events.GetCount(); ++i) {
        const CKRString* owner = history.owners.GetStringAt(i);
        history.keys.push_back(KeyOf(owner != nullptr ? *owner : CKRString(), *history.events.FetchSCMEventAt(i)));
    }
    return written;
}

// Whether every record of part is among those of whole (as many times).
bool HoldsEveryRecord(const History& whole, const History& part)
{
    std::map<std::string, int> held;
    for (const std::string& key : whole.keys)
        ++held[key];
    for (const std::string& key : part.keys) {
        if (--held[key] < 0)
            return false;
    }
    return true;
}

// The records of first, then those of second that first lacks.
bool JoinedImage(const History& first, const History& second, std::vector<unsigned char>& image)
{
    CSCMEventList events;
    CKRStringList owners;
    std::map<std::string, int> held;
    const auto add = [&](const History& history, size_t i) {
        CSCMEvent* copy = history.events.FetchSCMEventAt(static_cast<unsigned int>(i + 1))->Clone();
        const CKRString* owner = history.owners.GetStringAt(static_cast<unsigned int>(i + 1));
        if (copy == nullptr || owner == nullptr || !events.AddSCMEventToList(copy, false)) {
            delete copy;
            return false;
        }
        owners.AddStringToList(*owner);
        return true;
    };
    for (size_t i = 0; i < first.keys.size(); ++i) {
        ++held[first.keys[i]];
        if (!add(first, i))
            return false;
    }
    for (size_t i = 0; i < second.keys.size(); ++i) {
        if (--held[second.keys[i]] < 0 && !add(second, i))
            return false;
    }
    return CRepositoryDatabase::SCMEventFileImage(owners, events, image);
}

CKRString WithReason(const CKRString& path, const char* reason)
{
    CKRString text(path);
    text += " (";
    text += reason;
    text += ")";
    return text;
}

}  // namespace

SMergedHistory PlaceMergedHistory(const std::string& sourceBytes, const CKRString& target,
                                  const CKRString& setAside, bool setAsideHolds, const CKRString& workDirectory)
{
    SMergedHistory placed;
    std::string targetBytes;
    int error = 0;
    History own, inPlace;
    if (!ReadWholeArchiveFile(target, targetBytes, error)) {
        placed.result = SMergedHistory::kUnreadable;
        placed.reason = WithReason(target, std::strerror(error));
        return placed;
    }
    // Both histories read from disk: a copy the work directory does not
    // take (a full disk) leaves nothing changed, and neither history is
    // taken for one that cannot be read.
    if (!ReadHistory(sourceBytes, workDirectory, own) || !ReadHistory(targetBytes, workDirectory, inPlace)) {
        placed.result = SMergedHistory::kNotWritten;
        placed.reason = WithReason(workDirectory, "no copy of a history could be made there to read it");
        return placed;
    }
    if (inPlace.whole && HoldsEveryRecord(inPlace, own))
        return placed;
    std::vector<unsigned char> image;
    if (own.whole && HoldsEveryRecord(own, inPlace)) {
        placed.result = SMergedHistory::kReplaced;
        image.assign(sourceBytes.begin(), sourceBytes.end());
    } else {
        placed.result = SMergedHistory::kJoined;
        if (!JoinedImage(own, inPlace, image)) {
            placed.result = SMergedHistory::kNotWritten;
            placed.reason = WithReason(target, "the joined history could not be built");
            return placed;
        }
    }
    // The history in place keeps its bytes under the set-aside name before
    // anything replaces it.
    CKRFile::ReplaceOptions options;
    options.ending = ".rpo";
    options.temporarySuffix = ".~po";
    options.refuseLinks = true;
    if (!setAsideHolds) {
        options.savepointPath = setAside.GetSafeStringPtr();
    }
    CKRFile::ReplaceOutcome outcome;
    std::string readBack;
    if (!CKRFile::ReplaceContentsSafely(target, image.data(), static_cast<unsigned int>(image.size()), options,
                                        outcome) ||
        !outcome.savepointError.IsEmpty() || !ReadWholeArchiveFile(target, readBack, error) ||
        readBack.size() != image.size() || std::memcmp(readBack.data(), image.data(), image.size()) != 0) {
        placed.result = SMergedHistory::kNotWritten;
        const CKRString why = !outcome.savepointError.IsEmpty() ? outcome.savepointError : outcome.errorText;
        placed.reason = WithReason(outcome.failedPath.IsEmpty() ? target : outcome.failedPath,
                                   why.IsEmpty() ? "it does not read back as written" : why.GetSafeStringPtr());
    }
    return placed;
}
