// The pending changelist file (stem + "_pendcl.rpo"): version 4, letter
// 'P', then a whole request buffer (header included, so its flags tell
// whether strings are UTF-8) holding the next free changelist record id,
// the count and the changelist records. It is replaced as a whole on every
// change, the previous version staying behind as the savepoint.
#include "RepositoryChangelistFiles.h"
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "SCMChangelist.h"

#include <memory>
#include <unordered_set>
#include <vector>

namespace
{
constexpr unsigned char kPendingVersion = 4;
constexpr char kPendingLetter = 'P';
constexpr unsigned int kWriteGrowStep = 4096;

// Smallest record: id, four empty texts, flag, date-time, two counts (and
// the attach-action count from version 3 on).
constexpr unsigned int kMinRecordBytesV2 = 4 + 4 * 4 + 1 + 9 + 4 + 4;
// Comes to 42 bytes, against 38 for versions 1 and 2; ReadPendingFile picks one by version to test
// the stored count against the bytes left before it loops.
constexpr unsigned int kMinRecordBytesV3 = kMinRecordBytesV2 + 4;

const ChangelistFiles::RecoveryTexts kPendingTexts = {
    "Data recovered from last internal savepoint. Some pending changelists may have been lost.",
    "Data will be recovered from last internal savepoint. Some pending changelists may have been lost.",
    "Reintializing with any data recovered from corrupt file. Some pending changelists may have been lost.",
    "File will be reintialized with any data recovered from corrupt file. Some pending changelists may have been "
    "lost.",
};

// How one pending file is read.
struct ReadRules
{
    bool acceptOld;   // versions 1 to 3 are read
    bool rewriteOld;  // an older version read is rewritten at once
    bool quiet;       // nothing is logged (the salvage of a damaged file)
};

void LogUnlessQuiet(const ReadRules& rules, const char* prefix, const CKRString& path)
{
    if (!rules.quiet)
        RepositoryFileFrame::LogText(2, prefix, path);
}

// A missing file counts as success and leaves list as it was; a refused header leaves it too, but
// returns false. Damage found later also returns false, yet the changelists added before it stay
// in list, and the salvage calls in ReadPendingChangelists build on that.
bool ReadPendingFile(CSCMChangelistList& list, const CKRString& path, const ReadRules& rules)
{
    if (!CKRFile::DoesFileExist(path))
        return true;
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        if (!rules.quiet)
            CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    unsigned char version = 0;
    try {
        unsigned char header[2] = {0, 0};
        file.Read(header, 2);
        version = header[0];
        if (version < 1 || version > kPendingVersion || header[1] != kPendingLetter) {
            LogUnlessQuiet(rules, "Invalid DB file format - ", path);
            return false;
        }
        if (version != kPendingVersion && !rules.acceptOld) {
            LogUnlessQuiet(rules, "Old DB file format - ", path);
            return false;
        }
        // Emptied only once the header has passed, so a file of the wrong kind or a refused
        // version does not cost the caller what list held.
        list.EmptyListAndDeleteContents();
        // Read whole in one 32-bit count: a longer file is damaged.
        const uint64_t length = file.GetLength();
        // The two leading bytes are not part of the buffer, so 4294967297 bytes is the longest
        // file taken; one byte more throws to the catch below. A file of two bytes or less loads
        // nothing.
        if (length > 2 && length - 2 > UINT32_MAX)
            throw 0;
        CKRReqBuffer buffer;
        buffer.LoadBufferFromFile(file, length > 2 ? static_cast<unsigned int>(length - 2) : 0);
        // The stored bytes include the buffer's own header, so reading starts behind it.
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        buffer.m_bStrict = true;
        unsigned int nextID = 0;
        unsigned int count = 0;
        buffer.GetDetail(&nextID);
        // Set before the count is tested, so a salvage keeps the next free id even when the
        // records turn out damaged.
        list.SetNextAvailableRecordId(nextID);
        buffer.GetDetail(&count);
        if (!buffer.CheckCountFits(count, version > 2 ? kMinRecordBytesV3 : kMinRecordBytesV2))
            throw 0;
        for (unsigned int i = 0; i < count; ++i) {
            std::unique_ptr<CSCMChangelist> changelist(
                CRepositoryDatabase::ReadOneChangelistFromBuffer(buffer, static_cast<char>(version), kPendingLetter));
            // The list owns the changelist only when it accepts it; one it turns down is deleted
            // by the unique_ptr and the loop goes on.
            if (list.AddChangelist(changelist.get()))
                changelist.release();
        }
    } catch (...) {
        if (!rules.quiet)
            LogMessageForException(2, "CRepositoryDatabase::ReadPendingChangelists", 0, nullptr, nullptr);
        return false;
    }
    file.Close();
    // Reached only when the loop ended without an exception, so a list cut short by damage never
    // replaces an old file. The file is closed first because the rewrite replaces the same path. A
    // failed rewrite does not change the result.
    if (version != kPendingVersion && rules.rewriteOld)
        CRepositoryDatabase::WritePendingChangelistsFile(list, path, true);
    return true;
}
}  // namespace

