// "SCMMAIL.SDB": the mail queue, the messages the server still has to
// send. New messages are appended; a message's flags, attempts, times,
// status text and recipient flags are rewritten in place (the record keeps
// its length); a whole-queue read and write serve the analyzer and the
// conversion of a version-1 queue. Layout and append: SCMFramedRecordFile.h.
//
// Record body (version 2; version 1 lacks the second time and the status
// text, and its texts are 8-bit text): u32 record id, u8 deleted, i16
// attempts, date-time of the last attempt, date-time, string status text,
// the four texts, u8 flag, u8 flag, u32 recipient count, and per recipient
// u8 deleted, u32 record id, string name, string address, i16 type, i16
// second value, u8 not sendable.
#include "SCMFramedRecordFile.h"
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"
#include "SCMServerListWrite.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRMailMessage.h"
#include "RecordReadHelpers.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

using serverdb::FileWindow;
using serverdb::RecordStep;
using serverdb::Visit;

namespace {

const char* const kMailFileName = "SCMMAIL.SDB";
constexpr char kMailLetter = 'M';
constexpr signed char kMailVersion = 2;
// The version byte and the letter take offsets 0 and 1, so the first record's length field is at
// offset 2.
constexpr unsigned int kFirstRecord = 2;
// Passed as the wanted id, this asks for whichever live message comes next.
// GetNextValidMailMessageID also returns it for "no id could be found", so it cannot serve as an
// ordinary record id.
constexpr uint32_t kAnyMessage = 0xFFFFFFFF;
// Grow step of the buffer a record body is written into.
constexpr unsigned int kBodyGrowStep = 4096;
// A message tried more often than this is not sent again.
constexpr int16_t kMostAttempts = 3;
// A message tried within this many minutes waits.
constexpr int kRetryMinutes = 60;

void LogLine(int level, const CKRString& text)
{
    LogMessage(level, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

void LogWithName(int level, const char* text, const CKRString& name)
{
    CKRString line(text);
    line += name;
    LogLine(level, line);
}

void LogInvalidQueue(int level)
{
    LogWithName(level, "Invalid DB file format - ", CKRString(kMailFileName));
}

void LogException(const char* operation)
{
    LogMessageForException(2, operation, 0, nullptr, nullptr);
}

// The version of an open queue (1 or 2), or 0 after logging why it cannot
// be used: not a queue, or version 1 when not converting.
signed char CheckHeader(FileWindow& window, bool converting)
{
    const unsigned char* head = window.At(0, 2);
    const signed char version = head != nullptr ? static_cast<signed char>(head[0]) : 0;
    if (head == nullptr || (version != 1 && version != 2) || head[1] != static_cast<unsigned char>(kMailLetter)) {
        LogInvalidQueue(2);
        return 0;
    }
    if (version == 1 && !converting) {
        LogWithName(2, "Old DB file format - ", CKRString(kMailFileName));
        return 0;
    }
    return version;
}

// Refuses (with the text) a queue file of a version other than 2, unless
// it is a damaged file whose bytes were kept (SavepointKept).
bool StoredVersionWritable(const CKRString& path)
{
    const signed char stored = CSCMServerDatabase::GetDBFileVersion(path);
    if (stored == 0 || stored == kMailVersion || CSCMServerDatabase::SavepointKept::InForce())
        return true;
    LogWithName(2, "Old DB file format - ", path);
    return false;
}

// Opens the queue for reading; `missing` tells a missing file from one
// that cannot be opened (which is logged).
bool OpenForReading(CKRFile& file, bool& missing)
{
    missing = false;
    if (file.Open(4))
        return true;
    missing = serverdb::IsMissing(file.GetFileName());
    if (!missing)
        CSCMServerDatabase::LogFileErrorMsgWithNoEmailSend(2, file);
    return false;
}

// The record id at the start of a body; false for a body too short to hold one.
bool RecordIdOf(const unsigned char* body, uint32_t length, uint32_t& id)
{
    if (length < 4)
        return false;
    id = serverdb::GetU32(body);
    return true;
}

void ReadRecipients(CKRReqBuffer& buffer, bool keepDeleted, CKRMailMessage& message)
{
    const uint32_t count = records::ReadU32(buffer);
    // The count comes from the file, so it is held against the bytes left in the buffer before the
    // loop relies on it. The thrown int ends in the catch (...) of the public operation that
    // started the read, which logs it and returns failure.
    if (!buffer.CheckCountFits(count, serverdb::kSmallestDeletedFirstRecipientBytes + 1))
        throw 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<CKRMailRecipient> recipient = serverdb::ReadDeletedFirstRecipient(buffer, true);
        // The message takes over a recipient when AddRecipient returns true; otherwise the
        // unique_ptr still owns it and frees it. Deleted recipients are dropped unless the caller
        // wants them, so CountRecipients later counts just the ones kept.
        if ((recipient->m_bMarkedForDeletion == 0 || keepDeleted) && message.AddRecipient(recipient.get()))
            recipient.release();
    }
}

// Turns one stored body into a message and puts the raw result straight into a unique_ptr. The
// version decides both how the texts are loaded and which fields GetMailMsgFromBufferIfNotDeleted
// expects. Null means the record was passed over, not that it was damaged; damage inside a body
// arrives as an exception.
std::unique_ptr<CKRMailMessage> MessageOf(const unsigned char* body, uint32_t length, bool keepDeleted,
                                          signed char version, uint32_t wanted, unsigned char* otherLive)
{
    CKRReqBuffer buffer;
    serverdb::LoadBody(buffer, body, length, version >= 2);
    return std::unique_ptr<CKRMailMessage>(CSCMServerDatabase::GetMailMsgFromBufferIfNotDeleted(
        buffer, keepDeleted, static_cast<char>(version), wanted, otherLive));
}

// The recipient count has this meaning for messages read with keepDeleted false: one whose
// recipients are all marked deleted then counts 0 and is treated as finished.
bool IsLiveWithRecipients(const CKRMailMessage& message)
{
    return message.m_bMarkedForDeletion == 0 && message.CountRecipients() != 0;
}

// Reports the bytes a torn append left after the closing 0 at closingAt
// and, in analysis mode 2, cuts the queue back to its records (the
// damaged file is no savepoint). A cut that fails is reported as not made
// and counted in unsavedRepairs (when given).
void CutTornTail(const CKRString& path, unsigned int closingAt, uint64_t fileLength, int analysisMode,
                 unsigned int* unsavedRepairs)
{
    // The closing 0 is four bytes long and belongs to the valid part. With closingAt 110 and a
    // file of 120 bytes, the first 114 bytes are kept and 6 are reported as surplus.
    const unsigned int end = closingAt + 4;
    bool cut = false;
    if (analysisMode == 2) {
        CKRFile file(path);
        std::vector<unsigned char> kept(end);
        // The valid part must be read completely before the file is replaced; a short read leaves
        // `cut` false and the queue as it was. The file is closed before ReplaceDbFile works on
        // the same path.
        cut = file.Open(4) && file.Read(kept.data(), end) == static_cast<int>(end);
        file.Close();
        unsigned int crc = 0;
        cut = cut && CSCMServerDatabase::ReplaceDbFile(path, kept.data(), end, false, crc);
        if (!cut && unsavedRepairs != nullptr)
            ++*unsavedRepairs;
    }
    CKRString text;
    text.SafeFormat("%s %s %llu bytes after its last record; %s", path.GetSafeStringPtr(), cut ? "held" : "holds",
                    static_cast<unsigned long long>(fileLength - end), cut ? "they were removed." : "they will be removed.");
    LogLine(5, text);
}

// Removes the queue, or in analysis mode 1 says it would.
void RemoveEmptyQueue(const CKRString& path, int analysisMode)
{
    CSCMServerDatabase::ReportReaderChange(analysisMode, 4, &path, "holds no message to send and will be removed.",
                                           "held no message to send and was removed.");
    if (analysisMode != 1)
        kr_remove(path);
}

}  // namespace

// Decodes a body, or returns null for a record the caller does not want; a returned message
// belongs to the caller. With a specific wanted id and otherLive given, other records are skipped
// after their first five bytes, and a live one among them sets otherLive. A deleted record is
// returned just when its id equals `wanted`, so that a caller can recognise the place where it
// left off. With kAnyMessage, live records are decoded and deleted ones give null.
CKRMailMessage* CSCMServerDatabase::GetMailMsgFromBufferIfNotDeleted(CKRReqBuffer& buffer, bool keepDeletedRecipients,
                                                                     char version, uint32_t wanted,
                                                                     unsigned char* otherLive)
{
    const uint32_t id = records::ReadU32(buffer);
    const uint8_t deleted = records::ReadU8(buffer);
    const bool live = deleted == 0;
    // Without otherLive this shortcut is not taken: other live messages are then decoded and
    // returned even though a specific id was asked for.
    if (wanted != kAnyMessage && wanted != id && otherLive != nullptr) {
        if (live)
            *otherLive = 1;
        return nullptr;
    }
    if (!live && id != wanted)
        return nullptr;
    // Held in a unique_ptr until the end, because reading the recipients can throw and a
    // half-filled message must then be freed.
    auto message = std::make_unique<CKRMailMessage>();
    message->m_nDBRecordID = id;
    message->m_bMarkedForDeletion = deleted;
    message->m_nAttemptCount = records::ReadI16(buffer);
    buffer.GetDetail(message->m_dtLastAttemptTime);
    // A version-1 body has the first text directly after the attempt time. Reading these two
    // fields from it would take text bytes for a time and shift everything that follows.
    if (version >= 2) {
        buffer.GetDetail(message->m_dtSecondTime);
        buffer.GetDetail(message->m_strStatusText);
    }
    buffer.GetDetail(message->m_strFirstText);
    buffer.GetDetail(message->m_strSecondText);
    buffer.GetDetail(message->m_strThirdText);
    buffer.GetDetail(message->m_strFourthText);
    message->m_bFirstFlag = records::ReadU8(buffer);
    message->m_bSecondFlag = records::ReadU8(buffer);
    ReadRecipients(buffer, keepDeletedRecipients, *message);
    return message.release();
}

// Writes the version-2 layout whatever version the message was read from. The order and widths
// must match GetMailMsgFromBufferIfNotDeleted exactly, as the fields carry no tags; a change here
// needs the same change there and makes stored queues unreadable. A null message adds nothing.
void CSCMServerDatabase::WriteMailMessageToBuffer(const CKRMailMessage* message, CKRReqBuffer& buffer)
{
    if (message == nullptr)
        return;
    buffer += static_cast<unsigned int>(message->m_nDBRecordID);
    buffer += static_cast<unsigned char>(message->m_bMarkedForDeletion);
    buffer += static_cast<short>(message->m_nAttemptCount);
    buffer += message->m_dtLastAttemptTime;
    buffer += message->m_dtSecondTime;
    buffer += message->m_strStatusText;
    buffer += message->m_strFirstText;
    buffer += message->m_strSecondText;
    buffer += message->m_strThirdText;
    buffer += message->m_strFourthText;
    buffer += static_cast<unsigned char>(message->m_bFirstFlag);
    buffer += static_cast<unsigned char>(message->m_bSecondFlag);
    // The recipients are collected first so that the count written is the number of entries that
    // really follow, even where it differs from CountRecipients.
    const auto recipients = serverdb::RecordsToWrite(
        message->CountRecipients(), [message](unsigned int i) { return message->GetRecipient(i); });
    buffer += static_cast<unsigned int>(recipients.size());
    for (const CKRMailRecipient* recipient : recipients) {
        // In a recipient the deleted flag comes before the record id; in the message itself the id
        // comes first.
        buffer += static_cast<unsigned char>(recipient->m_bMarkedForDeletion);
        buffer += static_cast<unsigned int>(recipient->m_nDBRecordID);
        buffer += recipient->m_strName;
        buffer += recipient->m_strAddress;
        buffer += static_cast<short>(recipient->m_nMailSystem);
        buffer += static_cast<short>(recipient->m_nRecipientKind);
        buffer += static_cast<unsigned char>(recipient->m_bNotSendable);
    }
}

bool CSCMServerDatabase::ReadMailMessagesList(CKRMailMessageList& list, int analysisMode)
{
    return ReadMailMessagesListFile(DbFilePath(kMailFileName), list, true, false, kMailQueueLimit, analysisMode,
                                    &m_nUnsavedRepairs);
}

// Fills the list with the live messages that still have a recipient. The old contents stay when
// the file cannot be opened or its header is refused, and are gone once the header is accepted, so
// a damaged queue leaves an empty list. A missing file counts as an empty queue. Messages reach
// the list after the whole walk has succeeded, so a failure halfway does not deliver part of the
// queue.
bool CSCMServerDatabase::ReadMailMessagesListFile(const CKRString& path, CKRMailMessageList& list,
                                                  bool removeWhenEmpty, bool converting, uint32_t limit,
                                                  int analysisMode, unsigned int* unsavedRepairs)
{
    try {
        CKRFile file(path);
        bool missing = false;
        if (!OpenForReading(file, missing)) {
            if (missing)
                list.EmptyListAndDeleteContents();
            return missing;
        }
        FileWindow window(file);
        const signed char version = CheckHeader(window, converting);
        if (version == 0)
            return false;
        list.EmptyListAndDeleteContents();
        // The newest messages are kept: the oldest leave the front.
        std::deque<std::unique_ptr<CKRMailMessage>> kept;
        bool nothingLive = true;
        unsigned int dropped = 0;
        unsigned int closingAt = kFirstRecord;  // where the records end
        const RecordStep step = serverdb::ForEachRecord(
            window, kFirstRecord, [&](const unsigned char* body, uint32_t length, unsigned int recordAt) {
                // A record is a four-byte length, the body and four more bytes. A record at 2 with
                // a body of 100 bytes puts the next record, or the closing 0, at 110. The value is
                // updated before messages are filtered, since skipped records take up space too.
                closingAt = recordAt + 8 + length;
                std::unique_ptr<CKRMailMessage> message =
                    MessageOf(body, length, false, version, kAnyMessage, nullptr);
                if (!message || !IsLiveWithRecipients(*message))
                    return Visit::kNext;
                nothingLive = false;
                kept.push_back(std::move(message));
                // With a limit of 3 and live messages 1 to 5, the fourth and fifth each push out
                // the front one: 3, 4 and 5 remain and dropped is 2. A limit of 0 keeps them all.
                if (limit != 0 && kept.size() > limit) {
                    kept.pop_front();
                    ++dropped;
                }
                return Visit::kNext;
            });
        // The length is taken while the file is still open; the file must be closed before the
        // steps below remove or replace it.
        const uint64_t fileLength = window.Length();
        file.Close();
        if (step == RecordStep::kDamaged) {
            LogInvalidQueue(1);
            return false;
        }
        // The list owns a message once it has accepted it; one it refuses is freed with `kept`.
        for (std::unique_ptr<CKRMailMessage>& message : kept)
            if (list.AddMailMessageToList(message.get()))
                message.release();
        // At most one of these changes is made. An empty queue needs neither conversion nor
        // cutting when it is to be removed. Version 1 gets this far just when converting, as
        // CheckHeader refuses it otherwise. A torn tail is left alone in mode 0.
        if (nothingLive && removeWhenEmpty) {
            RemoveEmptyQueue(path, analysisMode);
        } else if (version == 1) {
            serverdb::UpgradeAfterRead(path, analysisMode,
                                       [&]() { return WriteMailMessagesListFile(path, list, converting); });
        } else if (step == RecordStep::kEnd && closingAt + 4 < fileLength && analysisMode != 0) {
            CutTornTail(path, closingAt, fileLength, analysisMode, unsavedRepairs);
        }
        if (dropped != 0) {
            CKRString text;
            text.Format(200, "CSCMServerDatabase::ReadMailMessagesList - Queue limit of %d exceeded. %d old messages ignored.",
                        static_cast<int>(limit), static_cast<int>(dropped));
            LogLine(3, text);
        }
        return true;
    } catch (...) {
        LogException("CSCMServerDatabase::ReadMailMessagesList");
        return false;
    }
}

bool CSCMServerDatabase::WriteMailMessagesList(const CKRMailMessageList& list)
{
    return WriteMailMessagesListFile(DbFilePath(kMailFileName), list, false);
}

// Replaces the whole queue with the given list in version 2. Messages that are not in the list are
// lost, including those a limited read left out.
bool CSCMServerDatabase::WriteMailMessagesListFile(const CKRString& path, const CKRMailMessageList& list,
                                                   bool converting)
{
    try {
        if (!converting && !StoredVersionWritable(path))
            return false;
        const auto messages =
            serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.GetMessageAt(i); });
        // An empty list is stored as no file at all, which the readers take as an empty queue. If
        // the file was not there to begin with, that is success as well.
        if (messages.empty()) {
            CKRString temporary(path);
            temporary += "~~~";
            kr_remove(temporary);
            return kr_remove(path) || serverdb::IsMissing(path);
        }
        serverdb::FramedFileImage image({static_cast<unsigned char>(kMailVersion), kMailLetter});
        for (const CKRMailMessage* message : messages) {
            CKRReqBuffer body(512, kBodyGrowStep);
            WriteMailMessageToBuffer(message, body);
            image.Add(body);
        }
        const std::vector<unsigned char> bytes = image.Finish();
        unsigned int crc = 0;
        return ReplaceDbFile(path, bytes.data(), static_cast<unsigned int>(bytes.size()), true, crc);
    } catch (...) {
        LogException("CSCMServerDatabase::WriteMailMessagesList");
        return false;
    }
}

