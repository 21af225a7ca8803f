// "SCMMAIL.SDB", the mail queue: choosing the next message to send (with
// an injected clock), whole-queue reads and their limit, the version-1
// conversion, appends, in-place updates, the next free id, damaged and
// huge stored lengths, and write faults in every append and update.
#include "ServerFileFixtures.h"

#include "KRClock.h"
#include "KRFileFaults.h"
#include "KRMailMessage.h"
#include "SCMServerDatabase.h"
#include "VKDateTime.h"

#include <cerrno>
#include <memory>
#include <vector>

using namespace serverdbtest;

namespace {

// Unix time of the injected clock: 2024-03-01 00:00:00 GMT.
constexpr int64_t kNow = 1709251200;

class FixedClock
{
public:
    // The clock source counts microseconds, hence the factor of 1000000 on Unix seconds. The
    // replaced source is kept and put back at the end, so later tests see the earlier clock again.
    FixedClock() : m_previous(KRSetClockSource([] { return kNow * 1000000; })) {}
    ~FixedClock() { KRSetClockSource(m_previous); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    KRClockSource m_previous;
};

// Filled by position in the case tables, so the order of the fields matters: {1, 1, 0, 1} is
// recipient 1 on the Internet, live, but not sendable.
struct Rcpt
{
    uint32_t id;
    int16_t system = 1;  // 1 Internet, 2 MAPI, 3 other
    uint8_t deleted = 0;
    uint8_t notSendable = 0;
};

// Also filled by position: {2, 0, 1, 61} is message 2, live, tried once, 61 minutes ago. A message
// that names no recipients gets a single live Internet recipient with id 1, which Describe shows
// as "2[1]".
struct Msg
{
    uint32_t id;
    uint8_t deleted = 0;
    int16_t attempts = 0;
    int minutesAgo = -1;  // -1: never tried
    std::vector<Rcpt> recipients = {{1}};
};

// Returns a new message that the caller must take over: WriteQueue passes it to a list, the other
// callers hold it in a unique_ptr.
CKRMailMessage* Build(const Msg& m)
{
    auto* message = new CKRMailMessage;
    message->m_nDBRecordID = m.id;
    message->m_bMarkedForDeletion = m.deleted;
    message->m_nAttemptCount = m.attempts;
    message->m_strSecondText = S("Subject " + std::to_string(m.id));
    if (m.minutesAgo >= 0) {
        // The time counts back from the same kNow that FixedClock reports, so the age is exact.
        // For 61 minutes it is 2024-02-29 22:59:00.
        message->m_dtLastAttemptTime.SetBaseDateTimeFromDouble(CVKBaseDateTime::kUnixEpochSeconds +
                                                               static_cast<double>(kNow));
        message->m_dtLastAttemptTime.IncrementByMinutes(-m.minutesAgo);
    }
    for (const Rcpt& r : m.recipients) {
        auto* recipient = new CKRMailRecipient(S("r" + std::to_string(r.id)), S("r@example.org"), r.system, 1);
        recipient->m_nDBRecordID = r.id;
        recipient->m_bMarkedForDeletion = r.deleted;
        recipient->m_bNotSendable = r.notSendable;
        message->AddRecipient(recipient);
    }
    return message;
}

void WriteQueue(CSCMServerDatabase& db, const std::vector<Msg>& messages)
{
    CKRMailMessageList list;
    for (const Msg& m : messages)
        list.AddMailMessageToList(Build(m));
    // A failed ASSERT returns from this helper only, so the calling test goes on and its own
    // checks then run against whatever queue is there.
    ASSERT_TRUE(db.WriteMailMessagesList(list));
}

// Gives the message id and its recipient ids, such as "1[1,2]", so one string comparison covers
// the choice of message and which recipients were kept.
std::string Describe(const CKRMailMessage& message)
{
    std::string text = std::to_string(message.m_nDBRecordID) + "[";
    for (uint32_t i = 1; i <= message.CountRecipients(); ++i)
        text += std::to_string(message.GetRecipient(i)->m_nDBRecordID) + (i < message.CountRecipients() ? "," : "");
    return text + "]";
}

// What a whole-queue read without writes sees: "<missing>", "<unreadable>"
// or the live messages with their live recipients.
std::string QueueState(const ScratchDir& dir)
{
    // Checked apart from the read, so that a queue file that is gone and one without live messages
    // give different texts.
    if (!dbtest::Exists(dir / "SCMMAIL.SDB"))
        return "<missing>";
    CKRMailMessageList list;
    // Takes the lines logged by this read. A capture that is already active in the caller does not
    // see them.
    LogCapture quiet;
    if (!CSCMServerDatabase::ReadMailMessagesListFile(S(dir / "SCMMAIL.SDB"), list, false, false, 0, 1))
        return "<unreadable>";
    std::string text;
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        text += Describe(*list.GetMessageAt(i)) + ";";
    return text;
}

// Encodes the number with its low byte first, as lengths are stored in the queue file: 3 becomes
// 03 00 00 00.
std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

}  // namespace

TEST(MailQueue, NextMessageToSend)
{
    struct Case
    {
        const char* name;
        std::vector<Msg> queue;
        uint32_t afterID;
        bool smtpOnly;
        std::string expected;  // the message chosen, "" for none
        bool queueStays;
    };
    // The first rows pin the limits: three attempts still go and four do not; 10 minutes is too
    // soon and 61 is enough. In the SMTP-only row, message 1 has only a MAPI recipient and is
    // passed over, while message 2 is returned with its Internet recipient 2 alone. The search
    // begins behind the record with the given id, so that record has to exist, even if deleted;
    // all ones asks for a search from the top.
    const Case cases[] = {
        {"four attempts are too many", {{1, 0, 4}, {2, 0, 3}}, 0, false, "2[1]", true},
        {"tried 10 minutes ago waits", {{1, 0, 1, 10}}, 0, false, "", true},
        {"tried 61 minutes ago goes", {{1, 0, 1, 10}, {2, 0, 1, 61}}, 0, false, "2[1]", true},
        {"SMTP only passes over MAPI", {{1, 0, 0, -1, {{1, 2}}}, {2, 0, 0, -1, {{1, 2}, {2, 1}}}}, 0, true, "2[2]",
         true},
        {"without SMTP only MAPI goes", {{1, 0, 0, -1, {{1, 2}}}}, 0, false, "1[1]", true},
        {"unsendable recipients are dropped", {{1, 0, 0, -1, {{1, 1, 0, 1}}}, {2, 0, 0, -1, {{1, 1, 0, 1}, {2}}}},
         0, false, "2[2]", true},
        {"search starts after ID 7", {{5}, {7}, {9}}, 7, false, "9[1]", true},
        {"after ID all ones starts at the top", {{5}, {7}}, 0xFFFFFFFF, false, "5[1]", true},
        {"a deleted ID 7 still marks the start", {{5}, {7, 1}, {9}}, 7, false, "9[1]", true},
        {"no record with ID 7: nothing", {{5}, {9}}, 7, false, "", true},
        {"only deleted messages: the queue goes", {{1, 1}, {2, 0, 0, -1, {{1, 1, 1}}}}, 0, false, "", false},
    };
    // Lives through all the cases, since the decision whether a message has waited long enough
    // depends on the current time.
    FixedClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        WriteQueue(db, c.queue);
        CKRMailMessage* out = nullptr;
        // The call succeeds even when there is nothing to send; a null pointer is what says so. A
        // message that is returned belongs to the caller.
        ASSERT_TRUE(db.ReadNextMessageToSend(out, c.afterID, c.smtpOnly));
        std::unique_ptr<CKRMailMessage> owned(out);
        EXPECT_EQ(owned ? Describe(*owned) : std::string(), c.expected);
        EXPECT_EQ(dbtest::Exists(dir / "SCMMAIL.SDB"), c.queueStays);
    }
    ScratchDir none;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(none.path()));
    // A made-up non-null value that is never dereferenced. Finding null afterwards shows that the
    // call sets the pointer itself, even when there is no queue file.
    CKRMailMessage* out = reinterpret_cast<CKRMailMessage*>(1);
    EXPECT_TRUE(db.ReadNextMessageToSend(out, 0, false));
    EXPECT_EQ(out, nullptr);
}

