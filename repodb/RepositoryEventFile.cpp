// Event files: a version byte 3, the letter 'e', length-framed records and
// a closing u32 0. Versions 1 and 2 hold Latin-1 strings and no changelist
// fields; they are rewritten as version 3 when read with old formats
// allowed.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryObjWriteScope.h"

#include "KRCopyJoin.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace
{
constexpr uint8_t kEventFileVersion = 3;
constexpr unsigned int kMaxCommentChars = 4096;

void LogCorrupt(const CKRString& path)
{
    RepositoryFileFrame::LogText(1, "Repository database file error, event file corrupt: ", path);
}

void PutU32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetU32(const unsigned char* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// ---- the record body -----------------------------------------------------

// The members of the event's own class, in the stored order of its type.
void WriteTypeExtras(const CSCMEvent& event, CKRReqBuffer& buffer)
{
    const short type = event.m_nEventType;
    switch (type) {
    case 2: buffer += static_cast<const CSCMEventAddedToBranch&>(event).m_branchName; break;
    case 15: case 16: buffer += static_cast<const CSCMEventSharedFile&>(event).m_sharedText; break;
    case 22: case 23: case 24: buffer += static_cast<const CSCMEventDestroyed&>(event).m_destroyedName; break;
    case 3: case 5: case 6: case 12: case 13: case 14: case 29: {
        const auto& e = static_cast<const CSCMEventAddedFromBranch&>(event);
        buffer += e.m_branchName;
        buffer += e.m_branchVersion;
        break;
    }
    case 17: case 20: case 21: {
        const auto& e = static_cast<const CSCMEventRenamed&>(event);
        buffer += e.m_oldName;
        buffer += e.m_newName;
        break;
    }
    case 26: {
        const auto& e = static_cast<const CSCMEventBranchOwnerChange&>(event);
        buffer += e.m_oldOwner;
        buffer += e.m_newOwner;
        break;
    }
    case 25: {
        const auto& e = static_cast<const CSCMEventBranchTypeChange&>(event);
        buffer += e.m_previousOwner;
        buffer += static_cast<short>(e.m_nOldType);
        buffer += static_cast<short>(e.m_nNewType);
        break;
    }
    case 27: case 28: {
        const auto& e = static_cast<const CSCMEventRollbackPromoteRebase&>(event);
        buffer += static_cast<unsigned char>(e.m_nAction & 0xFF);
        buffer += e.m_branchName;
        buffer += e.m_branchVersion;
        break;
    }
    case 30: {
        const auto& e = static_cast<const CSCMEventCustomFieldChanged&>(event);
        CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(e.GetOldValues(), buffer);
        buffer += static_cast<unsigned char>(0);
        CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(e.GetNewValues(), buffer);
        break;
    }
    case 31: {
        const auto& e = static_cast<const CSCMEventStateChanged&>(event);
        buffer += static_cast<unsigned int>(e.m_nOldStateID);
        buffer += e.m_oldStateText;
        buffer += static_cast<short>(e.m_nValue);
        buffer += static_cast<unsigned int>(e.m_nNewStateID);
        buffer += e.m_newStateText;
        break;
    }
    default: break;
    }
}

void ReadTypeExtras(CSCMEvent& event, uint8_t version, CKRReqBuffer& buffer)
{
    switch (event.m_nEventType) {
    case 2: buffer.GetDetail(static_cast<CSCMEventAddedToBranch&>(event).m_branchName); break;
    case 15: buffer.GetDetail(static_cast<CSCMEventSharedFile&>(event).m_sharedText); break;
    case 16:
        if (buffer.GetBytesRemaining() > 0)
            buffer.GetDetail(static_cast<CSCMEventSharedFile&>(event).m_sharedText);
        break;
    case 22: case 23: case 24: buffer.GetDetail(static_cast<CSCMEventDestroyed&>(event).m_destroyedName); break;
    case 3: case 5: case 6: case 12: case 13: case 14: case 29: {
        auto& e = static_cast<CSCMEventAddedFromBranch&>(event);
        buffer.GetDetail(e.m_branchName);
        buffer.GetDetail(e.m_branchVersion);
        break;
    }
    case 17: case 20: case 21: {
        auto& e = static_cast<CSCMEventRenamed&>(event);
        buffer.GetDetail(e.m_oldName);
        buffer.GetDetail(e.m_newName);
        break;
    }
    case 26: {
        auto& e = static_cast<CSCMEventBranchOwnerChange&>(event);
        buffer.GetDetail(e.m_oldOwner);
        buffer.GetDetail(e.m_newOwner);
        break;
    }
    case 25: {
        auto& e = static_cast<CSCMEventBranchTypeChange&>(event);
        buffer.GetDetail(e.m_previousOwner);
        buffer.GetDetail(&e.m_nOldType);
        buffer.GetDetail(&e.m_nNewType);
        break;
    }
    case 27: case 28: {
        auto& e = static_cast<CSCMEventRollbackPromoteRebase&>(event);
        unsigned char action = 0;
        buffer.GetDetail(&action);
        e.m_nAction = action;
        buffer.GetDetail(e.m_branchName);
        buffer.GetDetail(e.m_branchVersion);
        break;
    }
    case 30: {
        auto& e = static_cast<CSCMEventCustomFieldChanged&>(event);
        e.SetOldValues(CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(buffer, version, 'e'));
        unsigned char separator = 0;
        buffer.GetDetail(&separator);
        e.SetNewValues(CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(buffer, version, 'e'));
        break;
    }
    case 31: {
        auto& e = static_cast<CSCMEventStateChanged&>(event);
        buffer.GetDetail(&e.m_nOldStateID);
        buffer.GetDetail(e.m_oldStateText);
        buffer.GetDetail(&e.m_nValue);
        buffer.GetDetail(&e.m_nNewStateID);
        buffer.GetDetail(e.m_newStateText);
        break;
    }
    default: break;
    }
}

// The record body of event under owner, in buffer after its header.
void BuildRecordBody(const CKRString& owner, const CSCMEvent& event, CKRReqBuffer& buffer)
{
    // An event whose class does not match its type code is stored with the
    // extras of a default event of that type, so the record stays readable.
    const CSCMEvent* source = &event;
    std::unique_ptr<CSCMEvent> probe(CSCMEvent::ConstructEventOfType(event.m_nEventType));
    if (probe && typeid(*probe) != typeid(event))
        source = probe.get();

    buffer.ClearBuffer();
    buffer += owner;
    buffer += static_cast<short>(event.m_nEventType);
    buffer += event.m_date;
    buffer += event.m_label;
    buffer += event.m_version;
    buffer += event.m_comment;
    buffer += event.m_author;
    buffer += event.m_changelistName;
    buffer += static_cast<unsigned int>(event.m_nChangelistID);
    WriteTypeExtras(*source, buffer);
}

// Reads the fields after owner and type into a new event of that type.
CSCMEvent* ReadRecordEvent(short type, uint8_t version, CKRReqBuffer& body)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(type));
    if (!event) {
        LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
        throw 0;
    }
    event->m_nEventType = type;
    body.GetDetail(event->m_date);
    body.GetDetail(event->m_label);
    body.GetDetail(event->m_version);
    body.GetDetail(event->m_comment);
    event->m_comment.TruncateAfterChar(kMaxCommentChars);
    body.GetDetail(event->m_author);
    if (version >= 2) {
        body.GetDetail(event->m_changelistName);
        body.GetDetail(&event->m_nChangelistID);
    } else {
        event->m_changelistName.Empty();
        event->m_nChangelistID = 0xFFFFFFFF;
    }
    ReadTypeExtras(*event, version, body);
    return event.release();
}