// Adds the message under the id it already carries; no id is assigned or checked here. Ids should
// come from GetNextValidMailMessageID, because later updates look a message up by id and stop at
// the first match.
bool CSCMServerDatabase::AppendNewMailMessageToQueue(const CKRMailMessage& message)
{
    try {
        const CKRString path = DbFilePath(kMailFileName);
        if (!StoredVersionWritable(path))
            return false;
        // The body is built before the queue is touched, so an exception while building it leaves
        // the file as it was.
        CKRReqBuffer body(512, kBodyGrowStep);
        WriteMailMessageToBuffer(&message, body);
        // The first message creates the queue as a complete image with header, record and closing
        // 0, since AppendFramedRecord expects a file that already has its closing 0.
        if (serverdb::IsMissing(path)) {
            serverdb::FramedFileImage image({static_cast<unsigned char>(kMailVersion), kMailLetter});
            image.Add(body);
            const std::vector<unsigned char> bytes = image.Finish();
            unsigned int crc = 0;
            return ReplaceDbFile(path, bytes.data(), static_cast<unsigned int>(bytes.size()), false, crc);
        }
        CKRFile file(path);
        if (!file.OpenReadWrite()) {
            LogFileErrorMsgWithNoEmailSend(2, file);
            return false;
        }
        switch (serverdb::AppendFramedRecord(file, kFirstRecord, body)) {
        case serverdb::AppendResult::kAppended:
            return true;
        case serverdb::AppendResult::kNoClosingZero:
            LogWithName(1, "Invalid DB file format - ", path);
            return false;
        default:
            LogFileErrorMsgWithNoEmailSend(2, file);
            return false;
        }
    } catch (...) {
        LogException("CSCMServerDatabase::AppendNewMailMessageToQueue");
        return false;
    }
}