TEST(MailQueue, WholeQueueKeepsTheNewestFiveThousandAndDropsTheDead)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CKRMailMessageList list;
    ASSERT_TRUE(db.ReadMailMessagesList(list)) << "a missing queue is an empty one";
    EXPECT_EQ(list.GetCount(), 0u);

    std::vector<Msg> many;
    for (uint32_t id = 1; id <= 5003; ++id)
        many.push_back({id});
    // A deleted message with the highest id. It must not count towards the limit: 5003 live
    // messages minus 5000 leaves 3 ignored, where counting this one would give 4. The ignored ones
    // are ids 1 to 3, so the list starts at 4.
    many.push_back({6000, 1});
    WriteQueue(db, many);
    {
        LogCapture log;
        ASSERT_TRUE(db.ReadMailMessagesList(list));
        EXPECT_TRUE(log.Has(3, "CSCMServerDatabase::ReadMailMessagesList - Queue limit of 5000 exceeded. "
                               "3 old messages ignored."))
            << log.Dump();
    }
    ASSERT_EQ(list.GetCount(), 5000u);
    EXPECT_EQ(list.GetMessageAt(1)->m_nDBRecordID, 4u);
    EXPECT_EQ(list.GetMessageAt(5000)->m_nDBRecordID, 5003u);

    // Nothing live: analysis only says so, a read removes the queue.
    WriteQueue(db, {{1, 1}, {2, 0, 0, -1, {{1, 1, 1}, {2, 1, 1}}}});
    // Comparing the directory before and after shows that the read with mode 1 neither removes nor
    // rewrites the queue, although the same read with mode 0 deletes it.
    const Manifest before = ManifestOf(dir.path());
    ASSERT_TRUE(db.ReadMailMessagesList(list, 1));
    EXPECT_EQ(ManifestOf(dir.path()), before);
    ASSERT_TRUE(db.ReadMailMessagesList(list, 0));
    // The list still held 5000 messages from the earlier read, so a count of 0 also shows that
    // reading replaces the old contents.
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_FALSE(dbtest::Exists(dir / "SCMMAIL.SDB"));
}

