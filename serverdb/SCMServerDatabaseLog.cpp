// "SCMERROR.SDB": the server log. After the version byte (2; 1 for the
// older generation whose texts are 8-bit text) and the letter 'L' come a
// u32 0 that ends a backward walk, the entries as framed records, and the
// closing 0 (layout and append: SCMFramedRecordFile.h). An entry's body:
// i32 level, date-time, string message, i32 number, two further strings
// and the line end "\r\n", which readers ignore.
//
// Implementer's choices:
// - Converting an older log and cutting a log back to a date write the new
//   log whole and put it in place of the old one in one step, so a crash
//   leaves the old log or the new one, never a part.
// - A log whose closing 0 is missing, or an older log that cannot be read
//   whole for its conversion, is set aside as "SCMERROR.SDB~" (like a
//   foreign file) when a new log starts, so its entries stay readable.
//   The old file keeps that second name and the new log takes its place
//   in one step; when the second name cannot be made the old file stays
//   as the log and the append fails.
// - Cutting back to a date refuses a log it cannot read whole and leaves
//   it as it was.
// - The readers also check each record's leading length against the bytes
//   it claims; a length that does not fit ends the reading.
#include "SCMFramedRecordFile.h"
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogMessage.h"
#include "KRLogSink.h"
#include "RecordReadHelpers.h"
#include "VKDateTimeList.h"

#include <algorithm>
#include <memory>

using serverdb::FileWindow;
using serverdb::RecordStep;
using serverdb::Visit;