// Finds the first message after afterID that is due and still has a recipient to send to; the
// caller owns it. True with a null `out` means there is nothing to send now, which includes a
// missing queue and an afterID that is not found. The recipients taken out here are missing from
// the returned copy, not from the file.
bool CSCMServerDatabase::ReadNextMessageToSend(CKRMailMessage*& out, uint32_t afterID, bool smtpOnly)
{
    out = nullptr;
    try {
        const CKRString path = DbFilePath(kMailFileName);
        CKRFile file(path);
        bool missing = false;
        if (!OpenForReading(file, missing))
            return missing;
        FileWindow window(file);
        const signed char version = CheckHeader(window, false);
        if (version == 0)
            return false;
        // With the time at 12:00 the cutoff is 11:00: a message tried at 11:20 waits, one tried at
        // 11:00 or earlier, or not yet tried, may go.
        CVKDateTime cutoff(kDateTimeNowGMT);
        cutoff.IncrementByMinutes(-kRetryMinutes);
        // An afterID of 0 or kAnyMessage begins with the first record. Otherwise records are
        // skipped up to and including the one with that id.
        bool started = afterID == 0 || afterID == kAnyMessage;
        // Stays true as long as no live message is met. Messages that wait, have used up their
        // attempts or have no sendable recipient clear it as well, so that they do not vanish with
        // the file.
        bool removeFile = true;
        const RecordStep step = serverdb::ForEachRecord(
            window, kFirstRecord, [&](const unsigned char* body, uint32_t length, unsigned int) {
                unsigned char otherLive = 0;
                std::unique_ptr<CKRMailMessage> message =
                    MessageOf(body, length, false, version, started ? kAnyMessage : afterID, &otherLive);
                if (otherLive != 0)
                    removeFile = false;
                if (!message)
                    return Visit::kNext;
                // The message named by afterID may have been marked deleted since the last call,
                // or have lost its last recipient. It still marks the place to go on from; without
                // this the walk would not start again and later messages would be missed.
                if (!IsLiveWithRecipients(*message)) {
                    started = started || message->m_nDBRecordID == afterID;
                    return Visit::kNext;
                }
                removeFile = false;
                if (!started) {
                    started = message->m_nDBRecordID == afterID;
                    return Visit::kNext;
                }
                const CVKDateTime& tried = message->m_dtLastAttemptTime;
                if (message->m_nAttemptCount > kMostAttempts || (tried.IsDateTimeSet() && tried > cutoff))
                    return Visit::kNext;
                message->m_Recipients.RemoveUnsendableRecipients();
                if (smtpOnly)
                    message->m_Recipients.RemoveNonSMTPRecipients();
                if (message->CountRecipients() == 0)
                    return Visit::kNext;
                out = message.release();
                return Visit::kStop;
            });
        file.Close();
        // Checked before the damage test: a message found stops the walk, and whatever lies behind
        // it in the file does not matter for this call.
        if (out != nullptr)
            return true;
        if (step == RecordStep::kDamaged) {
            LogInvalidQueue(1);
            return false;
        }
        // Reached after a walk to the end without damage, so it is known that no live message
        // would be lost.
        if (removeFile)
            kr_remove(path);
        return true;
    } catch (...) {
        LogException("CSCMServerDatabase::ReadMailMessagesList");
        return false;
    }
}