// ---- records as bytes ----------------------------------------------------------

// Appends one record (u32 body length, body) of event under owner to
// records; buffer is scratch space.
void AppendRecordBytes(std::vector<unsigned char>& records, const CKRString& owner, const CSCMEvent& event,
                       CKRReqBuffer& buffer)
{
    BuildRecordBody(owner, event, buffer);
    const unsigned int bodyLength = buffer.GetLength() - CKRReqBuffer::kHeaderSize;
    unsigned char lengthBytes[4];
    PutU32(lengthBytes, bodyLength);
    records.insert(records.end(), lengthBytes, lengthBytes + 4);
    const unsigned char* body = buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize;
    records.insert(records.end(), body, body + bodyLength);
}

// A whole current event file: header, the records and the closing 0.
std::vector<unsigned char> EventFileImage(const std::vector<unsigned char>& records)
{
    std::vector<unsigned char> image;
    image.reserve(2 + records.size() + 4);
    image.push_back(kEventFileVersion);
    image.push_back('e');
    image.insert(image.end(), records.begin(), records.end());
    image.insert(image.end(), 4, 0);
    return image;
}

// ---- walking an open event file --------------------------------------------

// Header check of an event file opened for an in-place change or an
// append. 1: current version; 0: refused (logged); -1: an older version
// that the caller may rewrite first.
int CheckHeaderForChange(CKRFile& file, const CKRString& path, bool allowOld)
{
    uint8_t header[2] = {0, 0};
    file.SeekToBegin();
    if (file.Read(header, 2) != 2 || header[0] < 1 || header[0] > kEventFileVersion || header[1] != 'e') {
        RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
        return 0;
    }
    if (header[0] == kEventFileVersion)
        return 1;
    if (!allowOld) {
        RepositoryFileFrame::LogText(1, "Old DB file format - ", path);
        return 0;
    }
    return -1;
}

// Rewrites an older event file as the current version.
bool RewriteOldEventFile(const CKRString& path)
{
    CSCMEventList scratch;
    return CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, scratch, true, 0,
                                                                nullptr, SCMEventUnknown);
}

// Opens an existing event file read-write in the current version, first
// rewriting an older one when allowOld. 1 open; 0 missing; -1 failure.
int OpenForChange(CKRFile& file, const CKRString& path, bool allowOld)
{
    CRepositoryObjWriteScope::BeforeOtherAccess();
    if (!CKRFile::DoesFileExist(path))
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!file.OpenReadWrite()) {
            CRepositoryDatabase::LogFileErrorMsg(2, file);
            return -1;
        }
        const int header = CheckHeaderForChange(file, path, allowOld);
        if (header == 1)
            return 1;
        file.Close();
        if (header == 0 || attempt == 1 || !RewriteOldEventFile(path))
            return -1;
    }
    return -1;
}

// The u32 at offset; false when it cannot be read.
bool ReadU32At(CKRFile& file, unsigned int offset, uint32_t& value)
{
    unsigned char bytes[4];
    if (!file.SeekTo(offset) || file.Read(bytes, 4) != 4)
        return false;
    value = GetU32(bytes);
    return true;
}

// Where the record chain of an event file this process appended to ended:
// the file (device and inode, which a rewrite's rename changes), its
// length, the offset of its last record and of the closing 0 behind it.
struct SEventFileTail
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t length = 0;
    int64_t changedSeconds = 0;      // the status change time: a rewrite in
    int64_t changedNanoseconds = 0;  // place by another writer moves it
    unsigned int lastRecord = 0;  // 0: no record
    unsigned int closingAt = 0;
};

// The tails of the event files appended to, by path. Appends only ever add
// behind the closing 0 and in-place changes keep every record's length, so
// a file that still has the length, identity and status change time of
// its last append ends where that append left its closing 0; the walk
// over every record is then not needed. Finishing or dropping a staged
// append never goes by them (MeasureClosingZero).
class CEventFileTails
{
public:
    static CEventFileTails& Instance()
    {
        static CEventFileTails tails;
        return tails;
    }
    bool Find(const CKRString& path, SEventFileTail& tail)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_tails.find(Key(path));
        if (found == m_tails.end())
            return false;
        tail = found->second;
        return true;
    }
    void Remember(const CKRString& path, const SEventFileTail& tail)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_tails.size() >= kMostFiles)
            m_tails.clear();  // bounded: the next append to each walks once
        m_tails[Key(path)] = tail;
    }
    // A change that ends the chain earlier than the last append left it
    // (its records back behind the chain, the length unchanged).
    void Forget(const CKRString& path)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_tails.erase(Key(path));
    }
private:
    static constexpr size_t kMostFiles = 4096;
    static std::string Key(const CKRString& path) { return std::string(path.GetSafeStringPtr(), path.GetLength()); }

    std::mutex m_mutex;
    std::unordered_map<std::string, SEventFileTail> m_tails;
};

// The identity, length and status change time of an open file; false
// when not measured.
bool IdentifyOpenFile(CKRFile& file, SEventFileTail& tail)
{
    struct stat status {};
    if (!file.GetFileIdentity(tail.device, tail.inode) || !file.GetOpenFileStatus(status))
        return false;
    tail.length = file.GetLength();
    tail.changedSeconds = static_cast<int64_t>(status.st_ctim.tv_sec);
    tail.changedNanoseconds = static_cast<int64_t>(status.st_ctim.tv_nsec);
    return true;
}

bool SameFileState(const SEventFileTail& one, const SEventFileTail& other)
{
    return one.device == other.device && one.inode == other.inode && one.length == other.length &&
           one.changedSeconds == other.changedSeconds && one.changedNanoseconds == other.changedNanoseconds;
}

// The tail remembered for the open file at path, when the file is still
// the one it was measured on and its last record still says that the
// closing 0 stands at the end.
bool RememberedTailHolds(CKRFile& file, const CKRString& path, unsigned int& closingAt, unsigned int& lastRecord)
{
    SEventFileTail remembered, now;
    if (!CEventFileTails::Instance().Find(path, remembered) || !IdentifyOpenFile(file, now) ||
        !SameFileState(now, remembered) || remembered.closingAt + 4 != now.length)
        return false;
    uint32_t value = 1;
    if (!ReadU32At(file, remembered.closingAt, value) || value != 0)
        return false;
    if (remembered.lastRecord != 0 &&
        (!ReadU32At(file, remembered.lastRecord, value) || value == 0 ||
         uint64_t{remembered.lastRecord} + 4 + value != remembered.closingAt))
        return false;
    closingAt = remembered.closingAt;
    lastRecord = remembered.lastRecord;
    return true;
}