namespace {

const char* const kLogFileName = "SCMERROR.SDB";
constexpr char kLogLetter = 'L';
constexpr signed char kLogVersion = 2;
// Version byte, letter and the u32 0 that ends a backward walk.
constexpr unsigned int kFirstRecord = 6;
// An entry's level and time: the least a body must hold.
constexpr unsigned int kLevelAndTimeBytes = 4 + 9;
// A range read stops after this many counted entries.
constexpr unsigned int kMostRangeEntries = 2500;
// File errors of the log are reported at this level.
constexpr int kLogFileErrorLevel = 7;

const char* const kRestartedCorrupt = "Server log restarted because existing file was corrupt.";
const char* const kRestartedUnknown = "Server log restarted because existing file was unknown format.";
const char* const kConverted = "Server log converted to unicode.";

std::vector<unsigned char> NewLogHeader()
{
    return {static_cast<unsigned char>(kLogVersion), static_cast<unsigned char>(kLogLetter), 0, 0, 0, 0};
}

// One entry as the values the log stores.
struct Entry
{
    int32_t level = 0;
    CVKDateTime time;
    CKRString message;
    int32_t number = 0;
    CKRString first;
    CKRString second;
};

void EncodeEntry(const Entry& entry, CKRReqBuffer& body)
{
    body += static_cast<int>(entry.level);
    body += entry.time;
    body += entry.message;
    body += static_cast<int>(entry.number);
    body += entry.first;
    body += entry.second;
    body += "\r\n";
}

// Reads the fields after the level and the time.
void ReadRest(CKRReqBuffer& buffer, Entry& entry)
{
    buffer.GetDetail(entry.message);
    entry.number = records::ReadI32(buffer);
    buffer.GetDetail(entry.first);
    buffer.GetDetail(entry.second);
}

// A body's level and time, read from a buffer loaded with the body; false
// for a body too short to hold them.
bool ReadLevelAndTime(CKRReqBuffer& buffer, const unsigned char* body, uint32_t length, bool utf8, Entry& entry)
{
    if (length < kLevelAndTimeBytes)
        return false;
    serverdb::LoadBody(buffer, body, length, utf8);
    entry.level = records::ReadI32(buffer);
    buffer.GetDetail(entry.time);
    return true;
}

CKRLogMessage* NewLogMessage(const Entry& entry)
{
    auto* message = new CKRLogMessage;
    message->m_nLevel = static_cast<int16_t>(entry.level);
    message->m_dtDateTime = entry.time;
    message->m_strMessage = entry.message;
    message->m_nErrorNumber = entry.number;
    message->m_strUserName = entry.first;
    message->m_strSecondText = entry.second;
    return message;
}

// The owning list takes the entry.
void AddToList(CKRLogMessageList& list, const Entry& entry)
{
    std::unique_ptr<CKRLogMessage> message(NewLogMessage(entry));
    if (list.AddLogMessageToList(message.get()))
        message.release();
}

// Whether an entry of level m passes the filter for level wanted.
bool PassesFilter(int32_t level, int wanted, int filter)
{
    const int m = static_cast<int16_t>(level);
    if (filter == eLogFilterAtMost)
        return m <= wanted;
    if (filter == eLogFilterAtLeast)
        return m >= wanted;
    return m == wanted;
}

// The log's file, whole, in place of what is at path. With keepAside the
// old file stays as path + "~" (replacing an older one), and without that
// second name nothing is replaced.
bool PutLogInPlace(const CKRString& path, const std::vector<unsigned char>& image, bool keepAside = false)
{
    CKRFile::ReplaceOptions options;
    options.temporarySuffix = "~~~";
    options.refuseLinks = true;
    options.savepointSuffix = keepAside ? "~" : nullptr;
    CKRFile::ReplaceOutcome outcome;
    const bool saved =
        CKRFile::ReplaceContentsSafely(path, image.data(), static_cast<unsigned int>(image.size()), options, outcome);
    outcome.Report(kLogFileErrorLevel, &CSCMServerDatabase::LogFileErrorMsg);
    return saved;
}

// A new log holding the entries, in place of whatever is at path; with
// keepAside the old file stays as path + "~".
bool StartLogWith(const CKRString& path, std::initializer_list<const Entry*> entries, bool keepAside = false)
{
    serverdb::FramedFileImage image(NewLogHeader());
    for (const Entry* entry : entries) {
        CKRReqBuffer body;
        EncodeEntry(*entry, body);
        image.Add(body);
    }
    return PutLogInPlace(path, image.Finish(), keepAside);
}

// How opening the log for reading went.
enum class LogOpen
{
    kOpened,
    kMissing,  // there is no log
    kFailed    // it exists but cannot be opened (logged)
};

LogOpen OpenLogForReading(CKRFile& file)
{
    if (serverdb::IsMissing(file.GetFileName()))
        return LogOpen::kMissing;
    if (file.Open(4))
        return LogOpen::kOpened;
    CSCMServerDatabase::LogFileErrorMsg(2, file);
    return LogOpen::kFailed;
}

// What one pass over the records of an open log met.
enum class LogPass
{
    kRead,     // every record up to the closing 0
    kDamaged,  // a record whose lengths do not fit; the records before were passed
    kUnusable  // no log: the letter is not 'L'
};

// Calls visit(level/time entry, buffer holding the body) for each record
// of an open log, oldest first. ended (when given) gets the step that
// ended the walk: kEnd at the closing 0.
template <class Visitor>
LogPass ForEachEntry(CKRFile& file, bool checkTrailing, Visitor visit, RecordStep* ended = nullptr)
{
    FileWindow window(file);
    const unsigned char* head = window.At(0, 2);
    if (head == nullptr || head[1] != static_cast<unsigned char>(kLogLetter))
        return LogPass::kUnusable;
    const bool utf8 = static_cast<signed char>(head[0]) != 1;
    const RecordStep step = serverdb::ForEachRecord(
        window, kFirstRecord,
        [&](const unsigned char* body, uint32_t length, unsigned int) {
            CKRReqBuffer buffer;
            Entry entry;
            if (!ReadLevelAndTime(buffer, body, length, utf8, entry))
                return Visit::kDamaged;
            return visit(entry, buffer) ? Visit::kNext : Visit::kStop;
        },
        checkTrailing);
    if (ended != nullptr)
        *ended = step;
    return step == RecordStep::kDamaged ? LogPass::kDamaged : LogPass::kRead;
}

// What a rewrite of the log did.
enum class Rewrite
{
    kDone,        // the new log is in place (or, with nothing to keep, no log remains)
    kDamaged,     // the log cannot be read whole: it was left as it was
    kFailed       // it could not be opened or replaced: it was left as it was
};

// Writes the entries of the log at path later than the cutoff, followed by
// extra entries, as a new version-2 log in its place; no log remains when
// there is nothing to write.
Rewrite RewriteLog(const CKRString& path, const CVKDateTime& cutoff, std::initializer_list<const Entry*> extra)
{
    serverdb::FramedFileImage image(NewLogHeader());
    CKRFile file(path);
    if (!file.Open(4)) {
        CSCMServerDatabase::LogFileErrorMsg(kLogFileErrorLevel, file);
        return Rewrite::kFailed;
    }
    const LogPass pass = ForEachEntry(file, false, [&](Entry& entry, CKRReqBuffer& buffer) {
        if (entry.time > cutoff) {
            ReadRest(buffer, entry);
            CKRReqBuffer body;
            EncodeEntry(entry, body);
            image.Add(body);
        }
        return true;
    });
    file.Close();
    if (pass != LogPass::kRead)
        return Rewrite::kDamaged;
    for (const Entry* entry : extra) {
        CKRReqBuffer body;
        EncodeEntry(*entry, body);
        image.Add(body);
    }
    bool done = false;
    if (!image.HasRecords())
        done = kr_remove(path) || serverdb::IsMissing(path);
    else
        done = PutLogInPlace(path, image.Finish());
    return done ? Rewrite::kDone : Rewrite::kFailed;
}

}  // namespace

