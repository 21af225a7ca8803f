// The form of one filter rule inside the report, named filter and trigger
// files. Every rule but the history-match rule is stored in its own
// request-buffer form; the history-match rule stores its selection with a
// u32 length and its two embedded rules as whole rule records of this
// form, and in report files of version 1 a bare list of user names in
// place of the embedded user rule.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"
#include "SCMServerRuleLists.h"

#include "SCMHistoryMatchRule.h"
#include "SCMRuleList.h"
#include "SCMUserDateTimeRules.h"

#include "KRBuffer.h"
#include "KRStringList.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// A history-match rule holds two embedded rules and nothing deeper: a
// history-match rule met inside one is damage, which keeps the recursion
// over a damaged file at two levels.
constexpr int kOutermostRule = 0;
// A rule of unknown type is its three header values alone.
constexpr unsigned int kSmallestRuleBytes = 4 + 4 + 4;

std::unique_ptr<CSCMRule> ReadRule(CKRReqBuffer& buffer, signed char version, char letter, int depth);

// The embedded rule that follows in the buffer copied into target when it
// is of target's class; a rule of another class is read and dropped.
template <class Rule>
void ReadEmbeddedRule(CKRReqBuffer& buffer, signed char version, char letter, int depth, Rule& target)
{
    std::unique_ptr<CSCMRule> rule = ReadRule(buffer, version, letter, depth + 1);
    if (const auto* embedded = dynamic_cast<const Rule*>(rule.get()))
        target.CopyFrom(*embedded);
}

void ReadHistoryMatchMembers(CKRReqBuffer& buffer, signed char version, char letter, int depth,
                             CSCMHistoryMatchRule& rule)
{
    const uint32_t length = records::ReadU32(buffer);
    if (length != 0) {
        if (!buffer.CheckCountFits(length, 1))
            throw 0;
        CKRBuffer selection(length);
        buffer.GetDetail(selection.GetBufferPtr(), length);
        rule.SetEventMaskFromByteArray(selection);
    } else {
        rule.SetEventMaskFromByteArray(CKRBuffer());
    }
    rule.m_bAllActions = records::ReadU8(buffer);
    rule.m_bAllChangeActions = records::ReadU8(buffer);
    if (letter == 'P' && version <= 1) {
        // Older report files name the authors in a plain list.
        CSCMUserRule& author = rule.m_authorRule;
        author.m_bCurrentUser = 0;
        CKRStringList names;
        if (!names.ReadFromReqBuffer(buffer))
            throw 0;
        author.m_users.EmptyListAndDeleteContents();
        if (names.GetCount() != 0) {
            author.m_bAllUsers = 0;
            names.Clone(author.m_users);
        } else {
            author.m_bAllUsers = 1;
        }
    } else {
        rule.m_nNegation = records::ReadI16(buffer);
        ReadEmbeddedRule(buffer, version, 'P', depth, rule.m_authorRule);
    }
    ReadEmbeddedRule(buffer, version, letter, depth, rule.m_dateRule);
}

std::unique_ptr<CSCMRule> ReadRule(CKRReqBuffer& buffer, signed char version, char letter, int depth)
{
    const int32_t type = records::ReadI32(buffer);
    const uint32_t fieldID = records::ReadU32(buffer);
    const int32_t category = records::ReadI32(buffer);
    std::unique_ptr<CSCMRule> rule(CSCMRuleList::AllocateObjectFromType(type));
    if (!rule)
        return nullptr;
    if (type != CSCMRule::eSCMRuleTypeHistoryMatch) {
        // The class reads the field id and category again from its own form.
        buffer.m_nPosition -= 8;
        if (!rule->ReadMembersFromReqBuffer(buffer))
            throw 0;
        return rule;
    }
    if (depth != kOutermostRule)
        throw 0;
    rule->m_nFieldID = fieldID;
    rule->m_nCategory = category;
    ReadHistoryMatchMembers(buffer, version, letter, depth, static_cast<CSCMHistoryMatchRule&>(*rule));
    return rule;
}

}  // namespace

CSCMRule* CSCMServerDatabase::ReadOneCSCMRuleFromBuffer(CKRReqBuffer& buffer, signed char version, char letter)
{
    return ReadRule(buffer, version, letter, 0).release();
}

void CSCMServerDatabase::WriteOneCSCMRuleToBuffer(const CSCMRule* rule, CKRReqBuffer& buffer, char letter)
{
    if (rule == nullptr)
        return;
    const auto* history = dynamic_cast<const CSCMHistoryMatchRule*>(rule);
    if (history == nullptr) {
        rule->WriteMembersToReqBuffer(buffer);
        return;
    }
    buffer += static_cast<int>(rule->GetRuleType());
    buffer += static_cast<unsigned int>(rule->m_nFieldID);
    buffer += static_cast<int>(rule->m_nCategory);
    const std::vector<uint8_t>& selection = history->GetSelection();
    buffer.AddDetailWithLen(selection.data(), static_cast<unsigned int>(selection.size()));
    buffer += static_cast<unsigned char>(history->m_bAllActions != 0 ? 1 : 0);
    buffer += static_cast<unsigned char>(history->m_bAllChangeActions != 0 ? 1 : 0);
    buffer += static_cast<short>(history->m_nNegation);
    WriteOneCSCMRuleToBuffer(&history->m_authorRule, buffer, letter);
    WriteOneCSCMRuleToBuffer(&history->m_dateRule, buffer, letter);
}

void serverdb::ReadRules(CKRReqBuffer& buffer, signed char version, char letter, CSCMRuleList& rules)
{
    const uint32_t count = records::ReadU32(buffer);
    if (!buffer.CheckCountFits(count, kSmallestRuleBytes))
        throw 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<CSCMRule> rule = ReadRule(buffer, version, letter, 0);
        if (rule && rules.AddRule(rule.get()))
            rule.release();
    }
}

void serverdb::WriteRules(const CSCMRuleList& rules, CKRReqBuffer& buffer, char letter)
{
    const auto held = RecordsToWrite(rules.GetCount(), [&rules](unsigned int i) { return rules.FetchRuleAt(i); });
    buffer += static_cast<unsigned int>(held.size());
    for (const CSCMRule* rule : held)
        CSCMServerDatabase::WriteOneCSCMRuleToBuffer(rule, buffer, letter);
}