TEST(MailQueue, VersionOneIsReadOnlyWhenConverting)
{
    ScratchDir dir;
    const std::string path = dir / "SCMMAIL.SDB";
    // The helper's own fatal failure would return only from the helper; this wrapper stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(WriteOlderFile("mail-v1", path));
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CKRMailMessageList list;
    {
        LogCapture log;
        // Without conversion, an old file is refused by the read, the id lookup and the append
        // alike. The lookup reports this with all ones, which is therefore no usable id.
        EXPECT_FALSE(db.ReadMailMessagesList(list));
        EXPECT_TRUE(log.Has(2, "Old DB file format - SCMMAIL.SDB")) << log.Dump();
        EXPECT_EQ(db.GetNextValidMailMessageID(), 0xFFFFFFFFu);
        CKRMailMessage message;
        EXPECT_FALSE(db.AppendNewMailMessageToQueue(message));
    }
    // The converting read also rewrites the file, as the version check below shows, so the
    // ordinary read that was refused before now works.
    ASSERT_TRUE(CSCMServerDatabase::ReadMailMessagesListFile(S(path), list, true, true, 5000));
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Describe(*list.GetMessageAt(1)) + Describe(*list.GetMessageAt(2)), "1[1]3[1]");
    EXPECT_EQ(list.GetMessageAt(2)->m_nAttemptCount, 2);
    EXPECT_EQ(CSCMServerDatabase::GetDBFileVersion(S(path)), 2);
    CKRMailMessageList current;
    ASSERT_TRUE(db.ReadMailMessagesList(current));
    ASSERT_EQ(current.GetCount(), 2u);
    EXPECT_EQ(std::string(current.GetMessageAt(2)->m_strSecondText.GetSafeStringPtr()), "Subject 3");
    EXPECT_EQ(current.GetMessageAt(2)->m_strStatusText.GetLength(), 512u) << "a new status text is 512 blanks";
    // The highest stored id is 3, so the next free one is 4; the gap at 2 is not reused.
    EXPECT_EQ(db.GetNextValidMailMessageID(), 4u);
}