// Returns one more than the highest id in the queue. Ids 5, 9 and 7 give 6, then 10, and 10 stays.
// Deleted records count too, so their ids are not given out again while they are in the file. On
// damage it returns what the records read up to there gave, or kAnyMessage if there were none.
uint32_t CSCMServerDatabase::GetNextValidMailMessageID()
{
    try {
        CKRFile file(DbFilePath(kMailFileName));
        bool missing = false;
        if (!OpenForReading(file, missing))
            return missing ? 1 : kAnyMessage;
        FileWindow window(file);
        if (CheckHeader(window, false) == 0)
            return kAnyMessage;
        uint32_t result = kAnyMessage;
        const RecordStep step = serverdb::ForEachRecord(
            window, kFirstRecord, [&](const unsigned char* body, uint32_t length, unsigned int) {
                uint32_t id = 0;
                if (!RecordIdOf(body, length, id))
                    return Visit::kDamaged;
                if (result == kAnyMessage || result <= id)
                    result = id + 1;
                return Visit::kNext;
            });
        if (step == RecordStep::kDamaged) {
            LogInvalidQueue(1);
            return result;
        }
        // A queue without records starts the numbering, as no queue does.
        return result == kAnyMessage ? 1 : result;
    } catch (...) {
        LogException("CSCMServerDatabase::GetNextValidMailMessageID");
        return kAnyMessage;
    }
}