// The offset of the closing 0 that ends the record chain of an open
// current event file, and of the record in front of it (0 when there is
// none), found by walking every record. False, with the corrupt-file text,
// when a record runs past the end or the chain has no closing 0.
bool WalkToClosingZero(CKRFile& file, const CKRString& path, unsigned int& closingAt, unsigned int& lastRecord)
{
    const uint64_t fileLength = file.GetLength();
    unsigned int position = 2;
    uint32_t length = 0;
    lastRecord = 0;
    while (position + 4 <= fileLength && ReadU32At(file, position, length)) {
        if (length == 0) {
            closingAt = position;
            return true;
        }
        // Offsets are 32-bit: a chain that goes on past them is corrupt.
        if (length > fileLength - position - 4 || uint64_t{position} + 4 + length > UINT32_MAX)
            break;
        lastRecord = position;
        position += 4 + length;
    }
    LogCorrupt(path);
    return false;
}

// WalkToClosingZero, where the end the last append of this process left
// still holds without the walk.
bool FindClosingZero(CKRFile& file, const CKRString& path, unsigned int& closingAt, unsigned int& lastRecord)
{
    return RememberedTailHolds(file, path, closingAt, lastRecord) ||
           WalkToClosingZero(file, path, closingAt, lastRecord);
}

bool FindClosingZero(CKRFile& file, const CKRString& path, unsigned int& closingAt)
{
    unsigned int lastRecord = 0;
    return FindClosingZero(file, path, closingAt, lastRecord);
}

// The closing 0 as the records have it now, whatever this process
// remembers: what the finish or the drop of a staged append goes by, as a
// fresh process would.
bool MeasureClosingZero(CKRFile& file, const CKRString& path, unsigned int& closingAt)
{
    unsigned int lastRecord = 0;
    return WalkToClosingZero(file, path, closingAt, lastRecord);
}

// The offset, inside records (u32 length and body each), of the last one.
size_t LastRecordIn(const std::vector<unsigned char>& records)
{
    size_t last = 0;
    for (size_t at = 0; at + 4 <= records.size(); at += 4 + GetU32(records.data() + at))
        last = at;
    return last;
}

// Appends records (each a u32 length and a body) to an open current event
// file. Bytes behind the closing 0 (a record whose append was cut off by a
// crash) are removed first and reported. The records and a new closing 0
// go behind the old closing 0 and are synced; only then does the old 0
// become the first record's length, so until then every reader still ends
// where the file ended before: the records appear all at once. A failure
// cuts the file back to its previous end.
// What stands behind the closing 0 of records, as a staged append leaves
// it: every record but the first one's length, and a new closing 0.
std::vector<unsigned char> HiddenTail(const std::vector<unsigned char>& records)
{
    std::vector<unsigned char> tail(records.begin() + 4, records.end());
    tail.insert(tail.end(), 4, 0);
    return tail;
}

// Cuts an open event file back to its closing 0 at closingAt (the bytes
// behind it dropped); false (logged) when that fails.
bool CutBehindClosingZero(CKRFile& file, unsigned int closingAt)
{
    const unsigned char zero[4] = {0, 0, 0, 0};
    const bool cut = file.SeekTo(closingAt) && file.Write(zero, 4) == 4 && file.SetLength(closingAt + 4);
    if (!cut)
        CRepositoryDatabase::LogFileErrorMsg(1, file);
    return cut;
}

// Writes records (each a u32 length and a body) behind the closing 0 of an
// open current event file, less the first record's length, followed by a
// new closing 0, and syncs them: every reader still ends where the file
// ended before. Bytes behind the closing 0 (a record whose append was cut
// off by a crash) are removed first and reported. mark receives where the
// chain ended and the length that makes the records part of it. A failure
// cuts the file back to its previous end.
bool StageBehindClosingZero(CKRFile& file, const CKRString& path, const std::vector<unsigned char>& records,
                            CRepositoryDatabase::SEventAppendMark& mark)
{
    unsigned int closingAt = 0;
    unsigned int lastRecord = 0;
    if (!FindClosingZero(file, path, closingAt, lastRecord))
        return false;
    mark = {false, closingAt, GetU32(records.data()), static_cast<unsigned int>(records.size()),
            static_cast<unsigned int>(LastRecordIn(records))};
    const unsigned int end = closingAt + 4;
    if (file.GetLength() > end) {
        RepositoryFileFrame::LogText(
            1, "Repository database file error, event file held bytes after its last record, removed: ", path);
        if (!file.SetLength(end)) {
            CRepositoryDatabase::LogFileErrorMsg(1, file);
            return false;
        }
    }
    const std::vector<unsigned char> tail = HiddenTail(records);
    const bool written = file.SeekTo(end) &&
                         file.Write(tail.data(), static_cast<unsigned int>(tail.size())) ==
                             static_cast<int>(tail.size()) &&
                         file.Flush() == 0;
    if (!written) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        if (!CutBehindClosingZero(file, closingAt))
            LogCorrupt(path);
        return false;
    }
    return true;
}

// Makes the records staged behind the closing 0 (mark) part of the chain:
// the first one's length over the old closing 0, synced when sync. The
// tail of the open file is remembered for the next append.
bool RevealBehindClosingZero(CKRFile& file, const CKRString& path, const CRepositoryDatabase::SEventAppendMark& mark,
                             bool sync)
{
    unsigned char length[4];
    PutU32(length, mark.firstLength);
    if (!file.SeekTo(mark.closingAt) || file.Write(length, 4) != 4 || (sync && file.Flush() != 0)) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        return false;
    }
    SEventFileTail appended;
    appended.lastRecord = mark.closingAt + mark.lastRecordAt;
    appended.closingAt = mark.closingAt + mark.recordsLength;
    if (mark.recordsLength > 0 && IdentifyOpenFile(file, appended) && appended.length == appended.closingAt + 4)
        CEventFileTails::Instance().Remember(path, appended);
    return true;
}

// Appends records to an open current event file: staged behind the closing
// 0 and then revealed, so that until the last write every reader ends
// where the file ended before and the records appear all at once. A
// failure cuts the file back to its previous end.
bool AppendToChain(CKRFile& file, const CKRString& path, const std::vector<unsigned char>& records,
                   CRepositoryDatabase::SEventAppendMark* mark)
{
    CRepositoryDatabase::SEventAppendMark staged;
    if (!StageBehindClosingZero(file, path, records, staged))
        return false;
    if (mark != nullptr)
        *mark = staged;
    if (!RevealBehindClosingZero(file, path, staged, false)) {
        if (!CutBehindClosingZero(file, staged.closingAt))
            LogCorrupt(path);
        return false;
    }
    return true;
}