TEST(MailQueue, AppendsAndInPlaceUpdates)
{
    ScratchDir dir;
    const std::string path = dir / "SCMMAIL.SDB";
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    std::unique_ptr<CKRMailMessage> first(Build({1, 0, 0, -1, {{1}, {2}}}));
    // There is no queue file yet, so this append also has to create it, with the two opening bytes
    // and the closing 0 length that are checked next.
    ASSERT_TRUE(db.AppendNewMailMessageToQueue(*first));
    std::string bytes = ReadWhole(path);
    EXPECT_EQ(bytes.substr(0, 2), "\x02M");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), U32(0));
    std::unique_ptr<CKRMailMessage> second(Build({2}));
    ASSERT_TRUE(db.AppendNewMailMessageToQueue(*second));
    EXPECT_EQ(QueueState(dir), "1[1,2];2[1];");

    // Same length: written in place.
    first->m_nAttemptCount = 2;
    // Exactly as long as the 512 blanks of a new status text, so the stored record keeps its
    // length and can be overwritten where it lies.
    first->m_strStatusText = S(std::string(512, 'x'));
    first->GetRecipient(2)->m_bNotSendable = 1;
    // Changed in memory only. The read below still finds "Subject 1", so an update writes back the
    // delivery state and not the subject.
    first->m_strSecondText = S("not stored by an update");
    ASSERT_TRUE(db.SaveChangesToMailMessage(*first));
    CKRMailMessageList list;
    ASSERT_TRUE(CSCMServerDatabase::ReadMailMessagesListFile(S(path), list, false, false, 0, 1));
    const CKRMailMessage& stored = *list.GetMessageAt(1);
    EXPECT_EQ(stored.m_nAttemptCount, 2);
    EXPECT_EQ(stored.m_strStatusText.GetLength(), 512u);
    EXPECT_EQ(stored.GetRecipient(2)->m_bNotSendable, 1);
    EXPECT_EQ(std::string(stored.m_strSecondText.GetSafeStringPtr()), "Subject 1");

    // A longer status text would change the record's length: nothing written.
    bytes = ReadWhole(path);
    // One character more than the 512 stored. The record would grow and run into what follows it,
    // so the update is refused and the file stays identical byte for byte.
    first->m_strStatusText = S(std::string(513, 'y'));
    {
        LogCapture log;
        EXPECT_FALSE(db.SaveChangesToMailMessage(*first));
        EXPECT_TRUE(log.Has(1, "CSCMServerDatabase::SaveChangesToMailMessage - buffer update size mismatch."));
    }
    EXPECT_EQ(ReadWhole(path), bytes);

    // The message passed in is just a list of what to drop: its id picks the stored message and
    // its recipients name those to remove.
    std::unique_ptr<CKRMailMessage> drop(Build({1, 0, 0, -1, {{2}}}));
    ASSERT_TRUE(db.RemoveRecipientsFromMailMessage(*drop));
    EXPECT_EQ(QueueState(dir), "1[1];2[1];");
    // A message goes only once its last live recipient is gone, so this call fails now and
    // succeeds after recipient 1 has been removed too.
    EXPECT_FALSE(db.RemoveMailMessageIfNoRecipients(1)) << "recipient 1 is live";
    std::unique_ptr<CKRMailMessage> rest(Build({1, 0, 0, -1, {{1}}}));
    ASSERT_TRUE(db.RemoveRecipientsFromMailMessage(*rest));
    ASSERT_TRUE(db.RemoveMailMessageIfNoRecipients(1));
    EXPECT_EQ(QueueState(dir), "2[1];");
    EXPECT_FALSE(db.RemoveMailMessageIfNoRecipients(77));

    // A queue that lost its closing 0 is not appended to.
    bytes = ReadWhole(path);
    // Cutting one byte leaves three of the closing length's four. The append must refuse and leave
    // the file as it found it.
    WriteWhole(path, bytes.substr(0, bytes.size() - 1));
    LogCapture log;
    EXPECT_FALSE(db.AppendNewMailMessageToQueue(*second));
    EXPECT_TRUE(log.Has(1, "Invalid DB file format - " + path)) << log.Dump();
    EXPECT_EQ(ReadWhole(path), bytes.substr(0, bytes.size() - 1));
}