// On success the file is left open for reading and writing, positioned at the length field of the
// record, and the caller must close it. On failure it is not left open. Deleted messages are found
// as well, because only the id is compared.
bool CSCMServerDatabase::OpenMailQueueAndSeekToMailMessage(CKRFile& file, uint32_t recordID)
{
    CKRString path = DbFilePath(kMailFileName);
    file.Close();
    file.Initialize(path);
    if (!file.OpenReadWrite()) {
        if (!serverdb::IsMissing(path))
            LogFileErrorMsgWithNoEmailSend(2, file);
        return false;
    }
    FileWindow window(file);
    if (CheckHeader(window, false) == 0) {
        file.Close();
        return false;
    }
    unsigned int foundAt = 0;
    bool found = false;
    const RecordStep step = serverdb::ForEachRecord(
        window, kFirstRecord, [&](const unsigned char* body, uint32_t length, unsigned int recordAt) {
            uint32_t id = 0;
            found = RecordIdOf(body, length, id) && id == recordID;
            foundAt = recordAt;
            return found ? Visit::kStop : Visit::kNext;
        });
    // The walk reads through the window, so the position has to be set explicitly afterwards;
    // UpdateStoredMessage takes the record's offset from it.
    if (found && file.SeekTo(foundAt))
        return true;
    if (step == RecordStep::kDamaged)
        LogInvalidQueue(1);
    file.Close();
    return false;
}