bool CRepositoryDatabase::ReadPendingChangelistsFromFile(CSCMChangelistList& list, const CKRString& path,
                                                         bool convert)
{
    return ReadPendingFile(list, path, {convert, true, false});
}

bool CRepositoryDatabase::PendingChangelistsImage(const CSCMChangelistList& list, std::vector<unsigned char>& image,
                                                  const std::unordered_set<uint32_t>* leaveOut)
{
    try {
        // Gathered first because the count is written ahead of the records: five changelists with
        // two of them in leaveOut give a count of 3.
        std::vector<const CSCMChangelist*> changelists;
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            if (const CSCMChangelist* changelist = list.FetchChangelistAt(i))
                if (leaveOut == nullptr || leaveOut->count(changelist->GetDBRecordID()) == 0)
                    changelists.push_back(changelist);
        CKRReqBuffer buffer(512, kWriteGrowStep);
        // Next id, count, records: the order in which ReadPendingFile takes them, so both must
        // change together.
        buffer += list.GetNextAvailableRecordIdForSavingOff();
        buffer += static_cast<unsigned int>(changelists.size());
        for (const CSCMChangelist* changelist : changelists)
            WriteOneChangelistToBuffer(changelist, buffer);
        image.assign({kPendingVersion, static_cast<unsigned char>(kPendingLetter)});
        image.insert(image.end(), buffer.GetBufferPtr(), buffer.GetBufferPtr() + buffer.GetLength());
        return true;
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::WritePendingChangelists", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WritePendingChangelistsFile(const CSCMChangelistList& list, const CKRString& path, bool,
                                                      const std::unordered_set<uint32_t>* leaveOut)
{
    std::vector<unsigned char> image;
    // The image is finished in memory before Replace is called, so a failure while building it
    // leaves the file alone.
    return PendingChangelistsImage(list, image, leaveOut) &&
           ChangelistFiles::Replace(path, ChangelistFiles::kPending, image, true);
}

bool CRepositoryDatabase::WritePendingChangelists(const CSCMChangelistList& list)
{
    if (!CheckWritable())
        return false;
    // Moved changelists stay in list and are only left out of the file, matched by record id.
    std::unordered_set<uint32_t> moved;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CSCMChangelist* changelist = list.FetchChangelistAt(i); changelist != nullptr && WasMoved(*changelist))
            moved.insert(changelist->GetDBRecordID());
    return WritePendingChangelistsFile(list, BuildMainlineFilePath(ChangelistFiles::kPending.file), m_bAllowOldFormat,
                                       &moved);
}

bool CRepositoryDatabase::ReadPendingChangelists(CSCMChangelistList& list, int mode)
{
    if (!CheckInitialized())
        return false;
    const CKRString path = BuildMainlineFilePath(ChangelistFiles::kPending.file);
    const bool ok = ReadPendingChangelistsFromFile(list, path, m_bAllowOldFormat);
    if (ok || mode == 0)
        return ok;
    // A changelist the history holds was committed since the savepoint was
    // written: it does not come back as pending.
    const ChangelistFiles::Recovery recovery{
        ChangelistFiles::kPending,
        kPendingTexts,
        [&path](CSCMChangelistList& head, CSCMChangelistList&) { ReadPendingFile(head, path, {true, false, true}); },
        [](const CKRString& savepoint, CSCMChangelistList& into) {
            // Like the read of the damaged file above, this takes versions 1 to 3 whatever
            // m_bAllowOldFormat says, rewrites nothing and drops the result, so the changelists
            // read before any damage still count.
            ReadPendingFile(into, savepoint, {true, false, true});
        },
        [this, &path](const CSCMChangelistList& recovered, const CKRString& aside) {
            // ReadPendingChangelists itself asks only for CheckInitialized, so write access is
            // tested here; without it the callback returns false and path is not replaced.
            std::vector<unsigned char> image;
            return CheckWritable() && PendingChangelistsImage(recovered, image) &&
                   ChangelistFiles::Replace(path, ChangelistFiles::kPending, image, true, &aside);
        },
        [this](const std::vector<const CSCMChangelist*>& candidates, std::unordered_set<uint32_t>& gone) {
            CommittedAmong(candidates, gone);
        },
        false,
    };
    // The callbacks refer to path, a local, so they must not be used after this function returns.
    return ChangelistFiles::Recover(path, mode, list, recovery);
}