// Appends records to the event file of `file`: an open file through its
// chain; a file that does not exist yet is created whole with them (and
// then left open for further appends). A closed file that exists: false.
bool AppendOrCreate(CKRFile& file, const std::vector<unsigned char>& records,
                    CRepositoryDatabase::SEventAppendMark* mark = nullptr)
{
    const CKRString path = file.GetFileName();
    if (file.IsOpen())
        return AppendToChain(file, path, records, mark);
    if (CKRFile::DoesFileExist(path))
        return false;
    if (mark != nullptr)
        *mark = {true, 0, 0, 0, 0};
    unsigned int crc = 0;
    if (!RepositoryFileFrame::Replace(path, EventFileImage(records), false, 2, crc))
        return false;
    if (!file.OpenReadWrite()) {
        CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    return true;
}

// Calls visit(owner, type, body) for every record of an open current
// event file that starts before stopAt (0: all); visit returns true to
// negate the record's type in place.
bool NegateEachMatchingRecord(CKRFile& file, const CKRString& path, unsigned int stopAt,
                              const std::function<bool(const CKRString&, short, CKRReqBuffer&)>& visit)
{
    const uint64_t fileLength = file.GetLength();
    const uint64_t limit = stopAt != 0 ? stopAt : fileLength;
    unsigned int position = 2;
    CKRReqBuffer body;
    uint32_t length = 0;
    while (position + 4 <= limit && ReadU32At(file, position, length)) {
        if (length == 0)
            return true;
        if (length > fileLength - position - 4 || uint64_t{position} + 4 + length > UINT32_MAX) {
            LogCorrupt(path);
            return false;
        }
        body.ClearBuffer();
        if (body.LoadDetailFromFile(file, length) != static_cast<int>(length)) {
            LogCorrupt(path);
            return false;
        }
        body.m_bStrict = true;
        body.m_nPosition = CKRReqBuffer::kHeaderSize;
        CKRString owner;
        short type = 0;
        body.GetDetail(owner);
        const unsigned int typeOffset = position + 4 + body.m_nPosition - CKRReqBuffer::kHeaderSize;
        body.GetDetail(&type);
        if (type > 0 && visit(owner, type, body)) {
            const short negated = static_cast<short>(-type);
            const unsigned char bytes[2] = {static_cast<unsigned char>(negated & 0xFF),
                                            static_cast<unsigned char>((negated >> 8) & 0xFF)};
            if (!file.SeekTo(typeOffset) || file.Write(bytes, 2) != 2) {
                CRepositoryDatabase::LogFileErrorMsg(1, file);
                return false;
            }
        }
        position += 4 + length;
    }
    return true;
}

// The records of every (owner, event) pair; false when a pair is missing.
bool BuildRecords(const CKRStringList& owners, const CSCMEventList& events, std::vector<unsigned char>& records)
{
    CKRReqBuffer buffer;
    const unsigned int count = events.GetCount();
    for (unsigned int i = 1; i <= count; ++i) {
        const CKRString* name = owners.GetStringAt(i);
        const CSCMEvent* item = events.FetchSCMEventAt(i);
        if (name == nullptr || item == nullptr)
            return false;
        AppendRecordBytes(records, *name, *item, buffer);
    }
    return true;
}

// Appends every (owner, event) pair in one step, through the file opened
// (or created) here after the header checks of an existing file.
bool AppendRecords(const CKRString& path, const CKRStringList* owners, const CKRString* owner,
                   const CSCMEventList* events, const CSCMEvent* event, bool allowOld,
                   CRepositoryDatabase::SEventAppendMark* mark = nullptr)
{
    CKRFile file(path);
    if (OpenForChange(file, path, allowOld) < 0)
        return false;
    std::vector<unsigned char> records;
    if (event != nullptr) {
        CKRReqBuffer buffer;
        AppendRecordBytes(records, *owner, *event, buffer);
    } else {
        if (!BuildRecords(*owners, *events, records))
            return false;
        if (records.empty())
            return true;
    }
    return AppendOrCreate(file, records, mark);
}

// NegateEachMatchingRecord. Every record keeps its length, so an end this
// process remembered for the file as it was before still holds: it is
// kept at the file's new status change time.
bool NegateMatchingRecords(CKRFile& file, const CKRString& path, unsigned int stopAt,
                           const std::function<bool(const CKRString&, short, CKRReqBuffer&)>& visit)
{
    SEventFileTail before, remembered, now;
    const bool known = IdentifyOpenFile(file, before);
    const bool done = NegateEachMatchingRecord(file, path, stopAt, visit);
    if (known && CEventFileTails::Instance().Find(path, remembered) && SameFileState(remembered, before) &&
        IdentifyOpenFile(file, now) && now.device == before.device && now.inode == before.inode &&
        now.length == before.length) {
        remembered.changedSeconds = now.changedSeconds;
        remembered.changedNanoseconds = now.changedNanoseconds;
        CEventFileTails::Instance().Remember(path, remembered);
    }
    return done;
}

// The records a staged append holds: the staged file's bytes between its
// header and its closing 0, when it is a whole current event file.
bool ReadStagedRecords(const CKRString& staged, std::vector<unsigned char>& records)
{
    CKRFile file(staged);
    if (!file.OpenReadOnly())
        return false;
    const unsigned int length = file.GetLength();
    std::vector<unsigned char> bytes(length);
    const bool read = length >= 6 && file.Read(bytes.data(), length) == static_cast<int>(length);
    file.Close();
    if (!read || bytes[0] != kEventFileVersion || bytes[1] != 'e' || GetU32(bytes.data() + length - 4) != 0)
        return false;
    records.assign(bytes.begin() + 2, bytes.end() - 4);
    // Whole records, each with a length that is not 0, up to the end.
    size_t at = 0;
    while (at + 4 <= records.size()) {
        const uint32_t recordLength = GetU32(records.data() + at);
        if (recordLength == 0 || recordLength > records.size() - at - 4)
            return false;
        at += 4 + recordLength;
    }
    return at == records.size() && !records.empty();
}

// The bytes of an open file from offset to its end.
bool ReadToEnd(CKRFile& file, unsigned int offset, std::vector<unsigned char>& bytes)
{
    const unsigned int length = file.GetLength();
    bytes.clear();
    if (offset > length)
        return false;
    bytes.resize(length - offset);
    return file.SeekTo(offset) &&
           (bytes.empty() || file.Read(bytes.data(), static_cast<unsigned int>(bytes.size())) ==
                                 static_cast<int>(bytes.size()));
}
}  // namespace

// ---- appending ------------------------------------------------------------