namespace {

// Rewrites the record of one message in place after `change` (false: no
// change wanted, nothing written). The new body must have the old length.
bool UpdateStoredMessage(CSCMServerDatabase& db, uint32_t recordID, const char* operation,
                         const std::function<bool(CKRMailMessage&)>& change)
{
    try {
        CKRFile file(CKRString(""));
        if (!db.OpenMailQueueAndSeekToMailMessage(file, recordID))
            return false;
        // Taken before the window reads from the file, which may move the position.
        const unsigned int recordAt = static_cast<unsigned int>(file.GetPosition());
        FileWindow window(file);
        uint32_t length = 0;
        const unsigned char* body = window.U32At(recordAt, length) ? window.At(recordAt + 4ull, length) : nullptr;
        if (body == nullptr) {
            file.Close();
            return false;
        }
        // The stored body, put back should the new one be written only in part.
        const std::vector<unsigned char> before(body, body + length);
        // Deleted recipients are kept here. Dropping them would make the new body shorter than the
        // stored one, and the length check below would refuse the update.
        std::unique_ptr<CKRMailMessage> stored =
            MessageOf(before.data(), length, true, kMailVersion, kAnyMessage, nullptr);
        if (!stored || !change(*stored)) {
            file.Close();
            return false;
        }
        CKRReqBuffer rewritten(512, kBodyGrowStep);
        CSCMServerDatabase::WriteMailMessageToBuffer(stored.get(), rewritten);
        // The buffer begins with a header of its own that is not stored in the queue; it is left
        // out of both the length and the bytes written.
        const unsigned int newLength = rewritten.GetLength() - CKRReqBuffer::kHeaderSize;
        // A longer body would run over the following record and a shorter one would leave old
        // bytes inside this one. The check comes before anything is written, so a refused update
        // leaves the file unchanged.
        if (newLength != length) {
            CKRString text(operation);
            text += " - buffer update size mismatch.";
            LogLine(1, text);
            file.Close();
            return false;
        }
        // Just the body is overwritten. The length field before it and the four bytes after it
        // stay as they are, which fits because the length is the same.
        const bool written = file.SeekTo(recordAt + 4) &&
                             file.Write(rewritten.GetBufferPtr() + CKRReqBuffer::kHeaderSize, newLength) ==
                                 static_cast<int>(newLength);
        if (!written) {
            CSCMServerDatabase::LogFileErrorMsgWithNoEmailSend(2, file);
            if (file.SeekTo(recordAt + 4))
                file.Write(before.data(), length);
        }
        file.Close();
        return written;
    } catch (...) {
        LogException(operation);
        return false;
    }
}

// The stored recipients with the record id of one of `given`'s.
void ForEachMatchingRecipient(CKRMailMessage& stored, const CKRMailMessage& given,
                              const std::function<void(CKRMailRecipient&, const CKRMailRecipient&)>& apply)
{
    for (uint32_t g = 1; g <= given.CountRecipients(); ++g) {
        const CKRMailRecipient* from = given.GetRecipient(g);
        for (uint32_t s = 1; from != nullptr && s <= stored.CountRecipients(); ++s) {
            CKRMailRecipient* to = stored.GetRecipient(s);
            if (to != nullptr && to->m_nDBRecordID == from->m_nDBRecordID)
                apply(*to, *from);
        }
    }
}

}  // namespace