TEST(MailQueue, NextValidIdAndDamagedLengths)
{
    struct Case
    {
        const char* name;
        std::string bytes;  // the queue file; "-" for none
        uint32_t nextID;
        bool readable;
    };
    // Builds one record as the queue stores it: the body's length, the body, and the same length
    // again. The buffer's own header is skipped, as it is not part of the stored body.
    auto record = [](uint32_t id, uint8_t deleted) {
        std::unique_ptr<CKRMailMessage> message(Build({id, deleted}));
        CKRReqBuffer body;
        CSCMServerDatabase::WriteMailMessageToBuffer(message.get(), body);
        const std::string bytes(reinterpret_cast<const char*>(body.GetBufferPtr()) + CKRReqBuffer::kHeaderSize,
                                body.GetLength() - CKRReqBuffer::kHeaderSize);
        return U32(static_cast<uint32_t>(bytes.size())) + bytes + U32(static_cast<uint32_t>(bytes.size()));
    };
    std::string trailingWrong = record(5, 0);
    // Flips the lowest bit of the first of the last four bytes, which is the low byte of the
    // trailing length, so the two lengths differ by one.
    trailingWrong[trailingWrong.size() - 4] ^= 1;
    // The next id is one above the highest found, and deleted records count: 3, 9 and a deleted 12
    // give 13. With the wrong trailing length, the damaged record 5 is not counted, so the good
    // record 3 gives 4 although both reads fail. All ones is returned when the file is no queue or
    // its first length runs past the end.
    const Case cases[] = {
        {"no queue", "-", 1, true},
        {"no records", std::string("\x02M", 2) + U32(0), 1, true},
        {"3, 9 and a deleted 12", std::string("\x02M", 2) + record(3, 0) + record(9, 0) + record(12, 1) + U32(0), 13,
         true},
        {"a trailing length that differs", std::string("\x02M", 2) + record(3, 1) + trailingWrong + U32(0), 4,
         false},
        {"a length far beyond the file", std::string("\x02M", 2) + U32(0x7FFFFFF0) + "body" + U32(0), 0xFFFFFFFF,
         false},
        {"not a queue", std::string("\x02N", 2) + U32(0), 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.bytes != "-")
            WriteWhole(dir / "SCMMAIL.SDB", c.bytes);
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        LogCapture log;
        // Taken before the calls, so that the growth of the peak covers all three of them. The
        // bound is 64 MiB, while the damaged length 0x7FFFFFF0 is almost 2 GiB and would break it
        // if it were allocated and filled.
        const long before = PeakKilobytes();
        EXPECT_EQ(db.GetNextValidMailMessageID(), c.nextID);
        CKRMailMessageList list;
        // Mode 1 leaves the file alone, so the next call meets the same bytes.
        EXPECT_EQ(db.ReadMailMessagesList(list, 1), c.readable);
        CKRMailMessage* out = nullptr;
        EXPECT_EQ(db.ReadNextMessageToSend(out, 0, false), c.readable);
        delete out;
        EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "a stored length was allocated";
        if (!c.readable) {
            EXPECT_NE(log.Dump().find("Invalid DB file format - SCMMAIL.SDB"), std::string::npos) << log.Dump();
        }
    }
}

// A write that fails at any point of an append or an in-place update,
// once or for good, leaves every record and the closing 0 in place; the
// next append works.
TEST(MailQueue, WriteFaultsLeaveTheQueueWhole)
{
    struct Operation
    {
        const char* name;
        bool (*run)(CSCMServerDatabase& db);
        const char* after;  // the queue when the operation succeeds
    };
    const Operation operations[] = {
        {"append",
         [](CSCMServerDatabase& db) {
             std::unique_ptr<CKRMailMessage> message(Build({3}));
             return db.AppendNewMailMessageToQueue(*message);
         },
         "1[1];2[1];3[1];"},
        {"update",
         [](CSCMServerDatabase& db) {
             // Names the only recipient of message 1. Once it is removed, the message has no live
             // recipient left and drops out of what QueueState shows.
             std::unique_ptr<CKRMailMessage> message(Build({1, 0, 0, -1, {{1, 1, 1}}}));
             return db.RemoveRecipientsFromMailMessage(*message);
         },
         "2[1];"},
    };
    for (const Operation& operation : operations) {
        for (bool sticky : {false, true}) {
            // Moves the failing write and sync one further each round, until the operation reports
            // success. That way each point of failure is tried without knowing how many writes
            // there are.
            for (unsigned int n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << operation.name << (sticky ? " every write from " : " write ") << n);
                ScratchDir dir;
                CSCMServerDatabase db;
                db.SetServerDatabaseDir(S(dir.path()));
                WriteQueue(db, {{1}, {2}});
                const std::string before = QueueState(dir);
                bool done = false;
                {
                    LogCapture quiet;
                    // The faults end with this block, so the checks and the follow-up append below
                    // run on a working file system.
                    CKRFileFaultsScope faults;
                    // The disk-full error hits write n, or each write from n on when sticky; the
                    // sync error hits only sync n. Both are limited to this case's directory.
                    CKRFileFaults::FailNth(CKRFileFaults::kWrite, n, ENOSPC, dir.path(), sticky);
                    CKRFileFaults::FailNth(CKRFileFaults::kSync, n, EIO, dir.path());
                    done = operation.run(db);
                }
                const std::string bytes = ReadWhole(dir / "SCMMAIL.SDB");
                EXPECT_EQ(bytes.substr(bytes.size() - 4), U32(0));
                // There are just two valid results: the finished queue on success or the old one
                // on failure, never a mixture.
                EXPECT_EQ(QueueState(dir), done ? operation.after : before);
                std::unique_ptr<CKRMailMessage> next(Build({8}));
                EXPECT_TRUE(db.AppendNewMailMessageToQueue(*next));
                EXPECT_EQ(QueueState(dir), (done ? std::string(operation.after) : before) + "8[1];");
                if (done)
                    break;
                // Turns an operation that never succeeds into a test failure instead of an endless
                // loop.
                ASSERT_LT(n, 10u);
            }
        }
    }
}

