// The form of one filter rule inside the report ('P'), named filter ('F')
// and trigger ('G') files: every type round-trips under each letter, an
// unknown type costs only its header, and a history-match rule's stored
// lengths and nesting are checked before they are trusted.
#include "ServerFileFixtures.h"

#include "../scm/RuleFixtures.h"

#include "SCMServerDatabase.h"

#include "KRBuffer.h"

#include <memory>

using namespace serverdbtest;

namespace {

struct Letter
{
    char letter;
    signed char version;  // the version its files are written as
};
const Letter kLetters[] = {{'P', 2}, {'F', 1}, {'G', 3}};

// A strict buffer holding the body bytes of written, ready to read.
void Reload(const CKRReqBuffer& written, CKRReqBuffer& buffer)
{
    buffer.AddDetail(written.GetBufferPtr() + CKRReqBuffer::kHeaderSize,
                     written.GetLength() - CKRReqBuffer::kHeaderSize);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    buffer.m_bStrict = true;
}

std::unique_ptr<CSCMRule> ReadBack(const CKRReqBuffer& written, signed char version, char letter,
                                   unsigned int* left = nullptr)
{
    CKRReqBuffer buffer;
    Reload(written, buffer);
    std::unique_ptr<CSCMRule> rule(CSCMServerDatabase::ReadOneCSCMRuleFromBuffer(buffer, version, letter));
    if (left != nullptr)
        *left = buffer.GetLength() - buffer.m_nPosition;
    return rule;
}

}  // namespace

TEST(RuleCodec, EveryTypeRoundTripsUnderEachLetter)
{
    CSCMRuleList every;
    RuleFixtures::FillEveryType(every);
    ASSERT_EQ(every.GetCount(), 14u);
    for (const Letter& l : kLetters) {
        for (unsigned int i = 1; i <= every.GetCount(); ++i) {
            const CSCMRule* rule = every.FetchRuleAt(i);
            SCOPED_TRACE(testing::Message() << l.letter << " type " << rule->GetRuleType());
            CKRReqBuffer written;
            CSCMServerDatabase::WriteOneCSCMRuleToBuffer(rule, written, l.letter);
            unsigned int left = 1;
            std::unique_ptr<CSCMRule> back = ReadBack(written, l.version, l.letter, &left);
            ASSERT_TRUE(back);
            EXPECT_EQ(left, 0u) << "the reader stopped out of step";
            EXPECT_TRUE(back->CompareRules(rule));
            EXPECT_EQ(back->m_nFieldID, rule->m_nFieldID);
            EXPECT_EQ(back->m_nCategory, rule->m_nCategory);
        }
    }
}

TEST(RuleCodec, HistoryMatchRuleFormAndItsEmbeddedRules)
{
    CSCMHistoryMatchRule none;
    none.SetEventMaskFromByteArray(CKRBuffer());
    none.m_nNegation = 1;
    none.m_authorRule.m_bAllUsers = 1;
    none.m_dateRule.m_nKind = 3;
    none.m_dateRule.m_nAmount = 5;
    CKRReqBuffer written;
    CSCMServerDatabase::WriteOneCSCMRuleToBuffer(&none, written, 'G');
    // type, field id, category, then a u32 selection length of 0
    const unsigned char* body = written.GetBufferPtr() + CKRReqBuffer::kHeaderSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body + 12), 4), std::string(4, '\0'));
    std::unique_ptr<CSCMRule> back = ReadBack(written, 3, 'G');
    ASSERT_TRUE(back);
    const auto& history = dynamic_cast<const CSCMHistoryMatchRule&>(*back);
    EXPECT_TRUE(history.GetSelection().empty());
    EXPECT_EQ(history.m_nNegation, 1);
    EXPECT_EQ(history.m_authorRule.m_bAllUsers, 1);
    EXPECT_EQ(history.m_dateRule.m_nKind, 3);
    EXPECT_EQ(history.m_dateRule.m_nAmount, 5);
}

TEST(RuleCodec, UnknownTypeCostsItsHeaderAndTheNextRuleIsRead)
{
    CKRReqBuffer written;
    written += static_cast<int>(15);
    written += static_cast<unsigned int>(3);
    written += static_cast<int>(0);
    CSCMTextRule text(4);
    text.m_strText = "after";
    CSCMServerDatabase::WriteOneCSCMRuleToBuffer(&text, written, 'F');
    CKRReqBuffer buffer;
    Reload(written, buffer);
    EXPECT_EQ(CSCMServerDatabase::ReadOneCSCMRuleFromBuffer(buffer, 1, 'F'), nullptr);
    std::unique_ptr<CSCMRule> next(CSCMServerDatabase::ReadOneCSCMRuleFromBuffer(buffer, 1, 'F'));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->CompareRules(&text));
}

// A stored selection length the body cannot hold, and a history-match
// rule nested in one, are damage: the strict buffer's signal, no
// allocation of the stored size, no recursion on stored data.
TEST(RuleCodec, DamagedHistoryMatchRulesAreRefused)
{
    CKRReqBuffer huge;
    huge += static_cast<int>(CSCMRule::eSCMRuleTypeHistoryMatch);
    huge += static_cast<unsigned int>(0);
    huge += static_cast<int>(0);
    huge += static_cast<unsigned int>(0x7FFFFFF0);
    huge += static_cast<unsigned char>(1);
    const long before = PeakKilobytes();
    EXPECT_THROW(ReadBack(huge, 2, 'P'), int);
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "the stored length was allocated";

    CKRReqBuffer nested;
    for (int level = 0; level < 2; ++level) {
        nested += static_cast<int>(CSCMRule::eSCMRuleTypeHistoryMatch);
        nested += static_cast<unsigned int>(0);
        nested += static_cast<int>(0);
        nested += static_cast<unsigned int>(0);
        nested += static_cast<unsigned char>(0);
        nested += static_cast<unsigned char>(0);
        nested += static_cast<short>(0);
    }
    EXPECT_THROW(ReadBack(nested, 3, 'G'), int);
}