// Copies the state of sending into the stored message. The four texts and the recipients' names
// and addresses are not taken over, so edits to them are silently left out. A status text that
// changes the length of the body makes the whole update fail, including the flags and the attempt
// count.
bool CSCMServerDatabase::SaveChangesToMailMessage(CKRMailMessage& message)
{
    return UpdateStoredMessage(
        *this, message.m_nDBRecordID, "CSCMServerDatabase::SaveChangesToMailMessage", [&](CKRMailMessage& stored) {
            stored.m_bMarkedForDeletion = message.m_bMarkedForDeletion;
            stored.m_nAttemptCount = message.m_nAttemptCount;
            stored.m_dtLastAttemptTime = message.m_dtLastAttemptTime;
            stored.m_dtSecondTime = message.m_dtSecondTime;
            stored.m_strStatusText = message.m_strStatusText;
            stored.m_bFirstFlag = message.m_bFirstFlag;
            stored.m_bSecondFlag = message.m_bSecondFlag;
            ForEachMatchingRecipient(stored, message, [](CKRMailRecipient& to, const CKRMailRecipient& from) {
                to.m_bMarkedForDeletion = from.m_bMarkedForDeletion;
                to.m_nMailSystem = from.m_nMailSystem;
                to.m_nRecipientKind = from.m_nRecipientKind;
                to.m_bNotSendable = from.m_bNotSendable;
            });
            return true;
        });
}