// Bytes a torn append left behind the closing 0 (part of a record's body,
// or a whole body with its trailing length and a new 0 whose length never
// replaced the old 0): a whole-queue read in analysis mode reports them
// and changes nothing, a repair cuts the queue back to its records
// (keeping its savepoint), and an append finds the true end first, so the
// next message is read back either way.
TEST(MailQueue, TornTailIsReportedCutBackAndAppendedAfter)
{
    // The explicit length of 14 keeps the zero bytes, at which a plain literal would be cut. The
    // second tail is 3 + 4 + 4 = 11 bytes.
    const std::vector<std::pair<const char*, std::string>> tails = {
        {"part of a body", std::string("\x05\x00\x00\x00\x00half a bo", 14)},
        {"a whole body behind the 0", std::string("abc") + U32(3) + U32(0)},
    };
    for (const auto& [what, tail] : tails) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        const std::string path = dir / "SCMMAIL.SDB";
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        WriteQueue(db, {{1}, {2}});
        // A second write is needed to get a savepoint, and it differs from the queue by message 3,
        // so the checks can tell the two files apart.
        WriteQueue(db, {{1}, {2}, {3}});  // the first queue is the savepoint now
        const std::string whole = ReadWhole(path);
        const std::string savepoint = ReadWhole(path + "~");
        WriteWhole(path, whole + tail);
        const std::string said = path + " holds " + std::to_string(tail.size()) + " bytes after its last record; ";
        {
            LogCapture log;
            CKRMailMessageList list;
            EXPECT_TRUE(db.ReadMailMessagesList(list, 1));
            EXPECT_EQ(list.GetCount(), 3u);
            EXPECT_TRUE(log.Has(5, said + "they will be removed.")) << log.Dump();
            EXPECT_EQ(ReadWhole(path), whole + tail);
        }
        {
            LogCapture log;
            CKRMailMessageList list;
            EXPECT_TRUE(db.ReadMailMessagesList(list, 2));
            EXPECT_TRUE(log.Has(5, path + " held " + std::to_string(tail.size()) +
                                       " bytes after its last record; they were removed."))
                << log.Dump();
            EXPECT_EQ(ReadWhole(path), whole);
            // The savepoint still holds the two-message queue: the repair did not replace it with
            // the torn or the shortened file.
            EXPECT_EQ(ReadWhole(path + "~"), savepoint);
            EXPECT_EQ(db.TakeUnsavedRepairs(), 0u);
        }
        std::unique_ptr<CKRMailMessage> next(Build({4}));
        WriteWhole(path, whole + tail);  // torn again: the append cuts it itself
        ASSERT_TRUE(db.AppendNewMailMessageToQueue(*next));
        // A read stops at the closing 0 behind message 3. Finding message 4 shows that the append
        // overwrote that 0 instead of writing behind the torn bytes.
        EXPECT_EQ(QueueState(dir), "1[1];2[1];3[1];4[1];");
    }
}
