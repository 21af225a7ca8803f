/*
 * Checks mail messages and their recipient lists: the stored byte order, the values of a new
 * message, failed attempts, recipient lookups, text clean-up and moving recipients between lists.
 * The layout test builds the expected bytes by hand with the helpers, compares them with what the
 * message writes, then reads the same buffer into a second message. Positions in both kinds of
 * list count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KRMailMessage.h"
#include "RecordTestUtil.h"

using namespace records_test;

namespace {

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// A string is stored as a 32-bit byte count followed by its bytes, with no terminator.
void PutString(Bytes& out, const std::string& s)
{
    PutU32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Lets the library encode the date itself, so the layout test checks where a date stands and not
// how it is encoded.
void PutDateTime(Bytes& out, const CVKBaseDateTime& dt)
{
    CKRReqBuffer buffer;
    buffer += dt;
    const Bytes b = BodyBytes(buffer);
    out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

TEST(MailMessage, StoredFieldOrderPutsLastAttemptBeforeSecondTime)
{
    CKRMailMessage m;
    m.m_nDBRecordID = 1;
    m.m_strFirstText = "f";
    m.m_strSecondText = "s";
    m.m_strThirdText = "t";
    m.m_strFourthText = "u";
    m.m_bFirstFlag = 1;
    m.m_nAttemptCount = 2;
    // The two times differ, so writing them in the wrong order would show.
    m.m_dtLastAttemptTime.SetDateTime(2024, 1, 5, 3, 0, 0);
    m.m_dtSecondTime.SetDateTime(2020, 6, 1, 0, 0, 0);
    m.m_strStatusText = "ok";
    m.m_bSecondFlag = 1;
    // In the stored form 1 and 4 become the two 16-bit values after the address, 4 being the
    // recipient type read back below, and 9 is the last 32-bit value.
    m.AddRecipient(CKRString("Ann"), CKRString("a@x"), 1, 4, 9);

    Bytes expected{1, 0, 0, 0, 0, 0};
    for (const char* s : {"f", "s", "t", "u"})
        PutString(expected, s);
    PutU8(expected, 1);
    PutU16(expected, 2);
    PutDateTime(expected, m.m_dtLastAttemptTime);
    PutDateTime(expected, m.m_dtSecondTime);
    PutString(expected, "ok");
    PutU8(expected, 1);
    PutU32(expected, 1);  // recipients
    // The recipient opens with the same six-byte form as the message. Its record id was never set,
    // which gives four 0xFF bytes.
    expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    PutString(expected, "Ann");
    PutString(expected, "a@x");
    PutU16(expected, 1);
    PutU16(expected, 4);
    PutU8(expected, 0);
    PutU32(expected, 9);

    CKRReqBuffer buffer;
    m.WriteMembersToReqBuffer(buffer);
    EXPECT_EQ(BodyBytes(buffer), expected);

    buffer.m_nPosition = 11;
    CKRMailMessage back;
    // Present before the read to prove that reading replaces the recipients: the count must end at
    // 1, not 2.
    back.AddRecipient(CKRString("old"), CKRString("o@x"), 1, 1, 0);
    back.ReadMembersFromReqBuffer(buffer);
    EXPECT_TRUE(back.m_dtLastAttemptTime == m.m_dtLastAttemptTime);
    EXPECT_TRUE(back.m_dtSecondTime == m.m_dtSecondTime);
    ASSERT_EQ(back.CountRecipients(), 1u);
    EXPECT_EQ(Text(back.GetRecipientName(1)), "Ann");
    EXPECT_EQ(back.GetRecipientType(1), 4);
}

TEST(MailMessage, NewMessageRoundTrip)
{
    CKRMailMessage m;
    CKRMailMessage copy;
    // Neither message is changed beforehand, so the checks below show the values of a new message,
    // including a status text of 512 blanks.
    m.MakeCopyExceptRecipientList(copy);
    EXPECT_EQ(copy.m_strStatusText.GetLength(), 512u);
    EXPECT_EQ(Text(copy.m_strStatusText), std::string(512, ' '));
    EXPECT_EQ(copy.m_nAttemptCount, 0);
    EXPECT_EQ(copy.m_bFirstFlag, 0);
    EXPECT_EQ(copy.m_bSecondFlag, 0);
    EXPECT_FALSE(copy.m_dtLastAttemptTime.IsDateTimeSet());
    EXPECT_FALSE(copy.m_dtSecondTime.IsDateTimeSet());
    EXPECT_EQ(copy.CountRecipients(), 0u);
}

TEST(MailMessage, FailedAttemptsAreCountedAndStamped)
{
    CKRMailMessage m;
    m.RegisterFailedAttempt();
    m.RegisterFailedAttempt();
    EXPECT_EQ(m.m_nAttemptCount, 2);
    CVKDateTime now;
    now.SetWithCurrentDateTime();
    // The clock is read again after the stamp was made, so a second of difference is allowed.
    EXPECT_LE(std::abs(now.GetDifferenceInSecondsSince(m.m_dtLastAttemptTime)), 1.0);
}

TEST(MailMessage, RecipientQueries)
{
    CKRMailMessage m;
    // The third argument picks the type text, and 2 gives "MAPI". The test later asks for
    // recipient 3, which does not exist, and gets "Unknown", an empty name and type 0 instead of a
    // failure.
    m.AddRecipient(CKRString("Ann"), CKRString("A"), 2, 1, 0);
    m.AddRecipient(CKRString("Bob"), CKRString("B"), 1, 1, 0);
    m.GetRecipient(1)->m_bNotSendable = 1;
    CKRString text;
    m.GetRecipientTypeStr(1, text);
    EXPECT_EQ(Text(text), "MAPI");
    m.GetRecipientTypeStr(3, text);
    EXPECT_EQ(Text(text), "Unknown");
    EXPECT_EQ(m.GetRecipient(0), nullptr);
    EXPECT_TRUE(m.GetRecipientName(3).IsEmpty());
    EXPECT_EQ(m.GetRecipientType(3), 0);
    EXPECT_TRUE(m.HasInvalidRecipients());
    // Starts with text in it to show that the entries are appended. Only Ann is marked, so Bob
    // does not appear.
    CKRString invalid("x");
    m.GetInvalidRecipientsString(invalid);
    EXPECT_EQ(Text(invalid), "x\tAnn; A\n");
}

TEST(MailMessage, LineEndsAndReplacement)
{
    CKRMailMessage m;
    m.m_strFirstText = "a\r\nb";
    m.m_strThirdText = "a\r\nb\nc\rd";
    m.m_strFourthText = "x\ny";
    // A CR LF pair becomes one CR, not two; a lone LF becomes CR and a lone CR stays. The first
    // text is left as it was.
    m.ConvertCR_LFtoCR();
    EXPECT_EQ(Text(m.m_strThirdText), "a\rb\rc\rd");
    EXPECT_EQ(Text(m.m_strFourthText), "x\ry");
    EXPECT_EQ(Text(m.m_strFirstText), "a\r\nb");

    m.m_strThirdText = "Hi %U%, %U%";
    // Both occurrences are replaced, not just the first.
    m.ReplaceStrInMsgWith(CKRString("%U%"), CKRString("Ann"));
    EXPECT_EQ(Text(m.m_strThirdText), "Hi Ann, Ann");
}

TEST(MailRecipientList, FilterAndTransfer)
{
    CKRMailRecipientList list;
    const int16_t systems[] = {1, 3, 1, 2};
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i)
        list.AddRecipientToList(new CKRMailRecipient(CKRString(names[i]), CKRString(), systems[i], 1));
    // Keeps the recipients whose system is 1, here A and C, in their old order.
    list.RemoveNonSMTPRecipients();
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Text(list.GetRecipientAt(1)->m_strName), "A");
    EXPECT_EQ(Text(list.GetRecipientAt(2)->m_strName), "C");

    list.AddRecipientToList(new CKRMailRecipient(CKRString("E"), CKRString(), 1, 1));
    CKRMailRecipientList other;
    // The move reverses the order: A, C, E arrives as E, C, A, and the source is left empty.
    list.TransferAllRecipientsToOtherList(other);
    EXPECT_EQ(list.GetCount(), 0u);
    ASSERT_EQ(other.GetCount(), 3u);
    EXPECT_EQ(Text(other.GetRecipientAt(1)->m_strName), "E");
    EXPECT_EQ(Text(other.GetRecipientAt(3)->m_strName), "A");

    // An empty source has nothing to give and returns false. In the other direction the first
    // recipient, E, is moved.
    EXPECT_FALSE(list.TransferOneRecipientToOtherList(other));
    EXPECT_TRUE(other.TransferOneRecipientToOtherList(list));
    EXPECT_EQ(Text(list.GetRecipientAt(1)->m_strName), "E");

    // With E gone, position 1 is C, so removing the marked recipient leaves A.
    other.GetRecipientAt(1)->m_bNotSendable = 1;
    other.RemoveUnsendableRecipients();
    ASSERT_EQ(other.GetCount(), 1u);
    EXPECT_EQ(Text(other.GetRecipientAt(1)->m_strName), "A");
}

TEST(MailRecipientList, CountForms)
{
    CKRReqBuffer absent;
    // Being static, this can store a null list. Reading that form returns false and adds nothing.
    CKRMailRecipientList::WriteListToReqBuffer(nullptr, absent);
    absent.m_nPosition = 11;
    CKRMailRecipientList list;
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
    EXPECT_EQ(list.GetCount(), 0u);

    CKRMailMessageList messages;
    messages.AddMailMessageToList(new CKRMailMessage);
    messages.AddMailMessageToList(new CKRMailMessage);
    CKRReqBuffer buffer;
    ASSERT_TRUE(messages.WriteToReqBuffer(buffer));
    buffer.m_nPosition = 11;
    CKRMailMessageList back;
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));
    EXPECT_EQ(back.GetCount(), 2u);
}