// Marks the stored recipients whose ids appear in `message` as deleted. The message itself stays
// live even when its last recipient goes; RemoveMailMessageIfNoRecipients, called afterwards,
// marks it.
bool CSCMServerDatabase::RemoveRecipientsFromMailMessage(CKRMailMessage& message)
{
    return UpdateStoredMessage(*this, message.m_nDBRecordID, "CSCMServerDatabase::RemoveRecipientsFromMailMessage",
                               [&](CKRMailMessage& stored) {
                                   ForEachMatchingRecipient(stored, message,
                                                            [](CKRMailRecipient& to, const CKRMailRecipient&) {
                                                                to.m_bMarkedForDeletion = 1;
                                                            });
                                   return true;
                               });
}

// True means that the message was marked deleted by this call. One recipient not yet deleted is
// enough to decline, and nothing is written then. A message stored without any recipients is
// marked too. The record stays in the file; readers skip it by its flag.
bool CSCMServerDatabase::RemoveMailMessageIfNoRecipients(uint32_t recordID)
{
    return UpdateStoredMessage(*this, recordID, "CSCMServerDatabase::RemoveMailMessageIfNoRecipients",
                               [](CKRMailMessage& stored) {
                                   for (uint32_t i = 1; i <= stored.CountRecipients(); ++i) {
                                       const CKRMailRecipient* recipient = stored.GetRecipient(i);
                                       if (recipient != nullptr && recipient->m_bMarkedForDeletion == 0)
                                           return false;
                                   }
                                   stored.m_bMarkedForDeletion = 1;
                                   return true;
                               });
}