bool CSCMServerDatabase::WriteSCMLogEntry(int level, const CVKDateTime& time, const CKRString& message, int number,
                                          const CKRString& first, const CKRString& second)
{
    try {
        const CKRString path = DbFilePath(kLogFileName);
        Entry entry;
        entry.level = level;
        entry.time = time;
        entry.message = message;
        entry.number = number;
        entry.first = first;
        entry.second = second;
        if (serverdb::IsMissing(path))
            return StartLogWith(path, {&entry});

        CKRFile file(path);
        if (!file.OpenReadWrite()) {
            LogFileErrorMsg(kLogFileErrorLevel, file);
            return false;
        }
        unsigned char head[2] = {0, 0};
        {
            FileWindow window(file, FileWindow::kSmallBlockSize);
            if (const unsigned char* bytes = window.At(0, 2)) {
                head[0] = bytes[0];
                head[1] = bytes[1];
            }
        }
        Entry notice;
        notice.level = 1;
        notice.time = time;
        if (head[0] == kLogVersion && head[1] == static_cast<unsigned char>(kLogLetter)) {
            CKRReqBuffer body;
            EncodeEntry(entry, body);
            switch (serverdb::AppendFramedRecord(file, kFirstRecord, body)) {
            case serverdb::AppendResult::kAppended:
                return true;
            case serverdb::AppendResult::kFailed:
                LogFileErrorMsg(kLogFileErrorLevel, file);
                return false;
            default:
                file.Close();
                notice.message = kRestartedCorrupt;
                return StartLogWith(path, {&notice, &entry}, true);
            }
        }
        file.Close();
        if (head[0] == 1 && head[1] == static_cast<unsigned char>(kLogLetter)) {
            Entry converted = notice;
            converted.level = 5;
            converted.message = kConverted;
            const Rewrite rewrite = RewriteLog(path, CVKDateTime(kDateTimeInfinitelyOld), {&converted, &entry});
            if (rewrite != Rewrite::kDamaged)
                return rewrite == Rewrite::kDone;
            // An older log that cannot be read whole is kept aside, as a
            // log without its closing 0 is, and a new one started.
            notice.message = kRestartedCorrupt;
            return StartLogWith(path, {&notice, &entry}, true);
        }
        notice.message = kRestartedUnknown;
        return StartLogWith(path, {&notice, &entry}, true);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteSCMLogEntry", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ClearSCMLog()
{
    kr_remove(DbFilePath(kLogFileName));
    return true;
}

bool CSCMServerDatabase::ClearSCMLogByDate(const CVKDateTime& cutoff)
{
    try {
        const CKRString path = DbFilePath(kLogFileName);
        if (serverdb::IsMissing(path))
            return true;
        return RewriteLog(path, cutoff, {}) == Rewrite::kDone;
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::ClearSCMLogByDate", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadAllSCMLogEntries(CKRLogMessageList* list)
{
    return ReadAllSCMLogEntriesFromFile(DbFilePath(kLogFileName), list);
}

bool CSCMServerDatabase::ReadAllSCMLogEntriesFromFile(const CKRString& path, CKRLogMessageList* list)
{
    try {
        CKRFile file(path);
        const LogOpen opened = OpenLogForReading(file);
        if (opened != LogOpen::kOpened)
            return opened == LogOpen::kMissing;
        const LogPass pass = ForEachEntry(file, true, [list](Entry& entry, CKRReqBuffer& buffer) {
            ReadRest(buffer, entry);
            if (list != nullptr)
                AddToList(*list, entry);
            return true;
        });
        return pass != LogPass::kUnusable;
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::ReadAllSCMLogEntries", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::IsSCMLogWhole()
{
    try {
        CKRFile file(DbFilePath(kLogFileName));
        const LogOpen opened = OpenLogForReading(file);
        if (opened != LogOpen::kOpened)
            return opened == LogOpen::kMissing;
        RecordStep ended = RecordStep::kEnd;
        const LogPass pass = ForEachEntry(
            file, true,
            [](Entry& entry, CKRReqBuffer& buffer) {
                ReadRest(buffer, entry);
                return true;
            },
            &ended);
        return pass == LogPass::kRead && ended == RecordStep::kEnd;
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::IsSCMLogWhole", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadFilteredSCMLogEntries(short level, int filter, int page, int pageSize,
                                                   CKRLogMessageList* out, unsigned int* count,
                                                   CVKDateTimeList* pageStartTimes)
{
    try {
        CKRFile file(DbFilePath(kLogFileName));
        const LogOpen opened = OpenLogForReading(file);
        if (opened == LogOpen::kMissing && count != nullptr)
            *count = 0;
        if (opened != LogOpen::kOpened)
            return opened == LogOpen::kMissing;
        FileWindow window(file);
        const unsigned char* head = window.At(0, 2);
        if (head == nullptr || head[1] != static_cast<unsigned char>(kLogLetter))
            return false;
        const bool utf8 = static_cast<signed char>(head[0]) != 1;
        // Newest first: from the trailing length in front of the closing 0
        // (a log that lost its closing 0 is walked from its last bytes).
        unsigned int closingAt = static_cast<unsigned int>(std::min<uint64_t>(window.Length(), UINT32_MAX));
        serverdb::FindClosingZero(window, kFirstRecord, closingAt);
        unsigned int walked = 0;
        long long previousPage = -1;
        uint64_t position = closingAt >= 4 ? closingAt - 4 : 0;
        uint32_t length = 0;
        while (position >= kFirstRecord && window.U32At(position, length, true) && length != 0) {
            // The record's leading length, body and trailing length must all
            // lie between the first record and this point.
            if (position < kFirstRecord + 4ull + length)
                break;
            const uint64_t leadingAt = position - length - 4;
            uint32_t leading = 0;
            if (length < kLevelAndTimeBytes || !window.U32At(leadingAt, leading, true) || leading != length)
                break;
            ++walked;
            const long long entryPage = pageSize > 0 ? (walked - 1) / static_cast<unsigned int>(pageSize) : 0;
            // Past the page asked for, only the count and the page start
            // times need the older entries: without them the walk ends.
            if (entryPage > page && count == nullptr && pageStartTimes == nullptr)
                break;
            const bool startsPage = entryPage != previousPage && pageStartTimes != nullptr;
            const bool onPage = entryPage == page && out != nullptr;
            previousPage = entryPage;
            // Only the entries of the page and the first of each page are
            // decoded; the others are counted by their lengths alone.
            if (startsPage || onPage) {
                const unsigned char* body = window.At(leadingAt + 4, length, true);
                CKRReqBuffer buffer;
                Entry entry;
                if (body == nullptr || !ReadLevelAndTime(buffer, body, length, utf8, entry))
                    break;
                if (startsPage)
                    pageStartTimes->AddDateTime(new CVKDateTime(entry.time));
                if (onPage && PassesFilter(entry.level, level, filter)) {
                    ReadRest(buffer, entry);
                    AddToList(*out, entry);
                }
            }
            if (leadingAt < 4)
                break;
            position = leadingAt - 4;
        }
        if (count != nullptr)
            *count = walked;
        return true;
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::ReadFilteredSCMLogEntries", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadFilteredSCMLogEntriesByDateTimeRange(CVKDateTime from, CVKDateTime to, int level,
                                                                  int filter, CKRLogMessageFilteredList& out,
                                                                  CVKDateTime& next)
{
    try {
        if (!from.IsDateTimeSet() || !to.IsDateTimeSet() || to < from)
            return false;
        CKRFile file(DbFilePath(kLogFileName));
        const LogOpen opened = OpenLogForReading(file);
        if (opened != LogOpen::kOpened)
            return opened == LogOpen::kMissing;
        FileWindow window(file);
        const unsigned char* head = window.At(0, kFirstRecord);
        if (head == nullptr || (head[0] != 1 && head[0] != 2) || head[1] != static_cast<unsigned char>(kLogLetter) ||
            serverdb::GetU32(head + 2) != 0)
            return false;
        const bool utf8 = head[0] != 1;
        unsigned int counted = 0;
        CVKDateTime previous;
        const RecordStep step = serverdb::ForEachRecord(
            window, kFirstRecord, [&](const unsigned char* body, uint32_t length, unsigned int) {
                CKRReqBuffer buffer;
                Entry entry;
                if (!ReadLevelAndTime(buffer, body, length, utf8, entry))
                    return Visit::kDamaged;
                if (entry.time < from)
                    return Visit::kNext;
                if (counted > kMostRangeEntries) {
                    if (entry.time != previous && entry.time <= to)
                        next = entry.time;
                    return Visit::kStop;
                }
                previous = entry.time;
                ++counted;
                if (entry.time <= to && PassesFilter(entry.level, level, filter)) {
                    ReadRest(buffer, entry);
                    AddToList(out, entry);
                }
                return Visit::kNext;
            });
        return step == RecordStep::kRecord || step == RecordStep::kEnd;
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::ReadFilteredSCMLogEntriesByDateTimeRange", 0, nullptr,
                               nullptr);
        return false;
    }
}