bool CRepositoryDatabase::AppendSCMEventInfoToFile(CKRFile& file, const CKRString& owner,
                                                   const CSCMEvent& event, CKRReqBuffer& buffer)
{
    try {
        std::vector<unsigned char> records;
        AppendRecordBytes(records, owner, event, buffer);
        return AppendOrCreate(file, records);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::AppendSCMEventInfoToFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteSCMEventInfoToFile(const CKRString& path, const CKRString& owner,
                                                  const CSCMEvent& event, bool allowOld)
{
    try {
        return AppendRecords(path, nullptr, &owner, nullptr, &event, allowOld);
    } catch (...) {
        CKRString where("CRepositoryDatabase::WriteSCMEventInfoToFile ");
        where += path;
        LogMessageForException(1, where.GetSafeStringPtr(), 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteSCMEventInfosToFile(const CKRString& path, const CKRStringList& owners,
                                                   const CSCMEventList& events, bool allowOld,
                                                   SEventAppendMark* mark)
{
    try {
        return AppendRecords(path, &owners, nullptr, &events, nullptr, allowOld, mark);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteSCMEventInfoToFile", 0, nullptr, nullptr);
        return false;
    }
}

namespace
{
// The old closing 0 of mark back over the first appended record's length
// (the records stand behind the chain again), and with cut the file cut
// back to it. The remembered end of the history is forgotten: the chain
// now ends earlier. False (logged) when that fails.
bool ChainBackToMark(const CKRString& path, const CRepositoryDatabase::SEventAppendMark& mark, bool cut)
{
    CKRFile file(path);
    if (!file.OpenReadWrite()) {
        CRepositoryDatabase::LogFileErrorMsg(1, file);
        return false;
    }
    CEventFileTails::Instance().Forget(path);
    const unsigned char zero[4] = {0, 0, 0, 0};
    const bool done = file.GetLength() >= mark.closingAt + 4 && file.SeekTo(mark.closingAt) &&
                      file.Write(zero, 4) == 4 && file.Flush() == 0 &&
                      (!cut || (file.SetLength(mark.closingAt + 4) && file.Flush() == 0));
    if (!done)
        CRepositoryDatabase::LogFileErrorMsg(1, file);
    return done;
}
}  // namespace

bool CRepositoryDatabase::TakeBackSCMEventAppend(const CKRString& path, const SEventAppendMark& mark)
{
    try {
        return mark.created ? kr_remove(path) : ChainBackToMark(path, mark, true);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::TakeBackSCMEventAppend", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::HideRevealedSCMEvents(const CKRString& path, const CKRString& staged,
                                                const SEventAppendMark& mark)
{
    try {
        return mark.created ? kr_rename(path, staged) : ChainBackToMark(path, mark, false);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::HideRevealedSCMEvents", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::StageSCMEventInfosInFile(const CKRString& path, const CKRString& staged,
                                                   const CKRStringList& owners, const CSCMEventList& events,
                                                   bool allowOld, SEventAppendMark& mark)
{
    try {
        std::vector<unsigned char> records;
        if (!BuildRecords(owners, events, records) || records.empty())
            return false;
        CKRFile file(path);
        const int opened = OpenForChange(file, path, allowOld);
        if (opened < 0)
            return false;
        const std::vector<unsigned char> image = EventFileImage(records);
        if (!RepositoryFileFrame::WriteSyncedFile(staged, image.data(), image.size()))
            return false;
        if (opened == 0) {
            // A history the append makes is put in place whole.
            mark = {true, 0, 0, 0, 0};
            return true;
        }
        if (StageBehindClosingZero(file, path, records, mark))
            return true;
        kr_remove(staged);
        return false;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::StageSCMEventInfosInFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::RevealStagedSCMEvents(const CKRString& path, const CKRString& staged,
                                                const SEventAppendMark& mark)
{
    try {
        if (mark.created)
            return kr_rename(staged, path);
        CKRFile file(path);
        if (!file.OpenReadWrite()) {
            LogFileErrorMsg(1, file);
            return false;
        }
        return RevealBehindClosingZero(file, path, mark, true);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RevealStagedSCMEvents", 0, nullptr, nullptr);
        return false;
    }
}

CRepositoryDatabase::EStagedEvents CRepositoryDatabase::FindStagedSCMEvents(const CKRString& path,
                                                                           const CKRString& staged,
                                                                           SEventAppendMark& mark)
{
    try {
        std::vector<unsigned char> records;
        if (!ReadStagedRecords(staged, records))
            return EStagedEvents::eUnknown;
        if (!CKRFile::DoesFileExist(path)) {
            mark = {true, 0, 0, 0, 0};
            return EStagedEvents::eStaged;
        }
        CKRFile file(path);
        if (!file.OpenReadOnly())
            return EStagedEvents::eUnknown;
        uint8_t header[2] = {0, 0};
        unsigned int closingAt = 0;
        std::vector<unsigned char> behind;
        if (file.Read(header, 2) != 2 || header[0] != kEventFileVersion || header[1] != 'e' ||
            !MeasureClosingZero(file, path, closingAt) || !ReadToEnd(file, closingAt + 4, behind))
            return EStagedEvents::eUnknown;
        mark = {false, closingAt, GetU32(records.data()), static_cast<unsigned int>(records.size()),
                static_cast<unsigned int>(LastRecordIn(records))};
        if (behind == HiddenTail(records))
            return EStagedEvents::eStaged;
        if (!behind.empty())
            return EStagedEvents::eUnknown;
        // Nothing behind the chain: the records end it when they were
        // revealed already.
        std::vector<unsigned char> last;
        const unsigned int size = static_cast<unsigned int>(records.size());
        if (closingAt >= 2 + size && ReadToEnd(file, closingAt - size, last) &&
            std::equal(records.begin(), records.end(), last.begin()))
            return EStagedEvents::eRevealed;
        return EStagedEvents::eUnknown;
    } catch (...) {
        return EStagedEvents::eUnknown;
    }
}

bool CRepositoryDatabase::ShowsRevealedAppend(const CKRString& path, uint32_t length, uint32_t crc)
{
    try {
        struct stat status {};
        if (length < 6 || ::lstat(path.GetSafeStringPtr(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        CKRFile file(path);
        if (!file.OpenReadOnly())
            return false;
        const uint64_t size = file.GetLength();
        unsigned char buffer[1 << 16];
        if (size < length || file.Read(buffer, 2) != 2)
            return false;
        uLong sum = crc32(crc32(0L, Z_NULL, 0), buffer, 2);
        unsigned int left = length - 2;
        if (!file.SeekToOffset(size - left))
            return false;
        while (left > 0) {
            const unsigned int part = std::min<unsigned int>(left, sizeof buffer);
            if (file.Read(buffer, part) != static_cast<int>(part))
                return false;
            sum = crc32(sum, buffer, part);
            left -= part;
        }
        return static_cast<uint32_t>(sum) == crc;
    } catch (...) {
        return false;
    }
}

bool CRepositoryDatabase::DropStagedSCMEvents(const CKRString& path, const CKRString& staged)
{
    try {
        std::vector<unsigned char> records;
        CKRFile file(path);
        if (!ReadStagedRecords(staged, records) || !CKRFile::DoesFileExist(path))
            return true;  // nothing of it can stand behind the chain
        if (!file.OpenReadWrite()) {
            LogFileErrorMsg(1, file);
            return false;
        }
        uint8_t header[2] = {0, 0};
        unsigned int closingAt = 0;
        std::vector<unsigned char> behind;
        if (file.Read(header, 2) != 2 || header[0] != kEventFileVersion || header[1] != 'e' ||
            !MeasureClosingZero(file, path, closingAt) || !ReadToEnd(file, closingAt + 4, behind))
            return false;
        // The staged tail, or the part of it that was written before a
        // crash, is cut off; anything else is left to the readers.
        const std::vector<unsigned char> tail = HiddenTail(records);
        if (behind.empty() || behind.size() > tail.size() || !std::equal(behind.begin(), behind.end(), tail.begin()))
            return true;
        return file.SetLength(closingAt + 4) && file.Flush() == 0;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::DropStagedSCMEvents", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::SCMEventFileImage(const CKRStringList& owners, const CSCMEventList& events,
                                            std::vector<unsigned char>& image)
{
    try {
        std::vector<unsigned char> records;
        if (!BuildRecords(owners, events, records))
            return false;
        image = EventFileImage(records);
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::SCMEventFileImage", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::RewriteSCMEventFile(const CKRString& path, const CKRStringList& owners,
                                              const CSCMEventList& events)
{
    try {
        std::vector<unsigned char> image;
        unsigned int crc = 0;
        return SCMEventFileImage(owners, events, image) && RepositoryFileFrame::Replace(path, image, true, 1, crc);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RewriteSCMEventFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::BuildFullRepoObjEventDBFileName(const CRepositoryObj& obj, CKRString& path) const
{
    return BuildFullRepoObjDBFileName(obj, "_event.rpo", path);
}

bool CRepositoryDatabase::EventFileOfRepository(const CRepositoryObj& obj, CKRString& path) const
{
    if (!CheckInitialized())
        return false;
    return BuildFullRepoObjEventDBFileName(obj, path);
}

bool CRepositoryDatabase::WriteSCMEventInfo(const CRepositoryFile& file, const CSCMEvent& event)
{
    CKRString path;
    if (!CheckWritable() || file.m_pParent == nullptr || !EventFileOfRepository(*file.m_pParent, path))
        return false;
    if (CRepositoryObjWriteScope* deferred = CRepositoryObjWriteScope::For(*this))
        return deferred->NoteEvent(path, file.GetArchiveName(), event);
    return WriteSCMEventInfoToFile(path, file.GetArchiveName(), event, m_bAllowOldFormat);
}

bool CRepositoryDatabase::WriteSCMEventInfo(const CRepositoryObj& obj, const CSCMEvent& event)
{
    CKRString path;
    if (!CheckWritable() || !EventFileOfRepository(obj, path))
        return false;
    if (CRepositoryObjWriteScope* deferred = CRepositoryObjWriteScope::For(*this))
        return deferred->NoteEvent(path, obj.m_name, event);
    return WriteSCMEventInfoToFile(path, obj.m_name, event, m_bAllowOldFormat);
}

// ---- in-place changes --------------------------------------------------------

bool CRepositoryDatabase::RemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj& obj, const CKRString& name)
{
    try {
        CKRString path;
        if (!CheckWritable() || !EventFileOfRepository(obj, path))
            return false;
        CKRFile file(path);
        const int open = OpenForChange(file, path, m_bAllowOldFormat);
        if (open <= 0)
            return open == 0;
        return NegateMatchingRecords(file, path, 0, [&](const CKRString& owner, short, CKRReqBuffer&) {
            return owner.Compare(name) == 0;
        });
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RemoveSCMEventsForDestroyedRepoOrFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReplaceSCMEventLabeledInfo(const CRepositoryObj& obj, const CSCMEventLabeled& event)
{
    try {
        CKRString path;
        if (!CheckWritable() || !EventFileOfRepository(obj, path))
            return false;
        CKRFile file(path);
        const int open = OpenForChange(file, path, m_bAllowOldFormat);
        if (open < 0)
            return false;
        // The new record goes in first and the old ones of the label are
        // negated after it: a crash in between leaves the label applied
        // twice rather than not at all.
        unsigned int oldEnd = 0;
        if (open > 0 && !FindClosingZero(file, path, oldEnd))
            return false;
        CKRReqBuffer buffer;
        if (!AppendSCMEventInfoToFile(file, obj.m_name, event, buffer))
            return false;
        if (open == 0)
            return true;
        return NegateMatchingRecords(file, path, oldEnd, [&](const CKRString& owner, short type, CKRReqBuffer& body) {
            if (type != SCMEventLabeled || owner.Compare(obj.m_name) != 0)
                return false;
            CVKDateTime date;
            CKRString label;
            body.GetDetail(date);
            body.GetDetail(label);
            return label.Compare(event.m_label, true) == 0;
        });
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReplaceSCMEventLabeledInfo", 0, nullptr, nullptr);
        return false;
    }
}

// ---- reading -------------------------------------------------------------------

namespace
{
// One whole record of a history: its owner, its event and its bytes as the
// current version stores them (so that records of an older file compare
// with those of a current one).
struct SWholeRecord
{
    CKRString owner;
    std::unique_ptr<CSCMEvent> event;
    std::vector<unsigned char> image;
};

// What a read learnt about the file besides its records.
struct SEventFileFindings
{
    // Bytes behind the closing 0 after whole records: an append a crash
    // cut short (reported by modes 0 and 1 only).
    uint64_t bytesAfterRecords = 0;
    bool damaged = false;   // reading stopped at a damaged record
    bool replaced = false;  // the file was rewritten
    CKRString setAside;     // where a file that is no history file was moved (mode 2)
    // When given, every whole record up to the damage is collected here.
    std::vector<SWholeRecord>* records = nullptr;
    // Only collect the records: nothing is logged or written.
    bool quiet = false;
    // The recovery of a damaged file (mode 2): the savepoint's records that
    // were added to those the file still held, and where the damaged file
    // was kept.
    std::vector<SWholeRecord> fromSavepoint;
    CKRString keptAs;
};

// Whether a read keeps an event of the given type and owner (ownerMatches:
// the owner is the one asked for, or none was asked for).
bool Selected(const CSCMEvent& event, short type, bool ownerMatches, bool anyOwner, bool repoOnly,
              SCMEventType typeFilter)
{
    bool keep = typeFilter == SCMEventUnknown || type == typeFilter;
    if (keep && !(anyOwner && !repoOnly))
        keep = ownerMatches && (repoOnly ? event.m_version.IsEmpty() : !event.m_version.IsEmpty());
    return keep;
}

// Adds the events of records to list (their owners to names, when given)
// as a read of every owner's events (repoOnly: the repository's own) adds
// them.
void AddRecords(std::vector<SWholeRecord>& records, bool repoOnly, CSCMEventList& list, CKRStringList* names)
{
    for (SWholeRecord& record : records) {
        if (!record.event ||
            !Selected(*record.event, record.event->m_nEventType, true, true, repoOnly, SCMEventUnknown))
            continue;
        list.AddSCMEventToList(record.event.release(), false);
        if (names != nullptr)
            names->AddStringToList(record.owner);
    }
}

bool ReadEventFile(const CKRString& path, const CKRString& owner, bool repoOnly, CSCMEventList& list, bool allowOld,
                   int mode, CKRStringList* names, SCMEventType typeFilter, SEventFileFindings& findings);

// The whole records of the savepoint of a damaged history that its
// recovery adds to the records the damaged file still holds (live); see
// RecordsOnlyInOlderCopy. The savepoint is read only when it is a regular
// file.
std::vector<SWholeRecord> RecordsOnlyTheSavepointHolds(const CKRString& path, const std::vector<SWholeRecord>& live)
{
    std::vector<SWholeRecord> saved;
    const CKRString savepoint = RepositoryFileFrame::Sibling(path, ".rp~");
    struct stat status {};
    if (::lstat(savepoint.GetSafeStringPtr(), &status) != 0 || !S_ISREG(status.st_mode))
        return saved;
    SEventFileFindings reading;
    reading.records = &saved;
    reading.quiet = true;
    CSCMEventList ignored;
    ReadEventFile(savepoint, CKRString(), false, ignored, true, 1, nullptr, SCMEventUnknown, reading);
    const auto keys = [](const std::vector<SWholeRecord>& records) {
        std::vector<std::string> images;
        for (const SWholeRecord& record : records)
            images.emplace_back(record.image.begin(), record.image.end());
        return images;
    };
    std::vector<SWholeRecord> added;
    for (size_t i : RecordsOnlyInOlderCopy(keys(live), keys(saved)))
        added.push_back(std::move(saved[i]));
    return added;
}

// The repair of a damaged history: rewritten from the whole records it
// still holds and those only its savepoint holds, the damaged file kept
// under its set-aside name and the savepoint left as it is. True when the
// file was rewritten.
bool RepairDamagedHistory(const CKRString& path, const std::vector<SWholeRecord>& live, SEventFileFindings& findings)
{
    findings.fromSavepoint = RecordsOnlyTheSavepointHolds(path, live);
    findings.keptAs = RepositoryFileFrame::SetAsideName(path);
    std::vector<unsigned char> records;
    const std::vector<SWholeRecord>* parts[] = {&live, &findings.fromSavepoint};
    for (const std::vector<SWholeRecord>* part : parts)
        for (const SWholeRecord& record : *part)
            records.insert(records.end(), record.image.begin(), record.image.end());
    unsigned int crc = 0;
    findings.replaced =
        !findings.keptAs.IsEmpty() &&
        RepositoryFileFrame::ReplaceKeepingAside(path, EventFileImage(records), findings.keptAs, crc);
    return findings.replaced;
}

// ReadSCMEventListForFileFromFile, telling the caller what it found.
bool ReadEventFile(const CKRString& path, const CKRString& owner, bool repoOnly, CSCMEventList& list, bool allowOld,
                   int mode, CKRStringList* names, SCMEventType typeFilter, SEventFileFindings& findings)
{
    CRepositoryObjWriteScope::BeforeReading(path);
    CKRFile file(path);
    if (!CKRFile::DoesFileExist(path))
        return true;
    if (!file.OpenReadOnly()) {
        CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    // A history up to 16 MB is read whole with one call and parsed in
    // memory (two reads per event otherwise); a larger one, or one whose
    // whole read falls short, is read record by record as before, so a
    // damaged file is reported the same way.
    constexpr unsigned int kReadWholeLimit = 16u << 20;
    CKRMemFile memory(path);
    bool inMemory = false;
    if (const uint64_t wholeLength = file.GetLength(); wholeLength > 0 && wholeLength <= kReadWholeLimit) {
        const unsigned int length = static_cast<unsigned int>(wholeLength);
        std::vector<unsigned char> bytes(length);
        inMemory = file.Read(bytes.data(), length) == static_cast<int>(length) &&
                   memory.Write(bytes.data(), length) == static_cast<int>(length) && memory.SeekToBegin();
        if (inMemory)
            file.Close();
        else
            file.SeekToBegin();
    }
    CKRFile& in = inMemory ? static_cast<CKRFile&>(memory) : file;
    const bool quiet = findings.quiet;
    uint8_t header[2] = {0, 0};
    if (in.Read(header, 2) != 2 || header[0] < 1 || header[0] > kEventFileVersion || header[1] != 'e') {
        in.Close();
        file.Close();
        if (quiet)
            return false;
        if (mode == 2) {
            // The bytes are kept beside the file under the first free name
            // of path~~, path~~2, path~~3, ...: a file set aside by an
            // earlier repair may be the only copy of an older history.
            const CKRString aside = RepositoryFileFrame::SetAsideName(path);
            if (!aside.IsEmpty() && kr_rename(path, aside))
                findings.setAside = aside;
        } else {
            RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
        }
        return false;
    }
    const uint8_t version = header[0];
    if (version != kEventFileVersion && !allowOld) {
        if (!quiet)
            RepositoryFileFrame::LogText(1, "Old DB file format - ", path);
        return false;
    }

    // A rewrite collects the live records here and replaces the file at the
    // end, keeping the old one as its savepoint; a repair collects them one
    // by one, in case the file turns out damaged.
    const bool rewrite = !quiet && (version != kEventFileVersion || mode == 2);
    std::vector<unsigned char> rewritten;
    std::vector<SWholeRecord> repairRecords;
    std::vector<SWholeRecord>* whole =
        findings.records != nullptr ? findings.records : (rewrite && mode == 2 ? &repairRecords : nullptr);
    CKRReqBuffer scratch;

    bool ok = true;
    bool damaged = false;        // reading stopped at a damaged record
    bool rewriteFailed = false;  // a readable record could not be copied
    const uint64_t fileLength = in.GetLength();
    uint64_t position = 2;
    CKRReqBuffer body;
    while (position + 4 <= fileLength) {
        unsigned char lengthBytes[4];
        if (in.Read(lengthBytes, 4) != 4)
            break;
        const uint32_t length = GetU32(lengthBytes);
        if (length == 0) {
            if (position + 4 < fileLength && mode != 2) {
                // Bytes behind the closing 0: an append a crash cut off.
                // The records before it are whole; a rewrite drops them.
                if (!quiet)
                    RepositoryFileFrame::LogText(
                        1, "Repository database file error, event file holds bytes after its last record: ", path);
                findings.bytesAfterRecords = fileLength - position - 4;
                ok = ok && mode == 0;
            }
            break;
        }
        body.ClearBuffer();
        if (length > fileLength - position - 4 ||
            body.LoadDetailFromFile(in, length) != static_cast<int>(length)) {
            damaged = true;
            if (mode != 2) {
                if (!quiet)
                    LogCorrupt(path);
                ok = false;
            }
            break;
        }
        position += 4 + length;
        body.m_bStrict = true;
        body.SetUTF8Encoded(version >= 3);
        body.m_nPosition = CKRReqBuffer::kHeaderSize;

        CSCMEvent* event = nullptr;
        try {
            CKRString recordOwner;
            short type = 0;
            body.GetDetail(recordOwner);
            body.GetDetail(&type);
            if (type < 1)
                continue;  // removed record: dropped by a rewrite too
            const bool ownerMatches = owner.IsEmpty() || recordOwner.Compare(owner) == 0;
            if (!rewrite && whole == nullptr && !ownerMatches)
                continue;
            const unsigned int fields = body.m_nPosition;
            event = ReadRecordEvent(type, version, body);
            if (whole != nullptr) {
                SWholeRecord record;
                record.owner = recordOwner;
                body.m_nPosition = fields;
                record.event.reset(ReadRecordEvent(type, version, body));
                AppendRecordBytes(record.image, recordOwner, *record.event, scratch);
                whole->push_back(std::move(record));
            }
            if (rewrite) {
                try {
                    AppendRecordBytes(rewritten, recordOwner, *event, scratch);
                } catch (...) {
                    rewriteFailed = true;
                }
            }
            if (Selected(*event, type, ownerMatches, owner.IsEmpty(), repoOnly, typeFilter)) {
                list.AddSCMEventToList(event, false);
                if (names != nullptr)
                    names->AddStringToList(recordOwner);
            } else {
                delete event;
            }
            if (rewriteFailed) {
                ok = false;
                break;
            }
        } catch (...) {
            delete event;
            ok = false;
            damaged = true;
            if (mode != 2 && !quiet) {
                CKRString where("CRepositoryDatabase::ReadSCMEventListForFileFromFile ");
                where += path;
                LogMessageForException(1, where.GetSafeStringPtr(), 0, nullptr, nullptr);
            }
            break;
        }
    }
    in.Close();
    file.Close();
    findings.damaged = damaged;

    if (names == nullptr && mode == 0)
        list.Sort();
    // A damaged file is rewritten only by a repair; a rewrite that could not
    // copy every readable record is not made at all.
    if (!rewrite || rewriteFailed || (damaged && mode != 2))
        return ok;
    // A repair that finds not a single whole record, here or in the
    // savepoint, leaves an empty history and reports the failure.
    if (damaged)
        return RepairDamagedHistory(path, *whole, findings) && whole->size() + findings.fromSavepoint.size() > 0;
    unsigned int crc = 0;
    const bool replaced = RepositoryFileFrame::Replace(path, EventFileImage(rewritten), true, 1, crc);
    findings.replaced = replaced;
    return replaced && ok;
}
}  // namespace

bool CRepositoryDatabase::ReadSCMEventListForFileFromFile(const CKRString& path, const CKRString& owner,
                                                          bool repoOnly, CSCMEventList& list, bool allowOld,
                                                          int mode, CKRStringList* names,
                                                          SCMEventType typeFilter)
{
    SEventFileFindings findings;
    return ReadEventFile(path, owner, repoOnly, list, allowOld, mode, names, typeFilter, findings);
}

bool CRepositoryDatabase::ReadSCMEventListForFile(const CRepositoryFile& file, CSCMEventList& list)
{
    try {
        CKRString path;
        if (file.m_pParent == nullptr || !EventFileOfRepository(*file.m_pParent, path))
            return false;
        return ReadSCMEventListForFileFromFile(path, file.GetArchiveName(), false, list, m_bAllowOldFormat, 0,
                                               nullptr, SCMEventUnknown);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadEventHistoryWithRecovery(const CKRString& path, CSCMEventList& list, int mode,
                                                       CKRStringList* owners) const
{
    SEventFileFindings found;
    std::vector<SWholeRecord> whole;
    if (mode == 1)
        found.records = &whole;
    const bool ok = ReadEventFile(path, CKRString(), owners == nullptr, list, m_bAllowOldFormat, mode == 2 ? 1 : mode,
                                  owners, SCMEventUnknown, found);
    if (ok || mode == 0)
        return ok;
    // A history that could not be read is not damaged: it is reported and
    // left as it is.
    if (LogIfStoredFileCannotBeRead(path))
        return false;
    // The repair is made before it is reported: a file that could not be
    // rewritten (a link, a folder without write permission, a full disk)
    // stays a problem, unresolved and worded as not done. The first read
    // already holds the readable events of the history; the repair read
    // only rewrites the file, and gives the events it took from the
    // savepoint.
    SEventFileFindings repair;
    bool repaired = false;
    if (mode == 2) {
        CSCMEventList recovered;
        repaired = ReadEventFile(path, CKRString(), false, recovered, m_bAllowOldFormat, 2, nullptr,
                                 SCMEventUnknown, repair);
        // A file whose header is no history header was moved aside: the
        // repository's history starts again empty, which is a history.
        if (!repair.setAside.IsEmpty())
            repaired = true;
    } else if (found.damaged) {
        repair.fromSavepoint = RecordsOnlyTheSavepointHolds(path, whole);
        repair.keptAs = RepositoryFileFrame::SetAsideName(path);
    }
    // What the repair adds from the savepoint is part of the history the
    // checks after this read see, in the analysis too.
    const size_t fromSavepoint = repair.fromSavepoint.size();
    AddRecords(repair.fromSavepoint, owners == nullptr, list, owners);
    const bool done = mode == 2 && (repair.replaced || !repair.setAside.IsEmpty());
    const bool keptAside = found.damaged || repair.damaged;
    if (keptAside && repair.keptAs.IsEmpty()) {
        RepositoryFileFrame::LogNoSetAsideName(path, "history");
        return false;
    }
    RepositoryFileFrame::LogHadProblem(path, mode == 2 && !done ? kLogLevelUnresolvedProblem : 5);
    if (found.bytesAfterRecords > 0) {
        // Only an append that a crash cut short: every record of the
        // history is whole. What stood behind them never was part of it
        // (a write of repository files that reached its point of no
        // return is finished from its journal, not from here).
        LogMessage(1,
                   done ? "  - An append that a crash cut short was cut back to the last whole record: the events "
                          "it was adding never became part of the history and were dropped."
                        : "  - An append that a crash cut short will be cut back to the last whole record: the "
                          "events it was adding never became part of the history and are dropped.",
                   0, nullptr, nullptr);
    } else {
        LogMessage(1,
                   done ? "Reintializing with any data recovered from corrupt file. Some history information may "
                          "be lost."
                        : "File will be reintialized with any data recovered from corrupt file. Some history "
                          "information may be lost.",
                   0, nullptr, nullptr);
    }
    if (!repair.setAside.IsEmpty()) {
        CKRString kept(repair.setAside);
        kept += " and the history starts again empty.";
        RepositoryFileFrame::LogText(1, "  - Its header is not that of a history file: it was kept as ", kept);
    } else if (keptAside) {
        RepositoryFileFrame::LogRecoveredFromBoth(RepositoryFileFrame::Sibling(path, ".rp~"), repair.keptAs,
                                                  static_cast<unsigned int>(fromSavepoint), "events", done);
    }
    if (mode == 2 && !done)
        LogMessage(1, "  - The file could not be rewritten: it was left as it was.", 0, nullptr, nullptr);
    return repaired;
}

bool CRepositoryDatabase::ReadSCMEventListForRepo(const CRepositoryObj& obj, CSCMEventList& list, int mode)
{
    try {
        CKRString path;
        if (!EventFileOfRepository(obj, path))
            return false;
        return ReadEventHistoryWithRecovery(path, list, mode);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadWholeHistoryOfRepo(const CRepositoryObj& obj, CSCMEventList& list,
                                                 CKRStringList& owners, int mode)
{
    try {
        CKRString path;
        if (!EventFileOfRepository(obj, path))
            return false;
        return ReadEventHistoryWithRecovery(path, list, mode, &owners);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadAllStateChangeEventsForAllFilesInRepo(const CRepositoryObj& obj,
                                                                    CSCMEventList& list, CKRStringList& names)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), false, list, false, 0, &names, SCMEventStateChanged);
}

bool CRepositoryDatabase::ReadAllDeletedEventsForAllFilesInRepo(const CRepositoryObj& obj, CSCMEventList& list,
                                                                CKRStringList& names)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), false, list, false, 0, &names, SCMEventDeleted);
}

bool CRepositoryDatabase::ReadAllDeletedEventsForRepo(const CRepositoryObj& obj, CSCMEventList& list)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), true, list, false, 0, nullptr, SCMEventDeleted);
}
